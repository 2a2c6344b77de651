// Point colour operations: each pixel changes from its own value alone.
// Per-channel mappings are precomputed into tables before the pixel loops.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageproc/cpufeatures.h"
#include "imageproc/imageprocessor.h"
#include "platform/numeric.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PV_POINTOPS_X86 1
#endif

namespace pv {

namespace {

#ifdef PV_POINTOPS_X86
// Kernels for 16 pixels (48 bytes) at a time; each gives exactly the table
// answer, and the rest of a row goes through the scalar loops.
bool HasSSSE3() {
  return IEUseSSSE3();
}

bool HasVBMI() {
  return IEUseAVX512VBMI();
}

struct ShuffleMasks {
  alignas(16) int8_t gather[3][3][16];   // [channel][load][lane]: channel of 16 pixels
  alignas(16) int8_t scatter[3][3][16];  // [store][channel][lane]: back to B, G, R order
};
constexpr ShuffleMasks MakeShuffleMasks() {
  ShuffleMasks m{};
  for (int ch = 0; ch < 3; ++ch)
    for (int ld = 0; ld < 3; ++ld)
      for (int i = 0; i < 16; ++i) {
        const int pos = 3 * i + ch - 16 * ld;
        m.gather[ch][ld][i] = pos >= 0 && pos < 16 ? int8_t(pos) : int8_t(-128);
        const int byte = 16 * ld + i;
        m.scatter[ld][ch][i] = byte % 3 == ch ? int8_t(byte / 3) : int8_t(-128);
      }
  return m;
}
constexpr ShuffleMasks kMasks = MakeShuffleMasks();

__attribute__((target("ssse3"))) inline void LoadPixels(const uint8_t* s, __m128i ch[3]) {
  const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
  for (int c = 0; c < 3; ++c) {
    const auto* m = reinterpret_cast<const __m128i*>(kMasks.gather[c]);
    ch[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], _mm_load_si128(m)),
                                      _mm_shuffle_epi8(in[1], _mm_load_si128(m + 1))),
                         _mm_shuffle_epi8(in[2], _mm_load_si128(m + 2)));
  }
}

__attribute__((target("ssse3"))) inline void StorePixels(uint8_t* d, const __m128i ch[3]) {
  for (int st = 0; st < 3; ++st) {
    const auto* m = reinterpret_cast<const __m128i*>(kMasks.scatter[st]);
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(ch[0], _mm_load_si128(m)),
                                                _mm_shuffle_epi8(ch[1], _mm_load_si128(m + 1))),
                                   _mm_shuffle_epi8(ch[2], _mm_load_si128(m + 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * st), v);
  }
}

// 21 R + 71 G + 8 B on 8 words (at most 25,500, so no word overflows).
__attribute__((target("ssse3"))) inline __m128i WeightedSum(__m128i r, __m128i g, __m128i b) {
  return _mm_add_epi16(
      _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(21)), _mm_mullo_epi16(g, _mm_set1_epi16(71))),
      _mm_slli_epi16(b, 3));
}

// Gray of the 16 pixels at p, (21 R + 71 G + 8 B) div 100 as bytes.
__attribute__((target("ssse3"))) inline __m128i Gray16(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  // Below 25,501 the multiply-high by 41,944 and shift by 6 equals div 100.
  const __m128i mul = _mm_set1_epi16(int16_t(41944));
  __m128i ch[3];
  LoadPixels(p, ch);
  const __m128i lo = WeightedSum(_mm_unpacklo_epi8(ch[2], zero), _mm_unpacklo_epi8(ch[1], zero),
                                 _mm_unpacklo_epi8(ch[0], zero));
  const __m128i hi = WeightedSum(_mm_unpackhi_epi8(ch[2], zero), _mm_unpackhi_epi8(ch[1], zero),
                                 _mm_unpackhi_epi8(ch[0], zero));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(lo, mul), 6),
                          _mm_srli_epi16(_mm_mulhi_epu16(hi, mul), 6));
}

