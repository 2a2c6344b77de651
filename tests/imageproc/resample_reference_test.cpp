// Every resampling method at scales other than 1, held against slow literal
// versions of the rules written here, on noisy pictures (so that a wrong
// weight, index or rounding shows), in memory and in a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imageproc/imageprocessor.h"
#include "imageproc/resample.h"

using namespace pv;

namespace {

// A picture as plain numbers: c channels per pixel, top row first, channel
// order as stored (blue, green, red for three).
struct Pic {
  // Picture size and channel count; c is 1 for the 1-bit cases and 3 otherwise.
  int w = 0, h = 0, c = 3;
  // Row-major and channel-interleaved, w * h * c entries. For w = 4 and c = 3, channel 0 of pixel
  // (1, 2) sits at (2 * 4 + 1) * 3 = 27.
  std::vector<int> v;
  int& at(int x, int y, int ch) { return v[(size_t(y) * w + x) * c + ch]; }
  int at(int x, int y, int ch) const { return v[(size_t(y) * w + x) * c + ch]; }
};

// Returns a picture of the given size with every value 0. The size is multiplied in size_t so that
// large pictures do not overflow int.
Pic MakePic(int w, int h, int c) {
  Pic p;
  p.w = w;
  p.h = h;
  p.c = c;
  p.v.assign(size_t(w) * h * c, 0);
  return p;
}

// Noise with some sharp edges and the levels around 128 that the
// projections care about.
Pic Noise(int w, int h, int c, unsigned seed) {
  // The fixed seed gives each case the same picture on every run.
  std::mt19937 rng(seed);
  Pic p = MakePic(w, h, c);
  const int special[] = {0, 255, 127, 128, 129};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // About one pixel in four (kind 0) takes one of the listed levels on all of its channels, so
      // grays of exactly 127, 128 and 129 occur. The other pixels draw each channel on its own.
      const unsigned kind = rng() % 4;
      const int level = int(rng() % 5);
      for (int ch = 0; ch < c; ++ch) p.at(x, y, ch) = kind == 0 ? special[level] : int(rng() % 256);
    }
  return p;
}

// Clamps before narrowing, so sums above 255 or below 0 saturate instead of wrapping.
int Clamp255(int64_t v) {
  return int(std::clamp<int64_t>(v, 0, 255));
}

// ---------------------------------------------------------------------------
// Kernel resampling

struct Weight {
  // Source column or row after reflection, so it is always in 0 .. n - 1.
  int index;
  // Weight in units of 1/256, or in the 2^22-based units of the fallback below.
  int32_t w;
};

// Mirrors an index that falls outside 0 .. n - 1. Below zero the edge itself is not repeated (-1
// -> 1); above n - 1 it is (n -> n - 1). The clamp catches indices that stay out of range when n
// is small, e.g. n = 2, j = -3 -> 3 -> 1.
int Reflect(int64_t j, int n) {
  int64_t r = j < 0 ? -j : j >= n ? 2 * int64_t(n) - 1 - j : j;
  return int(std::clamp<int64_t>(r, 0, n - 1));
}

// Destination index i maps to source position i / scale. When enlarging, the kernel is sampled at
// its own width. When reducing, the kernel is widened by 1 / scale and its values are multiplied
// by scale, so the weights still total about 256. For example, scale 0.5 and i = 1 put the centre
// at source 2.
std::vector<Weight> RefContributors(int i, int sn, double scale, TResampleFilter f) {
  const double centre = i / scale;
  const double support = ResampleSupport(f);
  const double half = scale >= 1 ? support : support / scale;
  std::vector<Weight> out;
  // Rounding outward makes sure every tap inside the half-width is visited. Taps that fall outside
  // the kernel come out 0 and are dropped below.
  const auto lo = int64_t(std::floor(centre - half)), hi = int64_t(std::ceil(centre + half));
  for (int64_t j = lo; j <= hi; ++j) {
    const double w = scale >= 1 ? ResampleKernel(f, centre - j) * 256
                                : ResampleKernel(f, (centre - j) * scale) * 256 * scale;
    const auto r = int32_t(std::nearbyint(w));
    // Zero weights are left out, so only taps that change the sum reach Normalise.
    if (r != 0) out.push_back({Reflect(j, sn), r});
  }
  if (out.empty()) {
    // Every weight rounded to 0: the same kernel in units of 2^22 / its mass.
    double mass = 0;
    // The mass sums absolute values, so negative lobes count towards it. Normalise later divides
    // by the signed total, which makes the unit itself cancel.
    for (int64_t j = lo; j <= hi; ++j) mass += std::fabs(ResampleKernel(f, (centre - j) * scale));
    for (int64_t j = lo; j <= hi; ++j) {
      const auto r =
          int32_t(std::nearbyint(ResampleKernel(f, (centre - j) * scale) * 4194304.0 / mass));
      if (r != 0) out.push_back({Reflect(j, sn), r});
    }
  }
  return out;
}

