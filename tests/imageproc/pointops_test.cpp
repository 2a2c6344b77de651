// Point colour operations, checked against values worked out by hand from
// the table rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "imageproc/cpufeatures.h"
#include "imageproc/imageprocessor.h"

using namespace pv;

namespace {

// Takes channels in red, green, blue reading order and builds a TRGB, whose fields run blue,
// green, red.
TRGB Rgb(int r, int g, int b) {
  return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// One row of the given colours.
void Row(TIEBitmap& im, const std::vector<TRGB>& px) {
  // Allocate clears any previous image, so one TImageProc can be reused across Check calls.
  im.Allocate(static_cast<int>(px.size()), 1, ieRGB24);
  for (size_t x = 0; x < px.size(); ++x) im.SetPixelRGB24(int(x), 0, px[x]);
}

struct ColourCase {
  const char* name;
  TRGB in;
  TRGB out;
};

// All cases share one row, so a single call of op covers them; each output pixel is compared with
// its case and reported under the case name.
void Check(TImageProc& p, const std::vector<ColourCase>& cases,
           const std::function<void(TImageProc&)>& op) {
  std::vector<TRGB> in;
  for (const auto& c : cases) in.push_back(c.in);
  Row(p.IEBitmap(), in);
  op(p);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(p.IEBitmap().PixelRGB24(int(i), 0), cases[i].out) << cases[i].name;
}

// Gray is (21 R + 71 G + 8 B) div 100 in integers; the weights sum to 100, so white stays 255.
TEST(ConvertToGray, WeightedGray) {
  TImageProc p;
  Check(p,
        {{"red: 21 x 255 div 100", Rgb(255, 0, 0), Rgb(53, 53, 53)},
         {"white: weights sum to 100", Rgb(255, 255, 255), Rgb(255, 255, 255)},
         {"(210 + 1420 + 240) div 100", Rgb(10, 20, 30), Rgb(18, 18, 18)}},
        [](TImageProc& q) { q.ConvertToGray(); });
}

// A palette image passes through untouched, but the call still records one undo step and fires
// OnFinishWork once.
TEST(ConvertToGray, OtherFormatsPassUnchangedButStillNotify) {
  TImageProc p;
  int finished = 0;
  p.OnFinishWork = [&](TImageProc*) { ++finished; };
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(2, 2, ie8pal);
  im.SetPaletteEntry(0, Rgb(255, 0, 0));
  im.Scanline(0)[1] = 0;
  p.ConvertToGray();
  EXPECT_EQ(im.PixelFormat(), ie8pal);
  EXPECT_EQ(im.PaletteEntry(0), Rgb(255, 0, 0));
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(finished, 1);
}

// Each delta is added to its own channel and the result is clamped to 0...255: 20 - 10 = 10, and
// 40 + 300 clamps to 255.
TEST(IntensityRGBall, EachDeltaOnItsOwnChannelClamped) {
  TImageProc p;
  Check(p,
        {{"5 - 10, 100 + 0, 200 + 300", Rgb(5, 100, 200), Rgb(0, 100, 255)},
         {"unclamped", Rgb(20, 30, 40), Rgb(10, 30, 255)}},
        [](TImageProc& q) { q.IntensityRGBall(-10, 0, 300); });
}

TEST(Colorize, SepiaAndHueWrapping) {
  // White: V = Trunc(99 x 1.1) -> 99. Hue 40: p = 49, t = 83 -> (255, 214, 126).
  TImageProc p;
  // Sector 0 of hue 40 gives (99, 83, 49), and scaling by 255 / 99 with rounding turns 83 into 214
  // and 49 into 126. In the loops below, 360 wraps once to 0 and -30 wraps once to 330.
  Check(p, {{"sepia on white", Rgb(255, 255, 255), Rgb(255, 214, 126)}},
        [](TImageProc& q) { q.Colorize(40, 50, 1.1); });
  // Hue 0: m = 0, t = 99 - 4950 x 60 div 5940 = 49 -> (99, 49, 49).
  // Pinned choice: 720 (outside what one wrap step covers) behaves as 0 here.
  for (int hue : {0, 360, 720})
    Check(p, {{"hue 0", Rgb(255, 255, 255), Rgb(255, 126, 126)}},
          [hue](TImageProc& q) { q.Colorize(hue, 50, 1.1); });
  // Hue 330: sector 5, m = 30, q = 99 - 25 = 74 -> (99, 49, 74) -> 74 / 99 x 255 = 190.6.
  for (int hue : {330, -30})
    Check(p, {{"hue 330", Rgb(255, 255, 255), Rgb(255, 126, 191)}},
          [hue](TImageProc& q) { q.Colorize(hue, 50, 1.1); });
}

TEST(Colorize, ZeroSaturationGivesGrayLevels) {
  // (100, 100, 100): 10000 shr 8 = 39; Round(39 / 99 x 255) = Round(100.45) = 100.
  // (0, 0, 255): 2040 shr 8 = 7; x 2.0 = 14 -> Round(36.06) = 36.
  TImageProc p;
  Check(p,
        {{"mid gray", Rgb(100, 100, 100), Rgb(100, 100, 100)},
         {"blue", Rgb(0, 0, 255), Rgb(18, 18, 18)}},
        [](TImageProc& q) { q.Colorize(200, 0, 1.0); });
  // Saturation -5 is clamped to 0, so the gray path is taken again, with luminosity 2 doubling 7
  // to 14.
  Check(p, {{"blue, luminosity 2", Rgb(0, 0, 255), Rgb(36, 36, 36)}},
        [](TImageProc& q) { q.Colorize(200, -5, 2.0); });
}

// With four rows the handler sees 0, 25, 50 and 75, one report per row, then a single 100 at the
// end.
TEST(Colorize, ProgressBeforeIncrement) {
  TImageProc p;
  std::vector<int> per;
  p.OnProgress = [&](TImageProc*, int v) { per.push_back(v); };
  p.IEBitmap().Allocate(3, 4, ieRGB24);
  p.Colorize(10, 10, 1);
  EXPECT_EQ(per, (std::vector<int>{0, 25, 50, 75, 100}));
}

// Zero brightness, contrast and saturation give factors of 256 and k = 1, so every level maps to
// itself.
TEST(Adjust, NeutralArgumentsChangeNothing) {
  TImageProc p;
  Check(p,
        {{"a", Rgb(0, 128, 255), Rgb(0, 128, 255)},
         {"b", Rgb(17, 170, 201), Rgb(17, 170, 201)},
         {"c", Rgb(255, 1, 99), Rgb(255, 1, 99)}},
        [](TImageProc& q) { q.AdjustBrightnessContrastSaturation(0, 0, 0); });
}

TEST(Adjust, HandWorkedTables) {
  TImageProc p;
  // Contrast -100: k = cos(-1.5708) ~ 0, every level -> 170.
  Check(p, {{"flat", Rgb(0, 99, 255), Rgb(170, 170, 170)}},
        [](TImageProc& q) { q.AdjustBrightnessContrastSaturation(0, -100, 0); });
  // Saturation -100: Sf = 0, all channels (R + G + B) div 3.
  Check(p, {{"gray", Rgb(10, 20, 61), Rgb(30, 30, 30)}},
        [](TImageProc& q) { q.AdjustBrightnessContrastSaturation(0, 0, -100); });
  // Saturation +100: Sf = 512, gray 50 + 2 x (c - 50): (150, 50, -50 -> 0).
  Check(p, {{"vivid", Rgb(100, 50, 0), Rgb(150, 50, 0)}},
        [](TImageProc& q) { q.AdjustBrightnessContrastSaturation(0, 0, 100); });
  // Brightness 50: Bf = 384, level 100 -> (-128 + 38400) div 256 = 149; level 0 -> 0.
  Check(p, {{"brighter", Rgb(100, 0, 100), Rgb(149, 0, 149)}},
        [](TImageProc& q) { q.AdjustBrightnessContrastSaturation(50, 0, 0); });
  // Contrast 50: k = 1 / cos(pi / 4); 100 -> Round(-70 k + 170) = 71; 250 -> 255;
  // 170 is the pivot.
  Check(p, {{"contrast", Rgb(100, 250, 170), Rgb(71, 255, 170)}},
        [](TImageProc& q) { q.AdjustBrightnessContrastSaturation(0, 50, 0); });
}

// Negative, Colorize and Adjust change only colour; the alpha values 255 and 77 must come through
// all three.
TEST(PointOps, AlphaChannelIsLeftAlone) {
  TImageProc p;
  Row(p.IEBitmap(), {Rgb(1, 2, 3), Rgb(4, 5, 6)});
  p.IEBitmap().AlphaChannel().SetPixel8(1, 0, 77);
  p.Negative();
  p.Colorize(1, 2, 3);
  p.AdjustBrightnessContrastSaturation(10, 10, 10);
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(0, 0), 255);
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(1, 0), 77);
}