// Gray of 16 pixels in place; returns the pixels done.
__attribute__((target("ssse3"))) int GrayRowSSSE3(uint8_t* p, int w) {
  int x = 0;
  for (; x + 16 <= w; x += 16, p += 48) {
    const __m128i gray = Gray16(p);
    const __m128i out[3] = {gray, gray, gray};
    StorePixels(p, out);
  }
  return x;
}

// Gray of 16 pixels into 16 bytes of gray; returns the pixels done.
__attribute__((target("ssse3"))) int GrayToRowSSSE3(const uint8_t* p, uint8_t* gray, int w) {
  int x = 0;
  for (; x + 16 <= w; x += 16, p += 48)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + x), Gray16(p));
  return x;
}

// Clamp(v + delta) per byte is a saturating add of a positive delta and a
// saturating subtract of a negative one. Returns the bytes done.
int AddClampRowSSE2(uint8_t* p, int n, const int deltas[3]) {
  alignas(16) uint8_t add[3][16], sub[3][16];
  for (int blk = 0; blk < 3; ++blk)
    for (int i = 0; i < 16; ++i) {
      const int d = std::clamp(deltas[(16 * blk + i) % 3], -255, 255);
      add[blk][i] = static_cast<uint8_t>(d > 0 ? d : 0);
      sub[blk][i] = static_cast<uint8_t>(d < 0 ? -d : 0);
    }
  int i = 0;
  for (; i + 48 <= n; i += 48)
    for (int blk = 0; blk < 3; ++blk) {
      auto* q = reinterpret_cast<__m128i*>(p + i + 16 * blk);
      const __m128i v = _mm_loadu_si128(q);
      _mm_storeu_si128(
          q, _mm_subs_epu8(_mm_adds_epu8(v, _mm_load_si128(reinterpret_cast<__m128i*>(add[blk]))),
                           _mm_load_si128(reinterpret_cast<__m128i*>(sub[blk]))));
    }
  return i;
}

