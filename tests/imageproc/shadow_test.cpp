// Soft shadow, alpha flattening and the border, checked pixel by pixel
// against values worked out from the rules.
#include <gtest/gtest.h>

#include <vector>

#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "imageproc/shadow.h"

using namespace pv;

namespace {

constexpr TRGB kRed{0, 0, 255};

void Opaque(TImageProc& proc, int w, int h, TRGB c) {
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im.SetPixelRGB24(x, y, c);
}

struct ArgsCase {
  int width;
  double radius;
  int offset;
};
class DialogArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(DialogArgs, RadiusAndOffsetFromWidth) {
  const auto& c = GetParam();
  const TShadowArgs a = DialogShadowArgs(c.width);
  EXPECT_EQ(a.radius, c.radius);
  EXPECT_EQ(a.offset, c.offset);
}
// s = Round(W / 70), offset s - Round(s / 5): 700 -> 10, 10 - 2 = 8;
// 35 -> Round(0.5) = 0 (to even); 105 -> Round(1.5) = 2, 2 - Round(0.4) = 2.
INSTANTIATE_TEST_SUITE_P(Widths, DialogArgs,
                         ::testing::Values(ArgsCase{700, 10, 8}, ArgsCase{35, 0, 0},
                                           ArgsCase{105, 2, 2}, ArgsCase{4000, 57, 46}));

// The dialog's arguments for W = 700: grow = 2 x 8 + Trunc(10 x 5) = 66, so
// the canvas is 766 wide and the image starts at column (and row) 33.
TEST(AddSoftShadow, WorkedExampleOfTheDialog) {
  TImageProc proc;
  Opaque(proc, 700, 4, kRed);
  const TShadowArgs a = DialogShadowArgs(700);
  proc.AddSoftShadow(a.radius, a.offset, a.offset, true, 0);
  TIEBitmap& im = proc.IEBitmap();
  ASSERT_EQ(im.Width(), 766);
  ASSERT_EQ(im.Height(), 70);
  TIEBitmap& alpha = im.AlphaChannel();
  EXPECT_EQ(im.PixelRGB24(33, 33), kRed);
  EXPECT_EQ(alpha.Pixel8(33, 33), 255);
  EXPECT_EQ(im.PixelRGB24(732, 36), kRed);
  EXPECT_EQ(alpha.Pixel8(732, 36), 255);
  // Left of the image, a little of the shifted blur: shadow, in black.
  EXPECT_GT(alpha.Pixel8(32, 35), 0);
  EXPECT_LT(alpha.Pixel8(32, 35), 255);
  EXPECT_EQ(im.PixelRGB24(32, 35), (TRGB{0, 0, 0}));
  // The strip uncovered by the shift holds no shadow.
  EXPECT_EQ(alpha.Pixel8(0, 0), 0);
  EXPECT_EQ(alpha.Pixel8(7, 40), 0);
  // Right of and below the image: shadow of the shifted strip.
  EXPECT_GT(alpha.Pixel8(740, 40), 0);
  EXPECT_EQ(im.PixelRGB24(740, 40), (TRGB{0, 0, 0}));
  EXPECT_FALSE(alpha.AlphaFull());
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "AddSoftShadow");
}

// Radius 0.3: grow = max(0 + Trunc(1.5), 1) = 1, the canvas grows to the
// right and bottom ((W + 1 - W) div 2 = 0). Kernel k0 = 65033, k1 = 251:
// a margin pixel beside the image gets (32768 + 251 x 255) shr 16 = 1 along
// the row and keeps 1 down the column; the far corner gets 0.
TEST(AddSoftShadow, RadiusPointThreeGrowsByOne) {
  TImageProc proc;
  Opaque(proc, 6, 4, kRed);
  const TRGB colour{0x33, 0x66, 0x99};
  proc.AddSoftShadow(0.3, 0, 0, true, 0x00336699);
  TIEBitmap& im = proc.IEBitmap();
  ASSERT_EQ(im.Width(), 7);
  ASSERT_EQ(im.Height(), 5);
  TIEBitmap& alpha = im.AlphaChannel();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool image = x < 6 && y < 4, corner = x == 6 && y == 4;
      EXPECT_EQ(alpha.Pixel8(x, y), image ? 255 : corner ? 0 : 1) << x << "," << y;
      EXPECT_EQ(im.PixelRGB24(x, y), image ? kRed : corner ? TRGB{} : colour) << x << "," << y;
    }
}