// s is the weighted sum and t the total weight. Integer division truncates toward zero and
// Clamp255 saturates the result.
int Normalise(int64_t s, int64_t t) {
  if (t != 0) return Clamp255(s / t);
  // Reached when positive and negative weights cancel to a total of 0. The sum is then read as
  // being in 1/256 units and shifted down by 8.
  return Clamp255(uint32_t(s) >> 8);
}

// Works in two separable passes: first horizontal into a dw x sh picture, then vertical. Each pass
// is clamped to 0 .. 255 as an integer, so rounding happens between the passes.
Pic RefKernel(const Pic& src, int dw, int dh, TResampleFilter f) {
  const int sw = src.w, sh = src.h;
  // Using (dw - 1) / (sw - 1) lines up the first and last pixel centres; e.g. 3 -> 2 gives 1/2,
  // and column 1 lands on source 2. When either side is 1 the plain ratio is used, which avoids
  // dividing by zero.
  const double xs = (dw == 1 || sw == 1) ? double(dw) / sw : double(dw - 1) / (sw - 1);
  const double ys = (dh == 1 || sh == 1) ? double(dh) / sh : double(dh - 1) / (sh - 1);
  Pic work = MakePic(dw, sh, src.c);
  for (int x = 0; x < dw; ++x) {
    // The contributors depend only on the column, so they are computed once per column and reused
    // for every row and channel.
    const auto cl = RefContributors(x, sw, xs, f);
    for (int y = 0; y < sh; ++y)
      for (int ch = 0; ch < src.c; ++ch) {
        int64_t s = 0, t = 0;
        for (const Weight& k : cl) {
          s += int64_t(k.w) * src.at(k.index, y, ch);
          t += k.w;
        }
        work.at(x, y, ch) = Normalise(s, t);
      }
  }
  Pic out = MakePic(dw, dh, src.c);
  for (int y = 0; y < dh; ++y) {
    const auto cl = RefContributors(y, sh, ys, f);
    for (int x = 0; x < dw; ++x)
      for (int ch = 0; ch < src.c; ++ch) {
        int64_t s = 0, t = 0;
        for (const Weight& k : cl) {
          s += int64_t(k.w) * work.at(x, k.index, ch);
          t += k.w;
        }
        out.at(x, y, ch) = Normalise(s, t);
      }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Fixed-point linear

Pic RefFastLinear(const Pic& src, int dw, int dh) {
  // The scale here is the plain ratio dw / sw, not the corner-aligned ratio used by the kernels.
  const int sw = src.w, sh = src.h, C = src.c;
  const double sx = double(dw) / sw, sy = double(dh) / sh;
  // At unit scale on both axes the picture is returned unchanged.
  if (sx == 1 && sy == 1) return src;
  Pic work = MakePic(dw, sh, C);
  for (int i = 0; i < dw; ++i) {
    // g is the source position of column i. left is its whole part and frac its fraction in units
    // of 2^17 = 131072.
    const double g = i / sx;
    const int left = std::min(int(g), sw - 1);
    const int frac = int((g - left) * 131072);
    // last is where the next column starts, and ends the averaging box. Adding 1e-10 turns
    // 13.999999999999998 into 14. Clamping to [left, sw - 1] keeps the box at least one pixel
    // wide. For 4 -> 2, column 0 gets last = 2 and averages 0 .. 2, while column 1 gets g = 2 and
    // last = 2, so it takes pixel 2 alone.
    const int last = std::clamp(int(std::min(i + 1, dw - 1) / sx + 1e-10), left, sw - 1);
    for (int y = 0; y < sh; ++y)
      for (int ch = 0; ch < C; ++ch) {
        // Interpolation happens only when enlarging. A scale of exactly 1 on this axis falls to
        // the box average, which then spans a pixel and its right neighbour.
        if (sx > 1) {
          const int a = src.at(left, y, ch), b = src.at(std::min(left + 1, sw - 1), y, ch);
          // The int64 division truncates toward zero, so a step of -5.5 becomes -5. The right
          // neighbour is clamped at the last column.
          work.at(i, y, ch) = int(a + (b - a) * int64_t(frac) / 131072);
        } else {
          int sum = 0;
          for (int x = left; x <= last; ++x) sum += src.at(x, y, ch);
          work.at(i, y, ch) = sum / (last - left + 1);
        }
      }
  }
  Pic out = MakePic(dw, dh, C);
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i)
      for (int ch = 0; ch < C; ++ch) {
        if (sy > 1) {
          const double g = j / sy;
          const int l = std::min(int(g), sh - 1), m = int((g - l) * 131072);
          const int a = work.at(i, l, ch), b = work.at(i, std::min(l + 1, sh - 1), ch);
          out.at(i, j, ch) = int(a + (b - a) * int64_t(m) / 131072);
        } else {
          const int r0 = std::min(int(j / sy), sh - 1);
          // Unlike the horizontal pass, the vertical box end is truncated without the 1e-10 nudge.
          const int r1 = std::clamp(int(std::min(j + 1, dh - 1) / sy), r0, sh - 1);
          int sum = 0;
          for (int r = r0; r <= r1; ++r) sum += work.at(i, r, ch);
          out.at(i, j, ch) = sum / (r1 - r0 + 1);
        }
      }
  return out;
}

// ---------------------------------------------------------------------------
// Area integration

struct Seg {
  // dst and src are the destination and source cells that overlap along one axis.
  int dst, src;
  // len is the overlap length in source units. pos is where the overlap ends inside the source
  // cell, measured from its start, and serves as the interpolation fraction.
  double len, pos;
};

// Walks the destination boundaries (multiples of g = sn / dn) and the source boundaries (whole
// numbers) together. Each step emits the piece up to whichever boundary comes first. For 2 -> 4 (g
// = 0.5) it gives pieces (0, 0, .5, .5), (1, 0, .5, 1), (2, 0, 0, 1), (2, 1, .5, .5) and so on.
std::vector<Seg> RefCut(int sn, int dn) {
  const double g = double(sn) / dn;
  std::vector<Seg> out;
  // c and k are the current source and destination cells, d is the start of the destination cell,
  // and cut is where the last piece ended.
  int c = 0, k = 0;
  double d = 0, cut = 0;
  while (k < dn) {
    // The 0.0001 margin lets a destination boundary lying barely past c + 1 count as first.
    if (c + 1 + 0.0001 >= d + g) {  // the destination boundary comes first
      out.push_back({k, c, d + g - cut, d + g - c});
      d += g;
      // When the two boundaries meet, c is not advanced here, so a zero-length piece follows and
      // adds nothing to the sums.
      cut = d;
      ++k;
    } else {
      out.push_back({k, c, c + 1 - cut, 1.0});
      cut = c + 1;
      ++c;
    }
  }
  return out;
}

// Plain truncation, except that a value within a relative 1e-12 below the next whole number
// becomes that number. So 254.99999... gives 255, while -0.5 still gives 0.
double RefTrunc(double v) {
  // A value a hair below a whole number is that number.
  const double up = std::ceil(v);
  return up - v <= 1e-12 * std::max(1.0, std::fabs(v)) ? up : std::trunc(v);
}

// Four-tap cubic through a, b, c and d, evaluated at fraction t between b and c. k1 weighs the
// near taps and k2 the far ones. t = 0 returns b exactly (k1(0) = 1, k2(1) = k1(1) = k2(2) = 0),
// and t = 0.5 weighs them -1/8, 5/8, 5/8, -1/8.
double Cubic(double a, double b, double c, double d, double t) {
  auto k1 = [](double u) { return u * u * u - 2 * u * u + 1; };
  auto k2 = [](double u) { return -u * u * u + 5 * u * u - 8 * u + 4; };
  double v = a * k2(t + 1);
  v += b * k1(t);
  v += c * k1(1 - t);
  v += d * k2(2 - t);
  // The result is clamped, since the negative lobes can overshoot.
  return std::clamp(v, 0.0, 255.0);
}

// Each overlap of a source cell with a destination cell adds overlap area times a sampled value
// into its destination pixel. The total is then divided by the cell area g * h. Along a reducing
// axis the sample is the source pixel itself; along an enlarging one it is interpolated at the
// piece's end.
Pic RefArea(const Pic& src, int dw, int dh, bool bicubic) {
  const int sw = src.w, sh = src.h;
  const double g = double(sw) / dw, h = double(sh) / dh;
  // The bit worth 2 is set when the horizontal axis reduces, and the bit worth 1 when the vertical
  // axis does. For example 4 -> 2 wide and 1 -> 4 high gives mode 2, which interpolates vertically
  // only. Mode 3 reduces both ways and is a plain box mean.
  const int mode = (g < 1 ? 0 : 2) + (h < 1 ? 0 : 1);
  const auto hs = RefCut(sw, dw), vs = RefCut(sh, dh);
  // Neighbours beyond the edges repeat the edge pixel.
  auto px = [&](int x, int y, int ch) {
    return src.at(std::clamp(x, 0, sw - 1), std::clamp(y, 0, sh - 1), ch);
  };
  // Always three channels, because only the 24-bit path reaches this function.
  std::vector<double> acc(size_t(dw) * dh * 3, 0.0);
  for (const Seg& v : vs)
    for (const Seg& u : hs)
      for (int ch = 0; ch < 3; ++ch) {
        const int c = u.src, r = v.src;
        const double M = u.pos, H = v.pos;
        double value;
        if (mode == 3) {
          value = px(c, r, ch);
        } else if (!bicubic) {
          auto s = [&](int dx, int dy) { return double(px(c + dx, r + dy, ch)); };
          if (mode == 0)
            value =
                (1 - H) * ((1 - M) * s(0, 0) + M * s(1, 0)) + H * ((1 - M) * s(0, 1) + M * s(1, 1));
          else if (mode == 1)
            value = (1 - M) * s(0, 0) + M * s(1, 0);
          else
            value = (1 - H) * s(0, 0) + H * s(0, 1);
        } else {
          auto across = [&](int y) {
            return Cubic(px(c - 1, y, ch), px(c, y, ch), px(c + 1, y, ch), px(c + 2, y, ch), M);
          };
          // With both axes enlarging, each of the four horizontal results is truncated to a whole
          // number before the vertical cubic is applied.
          if (mode == 0)
            value = Cubic(RefTrunc(across(r - 1)), RefTrunc(across(r)), RefTrunc(across(r + 1)),
                          RefTrunc(across(r + 2)), H);
          else if (mode == 1)
            value = across(r);
          else
            value = Cubic(px(c, r - 1, ch), px(c, r, ch), px(c, r + 1, ch), px(c, r + 2, ch), H);
        }
        acc[(size_t(v.dst) * dw + u.dst) * 3 + ch] += u.len * v.len * value;
      }
  Pic out = MakePic(dw, dh, 3);
  for (size_t i = 0; i < acc.size(); ++i)
    out.v[i] = int(std::clamp(RefTrunc(acc[i] / (g * h)), 0.0, 255.0));
  return out;
}

// ---------------------------------------------------------------------------
// Projection (result as 0 / 255 on one channel)

Pic RefProject(const Pic& src, int dw, int dh, bool blackWins) {
  // Destination (k, j) looks at the source block from X(k - 1) to X(k), both ends included, and
  // likewise for rows. So neighbouring blocks share one column and one row, and the first row and
  // column read source 0 alone. For 4 -> 2 the blocks are 0 .. 0 and 0 .. 2, and column 3 is never
  // read.
  const int sw = src.w, sh = src.h;
  const double gy = double(sh) / dh;
  // Columns use exact integer division. Rows truncate a double product instead.
  auto X = [&](int k) { return int(int64_t(k) * sw / dw); };
  // A one-channel (1-bit) pixel is black when it is 0. A three-channel pixel is black only when
  // every channel is below 128 and white only when every channel is above 128, so a 128 anywhere
  // makes it neither.
  auto black = [&](int x, int y) {
    if (src.c == 1) return src.at(x, y, 0) == 0;
    return src.at(x, y, 0) < 128 && src.at(x, y, 1) < 128 && src.at(x, y, 2) < 128;
  };
  auto white = [&](int x, int y) {
    if (src.c == 1) return src.at(x, y, 0) != 0;
    return src.at(x, y, 0) > 128 && src.at(x, y, 1) > 128 && src.at(x, y, 2) > 128;
  };
  Pic out = MakePic(dw, dh, 1);
  for (int j = 0; j < dh; ++j)
    for (int k = 0; k < dw; ++k) {
      const int y0 = j == 0 ? 0 : int(gy * (j - 1)), y1 = j == 0 ? 0 : int(gy * j);
      const int x0 = k == 0 ? 0 : X(k - 1), x1 = k == 0 ? 0 : X(k);
      bool hit = false;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) hit = hit || (blackWins ? black(x, y) : white(x, y));
      // Black wins: white unless a black pixel is seen; white wins: the reverse.
      out.at(k, j, 0) = (blackWins ? !hit : hit) ? 255 : 0;
    }
  return out;
}

