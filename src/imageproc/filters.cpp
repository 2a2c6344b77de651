// Neighbourhood filters: Blur (separable Gaussian in 16.16 fixed point) and
// AutoSharp (sharpening guided by the ISEF edge detector).
#include "imageproc/filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "imageproc/cpufeatures.h"
#include "platform/exceptions.h"
#include "platform/numeric.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PV_FILTERS_X86 1
#endif

namespace pv {

namespace {

// ---------------------------------------------------------------------------
// 1-D Gaussian line: out[i] = (32768 + sum_j k[j - r] x taps[j][i]) shr 16.
//
// Both passes reduce to this form: along a row the taps are one padded row
// (edge pixels replicated r times, which adds their weights up exactly as
// summing the outside weights onto the edge sample does) read at a stride
// of one pixel; down the columns the taps are 2r + 1 row buffers.

struct TLineKernel {
  int radius = 0;
  std::vector<uint32_t> k;  // k[j], j = 0 ... 2r (offset j - r)
  bool pairable = false;    // symmetric with every weight below 2^15
};

TLineKernel MakeLineKernel(const TGaussKernel& g) {
  TLineKernel lk;
  lk.radius = g.radius;
  lk.k.resize(static_cast<size_t>(2 * g.radius + 1));
  bool pairable = true;
  for (int d = -g.radius; d <= g.radius; ++d) {
    lk.k[static_cast<size_t>(d + g.radius)] = static_cast<uint32_t>(g.At(d));
    if (g.At(d) != g.At(-d) || g.At(d) < 0 || g.At(d) > 32767) pairable = false;
  }
  lk.pairable = pairable;
  return lk;
}

// The arithmetic of the rule, modulo 2^32 as the unsigned accumulator wraps.
void ConvolveScalar(const uint8_t* const* taps, const TLineKernel& lk, uint8_t* out, int from,
                    int n) {
  const int taps_n = 2 * lk.radius + 1;
  for (int i = from; i < n; ++i) {
    uint32_t acc = 32768u;
    for (int j = 0; j < taps_n; ++j) acc += lk.k[static_cast<size_t>(j)] * taps[j][i];
    out[i] = static_cast<uint8_t>(acc >> 16);
  }
}

#ifdef PV_FILTERS_X86
bool HasAVX2() {
  return IEUseAVX2();
}

// Words taps[-dist][i ...] + taps[dist][i ...] (the centre once) for 16 outputs.
__attribute__((target("avx2"))) inline __m256i MirrorSum(const uint8_t* const* mid, int dist,
                                                         int i) {
  __m256i s =
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid[-dist] + i)));
  if (dist > 0)
    s = _mm256_add_epi16(
        s, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid[dist] + i))));
  return s;
}

// 16 outputs at a time. Mirror taps share a weight, so their sum (at most
// 510) pairs with the next distance's sum in one 16-bit multiply-add; every
// product and partial sum stays positive and below 2^31, so the dwords hold
// the same value as the unsigned rule. Returns the outputs done.
__attribute__((target("avx2"))) int ConvolveAVX2(const uint8_t* const* taps, const TLineKernel& lk,
                                                 uint8_t* out, int n) {
  const int r = lk.radius;
  const uint8_t* const* mid = taps + r;
  const int terms = r + 1;  // distance 0 (the centre) ... r
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i accLo = _mm256_set1_epi32(32768), accHi = accLo;
    for (int d = 0; d < terms; d += 2) {
      const __m256i a = MirrorSum(mid, d, i);
      const bool hasB = d + 1 < terms;
      const __m256i b = hasB ? MirrorSum(mid, d + 1, i) : _mm256_setzero_si256();
      const uint32_t ka = lk.k[static_cast<size_t>(r + d)];
      const uint32_t kb = hasB ? lk.k[static_cast<size_t>(r + d + 1)] : 0;
      const __m256i kk = _mm256_set1_epi32(static_cast<int>(ka | (kb << 16)));
      accLo = _mm256_add_epi32(accLo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), kk));
      accHi = _mm256_add_epi32(accHi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), kk));
    }
    // Lanes hold outputs 0-3 | 8-11 and 4-7 | 12-15; the in-lane packs put
    // them back in order, the permute joins the two lanes' bytes.
    const __m256i words =
        _mm256_packus_epi32(_mm256_srli_epi32(accLo, 16), _mm256_srli_epi32(accHi, 16));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  return i;
}
#endif

