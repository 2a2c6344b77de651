// Neighbourhood filters: Blur (separable Gaussian in 16.16 fixed point) and
// AutoSharp (sharpening guided by the ISEF edge detector).
#include "imageproc/filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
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

// Generic vectors wider than the baseline pass between inlined helpers
// only; their calling convention never crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// 16 outputs at a time from output `from` on. Mirror taps share a weight,
// so their sum (at most 510) pairs with the next distance's sum in one
// 16-bit multiply-add; every product and partial sum stays positive and
// below 2^31, so the dwords hold the same value as the unsigned rule.
// Returns the outputs done.
__attribute__((target("avx2"))) int ConvolveAVX2(const uint8_t* const* taps, const TLineKernel& lk,
                                                 uint8_t* out, int from, int n) {
  const int r = lk.radius;
  const uint8_t* const* mid = taps + r;
  const int terms = r + 1;  // distance 0 (the centre) ... r
  int i = from;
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

// The same arithmetic as ConvolveAVX2 on 32 outputs at a time.
__attribute__((target("avx512f,avx512bw"))) inline __m512i MirrorSum512(const uint8_t* const* mid,
                                                                        int dist, int i) {
  __m512i s =
      _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid[-dist] + i)));
  if (dist > 0)
    s = _mm512_add_epi16(
        s,
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid[dist] + i))));
  return s;
}

__attribute__((target("avx512f,avx512bw"))) int ConvolveAVX512(const uint8_t* const* taps,
                                                               const TLineKernel& lk, uint8_t* out,
                                                               int n) {
  const int r = lk.radius;
  const uint8_t* const* mid = taps + r;
  const int terms = r + 1;
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m512i accLo = _mm512_set1_epi32(32768), accHi = accLo;
    for (int d = 0; d < terms; d += 2) {
      const __m512i a = MirrorSum512(mid, d, i);
      const bool hasB = d + 1 < terms;
      const __m512i b = hasB ? MirrorSum512(mid, d + 1, i) : _mm512_setzero_si512();
      const uint32_t ka = lk.k[static_cast<size_t>(r + d)];
      const uint32_t kb = hasB ? lk.k[static_cast<size_t>(r + d + 1)] : 0;
      const __m512i kk = _mm512_set1_epi32(static_cast<int>(ka | (kb << 16)));
      accLo = _mm512_add_epi32(accLo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), kk));
      accHi = _mm512_add_epi32(accHi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), kk));
    }
    // Within each 128-bit lane the pack restores the order of the words;
    // the saturating narrow then keeps them in order.
    const __m512i words =
        _mm512_packus_epi32(_mm512_maskz_srli_epi32(__mmask16(0xFFFF), accLo, 16),
                            _mm512_maskz_srli_epi32(__mmask16(0xFFFF), accHi, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm512_maskz_cvtusepi16_epi8(__mmask32(0xFFFFFFFFu), words));
  }
  return i;
}
#endif