// ---------------------------------------------------------------------------
// 1-bit sources with the linear filters (one channel of 0 / 255 in and out)

Pic RefBitsLinear(const Pic& src, int dw, int dh) {
  // If either axis enlarges, both axes interpolate in 2^17 units. Only when both reduce does the
  // block mean below apply.
  const int sw = src.w, sh = src.h;
  const double sx = double(dw) / sw, sy = double(dh) / sh;
  Pic out = MakePic(dw, dh, 1);
  if (sx >= 1 || sy >= 1) {
    // The arithmetic shift floors, so -255 * 65536 >> 17 gives -128, where the division in
    // RefFastLinear would give -127.
    auto lerp = [](int a, int b, int frac) { return a + (((b - a) * frac) >> 17); };
    Pic work = MakePic(dw, sh, 1);
    for (int i = 0; i < dw; ++i) {
      const double g = i / sx;
      const int l = std::min(int(g), sw - 1), f = int((g - l) * 131072);
      for (int y = 0; y < sh; ++y)
        work.at(i, y, 0) = lerp(src.at(l, y, 0), src.at(std::min(l + 1, sw - 1), y, 0), f);
    }
    for (int j = 0; j < dh; ++j) {
      const double g = j / sy;
      const int l = std::min(int(g), sh - 1), m = int((g - l) * 131072);
      for (int i = 0; i < dw; ++i)
        out.at(i, j, 0) = lerp(work.at(i, l, 0), work.at(i, std::min(l + 1, sh - 1), 0), m);
    }
    return out;
  }
  const double cx = double(sw) / dw, cy = double(sh) / dh;
  for (int j = 0; j < dh; ++j)
    for (int k = 0; k < dw; ++k) {
      // The box is centred on cx * k and clamped. For 4 -> 2 (cx = 2), column 0 covers 0 .. 1 and
      // column 1 covers 1 .. 3.
      const int x0 = std::clamp(int(cx * k - cx / 2), 0, sw - 1);
      const int x1 = std::clamp(int(cx * k + cx / 2), 0, sw - 1);
      const int y0 = std::clamp(int(cy * j - cy / 2), 0, sh - 1);
      // The row end adds trunc(cy) / 2 instead of cy / 2.
      const int y1 = std::clamp(int(std::trunc(cy) / 2 + cy * j), 0, sh - 1);
      // 64 bits are needed because 255 times the count of set pixels can pass 2^31, as in the 8200
      // x 4200 block below.
      int64_t n = 0, count = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          n += src.at(x, y, 0) != 0;
          ++count;
        }
      // An empty box gives 0 rather than dividing by zero.
      out.at(k, j, 0) = count ? int(255 * n / count) : 0;
    }
  return out;
}

