// Resampling, canvas resize and crop, checked against values worked out by
// hand from the filter rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imageproc/imageprocessor.h"
#include "imageproc/resample.h"

using namespace pv;

namespace {

// A gray pixel, with the same level on all three channels.
TRGB Gray(int v) {
  return TRGB{uint8_t(v), uint8_t(v), uint8_t(v)};
}
// TRGB stores blue first, so the arguments are reversed into it.
TRGB Rgb(int r, int g, int b) {
  return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// A gray image from rows of levels.
void GrayImage(TIEBitmap& im, const std::vector<std::vector<int>>& rows) {
  // Takes the width from the first row; every row is expected to have that length.
  im.Allocate(int(rows[0].size()), int(rows.size()), ieRGB24);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) im.SetPixelRGB24(int(x), int(y), Gray(rows[y][x]));
}

// The red channel of each pixel, which for gray pictures is the level.
std::vector<int> RedRow(const TIEBitmap& im, int y) {
  std::vector<int> out;
  for (int x = 0; x < im.Width(); ++x) out.push_back(im.PixelRGB24(x, y).r);
  return out;
}

// ---------------------------------------------------------------------------
// Target size

struct SizeCase {
  // width and height are the request, srcW and srcH the source size, and w and h the expected
  // result.
  int32_t width, height;
  int srcW, srcH;
  int w, h;
};
class TargetSize : public ::testing::TestWithParam<SizeCase> {};
TEST_P(TargetSize, FollowsTheRule) {
  const auto& c = GetParam();
  int w = 0, h = 0;
  // The function must succeed for every case before the sizes are checked.
  ASSERT_TRUE(ResampleTargetSize(c.width, c.height, c.srcW, c.srcH, w, h));
  EXPECT_EQ(w, c.w);
  EXPECT_EQ(h, c.h);
}
// In these cases, -1 takes that side from the other side in proportion, 0 keeps the source side,
// and other negatives are used by their absolute value (-200 -> 200, -3 -> 3).
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetSize,
    ::testing::Values(SizeCase{321, -1, 3000, 2000, 321, 214},  // 321 x 2000 div 3000
                      SizeCase{321, -1, 2000, 3000, 321, 481},  // 321 x 3000 div 2000
                      SizeCase{-200, 100, 50, 50, 200, 100}, SizeCase{0, 0, 7, 5, 7, 5},
                      SizeCase{-1, 50, 300, 200, 75, 50},  // 50 x 300 div 200
                      SizeCase{1, -1, 3000, 2000, 1, 1},   // 1 x 2000 div 3000 = 0 -> 1
                      SizeCase{0, -3, 10, 10, 10, 3}));

// Pinned choice: the image stays as it is rather than being emptied.
TEST(Resample, BothSidesNegativeLeaveTheImageAlone) {
  // Neither call adds an undo step or calls OnFinishWork, and the pixels stay as they were.
  TImageProc p;
  int finished = 0;
  p.OnFinishWork = [&](TImageProc*) { ++finished; };
  GrayImage(p.IEBitmap(), {{1, 2}, {3, 4}});
  p.Resample(-1, -1, rfFastLinear);
  p.Resample(-20, -30, rfNone);
  EXPECT_EQ(p.IEBitmap().Width(), 2);
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{3, 4}));
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(finished, 0);
}

TEST(Resample, EmptyImageDoesNothing) {
  // With no picture, Resample neither allocates one nor reports finishing.
  TImageProc p;
  int finished = 0;
  p.OnFinishWork = [&](TImageProc*) { ++finished; };
  p.Resample(10, 10, rfMitchell);
  EXPECT_TRUE(p.IEBitmap().IsEmpty());
  EXPECT_EQ(finished, 0);
}

// ---------------------------------------------------------------------------
// Every filter on a few sizes: the size, the format, and a flat colour stays
// flat (the weights of every method are normalised).

struct FilterSize {
  // The destination size to resample the 9 x 6 source to with that filter.
  TResampleFilter filter;
  int w, h;
};
class EveryFilter : public ::testing::TestWithParam<FilterSize> {};