// ---------------------------------------------------------------------------
// Negative per format

// Writes a small pattern of distinct values into a buffer of any format.
void Pattern(TIEBitmap& im, TIEBitmapFormat f) {
  im.Allocate(5, 3, f);
  for (int y = 0; y < 3; ++y) {
    uint8_t* row = im.Scanline(y);
    for (int x = 0; x < 5; ++x) {
      const int v = 17 + 40 * x + 13 * y;
      switch (f) {
        case ie1bit:
          row[0] = uint8_t(0xA5 ^ y);
          break;
        case ie16gray:
          im.SetPixel16(x, y, uint16_t(v * 251));
          break;
        case ie32f:
          im.SetPixel32f(x, y, v / 256.0f);
          break;
        case ieRGB48:
          im.SetPixelRGB48(x, y, TRGB48{uint16_t(v * 3), uint16_t(v * 7), 9});
          break;
        case ieCMYK: {
          const TCMYK c = RGBToCMYK(Rgb(v, 255 - v, 100));
          std::memcpy(row + 4 * x, &c, 4);
          break;
        }
        case ieCIELab: {
          const TCIELab c = RGBToCIELab(Rgb(v, 200, 255 - v));
          std::memcpy(row + 3 * x, &c, 3);
          break;
        }
        default:
          for (int b = 0; b < IEBytesPerPixel(f); ++b)
            row[x * IEBytesPerPixel(f) + b] = uint8_t(v + b);
      }
    }
  }
  if (f == ie8pal)
    for (int i = 0; i < 256; ++i) im.SetPaletteEntry(i, Rgb(i, 255 - i, i / 2));
}

