// Neighbourhood filters: the Gaussian kernel and blur, the ISEF edge map and
// AutoSharp, each against hand-worked values or a slow, literal
// implementation of the rules kept here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "imageproc/filters.h"
#include "imageproc/imageprocessor.h"

using namespace pv;

namespace {

// Deterministic pseudo-random bytes (a small LCG).
struct Lcg {
  uint32_t s;
  uint8_t Next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  }
};

void MakeRGB(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& f) {
  b.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB24(x, y, f(x, y));
}

std::vector<uint8_t> Bytes(const TIEBitmap& b) {
  std::vector<uint8_t> v;
  const int n = b.Width() * IEBytesPerPixel(b.PixelFormat());
  for (int y = 0; y < b.Height(); ++y) {
    // One Scanline call per row: a row mapped out of a temporary file is
    // valid only until the next call.
    const uint8_t* r = b.Scanline(y);
    v.insert(v.end(), r, r + n);
  }
  return v;
}

// Rectangles and a disc of differing colours over a gradient: edges in
// every direction.
TRGB Shapes(int x, int y) {
  if ((x - 20) * (x - 20) + (y - 14) * (y - 14) < 49) return TRGB{30, 200, 90};
  if (x > 4 && x < 12 && y > 3 && y < 22) return TRGB{220, 40, 10};
  return TRGB{uint8_t(60 + 2 * x), uint8_t(80 + y), uint8_t(100)};
}

// ---------------------------------------------------------------------------
// Literal rules

// One 1-D pass exactly as written: outside weights summed onto the edge
// samples, unsigned 32-bit accumulator.
std::vector<uint8_t> RefPass(const std::vector<uint8_t>& line, const TGaussKernel& g) {
  const int n = static_cast<int>(line.size()), r = g.radius;
  std::vector<uint8_t> out(line.size());
  for (int x = 0; x < n; ++x) {
    uint32_t before = 0, after = 0, acc = 32768;
    for (int d = -r; d <= r; ++d) {
      const auto k = static_cast<uint32_t>(g.At(d));
      if (x + d < 0)
        before += k;
      else if (x + d > n - 1)
        after += k;
      else
        acc += k * line[size_t(x + d)];
    }
    acc += before * line[0] + after * line[size_t(n - 1)];
    out[size_t(x)] = static_cast<uint8_t>(acc >> 16);
  }
  return out;
}

void RefBlur(TIEBitmap& b, double sigma) {
  const TGaussKernel g = MakeGaussKernel(sigma);
  const int w = b.Width(), h = b.Height(), ch = IEBytesPerPixel(b.PixelFormat());
  for (int c = 0; c < ch; ++c) {
    for (int y = 0; y < h; ++y) {
      std::vector<uint8_t> line;
      for (int x = 0; x < w; ++x) line.push_back(b.Scanline(y)[x * ch + c]);
      line = RefPass(line, g);
      for (int x = 0; x < w; ++x) b.Scanline(y)[x * ch + c] = line[size_t(x)];
    }
    for (int x = 0; x < w; ++x) {
      std::vector<uint8_t> line;
      for (int y = 0; y < h; ++y) line.push_back(b.Scanline(y)[x * ch + c]);
      line = RefPass(line, g);
      for (int y = 0; y < h; ++y) b.Scanline(y)[x * ch + c] = line[size_t(y)];
    }
  }
}