TEST_P(EveryFilter, SizeFormatAndFlatColour) {
  const auto [filter, w, h] = GetParam();
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(9, 6, ieRGB24);
  im.Fill(RGBToColor(Rgb(60, 120, 180)));
  p.Resample(w, h, filter);
  ASSERT_EQ(im.Width(), w);
  ASSERT_EQ(im.Height(), h);
  // The colour (60, 120, 180) is neither black nor white. Black-wins therefore finds no black and
  // gives white, and white-wins finds no white and gives black.
  if (filter == rfProjectBW || filter == rfProjectWB) {
    // Neither black (all < 128) nor white (all > 128): nothing wins.
    ASSERT_EQ(im.PixelFormat(), ie1bit);
    const bool white = filter == rfProjectBW;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(im.PixelAsRGB(x, y), white ? Gray(255) : Gray(0));
    return;
  }
  ASSERT_EQ(im.PixelFormat(), ieRGB24);
  // A tolerance of 0 demands the exact colour; the checks also allow only values at or below it.
  const int tol = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = im.PixelRGB24(x, y);
      ASSERT_TRUE(c.r <= 60 && c.r >= 60 - tol && c.g <= 120 && c.g >= 120 - tol && c.b <= 180 &&
                  c.b >= 180 - tol)
          << x << "," << y;
    }
}

std::vector<FilterSize> AllFilterSizes() {
  std::vector<FilterSize> v;
  // Every filter value from 0 up to kResampleFilterCount, including the 1 x 1 and unit-scale
  // sizes.
  for (int f = 0; f < kResampleFilterCount; ++f)
    for (auto [w, h] :
         {std::pair{9, 6}, std::pair{4, 3}, std::pair{20, 13}, std::pair{1, 1}, std::pair{5, 11}})
      v.push_back({TResampleFilter(f), w, h});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Filters, EveryFilter, ::testing::ValuesIn(AllFilterSizes()),
                         [](const auto& info) {
                           return "filter" + std::to_string(info.param.filter) + "_" +
                                  std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// ---------------------------------------------------------------------------
// Hand-worked results

TEST(Nearest, HalvingTakesColumnsZeroAndTwo) {
  // Destination column k reads source column 2k.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{10, 20, 30, 40}});
  p.Resample(2, 1, rfNone);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{10, 30}));
}

TEST(Nearest, KeepsFormatAndPalette) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  // 8-bit palette rows hold one index byte per pixel, which is why Scanline is indexed directly.
  im.Allocate(4, 2, ie8pal);
  im.SetPaletteEntry(3, Rgb(1, 2, 3));
  im.Scanline(1)[2] = 3;
  p.Resample(8, 4, rfNone);
  ASSERT_EQ(im.PixelFormat(), ie8pal);
  // Doubling both axes maps destination (4, 2) to source (2, 1).
  EXPECT_EQ(im.Scanline(2)[4], 3);  // source (2, 1)
  EXPECT_EQ(im.PaletteEntry(3), Rgb(1, 2, 3));
}

TEST(Nearest, ProgressPerRow) {
  TImageProc p;
  std::vector<int> per;
  p.OnProgress = [&](TImageProc*, int v) { per.push_back(v); };
  GrayImage(p.IEBitmap(), {{1, 2}, {3, 4}});
  p.Resample(2, 4, rfNone);
  // Trunc(y x 100 / 4.5) for y = 0 ... 3.
  EXPECT_EQ(per, (std::vector<int>{0, 22, 44, 66, 100}));
}

class FastLinearHalving : public ::testing::TestWithParam<TIEBitmapLocation> {};
TEST_P(FastLinearHalving, AveragesZeroToTwoThenTwoAlone) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  // A threshold of 0 makes the temporary-file location take effect; 1 << 30 keeps a picture this
  // small in memory.
  im.SetMinFileSize(GetParam() == ieTempFile ? 0 : 1 << 30);
  im.SetLocation(GetParam());
  GrayImage(im, {{10, 20, 40, 80}});
  p.Resample(2, 1, rfFastLinear);
  // last[0] = Trunc(1 / 0.5 + 1e-10) = 2: (10 + 20 + 40) div 3 = 23; last[1] = 2: 40.
  EXPECT_EQ(RedRow(im, 0), (std::vector<int>{23, 40}));
}
INSTANTIATE_TEST_SUITE_P(Locations, FastLinearHalving, ::testing::Values(ieInMemory, ieTempFile));