class NegativeTwice : public ::testing::TestWithParam<TIEBitmapFormat> {};

// Applying Negative twice must give back the image; for formats other than CMYK and L*a*b* the row
// bytes must match exactly, over 5 pixels, or over byte 0 for 1-bit.
TEST_P(NegativeTwice, RestoresTheImage) {
  const TIEBitmapFormat f = GetParam();
  TIEBitmap ref;
  Pattern(ref, f);
  TImageProc p;
  Pattern(p.IEBitmap(), f);
  p.Negative();
  p.Negative();
  TIEBitmap& im = p.IEBitmap();
  ASSERT_EQ(im.PixelFormat(), f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const TRGB a = ref.PixelAsRGB(x, y), b = im.PixelAsRGB(x, y);
      // The CMYK and L*a*b* round trips through RGB lose precision: CMYK a
      // level or two, L*a*b* more (a* and b* are stored as whole units).
      const int tol = f == ieCMYK ? 2 : f == ieCIELab ? 10 : 0;
      EXPECT_NEAR(a.r, b.r, tol) << x << "," << y;
      EXPECT_NEAR(a.g, b.g, tol);
      EXPECT_NEAR(a.b, b.b, tol);
    }
  if (f != ieCMYK && f != ieCIELab) {
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(ref.Scanline(y), im.Scanline(y),
                            f == ie1bit ? 1 : 5 * size_t(IEBytesPerPixel(f))),
                0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, NegativeTwice,
                         ::testing::Values(ie1bit, ie8pal, ie8gray, ie16gray, ieRGB24, ie32f,
                                           ieCMYK, ieRGB48, ieCIELab),
                         [](const auto& info) { return std::string(IEFormatName(info.param)); });

// Negative takes each value from its format's maximum: 255 - 10 = 245, 65535 - 1000 = 64535, 1 -
// 0.25 = 0.75, and each RGB48 word likewise; 1-bit rows flip their bits, so 0xF0 becomes 0x0F and
// pixel 8 in byte 1 turns on.
TEST(Negative, OnceByFormatRule) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(2, 1, ie8gray);
  im.SetPixel8(0, 0, 10);
  p.Negative();
  EXPECT_EQ(im.Pixel8(0, 0), 245);

  im.Allocate(2, 1, ie16gray);
  im.SetPixel16(0, 0, 1000);
  p.Negative();
  EXPECT_EQ(im.Pixel16(0, 0), 64535);

  im.Allocate(2, 1, ie32f);
  im.SetPixel32f(0, 0, 0.25f);
  p.Negative();
  EXPECT_EQ(im.Pixel32f(0, 0), 0.75f);

  im.Allocate(2, 1, ieRGB48);
  im.SetPixelRGB48(0, 0, TRGB48{0, 1, 65535});
  p.Negative();
  EXPECT_EQ(im.PixelRGB48(0, 0), (TRGB48{65535, 65534, 0}));

  im.Allocate(9, 1, ie1bit);
  im.Scanline(0)[0] = 0xF0;
  im.Scanline(0)[1] = 0x00;
  p.Negative();
  EXPECT_EQ(im.Scanline(0)[0], 0x0F);
  EXPECT_EQ(im.Scanline(0)[1] & 0x80, 0x80);

  // CMYK of pure red is (255, 0, 0, 255); its negative is cyan, (0, 255, 255).
  im.Allocate(1, 1, ieCMYK);
  const TCMYK red = RGBToCMYK(Rgb(255, 0, 0));
  std::memcpy(im.Scanline(0), &red, 4);
  p.Negative();
  EXPECT_EQ(im.PixelAsRGB(0, 0), Rgb(0, 255, 255));
}