void ConvolveLine(const uint8_t* const* taps, const TLineKernel& lk, uint8_t* out, int n) {
  int done = 0;
#ifdef PV_FILTERS_X86
  if (lk.pairable && IEUseAVX512VBMI()) done = ConvolveAVX512(taps, lk, out, n);
  if (lk.pairable && HasAVX2()) done = ConvolveAVX2(taps, lk, out, done, n);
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

// Vector kernels, written once with the compiler's generic vectors and
// built for AVX-512, AVX2 and the baseline. Lanes are always independent
// outputs (pixels, or rows of a recursion), and each lane performs the
// scalar rule's operations in the scalar rule's order, so every path gives
// the same floats. The file is built with -ffp-contract=off: a fused
// multiply-add would round differently.
typedef double V8d __attribute__((vector_size(64)));
typedef float V8f __attribute__((vector_size(32)));
typedef int32_t V8i __attribute__((vector_size(32)));
typedef int64_t V8l __attribute__((vector_size(64)));
typedef uint8_t V8b __attribute__((vector_size(8)));
typedef double V16d __attribute__((vector_size(128)));
typedef float V16f __attribute__((vector_size(64)));
typedef int32_t V16i __attribute__((vector_size(64)));
typedef uint8_t V16b __attribute__((vector_size(16)));

template <typename V>
inline __attribute__((always_inline)) V LoadV(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V>
inline __attribute__((always_inline)) void StoreV(void* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Bytes to 32-bit lanes and back (values 0 ... 255), per instruction set:
// the compiler's generic conversions do these one lane at a time.
#define PV_AI inline __attribute__((always_inline))
#ifdef PV_FILTERS_X86
struct TIsaPlain {  // SSE2, the x86-64 baseline
  static PV_AI void Load8(const uint8_t* p, V8i& out) {
    const __m128i z = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
    const __m128i h[2] = {_mm_unpacklo_epi16(w, z), _mm_unpackhi_epi16(w, z)};
    std::memcpy(&out, h, sizeof out);
  }
  static PV_AI void Load16(const uint8_t* p, V16i& out) {
    const __m128i z = _mm_setzero_si128();
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
    const __m128i h[4] = {_mm_unpacklo_epi16(lo, z), _mm_unpackhi_epi16(lo, z),
                          _mm_unpacklo_epi16(hi, z), _mm_unpackhi_epi16(hi, z)};
    std::memcpy(&out, h, sizeof out);
  }
  static PV_AI void Store8(uint8_t* p, const V8i& v) {
    __m128i h[2];
    std::memcpy(h, &v, sizeof h);
    const __m128i w = _mm_packs_epi32(h[0], h[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
  }
  // The lanes of v where keep is set, packed to out; returns their number.
  static PV_AI int Compress8(const V8i& v, const V8i& keep, int32_t* out) {
    int m = 0;
    for (int k = 0; k < 8; ++k) {
      out[m] = v[k];
      m += keep[k] & 1;
    }
    return m;
  }
  static PV_AI void Store16(uint8_t* p, const V16i& v) {
    __m128i h[4];
    std::memcpy(h, &v, sizeof h);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi16(_mm_packs_epi32(h[0], h[1]), _mm_packs_epi32(h[2], h[3])));
  }
};
#define PV_TARGET_AVX2 __attribute__((target("avx2")))
#define PV_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
struct TIsaAVX2 {
  static PV_AI int Compress8(const V8i& v, const V8i& keep, int32_t* out) {
    return TIsaPlain::Compress8(v, keep, out);
  }
  static inline PV_TARGET_AVX2 void Load8(const uint8_t* p, V8i& out) {
    out = V8i(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static inline PV_TARGET_AVX2 void Load16(const uint8_t* p, V16i& out) {
    const __m256i h[2] = {
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)))};
    std::memcpy(&out, h, sizeof out);
  }
  static inline PV_TARGET_AVX2 void Store8(uint8_t* p, const V8i& v) {
    const __m256i r = __m256i(v);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
  }
  static inline PV_TARGET_AVX2 void Store16(uint8_t* p, const V16i& v) {
    __m256i h[2];
    std::memcpy(h, &v, sizeof h);
    const __m128i a =
        _mm_packs_epi32(_mm256_castsi256_si128(h[0]), _mm256_extracti128_si256(h[0], 1));
    const __m128i b =
        _mm_packs_epi32(_mm256_castsi256_si128(h[1]), _mm256_extracti128_si256(h[1], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
  }
};
struct TIsaAVX512 {
  static inline PV_TARGET_AVX512 int Compress8(const V8i& v, const V8i& keep, int32_t* out) {
    const __mmask8 k = _mm256_movepi32_mask(__m256i(keep));
    _mm256_mask_compressstoreu_epi32(out, k, __m256i(v));
    return __builtin_popcount(k);
  }
  static inline PV_TARGET_AVX512 void Load8(const uint8_t* p, V8i& out) { TIsaAVX2::Load8(p, out); }
  static inline PV_TARGET_AVX512 void Load16(const uint8_t* p, V16i& out) {
    out = V16i(_mm512_maskz_cvtepu8_epi32(__mmask16(0xFFFF),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
  static inline PV_TARGET_AVX512 void Store8(uint8_t* p, const V8i& v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                     _mm256_maskz_cvtepi32_epi8(__mmask8(0xFF), __m256i(v)));
  }
  static inline PV_TARGET_AVX512 void Store16(uint8_t* p, const V16i& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm512_maskz_cvtepi32_epi8(__mmask16(0xFFFF), __m512i(v)));
  }
};
#else
struct TIsaPlain {
  static void Load8(const uint8_t* p, V8i& out) {
    V8i v;
    for (int k = 0; k < 8; ++k) v[k] = p[k];
    out = v;
  }
  static void Load16(const uint8_t* p, V16i& out) {
    V16i v;
    for (int k = 0; k < 16; ++k) v[k] = p[k];
    out = v;
  }
  static void Store8(uint8_t* p, const V8i& v) {
    for (int k = 0; k < 8; ++k) p[k] = uint8_t(v[k]);
  }
  static void Store16(uint8_t* p, const V16i& v) {
    for (int k = 0; k < 16; ++k) p[k] = uint8_t(v[k]);
  }
  static int Compress8(const V8i& v, const V8i& keep, int32_t* out) {
    int m = 0;
    for (int k = 0; k < 8; ++k) {
      out[m] = v[k];
      m += keep[k] & 1;
    }
    return m;
  }
};
#endif

// Vectors cross between differently targeted functions by reference only: a
// wide vector returned from AVX code to code without it changes the calling
// convention (clang refuses it).
template <class Isa>
PV_AI V8i Bytes8(const uint8_t* p) {
  V8i v;
  Isa::Load8(p, v);
  return v;
}
template <class Isa>
PV_AI V16i Bytes16(const uint8_t* p) {
  V16i v;
  Isa::Load16(p, v);
  return v;
}

constexpr int kBand = 16;  // rows whose horizontal recursions run side by side

// Causal recursion down the columns, one row: s = b1 p + b prev (first row
// b1 p), as floats.
template <class Isa>
inline __attribute__((always_inline)) void ColumnCausalBody(const uint8_t* p, const float* prev,
                                                            float* s, int w, double b1, double b) {
  int x = 0;
  if (prev) {
    for (; x + 8 <= w; x += 8) {
      const V8d pd = __builtin_convertvector(Bytes8<Isa>(p + x), V8d);
      const V8d qd = __builtin_convertvector(LoadV<V8f>(prev + x), V8d);
      StoreV(s + x, __builtin_convertvector(b1 * pd + b * qd, V8f));
    }
    for (; x < w; ++x) s[x] = static_cast<float>(b1 * p[x] + b * prev[x]);
  } else {
    for (; x + 8 <= w; x += 8) {
      const V8d pd = __builtin_convertvector(Bytes8<Isa>(p + x), V8d);
      StoreV(s + x, __builtin_convertvector(b1 * pd, V8f));
    }
    for (; x < w; ++x) s[x] = static_cast<float>(b1 * p[x]);
  }
}

// Anticausal recursion up the columns, one row: out = A + C(below), then
// C = b2 p + b C(below).
template <class Isa>
inline __attribute__((always_inline)) void ColumnAntiBody(const uint8_t* p, float* s, float* c,
                                                          int w, double b2, double b) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const V8d cd = __builtin_convertvector(LoadV<V8f>(c + x), V8d);
    const V8d sd = __builtin_convertvector(LoadV<V8f>(s + x), V8d);
    const V8d pd = __builtin_convertvector(Bytes8<Isa>(p + x), V8d);
    StoreV(s + x, __builtin_convertvector(sd + cd, V8f));
    StoreV(c + x, __builtin_convertvector(b2 * pd + b * cd, V8f));
  }
  for (; x < w; ++x) {
    s[x] = static_cast<float>(double(s[x]) + double(c[x]));
    c[x] = static_cast<float>(b2 * p[x] + b * c[x]);
  }
}

// The horizontal recursions of kBand rows at once over a buffer that holds
// the rows interleaved (sample x of row k at x * kBand + k); the causal
// half goes to `a`, the result replaces `in`.
template <class Isa>
inline __attribute__((always_inline)) void RowsBody(float* in, float* a, int w, double b1,
                                                    double b2, double b) {
  V16f prev = __builtin_convertvector(b1 * __builtin_convertvector(LoadV<V16f>(in), V16d), V16f);
  StoreV(a, prev);
  for (int x = 1; x < w; ++x) {
    const V16d s = __builtin_convertvector(LoadV<V16f>(in + size_t(x) * kBand), V16d);
    prev = __builtin_convertvector(b1 * s + b * __builtin_convertvector(prev, V16d), V16f);
    StoreV(a + size_t(x) * kBand, prev);
  }
  const size_t last = size_t(w - 1) * kBand;
  V16f c =
      __builtin_convertvector(b2 * __builtin_convertvector(LoadV<V16f>(in + last), V16d), V16f);
  StoreV(in + last, LoadV<V16f>(a + last));
  for (int x = w - 2; x >= 0; --x) {
    float* at = in + size_t(x) * kBand;
    const V16d s = __builtin_convertvector(LoadV<V16f>(at), V16d);
    const V16d cd = __builtin_convertvector(c, V16d);
    StoreV(at, __builtin_convertvector(
                   __builtin_convertvector(LoadV<V16f>(a + size_t(x) * kBand), V16d) + cd, V16f));
    c = __builtin_convertvector(b2 * s + b * cd, V16f);
  }
}

// Sign of S - P on one row: 1 where the row and column are interior and
// S > P, else 0. l may be p: each byte is read before it is written.
template <class Isa>
inline __attribute__((always_inline)) void SignBody(const float* s, const uint8_t* p, uint8_t* l,
                                                    int w) {
  const int x0 = kInterior, x1 = w - kInterior - 1;
  int x = x0;
  for (; x + 8 <= x1 + 1; x += 8) {
    const V8f pf = __builtin_convertvector(Bytes8<Isa>(p + x), V8f);
    const V8i m = LoadV<V8f>(s + x) > pf;
    Isa::Store8(l + x, m & 1);
  }
  for (; x <= x1; ++x) l[x] = s[x] > float(p[x]) ? 1 : 0;
  std::memset(l, 0, size_t(x0));
  std::memset(l + x1 + 1, 0, size_t(w - x1 - 1));
}

// Trace classes of the gradient raster, one byte per pixel.
constexpr uint8_t kTraceable = 1;  // R != 0 and not marked yet
constexpr uint8_t kStart = 2;      // R > high
constexpr uint8_t kStrong = 4;     // R > low
constexpr uint8_t kMarked = 8;
constexpr uint8_t kMarkedBits = kMarked | kStrong;  // an edge pixel

// Scratch of the gradient: window sums down the columns for one row.
struct TColumnSums {
  std::vector<double> all, on;
  std::vector<int32_t> count;  // ones of L in the low half, tiny values in the high half
};

// A value of S takes part in an exact window sum when it is 0 or a float
// of at least `tiny`: all such floats are multiples of one power of two
// small enough that every sum of a window's worth of them (below 256 each)
// is a double without rounding, whatever the order of the additions.
template <class Isa>
inline __attribute__((always_inline)) void ColumnSumsBody(const float* s, const uint8_t* l,
                                                          ptrdiff_t w, int half, float tiny,
                                                          TColumnSums& cs) {
  int x = 0;
  const int n = int(w);
  for (; x + 8 <= n; x += 8) {
    V8d all = {}, on = {};
    V8i count = {};
    for (int dy = -half; dy <= half; ++dy) {
      const V8f v = LoadV<V8f>(s + dy * w + x);
      const V8i lv = Bytes8<Isa>(l + dy * w + x);
      const V8d vd = __builtin_convertvector(v, V8d);
      const V8l onMask = __builtin_convertvector(lv != 0, V8l);
      all += vd;
      on += onMask ? vd : 0.0;
      const V8i exact = (v == 0.0f) | ((v >= tiny) & (v < 256.0f));
      count += (lv != 0 ? 1 : 0) + (exact ? 0 : 0x10000);
    }
    StoreV(&cs.all[size_t(x)], all);
    StoreV(&cs.on[size_t(x)], on);
    StoreV(&cs.count[size_t(x)], count);
  }
  for (; x < n; ++x) {
    double all = 0, on = 0;
    int32_t count = 0;
    for (int dy = -half; dy <= half; ++dy) {
      const float v = s[dy * w + x];
      const bool lOn = l[dy * w + x] != 0;
      all += v;
      if (lOn) on += v;
      const bool exact = v == 0.0f || (v >= tiny && v < 256.0f);
      count += (lOn ? 1 : 0) + (exact ? 0 : 0x10000);
    }
    cs.all[size_t(x)] = all;
    cs.on[size_t(x)] = on;
    cs.count[size_t(x)] = count;
  }
}

// The column sums of the row above from those of the row below: the row
// entering the window is added and the one leaving it subtracted. Used
// only when every row involved is exact (see ExactRowBody), so that each
// step is exact too; the counts are integers and always exact.
template <class Isa>
inline __attribute__((always_inline)) void ColumnSlideBody(const float* sIn, const uint8_t* lIn,
                                                           const float* sOut, const uint8_t* lOut,
                                                           int n, TColumnSums& cs) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const V8i li = Bytes8<Isa>(lIn + x), lo = Bytes8<Isa>(lOut + x);
    const V8d vi = __builtin_convertvector(LoadV<V8f>(sIn + x), V8d);
    const V8d vo = __builtin_convertvector(LoadV<V8f>(sOut + x), V8d);
    StoreV(&cs.all[size_t(x)], LoadV<V8d>(&cs.all[size_t(x)]) + vi - vo);
    const V8l onIn = __builtin_convertvector(li != 0, V8l);
    const V8l onOut = __builtin_convertvector(lo != 0, V8l);
    StoreV(&cs.on[size_t(x)],
           LoadV<V8d>(&cs.on[size_t(x)]) + (onIn ? vi : 0.0) - (onOut ? vo : 0.0));
    StoreV(&cs.count[size_t(x)], LoadV<V8i>(&cs.count[size_t(x)]) - (li != 0) + (lo != 0));
  }
  for (; x < n; ++x) {
    cs.all[size_t(x)] = cs.all[size_t(x)] + double(sIn[x]) - double(sOut[x]);
    cs.on[size_t(x)] =
        cs.on[size_t(x)] + (lIn[x] ? double(sIn[x]) : 0.0) - (lOut[x] ? double(sOut[x]) : 0.0);
    cs.count[size_t(x)] += (lIn[x] != 0) - (lOut[x] != 0);
  }
}

// Whether every value of a row of S sums exactly (0, or tiny ... 256).
template <class Isa>
inline __attribute__((always_inline)) bool ExactRowBody(const float* s, int n, float tiny) {
  int x = 0;
  V8i bad = {};
  for (; x + 8 <= n; x += 8) {
    const V8f v = LoadV<V8f>(s + x);
    bad |= ~((v == 0.0f) | ((v >= tiny) & (v < 256.0f)));
  }
  int any = 0;
  for (int k = 0; k < 8; ++k) any |= bad[k];
  for (; x < n; ++x) any |= !(s[x] == 0.0f || (s[x] >= tiny && s[x] < 256.0f));
  return any == 0;
}

// Edge map row from the trace classes: 0 where marked above the low
// threshold, 255 elsewhere.
template <class Isa>
inline __attribute__((always_inline)) void EdgeRowBody(const uint8_t* t, uint8_t* e, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const V16b v = LoadV<V16b>(t + x) & (kMarkedBits);
    StoreV(e + x, V16b(~(v == kMarkedBits)));
  }
  for (; x < n; ++x) e[x] = (t[x] & kMarkedBits) == kMarkedBits ? 0 : 255;
}

// The window's sums in the order of the rule (row by row, left to right),
// products by 1.0 or 0.0 as the gradient's definition adds them.
inline double ExactOrderGradient(const float* sc, const uint8_t* lc, ptrdiff_t w, int half,
                                 int windowSize) {
  double sumOn = 0, sumOff = 0;
  int numOn = 0;
  for (int dy = -half; dy <= half; ++dy) {
    const ptrdiff_t wr = dy * w;
    for (int dx = -half; dx <= half; ++dx) {
      const double v = sc[wr + dx];
      const int on = lc[wr + dx] != 0;
      const double vOn = v * double(on);
      sumOn += vOn;
      sumOff += v - vOn;
      numOn += on;
    }
  }
  const int numOff = windowSize * windowSize - numOn;
  const double meanOn = sumOn != 0 ? sumOn / numOn : 0.0;
  const double meanOff = sumOff != 0 ? sumOff / numOff : 0.0;
  return static_cast<float>(meanOff - meanOn);
}

inline bool IsCandidate(const float* s, const uint8_t* l, ptrdiff_t w) {
  if (l[0] != 1) return false;
  if (l[w] == 0) return s[w] - s[-w] > 0;
  if (l[1] == 0) return s[1] - s[-1] > 0;
  if (l[-w] == 0) return s[w] - s[-w] < 0;
  if (l[-1] == 0) return s[1] - s[-1] < 0;
  return false;
}

// Gradients of one interior row into out[0 ... w - 1] (0 off the interior
// and off the candidates), with the row's minimum and maximum.
template <class Isa>
inline __attribute__((always_inline)) void GradientRowBody(const float* s, const uint8_t* l,
                                                           ptrdiff_t w, int windowSize, float tiny,
                                                           bool slide, TColumnSums& cs, float* out,
                                                           float& lo, float& hi) {
  const int half = windowSize / 2;
  if (slide)
    ColumnSlideBody<Isa>(s - half * w, l - half * w, s + (half + 1) * w, l + (half + 1) * w, int(w),
                         cs);
  else
    ColumnSumsBody<Isa>(s, l, w, half, tiny, cs);
  const int x0 = kInterior, x1 = int(w) - kInterior - 1;
  std::fill(out, out + w, 0.0f);
  const double area = double(windowSize) * windowSize;
  float mn = lo, mx = hi;
  int x = x0;
  V8f vmn = mn - V8f{}, vmx = mx - V8f{};
  for (; x + 8 <= x1 + 1; x += 8) {
    const V8i lc = Bytes8<Isa>(l + x);
    const V8i lS = Bytes8<Isa>(l + x + w);
    const V8i lE = Bytes8<Isa>(l + x + 1);
    const V8i lN = Bytes8<Isa>(l + x - w);
    const V8i lW = Bytes8<Isa>(l + x - 1);
    const V8f dv = LoadV<V8f>(s + x + w) - LoadV<V8f>(s + x - w);
    const V8f dh = LoadV<V8f>(s + x + 1) - LoadV<V8f>(s + x - 1);
    const V8i zero = {};
    const V8i cand =
        (lc == 1) &
        (lS == 0 ? dv > 0.0f
                 : (lE == 0 ? dh > 0.0f : (lN == 0 ? dv < 0.0f : (lW == 0 ? dh < 0.0f : zero))));
    int any = 0;
    for (int k = 0; k < 8; ++k) any |= cand[k];
    V8f g = {};
    if (any) {
      V8d all = {}, on = {};
      V8i count = {};
      for (int dx = -half; dx <= half; ++dx) {
        all += LoadV<V8d>(&cs.all[size_t(x + dx)]);
        on += LoadV<V8d>(&cs.on[size_t(x + dx)]);
        count += LoadV<V8i>(&cs.count[size_t(x + dx)]);
      }
      const V8d off = all - on;
      const V8d numOn = __builtin_convertvector(count & 0xFFFF, V8d);
      const V8d numOff = area - numOn;
      const V8d meanOn = on != 0.0 ? on / numOn : 0.0;
      const V8d meanOff = off != 0.0 ? off / numOff : 0.0;
      g = __builtin_convertvector(meanOff - meanOn, V8f);
      g = cand ? g : 0.0f;
      const V8i inexact = cand & ((count >> 16) != 0);
      for (int k = 0; k < 8; ++k)
        if (inexact[k]) g[k] = float(ExactOrderGradient(s + x + k, l + x + k, w, half, windowSize));
      StoreV(out + x, g);
    }
    vmn = g < vmn ? g : vmn;
    vmx = g > vmx ? g : vmx;
  }
  for (int k = 0; k < 8; ++k) {
    mn = std::min(mn, vmn[k]);
    mx = std::max(mx, vmx[k]);
  }
  for (; x <= x1; ++x) {
    float g = 0;
    if (IsCandidate(s + x, l + x, w))
      g = float(ExactOrderGradient(s + x, l + x, w, half, windowSize));
    out[x] = g;
    mn = std::min(mn, g);
    mx = std::max(mx, g);
  }
  lo = mn;
  hi = mx;
}

template <class Isa>
inline __attribute__((always_inline)) void ClassifyBody(const float* r, uint8_t* t, size_t n,
                                                        double high, double low) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const V8f v = LoadV<V8f>(r + i);
    const V8d d = __builtin_convertvector(v, V8d);
    const V8l c = ((d > high) & kStart) | ((d > low) & kStrong);
    const V8i nz = (v != 0.0f) & kTraceable;
    Isa::Store8(t + i, __builtin_convertvector(c, V8i) | nz);
  }
  for (; i < n; ++i) {
    const double d = r[i];
    t[i] =
        uint8_t((r[i] != 0 ? kTraceable : 0) | (d > high ? kStart : 0) | (d > low ? kStrong : 0));
  }
}

