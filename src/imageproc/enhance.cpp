// Automatic enhancement (ACE on a reduced copy, then a per-channel transfer
// to the full image by the nearest reduced values around each pixel).
#include "imageproc/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageproc/cpufeatures.h"
#include "imageproc/resample.h"

namespace pv {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline uint8_t ClampRound(double v) {
  const double r = std::nearbyint(v);  // ties to even
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// One reduced neighbour seen from a full-size value: its reduced value and
// its equalized value.
struct TRefPoint {
  int s, e;
};

inline uint8_t Interpolate(int v, TRefPoint lower, TRefPoint upper) {
  const double num = double(upper.e - lower.e) * double(v - lower.s);
  return ClampRound(num / std::max(1, upper.s - lower.s) + lower.e);
}

// What the equalization reads: the distance raster (row i, column k) and the
// reduced copy's channels, all as doubles (both exact).
struct TAceInput {
  int w, h;
  size_t n;
  const double* dist;
  const double* chan[3];
  double alpha, limit;
};

// Vectors go through references only: passing one by value would change
// the calling convention between the plain and the AVX2 code.
template <typename V>
[[gnu::always_inline]] inline void LoadV(V& v, const double* a) {
  std::memcpy(&v, a, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline void StoreV(double* a, const V& v) {
  std::memcpy(a, &v, sizeof v);
}

// R of the L reduced pixels p ... p + L - 1 (one per lane of V). Each lane
// sums over q in order, exactly as the one-pixel rule does: lanes only put
// independent pixels side by side, so every vector width gives the same
// bytes. dl holds n x L doubles of scratch.
template <typename V, int L>
[[gnu::always_inline]] inline void AceBlock(const TAceInput& in, size_t p, double* dl,
                                            float* result) {
  const int w = in.w, h = in.h;
  const size_t n = in.n;
  int py[L], px[L];
  for (int j = 0; j < L; ++j) {
    py[j] = static_cast<int>((p + size_t(j)) / size_t(w));
    px[j] = static_cast<int>((p + size_t(j)) % size_t(w));
  }
  // The distance of every q as seen from each lane, lane by lane.
  size_t q = 0;
  for (int qy = 0; qy < h; ++qy) {
    const double* rows[L];
    for (int j = 0; j < L; ++j) rows[j] = in.dist + size_t(std::abs(py[j] - qy)) * size_t(w);
    for (int qx = 0; qx < w; ++qx, ++q)
      for (int j = 0; j < L; ++j) dl[q * L + size_t(j)] = rows[j][std::abs(px[j] - qx)];
  }
  double lane[L];
  V v[3];
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < L; ++j) lane[j] = in.chan[c][p + size_t(j)];
    LoadV(v[c], lane);
  }
  const V zero = V{} + 0.0, al = zero + in.alpha, lim = zero + in.limit, nlim = zero - in.limit;
  V sum[3] = {zero, zero, zero}, m[3] = {zero, zero, zero};
  const double *c0 = in.chan[0], *c1 = in.chan[1], *c2 = in.chan[2];
  for (size_t i = 0; i < n; ++i) {
    V d;
    LoadV(d, dl + i * L);
    const double cq[3] = {c0[i], c1[i], c2[i]};
    for (int c = 0; c < 3; ++c) {
      V a = (v[c] - cq[c]) * al;
      a = a > lim ? lim : a;
      a = a < nlim ? nlim : a;
      sum[c] += a / d;
      const V mag = a < zero ? -a : a;
      m[c] = m[c] < mag ? mag : m[c];
    }
  }
  V t[3] = {zero, zero, zero};
  for (size_t i = 0; i < n; ++i) {
    V d;
    LoadV(d, dl + i * L);
    for (int c = 0; c < 3; ++c) t[c] += m[c] / d;
  }
  for (int c = 0; c < 3; ++c) {
    double sl[L], tl[L];
    StoreV(sl, sum[c]);
    StoreV(tl, t[c]);
    for (int j = 0; j < L; ++j)
      result[(p + size_t(j)) * 3 + size_t(c)] =
          static_cast<float>(sl[j] / (tl[j] == 0 ? 1.0 : tl[j]));
  }
}

void AceBlockPlain(const TAceInput& in, size_t p, double* dl, float* result) {
  AceBlock<double, 1>(in, p, dl, result);
}

using TAce4 = double __attribute__((vector_size(32)));

// No FMA in the target: a fused multiply-add would round differently from
// the plain path.
__attribute__((target("avx2"))) void AceBlockAVX2(const TAceInput& in, size_t p, double* dl,
                                                  float* result) {
  AceBlock<TAce4, 4>(in, p, dl, result);
}

// Equalized value of every reduced pixel: w x h x 3 bytes (blue, green, red).
std::vector<uint8_t> Equalize(TIEBitmap& reduced, double alpha, double limit,
                              const TIEProgressFunc& progress) {
  const int w = reduced.Width(), h = reduced.Height();
  const size_t n = size_t(w) * size_t(h);
  std::vector<double> chan[3];
  for (auto& c : chan) c.resize(n);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = reduced.Scanline(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) chan[c][size_t(y) * w + x] = row[x * 3 + c];
  }
  // Distances as the float raster holds them; (0, 0) is the pixel itself.
  std::vector<double> dist(n);
  for (int i = 0; i < h; ++i)
    for (int k = 0; k < w; ++k)
      dist[size_t(i) * w + k] = static_cast<float>(std::sqrt(double(k) * k + double(i) * i));
  dist[0] = double(1000000.0f);
  const TAceInput in{w,     h,    n, dist.data(), {chan[0].data(), chan[1].data(), chan[2].data()},
                     alpha, limit};