void ConvolveLine(const uint8_t* const* taps, const TLineKernel& lk, uint8_t* out, int n) {
  int done = 0;
#ifdef PV_FILTERS_X86
  if (lk.pairable && HasAVX2()) done = ConvolveAVX2(taps, lk, out, n);
#endif
  ConvolveScalar(taps, lk, out, done, n);
}

// ---------------------------------------------------------------------------
// ISEF edge detector

constexpr int kPad = 27;  // 25 + 2 on every side
constexpr int kInterior = 25;

// Padded rasters are addressed top-down, row-major, Wp floats per row.
struct TPadded {
  int w = 0, h = 0;
  size_t Index(int x, int y) const { return size_t(y) * size_t(w) + size_t(x); }
  bool Interior(int x, int y) const {
    return x >= kInterior && x <= w - kInterior - 1 && y >= kInterior && y <= h - kInterior - 1;
  }
};

// Periodic extension index: v mod n into 0 ... n - 1.
inline int Wrap(int64_t v, int n) {
  const int64_t m = v % n;
  return static_cast<int>(m < 0 ? m + n : m);
}

template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Recursive ISEF smoothing of the padded gray raster P into S: first down
// every column, then along every row, each line as the causal plus the
// shifted anticausal recursion. Lines of scratch suffice: the columns run
// side by side row by row, and a row's anticausal half is one running value.
// Also yields the sign raster L (interior and S - P > 0).
template <typename GrayRows>
void IsefSmooth(const TPadded& g, double b, GrayRows& P, std::vector<float>& S,
                std::vector<uint8_t>& L) {
  const double b1 = (1.0 - b) / (1.0 + b), b2 = b * b1;
  const int w = g.w, h = g.h;
  // Columns, causal half straight into S.
  {
    const uint8_t* p = P.Row(0);
    float* s = &S[0];
    for (int x = 0; x < w; ++x) s[x] = static_cast<float>(b1 * p[x]);
    for (int y = 1; y < h; ++y) {
      p = P.Row(y);
      s = &S[g.Index(0, y)];
      const float* prev = s - w;
      for (int x = 0; x < w; ++x) s[x] = static_cast<float>(b1 * p[x] + b * prev[x]);
    }
  }
  // Columns, anticausal half: out[t] = A[t] + C[t + 1].
  {
    std::vector<float> c(static_cast<size_t>(w));
    const uint8_t* p = P.Row(h - 1);
    for (int x = 0; x < w; ++x) c[x] = static_cast<float>(b2 * p[x]);
    for (int y = h - 2; y >= 0; --y) {
      p = P.Row(y);
      float* s = &S[g.Index(0, y)];
      for (int x = 0; x < w; ++x) {
        s[x] = static_cast<float>(double(s[x]) + double(c[x]));
        c[x] = static_cast<float>(b2 * p[x] + b * c[x]);
      }
    }
  }
  // Rows, then the sign of S - F. Rows go four at a time where they can:
  // their recursions are independent chains whose latencies then overlap,
  // and each row's arithmetic stays exactly as it is alone.
  std::vector<float> a(size_t(4) * size_t(w));
  auto rows = [&](int y, auto n) {
    constexpr int N = decltype(n)::value;
    float* s[N];
    float* ak[N];
    for (int k = 0; k < N; ++k) {
      s[k] = &S[g.Index(0, y + k)];
      ak[k] = &a[size_t(k) * size_t(w)];
      ak[k][0] = static_cast<float>(b1 * s[k][0]);
    }
    for (int x = 1; x < w; ++x)
      for (int k = 0; k < N; ++k) ak[k][x] = static_cast<float>(b1 * s[k][x] + b * ak[k][x - 1]);
    float c[N];
    for (int k = 0; k < N; ++k) {
      c[k] = static_cast<float>(b2 * s[k][w - 1]);
      s[k][w - 1] = ak[k][w - 1];
    }
    for (int x = w - 2; x >= 0; --x)
      for (int k = 0; k < N; ++k) {
        const float in = s[k][x];
        s[k][x] = static_cast<float>(double(ak[k][x]) + double(c[k]));
        c[k] = static_cast<float>(b2 * in + b * c[k]);
      }
    for (int k = 0; k < N; ++k) {
      const uint8_t* p = P.Row(y + k);
      uint8_t* l = &L[g.Index(0, y + k)];
      const bool rowInside = y + k >= kInterior && y + k <= h - kInterior - 1;
      for (int x = 0; x < w; ++x)
        l[x] =
            rowInside && x >= kInterior && x <= w - kInterior - 1 && s[k][x] > float(p[x]) ? 1 : 0;
    }
  };
  int y = 0;
  for (; y + 4 <= h; y += 4) rows(y, std::integral_constant<int, 4>{});
  for (; y < h; ++y) rows(y, std::integral_constant<int, 1>{});
}