// Histogram of the interior gradients. Most are 0 and all those share one
// bin, so zeros are only counted; the bins of the others are packed
// together and counted into four tables in turn (no count waits for the
// one before). The tables are padded so that one bin of two tables never
// shares an address's low 12 bits, which the processor takes for a
// dependence.
struct THistLanes {
  int64_t lane[4][256 + 8] = {};
  int64_t zeros = 0;
  std::vector<int32_t> bins;
};
template <class Isa>
inline __attribute__((always_inline)) void HistogramBody(const float* r, int n, double vmin,
                                                         double scale, THistLanes& h) {
  int32_t* packed = h.bins.data();
  int m = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    const V8f v = LoadV<V8f>(r + i);
    V8d bin = scale * (__builtin_convertvector(v, V8d) - vmin);
    bin = bin < 0.0 ? 0.0 : bin;
    bin = bin > 255.0 ? 255.0 : bin;
    m += Isa::Compress8(__builtin_convertvector(bin, V8i), v != 0.0f, packed + m);
  }
  for (; i < n; ++i) {
    const double bin = std::trunc(scale * (double(r[i]) - vmin));
    packed[m] = int32_t(std::clamp(bin, 0.0, 255.0));
    m += r[i] != 0.0f;
  }
  h.zeros += n - m;
  int j = 0;
  for (; j + 4 <= m; j += 4) {
    h.lane[0][packed[j]]++;
    h.lane[1][packed[j + 1]]++;
    h.lane[2][packed[j + 2]]++;
    h.lane[3][packed[j + 3]]++;
  }
  for (; j < m; ++j) h.lane[0][packed[j]]++;
}