// The ISEF detector with whole rasters and nested Trace calls; returns the
// map as 0 (edge) / 255.
std::vector<uint8_t> RefIsef(const TIEBitmap& src, double ratio) {
  const int W = src.Width(), H = src.Height(), Wp = W + 54, Hp = H + 54;
  auto at = [Wp](int x, int y) { return size_t(y) * size_t(Wp) + size_t(x); };
  auto mod = [](int v, int n) { return ((v % n) + n) % n; };
  std::vector<float> F(size_t(Wp) * Hp), S(F.size()), A(F.size()), C(F.size()), R(F.size(), 0);
  for (int y = 0; y < Hp; ++y)
    for (int x = 0; x < Wp; ++x)
      F[at(x, y)] = float(GrayOf(src.PixelRGB24(mod(x - 27, W), mod(y - 27, H))));
  const double b = 0.9, b1 = (1 - b) / (1 + b), b2 = b * b1;
  std::vector<float> T1(F.size());
  for (int x = 0; x < Wp; ++x) {  // columns
    A[at(x, 0)] = float(b1 * F[at(x, 0)]);
    for (int t = 1; t < Hp; ++t) A[at(x, t)] = float(b1 * F[at(x, t)] + b * A[at(x, t - 1)]);
    C[at(x, Hp - 1)] = float(b2 * F[at(x, Hp - 1)]);
    for (int t = Hp - 2; t >= 0; --t) C[at(x, t)] = float(b2 * F[at(x, t)] + b * C[at(x, t + 1)]);
    T1[at(x, Hp - 1)] = A[at(x, Hp - 1)];
    for (int t = 0; t < Hp - 1; ++t) T1[at(x, t)] = float(double(A[at(x, t)]) + C[at(x, t + 1)]);
  }
  for (int y = 0; y < Hp; ++y) {  // rows
    A[at(0, y)] = float(b1 * T1[at(0, y)]);
    for (int t = 1; t < Wp; ++t) A[at(t, y)] = float(b1 * T1[at(t, y)] + b * A[at(t - 1, y)]);
    C[at(Wp - 1, y)] = float(b2 * T1[at(Wp - 1, y)]);
    for (int t = Wp - 2; t >= 0; --t) C[at(t, y)] = float(b2 * T1[at(t, y)] + b * C[at(t + 1, y)]);
    S[at(Wp - 1, y)] = A[at(Wp - 1, y)];
    for (int t = 0; t < Wp - 1; ++t) S[at(t, y)] = float(double(A[at(t, y)]) + C[at(t + 1, y)]);
  }
  auto interior = [&](int x, int y) { return x >= 25 && x <= Wp - 26 && y >= 25 && y <= Hp - 26; };
  std::vector<uint8_t> L(F.size(), 0);
  for (int y = 0; y < Hp; ++y)
    for (int x = 0; x < Wp; ++x) L[at(x, y)] = interior(x, y) && S[at(x, y)] - F[at(x, y)] > 0;
  for (int y = 25; y <= Hp - 26; ++y)
    for (int x = 25; x <= Wp - 26; ++x) {
      if (!L[at(x, y)]) continue;
      bool cand = false;
      if (L[at(x, y + 1)] == 0)
        cand = S[at(x, y + 1)] - S[at(x, y - 1)] > 0;
      else if (L[at(x + 1, y)] == 0)
        cand = S[at(x + 1, y)] - S[at(x - 1, y)] > 0;
      else if (L[at(x, y - 1)] == 0)
        cand = S[at(x, y + 1)] - S[at(x, y - 1)] < 0;
      else if (L[at(x - 1, y)] == 0)
        cand = S[at(x + 1, y)] - S[at(x - 1, y)] < 0;
      if (!cand) continue;
      double on = 0, off = 0;
      int nOn = 0, nOff = 0;
      for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 3; ++i) {
          if (L[at(x + i, y + j)]) {
            on += S[at(x + i, y + j)];
            ++nOn;
          } else {
            off += S[at(x + i, y + j)];
            ++nOff;
          }
        }
      R[at(x, y)] = float((off != 0 ? off / nOff : 0) - (on != 0 ? on / nOn : 0));
    }
  double vmin = std::fabs(R[at(20, 20)]), vmax = vmin;
  for (int y = 25; y <= Hp - 26; ++y)
    for (int x = 25; x <= Wp - 26; ++x) {
      vmin = std::min<double>(vmin, R[at(x, y)]);
      vmax = std::max<double>(vmax, R[at(x, y)]);
    }
  const double scale = 256 / (vmax - vmin + 1);
  std::vector<long> hist(256, 0);
  for (int y = 25; y <= Hp - 26; ++y)
    for (int x = 25; x <= Wp - 26; ++x) hist[size_t(std::trunc(scale * (R[at(x, y)] - vmin)))]++;
  int k = 255;
  long count = hist[255];
  while (count < long(std::trunc(Hp * ratio * Wp))) {
    if (--k < 0) break;
    count += hist[size_t(k)];
  }
  const double high = k / scale + vmin, low = high / 2;
  std::vector<uint8_t> T(F.size(), 0);
  std::function<bool(int, int)> trace = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= Wp || y >= Hp || T[at(x, y)] != 0 || R[at(x, y)] == 0) return false;
    T[at(x, y)] = R[at(x, y)] > low ? 1 : 255;
    trace(x + 1, y) || trace(x - 1, y) || trace(x + 1, y + 1) || trace(x, y + 1) ||
        trace(x - 1, y + 1) || trace(x - 1, y - 1) || trace(x, y - 1) || trace(x + 1, y - 1);
    return true;
  };
  for (int y = 25; y <= Hp - 26; ++y)
    for (int x = 25; x <= Wp - 26; ++x)
      if (R[at(x, y)] > high) trace(x, y);
  std::vector<uint8_t> out(size_t(W) * H, 255);
  for (int y = 0; y <= H - 2; ++y)
    for (int x = 1; x <= W - 1; ++x)
      if (T[at(x + 27, y + 27)] == 1) out[size_t(y) * W + x] = 0;
  return out;
}