// ---------------------------------------------------------------------------
// Between pictures and buffers

void Load(TIEBitmap& im, const Pic& p, TIEBitmapLocation loc) {
  // The same threshold and location pairing is used by FastLinearHalving, so each case runs once
  // with in-memory storage and once with a temporary file.
  im.SetMinFileSize(loc == ieTempFile ? 0 : 1 << 30);
  im.SetLocation(loc);
  // 1-bit rows are packed most significant bit first, with pixel x at bit 7 - x % 8 of byte x / 8.
  // The whole row is zeroed first so the padding bits stay 0.
  if (p.c == 1) {
    im.Allocate(p.w, p.h, ie1bit);
    for (int y = 0; y < p.h; ++y) {
      uint8_t* row = im.Scanline(y);
      std::fill(row, row + im.RowLength(), 0);
      for (int x = 0; x < p.w; ++x)
        if (p.at(x, y, 0)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  } else {
    im.Allocate(p.w, p.h, ieRGB24);
    for (int y = 0; y < p.h; ++y) {
      uint8_t* row = im.Scanline(y);
      // Bytes are copied in the Pic's stored channel order, so channel 0 is the first byte of each
      // pixel.
      for (int i = 0; i < p.w * 3; ++i) row[i] = uint8_t(p.v[size_t(y) * p.w * 3 + i]);
    }
  }
}

// The result's pixels as stored (ie1bit as 0 / 255 on one channel).
Pic Read(TIEBitmap& im) {
  // Undoes the packing used by Load; any other pixel format is read as three bytes per pixel.
  const bool bits = im.PixelFormat() == ie1bit;
  Pic p = MakePic(im.Width(), im.Height(), bits ? 1 : 3);
  for (int y = 0; y < p.h; ++y) {
    const uint8_t* row = im.Scanline(y);
    for (int x = 0; x < p.w; ++x)
      if (bits)
        p.at(x, y, 0) = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      else
        for (int ch = 0; ch < 3; ++ch) p.at(x, y, ch) = row[x * 3 + ch];
  }
  return p;
}

// One gray channel spread into three.
Pic Spread(const Pic& g) {
  // Kernel and linear results from a one-channel source are compared as 24-bit gray, which is the
  // format the 1-bit tests in resample_test expect.
  Pic p = MakePic(g.w, g.h, 3);
  for (size_t i = 0; i < g.v.size(); ++i)
    for (int ch = 0; ch < 3; ++ch) p.v[i * 3 + ch] = g.v[i];
  return p;
}

// Chooses the matching rule. Projections keep one channel. The kernel filters are the enum range
// rfTriangle .. rfLinear. 1-bit sources with the other filters take RefBitsLinear. 24-bit sources
// take the fixed-point rule for rfFastLinear and the area rule otherwise.
Pic Reference(const Pic& src, int dw, int dh, TResampleFilter f) {
  const bool bits = src.c == 1;
  if (f == rfProjectBW || f == rfProjectWB) return RefProject(src, dw, dh, f == rfProjectBW);
  if (f >= rfTriangle && f <= rfLinear) {
    Pic k = RefKernel(src, dw, dh, f);
    return bits ? Spread(k) : k;
  }
  if (bits) return Spread(RefBitsLinear(src, dw, dh));
  if (f == rfFastLinear) return RefFastLinear(src, dw, dh);
  return RefArea(src, dw, dh, f == rfBicubic);
}

// Reports the first differing pixel in row-major order and returns an empty string when the
// pictures agree.
std::string Where(const Pic& a, const Pic& b) {
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int ch = 0; ch < a.c; ++ch)
        if (a.at(x, y, ch) != b.at(x, y, ch))
          return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) +
                 ") channel " + std::to_string(ch) + ": " + std::to_string(a.at(x, y, ch)) +
                 " against " + std::to_string(b.at(x, y, ch));
  return "";
}