typedef int16_t V16s __attribute__((vector_size(32)));

// One row of AutoSharp's output where the 5 x 5 window lies inside the
// image (columns 2 ... W - 3 of rows 2 ... H - 3): r[0 ... 4] are rows
// y - 2 ... y + 2, amounts[i] the amount of byte i's pixel (|amount| at most
// kSharpVectorAmount). Also leaves the four-row column sums of every byte
// in colSum. The means are the rule's sums shifted by 4 (the window
// without row y and column x holds 16 pixels), and the quotient by 10 is
// a multiply-high that equals the truncating division for the
// numerators that such amounts allow.
constexpr int kSharpVectorAmount = 150;
inline int32_t SharpenByte(int32_t v, int32_t sum, int32_t a) {
  const int32_t n = (v - (sum >> 4)) * a + 10 * v;
  return std::clamp(n / 10, 0, 255);
}
template <class Isa>
inline __attribute__((always_inline)) void SharpenRowBody(const uint8_t* const* r,
                                                          const int16_t* amounts, uint8_t* o,
                                                          int32_t* colSum, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    V16i cs = Bytes16<Isa>(r[0] + i);
    cs += Bytes16<Isa>(r[1] + i);
    cs += Bytes16<Isa>(r[3] + i);
    cs += Bytes16<Isa>(r[4] + i);
    StoreV(colSum + i, cs);
  }
  for (; i < n; ++i) colSum[i] = r[0][i] + r[1][i] + r[3][i] + r[4][i];
  const uint8_t* s = r[2];
  i = 6;
  for (; i + 16 <= n - 6; i += 16) {
    const V16i sum = LoadV<V16i>(colSum + i - 6) + LoadV<V16i>(colSum + i - 3) +
                     LoadV<V16i>(colSum + i + 3) + LoadV<V16i>(colSum + i + 6);
    const V16i v = Bytes16<Isa>(s + i);
    const V16i a = __builtin_convertvector(LoadV<V16s>(amounts + i), V16i);
    const V16i num = (v - (sum >> 4)) * a + 10 * v;
    // num / 10 for 0 <= num < 43,690 is floor(num x 26215 / 2^18); a
    // negative num gives at most 0 either way, and the clamp makes it 0.
    V16i q = (num * 26215) >> 18;
    q = q < 0 ? 0 : q;
    q = q > 255 ? 255 : q;
    Isa::Store16(o + i, q);
  }
  for (; i < n - 6; ++i)
    o[i] = uint8_t(SharpenByte(s[i], colSum[i - 6] + colSum[i - 3] + colSum[i + 3] + colSum[i + 6],
                               amounts[i]));
}