// Only the palette is inverted (10, 20, 30 becomes 245, 235, 225); the index byte 2 stays.
TEST(Negative, PaletteImageChangesOnlyThePalette) {
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  im.Allocate(3, 1, ie8pal);
  im.SetPaletteEntry(2, Rgb(10, 20, 30));
  im.Scanline(0)[0] = 2;
  p.Negative();
  EXPECT_EQ(im.Scanline(0)[0], 2);
  EXPECT_EQ(im.PaletteEntry(2), Rgb(245, 235, 225));
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole images against a slow transcription of the rules, on widths that
// leave partial blocks for the vectorised loops.

int ClampRef(double v) {
  // Clamps to 0...255, truncating fractions toward zero.
  return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

TRGB GrayRef(TRGB c, int, int, int) {
  const int g = (21 * c.r + 71 * c.g + 8 * c.b) / 100;
  return Rgb(g, g, g);
}

TRGB IntensityRef(TRGB c, int r, int g, int b) {
  return Rgb(ClampRef(c.r + r), ClampRef(c.g + g), ClampRef(c.b + b));
}

// The weighted sum is shifted right by 8, not divided by 100, then scaled by the luminosity and
// clamped to 0...99 along with the saturation; hue is wrapped by one step of 360. With saturation,
// sector hue / 60 picks a table row and m is the hue within the sector; each level is then scaled
// by 255 / 99 and rounded. White at hue 40, sat 50, luminosity 1.1 gives v 99, p 49, t 83, so
// (255, 214, 126).
TRGB ColorizeRef(TRGB c, int hue, int sat, int lum10) {
  int v = int(((21 * c.r + 71 * c.g + 8 * c.b) >> 8) * (lum10 / 10.0));
  if (hue < 0) hue += 360;
  if (hue > 359) hue -= 360;
  const int s = std::clamp(sat, 0, 99);
  v = std::clamp(v, 0, 99);
  int rgb[3] = {v, v, v};
  if (s != 0) {
    const int m = hue % 60, sv = v * s;
    const int p = v - sv / 99, q = v - sv * m / 5940, t = v - sv * (60 - m) / 5940;
    const int table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int i = 0; i < 3; ++i) rgb[i] = table[hue / 60][i];
  }
  auto sc = [](int x) { return int(std::nearbyint(x / 99.0 * 255)); };
  return Rgb(sc(rgb[0]), sc(rgb[1]), sc(rgb[2]));
}

// bf and sf are brightness and saturation factors in 256ths, with 256 neutral; contrast 100
// becomes 99 because cos of pi / 2 would make k near infinite. ct pivots levels around 170 by k,
// ft applies brightness and then contrast, and sv scales by sf. With sf = 256, sv(v) = v + 1 and
// base = -1, so each channel comes back unchanged.
TRGB AdjustRef(TRGB c, int brightness, int contrast, int saturation) {
  const int64_t bf = int64_t((brightness / 100.0 + 1) * 256);
  const int64_t sf = int64_t((saturation / 100.0 + 1) * 256);
  if (contrast == 100) contrast = 99;
  const double k =
      contrast > 0 ? 1 / std::cos(contrast * 0.015707963267948967) : std::cos(contrast * 0.015708);
  auto ct = [&](int i) { return ClampRef(std::nearbyint((i - 170) * k + 170)); };
  auto ft = [&](int j) { return ct(ClampRef(double((256 - bf + bf * j) / 256))); };
  // The uint32_t product wraps for a negative sf (saturation below -100) and the mask keeps 16
  // bits, as the pinned cases at saturation 400 and -300 expect.
  auto sv = [&](int v) { return int(((uint32_t(sf) * uint32_t(v + 1)) >> 8) & 0xFFFF); };
  const int s3 = (c.r + c.g + c.b) / 3;
  const int base = s3 - sv(s3);
  return Rgb(ft(ClampRef(base + sv(c.r))), ft(ClampRef(base + sv(c.g))),
             ft(ClampRef(base + sv(c.b))));
}

// One rule: the name picks the operation, ref computes the expected pixel, and a, b and c are the
// operation's arguments; for colorize, c is the luminosity times 10.
struct WholeCase {
  const char* name;
  TRGB (*ref)(TRGB, int, int, int);
  int a, b, c;
};

class WholeImage : public ::testing::TestWithParam<std::tuple<WholeCase, TIEBitmapLocation>> {};

TEST_P(WholeImage, MatchesTheRuleOnEveryPixel) {
  const WholeCase& wc = std::get<0>(GetParam());
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  const bool file = std::get<1>(GetParam()) == ieTempFile;
  // 1 << 30 bytes is far above this image's size, so the image stays in memory.
  im.SetMinFileSize(file ? 0 : 1 << 30);
  im.SetLocation(std::get<1>(GetParam()));
  im.Allocate(37, 23, ieRGB24);
  ASSERT_EQ(im.Location(), std::get<1>(GetParam()));
  uint32_t seed = 7;
  std::vector<TRGB> in;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      // A linear congruential generator gives repeatable colours; row 0 instead alternates black
      // and white so that the clamps at both ends are met.
      seed = seed * 1664525 + 1013904223;
      TRGB c{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
      if (y == 0) c = x % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0);  // the extremes
      im.SetPixelRGB24(x, y, c);
      in.push_back(c);
    }
  const std::string name = wc.name;
  if (name == "gray") p.ConvertToGray();
  if (name == "intensity") p.IntensityRGBall(wc.a, wc.b, wc.c);
  if (name == "colorize") p.Colorize(wc.a, wc.b, wc.c / 10.0);
  if (name == "adjust") p.AdjustBrightnessContrastSaturation(wc.a, wc.b, wc.c);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      ASSERT_EQ(im.PixelRGB24(x, y), wc.ref(in[size_t(y * 37 + x)], wc.a, wc.b, wc.c))
          << name << " " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WholeImage,
    ::testing::Combine(
        ::testing::Values(WholeCase{"gray", GrayRef, 0, 0, 0},
                          WholeCase{"intensity", IntensityRef, -10, 0, 300},
                          WholeCase{"intensity", IntensityRef, 255, -255, 17},
                          WholeCase{"intensity", IntensityRef, -400, 1, -1},
                          WholeCase{"colorize", ColorizeRef, 40, 50, 11},
                          WholeCase{"colorize", ColorizeRef, 301, 99, 25},
                          WholeCase{"colorize", ColorizeRef, 120, 0, 7},
                          WholeCase{"adjust", AdjustRef, 10, 20, 30},
                          WholeCase{"adjust", AdjustRef, -40, 100, -100},
                          WholeCase{"adjust", AdjustRef, 60, -70, 100},
                          // Pinned choice: saturation factors outside 0 ... 1024 follow the
                          // tables with 16-bit stored values.
                          WholeCase{"adjust", AdjustRef, 0, 0, 400},     // Sf beyond the fast path
                          WholeCase{"adjust", AdjustRef, 0, 10, -300}),  // negative Sf
        ::testing::Values(ieInMemory, ieTempFile)),
    [](const auto& info) {
      // Names repeat across cases, so the index keeps each test name unique.
      return std::string(std::get<0>(info.param).name) + std::to_string(info.index) +
             (std::get<1>(info.param) == ieTempFile ? "_file" : "_memory");
    });