// Colorize: the level (weighted sum shr 8, 0 ... 99) of 16 pixels at once,
// then one 4-byte table entry per pixel; the last pixel of the 16 is stored
// with 3 bytes so that the next, unread pixel is left alone. Returns the
// pixels done.
__attribute__((target("ssse3"))) int ColorizeRowSSSE3(uint8_t* p, int w, const uint32_t* table) {
  const __m128i zero = _mm_setzero_si128();
  alignas(16) uint8_t level[16];
  int x = 0;
  for (; x + 16 <= w; x += 16, p += 48) {
    __m128i ch[3];
    LoadPixels(p, ch);
    const __m128i lo = WeightedSum(_mm_unpacklo_epi8(ch[2], zero), _mm_unpacklo_epi8(ch[1], zero),
                                   _mm_unpacklo_epi8(ch[0], zero));
    const __m128i hi = WeightedSum(_mm_unpackhi_epi8(ch[2], zero), _mm_unpackhi_epi8(ch[1], zero),
                                   _mm_unpackhi_epi8(ch[0], zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(level),
                    _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    for (int i = 0; i < 15; ++i) std::memcpy(p + 3 * i, &table[level[i]], 4);
    std::memcpy(p + 45, &table[level[15]], 3);
  }
  return x;
}

// Colorize with the three 100-entry channel tables held in byte permutes
// (128 entries each). Returns the pixels done.
// GCC 12's own cast intrinsics read an undefined register on purpose and
// warn about it; nothing here is uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("ssse3,avx512f,avx512bw,avx512vl,avx512vbmi"))) int ColorizeRowVBMI(
    uint8_t* p, int w, const uint8_t tables[3][128]) {
  const __m128i zero = _mm_setzero_si128();
  __m512i lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = _mm512_loadu_si512(tables[c]);
    hi[c] = _mm512_loadu_si512(tables[c] + 64);
  }
  int x = 0;
  for (; x + 16 <= w; x += 16, p += 48) {
    __m128i ch[3];
    LoadPixels(p, ch);
    const __m128i l = WeightedSum(_mm_unpacklo_epi8(ch[2], zero), _mm_unpacklo_epi8(ch[1], zero),
                                  _mm_unpacklo_epi8(ch[0], zero));
    const __m128i h = WeightedSum(_mm_unpackhi_epi8(ch[2], zero), _mm_unpackhi_epi8(ch[1], zero),
                                  _mm_unpackhi_epi8(ch[0], zero));
    const __m512i level = _mm512_inserti32x4(
        _mm512_setzero_si512(), _mm_packus_epi16(_mm_srli_epi16(l, 8), _mm_srli_epi16(h, 8)), 0);
    __m128i out[3];
    for (int c = 0; c < 3; ++c)
      out[c] = _mm512_castsi512_si128(_mm512_permutex2var_epi8(lo[c], level, hi[c]));
    StorePixels(p, out);
  }
  return x;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Adjust: Clamp(GT[R + G + B] + SV[c]) for 16 pixels, written back in place
// for the final FT lookup (LookupBytes). Needs 0 <= Sf <= 1024, so that SV is exactly
// (Sf x (v + 1)) shr 8 and every sum fits a signed word. Returns the pixels
// done.
__attribute__((target("ssse3"))) int AdjustRowSSSE3(uint8_t* p, int w, int sf) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i third = _mm_set1_epi16(21846);  // (s x 21846) shr 16 = s div 3 for s < 766
  const __m128i one = _mm_set1_epi16(1);
  // (Sf x (v + 1)) shr 8 as the high word of ((v + 1) shl 6) x (Sf shl 2):
  // the same product, both factors within a word.
  const __m128i factor = _mm_set1_epi16(int16_t(sf << 2));
  auto sv = [&](__m128i v) {
    return _mm_mulhi_epu16(_mm_slli_epi16(_mm_add_epi16(v, one), 6), factor);
  };
  int x = 0;
  for (; x + 16 <= w; x += 16, p += 48) {
    __m128i ch[3];
    LoadPixels(p, ch);
    __m128i out[3];
    __m128i halves[2][3];
    for (int half = 0; half < 2; ++half) {
      __m128i c16[3];
      for (int c = 0; c < 3; ++c)
        c16[c] = half ? _mm_unpackhi_epi8(ch[c], zero) : _mm_unpacklo_epi8(ch[c], zero);
      const __m128i q =
          _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(c16[0], c16[1]), c16[2]), third);
      const __m128i base = _mm_sub_epi16(q, sv(q));
      for (int c = 0; c < 3; ++c) halves[half][c] = _mm_add_epi16(base, sv(c16[c]));
    }
    // Signed words to bytes with saturation is exactly Clamp to 0 ... 255.
    for (int c = 0; c < 3; ++c) out[c] = _mm_packus_epi16(halves[0][c], halves[1][c]);
    StorePixels(p, out);
  }
  return x;
}

// table[b] for n bytes in place, 64 at a time through two 128-entry byte
// permutes; masked loads and stores keep the tail inside the row.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LookupBytesVBMI(uint8_t* p, size_t n,
                                                                            const uint8_t* table) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  for (size_t i = 0; i < n; i += 64) {
    const __mmask64 live = n - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - i)) - 1;
    const __m512i idx = _mm512_maskz_loadu_epi8(live, p + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, idx, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, idx, t3);
    _mm512_mask_storeu_epi8(p + i, live,
                            _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), low, high));
  }
}
#endif

