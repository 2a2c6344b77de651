// Resampling: Resample with its fourteen filters, ImageResize and Crop.
//
// Every method reads source rows one at a time through Scanline (a buffer in
// a temporary file maps one row at a time) and writes destination rows the
// same way; intermediate results go to a work raster.
#include "imageproc/resample.h"
#include "platform/numeric.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pv {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Relative distance below an integer that still counts as the integer.
constexpr double kWholeTolerance = 1e-12;

// Bit 7 of each byte is the leftmost pixel: x = 10 reads byte 1 under mask 0x20.
inline bool GetBit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
// Sets or clears the bit, so the destination row needs no zeroing beforehand.
inline void PutBit(uint8_t* row, int x, bool on) {
  const auto mask = static_cast<uint8_t>(0x80u >> (x & 7));
  if (on)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<uint8_t>(~mask);
}
// Truncates toward zero, which callers use as floor on the non-negative coordinates they pass.
inline int TruncInt(double v) {
  return static_cast<int>(v);
}

// A row of `channels` bytes per pixel, valid until the next call.
using RowReader = std::function<const uint8_t*(int y)>;
using RowWriter = std::function<void(int y, const uint8_t* row)>;

// The percentage is truncated to an int, and nothing is reported when no callback is set.
void Report(const TIEProgressFunc& progress, double per) {
  if (progress) progress(static_cast<int>(per));
}

// Reallocates the destination when the method needs another format.
void EnsureFormat(TIEBitmap& dst, TIEBitmapFormat format) {
  // Keeps the width and height and changes only the pixel format.
  if (dst.PixelFormat() != format) dst.Allocate(dst.Width(), dst.Height(), format);
}

// ---------------------------------------------------------------------------
// Nearest sampling (rfNone), any format

void NearestSample(TIEBitmap& src, TIEBitmap& dst, const TIEProgressFunc& progress) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  const TIEBitmapFormat f = src.PixelFormat();
  // Ratios of source to destination. The column map is built once per call: sw = 3, dw = 5 gives
  // columns 0, 0, 1, 1, 2.
  const double rx = double(sw) / dw, ry = double(sh) / dh;
  std::vector<int> cols(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x) cols[x] = std::min(TruncInt(x * rx), sw - 1);
  const int bpp = IEBytesPerPixel(f);
  for (int y = 0; y < dh; ++y) {
    const uint8_t* s = src.Scanline(std::min(TruncInt(y * ry), sh - 1));
    uint8_t* d = dst.Scanline(y);
    if (f == ie1bit) {
      for (int x = 0; x < dw; ++x) PutBit(d, x, GetBit(s, cols[x]));
    } else if (bpp == 1) {
      for (int x = 0; x < dw; ++x) d[x] = s[cols[x]];
    } else if (bpp == 3) {
      for (int x = 0; x < dw; ++x, d += 3) {
        const uint8_t* p = s + 3 * int64_t(cols[x]);
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
      }
    } else {
      for (int x = 0; x < dw; ++x)
        std::memcpy(d + int64_t(x) * bpp, s + int64_t(cols[x]) * bpp, bpp);
    }
    // Dividing by dh + 0.5 keeps the last row's report below 100.
    Report(progress, y * 100 / (dh + 0.5));
  }
  if (f == ie8pal && src.Palette()) dst.CopyPaletteFrom(src.Palette(), src.PaletteCount());
}

// ---------------------------------------------------------------------------
// Kernel resampling (filters 1 ... 8)

// Per destination index: (source index x channels, weight in 1/256) pairs.
struct Contributors {
  // start holds one entry more than there are destination indexes. The contributors of index i are
  // offset[k] and weight[k] for k from start[i] up to, but not including, start[i + 1]. total[i]
  // is the sum of those weights.
  std::vector<int32_t> start{0};
  std::vector<int32_t> offset;
  std::vector<int32_t> weight;
  std::vector<int32_t> total;
};