// A radius below 0.2 with no offset gives 2 x 0 + Trunc(5 r) = 0: the
// floor of 1 still grows the canvas by one pixel, to the right and bottom.
TEST(AddSoftShadow, GrowthNeverFallsBelowOne) {
  for (double radius : {0.0, 0.1, 0.19}) {
    TImageProc proc;
    Opaque(proc, 5, 3, kRed);
    proc.AddSoftShadow(radius, 0, 0, true, 0);
    TIEBitmap& im = proc.IEBitmap();
    ASSERT_EQ(im.Width(), 6) << radius;
    ASSERT_EQ(im.Height(), 4) << radius;
    EXPECT_EQ(im.PixelRGB24(0, 0), kRed);
    EXPECT_EQ(im.AlphaChannel().Pixel8(5, 3), 0);
  }
}

// A 1-bit image takes the shadow in black. White 6 x 4, opaque in columns
// 0 ... 2 and transparent in 3 ... 5; the hard silhouette moved right by 2
// covers columns 2 ... 4, so columns 3 and 4 turn black and opaque, and
// column 5 stays white and transparent.
TEST(AddSoftShadow, OneBitShadowIsBlack) {
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(6, 4, ie1bit);
  im.Fill(1);
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x < 6; ++x) im.AlphaChannel().SetPixel8(x, y, 0);
  proc.AddSoftShadow(0, 2, 0, false, 0x00FFFFFF);
  ASSERT_EQ(im.PixelFormat(), ie1bit);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool shadow = x == 3 || x == 4;
      EXPECT_EQ(im.PixelAsRGB(x, y), shadow ? TRGB{} : (TRGB{255, 255, 255})) << x << "," << y;
      EXPECT_EQ(im.AlphaChannel().Pixel8(x, y), x < 5 ? 255 : 0) << x << "," << y;
    }
}

// Radius 0: the hard silhouette, shifted. 4 x 3 with offset (2, 1): grow 4,
// image at columns 2-5, rows 2-4; the shifted silhouette covers columns 4-7,
// rows 3-5, and shows where the image was not: columns 6-7 of rows 3-4 and
// columns 4-7 of row 5.
TEST(AddSoftShadow, HardSilhouetteShifted) {
  TImageProc proc;
  Opaque(proc, 4, 3, kRed);
  proc.AddSoftShadow(0, 2, 1, true, 0x00FF0000);
  TIEBitmap& im = proc.IEBitmap();
  ASSERT_EQ(im.Width(), 8);
  ASSERT_EQ(im.Height(), 7);
  const TRGB blue{255, 0, 0};
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool image = x >= 2 && x <= 5 && y >= 2 && y <= 4;
      const bool shadow = !image && x >= 4 && y >= 3 && y <= 5;
      EXPECT_EQ(im.AlphaChannel().Pixel8(x, y), image || shadow ? 255 : 0) << x << "," << y;
      EXPECT_EQ(im.PixelRGB24(x, y), image ? kRed : shadow ? blue : TRGB{}) << x << "," << y;
    }
}

// adaptSize false on an opaque image: no pixel has o = 0, so only the blur
// and restore of the alpha happen.
TEST(AddSoftShadow, NoAdaptOnOpaqueImageChangesNothing) {
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(9, 7, ieRGB24);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) im.SetPixelRGB24(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 30), 7});
  proc.AddSoftShadow(2.0, 3, 2, false, 0);
  ASSERT_EQ(im.Width(), 9);
  ASSERT_EQ(im.Height(), 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(im.PixelRGB24(x, y), (TRGB{uint8_t(x * 20), uint8_t(y * 30), 7}));
      EXPECT_EQ(im.AlphaChannel().Pixel8(x, y), 255);
    }
}

// Partly transparent pixels keep their alpha; a fully transparent one under
// the shadow takes it. Other formats than ieRGB24 and ie1bit keep colours.
TEST(AddSoftShadow, GrayImageReceivesShadowInAlphaOnly) {
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(3, 1, ie8gray);
  im.Fill(200);
  TIEBitmap& a = im.AlphaChannel();
  a.SetPixel8(0, 0, 255);
  a.SetPixel8(1, 0, 60);
  a.SetPixel8(2, 0, 0);
  proc.AddSoftShadow(0, 1, 0, false, 0);
  // Shifted silhouette: 0, 255, 60. Pixel 1 keeps 60 (o != 0); pixel 2 had
  // o = 0 and gets s = 60; pixel 0 keeps 255.
  EXPECT_EQ(im.AlphaChannel().Pixel8(0, 0), 255);
  EXPECT_EQ(im.AlphaChannel().Pixel8(1, 0), 60);
  EXPECT_EQ(im.AlphaChannel().Pixel8(2, 0), 60);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(im.Pixel8(x, 0), 200);
}