void LookupBytes(uint8_t* p, size_t n, const uint8_t* table) {
#ifdef PV_POINTOPS_X86
  if (HasVBMI()) {
    LookupBytesVBMI(p, n, table);
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

// Percentages of the two row formulas.
inline int RowDonePercent(int y, int height) {  // after finishing row y
  return static_cast<int>((y + 1) * 100.0 / (height - 0.5));
}
inline int RowStartPercent(int y, int height) {  // y before it is incremented
  return static_cast<int>(y * 100.0 / height);
}

}  // namespace

void IEGrayRow(const uint8_t* bgr, uint8_t* gray, int w) {
  int x = 0;
#ifdef PV_POINTOPS_X86
  if (HasSSSE3()) x = GrayToRowSSSE3(bgr, gray, w);
#endif
  for (const uint8_t* p = bgr + 3 * x; x < w; ++x, p += 3)
    gray[x] = static_cast<uint8_t>(GrayOf(p[2], p[1], p[0]));
}

void TImageProc::ConvertToGray() {
  if (!BeginOperation({}, "ConvertToGray")) return;
  TIEBitmap& im = *image_;
  if (im.PixelFormat() == ieRGB24) {
    const int w = im.Width(), h = im.Height();
#ifdef PV_POINTOPS_X86
    const bool simd = HasSSSE3();
#endif
    for (int y = 0; y < h; ++y) {
      uint8_t* p = im.Scanline(y);
      int x = 0;
#ifdef PV_POINTOPS_X86
      if (simd) x = GrayRowSSSE3(p, w);
      p += 3 * x;
#endif
      for (; x < w; ++x, p += 3) {
        const auto g = static_cast<uint8_t>(GrayOf(p[2], p[1], p[0]));
        p[0] = p[1] = p[2] = g;
      }
      if (OnProgress) DoProgress(RowDonePercent(y, h));
    }
  }
  FinishOperation();
}

void TImageProc::Negative() {
  if (!BeginOperation({}, "Negative")) return;
  TIEBitmap& im = *image_;
  const TIEBitmapFormat f = im.PixelFormat();
  const int w = im.Width(), h = im.Height();
  if (f == ie8pal) {
    const int n = im.PaletteCount();
    for (int i = 0; i < n; ++i) {
      const TRGB c = im.PaletteEntry(i);
      im.SetPaletteEntry(i, TRGB{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)});
    }
  } else if (f != ieNone) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = im.Scanline(y);
      switch (f) {
        case ie1bit:
          for (int i = 0, n = (w + 7) / 8; i < n; ++i) row[i] = static_cast<uint8_t>(~row[i]);
          break;
        case ie8gray:
        case ieRGB24:
          for (int i = 0, n = w * IEBytesPerPixel(f); i < n; ++i)
            row[i] = static_cast<uint8_t>(255 - row[i]);
          break;
        case ie16gray:
        case ieRGB48:
          for (int i = 0, n = w * IEChannels(f); i < n; ++i) {
            uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            v = static_cast<uint16_t>(65535 - v);
            std::memcpy(row + 2 * i, &v, 2);
          }
          break;
        case ie32f:
          for (int x = 0; x < w; ++x) {
            float v;
            std::memcpy(&v, row + 4 * x, 4);
            v = 1.0f - v;
            std::memcpy(row + 4 * x, &v, 4);
          }
          break;
        case ieCMYK:
          for (int x = 0; x < w; ++x) {
            TCMYK c;
            std::memcpy(&c, row + 4 * x, 4);
            const TRGB rgb = CMYKToRGB(c);
            c = RGBToCMYK(TRGB{uint8_t(255 - rgb.b), uint8_t(255 - rgb.g), uint8_t(255 - rgb.r)});
            std::memcpy(row + 4 * x, &c, 4);
          }
          break;
        case ieCIELab:
          for (int x = 0; x < w; ++x) {
            TCIELab c;
            std::memcpy(&c, row + 3 * x, 3);
            const TRGB rgb = CIELabToRGB(c);
            c = RGBToCIELab(TRGB{uint8_t(255 - rgb.b), uint8_t(255 - rgb.g), uint8_t(255 - rgb.r)});
            std::memcpy(row + 3 * x, &c, 3);
          }
          break;
        default:
          break;
      }
      if (OnProgress) DoProgress(RowDonePercent(y, h));
    }
  }
  FinishOperation();
}