#ifdef PV_FILTERS_X86
// Window sums of the adaptive gradient for four neighbouring pixels, one per
// lane, each lane adding its terms in the same order and with the same
// operations as the scalar loop (products by 1.0 or 0.0, then sums), so
// every lane's doubles are the scalar ones.
__attribute__((target("avx2"))) void WindowSums4(const float* s, const uint8_t* l, ptrdiff_t w,
                                                 int half, double sumOn[4], double sumOff[4],
                                                 int numOn[4]) {
  __m256d on = _mm256_setzero_pd(), off = _mm256_setzero_pd();
  __m128i count = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  const __m256d one = _mm256_set1_pd(1.0);
  for (int dy = -half; dy <= half; ++dy) {
    const ptrdiff_t wr = dy * w;
    for (int dx = -half; dx <= half; ++dx) {
      const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(s + wr + dx));
      int32_t bytes;
      std::memcpy(&bytes, l + wr + dx, 4);
      // 1 where the sign byte is nonzero, per 32-bit lane.
      const __m128i flag = _mm_andnot_si128(
          _mm_cmpeq_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)), zero), _mm_set1_epi32(1));
      const __m256d onMask = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_sub_epi32(zero, flag)));
      const __m256d vOn = _mm256_mul_pd(v, _mm256_and_pd(onMask, one));
      on = _mm256_add_pd(on, vOn);
      off = _mm256_add_pd(off, _mm256_sub_pd(v, vOn));
      count = _mm_add_epi32(count, flag);
    }
  }
  _mm256_storeu_pd(sumOn, on);
  _mm256_storeu_pd(sumOff, off);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(numOn), count);
}
#endif