struct TFilterKernels {
  void (*columnCausal)(const uint8_t*, const float*, float*, int, double, double);
  void (*columnAnti)(const uint8_t*, float*, float*, int, double, double);
  void (*rows)(float*, float*, int, double, double, double);
  void (*sign)(const float*, const uint8_t*, uint8_t*, int);
  bool (*exactRow)(const float*, int, float);
  void (*gradientRow)(const float*, const uint8_t*, ptrdiff_t, int, float, bool, TColumnSums&,
                      float*, float&, float&);
  void (*classify)(const float*, uint8_t*, size_t, double, double);
  void (*histogram)(const float*, int, double, double, THistLanes&);
  void (*edgeRow)(const uint8_t*, uint8_t*, int);
  void (*sharpenRow)(const uint8_t* const*, const int16_t*, uint8_t*, int32_t*, int);
};

#define PV_FILTER_KERNELS(NAME, TARGET, ISA)                                                       \
  TARGET void ColumnCausal##NAME(const uint8_t* p, const float* prev, float* s, int w, double b1,  \
                                 double b) {                                                       \
    ColumnCausalBody<ISA>(p, prev, s, w, b1, b);                                                   \
  }                                                                                                \
  TARGET void ColumnAnti##NAME(const uint8_t* p, float* s, float* c, int w, double b2, double b) { \
    ColumnAntiBody<ISA>(p, s, c, w, b2, b);                                                        \
  }                                                                                                \
  TARGET void Rows##NAME(float* in, float* a, int w, double b1, double b2, double b) {             \
    RowsBody<ISA>(in, a, w, b1, b2, b);                                                            \
  }                                                                                                \
  TARGET void Sign##NAME(const float* s, const uint8_t* p, uint8_t* l, int w) {                    \
    SignBody<ISA>(s, p, l, w);                                                                     \
  }                                                                                                \
  TARGET bool ExactRow##NAME(const float* s, int n, float tiny) {                                  \
    return ExactRowBody<ISA>(s, n, tiny);                                                          \
  }                                                                                                \
  TARGET void GradientRow##NAME(const float* s, const uint8_t* l, ptrdiff_t w, int ws, float tiny, \
                                bool slide, TColumnSums& cs, float* out, float& lo, float& hi) {   \
    GradientRowBody<ISA>(s, l, w, ws, tiny, slide, cs, out, lo, hi);                               \
  }                                                                                                \
  TARGET void Classify##NAME(const float* r, uint8_t* t, size_t n, double high, double low) {      \
    ClassifyBody<ISA>(r, t, n, high, low);                                                         \
  }                                                                                                \
  TARGET void Histogram##NAME(const float* r, int n, double vmin, double scale, THistLanes& h) {   \
    HistogramBody<ISA>(r, n, vmin, scale, h);                                                      \
  }                                                                                                \
  TARGET void EdgeRow##NAME(const uint8_t* t, uint8_t* e, int n) {                                 \
    EdgeRowBody<ISA>(t, e, n);                                                                     \
  }                                                                                                \
  TARGET void SharpenRow##NAME(const uint8_t* const* r, const int16_t* amounts, uint8_t* o,        \
                               int32_t* colSum, int n) {                                           \
    SharpenRowBody<ISA>(r, amounts, o, colSum, n);                                                 \
  }                                                                                                \
  constexpr TFilterKernels kFilters##NAME = {                                                      \
      ColumnCausal##NAME, ColumnAnti##NAME, Rows##NAME,      Sign##NAME,    ExactRow##NAME,        \
      GradientRow##NAME,  Classify##NAME,   Histogram##NAME, EdgeRow##NAME, SharpenRow##NAME};