// Local-mean sharpening over a blurred edge map, pixel by pixel.
std::vector<uint8_t> RefSharpen(const TIEBitmap& src, const TIEBitmap& blurred, int intensity) {
  const int W = src.Width(), H = src.Height();
  std::vector<uint8_t> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int amount = int(std::nearbyint((255 - blurred.Pixel8(x, y)) / 255.0 * intensity));
      const int x1 = std::max(0, x - 2), x2 = std::min(W - 1, x + 2);
      const int y1 = std::max(0, y - 2), y2 = std::min(H - 1, y + 2);
      const TRGB p = src.PixelRGB24(x, y);
      for (int c = 0; c < 3; ++c) {
        auto chan = [c](TRGB q) { return c == 0 ? q.b : c == 1 ? q.g : q.r; };
        long sum = 0;
        for (int j = y1; j <= y2; ++j)
          for (int i = x1; i <= x2; ++i)
            if (i != x && j != y) sum += chan(src.PixelRGB24(i, j));
        const int div = (x2 - x1) * (y2 - y1);
        const long mean = div ? sum / div : 0;
        const double v = std::trunc(double(chan(p) - mean) * amount / 10 + chan(p));
        out.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
      }
    }
  return out;
}

// ---------------------------------------------------------------------------
// Kernel

struct KernelCase {
  double sigma;
  int radius, k0, k1, kLast;
};
class KernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelTest, RoundedWeightsAndHalfWidth) {
  const auto& c = GetParam();
  const TGaussKernel g = MakeGaussKernel(c.sigma);
  EXPECT_EQ(g.radius, c.radius);
  EXPECT_EQ(g.At(0), c.k0);
  EXPECT_EQ(g.At(1), c.k1);
  EXPECT_EQ(g.At(-1), c.k1);
  EXPECT_EQ(g.At(c.radius), c.kLast);
  if (c.radius < 100) {
    EXPECT_EQ(g.At(c.radius + 1), 0);
  }
}

// By hand (S = sum of exp(-d^2 / 2 sigma^2), d = -100 ... 100): for sigma 4,
// S = 10.02651, k0 = Round(65536 / S) = 6536, k1 = Round(e^(-1/32) x 6536.2)
// = 6335, k17 = Round(e^(-289/32) x 6536.2) = Round(0.78) = 1 and k18 rounds
// 0.26 down to 0, so r = 17. Sigma 0.5: S = 1.27134, k0 = 51549, k2 = 17
// (k3 = 0). Sigma 30: every weight is above 0.5, r stays 100.
INSTANTIATE_TEST_SUITE_P(Sigmas, KernelTest,
                         ::testing::Values(KernelCase{4.0, 17, 6536, 6335, 1},
                                           KernelCase{0.5, 2, 51549, 6976, 17},
                                           KernelCase{1.0, 4, 26145, 15858, 9},
                                           KernelCase{30.0, 100, 872, 872, 3}));