// Adaptive gradient at candidate pixels (zero crossings of S - F with the
// slope test of the first neighbour that leaves the positive region),
// written over S itself: a row's gradients wait in a small ring until no
// window reads that row of S any more, so the gradient raster takes no
// memory of its own. Outside the interior the result is 0.
void IsefGradient(const TPadded& g, int windowSize, std::vector<float>& S,
                  const std::vector<uint8_t>& L) {
  const int half = windowSize / 2;
  const ptrdiff_t w = g.w;
  const int reach = std::max(half, 1);  // rows of S read above and below
  const int lag = reach + 1;
  std::vector<float> ring(size_t(lag) * size_t(w));
  const int first = kInterior, last = g.h - kInterior - 1;
  auto flush = [&](int y) {
    std::memcpy(&S[g.Index(0, y)], &ring[size_t(y % lag) * size_t(w)], size_t(w) * sizeof(float));
  };
  auto isCandidate = [&](size_t i) {
    if (L[i] != 1) return false;
    if (L[i + w] == 0) return S[i + w] - S[i - w] > 0;
    if (L[i + 1] == 0) return S[i + 1] - S[i - 1] > 0;
    if (L[i - w] == 0) return S[i + w] - S[i - w] < 0;
    if (L[i - 1] == 0) return S[i + 1] - S[i - 1] < 0;
    return false;
  };
  auto gradient = [&](double sumOn, double sumOff, int numOn) {
    const int numOff = windowSize * windowSize - numOn;
    const double meanOn = sumOn != 0 ? sumOn / numOn : 0.0;
    const double meanOff = sumOff != 0 ? sumOff / numOff : 0.0;
    return static_cast<float>(meanOff - meanOn);
  };
#ifdef PV_FILTERS_X86
  const bool vector = HasAVX2();
#endif
  const int x0 = kInterior, x1 = g.w - kInterior - 1;
  for (int y = first; y <= last; ++y) {
    const size_t rowStart = g.Index(0, y);
    float* out = &ring[size_t(y % lag) * size_t(w)];
    std::fill(out, out + w, 0.0f);
    int x = x0;
#ifdef PV_FILTERS_X86
    // Four neighbouring pixels side by side, each lane with its own sums in
    // the window's order; only the candidates keep their lane's result.
    if (vector) {
      for (; x + 3 <= x1; x += 4) {
        const size_t i = rowStart + size_t(x);
        const bool cand[4] = {isCandidate(i), isCandidate(i + 1), isCandidate(i + 2),
                              isCandidate(i + 3)};
        if (!(cand[0] || cand[1] || cand[2] || cand[3])) continue;
        double sumOn[4], sumOff[4];
        int numOn[4];
        WindowSums4(&S[i], &L[i], w, half, sumOn, sumOff, numOn);
        for (int k = 0; k < 4; ++k)
          if (cand[k]) out[x + k] = gradient(sumOn[k], sumOff[k], numOn[k]);
      }
    }
#endif
    for (; x <= x1; ++x) {
      const size_t i = rowStart + size_t(x);
      if (!isCandidate(i)) continue;
      // Branch-free: adding 0.0 leaves a sum as it was, so both sums keep
      // the window's order while the unpredictable on/off test costs no jumps
      // (the values are finite and not negative).
      double sumOn = 0, sumOff = 0;
      int numOn = 0;
      const float* sc = &S[i];
      const uint8_t* lc = &L[i];
      for (int dy = -half; dy <= half; ++dy) {
        const ptrdiff_t wr = dy * w;
        for (int dx = -half; dx <= half; ++dx) {
          const double v = sc[wr + dx];
          const int on = lc[wr + dx] != 0;
          // v x 1 and v - v are exact: the same terms as a branch would add.
          const double vOn = v * double(on);
          sumOn += vOn;
          sumOff += v - vOn;
          numOn += on;
        }
      }
      out[x] = gradient(sumOn, sumOff, numOn);
    }
    if (y - reach >= first) flush(y - reach);
  }
  for (int y = std::max(first, last - reach + 1); y <= last; ++y) flush(y);
  for (int y = 0; y < std::min(first, g.h); ++y) std::fill_n(&S[g.Index(0, y)], size_t(w), 0.0f);
  for (int y = std::max(last + 1, 0); y < g.h; ++y) std::fill_n(&S[g.Index(0, y)], size_t(w), 0.0f);
}

// High threshold from the histogram of the interior gradients.
double IsefHighThreshold(const TPadded& g, double ratio, const std::vector<float>& R) {
  double vmin = std::fabs(R[g.Index(20, 20)]), vmax = vmin;
  for (int y = kInterior; y <= g.h - kInterior - 1; ++y)
    for (int x = kInterior; x <= g.w - kInterior - 1; ++x) {
      const double v = R[g.Index(x, y)];
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  const double scale = 256.0 / (vmax - vmin + 1.0);
  std::array<int64_t, 256> hist{};
  for (int y = kInterior; y <= g.h - kInterior - 1; ++y)
    for (int x = kInterior; x <= g.w - kInterior - 1; ++x) {
      const double bin = std::trunc(scale * (double(R[g.Index(x, y)]) - vmin));
      // Within 0 ... 255 by construction; the clamp keeps rounding at the
      // top from indexing past the table.
      hist[static_cast<size_t>(std::clamp(bin, 0.0, 255.0))]++;
    }
  // Compared as doubles so that no ratio can overflow an integer count.
  const double wanted = std::trunc(double(g.h) * ratio * double(g.w));
  int k = 255;
  int64_t count = hist[255];
  while (double(count) < wanted) {
    --k;
    if (k < 0) break;
    count += hist[static_cast<size_t>(k)];
  }
  return k / scale + vmin;
}

// Hysteresis tracing. Each trace marks a pixel and then follows only the
// first neighbour (in the fixed order) that can still be marked; a failed
// neighbour test changes nothing, so the nested calls are a walk and the
// explicit stack needs just the current position.
void IsefTrace(const TPadded& g, double high, double low, const std::vector<float>& R,
               std::vector<uint8_t>& T) {
  static constexpr int kNx[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  static constexpr int kNy[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  auto traceable = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= g.w || y >= g.h) return false;
    const size_t i = g.Index(x, y);
    return T[i] == 0 && R[i] != 0;
  };
  for (int y = kInterior; y <= g.h - kInterior - 1; ++y)
    for (int x = kInterior; x <= g.w - kInterior - 1; ++x) {
      if (!(double(R[g.Index(x, y)]) > high)) continue;
      int cx = x, cy = y;
      if (!traceable(cx, cy)) continue;
      for (;;) {
        const size_t i = g.Index(cx, cy);
        T[i] = double(R[i]) > low ? 1 : 255;
        int n = 0;
        while (n < 8 && !traceable(cx + kNx[n], cy + kNy[n])) ++n;
        if (n == 8) break;
        cx += kNx[n];
        cy += kNy[n];
      }
    }
}

}  // namespace