PV_FILTER_KERNELS(Plain, __attribute__((flatten)), TIsaPlain)
#ifdef PV_FILTERS_X86
PV_FILTER_KERNELS(AVX2, PV_TARGET_AVX2 __attribute__((flatten)), TIsaAVX2)
PV_FILTER_KERNELS(AVX512, PV_TARGET_AVX512 __attribute__((flatten)), TIsaAVX512)
#endif
#undef PV_FILTER_KERNELS

const TFilterKernels& FilterKernels() {
#ifdef PV_FILTERS_X86
  // Every processor with AVX-512 VBMI also has the F, BW, DQ and VL parts.
  if (IEUseAVX512VBMI()) return kFiltersAVX512;
  if (IEUseAVX2()) return kFiltersAVX2;
#endif
  return kFiltersPlain;
}

// The smallest float that still sums exactly over a window (see
// ColumnSumsBody): sums stay below 2^e with 2^e >= 256 x windowSize^2, so
// multiples of 2^(e - 53) are exact, which every float of at least
// 2^(e - 53 + 23) is.
float TinyLimit(int windowSize) {
  int e = 0;
  while (std::ldexp(1.0, e) < 256.0 * windowSize * windowSize) ++e;
  return static_cast<float>(std::ldexp(1.0, e - 30));
}

// The padded gray raster, row by row from the source (periodic extension).
// It is not kept: a row is made again whenever a pass needs it, which
// saves a byte per pixel at the detector's peak.
struct TGrayRows {
  TIEBitmap& source;
  int W, H, w;
  std::vector<uint8_t> gray;
  void Row(int y, uint8_t* out) {
    IEGrayRow(source.Scanline(Wrap(int64_t(y) - kPad, H)), gray.data(), W);
    int x = 0, sx = Wrap(-kPad, W);
    while (x < w) {
      const int n = std::min(w - x, W - sx);
      std::memcpy(out + x, gray.data() + sx, size_t(n));
      x += n;
      sx = 0;
    }
  }
};