// ---------------------------------------------------------------------------
// Blur

struct UniformCase {
  TIEBitmapFormat format;
  uint8_t value;
};
class BlurUniform : public ::testing::TestWithParam<UniformCase> {};

// The weights of sigma 4 sum to exactly 65536, so v x 65536 + 32768 shr 16
// gives v back everywhere, edges included.
TEST_P(BlurUniform, StaysUniform) {
  const auto& c = GetParam();
  TImageProc proc;
  proc.IEBitmap().Allocate(45, 23, c.format);
  proc.IEBitmap().Fill(c.format == ieRGB24 ? c.value * 0x010101 : c.value);
  const auto before = Bytes(proc.IEBitmap());
  proc.Blur(4.0);
  EXPECT_EQ(Bytes(proc.IEBitmap()), before);
}
INSTANTIATE_TEST_SUITE_P(Values, BlurUniform,
                         ::testing::Values(UniformCase{ieRGB24, 0}, UniformCase{ieRGB24, 1},
                                           UniformCase{ieRGB24, 128}, UniformCase{ieRGB24, 255},
                                           UniformCase{ie8gray, 77}, UniformCase{ie8gray, 255}));

struct BlurCase {
  int w, h;
  TIEBitmapFormat format;
  double sigma;
};
class BlurMatchesRule : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurMatchesRule, SameBytesAsLiteralPasses) {
  const auto& c = GetParam();
  Lcg rng{uint32_t(c.w * 131 + c.h)};
  // Cases whose width plus height is odd hold the image in a temporary file.
  TIEBitmap im;
  const bool file = (c.w + c.h) % 2 == 1;
  im.SetMinFileSize(file ? 0 : 1 << 30);
  im.SetLocation(file ? ieTempFile : ieInMemory);
  im.Allocate(c.w, c.h, c.format);
  const int n = c.w * IEBytesPerPixel(c.format);
  for (int y = 0; y < c.h; ++y)
    for (int i = 0; i < n; ++i) im.Scanline(y)[i] = rng.Next();
  TIEBitmap ref;
  ref.Assign(im);
  RefBlur(ref, c.sigma);
  GaussianBlur(im, c.sigma);
  EXPECT_EQ(Bytes(im), Bytes(ref));
}
// Widths on both sides of 16 and 32 bytes reach the vector paths and
// their tails;
// sigma 0.5 has a weight above 2^15 and takes the plain path; sigma 30 has
// the full half-width of 100, beyond the image.
INSTANTIATE_TEST_SUITE_P(
    Images, BlurMatchesRule,
    ::testing::Values(BlurCase{1, 40, ieRGB24, 4.0}, BlurCase{40, 1, ieRGB24, 4.0},
                      BlurCase{37, 29, ieRGB24, 4.0}, BlurCase{53, 17, ie8gray, 4.0},
                      BlurCase{21, 19, ieRGB24, 0.5}, BlurCase{30, 26, ieRGB24, 30.0},
                      BlurCase{64, 9, ie8gray, 1.0}, BlurCase{71, 13, ieRGB24, 4.0}));

// One pixel wide: the row pass only replicates the single sample, so the
// result is the column pass alone.
TEST(Blur, OnePixelWideBlursVerticallyOnly) {
  TIEBitmap im(1, 9, ie8gray);
  for (int y = 0; y < 9; ++y) im.Scanline(y)[0] = y == 4 ? 255 : 0;
  GaussianBlur(im, 1.0);
  // sigma 1: k = 26145, 15858, 3538, 290, 9 for |d| = 0 ... 4, and a single
  // 255 at row 4 gives (255 k[y - 4] + 32768) shr 16 per row.
  const int expected[9] = {0, 1, 14, 62, 102, 62, 14, 1, 0};
  for (int y = 0; y < 9; ++y) EXPECT_EQ(im.Scanline(y)[0], expected[y]) << "row " << y;
}

