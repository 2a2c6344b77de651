#include "platform/cp1251.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace pv {
namespace {

TEST(Cp1251, RussianTextRoundTrips) {
  // "обработано" in code page 1251 is EE E1 F0 E0 E1 EE F2 E0 ED EE.
  const std::string cp("\xEE\xE1\xF0\xE0\xE1\xEE\xF2\xE0\xED\xEE");
  EXPECT_EQ(Cp1251ToUtf8(cp), "обработано");
  EXPECT_EQ(Utf8ToCp1251("обработано"), cp);
  EXPECT_EQ(Utf8ToCp1251("Ёё №"), std::string("\xA8\xB8\x20\xB9"));
  EXPECT_EQ(Cp1251ToUtf8("plain"), "plain");
}

TEST(Cp1251, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251, RefusesWhatItCannotHold) {
  std::string out;
  EXPECT_FALSE(TryUtf8ToCp1251("日本", out));
  EXPECT_FALSE(TryUtf8ToCp1251("\xC3", out));      // truncated sequence
  EXPECT_FALSE(TryUtf8ToCp1251("\xFF\x41", out));  // not UTF-8
  EXPECT_THROW(Utf8ToCp1251("naïve €5 — ok ✓"), EEncodingError);
  EXPECT_EQ(Utf8ToCp1251("€"), "\x88");
}

}  // namespace
}  // namespace pv