TEST(FastLinear, EnlargingInterpolatesTruncatingTowardZero) {
  // sx = 2: g = 0, 0.5, 1, 1.5; a + (b - a) x 65536 div 131072 with b clamped at the edge.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{10, 21}});
  p.Resample(4, 1, rfFastLinear);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{10, 15, 21, 21}));
  // The reversed row gives (10 - 21) * 65536 / 131072 = -5.5, which truncates to -5, giving 16.
  GrayImage(p.IEBitmap(), {{21, 10}});
  p.Resample(4, 1, rfFastLinear);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{21, 16, 10, 10}));  // -5.5 -> -5
}

TEST(FastLinear, UnitScaleOnOneAxisAveragesWithTheNextPixel) {
  // sx = 1: last[0] = Trunc(1 / 1 + 1e-10) = 1, so column 0 is (10 + 20) div 2;
  // sy = 0.5: row 0 alone.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{10, 20}, {30, 40}});
  p.Resample(2, 1, rfFastLinear);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{15, 20}));
}

TEST(FastLinear, UnitScaleIsACopy) {
  TImageProc p;
  GrayImage(p.IEBitmap(), {{1, 2, 3}, {4, 5, 6}});
  // 0 x 0 keeps the source size (see TargetSize), so the scale is 1 on both axes.
  p.Resample(0, 0, rfFastLinear);
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{4, 5, 6}));
}

class KernelIdentity : public ::testing::TestWithParam<TResampleFilter> {};
// Mitchell is left out because it blurs even at scale 1 (see MitchellBlursAtUnitScale).
TEST_P(KernelIdentity, UnitScaleReproducesTheImage) {
  // At scale 1 these kernels weigh the centre 256 and the neighbours 0.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{0, 7, 99, 255, 3}, {50, 60, 70, 80, 90}, {255, 0, 255, 0, 1}});
  p.Resample(0, 0, GetParam());
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{0, 7, 99, 255, 3}));
  EXPECT_EQ(RedRow(p.IEBitmap(), 2), (std::vector<int>{255, 0, 255, 0, 1}));
}
INSTANTIATE_TEST_SUITE_P(Kernels, KernelIdentity,
                         ::testing::Values(rfTriangle, rfHermite, rfNearest, rfLinear));

TEST(Kernel, TriangleReducingThreeToTwo) {
  // xscale = 1 / 2, halfwidth 2. Column 0: j = -1, 0, 1 weigh 64, 128, 64,
  // j = -1 reflects to 1: (64 x 90 x 2) div 256 = 45. Column 1: centre 2,
  // j = 1, 2, 3 weigh 64, 128, 64, j = 3 reflects to 2: 40320 div 256 = 157.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{0, 90, 180}});
  p.Resample(2, 1, rfTriangle);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{45, 157}));
}

TEST(Kernel, MitchellBlursAtUnitScale) {
  // f(0) = 16/18 -> 228, f(1) = 1/18 -> 14: (14 x 0 + 228 x 0 + 14 x 256... on a
  // 0, 0, 255 row the middle is 14 x 255 div 256 = 13, the edge column
  // reflects: (228 + 14) x 255 + 14 x 0 over 256 = 241.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{0, 0, 255}});
  p.Resample(0, 0, rfMitchell);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{0, 13, 241}));
}

TEST(Kernel, Values) {
  EXPECT_DOUBLE_EQ(ResampleKernel(rfMitchell, 0), 16.0 / 18);
  EXPECT_NEAR(ResampleKernel(rfMitchell, 1), 1.0 / 18, 1e-12);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfMitchell, 2), 0);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfBSpline, 0), 2.0 / 3);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfBSpline, -1.5), 0.125 / 6);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfBell, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfBell, 0), 0.75);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfHermite, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfLanczos3, 0), 1);
  // Lanczos3 at 1.5 is sin(1.5π)/(1.5π) * sin(0.5π)/(0.5π) = -1/(0.75π²) = -4/(3π²). At 2, sin(2π)
  // makes it 0.
  EXPECT_NEAR(ResampleKernel(rfLanczos3, 1.5), -4 / (3 * M_PI * M_PI), 1e-12);
  EXPECT_NEAR(ResampleKernel(rfLanczos3, 2), 0, 1e-12);
  // At -0.5 and 0.5 the nearest kernel takes one side and not the other.
  EXPECT_DOUBLE_EQ(ResampleKernel(rfNearest, 0.5), 1);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfNearest, -0.5), 0);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfLinear, -1), 0);
  EXPECT_DOUBLE_EQ(ResampleKernel(rfLinear, -0.25), 0.75);
  EXPECT_DOUBLE_EQ(ResampleSupport(rfLanczos3), 3);
  EXPECT_DOUBLE_EQ(ResampleSupport(rfBell), 1.5);
}