void TImageProc::IntensityRGBall(int32_t r, int32_t g, int32_t b) {
  if (!BeginOperation({ieRGB24}, "IntensityRGBall " + std::to_string(r) + "," + std::to_string(g) +
                                     "," + std::to_string(b)))
    return;
  std::array<uint8_t, 256> tr, tg, tb;
  for (int i = 0; i < 256; ++i) {
    tr[i] = ClampByte(int64_t(i) + r);
    tg[i] = ClampByte(int64_t(i) + g);
    tb[i] = ClampByte(int64_t(i) + b);
  }
  TIEBitmap& im = *image_;
  const int w = im.Width(), h = im.Height();
  const int deltas[3] = {b, g, r};
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.Scanline(y);
    int x = 0;
#ifdef PV_POINTOPS_X86
    x = AddClampRowSSE2(p, 3 * w, deltas) / 3;
    p += 3 * x;
#else
    (void)deltas;
#endif
    for (; x < w; ++x, p += 3) {
      p[0] = tb[p[0]];
      p[1] = tg[p[1]];
      p[2] = tr[p[2]];
    }
    if (OnProgress) DoProgress(RowDonePercent(y, h));
  }
  FinishOperation();
}

void TImageProc::Colorize(int32_t hue, int32_t saturation, double luminosity) {
  if (!BeginOperation({ieRGB24}, "Colorize")) return;
  // Callers pass -360 ... 719, which one step brings into range; anything
  // further out is wrapped fully so that the sector stays within the table.
  hue %= 360;
  if (hue < 0) hue += 360;
  const int s = std::clamp(saturation, 0, 99);
  // The shifted weighted sum is 0 ... 99, so the whole mapping is one table.
  std::array<TRGB, 100> table;
  for (int level = 0; level < 100; ++level) {
    const int v = static_cast<int>(std::clamp<int64_t>(TruncSat64(level * luminosity), 0, 99));
    int cr, cg, cb;
    if (s == 0) {
      cr = cg = cb = v;
    } else {
      const int m = hue % 60, sector = hue / 60, sv = v * s;
      const int p = v - sv / 99;
      const int q = v - (sv * m) / 5940;
      const int t = v - (sv * (60 - m)) / 5940;
      switch (sector) {
        case 0:
          cr = v, cg = t, cb = p;
          break;
        case 1:
          cr = q, cg = v, cb = p;
          break;
        case 2:
          cr = p, cg = v, cb = t;
          break;
        case 3:
          cr = p, cg = q, cb = v;
          break;
        case 4:
          cr = t, cg = p, cb = v;
          break;
        default:
          cr = v, cg = p, cb = q;
          break;
      }
    }
    auto scale = [](int c) { return static_cast<uint8_t>(std::nearbyint(c / 99.0 * 255.0)); };
    table[level] = TRGB{scale(cb), scale(cg), scale(cr)};
  }
#ifdef PV_POINTOPS_X86
  const bool simd = HasSSSE3();
  const bool vbmi = HasVBMI();
  alignas(64) uint8_t split[3][128] = {};
  for (int level = 0; level < 100; ++level) {
    split[0][level] = table[level].b;
    split[1][level] = table[level].g;
    split[2][level] = table[level].r;
  }
  uint32_t packed[100];
  for (int level = 0; level < 100; ++level)
    packed[level] =
        uint32_t(table[level].b) | uint32_t(table[level].g) << 8 | uint32_t(table[level].r) << 16;
#endif
  TIEBitmap& im = *image_;
  const int w = im.Width(), h = im.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.Scanline(y);
    int x = 0;
#ifdef PV_POINTOPS_X86
    if (vbmi)
      x = ColorizeRowVBMI(p, w, split);
    else if (simd)
      x = ColorizeRowSSSE3(p, w, packed);
    p += 3 * x;
#endif
    for (; x < w; ++x, p += 3) {
      const TRGB& c = table[(21 * p[2] + 71 * p[1] + 8 * p[0]) >> 8];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
    if (OnProgress) DoProgress(RowStartPercent(y, h));
  }
  FinishOperation();
}