struct FlattenCase {
  uint8_t c, cb, a, expected;
};
class Flatten : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(Flatten, BlendsOntoBackground) {
  const auto& c = GetParam();
  TIEBitmap im(1, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, TRGB{c.c, c.c, c.c});
  im.AlphaChannel().SetPixel8(0, 0, c.a);
  FlattenAlpha(im, c.cb * 0x010101, true);
  EXPECT_FALSE(im.HasAlphaChannel());
  EXPECT_EQ(im.PixelRGB24(0, 0), (TRGB{c.expected, c.expected, c.expected}));
}
// c' = cb + floor((c - cb) x a / 256): black shadow of 128 on white is
// 255 + floor(-127.5) = 127; alpha 0 gives the background; alpha 255 keeps
// 255/256 of the distance: 255 + floor(-54.79) = 200 and floor(254.004) = 254.
INSTANTIATE_TEST_SUITE_P(Cases, Flatten,
                         ::testing::Values(FlattenCase{0, 255, 128, 127},
                                           FlattenCase{0, 255, 0, 255},
                                           FlattenCase{200, 255, 255, 200},
                                           FlattenCase{255, 0, 255, 254},
                                           FlattenCase{100, 50, 128, 75}, FlattenCase{1, 2, 1, 1}));

TEST(FlattenAlpha, WithoutMergeOrOnOtherFormatsOnlyDropsAlpha) {
  TIEBitmap rgb(2, 1, ieRGB24);
  rgb.SetPixelRGB24(0, 0, TRGB{10, 20, 30});
  rgb.AlphaChannel().Fill(0);
  FlattenAlpha(rgb, 0xFFFFFF, false);
  EXPECT_FALSE(rgb.HasAlphaChannel());
  EXPECT_EQ(rgb.PixelRGB24(0, 0), (TRGB{10, 20, 30}));

  TIEBitmap gray(2, 1, ie8gray);
  gray.Fill(40);
  gray.AlphaChannel().Fill(0);
  FlattenAlpha(gray, 0xFFFFFF, true);
  EXPECT_FALSE(gray.HasAlphaChannel());
  EXPECT_EQ(gray.Pixel8(1, 0), 40);
}

TEST(FlattenAlpha, ViewUsesItsBackgroundAndRefreshes) {
  TImageView view;
  TIEBitmap& im = *view.IEBitmap();
  im.Allocate(1, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, TRGB{0, 0, 0});
  im.AlphaChannel().SetPixel8(0, 0, 128);
  view.SetBackground(0x00FFFFFF);
  const auto updates = view.UpdateCount();
  FlattenAlpha(view, true);
  EXPECT_EQ(im.PixelRGB24(0, 0), (TRGB{127, 127, 127}));
  EXPECT_EQ(view.UpdateCount(), updates + 1);
}

// b = 7 around 100 x 50: 114 x 64, old pixels at columns 7-106, rows 7-56,
// the frame in the border colour and opaque.
TEST(Border, FrameAroundImage) {
  TImageProc proc;
  Opaque(proc, 100, 50, kRed);
  proc.IEBitmap().AlphaChannel().Fill(90);
  AddBorder(proc, 7, 0x0000FF00);  // green
  TIEBitmap& im = proc.IEBitmap();
  ASSERT_EQ(im.Width(), 114);
  ASSERT_EQ(im.Height(), 64);
  const TRGB green{0, 255, 0};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 114; ++x) {
      const bool inside = x >= 7 && x <= 106 && y >= 7 && y <= 56;
      ASSERT_EQ(im.PixelRGB24(x, y), inside ? kRed : green) << x << "," << y;
      ASSERT_EQ(im.AlphaChannel().Pixel8(x, y), inside ? 90 : 255) << x << "," << y;
    }
  EXPECT_EQ(proc.Background(), 0x0000FF00);
}

// b = Round(W x (setting / 50)).
TEST(Border, WidthFromSetting) {
  EXPECT_EQ(DialogBorderWidth(100, 5), 10);
  EXPECT_EQ(DialogBorderWidth(700, 2), 28);
  EXPECT_EQ(DialogBorderWidth(33, 1), 1);  // 0.66 -> 1
  EXPECT_EQ(DialogBorderWidth(0, 5), 0);
}

}  // namespace
