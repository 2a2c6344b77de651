#include <gtest/gtest.h>

#include "forms/LibraRes.h"

namespace pv {
namespace {

// The quick runs step once per file; the bar never runs past its end or
// below its start, whatever the run asks.
TEST(ProgressBar, StaysWithinItsRange) {
  TProgressBarModel bar;
  bar.SetMax(3);
  for (int i = 0; i < 5; ++i) bar.StepIt();
  EXPECT_EQ(bar.Position(), 3);
  bar.SetPosition(-4);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetPosition(2);
  bar.SetMax(1);
  EXPECT_EQ(bar.Position(), 1) << "a lower end pulls the position back";
  bar.SetMax(-7);
  EXPECT_EQ(bar.Max(), 0);
  EXPECT_EQ(bar.Position(), 0);
}

}  // namespace
}  // namespace pv