// Enlarging evaluates the kernel at unit width. Reducing widens the support by 1 / scale and
// multiplies each weight by scale, so the weights still sum to about 256. Triangle at scale 0.5:
// halfwidth 2, and a source 1 away gets 0.5 x 256 x 0.5 = 64.
Contributors BuildContributors(int dn, int sn, double scale, TResampleFilter f, int stride) {
  const double support = ResampleSupport(f);
  Contributors c;
  c.start.reserve(size_t(dn) + 1);
  c.total.reserve(size_t(dn));
  for (int i = 0; i < dn; ++i) {
    const double centre = i / scale;
    const double halfwidth = scale >= 1 ? support : support / scale;
    const auto lo = static_cast<int64_t>(std::floor(centre - halfwidth));
    const auto hi = static_cast<int64_t>(std::ceil(centre + halfwidth));
    auto add = [&](int64_t j, int32_t wt) {
      // Indexes outside the source are mirrored at the edges: with sn = 5, j = -1 reads 1 and j =
      // 6 reads 3. The clamp catches mirrors that still fall outside on very small sources.
      int64_t n = j < 0 ? -j : j >= sn ? 2 * int64_t(sn) - 1 - j : j;
      n = std::clamp<int64_t>(n, 0, sn - 1);
      c.offset.push_back(static_cast<int32_t>(n * stride));
      c.weight.push_back(wt);
    };
    int32_t total = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const double w = scale >= 1 ? ResampleKernel(f, centre - j) * 256
                                  : ResampleKernel(f, (centre - j) * scale) * 256 * scale;
      const auto wt = static_cast<int32_t>(std::nearbyint(w));
      // Zero weights are dropped, so an index whose weights all round to 0 has no entries; the
      // check below detects that.
      if (wt == 0) continue;
      add(j, wt);
      total += wt;
    }
    // True when no contributor was added for index i in the loop above.
    if (c.offset.size() == size_t(c.start.back())) {
      // Below a scale of about 1/512 every weight rounds to 0 and the
      // picture would turn black: the same kernel in finer units instead,
      // about 2^22 in all, which keeps the mean. S div T does not mind the
      // unit, and 255 x 2^22 plus the rounding stays inside int32.
      auto kernel = [&](int64_t j) {
        return ResampleKernel(f, scale >= 1 ? centre - j : (centre - j) * scale);
      };
      double mass = 0;
      for (int64_t j = lo; j <= hi; ++j) mass += std::fabs(kernel(j));
      if (mass > 0) {
        const double unit = 4194304.0 / mass;
        for (int64_t j = lo; j <= hi; ++j) {
          const auto wt = static_cast<int32_t>(std::nearbyint(kernel(j) * unit));
          if (wt == 0) continue;
          add(j, wt);
          total += wt;
        }
      }
    }
    // total can be 0 when positive and negative lobes cancel; Normalise has a separate branch for
    // that.
    c.total.push_back(total);
    c.start.push_back(static_cast<int32_t>(c.offset.size()));
  }
  return c;
}

// Clamp(S div T), or Clamp(S shr 8) on the unsigned sum when the weights
// cancel out.
inline uint8_t Normalise(int32_t s, int32_t t) {
  // Integer division truncates toward zero, and negative results clamp to 0: s = 51200 with t =
  // 256 gives 200.
  if (t != 0) return ClampByte(s / t);
  // A negative s becomes a large unsigned value here and clamps to 255.
  return ClampByte(static_cast<uint32_t>(s) >> 8);
}

// Offsets are already multiplied by the channel count, so p points at a pixel's first byte. Output
// pixels are packed C bytes apart.
template <int C>
void KernelRow(const uint8_t* src, uint8_t* out, const Contributors& cl, int dn) {
  for (int i = 0; i < dn; ++i) {
    int32_t s[C] = {};
    for (int32_t k = cl.start[i], e = cl.start[i + 1]; k < e; ++k) {
      const uint8_t* p = src + cl.offset[k];
      const int32_t w = cl.weight[k];
      for (int ch = 0; ch < C; ++ch) s[ch] += w * p[ch];
    }
    for (int ch = 0; ch < C; ++ch) out[i * C + ch] = Normalise(s[ch], cl.total[i]);
  }
}

// Separable kernel resampling of `channels`-byte pixels.
void KernelResample(int sw, int sh, int dw, int dh, int channels, TResampleFilter f,
                    const RowReader& read, const RowWriter& write,
                    const TIEProgressFunc& progress) {
  // Using (d - 1) / (s - 1) lines up the first and last pixels: sw = 5, dw = 9 gives scale 2, and
  // destination 8 is centred on source 4. A side of 1 falls back to d / s, which avoids dividing
  // by zero.
  const double xscale = (dw == 1 || sw == 1) ? double(dw) / sw : double(dw - 1) / (sw - 1);
  const double yscale = (dh == 1 || sh == 1) ? double(dh) / sh : double(dh - 1) / (sh - 1);
  // Progress counts the sh rows of the first pass plus dw column steps of the second; the 0.5
  // keeps the total below 100.
  const double denom = sh + dw + 0.5;

  const Contributors cx = BuildContributors(dw, sw, xscale, f, channels);
  // The horizontal pass runs first into a dw x sh raster, so the vertical pass reads already
  // narrowed rows.
  TIEWorkBitmap work(dw, sh, 8 * channels);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = read(y);
    if (channels == 3)
      KernelRow<3>(s, work.Scanline(y), cx, dw);
    else
      KernelRow<1>(s, work.Scanline(y), cx, dw);
    Report(progress, (y + 1) * 100 / denom);
  }

  // The second pass runs row by row (the work raster is stored in rows);
  // its progress is still reported per destination column, spread evenly.
  const Contributors cy = BuildContributors(dh, sh, yscale, f, 1);
  const size_t n = size_t(dw) * channels;
  std::vector<int32_t> acc(n);
  std::vector<uint8_t> out(n);
  int reportedColumns = 0;
  for (int j = 0; j < dh; ++j) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t k = cy.start[j], e = cy.start[j + 1]; k < e; ++k) {
      // With a stride of 1, each offset in cy is a row index of the work raster.
      const uint8_t* row = work.Scanline(cy.offset[k]);
      const int32_t w = cy.weight[k];
      for (size_t x = 0; x < n; ++x) acc[x] += w * row[x];
    }
    const int32_t t = cy.total[j];
    for (size_t x = 0; x < n; ++x) out[x] = Normalise(acc[x], t);
    write(j, out.data());
    if (progress) {
      // Column reports are spread over the destination rows: dw = 10, dh = 4 gives upTo = 2, 5, 7,
      // 10, so all dw reports are made by the last row.
      const int upTo = static_cast<int>(int64_t(j + 1) * dw / dh);
      for (; reportedColumns < upTo; ++reportedColumns)
        Report(progress, (reportedColumns + sh + 1) * 100 / denom);
    }
  }
}