void ISEFTrace(int w, int h, double high, double low, const std::vector<float>& R,
               std::vector<uint8_t>& T) {
  IsefTrace(TPadded{w, h}, high, low, R, T);
}

// ---------------------------------------------------------------------------
// Gaussian

TGaussKernel MakeGaussKernel(double sigma) {
  TGaussKernel g;
  double sum = 0;
  for (int d = -TGaussKernel::kMaxRadius; d <= TGaussKernel::kMaxRadius; ++d) {
    const long double q = static_cast<long double>(d) / sigma;
    const double w = static_cast<double>(std::exp(-q * q / 2.0L));
    g.weights[static_cast<size_t>(d + TGaussKernel::kMaxRadius)] = w;
    sum += w;
  }
  for (size_t i = 0; i < g.k.size(); ++i)
    g.k[i] = static_cast<int32_t>(std::nearbyint(g.weights[i] * 65536.0 / sum));
  int r = TGaussKernel::kMaxRadius;
  while (r > 1 && g.At(r) == 0 && g.At(-r) == 0) --r;
  g.radius = r;
  return g;
}

void GaussianBlur(TIEBitmap& image, double radius, const TIEProgressFunc& progress) {
  // Written as a negation so that a NaN radius also does nothing.
  if (!(radius > 0)) return;
  const TIEBitmapFormat f = image.PixelFormat();
  if ((f != ie8gray && f != ieRGB24) || image.IsEmpty()) return;
  const TLineKernel lk = MakeLineKernel(MakeGaussKernel(radius));
  const int r = lk.radius, bpp = f == ieRGB24 ? 3 : 1;
  const int W = image.Width(), H = image.Height();
  const int n = W * bpp;  // fits: the buffer holds such a row
  const size_t rowBytes = static_cast<size_t>(n);

  // Row-filtered lines, a window of 2r + 1 (or H) kept in a ring.
  const int slots = std::min(2 * r + 1, H);
  std::vector<uint8_t> ring(rowBytes * size_t(slots));
  std::vector<uint8_t> padded(rowBytes + size_t(2 * r * bpp));
  std::vector<const uint8_t*> hTaps(static_cast<size_t>(2 * r + 1));
  for (int j = 0; j <= 2 * r; ++j) hTaps[size_t(j)] = padded.data() + size_t(j) * size_t(bpp);
  std::vector<const uint8_t*> vTaps(static_cast<size_t>(2 * r + 1));
  auto slot = [&](int y) { return ring.data() + size_t(y % slots) * rowBytes; };

  // Reports the rule's steps (after row y: y x 100 / (W + H); after column x:
  // (H + x) x 100 / (W + H)) spread over the single sweep of output rows.
  const int64_t steps = int64_t(W) + H;
  int64_t reported = 0;

  int next = 0;  // next source row to filter along
  for (int y = 0; y < H; ++y) {
    for (const int last = std::min(y + r, H - 1); next <= last; ++next) {
      const uint8_t* src = image.Scanline(next);
      uint8_t* p = padded.data();
      for (int i = 0; i < r; ++i, p += bpp) std::memcpy(p, src, size_t(bpp));
      std::memcpy(p, src, rowBytes);
      p += rowBytes;
      for (int i = 0; i < r; ++i, p += bpp) std::memcpy(p, src + n - bpp, size_t(bpp));
      ConvolveLine(hTaps.data(), lk, slot(next), n);
    }
    for (int j = 0; j <= 2 * r; ++j) vTaps[size_t(j)] = slot(std::clamp(y + j - r, 0, H - 1));
    ConvolveLine(vTaps.data(), lk, image.Scanline(y), n);
    if (progress) {
      const int64_t until = (int64_t(y) + 1) * steps / H;
      for (; reported < until; ++reported) progress(static_cast<int>(reported * 100 / steps));
    }
  }
}