// Smoothing, sign raster and adaptive gradient in two sweeps. Down the
// columns the causal half goes into S; then, from the bottom up, each row
// takes its anticausal half, bands of kBand rows run their horizontal
// recursions side by side, the sign raster L follows, and the gradient of
// a row is taken once the rows of its window are final. Gradients wait in
// a small ring until no window reads that row of S any more, then replace
// it, so R takes no memory of its own. Returns R's interior min and max
// folded with 0 (the value at (20, 20)).
void IsefSmoothAndGradient(const TFilterKernels& k, const TPadded& g, double b, int windowSize,
                           TGrayRows& P, float* S, uint8_t* L, double& vmin, double& vmax) {
  const double b1 = (1.0 - b) / (1.0 + b), b2 = b * b1;
  const int w = g.w, h = g.h;
  // The padded gray rows wait in L until the sign of their row replaces
  // them, so that the second sweep need not make them again.
  for (int y = 0; y < h; ++y) {
    uint8_t* p = L + g.Index(0, y);
    P.Row(y, p);
    k.columnCausal(p, y > 0 ? S + g.Index(0, y - 1) : nullptr, S + g.Index(0, y), w, b1, b);
  }

  const int half = windowSize / 2;
  const int reach = std::max(half, 1);  // rows of S read above and below
  // A row of S is read by the windows of the rows up to reach away, and by
  // the sliding column sums one row further.
  const int lag = reach + 2;
  const int first = kInterior, last = h - kInterior - 1;
  std::vector<float> ring(size_t(lag) * size_t(w));
  TColumnSums cs{std::vector<double>(size_t(w)), std::vector<double>(size_t(w)),
                 std::vector<int32_t>(size_t(w))};
  const float tiny = TinyLimit(windowSize);
  float lo = 0, hi = 0;
  int nextGradient = last;  // gradients go bottom-up too
  auto flush = [&](int y) {
    std::memcpy(S + g.Index(0, y), &ring[size_t(y % lag) * size_t(w)], size_t(w) * sizeof(float));
  };
  // Rows whose values all sum exactly; while a window and the row that
  // just left it hold only such rows, the column sums slide.
  std::vector<uint8_t> exactRow(size_t(h), 0);
  bool sumsValid = false;
  auto gradientsDownTo = [&](int lowest) {
    for (; nextGradient >= first && nextGradient >= lowest; --nextGradient) {
      const int y = nextGradient;
      bool slide = sumsValid;
      for (int j = y - half; slide && j <= y + half + 1; ++j) slide = exactRow[size_t(j)] != 0;
      k.gradientRow(S + g.Index(0, y), L + g.Index(0, y), w, windowSize, tiny, slide, cs,
                    &ring[size_t(y % lag) * size_t(w)], lo, hi);
      sumsValid = true;
      if (y + reach + 1 <= last) flush(y + reach + 1);
    }
  };

  std::vector<float> c(static_cast<size_t>(w));
  std::vector<float> inter(size_t(kBand) * size_t(w)), causal(size_t(kBand) * size_t(w));
  for (int top = std::max(h - kBand, 0), bottom = h - 1; bottom >= 0;
       bottom = top - 1, top = std::max(top - kBand, 0)) {
    const int n = bottom - top + 1;
    for (int y = bottom; y >= top; --y) {
      const uint8_t* p = L + g.Index(0, y);
      if (y == h - 1) {
        for (int x = 0; x < w; ++x) c[size_t(x)] = static_cast<float>(b2 * p[x]);
      } else {
        k.columnAnti(p, S + g.Index(0, y), c.data(), w, b2, b);
      }
    }
    for (int x = 0; x < w; ++x) {
      float* at = &inter[size_t(x) * kBand];
      for (int r = 0; r < kBand; ++r) at[r] = S[g.Index(x, top + std::min(r, n - 1))];
    }
    k.rows(inter.data(), causal.data(), w, b1, b2, b);
    for (int r = 0; r < n; ++r) {
      float* s = S + g.Index(0, top + r);
      for (int x = 0; x < w; ++x) s[x] = inter[size_t(x) * kBand + size_t(r)];
      const int y = top + r;
      exactRow[size_t(y)] = k.exactRow(s, w, tiny);
      if (y >= kInterior && y <= h - kInterior - 1)
        k.sign(s, L + g.Index(0, y), L + g.Index(0, y), w);
      else
        std::memset(L + g.Index(0, y), 0, size_t(w));
    }
    gradientsDownTo(top == 0 ? INT_MIN : top + reach);
  }
  for (int y = std::min(last, first + reach); y >= first; --y) flush(y);
  for (int y = 0; y < std::min(first, h); ++y) std::fill_n(S + g.Index(0, y), size_t(w), 0.0f);
  for (int y = std::max(last + 1, 0); y < h; ++y) std::fill_n(S + g.Index(0, y), size_t(w), 0.0f);
  vmin = std::min(0.0, double(lo));
  vmax = std::max(0.0, double(hi));
}

// High threshold from the histogram of the interior gradients.
double IsefHighThreshold(const TFilterKernels& kern, const TPadded& g, double ratio, const float* R,
                         double vmin, double vmax) {
  const double scale = 256.0 / (vmax - vmin + 1.0);
  THistLanes lanes;
  const int n = g.w - 2 * kInterior;
  lanes.bins.resize(size_t(std::max(n, 0)) + 8);
  for (int y = kInterior; y <= g.h - kInterior - 1; ++y)
    kern.histogram(R + g.Index(kInterior, y), n, vmin, scale, lanes);
  std::array<int64_t, 256> hist{};
  for (const auto& lane : lanes.lane)
    for (size_t i = 0; i < 256; ++i) hist[i] += lane[i];
  // Zeros fall into the bin of 0, by the same arithmetic.
  const double zeroBin = std::trunc(scale * (0.0 - vmin));
  hist[static_cast<size_t>(std::clamp(zeroBin, 0.0, 255.0))] += lanes.zeros;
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

// Hysteresis tracing over the class bytes. Each trace marks a pixel and
// then follows only the first neighbour (in the fixed order) that can still
// be marked; a failed neighbour test changes nothing, so the nested calls
// are a walk. Only interior pixels are traceable (R is 0 elsewhere), so a
// walk never leaves the raster.
void IsefTrace(int w, int h, uint8_t* T, ptrdiff_t stride) {
  constexpr uint64_t kStarts = 0x0202020202020202ull;
  // Neighbour k of the fixed order is bit k of `open`.
  const ptrdiff_t step[8] = {1,          -1,          stride + 1, stride,
                             stride - 1, -stride - 1, -stride,    -stride + 1};
  for (int y = kInterior; y <= h - kInterior - 1; ++y) {
    uint8_t* row = T + y * stride;
    const int x1 = w - kInterior - 1;
    for (int x = kInterior; x <= x1; ++x) {
      // Starts are rare: skip eight pixels at a time while none has one.
      if (x + 8 <= x1 + 1) {
        uint64_t eight;
        std::memcpy(&eight, row + x, 8);
        if ((eight & kStarts) == 0) {
          x += 7;
          continue;
        }
      }
      if ((row[x] & (kStart | kTraceable)) != (kStart | kTraceable)) continue;
      uint8_t* at = row + x;
      for (;;) {
        *at ^= kTraceable | kMarked;
        // Byte loads: a wider load over the byte just marked would wait
        // for that store to leave the store buffer.
        const uint32_t open = ((at[1] & 1u) | (at[-1] & 1u) << 1 | (at[stride + 1] & 1u) << 2 |
                               (at[stride] & 1u) << 3) |
                              ((at[stride - 1] & 1u) << 4 | (at[-stride - 1] & 1u) << 5 |
                               (at[-stride] & 1u) << 6 | (at[-stride + 1] & 1u) << 7);
        if (open == 0) break;
        at += step[__builtin_ctz(open)];
      }
    }
  }
}

}  // namespace