// ---------------------------------------------------------------------------
// Fixed-point linear (rfFastLinear): interpolation when enlarging, integer
// box average when reducing, 17-bit fractions.

void FastLinear(int sw, int sh, int dw, int dh, int channels, const RowReader& read,
                const RowWriter& write, const TIEProgressFunc& progress) {
  const double sx = double(dw) / sw, sy = double(dh) / sh;
  // At unit scale on both axes the rows are passed straight through, with no work raster.
  if (sx == 1 && sy == 1) {
    for (int y = 0; y < sh; ++y) write(y, read(y));
    return;
  }
  const double denom = sh + dh + 0.5;
  std::vector<int> left(static_cast<size_t>(dw)), frac(static_cast<size_t>(dw)),
      last(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    const double g = i / sx;
    left[i] = std::min(TruncInt(g), sw - 1);
    // 17-bit fraction of the source position: g = 2.25 gives left = 2 and frac = 32768.
    frac[i] = TruncInt((g - left[i]) * 131072);
    // last is the column where the next destination pixel starts, clamped to at least left, and
    // the box runs from left to last inclusive. With sx = 0.5, i = 0 averages columns 0 to 2. The
    // final index gets min(i + 1, dw - 1) = i, so its box is the single column left.
    last[i] = std::clamp(TruncInt(std::min(i + 1, dw - 1) / sx + 1e-10), left[i], sw - 1);
  }
  TIEWorkBitmap work(dw, sh, 8 * channels);
  const int C = channels;
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = read(y);
    uint8_t* o = work.Scanline(y);
    if (sx > 1) {
      for (int i = 0; i < dw; ++i) {
        const uint8_t* a = s + int64_t(left[i]) * C;
        const uint8_t* b = s + int64_t(std::min(left[i] + 1, sw - 1)) * C;
        for (int ch = 0; ch < C; ++ch)
          o[i * C + ch] = static_cast<uint8_t>(a[ch] + (b[ch] - a[ch]) * int64_t(frac[i]) / 131072);
      }
    } else {
      for (int i = 0; i < dw; ++i) {
        int32_t sum[3] = {};
        for (int x = left[i]; x <= last[i]; ++x)
          for (int ch = 0; ch < C; ++ch) sum[ch] += s[int64_t(x) * C + ch];
        const int cnt = last[i] - left[i] + 1;
        // The box mean truncates: 1, 2 and 2 give 1.
        for (int ch = 0; ch < C; ++ch) o[i * C + ch] = static_cast<uint8_t>(sum[ch] / cnt);
      }
    }
    Report(progress, y * 100 / denom);
  }
  const size_t n = size_t(dw) * C;
  std::vector<int32_t> acc(n);
  std::vector<uint8_t> out(n);
  for (int j = 0; j < dh; ++j) {
    // The vertical pass uses the same two methods on whole rows of the work raster.
    if (sy > 1) {
      const double g = j / sy;
      const int l = std::min(TruncInt(g), sh - 1);
      const int m = TruncInt((g - l) * 131072);
      const uint8_t* a = work.Scanline(l);
      const uint8_t* b = work.Scanline(std::min(l + 1, sh - 1));
      for (size_t x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>(a[x] + (b[x] - a[x]) * int64_t(m) / 131072);
    } else {
      const int r0 = std::min(TruncInt(j / sy), sh - 1);
      const int r1 = std::clamp(TruncInt(std::min(j + 1, dh - 1) / sy), r0, sh - 1);
      std::fill(acc.begin(), acc.end(), 0);
      for (int r = r0; r <= r1; ++r) {
        const uint8_t* row = work.Scanline(r);
        for (size_t x = 0; x < n; ++x) acc[x] += row[x];
      }
      const int cnt = r1 - r0 + 1;
      for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(acc[x] / cnt);
    }
    write(j, out.data());
    // Vertical progress continues after the sh units of the first pass.
    Report(progress, (sh + j) * 100 / denom);
  }
}

// ---------------------------------------------------------------------------
// Area integration (rfBilinear, rfBicubic), ieRGB24

struct Segment {
  int dst;       // destination column (row)
  int src;       // source column (row) the segment lies in
  double len;    // length
  double pos;    // interpolation position inside the source pixel
  bool endsDst;  // ends at a destination boundary
};

// Cuts an axis at every source boundary and every destination boundary.
std::vector<Segment> CutAxis(int sn, int dn) {
  // g is the source length of one destination pixel. The walk emits a segment at whichever end
  // comes first, of source pixel c or of destination pixel k. sn = 2, dn = 3 gives (dst 0, src 0,
  // len 0.667, ends dst), then (1, 0, 0.333, pos 1.0), (1, 1, 0.333, ends dst), and (2, 1, 0.667,
  // ends dst). The lengths sum to sn.
  const double g = double(sn) / dn;
  std::vector<Segment> segs;
  segs.reserve(size_t(sn) + dn + 1);
  int c = 0, k = 0;
  double boundary = 0, cut = 0;
  while (k < dn) {
    // The 0.0001 slack means a destination boundary that lands just past a source pixel's end
    // still closes in that pixel. At the far end, where k x g can land a hair above sn, the last
    // destination segment therefore stays in source pixel sn - 1.
    if (c + 1 + 0.0001 >= boundary + g) {
      const double end = boundary + g;
      segs.push_back({k, c, end - cut, end - c, true});
      boundary = end;
      cut = end;
      ++k;
    } else {
      const double end = c + 1;
      segs.push_back({k, c, end - cut, 1.0, false});
      cut = end;
      ++c;
    }
  }
  return segs;
}