TEST(Area, BilinearReducingAveragesBlocks) {
  TImageProc p;
  GrayImage(p.IEBitmap(), {{10, 20, 0, 4}, {30, 40, 8, 12}, {1, 1, 2, 2}, {1, 1, 2, 2}});
  p.Resample(2, 2, rfBilinear);
  // g = h = 2 (mode 3): each destination pixel is the mean of its 2 x 2 block.
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{25, 6}));
  // Bottom blocks: (1 + 1 + 1 + 1) / 4 = 1 and (2 + 2 + 2 + 2) / 4 = 2. Top right: (0 + 4 + 8 +
  // 12) / 4 = 6.
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{1, 2}));
}

TEST(Area, BilinearEnlargingTakesTheSegmentEnd) {
  // g = 0.5 (mode 1). Segments: [0, .5] M = .5 -> 50; [.5, 1] ends at the
  // source boundary, M = 1 -> 100; then column 1 with its right neighbour
  // clamped -> 100, 100.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{0, 100}});
  p.Resample(4, 1, rfBilinear);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{50, 100, 100, 100}));
}

TEST(Area, BicubicEnlargingUsesCubicConvolution) {
  // Mode 1. K(a, b, c, d, .5) = -a/8 + 5b/8 + 5c/8 - d/8 (k2(1.5) = -1/8,
  // k1(.5) = 5/8); M = 1 gives the next pixel. Column -1 and 3 are clamped:
  // K(0, 0, 80, 80) = 40, 80, K(0, 80, 80, 80) = 90 (the cubic overshoots),
  // 80, K(80, 80, 80, 80) = 80, 80.
  TImageProc p;
  GrayImage(p.IEBitmap(), {{0, 80, 80}});
  p.Resample(6, 1, rfBicubic);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{40, 80, 90, 80, 80, 80}));
}

TEST(Projection, BlackWinsOverTheShiftedBlock) {
  // X(k) = 2k and rows likewise: destination (1, 1) spans source 0 ... 2,
  // destination (0, 0) source (0, 0) alone.
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(4, 4, ieRGB24);
  // The whole picture is white, with one black pixel at (1, 1). Only the block of destination (1,
  // 1), source 0 .. 2 by 0 .. 2, contains it. Destination (1, 0) reads row 0 alone and destination
  // (0, 1) reads column 0 alone.
  im.Fill(0xFFFFFF);
  im.SetPixelRGB24(1, 1, Gray(0));
  p.Resample(2, 2, rfProjectBW);
  ASSERT_EQ(im.PixelFormat(), ie1bit);
  EXPECT_EQ(im.PixelAsRGB(0, 0), Gray(255));
  EXPECT_EQ(im.PixelAsRGB(1, 0), Gray(255));
  EXPECT_EQ(im.PixelAsRGB(0, 1), Gray(255));
  EXPECT_EQ(im.PixelAsRGB(1, 1), Gray(0));
}

TEST(Projection, WhiteWinsNeverSeesTheLastColumn) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(4, 4, ie1bit);
  im.Fill(0);
  // 0x10 is bit 7 - 3, i.e. pixel x = 3, and 0x20 below is x = 2.
  im.Scanline(3)[0] = 0x10;  // pixel (3, 3) white, outside every block
  im.Scanline(2)[0] = 0x20;  // pixel (2, 2) white, in the block of (1, 1)
  p.Resample(2, 2, rfProjectWB);
  ASSERT_EQ(im.PixelFormat(), ie1bit);
  EXPECT_EQ(im.PixelAsRGB(1, 1), Gray(255));
  // The block of (0, 1) is column 0, rows 0 .. 2, which are all black, so white never wins there.
  EXPECT_EQ(im.PixelAsRGB(0, 1), Gray(0));
}

// ---------------------------------------------------------------------------
// 1-bit sources

void Bits(TIEBitmap& im, const std::vector<std::vector<int>>& rows) {
  // Packs each row most significant bit first, with every pixel cleared before the 1s are set.
  im.Allocate(int(rows[0].size()), int(rows.size()), ie1bit);
  im.Fill(0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x]) im.Scanline(int(y))[x / 8] |= uint8_t(0x80 >> (x % 8));
}