struct Case {
  TResampleFilter filter;
  int sw, sh, dw, dh;
  bool bits;
};

// Each case runs against both storage locations.
class AgainstReference : public ::testing::TestWithParam<std::tuple<Case, TIEBitmapLocation>> {};

TEST_P(AgainstReference, SamePixels) {
  const auto [c, loc] = GetParam();
  // Seeding from the sizes and filter gives each case its own picture.
  const Pic src = Noise(c.sw, c.sh, c.bits ? 1 : 3, unsigned(c.sw * 131 + c.dw * 7 + c.filter));
  Pic in = src;
  // 1-bit sources are thresholded at 128 to 0 / 255. Load sets a bit for any non-zero value, so
  // the reference sees exactly what is stored.
  if (c.bits)
    for (int& v : in.v) v = v >= 128 ? 255 : 0;
  TImageProc p;
  Load(p.IEBitmap(), in, loc);
  p.Resample(c.dw, c.dh, c.filter);
  ASSERT_EQ(p.IEBitmap().Width(), c.dw);
  ASSERT_EQ(p.IEBitmap().Height(), c.dh);
  const Pic want = Reference(in, c.dw, c.dh, c.filter);
  const Pic got = Read(p.IEBitmap());
  ASSERT_EQ(got.c, want.c);
  // The whole picture is compared in one check, and Where pinpoints the first mismatch.
  EXPECT_TRUE(got.v == want.v) << Where(got, want);
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  // Each filter enlarging and reducing, unevenly and on each axis alone.
  const int sizes[][4] = {{7, 5, 17, 12}, {23, 19, 9, 7},  {10, 9, 3, 21},
                          {49, 6, 7, 6},  {59, 13, 20, 4}, {12, 8, 12, 8}};
  // Loops over every filter from rfTriangle through rfProjectWB, which relies on their enum values
  // being contiguous. The last size pair is a unit scale.
  for (int f = rfTriangle; f <= rfProjectWB; ++f)
    for (const auto& s : sizes) v.push_back({TResampleFilter(f), s[0], s[1], s[2], s[3], false});
  // Scales where the source and destination boundaries nearly meet.
  for (TResampleFilter f : {rfBilinear, rfBicubic, rfFastLinear}) {
    // g = 2001 / 2000 = 1.0005, so each source boundary lies just past a destination boundary.
    v.push_back({f, 2001, 2, 2000, 1, false});
    v.push_back({f, 20001, 1, 20000, 1, false});
    // g = 599 / 200 = 2.995.
    v.push_back({f, 599, 3, 200, 2, false});
  }
  // 9 / (18 / 28) comes out 13.999999999999998: the last column of a box.
  v.push_back({rfFastLinear, 28, 5, 18, 3, false});
  // 1-bit sources: kernels, the linear filters enlarging and reducing, projections.
  const int bitSizes[][4] = {
      {9, 7, 20, 15}, {22, 17, 5, 4}, {31, 14, 9, 6}, {9, 7, 4, 15}, {31, 29, 9, 10}};
  for (TResampleFilter f :
       {rfHermite, rfMitchell, rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB})
    for (const auto& s : bitSizes) v.push_back({f, s[0], s[1], s[2], s[3], true});
  return v;
}