// K1 and K2 are the inner piece (distance below 1) and the outer piece (1 to 2) of the cubic
// convolution kernel with a = -1.
inline double K1(double u) {
  return u * u * u - 2 * u * u + 1;
}
inline double K2(double u) {
  return -u * u * u + 5 * u * u - 8 * u + 4;
}
// Cubic convolution with parameter -1, clamped to 0 ... 255. The weights
// are named and summed in one written order, so that no compiler setting
// can change the last bits.
inline double Cubic(double a, double b, double c, double d, double t) {
  // The weights for distances t + 1, t, 1 - t and 2 - t. At t = 0 they are 0, 1, 0, 0, so the
  // result is b; at t = 1 it is c.
  const double w0 = K2(t + 1), w1 = K1(t), w2 = K1(1 - t), w3 = K2(2 - t);
  double v = a * w0;
  v += b * w1;
  v += c * w2;
  v += d * w3;
  return std::clamp(v, 0.0, 255.0);
}

// Trunc of a double that should often be whole: sums of lengths and weights
// may land a few ulps below the integer they stand for (a flat 255 would
// come out 254), so values that close to the next integer count as it.
inline double TruncWhole(double v) {
  // 254.99999999999997 becomes 255, while 254.5 still truncates to 254.
  const double up = std::ceil(v);
  if (up - v <= kWholeTolerance * std::max(1.0, std::fabs(v))) return up;
  return std::trunc(v);
}

void AreaIntegrate(TIEBitmap& src, TIEBitmap& dst, bool bicubic, const TIEProgressFunc& progress) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  const double g = double(sw) / dw, h = double(sh) / dh;
  // Each axis enlarges when its ratio is below 1. Mode 0 interpolates in both directions, 1
  // horizontally only, 2 vertically only, and 3 takes the plain source pixel.
  const int mode = (g < 1 ? 0 : 2) + (h < 1 ? 0 : 1);
  const std::vector<Segment> hs = CutAxis(sw, dw);
  const std::vector<Segment> vs = CutAxis(sh, dh);
  // Clamps neighbour columns to the image and turns them into byte offsets.
  auto col = [sw](int c) { return std::clamp(c, 0, sw - 1) * 3; };

  // Rows r - 1, r, r + 1, r + 2 (clamped), copied out of the source.
  std::array<std::vector<uint8_t>, 4> rows;
  std::array<int, 4> rowIndex{-1, -1, -1, -1};
  for (auto& r : rows) r.resize(size_t(sw) * 3);
  // Segments visit source rows in rising order, one step at a time, so most calls move three
  // buffers across and copy only the newly needed row.
  auto loadRows = [&](int r) {
    std::array<std::vector<uint8_t>, 4> next;
    std::array<int, 4> nextIndex;
    for (int i = 0; i < 4; ++i) {
      const int want = std::clamp(r + i - 1, 0, sh - 1);
      nextIndex[i] = want;
      int found = -1;
      for (int k = 0; k < 4; ++k)
        if (rowIndex[k] == want && !rows[k].empty()) found = k;
      if (found >= 0) {
        next[i] = std::move(rows[found]);
        rowIndex[found] = -1;
      } else {
        next[i].resize(size_t(sw) * 3);
        std::memcpy(next[i].data(), src.Scanline(want), size_t(sw) * 3);
      }
    }
    rows = std::move(next);
    rowIndex = nextIndex;
  };

  std::vector<double> acc(size_t(dw) * 3, 0.0);
  std::vector<uint8_t> out(size_t(dw) * 3);
  // The cell lengths of one destination pixel sum to g across and h down, so area is the full
  // weight each accumulator collects.
  const double area = g * h;
  int loaded = INT_MIN, emitted = 0;
  for (const Segment& v : vs) {
    if (v.src != loaded) {
      loadRows(v.src);
      loaded = v.src;
    }
    const uint8_t* p2 = rows[0].data();
    const uint8_t* s = rows[1].data();
    const uint8_t* p = rows[2].data();
    const uint8_t* r2 = rows[3].data();
    // pos is the end of the segment within its source pixel, 1.0 when it runs to the pixel's edge.
    // H and M are the vertical and horizontal interpolation positions.
    const double H = v.pos;
    for (const Segment& u : hs) {
      const double M = u.pos;
      // Each value enters weighted by the area of its cell.
      const double weight = u.len * v.len;
      const int c0 = col(u.src - 1), c1 = col(u.src), c2 = col(u.src + 1), c3 = col(u.src + 2);
      double* a = &acc[size_t(u.dst) * 3];
      for (int ch = 0; ch < 3; ++ch) {
        double value;
        if (!bicubic) {
          switch (mode) {
            case 0:
              value = (1 - H) * ((1 - M) * s[c1 + ch] + M * s[c2 + ch]) +
                      H * ((1 - M) * p[c1 + ch] + M * p[c2 + ch]);
              break;
            case 1:
              value = (1 - M) * s[c1 + ch] + M * s[c2 + ch];
              break;
            case 2:
              value = (1 - H) * s[c1 + ch] + H * p[c1 + ch];
              break;
            default:
              value = s[c1 + ch];
              break;
          }
        } else {
          switch (mode) {
            case 0: {
              auto across = [&](const uint8_t* row) {
                // Horizontal results are snapped with TruncWhole before the vertical cubic
                // combines them.
                return TruncWhole(Cubic(row[c0 + ch], row[c1 + ch], row[c2 + ch], row[c3 + ch], M));
              };
              value = Cubic(across(p2), across(s), across(p), across(r2), H);
              break;
            }
            case 1:
              value = Cubic(s[c0 + ch], s[c1 + ch], s[c2 + ch], s[c3 + ch], M);
              break;
            case 2:
              value = Cubic(p2[c1 + ch], s[c1 + ch], p[c1 + ch], r2[c1 + ch], H);
              break;
            default:
              value = s[c1 + ch];
              break;
          }
        }
        a[ch] += weight * value;
      }
    }
    // A destination row is complete once its vertical segment ends at a destination boundary.
    // Reducing 2 to 1 on both axes gives area 4, and a flat 255 source sums to 1020, which maps
    // back to 255.
    if (v.endsDst) {
      for (size_t x = 0; x < out.size(); ++x)
        out[x] = static_cast<uint8_t>(std::clamp(TruncWhole(acc[x] / area), 0.0, 255.0));
      std::memcpy(dst.Scanline(v.dst), out.data(), out.size());
      std::fill(acc.begin(), acc.end(), 0.0);
      ++emitted;
      Report(progress, double(emitted) / dh * 100);
    }
  }
}