TEST(OneBit, KernelFilterGivesGrayRGB) {
  // Unit scale: weights Round(256 f(-1, 0, 1)) = 43, 171, 43 (total 257), the
  // borders reflected: (43 + 43) x 255 div 257 = 85, 171 x 255 div 257 = 169,
  // (171 + 43) x 255 div 257 = 212. One row: the vertical pass sums 257 x v.
  TImageProc p;
  Bits(p.IEBitmap(), {{0, 1, 0, 1}});
  p.Resample(4, 1, rfBSpline);
  ASSERT_EQ(p.IEBitmap().PixelFormat(), ieRGB24);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{85, 169, 85, 212}));
  EXPECT_EQ(p.IEBitmap().PixelRGB24(3, 0), Gray(212));
}

TEST(OneBit, ProjectionStaysOneBit) {
  TImageProc p;
  Bits(p.IEBitmap(), {{0, 1}, {1, 1}});
  // Projections keep a 1-bit result even when the picture is enlarged.
  p.Resample(4, 4, rfProjectBW);
  EXPECT_EQ(p.IEBitmap().PixelFormat(), ie1bit);
}

TEST(OneBit, EnlargingInterpolatesWithFlooringShift) {
  TImageProc p;
  Bits(p.IEBitmap(), {{0, 1}, {1, 0}});
  p.Resample(4, 2, rfFastLinear);
  ASSERT_EQ(p.IEBitmap().PixelFormat(), ieRGB24);
  // 0 + (255 x 65536) shr 17 = 127; 255 + (-255 x 65536) shr 17 = 255 - 128.
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{0, 127, 255, 255}));
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{255, 127, 0, 0}));
}

TEST(OneBit, ReducingTakesTheBlockMean) {
  TImageProc p;
  Bits(p.IEBitmap(), {{0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}});
  p.Resample(2, 2, rfBilinear);
  // Columns 0..1 / 1..3, rows 0..1 / 1..3 (see the block rule): 2 of 4, 3 of 6, 4 of 9.
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{127, 127}));
  // Bottom row: 3 of 6 set gives 255 * 3 / 6 = 127, and 4 of 9 gives 1020 / 9 = 113.
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{127, 113}));
}

TEST(OneBit, UnitScaleLinearIsAPlainCopy) {
  TImageProc p;
  Bits(p.IEBitmap(), {{0, 1}, {1, 1}});
  p.Resample(0, 0, rfFastLinear);
  EXPECT_EQ(p.IEBitmap().PixelFormat(), ie1bit);
  // 0x40 in the top two bits means pixel 0 is clear and pixel 1 is set, as given.
  EXPECT_EQ(p.IEBitmap().Scanline(0)[0] & 0xC0, 0x40);
}

// ---------------------------------------------------------------------------
// Alpha channel

TEST(Alpha, TransparentPixelsTurnGrayAndAlphaFollowsTheFilter) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(2, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(255, 0, 0));
  im.SetPixelRGB24(1, 0, Rgb(0, 0, 255));
  im.AlphaChannel().SetPixel8(0, 0, 0);
  // Nearest 2 -> 4 maps destination 0 and 1 to source 0, and 2 and 3 to source 1. Only source 0
  // has alpha 0, so its colour turns gray while its alpha stays 0.
  p.Resample(4, 1, rfNone);
  EXPECT_EQ(im.PixelRGB24(0, 0), Gray(128));
  EXPECT_EQ(im.PixelRGB24(3, 0), Rgb(0, 0, 255));
  ASSERT_TRUE(im.HasAlphaChannel());
  EXPECT_EQ(im.AlphaChannel().Pixel8(1, 0), 0);
  EXPECT_EQ(im.AlphaChannel().Pixel8(2, 0), 255);
  EXPECT_FALSE(im.AlphaChannel().AlphaFull());  // copied from the source alpha

  // Fixed-point linear on one byte: 0, (255 x 65536) div 131072 = 127, 255, 255.
  im.Allocate(2, 1, ieRGB24);
  im.AlphaChannel().SetPixel8(0, 0, 0);
  p.Resample(4, 1, rfBicubic);
  EXPECT_EQ(im.AlphaChannel().Pixel8(1, 0), 127);
  EXPECT_EQ(im.AlphaChannel().Pixel8(3, 0), 255);

  // An opaque source alpha gives a destination alpha flagged full.
  im.Allocate(3, 2, ieRGB24);
  ASSERT_TRUE(im.AlphaChannel().AlphaFull());
  p.Resample(5, 4, rfMitchell);
  EXPECT_TRUE(im.AlphaChannel().AlphaFull());
}