// Names encode the filter number, both sizes, the bit depth and the storage location.
INSTANTIATE_TEST_SUITE_P(Resampling, AgainstReference,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(ieInMemory, ieTempFile)),
                         [](const auto& info) {
                           const Case& c = std::get<0>(info.param);
                           return "filter" + std::to_string(c.filter) + "_" + std::to_string(c.sw) +
                                  "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.dw) + "x" +
                                  std::to_string(c.dh) + (c.bits ? "_1bit" : "") +
                                  (std::get<1>(info.param) == ieTempFile ? "_file" : "_memory");
                         });

// ---------------------------------------------------------------------------
// The mended faults

// A flat colour stays flat through every filter and many scales: the area
// methods once truncated 254.99999... to 254.
class FlatStaysFlat : public ::testing::TestWithParam<TResampleFilter> {};
// A flat input turns any set of weights that normalises exactly back into the same level. The
// cases cover 255 and odd levels at enlarging, reducing and mixed scales.
TEST_P(FlatStaysFlat, AtManyScales) {
  for (int level : {255, 1, 77, 128, 200})
    for (auto [sw, sh, dw, dh] :
         {std::array{3, 2, 10, 7}, std::array{7, 5, 300, 3}, std::array{9, 6, 31, 47},
          std::array{50, 40, 7, 3}, std::array{13, 11, 14, 12}, std::array{5, 3, 997, 5},
          std::array{999, 2, 37, 1}}) {
      TImageProc p;
      TIEBitmap& im = p.IEBitmap();
      im.Allocate(sw, sh, ieRGB24);
      im.Fill(RGBToColor(TRGB{uint8_t(level), uint8_t(level), uint8_t(level)}));
      p.Resample(dw, dh, GetParam());
      for (int y = 0; y < dh; ++y) {
        const uint8_t* row = im.Scanline(y);
        for (int i = 0; i < dw * 3; ++i)
          ASSERT_EQ(row[i], level)
              << sw << "x" << sh << " to " << dw << "x" << dh << " at " << i / 3 << "," << y;
      }
    }
}
INSTANTIATE_TEST_SUITE_P(Filters, FlatStaysFlat,
                         ::testing::Values(rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3,
                                           rfMitchell, rfNearest, rfLinear, rfFastLinear,
                                           rfBilinear, rfBicubic));