// ---------------------------------------------------------------------------
// Projection to 1 bit (rfProjectBW, rfProjectWB), ieRGB24 or ie1bit source

void Project(TIEBitmap& src, TIEBitmap& dst, bool blackWins) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  const bool bits = src.PixelFormat() == ie1bit;
  const double gy = double(sh) / dh;
  // Source columns X(k - 1) ... X(k) of destination column k (column 0: 0 ... 0).
  std::vector<int> x0(static_cast<size_t>(dw)), x1(static_cast<size_t>(dw));
  for (int k = 0; k < dw; ++k) {
    // int64 keeps kk x sw from overflowing before the division.
    auto X = [&](int64_t kk) { return static_cast<int>(std::min<int64_t>(kk * sw / dw, sw - 1)); };
    // sw = 10, dw = 4: X(1) = 2, X(2) = 5, X(3) = 7, so columns 1 to 3 cover source columns 0 to
    // 2, 2 to 5 and 5 to 7, and column 0 covers column 0.
    x0[k] = k == 0 ? 0 : X(k - 1);
    x1[k] = k == 0 ? 0 : X(k);
  }
  // Per source column of the current block: seen a black / white pixel.
  std::vector<uint8_t> seen(static_cast<size_t>(sw));
  // seen uses bit 1 for a black pixel and bit 2 for a white one; want picks the colour whose
  // presence decides.
  const uint8_t want = blackWins ? 1 : 2;
  for (int j = 0; j < dh; ++j) {
    const int y0 = j == 0 ? 0 : std::min(TruncInt(gy * (j - 1)), sh - 1);
    const int y1 = j == 0 ? 0 : std::clamp(TruncInt(gy * j), y0, sh - 1);
    std::fill(seen.begin(), seen.end(), 0);
    for (int y = y0; y <= y1; ++y) {
      const uint8_t* s = src.Scanline(y);
      for (int x = 0; x < sw; ++x) {
        if (bits) {
          // A set bit counts as white here, a clear bit as black.
          seen[x] |= GetBit(s, x) ? 2 : 1;
        } else {
          const uint8_t* q = s + 3 * int64_t(x);
          // A pixel counts as black only if all channels are below 128 and as white only if all
          // are above 128. Anything else, a channel of exactly 128 for instance, marks nothing.
          if (q[0] < 128 && q[1] < 128 && q[2] < 128)
            seen[x] |= 1;
          else if (q[0] > 128 && q[1] > 128 && q[2] > 128)
            seen[x] |= 2;
        }
      }
    }
    uint8_t* d = dst.Scanline(j);
    for (int k = 0; k < dw; ++k) {
      bool hit = false;
      for (int x = x0[k]; x <= x1[k] && !hit; ++x) hit = (seen[x] & want) != 0;
      // Black wins: white unless a black pixel was seen; white wins: the reverse.
      PutBit(d, k, blackWins ? !hit : hit);
    }
  }
}

// ---------------------------------------------------------------------------
// 1-bit sources with rfFastLinear, rfBilinear, rfBicubic (destination ieRGB24)