TEST(Blur, FrameCaptionConversionAndProgress) {
  TImageProc proc;
  proc.IEBitmap().Allocate(3, 2, ie1bit);
  proc.IEBitmap().Fill(1);
  std::vector<int> events;
  proc.OnProgress = [&](TImageProc*, int per) { events.push_back(per); };
  proc.OnFinishWork = [&](TImageProc*) { events.push_back(-1); };
  proc.Blur(4.0);
  EXPECT_EQ(proc.IEBitmap().PixelFormat(), ie8gray);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Blur 4");
  // W + H = 5 steps: Trunc(e x 100 / 5) for rows e = 0, 1 and columns e = 2, 3, 4.
  EXPECT_EQ(events, (std::vector<int>{0, 20, 40, 60, 80, 100, -1}));
}

TEST(Blur, RadiusNotAboveZeroChangesNothingButNotifies) {
  for (double radius : {0.0, -2.0, std::nan("")}) {
    TImageProc proc;
    MakeRGB(proc.IEBitmap(), 8, 6, Shapes);
    const auto before = Bytes(proc.IEBitmap());
    int finished = 0;
    proc.OnFinishWork = [&](TImageProc*) { ++finished; };
    proc.Blur(radius);
    EXPECT_EQ(Bytes(proc.IEBitmap()), before);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(finished, 1);
  }
}

// ---------------------------------------------------------------------------
// ISEF and AutoSharp

struct EdgeCase {
  int w, h;
  bool expectEdges;
};
class IsefTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(IsefTest, MatchesLiteralDetector) {
  const auto& c = GetParam();
  TIEBitmap im;
  MakeRGB(im, c.w, c.h, Shapes);
  const auto ref = RefIsef(im, 0.035);
  // The cases with room for a shape must really find edges, or the
  // comparison would prove little.
  const bool any = std::count(ref.begin(), ref.end(), 0) > 0;
  EXPECT_EQ(any, c.expectEdges);
  TIEBitmap edges;
  ISEFEdgeMap(im, edges, TISEFParams{});
  ASSERT_EQ(edges.PixelFormat(), ie8gray);
  EXPECT_EQ(Bytes(edges), ref);
}
// 10 x 8 and 3 x 40 are narrower or lower than the padding of 27, which
// then repeats the image several times.
INSTANTIATE_TEST_SUITE_P(Sizes, IsefTest,
                         ::testing::Values(EdgeCase{40, 30, true}, EdgeCase{10, 8, true},
                                           EdgeCase{3, 40, true}, EdgeCase{33, 6, true},
                                           EdgeCase{1, 1, false}));

// Pictures where hysteresis decides: noisy textures whose edges branch, so
// that chains traced from strong pixels run through weak ones (kept only
// with the low threshold at half the high one) and the walk takes the first
// neighbour in the fixed order.
TRGB Texture(int x, int y) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h = (h ^ (h >> 13)) * 1274126177u;
  const int blob = ((x / 5 + y / 4) % 3) * 60;
  const auto v = uint8_t(std::clamp(int(h >> 26) + blob + 40, 0, 255));
  return TRGB{v, uint8_t(255 - v), uint8_t(v / 2)};
}

// A photo-like gradient with noise.
TRGB Noise(int x, int y) {
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  h ^= h >> 15;
  h *= 2246822519u;
  const int n = int(h >> 27) - 16;
  return TRGB{uint8_t(std::clamp(40 + 3 * x + n, 0, 255)),
              uint8_t(std::clamp(30 + 2 * y - n, 0, 255)),
              uint8_t(std::clamp(200 - x - y + n / 2, 0, 255))};
}