void ISEFTrace(int w, int h, double high, double low, const std::vector<float>& R,
               std::vector<uint8_t>& T) {
  // A frame of untraceable pixels around the raster stands in for the
  // bounds checks.
  const ptrdiff_t stride = ptrdiff_t(w) + 2;
  // (The walk reads a word per row of its 3 x 3 block: one byte more.)
  std::vector<uint8_t> cls(size_t(stride) * size_t(h + 2) + 4, 0);
  for (int y = 0; y < h; ++y)
    FilterKernels().classify(&R[size_t(y) * size_t(w)], &cls[size_t(y + 1) * size_t(stride) + 1],
                             size_t(w), high, low);
  IsefTrace(w, h, &cls[size_t(stride) + 1], stride);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t c = cls[size_t(y + 1) * size_t(stride) + size_t(x) + 1];
      if (c & kMarked) T[size_t(y) * size_t(w) + size_t(x)] = c & kStrong ? 1 : 255;
    }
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
  const TFilterKernels& kern = FilterKernels();

  // Neither raster is cleared first: the sweeps write every element before
  // reading it, and fresh pages cost enough to zero already.
  TGrayRows P{source, W, H, g.w, std::vector<uint8_t>(size_t(W))};
  std::unique_ptr<float[]> S(new float[count]);
  std::unique_ptr<uint8_t[]> L(new uint8_t[count]);
  double vmin = 0, vmax = 0;
  IsefSmoothAndGradient(kern, g, params.smoothing, windowSize, P, S.get(), L.get(), vmin, vmax);
  const float* R = S.get();

  const double high = IsefHighThreshold(kern, g, params.ratio, R, vmin, vmax);
  const double low = params.hysteresis ? high / 2 : high;
  uint8_t* T = L.get();  // the sign raster is spent; its memory traces
  kern.classify(R, T, count, high, low);
  S.reset();
  IsefTrace(g.w, g.h, T, g.w);
  blankMap();

  // Weak marks count as no edge; only marks above the low threshold become
  // black.
  for (int y = 0; y + 1 < H; ++y) {
    uint8_t* e = edges.Scanline(y);
    kern.edgeRow(&T[g.Index(kPad + 1, y + kPad)], e + 1, W - 1);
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
    // Rows whose window lies inside go through the vector kernel when every
    // amount keeps its arithmetic within 32 bits; the amounts are spread
    // to the pixel's three bytes (one 8-byte store per pixel, the fourth
    // word overwritten by the next pixel).
    int64_t maxAmount = 0;
    for (int64_t a : amount) maxAmount = std::max(maxAmount, a < 0 ? -a : a);
    const bool vectorRows = maxAmount <= kSharpVectorAmount && W >= 5 && H >= 5;
    std::array<uint64_t, 256> spread{};
    for (size_t v = 0; v < 256; ++v) {
      const uint64_t a = uint16_t(int16_t(amount[v]));
      spread[v] = a | a << 16 | a << 32;
    }
    std::vector<int16_t> amounts(vectorRows ? rowBytes + 4 : 0);
    const TFilterKernels& kern = FilterKernels();
    // One pixel from the column sums of the window's rows other than y.
    auto pixel = [&](const uint8_t* s, uint8_t* o, int x, int dy) {
      const int x1 = std::max(0, x - 2), x2 = std::min(W - 1, x + 2);
      const int div = (x2 - x1) * dy;
      const int64_t a = amount[bRow[size_t(x)]];
      for (int c = 0; c < 3; ++c) {
        const size_t ix = size_t(x) * 3 + size_t(c);
        const int v = s[ix];
        int mean = 0;
        if (div != 0) {
          int64_t sum = 0;
          for (int i = x1; i <= x2; ++i)
            if (i != x) sum += colSum[size_t(i) * 3 + size_t(c)];
          mean = static_cast<int>(div == 16 ? sum >> 4 : sum / div);
        }
        o[ix] = ClampByte((int64_t(v - mean) * a + 10 * int64_t(v)) / 10);
      }
    };
    for (int y = 0; y < H; ++y) {
      const int y1 = std::max(0, y - 2), y2 = std::min(H - 1, y + 2);
      const int dy = y2 - y1;
      if (vectorRows && y >= 2 && y + 2 < H) {
        const uint8_t* r[5] = {row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2)};
        std::memcpy(bRow.data(), blurred.Scanline(y), bRow.size());
        for (int x = 0; x < W; ++x)
          std::memcpy(&amounts[size_t(x) * 3], &spread[bRow[size_t(x)]], 8);
        uint8_t* o = dst.Scanline(y);
        kern.sharpenRow(r, amounts.data(), o, colSum.data(), int(rowBytes));
        for (int x : {0, 1, W - 2, W - 1}) pixel(r[2], o, x, dy);
        if (OnProgress) DoProgress(static_cast<int>(double(y) / H * 100));
        continue;
      }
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