void TImageProc::AdjustBrightnessContrastSaturation(int32_t brightness, int32_t contrast,
                                                    int32_t saturation) {
  if (!BeginOperation({ieRGB24}, "AdjustBrightnessContrastSaturation")) return;
  const int64_t bf = TruncSat64((brightness / 100.0 + 1) * 256);
  const int64_t sf = TruncSat64((saturation / 100.0 + 1) * 256);
  if (contrast == 100) contrast = 99;
  const double k =
      contrast > 0 ? 1 / std::cos(contrast * 0.015707963267948967) : std::cos(contrast * 0.015708);
  std::array<uint8_t, 256> ct, ft;
  for (int i = 0; i < 256; ++i) {
    const double v = (i - 170) * k + 170;
    // Clamping before rounding gives Clamp(Round(v)) without overflow.
    ct[i] = static_cast<uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
  }
  for (int j = 0; j < 256; ++j) {
    // 64-bit: an out-of-range brightness must distort, not overflow.
    const int64_t idx = (256 - bf + bf * j) / 256;
    ft[j] = ct[ClampByte(idx)];
  }
  // Saturation: SV in 16 bits after a 32-bit logical shift, as the tables
  // were defined; GT holds gray minus SV of gray for every sum R + G + B.
  std::array<int32_t, 256> sv;
  for (int v = 0; v < 256; ++v)
    sv[v] = static_cast<int32_t>(((static_cast<uint32_t>(sf) * uint32_t(v + 1)) >> 8) & 0xFFFF);
  std::array<int32_t, 768> gt;
  for (int s = 0; s < 768; ++s) gt[s] = s / 3 - sv[s / 3];

  // FT[Clamp(k)] over every k that GT[s] + SV[v] can reach, so that the
  // pixel loop is lookups and additions only.
  const auto [gtMin, gtMax] = std::minmax_element(gt.begin(), gt.end());
  const auto [svMin, svMax] = std::minmax_element(sv.begin(), sv.end());
  const int64_t kMin = int64_t(*gtMin) + *svMin, kMax = int64_t(*gtMax) + *svMax;
  TIEBitmap& im = *image_;
  const int w = im.Width(), h = im.Height();
  if (kMax - kMin < (1 << 20)) {
    std::vector<uint8_t> ftx(size_t(kMax - kMin + 1));
    for (int64_t k = kMin; k <= kMax; ++k) ftx[size_t(k - kMin)] = ft[ClampByte(k)];
    std::array<int32_t, 768> base;
    for (int s = 0; s < 768; ++s) base[s] = static_cast<int32_t>(gt[s] - kMin);
    const uint8_t* f = ftx.data();
#ifdef PV_POINTOPS_X86
    const bool simd = HasSSSE3() && sf >= 0 && sf <= 1024;
#endif
    for (int y = 0; y < h; ++y) {
      uint8_t* p = im.Scanline(y);
      int x = 0;
#ifdef PV_POINTOPS_X86
      if (simd) {
        x = AdjustRowSSSE3(p, w, static_cast<int>(sf));
        LookupBytes(p, size_t(3) * x, ft.data());
      }
      p += 3 * x;
#endif
      for (; x < w; ++x, p += 3) {
        const uint8_t b = p[0], g = p[1], r = p[2];
        const int32_t o = base[b + g + r];
        p[0] = f[o + sv[b]];
        p[1] = f[o + sv[g]];
        p[2] = f[o + sv[r]];
      }
      if (OnProgress) DoProgress(RowStartPercent(y, h));
    }
    FinishOperation();
    return;
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const int base = gt[p[0] + p[1] + p[2]];
      const int b = base + sv[p[0]], g = base + sv[p[1]], r = base + sv[p[2]];
      p[0] = ft[b < 0 ? 0 : b > 255 ? 255 : b];
      p[1] = ft[g < 0 ? 0 : g > 255 ? 255 : g];
      p[2] = ft[r < 0 ? 0 : r > 255 ? 255 : r];
    }
    if (OnProgress) DoProgress(RowStartPercent(y, h));
  }
  FinishOperation();
}

}  // namespace pv
