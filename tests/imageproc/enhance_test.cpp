// AutoImageEnhance1: hand-worked transfers around a three-pixel reduction,
// the uniform and narrow cases, and a literal implementation of the rules
// for whole small images.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "imageproc/enhance.h"
#include "imageproc/imageprocessor.h"

using namespace pv;

namespace {

std::vector<uint8_t> Bytes(const TIEBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y) {
    // One Scanline call per row: a row mapped out of a temporary file is
    // valid only until the next call.
    const uint8_t* r = b.Scanline(y);
    v.insert(v.end(), r, r + 3 * b.Width());
  }
  return v;
}

void Gray(TIEBitmap& b, int x, int y, uint8_t v) {
  b.SetPixelRGB24(x, y, TRGB{v, v, v});
}

// The whole operation as written: nearest reduction, ACE with the distance
// raster, stretch, and a window scan per full-size value.
std::vector<uint8_t> RefEnhance(const TIEBitmap& im, int size, int slopeAngle, int limitPercent,
                                int nb) {
  const int W = im.Width(), H = im.Height();
  const double a = std::tan(slopeAngle * 3.14159265358979323846 / 180);
  const double limit = limitPercent / 100.0 * (a * 255);
  const int widthStep = std::max(1, int(std::trunc(double(W) / size)));
  int step = widthStep;
  while ((W / step) * (H / step) > 2 * size * size) ++step;
  const int w = W / step, h = H / step;
  auto red = [&](int x, int y, int c) {
    const TRGB p = im.PixelRGB24(std::min(int(x * (double(W) / w)), W - 1),
                                 std::min(int(y * (double(H) / h)), H - 1));
    return c == 0 ? p.b : c == 1 ? p.g : p.r;
  };
  auto D = [](int i, int k) {
    return i == 0 && k == 0 ? 1000000.0f : float(std::sqrt(double(k * k + i * i)));
  };
  std::vector<float> R(size_t(w) * h * 3);
  double mn[3] = {1e5, 1e5, 1e5}, mx[3] = {-1e5, -1e5, -1e5};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0, m = 0;
        for (int qy = 0; qy < h; ++qy)
          for (int qx = 0; qx < w; ++qx) {
            double s = (red(x, y, c) - red(qx, qy, c)) * a;
            s = std::clamp(s, -limit, limit);
            sum += s / double(D(std::abs(y - qy), std::abs(x - qx)));
            m = std::max(m, std::fabs(s));
          }
        double total = 0;
        for (int qy = 0; qy < h; ++qy)
          for (int qx = 0; qx < w; ++qx) total += m / double(D(std::abs(y - qy), std::abs(x - qx)));
        if (total == 0) total = 1;
        const float r = float(sum / total);
        R[(size_t(y) * w + x) * 3 + c] = r;
        mn[c] = std::min(mn[c], double(r));
        mx[c] = std::max(mx[c], double(r));
      }
  auto E = [&](int x, int y, int c) {
    const double k = mx[c] == mn[c] ? 255 : 255 / (mx[c] - mn[c]);
    return int(
        std::clamp(std::nearbyint(k * (R[(size_t(y) * w + x) * 3 + c] - mn[c])), 0.0, 255.0));
  };
  const double f = double(W) / w, fy = step > widthStep ? double(H) / h : f;
  std::vector<uint8_t> out;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      const TRGB p = im.PixelRGB24(X, Y);
      for (int c = 0; c < 3; ++c) {
        const int v = c == 0 ? p.b : c == 1 ? p.g : p.r;
        int uS = 255, uE = 255, lS = 0, lE = 0, uD = 1000, lD = 1000;
        for (int ry = std::max(0, int(Y / fy) - 1); ry <= std::min(h - 1, int(Y / fy) + 1); ++ry)
          for (int rx = std::max(0, int(X / f) - nb); rx <= std::min(w - 1, int(X / f) + nb);
               ++rx) {
            const int s = red(rx, ry, c);
            if (s >= v && s - v < uD) uD = s - v, uS = s, uE = E(rx, ry, c);
            if (s <= v && v - s < lD) lD = v - s, lS = s, lE = E(rx, ry, c);
          }
        const double val = double(uE - lE) * (v - lS) / std::max(1, uS - lS) + lE;
        out.push_back(uint8_t(std::clamp(std::nearbyint(val), 0.0, 255.0)));
      }
    }
  return out;
}