  const bool avx2 = IEUseAVX2();
  const int lanes = avx2 ? 4 : 1;
  std::vector<double> dl(n * size_t(lanes));
  std::vector<float> result(n * 3);
  double lo[3] = {100000, 100000, 100000}, hi[3] = {-100000, -100000, -100000};
  int rowsDone = 0;
  for (size_t p = 0; p < n;) {
    const size_t count = avx2 && p + 4 <= n ? 4 : 1;
    if (count == 4)
      AceBlockAVX2(in, p, dl.data(), result.data());
    else
      AceBlockPlain(in, p, dl.data(), result.data());
    for (size_t e = p; e < p + count; ++e)
      for (int c = 0; c < 3; ++c) {
        const double r = result[e * 3 + size_t(c)];
        lo[c] = std::min(lo[c], r);
        hi[c] = std::max(hi[c], r);
      }
    p += count;
    // Progress once per finished reduced row, as a row-by-row scan reports it.
    for (; rowsDone < h && size_t(rowsDone + 1) * size_t(w) <= p; ++rowsDone)
      if (progress) progress(static_cast<int>(double(rowsDone) / h * 50));
  }
  std::vector<uint8_t> eq(n * 3);
  for (int c = 0; c < 3; ++c) {
    const double k = hi[c] == lo[c] ? 255.0 : 255.0 / (hi[c] - lo[c]);
    for (size_t p = 0; p < n; ++p)
      eq[p * 3 + size_t(c)] = ClampRound(k * (double(result[p * 3 + size_t(c)]) - lo[c]));
  }
  return eq;
}

}  // namespace

// Trunc(W / size), at least 1: the step the width alone asks for.
static int64_t WidthStep(int64_t W, int32_t size) {
  return std::max<int64_t>(int64_t(std::trunc(double(W) / size)), 1);
}

int64_t AutoEnhanceStep(int64_t W, int64_t H, int32_t size) {
  if (size <= 0) return 0;
  int64_t step = WidthStep(W, size);
  const int64_t most = 2 * int64_t(size) * size;
  while ((W / step) * (H / step) > most) ++step;
  return step;
}

