// Automatic enhancement (ACE on a reduced copy, then a per-channel transfer
// to the full image by the nearest reduced values around each pixel).
#include "imageproc/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// Equalized value of every reduced pixel: w x h x 3 bytes (blue, green, red).
std::vector<uint8_t> Equalize(TIEBitmap& reduced, double alpha, double limit,
                              const TIEProgressFunc& progress) {
  const int w = reduced.Width(), h = reduced.Height();
  const size_t n = size_t(w) * size_t(h);
  std::vector<uint8_t> px(n * 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(&px[size_t(y) * w * 3], reduced.Scanline(y), size_t(w) * 3);
  // Distances as the float raster holds them; (0, 0) is the pixel itself.
  std::vector<float> dist(n);
  for (int i = 0; i < h; ++i)
    for (int k = 0; k < w; ++k)
      dist[size_t(i) * w + k] = static_cast<float>(std::sqrt(double(k) * k + double(i) * i));
  dist[0] = 1000000.0f;
  // The slope of a difference is one of 511 values.
  double slope[511];
  for (int d = -255; d <= 255; ++d) {
    double s = d * alpha;
    if (s > limit)
      s = limit;
    else if (s < -limit)
      s = -limit;
    slope[d + 255] = s;
  }
  std::vector<uint8_t> chan[3];
  for (int c = 0; c < 3; ++c) {
    chan[c].resize(n);
    for (size_t q = 0; q < n; ++q) chan[c][q] = px[q * 3 + size_t(c)];
  }
  std::vector<float> result(n * 3);
  double lo[3] = {100000, 100000, 100000}, hi[3] = {-100000, -100000, -100000};
  std::vector<double> d(n);
  for (int py = 0; py < h; ++py) {
    for (int pxi = 0; pxi < w; ++pxi) {
      size_t q = 0;
      for (int qy = 0; qy < h; ++qy) {
        const float* row = &dist[size_t(std::abs(py - qy)) * w];
        for (int qx = 0; qx < w; ++qx) d[q++] = row[std::abs(pxi - qx)];
      }
      const size_t p = size_t(py) * w + pxi;
      // The three channels side by side: independent sums, each in the
      // order of q.
      const double* s0 = slope + 255 + chan[0][p];
      const double* s1 = slope + 255 + chan[1][p];
      const double* s2 = slope + 255 + chan[2][p];
      const uint8_t *c0 = chan[0].data(), *c1 = chan[1].data(), *c2 = chan[2].data();
      double sum0 = 0, sum1 = 0, sum2 = 0, m0 = 0, m1 = 0, m2 = 0;
      for (size_t i = 0; i < n; ++i) {
        const double a0 = s0[-c0[i]], a1 = s1[-c1[i]], a2 = s2[-c2[i]];
        sum0 += a0 / d[i];
        sum1 += a1 / d[i];
        sum2 += a2 / d[i];
        m0 = std::max(m0, std::fabs(a0));
        m1 = std::max(m1, std::fabs(a1));
        m2 = std::max(m2, std::fabs(a2));
      }
      double t0 = 0, t1 = 0, t2 = 0;
      for (size_t i = 0; i < n; ++i) {
        t0 += m0 / d[i];
        t1 += m1 / d[i];
        t2 += m2 / d[i];
      }
      const double sums[3] = {sum0, sum1, sum2}, totals[3] = {t0, t1, t2};
      for (int c = 0; c < 3; ++c) {
        const float r = static_cast<float>(sums[c] / (totals[c] == 0 ? 1.0 : totals[c]));
        result[p * 3 + size_t(c)] = r;
        lo[c] = std::min(lo[c], double(r));
        hi[c] = std::max(hi[c], double(r));
      }
    }
    if (progress) progress(static_cast<int>(double(py) / h * 50));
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

void AutoEnhanceACE(TIEBitmap& image, int32_t size, int32_t slopeAngle, int32_t limitPercent,
                    int32_t neighbourhood, const TIEProgressFunc& progress) {
  if (image.PixelFormat() != ieRGB24 || image.IsEmpty()) return;
  const int W = image.Width(), H = image.Height();
  const double alpha = std::tan(slopeAngle * kPi / 180);
  const double limit = limitPercent / 100.0 * (alpha * 255);
  // W / size has no value for a size of 0, and a negative size would mean
  // step 1 and an equalization quadratic in the full image: both leave the
  // image as it is.
  if (size <= 0) return;
  const int64_t step = std::max<int64_t>(int64_t(std::trunc(double(W) / size)), 1);
  const int w = static_cast<int>(W / step), h = static_cast<int>(H / step);
  // A strip lower than one step has no reduced rows: every full-size value
  // would meet only the defaults (0, 0) and (255, 255) and stay as it is.
  if (w == 0 || h == 0) return;

  TIEBitmap reduced;
  reduced.Allocate(w, h, ieRGB24);
  ResampleCore(image, reduced, rfNone);
  const std::vector<uint8_t> eq = Equalize(reduced, alpha, limit, progress);
  std::vector<uint8_t> red(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(&red[size_t(y) * w * 3], reduced.Scanline(y), size_t(w) * 3);

  // Transfer. The reduced window of a pixel depends only on its cell
  // (Trunc(X / f), Trunc(Y / f)); when cells cover many pixels, a table of
  // all 256 answers per cell and channel is cheaper than scanning the window
  // for every pixel, and gives the same answers.
  const double f = double(W) / w;
  std::vector<int> cellX(static_cast<size_t>(W));
  for (int x = 0; x < W; ++x) cellX[size_t(x)] = static_cast<int>(std::trunc(x / f));
  const int64_t nb = neighbourhood;
  auto colRange = [&](int cx, int& c1, int& c2) {
    c1 = static_cast<int>(std::max<int64_t>(0, cx - nb));
    c2 = static_cast<int>(std::min<int64_t>(w - 1, cx + nb));
  };
  const int64_t windowCells = 3 * std::max<int64_t>(0, std::min<int64_t>(w, 2 * nb + 1));
  const bool useTables = f * f * double(windowCells) > 1024;
  const int cells = cellX[size_t(W - 1)] + 1;
  std::vector<uint8_t> tables;  // [cell][channel][v]
  int tableRow = -1;

  std::vector<uint8_t> rowBuf(size_t(W) * 3);
  for (int Y = 0; Y < H; ++Y) {
    const int cy = static_cast<int>(std::trunc(Y / f));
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