void BitsInterpolate(TIEBitmap& src, TIEBitmap& dst) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  // Both axes use a 17-bit fraction: with a = 0, b = 255 and frac = 65536 the value is 127.
  const double sx = double(dw) / sw, sy = double(dh) / sh;
  std::vector<int> left(static_cast<size_t>(dw)), frac(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    const double g = i / sx;
    left[i] = std::min(TruncInt(g), sw - 1);
    frac[i] = TruncInt((g - left[i]) * 131072);
  }
  // The work raster has one byte per pixel: levels 0 or 255 after horizontal interpolation.
  TIEWorkBitmap work(dw, sh, 8);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* o = work.Scanline(y);
    for (int i = 0; i < dw; ++i) {
      const int a = GetBit(s, left[i]) ? 255 : 0;
      const int b = GetBit(s, std::min(left[i] + 1, sw - 1)) ? 255 : 0;
      o[i] = static_cast<uint8_t>(a + (((b - a) * frac[i]) >> 17));
    }
  }
  for (int j = 0; j < dh; ++j) {
    const double g = j / sy;
    const int l = std::min(TruncInt(g), sh - 1);
    const int m = TruncInt((g - l) * 131072);
    const uint8_t* a = work.Scanline(l);
    const uint8_t* b = work.Scanline(std::min(l + 1, sh - 1));
    uint8_t* d = dst.Scanline(j);
    for (int i = 0; i < dw; ++i, d += 3)
      d[0] = d[1] = d[2] = static_cast<uint8_t>(a[i] + (((b[i] - a[i]) * m) >> 17));
  }
}

void BitsBlockMean(TIEBitmap& src, TIEBitmap& dst) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  const double cx = double(sw) / dw, cy = double(sh) / dh;
  std::vector<int> x0(static_cast<size_t>(dw)), x1(static_cast<size_t>(dw));
  for (int k = 0; k < dw; ++k) {
    // Each box spans cx / 2 on either side of cx x k, clamped to the image: cx = 4 and k = 1 gives
    // columns 2 to 6.
    x0[k] = std::clamp(TruncInt(cx * k - cx / 2), 0, sw - 1);
    x1[k] = std::clamp(TruncInt(cx * k + cx / 2), 0, sw - 1);
  }
  // Set bits per source column over the block's rows, then prefix sums.
  std::vector<int64_t> ones(size_t(sw) + 1);
  for (int j = 0; j < dh; ++j) {
    const int y0 = std::clamp(TruncInt(cy * j - cy / 2), 0, sh - 1);
    // The lower edge adds trunc(cy) / 2 rather than cy / 2: cy = 2.5 and j = 1 gives rows 1 to 3.
    const int y1 = std::clamp(TruncInt(std::trunc(cy) / 2 + cy * j), 0, sh - 1);
    std::fill(ones.begin(), ones.end(), 0);
    for (int y = y0; y <= y1; ++y) {
      const uint8_t* s = src.Scanline(y);
      for (int x = 0; x < sw; ++x) ones[x + 1] += GetBit(s, x);
    }
    for (int x = 0; x < sw; ++x) ones[x + 1] += ones[x];
    const int rowsN = y1 >= y0 ? y1 - y0 + 1 : 0;
    uint8_t* d = dst.Scanline(j);
    for (int k = 0; k < dw; ++k, d += 3) {
      // The block's pixel count is columns times rows. An empty block writes 0.
      const int64_t count = int64_t(x1[k] >= x0[k] ? x1[k] - x0[k] + 1 : 0) * rowsN;
      const int64_t n = x1[k] >= x0[k] ? ones[x1[k] + 1] - ones[x0[k]] : 0;
      // 255 x n passes 2^31 on blocks of more than 8.4 million pixels.
      d[0] = d[1] = d[2] = count ? static_cast<uint8_t>(255 * int64_t(n) / count) : 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Readers and writers for the separable methods

RowReader DirectReader(TIEBitmap& b) {
  return [&b](int y) -> const uint8_t* { return b.Scanline(y); };
}

// Each row is widened to 0 or 255 per pixel in the one shared buffer. The buffer is captured by
// reference, so it must outlive the reader, and each row replaces the last.
RowReader BitsReader(TIEBitmap& b, std::vector<uint8_t>& buffer) {
  buffer.resize(size_t(b.Width()));
  return [&b, &buffer](int y) -> const uint8_t* {
    const uint8_t* s = b.Scanline(y);
    for (size_t x = 0; x < buffer.size(); ++x) buffer[x] = GetBit(s, int(x)) ? 255 : 0;
    return buffer.data();
  };
}

RowWriter DirectWriter(TIEBitmap& b, int channels) {
  const size_t n = size_t(b.Width()) * channels;
  return [&b, n](int y, const uint8_t* row) { std::memcpy(b.Scanline(y), row, n); };
}

// One gray channel into all three channels of an ieRGB24 row.
RowWriter GrayToRGBWriter(TIEBitmap& b) {
  const int w = b.Width();
  // Captured by value: the destination width, read once when the writer is made.
  return [&b, w](int y, const uint8_t* row) {
    uint8_t* d = b.Scanline(y);
    for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = row[x];
  };
}

// Any filter whose value lies from rfTriangle to rfLinear counts as a kernel filter.
bool IsKernel(TResampleFilter f) {
  return f >= rfTriangle && f <= rfLinear;
}

// Copies rows of equal size and format (the "assign" of unit scale).
void CopyPixels(TIEBitmap& src, TIEBitmap& dst) {
  EnsureFormat(dst, src.PixelFormat());
  // Only the overlap is copied: the shorter row length over the smaller height.
  const size_t n = size_t(std::min(src.RowLength(), dst.RowLength()));
  for (int y = 0; y < std::min(src.Height(), dst.Height()); ++y)
    std::memcpy(dst.Scanline(y), src.Scanline(y), n);
  if (src.PixelFormat() == ie8pal && src.Palette())
    dst.CopyPaletteFrom(src.Palette(), src.PaletteCount());
}

void ResampleColour(TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter,
                    const TIEProgressFunc& progress) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  const TIEBitmapFormat sf = src.PixelFormat();
  const bool project = filter == rfProjectBW || filter == rfProjectWB;
  const bool handled = sf == ieRGB24 || sf == ie1bit;
  // Nearest sampling covers rfNone, formats other than ieRGB24 and ie1bit, a 1 x 1 colour source
  // with a kernel filter, and filter values past the end of the list.
  if (filter == rfNone || !handled || (IsKernel(filter) && sw == 1 && sh == 1 && sf != ie1bit) ||
      static_cast<unsigned>(filter) >= kResampleFilterCount) {
    // Formats and sizes the filtered methods do not handle keep their
    // content by nearest sampling rather than leaving the new image blank.
    EnsureFormat(dst, sf);
    NearestSample(src, dst, progress);
    return;
  }
  if (project) {
    EnsureFormat(dst, ie1bit);
    Project(src, dst, filter == rfProjectBW);
    return;
  }
  if (sf == ie1bit) {
    const double sx = double(dw) / sw, sy = double(dh) / sh;
    // At unit scale a non-kernel filter copies the 1-bit image as it is and keeps its format.
    // Every other 1-bit path produces ieRGB24.
    if (!IsKernel(filter) && sx == 1 && sy == 1) {
      CopyPixels(src, dst);
      return;
    }
    EnsureFormat(dst, ieRGB24);
    if (IsKernel(filter) && sw == 1 && sh == 1) {
      // Nothing to filter: the one pixel's level everywhere.
      dst.Fill(GetBit(src.Scanline(0), 0) ? 0xFFFFFF : 0);
    } else if (IsKernel(filter)) {
      std::vector<uint8_t> buffer;
      KernelResample(sw, sh, dw, dh, 1, filter, BitsReader(src, buffer), GrayToRGBWriter(dst),
                     progress);
    } else if (sx >= 1 || sy >= 1) {
      BitsInterpolate(src, dst);
    } else {
      BitsBlockMean(src, dst);
    }
    return;
  }
  EnsureFormat(dst, ieRGB24);
  if (filter == rfFastLinear)
    FastLinear(sw, sh, dw, dh, 3, DirectReader(src), DirectWriter(dst, 3), progress);
  else if (filter == rfBilinear || filter == rfBicubic)
    AreaIntegrate(src, dst, filter == rfBicubic, progress);
  else
    KernelResample(sw, sh, dw, dh, 3, filter, DirectReader(src), DirectWriter(dst, 3), progress);
}

void ResampleAlpha(TIEBitmap& sa, TIEBitmap& da, TResampleFilter filter) {
  const int sw = sa.Width(), sh = sa.Height(), dw = da.Width(), dh = da.Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // The alpha channel takes the kernel path for kernel filters and FastLinear for every other
  // filter below the count, the area and projection filters included.
  if (filter == rfNone || (IsKernel(filter) && sw == 1 && sh == 1) ||
      static_cast<unsigned>(filter) >= kResampleFilterCount)
    NearestSample(sa, da, {});
  else if (IsKernel(filter))
    KernelResample(sw, sh, dw, dh, 1, filter, DirectReader(sa), DirectWriter(da, 1), {});
  else
    FastLinear(sw, sh, dw, dh, 1, DirectReader(sa), DirectWriter(da, 1), {});
}

}  // namespace