void AutoEnhanceACE(TIEBitmap& image, int32_t size, int32_t slopeAngle, int32_t limitPercent,
                    int32_t neighbourhood, const TIEProgressFunc& progress) {
  if (image.PixelFormat() != ieRGB24 || image.IsEmpty()) return;
  const int W = image.Width(), H = image.Height();
  const double alpha = std::tan(slopeAngle * kPi / 180);
  const double limit = limitPercent / 100.0 * (alpha * 255);
  // W / size has no value for a size of 0, and a negative size would mean
  // step 1 and an equalization quadratic in the full image: both leave the
  // image as it is.
  const int64_t step = AutoEnhanceStep(W, H, size);
  if (step == 0) return;
  const int w = static_cast<int>(W / step), h = static_cast<int>(H / step);
  // A strip lower (or, once the step has grown, narrower) than one step has
  // no reduced pixels: every full-size value would meet only the defaults
  // (0, 0) and (255, 255) and stay as it is.
  if (w == 0 || h == 0) return;

  TIEBitmap reduced;
  reduced.Allocate(w, h, ieRGB24);
  ResampleCore(image, reduced, rfNone);
  const std::vector<uint8_t> eq = Equalize(reduced, alpha, limit, progress);
  std::vector<uint8_t> red(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(&red[size_t(y) * w * 3], reduced.Scanline(y), size_t(w) * 3);

  // Transfer. The reduced window of a pixel depends only on its cell
  // (Trunc(X / f), Trunc(Y / fy)); when cells cover many pixels, a table of
  // all 256 answers per cell and channel is cheaper than scanning the window
  // for every pixel, and gives the same answers. W / w serves both axes
  // while the step is the width's; a step grown for a tall strip can leave
  // W / w far from the step, and rows then go by their own ratio so that the
  // bottom of the strip still meets the bottom of the reduced copy.
  const double f = double(W) / w;
  const bool grown = step > WidthStep(W, size);
  const double fy = grown ? double(H) / h : f;
  std::vector<int> cellX(static_cast<size_t>(W));
  for (int x = 0; x < W; ++x) cellX[size_t(x)] = static_cast<int>(std::trunc(x / f));
  const int64_t nb = neighbourhood;
  auto colRange = [&](int cx, int& c1, int& c2) {
    c1 = static_cast<int>(std::max<int64_t>(0, cx - nb));
    c2 = static_cast<int>(std::min<int64_t>(w - 1, cx + nb));
  };
  const int64_t windowCells = 3 * std::max<int64_t>(0, std::min<int64_t>(w, 2 * nb + 1));
  const bool useTables = f * fy * double(windowCells) > 1024;
  const int cells = cellX[size_t(W - 1)] + 1;
  std::vector<uint8_t> tables;  // [cell][channel][v]
  int tableRow = -1;

  std::vector<uint8_t> rowBuf(size_t(W) * 3);
  for (int Y = 0; Y < H; ++Y) {
    const int cy = static_cast<int>(std::trunc(Y / fy));
    const int r1 = std::max(0, cy - 1), r2 = std::min(h - 1, cy + 1);
    uint8_t* row = image.Scanline(Y);
    if (useTables) {
      if (cy != tableRow) {
        tables.assign(size_t(cells) * 3 * 256, 0);
        for (int cx = 0; cx < cells; ++cx) {
          int c1, c2;
          colRange(cx, c1, c2);
          for (int c = 0; c < 3; ++c) {
            int firstE[256];
            std::fill(std::begin(firstE), std::end(firstE), -1);
            for (int ry = r1; ry <= r2; ++ry)
              for (int rx = c1; rx <= c2; ++rx) {
                const size_t i = (size_t(ry) * w + rx) * 3 + size_t(c);
                if (firstE[red[i]] < 0) firstE[red[i]] = eq[i];
              }
            TRefPoint lower[256], upper[256];
            TRefPoint cur{0, 0};
            for (int v = 0; v < 256; ++v) {
              if (firstE[v] >= 0) cur = {v, firstE[v]};
              lower[v] = cur;
            }
            cur = {255, 255};
            for (int v = 255; v >= 0; --v) {
              if (firstE[v] >= 0) cur = {v, firstE[v]};
              upper[v] = cur;
            }
            uint8_t* t = &tables[(size_t(cx) * 3 + size_t(c)) * 256];
            for (int v = 0; v < 256; ++v) t[v] = Interpolate(v, lower[v], upper[v]);
          }
        }
        tableRow = cy;
      }
      for (int X = 0; X < W; ++X) {
        const uint8_t* t = &tables[size_t(cellX[size_t(X)]) * 3 * 256];
        uint8_t* p = row + size_t(X) * 3;
        p[0] = t[p[0]];
        p[1] = t[256 + p[1]];
        p[2] = t[512 + p[2]];
      }
    } else {
      std::memcpy(rowBuf.data(), row, rowBuf.size());
      for (int X = 0; X < W; ++X) {
        int c1, c2;
        colRange(cellX[size_t(X)], c1, c2);
        for (int c = 0; c < 3; ++c) {
          const int v = rowBuf[size_t(X) * 3 + size_t(c)];
          TRefPoint lower{0, 0}, upper{255, 255};
          bool hasLower = false, hasUpper = false;
          for (int ry = r1; ry <= r2; ++ry)
            for (int rx = c1; rx <= c2; ++rx) {
              const size_t i = (size_t(ry) * w + rx) * 3 + size_t(c);
              const int s = red[i];
              if (s >= v && (!hasUpper || s - v < upper.s - v)) {
                upper = {s, eq[i]};
                hasUpper = true;
              }
              if (s <= v && (!hasLower || v - s < v - lower.s)) {
                lower = {s, eq[i]};
                hasLower = true;
              }
            }
          row[size_t(X) * 3 + size_t(c)] = Interpolate(v, lower, upper);
        }
      }
    }
    // The value is the same for every pixel of the row: reported once.
    if (progress) progress(static_cast<int>(50 + 50.0 * Y / H));
  }
}

void TImageProc::AutoImageEnhance1(int32_t size, int32_t slopeAngle, int32_t limitPercent,
                                   int32_t neighbourhood) {
  if (!BeginOperation({}, "AutoImageEnhance1")) return;
  // Read and written as three bytes per pixel: other formats go through
  // ieRGB24 rather than being read past their rows.
  if (!image_->IsEmpty() && image_->PixelFormat() != ieRGB24) image_->SetPixelFormat(ieRGB24);
  AutoEnhanceACE(*image_, size, slopeAngle, limitPercent, neighbourhood, ProgressFunc());
  FinishOperation();
}

}  // namespace pv