// One gray pixel on black: far from it the smoothed values fall below
// 2^-16, where window sums of floats in doubles are no longer exact in any
// order, and some candidate windows hold such values.
TRGB LonePixel(int x, int y) {
  return x == 10 && y == 10 ? TRGB{128, 128, 128} : TRGB{0, 0, 0};
}

// Faint dots on black and a bright corner.
TRGB FaintGrid(int x, int y) {
  if (x < 4 && y < 4) return TRGB{255, 255, 255};
  return x % 50 == 49 && y % 40 == 39 ? TRGB{1, 1, 1} : TRGB{0, 0, 0};
}

struct PictureCase {
  const char* name;
  TRGB (*picture)(int, int);
  int w, h;
};
std::string PictureName(const ::testing::TestParamInfo<PictureCase>& i) {
  return std::string(i.param.name) + std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
}

class IsefPictures : public ::testing::TestWithParam<PictureCase> {};
TEST_P(IsefPictures, MatchesLiteralDetector) {
  const auto& c = GetParam();
  TIEBitmap im;
  MakeRGB(im, c.w, c.h, c.picture);
  const auto ref = RefIsef(im, 0.035);
  EXPECT_GT(std::count(ref.begin(), ref.end(), 0), 0);
  TIEBitmap edges;
  ISEFEdgeMap(im, edges, TISEFParams{});
  EXPECT_EQ(Bytes(edges), ref);
}
// Padded heights of 125 and 104 leave a partial band of rows; widths that
// are no multiple of 8 or 16 leave tails to every vector loop.
INSTANTIATE_TEST_SUITE_P(Pictures, IsefPictures,
                         ::testing::Values(PictureCase{"Noise", Noise, 71, 71},
                                           PictureCase{"Noise", Noise, 66, 50},
                                           PictureCase{"Texture", Texture, 83, 37},
                                           PictureCase{"LonePixel", LonePixel, 200, 150},
                                           PictureCase{"FaintGrid", FaintGrid, 200, 160}),
                         PictureName);

class IsefHysteresis : public ::testing::TestWithParam<std::pair<int, int>> {};
TEST_P(IsefHysteresis, WeakPixelsOnTracedChainsAreEdges) {
  TIEBitmap im;
  MakeRGB(im, GetParam().first, GetParam().second, Texture);
  TIEBitmap with, without;
  ISEFEdgeMap(im, with, TISEFParams{});
  TISEFParams off;
  off.hysteresis = false;
  ISEFEdgeMap(im, without, off);
  const auto a = Bytes(with), b = Bytes(without);
  // The picture must really have pixels between the two thresholds.
  EXPECT_NE(a, b);
  EXPECT_EQ(a, RefIsef(im, 0.035));
}
INSTANTIATE_TEST_SUITE_P(Sizes, IsefHysteresis,
                         ::testing::Values(std::pair{45, 38}, std::pair{30, 50},
                                           std::pair{64, 40}));

// The trace alone on random gradient rasters, against nested Trace calls as
// the rule states them: thin random chains fork everywhere, so the order of
// the neighbours and the low threshold both decide what gets marked.
std::vector<uint8_t> RefTrace(int w, int h, double high, double low, const std::vector<float>& R) {
  std::vector<uint8_t> T(R.size(), 0);
  auto at = [w](int x, int y) { return size_t(y) * size_t(w) + size_t(x); };
  std::function<bool(int, int)> trace = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h || T[at(x, y)] != 0 || R[at(x, y)] == 0) return false;
    T[at(x, y)] = R[at(x, y)] > low ? 1 : 255;
    trace(x + 1, y) || trace(x - 1, y) || trace(x + 1, y + 1) || trace(x, y + 1) ||
        trace(x - 1, y + 1) || trace(x - 1, y - 1) || trace(x, y - 1) || trace(x + 1, y - 1);
    return true;
  };
  for (int y = 25; y <= h - 26; ++y)
    for (int x = 25; x <= w - 26; ++x)
      if (R[at(x, y)] > high) trace(x, y);
  return T;
}