// 6 x 2 with size 3: step 2, the reduced row is columns 0, 2, 4 of row 0,
// values 50, 100, 200. ACE (alpha = tan 20 = 0.36397, limit 23.203):
// R = -0.85621, -0.10784, 0.99999, stretched to E = 0, 103, 255. With
// neighbourhood 0 each column pair X = 2c, 2c + 1 sees only reduced pixel c.
TEST(AutoImageEnhance1, TransferAboveAndBelowTheWindow) {
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(6, 2, ieRGB24);
  const uint8_t in[2][6] = {{50, 75, 100, 150, 200, 250}, {20, 50, 40, 100, 100, 200}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) Gray(im, x, y, in[y][x]);
  proc.AutoImageEnhance1(3, 20, 25, 0);
  const uint8_t expected[2][6] = {
      // 75 above (50, 0): 255 x 25 / 205 = 31.1; 150 above (100, 103):
      // 152 x 50 / 155 + 103 = 152.03; 250 above (200, 255) stays 255.
      {0, 31, 103, 152, 255, 255},
      // 20 below (50, 0): 0; 40 below (100, 103): 103 x 40 / 100 = 41.2;
      // 100 below (200, 255): 127.5, a tie, to the even 128.
      {0, 0, 41, 103, 128, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(im.PixelRGB24(x, y), (TRGB{expected[y][x], expected[y][x], expected[y][x]}))
          << x << "," << y;
}

// Narrower than size: step 1, so the two pixels are equalized against each
// other. 200 vs 50: s = 150 x 0.364 clamped to 23.2, R = 23.2 / (23.2 x (1 +
// 1e-6)) = 0.999999 and -0.999999, stretched to 255 and 0, and each pixel
// then meets itself. (A reduction to one pixel would give E = 0 instead.)
TEST(AutoImageEnhance1, NarrowerThanSizeUsesTheImageItself) {
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(2, 1, ieRGB24);
  Gray(im, 0, 0, 200);
  Gray(im, 1, 0, 50);
  proc.AutoImageEnhance1(60, 20, 25, 2);
  EXPECT_EQ(im.PixelRGB24(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(im.PixelRGB24(1, 0), (TRGB{0, 0, 0}));
}

// Size 0 has no reduction step (W / 0); a negative one would equalize the
// full image quadratically. Both leave the pixels alone.
TEST(AutoImageEnhance1, SizeNotAboveZeroKeepsPixels) {
  for (int size : {0, -5}) {
    TImageProc proc;
    TIEBitmap& im = proc.IEBitmap();
    im.Allocate(3, 2, ieRGB24);
    im.Fill(0x102030);
    const auto before = Bytes(im);
    proc.AutoImageEnhance1(size, 20, 25, 2);
    EXPECT_EQ(Bytes(im), before);
  }
}

struct UniformCase {
  int w, h, size;
  uint8_t value;
};
class EnhanceUniform : public ::testing::TestWithParam<UniformCase> {};

// Every R is 0, max = min, E is 0 and every value meets itself: black.
TEST_P(EnhanceUniform, TurnsBlack) {
  const auto& c = GetParam();
  TImageProc proc;
  proc.IEBitmap().Allocate(c.w, c.h, ieRGB24);
  proc.IEBitmap().Fill(c.value * 0x010101);
  proc.AutoImageEnhance1(c.size, 20, 25, 2);
  for (uint8_t v : Bytes(proc.IEBitmap())) ASSERT_EQ(v, 0);
}
INSTANTIATE_TEST_SUITE_P(Sizes, EnhanceUniform,
                         ::testing::Values(UniformCase{20, 15, 60, 128},
                                           UniformCase{130, 24, 60, 7},
                                           UniformCase{400, 90, 20, 255}));

struct RefCase {
  int w, h, size, nb;
};
class EnhanceMatchesRule : public ::testing::TestWithParam<RefCase> {};

TEST_P(EnhanceMatchesRule, SameBytesAsLiteralSteps) {
  const auto& c = GetParam();
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  // Cases whose width plus height is odd hold the image in a temporary file.
  const bool file = (c.w + c.h) % 2 == 1;
  im.SetMinFileSize(file ? 0 : 1 << 30);
  im.SetLocation(file ? ieTempFile : ieInMemory);
  im.Allocate(c.w, c.h, ieRGB24);
  uint32_t s = 12345;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int noise = int(s >> 28);
      im.SetPixelRGB24(x, y,
                       TRGB{uint8_t(40 + 3 * x % 180 + noise), uint8_t(200 - 5 * y % 150),
                            uint8_t((x * y) % 256)});
    }
  const auto expected = RefEnhance(im, c.size, 20, 25, c.nb);
  proc.AutoImageEnhance1(c.size, 20, 25, c.nb);
  EXPECT_EQ(Bytes(im), expected);
}
// Narrower than size (step 1, the image itself is reduced), wide cells
// (per-cell tables), uneven division, a neighbourhood wider than the reduced
// copy, an odd pixel count (a block of lanes plus single pixels), and tall
// strips whose step grows past the width's (rows then by their own ratio).
INSTANTIATE_TEST_SUITE_P(Images, EnhanceMatchesRule,
                         ::testing::Values(RefCase{14, 9, 60, 2}, RefCase{205, 47, 10, 1},
                                           RefCase{160, 40, 8, 10}, RefCase{61, 33, 20, 3},
                                           RefCase{7, 3, 60, 1}, RefCase{7, 130, 5, 1},
                                           RefCase{30, 400, 8, 2}));

// Trunc(W / size), at least 1, grown until (W div step) x (H div step) is at
// most 2 size^2.
TEST(AutoImageEnhance1, StepKeepsTheReducedCopySmall) {
  struct Case {
    int W, H, size;
    int64_t step;
  } cases[] = {
      {4000, 3000, 60, 66},  // 60 x 45: the width's step
      {3000, 4000, 80, 37},  // 81 x 108 = 8748 <= 12800
      {2, 1, 60, 1},         // narrower than size, small: the image itself
      {59, 600, 60, 3},      // 59 x 600, 29 x 300 too many; 19 x 200 = 3800
      {59, 2400, 60, 5},     // 14 x 600 = 8400 > 7200; 11 x 480 = 5280
      {1080, 2400, 60, 19},  // step 18: 60 x 133 = 7980; 19: 56 x 126 = 7056
      {1, 8000, 60, 2},      // no column left: the image stays as it is
      {100, 5, 0, 0},        // no step for a size below 1
      {100, 5, -3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AutoEnhanceStep(c.W, c.H, c.size), c.step) << c.W << "x" << c.H << " " << c.size;
}

// A strip narrower than size used to equalize the whole image against
// itself (59 x 2400: 2 x 10^10 pairs); the bounded copy keeps it to seconds
// even under sanitizers.
TEST(AutoImageEnhance1, TallStripFinishes) {
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(59, 2400, ieRGB24);
  for (int y = 0; y < 2400; ++y)
    for (int x = 0; x < 59; ++x) Gray(im, x, y, uint8_t((x * 3 + y) % 256));
  const auto start = std::chrono::steady_clock::now();
  proc.AutoImageEnhance1(60, 20, 25, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Not uniform, so the stretch reaches both ends.
  const auto out = Bytes(im);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
}

TEST(AutoImageEnhance1, GrayImageIsProcessedAsRGB24) {
  TImageProc proc;
  proc.IEBitmap().Allocate(10, 6, ie8gray);
  proc.IEBitmap().Fill(90);
  proc.AutoImageEnhance1(60, 20, 25, 2);
  ASSERT_EQ(proc.IEBitmap().PixelFormat(), ieRGB24);
  for (uint8_t v : Bytes(proc.IEBitmap())) ASSERT_EQ(v, 0);
}

TEST(AutoImageEnhance1, TransparentPixelsTurnMidGrayFirst) {
  // Only pixel (1, 0) is transparent; it is set to 128 before reduction, so
  // the 3 x 1 image holds 10, 128, 10 and then equalizes like any other.
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.Allocate(3, 1, ieRGB24);
  im.Fill(10 * 0x010101);
  im.AlphaChannel().SetPixel8(1, 0, 0);
  TIEBitmap mid;
  mid.Allocate(3, 1, ieRGB24);
  mid.Fill(10 * 0x010101);
  Gray(mid, 1, 0, 128);
  const auto expected = RefEnhance(mid, 60, 20, 25, 2);
  proc.AutoImageEnhance1(60, 20, 25, 2);
  EXPECT_EQ(Bytes(im), expected);
  EXPECT_EQ(im.AlphaChannel().Pixel8(1, 0), 0);
}

TEST(AutoImageEnhance1, ProgressAndCaption) {
  TImageProc proc;
  proc.IEBitmap().Allocate(4, 2, ieRGB24);
  proc.IEBitmap().Fill(0);
  std::vector<int> events;
  proc.OnProgress = [&](TImageProc*, int per) { events.push_back(per); };
  proc.AutoImageEnhance1(60, 20, 25, 2);
  // Reduced rows y = 0, 1 of 2: Trunc(y / 2 x 50) = 0, 25; full rows Y = 0, 1
  // of 2: Trunc(50 + 50 Y / 2) = 50, 75; then the frame's 100.
  // Pinned choice: the transfer reports once per row (its value is the same
  // for every pixel of the row), not once per pixel.
  EXPECT_EQ(events, (std::vector<int>{0, 25, 50, 75, 100}));
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "AutoImageEnhance1");
}

}  // namespace