// The vector paths in use follow the PIXVERB_SIMD cap (CI runs these tests
// once per path; see tests/CMakeLists.txt).
TEST(Simd, CapChoosesThePaths) {
  // An unset or unrecognised PIXVERB_SIMD expects the AVX-512 cap. Each IEUse query must be off
  // when the cap is below its level, and on x86-64 SSSE3 use must equal what the CPU reports when
  // the cap allows it.
  const char* v = std::getenv("PIXVERB_SIMD");
  const std::string cap = v ? v : "";
  const TSimdLevel want = cap == "plain"   ? TSimdLevel::Plain
                          : cap == "ssse3" ? TSimdLevel::SSSE3
                          : cap == "avx2"  ? TSimdLevel::AVX2
                                           : TSimdLevel::AVX512;
  EXPECT_EQ(IESimdCap(), want);
  EXPECT_TRUE(want >= TSimdLevel::SSSE3 || !IEUseSSSE3());
  EXPECT_TRUE(want >= TSimdLevel::AVX2 || !IEUseAVX2());
  EXPECT_TRUE(want >= TSimdLevel::AVX512 || !IEUseAVX512VBMI());
#if defined(__x86_64__)
  if (want >= TSimdLevel::SSSE3) {
    EXPECT_EQ(IEUseSSSE3(), bool(__builtin_cpu_supports("ssse3")));
  }
#endif
}