// Kernel values as a function of distance. At 0, triangle, Hermite, nearest, linear and Lanczos
// give 1, bell gives 0.75, B-spline 2/3 and Mitchell 16/18.
double ResampleKernel(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle:
      return a < 1 ? 1 - a : 0;
    case rfHermite:
      return a < 1 ? 2 * a * a * a - 3 * a * a + 1 : 0;
    case rfBell:
      if (a < 0.5) return 0.75 - x * x;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0;
    case rfBSpline:
      if (a < 1) return a * a * a / 2 - x * x + 2.0 / 3;
      if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
      return 0;
    case rfLanczos3: {
      if (a >= 3) return 0;
      auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(kPi * v) / (kPi * v); };
      return sinc(x) * sinc(x / 3);
    }
    case rfMitchell:
      if (a < 1) return (7 * a * a * a - 12 * x * x + 16.0 / 3) / 6;
      if (a < 2) return (-7.0 / 3 * a * a * a + 12 * x * x - 20 * a + 32.0 / 3) / 6;
      return 0;
    case rfNearest:
      // The half-open interval gives a point exactly 0.5 away to one neighbour only: x = 0.5
      // counts, x = -0.5 does not.
      return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case rfLinear:
      if (x >= -1 && x < 0) return 1 + x;
      if (x >= 0 && x < 1) return 1 - x;
      return 0;
    default:
      return 0;
  }
}

// Support radii match the kernels' non-zero ranges; any other filter gets 0.
double ResampleSupport(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle:
    case rfHermite:
    case rfNearest:
    case rfLinear:
      return 1.0;
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 0.0;
  }
}