class IsefTraceTest : public ::testing::TestWithParam<int> {};
TEST_P(IsefTraceTest, MatchesNestedCalls) {
  const int w = 80, h = 70;
  Lcg rng{uint32_t(GetParam())};
  std::vector<float> R(size_t(w) * h, 0.0f);
  const int density = 3 + GetParam() % 2;  // 3 or 4 in 8 pixels nonzero
  for (float& r : R)
    if (rng.Next() % 8 < density) r = float(rng.Next()) - 60.0f;  // some negative
  const double high = 150, low = 75;
  std::vector<uint8_t> T(R.size(), 0);
  ISEFTrace(w, h, high, low, R, T);
  const auto want = RefTrace(w, h, high, low, R);
  EXPECT_EQ(T, want);
  EXPECT_GT(std::count(want.begin(), want.end(), 1), 50);
  EXPECT_GT(std::count(want.begin(), want.end(), 255), 50);
}
INSTANTIATE_TEST_SUITE_P(Seeds, IsefTraceTest, ::testing::Values(1, 2, 4, 5, 6, 7));

struct SharpCase {
  const char* name;
  TRGB (*picture)(int, int);
  int w, h;
  int32_t intensity;
  TIEBitmapFormat format;  // the image as given (ieRGB24, or converted to it first)
  bool alpha;
  TIEBitmapLocation location;
};
std::string SharpName(const ::testing::TestParamInfo<SharpCase>& i) {
  const auto& c = i.param;
  return std::string(c.name) + std::to_string(c.w) + "x" + std::to_string(c.h) + "I" +
         (c.intensity < 0 ? "m" : "") + std::to_string(std::abs(c.intensity)) +
         IEFormatName(c.format) + (c.alpha ? "Alpha" : "") +
         (c.location == ieTempFile ? "File" : "");
}

class AutoSharpPictures : public ::testing::TestWithParam<SharpCase> {};
TEST_P(AutoSharpPictures, MatchesLiteralPipeline) {
  const auto& c = GetParam();
  TImageProc proc;
  TIEBitmap& im = proc.IEBitmap();
  im.SetMinFileSize(c.location == ieTempFile ? 0 : 1 << 30);
  im.SetLocation(c.location);
  MakeRGB(im, c.w, c.h, c.picture);
  im.SetPixelFormat(c.format);
  if (c.alpha)
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) im.AlphaChannel().SetPixel8(x, y, uint8_t(7 * x + y));
  ASSERT_EQ(im.Location(), c.location);
  // The literal pipeline on the image as the operation reads it.
  TIEBitmap src;
  src.Assign(im);
  src.RemoveAlphaChannel();
  src.SetPixelFormat(ieRGB24);
  const auto edges = RefIsef(src, 0.035);
  TIEBitmap blurred(c.w, c.h, ie8gray);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) blurred.Scanline(y)[x] = edges[size_t(y) * c.w + x];
  RefBlur(blurred, 4.0);
  const auto expected = RefSharpen(src, blurred, c.intensity);

  proc.AutoSharp(c.intensity, 0.035);
  ASSERT_EQ(im.PixelFormat(), ieRGB24);
  EXPECT_FALSE(im.HasAlphaChannel());
  EXPECT_EQ(Bytes(im), expected);
  // Pictures with room for edges must really change, or the comparison
  // would prove little.
  if (c.w >= 10 && c.h >= 8) {
    EXPECT_NE(Bytes(im), Bytes(src));
  }
}
// Rows and columns two or more away from the border take the vector kernel
// when every amount is within 150 (68, -150, 150) and the scalar rule
// otherwise (151, 1000); images under 5 pixels wide or high have no such
// rows. The gray and palette images are read through an ieRGB24 copy.
INSTANTIATE_TEST_SUITE_P(
    Pictures, AutoSharpPictures,
    ::testing::Values(SharpCase{"Shapes", Shapes, 40, 30, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Shapes", Shapes, 10, 8, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Shapes", Shapes, 40, 30, 68, ieRGB24, false, ieTempFile},
                      SharpCase{"Noise", Noise, 71, 45, 68, ieRGB24, true, ieInMemory},
                      SharpCase{"Noise", Noise, 71, 45, 150, ieRGB24, false, ieInMemory},
                      SharpCase{"Noise", Noise, 71, 45, 151, ieRGB24, false, ieInMemory},
                      SharpCase{"Noise", Noise, 71, 45, -150, ieRGB24, false, ieInMemory},
                      SharpCase{"Noise", Noise, 71, 45, 1000, ieRGB24, false, ieInMemory},
                      SharpCase{"Noise", Noise, 43, 29, 68, ieRGB24, false, ieTempFile},
                      SharpCase{"Texture", Texture, 45, 38, 68, ie8gray, true, ieInMemory},
                      SharpCase{"Shapes", Shapes, 33, 21, 68, ie8pal, false, ieInMemory},
                      SharpCase{"Texture", Texture, 5, 5, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Texture", Texture, 4, 9, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Texture", Texture, 9, 4, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Texture", Texture, 2, 30, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Texture", Texture, 30, 2, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"Texture", Texture, 1, 1, 68, ieRGB24, false, ieInMemory},
                      SharpCase{"LonePixel", LonePixel, 200, 150, 68, ieRGB24, false, ieInMemory}),
    SharpName);