void TImageProc::Blur(double radius) {
  if (!BeginOperation({ie8gray, ieRGB24}, "Blur " + IEFloatToStr(radius))) return;
  GaussianBlur(*image_, radius, ProgressFunc());
  FinishOperation();
}

// ---------------------------------------------------------------------------
// ISEF and AutoSharp

void ISEFEdgeMap(TIEBitmap& source, TIEBitmap& edges, const TISEFParams& params) {
  const int W = source.Width(), H = source.Height();
  // The map is allocated last, after the rasters are gone, to keep the peak low.
  auto blankMap = [&] {
    edges.Allocate(W, H, ie8gray);
    if (!edges.IsEmpty()) edges.Fill(255);
  };
  if (W <= 0 || H <= 0 || source.PixelFormat() != ieRGB24) {
    blankMap();
    return;
  }
  if (W > INT_MAX - 2 * kPad || H > INT_MAX - 2 * kPad)
    throw EOutOfMemory("Image too large for the edge detector");
  TPadded g{W + 2 * kPad, H + 2 * kPad};
  const size_t count = size_t(g.w) * size_t(g.h);
  const int windowSize = std::clamp(params.windowSize | 1, 1, 2 * kInterior + 1);

  // The padded gray raster is not kept: its rows are made again from the
  // source whenever a pass needs them (three times), which saves a byte per
  // pixel at the detector's peak.
  struct GrayRows {
    TIEBitmap& source;
    int W, H, w;
    std::vector<uint8_t> gray, row;
    const uint8_t* Row(int y) {
      const uint8_t* s = source.Scanline(Wrap(int64_t(y) - kPad, H));
      for (int x = 0; x < W; ++x, s += 3) gray[size_t(x)] = uint8_t(GrayOf(s[2], s[1], s[0]));
      for (int x = 0, sx = Wrap(-kPad, W); x < w; ++x) {
        row[size_t(x)] = gray[size_t(sx)];
        if (++sx == W) sx = 0;
      }
      return row.data();
    }
  } P{source, W, H, g.w, std::vector<uint8_t>(size_t(W)), std::vector<uint8_t>(size_t(g.w))};
  std::vector<float> S(count);
  std::vector<uint8_t> L(count);
  IsefSmooth(g, params.smoothing, P, S, L);

  IsefGradient(g, windowSize, S, L);
  std::vector<float> R = std::move(S);

  const double high = IsefHighThreshold(g, params.ratio, R);
  const double low = params.hysteresis ? high / 2 : high;
  std::vector<uint8_t>& T = L;  // the sign raster is spent; its memory traces
  std::fill(T.begin(), T.end(), uint8_t(0));
  IsefTrace(g, high, low, R, T);
  Release(R);
  blankMap();

  // Weak marks (255) count as no edge; only 1 becomes black.
  for (int y = 0; y + 1 < H; ++y) {
    uint8_t* e = edges.Scanline(y);
    const uint8_t* t = &T[g.Index(kPad, y + kPad)];
    for (int x = 1; x < W; ++x)
      if (t[x] == 1) e[x] = 0;
  }
}