// Reductions below 1/512: every rounded weight is 0, and the picture must
// still come out as the kernel-weighted mean of the source, not black.
struct Strong {
  // sw and dw are the source and destination widths; the height is always 2 and is left unchanged.
  TResampleFilter filter;
  int sw, dw;
};
class StrongReduction : public ::testing::TestWithParam<Strong> {};
TEST_P(StrongReduction, KeepsTheMean) {
  const auto [f, sw, dw] = GetParam();
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  // Keeping the height makes only the horizontal pass matter.
  im.Allocate(sw, 2, ieRGB24);
  // A slow ramp in red, flat 200 in green, a two-level pattern in blue.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < sw; ++x)
      im.SetPixelRGB24(x, y, TRGB{uint8_t(x % 2 ? 40 : 240), 200, uint8_t(x * 255 / (sw - 1))});
  p.Resample(dw, 2, f);
  ASSERT_EQ(im.Width(), dw);
  // The same corner-aligned scale as the kernel path. For Mitchell 6000 -> 12, xs = 11 / 5999 ≈
  // 0.00183, and 256 * 0.00183 * 16/18 ≈ 0.42 rounds every weight to 0.
  const double xs = dw == 1 ? 1.0 / sw : double(dw - 1) / (sw - 1);
  for (int k = 0; k < dw; ++k) {
    // The continuous weighted mean over the kernel's footprint, borders reflected.
    double sr = 0, sb = 0, t = 0;
    const double centre = k / xs, half = ResampleSupport(f) / xs;
    for (int64_t j = int64_t(std::floor(centre - half)); j <= int64_t(std::ceil(centre + half));
         ++j) {
      const double w = ResampleKernel(f, (centre - j) * xs);
      const int64_t n = std::clamp<int64_t>(j < 0     ? -j
                                            : j >= sw ? 2 * int64_t(sw) - 1 - j
                                                      : j,
                                            0, sw - 1);
      // This repeats the integer ramp exactly as it was stored, so only the resampling itself is
      // measured.
      sr += w * double(n * 255 / (sw - 1));
      sb += w * (n % 2 ? 40 : 240);
      t += w;
    }
    const TRGB c = im.PixelRGB24(k, 0);
    EXPECT_EQ(c.g, 200) << k;
    // A tolerance of 1.01 allows one level of rounding or truncation.
    EXPECT_NEAR(c.r, sr / t, 1.01) << k;
    EXPECT_NEAR(c.b, sb / t, 1.01) << k;
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, StrongReduction,
                         ::testing::Values(Strong{rfMitchell, 6000, 12}, Strong{rfHermite, 1200, 2},
                                           Strong{rfBell, 1200, 2}, Strong{rfBSpline, 1200, 2},
                                           Strong{rfLanczos3, 3000, 1}, Strong{rfTriangle, 2000, 3},
                                           Strong{rfLinear, 1500, 1}));

// A white 1-bit picture of more than 2^31 / 255 pixels reduced to one pixel
// is white: 255 x the count of white pixels needs 64 bits.
TEST(OneBitReduction, HugeBlockStaysWhite) {
  // The one pixel's box covers 4101 columns by 2101 rows, 8,616,201 pixels. 255 times that is
  // 2,197,131,255, which is above 2^31 - 1.
  TImageProc p;
  TIEBitmap& im = p.IEBitmap();
  // The block of the one pixel spans columns 0 ... 4100 and rows 0 ... 2100:
  // 8.6 million pixels.
  im.Allocate(8200, 4200, ie1bit);
  im.Fill(1);
  p.Resample(1, 1, rfFastLinear);
  ASSERT_EQ(im.PixelFormat(), ieRGB24);
  EXPECT_EQ(im.PixelRGB24(0, 0), (TRGB{255, 255, 255}));
}

}  // namespace