struct UniformSharpCase {
  TIEBitmapFormat format;
  uint8_t value;
};
class AutoSharpUniform : public ::testing::TestWithParam<UniformSharpCase> {};

// No edges: B is 255 everywhere, amount 0, values kept; the image becomes
// ieRGB24 without alpha.
TEST_P(AutoSharpUniform, Unchanged) {
  const auto& c = GetParam();
  TImageProc proc;
  proc.IEBitmap().Allocate(40, 30, c.format);
  proc.IEBitmap().Fill(c.format == ieRGB24 ? c.value * 0x010101 : c.value);
  proc.IEBitmap().AlphaChannel().Fill(100);
  proc.AutoSharp(68, 0.035);
  TIEBitmap& im = proc.IEBitmap();
  ASSERT_EQ(im.PixelFormat(), ieRGB24);
  EXPECT_FALSE(im.HasAlphaChannel());
  for (uint8_t v : Bytes(im)) ASSERT_EQ(v, c.value);
}
INSTANTIATE_TEST_SUITE_P(
    Values, AutoSharpUniform,
    ::testing::Values(UniformSharpCase{ieRGB24, 0}, UniformSharpCase{ieRGB24, 77},
                      UniformSharpCase{ieRGB24, 128}, UniformSharpCase{ieRGB24, 201},
                      UniformSharpCase{ieRGB24, 255}, UniformSharpCase{ie8gray, 93}));

TEST(AutoSharp, IntensityZeroKeepsValues) {
  TImageProc proc;
  MakeRGB(proc.IEBitmap(), 40, 30, Shapes);
  const auto before = Bytes(proc.IEBitmap());
  proc.AutoSharp(0, 0.035);
  EXPECT_EQ(Bytes(proc.IEBitmap()), before);
}

// One row high: it is the last row, so the edge map is white, B = 255,
// amount 0 and Clamp(Trunc(c x (1 + 0 / 10))) = c.
TEST(AutoSharp, OnePixelHighKeepsValues) {
  TImageProc proc;
  MakeRGB(proc.IEBitmap(), 30, 1, Shapes);
  const auto before = Bytes(proc.IEBitmap());
  std::vector<int> events;
  proc.OnProgress = [&](TImageProc*, int per) { events.push_back(per); };
  proc.AutoSharp(68, 0.035);
  EXPECT_EQ(Bytes(proc.IEBitmap()), before);
  // Trunc(0 / 1 x 100) after the only row, then the frame's 100.
  EXPECT_EQ(events, (std::vector<int>{0, 100}));
  EXPECT_EQ(proc.UndoCount(), 0);  // 1 pixel high: no snapshot
}

}  // namespace