// -1 on one side derives that side from the source aspect, 0 keeps the source size, and other
// negatives use their magnitude. A 400 x 300 source with width -1 and height 150 gives 200 x 150.
bool ResampleTargetSize(int32_t width, int32_t height, int srcW, int srcH, int& w, int& h) {
  if (width < 0 && height < 0) return false;
  if (srcW <= 0 || srcH <= 0) return false;
  auto magnitude = [](int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); };
  int64_t tw = width == -1 ? int64_t(height) * srcW / srcH : width != 0 ? magnitude(width) : srcW;
  tw = std::clamp<int64_t>(tw, 1, INT32_MAX);
  // th is derived from tw after its clamp, so a derived height follows the clamped width.
  int64_t th = height == -1 ? tw * srcH / srcW : height != 0 ? magnitude(height) : srcH;
  th = std::clamp<int64_t>(th, 1, INT32_MAX);
  w = static_cast<int>(tw);
  h = static_cast<int>(th);
  return true;
}

void ResampleCore(TIEBitmap& source, TIEBitmap& destination, TResampleFilter filter,
                  const TIEProgressFunc& progress) {
  // Nothing is done for an empty source or a destination without area.
  if (source.IsEmpty() || destination.Width() <= 0 || destination.Height() <= 0) return;
  TIEBitmap* sa = source.AlphaChannelIfAny();
  // Applies only when the alpha channel matches the colour image pixel for pixel.
  if (sa && source.PixelFormat() == ieRGB24 && sa->Width() == source.Width() &&
      sa->Height() == source.Height()) {
    // Invisible pixels would otherwise bleed their colour into visible ones.
    const int w = source.Width();
    std::vector<uint8_t> alphaRow(static_cast<size_t>(w));
    for (int y = 0; y < source.Height(); ++y) {
      std::memcpy(alphaRow.data(), sa->Scanline(y), alphaRow.size());
      uint8_t* p = source.Scanline(y);
      for (int x = 0; x < w; ++x, p += 3)
        if (alphaRow[x] == 0) p[0] = p[1] = p[2] = 128;
    }
  }
  ResampleColour(source, destination, filter, progress);
  if (sa) {
    TIEBitmap& da = destination.AlphaChannel();
    ResampleAlpha(*sa, da, filter);
    // The alpha flag carries over from the source alpha channel.
    da.SetAlphaFull(sa->AlphaFull());
  }
}

// ---------------------------------------------------------------------------
// The operations

void TImageProc::Resample(int32_t width, int32_t height, TResampleFilter filter) {
  if (!PrepareImage({})) return;
  int w = 0, h = 0;
  // Both sides negative leave nothing to derive a size from; the image
  // stays as it is rather than being emptied.
  if (image_->IsEmpty() ||
      !ResampleTargetSize(width, height, image_->Width(), image_->Height(), w, h))
    return;
  if (AutoUndo)
    SaveUndoCaptioned("Resample " + std::to_string(width) + "," + std::to_string(height));
  {
    // The result is built in its own bitmap while the current image is read, then assigned over
    // it.
    TIEBitmap result;
    result.Allocate(w, h, image_->PixelFormat());
    ResampleCore(*image_, result, filter, ProgressFunc());
    image_->Assign(result);
  }
  FinishOperation();
}

void TImageProc::ImageResize(int32_t newWidth, int32_t newHeight, uint8_t horizontalAlign,
                             uint8_t verticalAlign) {
  if (!PrepareImage({})) return;
  // A zero side returns before any undo is saved.
  if (newWidth == 0 || newHeight == 0) return;
  if (AutoUndo)
    SaveUndoCaptioned("ImageResize " + std::to_string(newWidth) + "," + std::to_string(newHeight));
  // A source smaller than 2 x 2 is first filled with the background, and that fill is what the
  // resize keeps.
  if (image_->Width() < 2 && image_->Height() < 2) Clear();
  image_->Resize(newWidth, newHeight, Background(), 255, horizontalAlign, verticalAlign);
  FinishOperation();
}

void TImageProc::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!BeginOperation({}, "Crop")) return;
  TIEBitmap& im = *image_;
  // The corners are inclusive: x1 = 10, x2 = 19 gives a width of 10.
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  // Empty images, reversed corners and sizes beyond int32 leave the image unchanged, though
  // FinishOperation still runs.
  if (!im.IsEmpty() && w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) {
    TIEBitmap cut;
    cut.Allocate(int(w), int(h), im.PixelFormat());
    // The palette goes with the indexes, or the cut image loses its colours.
    if (im.PixelFormat() == ie8pal && im.Palette())
      cut.CopyPaletteFrom(im.Palette(), im.PaletteCount());
    im.CopyRectTo(cut, x1, y1, 0, 0, int(w), int(h));
    if (TIEBitmap* alpha = im.AlphaChannelIfAny()) {
      // Cut first, so that the image keeps an alpha channel of its new size.
      TIEBitmap cutAlpha;
      cutAlpha.Allocate(int(w), int(h), ie8gray);
      alpha->CopyRectTo(cutAlpha, x1, y1, 0, 0, int(w), int(h));
      // The alpha channel gets the cut of the same rectangle before the image does.
      alpha->CopyFrom(cutAlpha);
    }
    im.CopyFrom(cut);
  }
  FinishOperation();
}

void TImageProc::Clear() {
  if (!BeginOperation({}, "Clear")) return;
  image_->Fill(Background());
  FinishOperation();
}

}  // namespace pv