void TImageProc::AutoSharp(int32_t intensity, double rate) {
  if (!BeginOperation({}, "AutoSharp")) return;
  TIEBitmap& im = *image_;
  if (!im.IsEmpty()) {
    // Other formats are read through an ieRGB24 copy.
    TIEBitmap converted;
    TIEBitmap* src = &im;
    if (im.PixelFormat() != ieRGB24) {
      converted.Assign(im);
      converted.RemoveAlphaChannel();
      converted.SetPixelFormat(ieRGB24);
      src = &converted;
    }
    const int W = src->Width(), H = src->Height();
    TIEBitmap blurred;
    TISEFParams params;
    params.ratio = rate;
    ISEFEdgeMap(*src, blurred, params);
    GaussianBlur(blurred, 4.0);

    std::array<int64_t, 256> amount;
    for (int v = 0; v < 256; ++v)
      amount[size_t(v)] = static_cast<int64_t>(std::nearbyint((255 - v) / 255.0 * intensity));

    // An ieRGB24 image takes the result in place, each row as soon as it is
    // done: the ring below keeps copies of the source rows that later
    // windows read. That spares a second image and the copy back.
    const bool inPlace = src == &im && im.RowAlignment() == 32;
    TIEBitmap out;
    if (!inPlace) out.Allocate(W, H, ieRGB24);
    TIEBitmap& dst = inPlace ? im : out;
    const size_t rowBytes = size_t(W) * 3;
    // Five source rows in a ring; a row in a temporary file is only valid
    // until the next Scanline call.
    std::vector<uint8_t> ring(rowBytes * 5);
    int ringRow[5] = {-1, -1, -1, -1, -1};
    auto row = [&](int y) -> const uint8_t* {
      uint8_t* slot = ring.data() + size_t(y % 5) * rowBytes;
      if (ringRow[y % 5] != y) {
        std::memcpy(slot, src->Scanline(y), rowBytes);
        ringRow[y % 5] = y;
      }
      return slot;
    };
    std::vector<int32_t> colSum(rowBytes);
    std::vector<int64_t> prefix(rowBytes + 3);
    std::vector<uint8_t> bRow(static_cast<size_t>(W));
    for (int y = 0; y < H; ++y) {
      const int y1 = std::max(0, y - 2), y2 = std::min(H - 1, y + 2);
      // Column sums over the window's rows other than y, then prefix sums
      // along the row: a window sum is two lookups minus column x itself.
      std::fill(colSum.begin(), colSum.end(), 0);
      for (int j = y1; j <= y2; ++j) {
        if (j == y) continue;
        const uint8_t* s = row(j);
        for (size_t i = 0; i < rowBytes; ++i) colSum[i] += s[i];
      }
      for (size_t i = 0; i < rowBytes; ++i) prefix[i + 3] = prefix[i] + colSum[i];
      const uint8_t* s = row(y);
      std::memcpy(bRow.data(), blurred.Scanline(y), bRow.size());
      uint8_t* o = dst.Scanline(y);
      const int dy = y2 - y1;
      for (int x = 0; x < W; ++x) {
        const int x1 = std::max(0, x - 2), x2 = std::min(W - 1, x + 2);
        const int div = (x2 - x1) * dy;
        const int64_t a = amount[bRow[size_t(x)]];
        for (int c = 0; c < 3; ++c) {
          const size_t ix = size_t(x) * 3 + size_t(c);
          const int v = s[ix];
          int mean = 0;
          if (div != 0) {
            const int64_t sum = prefix[size_t(x2) * 3 + 3 + size_t(c)] -
                                prefix[size_t(x1) * 3 + size_t(c)] - colSum[ix];
            // Inside the image the window is 4 x 4: a shift, since sums of
            // pixel values are never negative.
            mean = static_cast<int>(div == 16 ? sum >> 4 : sum / div);
          }
          // Trunc(n / 10 + v) is the integer quotient of n + 10 v by 10.
          o[ix] = ClampByte((int64_t(v - mean) * a + 10 * int64_t(v)) / 10);
        }
      }
      if (OnProgress) DoProgress(static_cast<int>(double(y) / H * 100));
    }
    if (inPlace) {
      // What assigning a fresh ieRGB24 result would leave: no alpha channel,
      // the full flag clear, the default black-and-white mode.
      im.RemoveAlphaChannel();
      im.SetAlphaFull(false);
      im.SetBlackWhiteMode(out.BlackWhiteMode());
    } else {
      im.Assign(out);
    }
  }
  FinishOperation();
}

}  // namespace pv