// ---------------------------------------------------------------------------
// Canvas resize and crop

TEST(ImageResize, TinyImageIsClearedToTheBackgroundFirst) {
  TImageProc p;
  int finished = 0;
  p.OnFinishWork = [&](TImageProc*) { ++finished; };
  // 0x0000FF00 expected as pure green in every pixel of the 3 x 2 result.
  p.SetBackground(0x0000FF00);  // green
  p.IEBitmap().Allocate(1, 1, ieRGB24);
  p.IEBitmap().SetPixelRGB24(0, 0, Rgb(255, 0, 0));
  // The 1 x 1 red source does not show in any of the six pixels checked.
  p.ImageResize(3, 2, 1, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.IEBitmap().PixelRGB24(x, y), Rgb(0, 255, 0));
  EXPECT_EQ(finished, 2);  // Clear, then ImageResize
}

TEST(ImageResize, CentresTheOldImageOnTheBackground) {
  TImageProc p;
  GrayImage(p.IEBitmap(), {{1, 2}, {3, 4}});
  p.IEBitmap().AlphaChannel().SetPixel8(0, 0, 9);
  p.SetBackground(0x00FFFFFF);
  // The 2 x 2 picture lands at offset (4 - 2) / 2 = 1 on each axis.
  p.ImageResize(4, 4, 1, 1);
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{255, 1, 2, 255}));
  EXPECT_EQ(RedRow(p.IEBitmap(), 2), (std::vector<int>{255, 3, 4, 255}));
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(1, 1), 9);
  // Pixels outside the old picture get alpha 255, while copied pixels keep their own alpha.
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(0, 0), 255);
}

TEST(ImageResize, ZeroSideDoesNothing) {
  TImageProc p;
  int finished = 0;
  p.OnFinishWork = [&](TImageProc*) { ++finished; };
  GrayImage(p.IEBitmap(), {{1, 2}, {3, 4}});
  // A zero side leaves the picture untouched and reports no finish.
  p.ImageResize(0, 5);
  EXPECT_EQ(p.IEBitmap().Width(), 2);
  EXPECT_EQ(finished, 0);
}

TEST(Crop, CutsTheRectangleWithItsAlpha) {
  TImageProc p;
  GrayImage(p.IEBitmap(), {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}});
  p.IEBitmap().AlphaChannel().SetPixel8(2, 2, 42);
  // The kept pixels are columns 1 .. 2 and rows 1 .. 2, so source alpha at (2, 2) moves to (1, 1).
  p.Crop(1, 1, 2, 2);
  ASSERT_EQ(p.IEBitmap().Width(), 2);
  ASSERT_EQ(p.IEBitmap().Height(), 2);
  EXPECT_EQ(RedRow(p.IEBitmap(), 0), (std::vector<int>{5, 6}));
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{9, 10}));
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(1, 1), 42);
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(0, 0), 255);
}

TEST(Crop, EmptyRectangleLeavesTheImage) {
  TImageProc p;
  GrayImage(p.IEBitmap(), {{1, 2, 3}, {4, 5, 6}});
  // An empty rectangle leaves the pixels as they are, but an undo step captioned Crop is still
  // recorded.
  p.Crop(10, 10, 9, 20);
  EXPECT_EQ(p.IEBitmap().Width(), 3);
  EXPECT_EQ(RedRow(p.IEBitmap(), 1), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(p.UndoCaption(0), "Crop");
}

TEST(Crop, PaletteImageKeepsItsColours) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(3, 3, ie8pal);
  im.SetPaletteEntry(5, Rgb(10, 20, 30));
  im.Scanline(1)[1] = 5;
  // Source (1, 1), palette index 5, becomes (0, 0), and the palette still maps 5 to the same
  // colour.
  p.Crop(1, 1, 2, 2);
  EXPECT_EQ(im.PixelAsRGB(0, 0), Rgb(10, 20, 30));
}

}  // namespace
