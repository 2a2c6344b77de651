/*
 * Checks that TIEOwnColours lists a bitmap's distinct colours once each, in order of first
 * appearance, up to a limit. Each test fills a small bitmap pixel by pixel, calls Collect, then
 * compares Colours, MapRow and IndexOf against a linear search of the expected list.
 */
#include "imageio/owncolours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pv {
namespace {

// Takes red, green, blue and stores them blue first, in TRGB's field order.
TRGB Rgb(int r, int g, int b) {
  return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// Colours listed once each, in order of first appearance, greys and others
// alike; MapRow and IndexOf agree with a linear search of that list.
TEST(OwnColours, ListsColoursInOrderOfFirstAppearance) {
  const std::vector<TRGB> seq = {Rgb(9, 9, 9),       Rgb(1, 2, 3), Rgb(9, 9, 9),
                                 Rgb(0, 0, 0),       Rgb(3, 2, 1), Rgb(1, 2, 3),
                                 Rgb(255, 255, 255), Rgb(2, 1, 3), Rgb(0, 0, 0)};
  // The same nine pixels are checked in an RGB bitmap and in one converted to 8-bit palette.
  for (TIEBitmapFormat f : {ieRGB24, ie8pal}) {
    TIEBitmap im(3, 3, ieRGB24);
    for (int i = 0; i < 9; ++i) im.SetPixelRGB24(i % 3, i / 3, seq[size_t(i)]);
    if (f == ie8pal) im.SetPixelFormat(ie8pal);  // read through the row conversion
    TIEOwnColours own;
    // Nine pixels hold six distinct colours, so a limit of exactly 6 is expected to succeed.
    ASSERT_TRUE(own.Collect(im, 6));
    const std::vector<TRGB> want = {Rgb(9, 9, 9), Rgb(1, 2, 3),       Rgb(0, 0, 0),
                                    Rgb(3, 2, 1), Rgb(255, 255, 255), Rgb(2, 1, 3)};
    EXPECT_EQ(own.Colours(), want);
    std::vector<uint8_t> idx(seq.size());
    own.MapRow(seq.data(), idx.data(), int(seq.size()));
    for (size_t i = 0; i < seq.size(); ++i) {
      const auto at = std::find(want.begin(), want.end(), seq[i]) - want.begin();
      EXPECT_EQ(idx[i], at) << i;
      EXPECT_EQ(own.IndexOf(seq[i]), at) << i;
    }
    EXPECT_EQ(own.IndexOf(Rgb(8, 8, 8)), -1);
    EXPECT_EQ(own.IndexOf(Rgb(1, 2, 4)), -1);
  }
}

TEST(OwnColours, RefusesOneColourTooMany) {
  TIEBitmap im(17, 1, ieRGB24);
  // Red equals x, so all 17 pixels differ; green only alternates.
  for (int x = 0; x < 17; ++x) im.SetPixelRGB24(x, 0, Rgb(x, x % 2 ? x : 0, 7));
  TIEOwnColours own;
  EXPECT_TRUE(own.Collect(im, 17));
  EXPECT_EQ(own.Colours().size(), 17u);
  // 17 colours against a limit of 16 fails, and the list from the earlier successful call is
  // expected to be cleared.
  EXPECT_FALSE(own.Collect(im, 16));
  EXPECT_TRUE(own.Colours().empty());
  EXPECT_EQ(own.IndexOf(Rgb(0, 0, 7)), -1);
}

}  // namespace
}  // namespace pv
