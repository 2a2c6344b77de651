// Pixel format conversion of TIEBitmap (SetPixelFormat).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageproc/cpufeatures.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "platform/dib.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates the SSSE3 row kernels below. Without it, GrayRow, SumRow and PackRow run only their scalar
// loops.
#define PV_X86_KERNELS 1
#endif

namespace pv {

namespace {

// 8 x 8 Bayer matrix, indexed [x mod 8][y mod 8].
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Reads bit x of a packed 1-bit row, most significant bit first. For x = 10 it reads byte 1 under
// mask 0x20.
inline bool GetBit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The memcpy lets 2- and 4-byte values sit at any byte offset in a row without an aligned or typed
// access. Values stay in host byte order.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}
inline float LoadF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF(uint8_t* p, float v) {
  std::memcpy(p, &v, 4);
}

// Trunc(v x scale) for a float pixel, saturated so that out-of-range or NaN
// values in a file cannot make an undefined conversion.
inline int TruncScaled(float v, double scale, int maxValue) {
  const double t = std::trunc(double(v) * scale);
  // The negated test sends NaN, zero and negatives to 0. Example: v = 0.5 with scale 255 gives
  // 127, while v = 2 gives 510 and saturates to 255.
  if (!(t > 0.0)) return 0;
  return t >= maxValue ? maxValue : static_cast<int>(t);
}

// The weights sum to 257000, so white (255, 255, 255) gives 255 x 257 = 65535, the top of the
// 16-bit range. The largest numerator, 65535000, fits in int.
inline uint16_t Gray16(int r, int g, int b) {
  return static_cast<uint16_t>((r * 54484 + g * 183241 + b * 19275) / 1000);
}
// The weights sum to 1 and the result is divided by 255, so white maps to 1.0 and black to 0.0.
inline float GrayF(int r, int g, int b) {
  return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

// --- Row kernels of the gray and bilevel conversions -----------------------
// The x86 kernels do 16 pixels at a time and give exactly the scalar
// answers; the scalar loops finish the row.

// Bits of a byte in reverse order: a compare mask has pixel 0 in bit 0,
// an ie1bit byte has it in bit 7.
constexpr auto kReverse = [] {
  // Built at compile time by moving bit i of v to bit 7 - i. For example, 0x01 becomes 0x80 and
  // 0x03 becomes 0xC0.
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
    t[size_t(v)] = uint8_t(r);
  }
  return t;
}();

#ifdef PV_X86_KERNELS
bool HasSSSE3() {
  return IEUseSSSE3();
}

// Shuffle masks for 8 BGR pixels spread over two 16-byte loads: for half h
// (pixels 8h .. 8h + 7, in loads h and h + 1), "bg" gathers blue, green
// byte pairs and "r" gathers red as zero-extended words.
struct Gather {
  // Lane values are byte offsets within one load. A value of -128 has the high bit set, so the
  // byte shuffle writes zero there, and OR-ing the two shuffled loads merges the bytes that a
  // pixel group spans.
  alignas(16) int8_t bg[2][2][16];  // [half][first/second load][lane]
  alignas(16) int8_t r[2][2][16];
};
// Half h covers bytes 24h .. 24h + 23 of a 48-byte group of 16 pixels. Lane j of bg takes pixel j
// / 2, byte j % 2 (blue, then green). Lane j of r takes red only in even lanes, so odd lanes stay
// zero as the high byte. Example: for h = 1, j = 0, byte 24 is lane 8 of the first load of the
// pair and is absent from the second.
constexpr Gather MakeGather() {
  Gather g{};
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 16; ++j) {
      const int bgPos = 24 * h + 3 * (j / 2) + (j % 2);
      const int rPos = 24 * h + 3 * (j / 2) + 2;
      for (int ld = 0; ld < 2; ++ld) {
        const int base = 16 * (h + ld);
        g.bg[h][ld][j] = bgPos >= base && bgPos < base + 16 ? int8_t(bgPos - base) : int8_t(-128);
        g.r[h][ld][j] =
            j % 2 == 0 && rPos >= base && rPos < base + 16 ? int8_t(rPos - base) : int8_t(-128);
      }
    }
  return g;
}
constexpr Gather kGather = MakeGather();

// Grays of 8 pixels as words: 8 B + 71 G by a multiply-add of the byte
// pairs, plus 21 R; the sum stays below 25501, where the multiply-high by
// 20972 and shift by 5 equals div 100. With sums, adds the channel sums.
__attribute__((target("ssse3"))) inline __m128i Gray8(__m128i lo, __m128i hi, int h,
                                                      __m128i* sums) {
  const __m128i* bgMask = reinterpret_cast<const __m128i*>(kGather.bg[h]);
  const __m128i* rMask = reinterpret_cast<const __m128i*>(kGather.r[h]);
  const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(bgMask)),
                                  _mm_shuffle_epi8(hi, _mm_load_si128(bgMask + 1)));
  const __m128i r = _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(rMask)),
                                 _mm_shuffle_epi8(hi, _mm_load_si128(rMask + 1)));
  if (sums) {
    const __m128i zero = _mm_setzero_si128();
    // _mm_sad_epu8 against zero adds the eight bytes of each 64-bit half into that half, so
    // masking or shifting first picks one channel. Low bytes of bg are blue, high bytes are green,
    // and r already has zero high bytes.
    sums[0] = _mm_add_epi64(sums[0], _mm_sad_epu8(_mm_and_si128(bg, _mm_set1_epi16(0xFF)), zero));
    sums[1] = _mm_add_epi64(sums[1], _mm_sad_epu8(_mm_srli_epi16(bg, 8), zero));
    sums[2] = _mm_add_epi64(sums[2], _mm_sad_epu8(r, zero));
  }
  // maddubs multiplies the unsigned blue and green bytes by the signed pair 8 (low) and 71 (high)
  // and adds each pair. The result is at most 255 x 79 = 20145, so its signed saturation is never
  // reached.
  const __m128i v = _mm_add_epi16(_mm_maddubs_epi16(bg, _mm_set1_epi16(71 << 8 | 8)),
                                  _mm_mullo_epi16(r, _mm_set1_epi16(21)));
  // Example: white gives 25500; 25500 x 20972 >> 16 is 8160, and 8160 >> 5 is 255.
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(20972)), 5);
}

// Grays of a row, and when sum is given the channel sums (blue, green,
// red) too; returns the pixels done.
__attribute__((target("ssse3"))) int GrayRowSSSE3(const uint8_t* s, uint8_t* d, int w,
                                                  uint64_t* sum) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[3] = {zero, zero, zero};
  // A null sums pointer lets Gray8 skip the SAD work when no channel sums are wanted.
  __m128i* sums = sum ? acc : nullptr;
  int x = 0;
  // Each step reads 48 bytes (16 pixels) in three unaligned loads. Half 0 uses loads a and b, half
  // 1 uses b and c, and packus clamps the words to bytes. Pixels past the last full group of 16
  // are left to the caller's scalar loop.
  for (; x + 16 <= w; x += 16, s += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i lo = Gray8(a, b, 0, sums);
    const __m128i hi = Gray8(b, c, 1, sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
  }
  // The 64-bit lane totals are added into the caller's sum, not stored over it, so totals keep
  // growing across rows.
  if (sum) {
    for (int ch = 0; ch < 3; ++ch) {
      alignas(16) uint64_t lanes[2];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[ch]);
      sum[ch] += lanes[0] + lanes[1];
    }
  }
  return x;
}

// Channel sums of w pixels; returns the pixels done.
__attribute__((target("ssse3"))) int SumRowSSSE3(const uint8_t* s, int w, uint64_t sum[3]) {
  // Mask ld * 3 + ch keeps the bytes of load ld whose offset 16 ld + i in the group is ch modulo
  // 3. Example: byte 16 of the group is lane 0 of load 1, and since 16 mod 3 = 1 it is green.
  alignas(16) static constexpr auto kMasks = [] {
    std::array<std::array<uint8_t, 16>, 9> m{};  // [load * 3 + channel]
    for (int ld = 0; ld < 3; ++ld)
      for (int i = 0; i < 16; ++i) m[size_t(ld * 3 + (16 * ld + i) % 3)][size_t(i)] = 0xFF;
    return m;
  }();
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[3] = {zero, zero, zero};
  int x = 0;
  for (; x + 16 <= w; x += 16, s += 48) {
    for (int ld = 0; ld < 3; ++ld) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * ld));
      for (int ch = 0; ch < 3; ++ch) {
        const __m128i m =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[size_t(ld * 3 + ch)].data()));
        acc[ch] = _mm_add_epi64(acc[ch], _mm_sad_epu8(_mm_and_si128(v, m), zero));
      }
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[ch]);
    sum[ch] += lanes[0] + lanes[1];
  }
  return x;
}

// Bilevel bytes of 16 grays per step: white where gray >= threshold
// (dither = false) or where gray div 4 > the Bayer row (dither = true).
__attribute__((target("ssse3"))) int PackRowSSSE3(const uint8_t* g, int w, int threshold,
                                                  const uint8_t* bayerRow, bool dither,
                                                  uint8_t* d) {
  const __m128i t = _mm_set1_epi8(int8_t(threshold));
  alignas(16) uint8_t pattern[16];
  // The Bayer row repeats every 8 pixels and x steps by 16, so one 16-lane pattern serves every
  // step.
  for (int i = 0; i < 16; ++i) pattern[i] = bayerRow[i & 7];
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  const __m128i low6 = _mm_set1_epi8(0x3F);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
    __m128i white;
    if (dither) {
      // The 16-bit shift pulls two bits of the neighbouring byte into each byte's top, and the
      // 0x3F mask drops them, leaving gray / 4 in 0 .. 63. Bayer values also lie in 0 .. 63, so
      // the signed byte compare orders them as an unsigned one would.
      white = _mm_cmpgt_epi8(_mm_and_si128(_mm_srli_epi16(v, 2), low6), m);
    } else {
      // There is no unsigned byte compare, so v >= t is tested as max(v, t) == v.
      white = _mm_cmpeq_epi8(_mm_max_epu8(v, t), v);
    }
    // movemask puts pixel x + i in bit i, and kReverse turns each 8-bit half into the
    // most-significant-first order of a 1-bit row. These stores set whole bytes, while the scalar
    // tail ORs bits into the bytes after them.
    const int bits = _mm_movemask_epi8(white);
    d[x >> 3] = kReverse[size_t(bits & 0xFF)];
    d[(x >> 3) + 1] = kReverse[size_t((bits >> 8) & 0xFF)];
  }
  return x;
}
#endif

// Gray of each pixel of a 24-bit row; with sum, also adds the channel sums
// (blue, green, red).
void GrayRow(const uint8_t* s, uint8_t* d, int w, uint64_t* sum = nullptr) {
  // The kernel returns the pixels it finished, a multiple of 16, and the scalar loop resumes
  // there, so no pixel is converted or summed twice.
  int x = 0;
#ifdef PV_X86_KERNELS
  if (HasSSSE3()) x = GrayRowSSSE3(s, d, w, sum);
#endif
  for (; x < w; ++x) {
    // Pixels are stored blue, green, red, so byte 2 is red and is passed first, as Gray16 takes
    // red first.
    d[x] = uint8_t(GrayOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    if (sum) {
      sum[0] += s[3 * x];
      sum[1] += s[3 * x + 1];
      sum[2] += s[3 * x + 2];
    }
  }
}

// Adds a 24-bit row's channel sums (blue, green, red) into sum without clearing it, so callers can
// total a whole image row by row.
void SumRow(const uint8_t* s, int w, uint64_t sum[3]) {
  int x = 0;
#ifdef PV_X86_KERNELS
  if (HasSSSE3()) x = SumRowSSSE3(s, w, sum);
#endif
  for (; x < w; ++x) {
    sum[0] += s[3 * x];
    sum[1] += s[3 * x + 1];
    sum[2] += s[3 * x + 2];
  }
}

// Packs a row of grays into bilevel bytes (pad bytes of d already zero).
void PackRow(const uint8_t* g, int w, int threshold, const uint8_t* bayerRow, bool dither,
             uint8_t* d) {
  int x = 0;
#ifdef PV_X86_KERNELS
  if (HasSSSE3()) x = PackRowSSSE3(g, w, threshold, bayerRow, dither, d);
#endif
  for (; x < w; ++x) {
    // Dither mode compares gray / 4 with the Bayer entry: gray 0 is never white, and gray 255 (63)
    // is white except where the entry is 63. Threshold mode makes gray 128 white at threshold 128.
    const bool white = dither ? g[x] / 4 > bayerRow[x & 7] : g[x] >= threshold;
    // Bit 7 holds the leftmost pixel; for example, x = 9 sets 0x40 in byte 1.
    if (white) d[x >> 3] |= uint8_t(0x80u >> (x & 7));
  }
}

// Row source for the bilevel conversions: a row of any format seen as RGB.
class RGBRows {
 public:
  // Only sources that are not 24-bit need the scratch row of w RGB pixels.
  RGBRows(TIEBitmap& b, TIEBitmapFormat f, const TRGB* pal)
      : b_(b), f_(f), pal_(pal), w_(b.Width()), buf_(f == ieRGB24 ? 0 : size_t(b.Width())) {}
  // The pointer returned is either the bitmap's own scanline or the shared buffer, which the next
  // Row call overwrites. The callers here use each row before asking for the next.
  const TRGB* Row(int y) {
    const uint8_t* s = b_.Scanline(y);
    if (f_ == ieRGB24) return reinterpret_cast<const TRGB*>(s);
    IERowToRGB(s, f_, pal_, 0, w_, buf_.data());
    return buf_.data();
  }

 private:
  TIEBitmap& b_;
  TIEBitmapFormat f_;
  const TRGB* pal_;
  int w_;
  std::vector<TRGB> buf_;
};

// The automatic threshold: Gray of the average colour (channel sums div
// pixel count).
int AutoThreshold(RGBRows& rows, int w, int h) {
  uint64_t sum[3] = {0, 0, 0};  // blue, green, red
  for (int y = 0; y < h; ++y) SumRow(reinterpret_cast<const uint8_t*>(rows.Row(y)), w, sum);
  // Integer division of each channel sum gives the average colour. For example, a 2 x 1 image of
  // one black and one white pixel averages 127 in each channel.
  const uint64_t n = uint64_t(w) * uint64_t(h);
  return GrayOf(int(sum[2] / n), int(sum[1] / n), int(sum[0] / n));
}

// One bilevel row from RGB pixels by threshold or ordered dither; gray is
// scratch for w values. The whole row, padding included, is written.
void BilevelRow(const TRGB* p, int w, int y, int threshold, bool dither, uint8_t* gray, uint8_t* d,
                int rowBytes) {
  // The grays come first: d may overlay the source row (in-place conversion).
  GrayRow(reinterpret_cast<const uint8_t*>(p), gray, w);
  // Clearing first lets PackRow only set bits, and the pad bytes stay zero.
  std::memset(d, 0, size_t(rowBytes));
  uint8_t bayerRow[8];
  // kBayer is indexed [x][y], so this takes column y mod 8, and bayerRow[i] serves every pixel
  // with x mod 8 = i.
  for (int i = 0; i < 8; ++i) bayerRow[i] = kBayer[i][y & 7];
  PackRow(gray, w, threshold, bayerRow, dither, d);
}

// Ordered dither of one row; brightWhite is the wrapped-bitmap variant in
// which a pixel with all channels above 250 is always white.
void DitherRow(const TRGB* p, int w, int y, bool brightWhite, uint8_t* d, int rowBytes) {
  std::memset(d, 0, size_t(rowBytes));
  const int ym = y & 7;
  for (int x = 0; x < w; ++x) {
    const TRGB c = p[x];
    // This has no SIMD kernel and decides pixel by pixel with the same gray / 4 rule as PackRow.
    bool white = GrayOf(c) / 4 > kBayer[x & 7][ym];
    // The bright-white rule overrides the dither, so a pixel above 250 in every channel is white
    // even where the Bayer entry is 63.
    if (brightWhite && c.r > 250 && c.g > 250 && c.b > 250) white = true;
    if (white) d[x >> 3] |= uint8_t(0x80u >> (x & 7));
  }
}

// Restores an access mode on scope exit.
class ModeScope {
 public:
  // The old mode is read before the new one is set, and the destructor restores it on every exit,
  // including an exception thrown by the conversion.
  ModeScope(TIEBitmap& b, uint8_t mode) : b_(b), old_(b.AccessMode()) { b_.SetAccessMode(mode); }
  ~ModeScope() { b_.SetAccessMode(old_); }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  TIEBitmap& b_;
  uint8_t old_;
};

// Lists the pairs that ConvertDirect fills in one pass; SetPixelFormat sends every other pair
// through ieRGB24. Example: ieCMYK to ie8gray is not direct, so it runs as ieCMYK to ieRGB24, then
// ieRGB24 to ie8gray. Formats outside the switch return false.
bool IsDirect(TIEBitmapFormat s, TIEBitmapFormat d) {
  switch (s) {
    case ie1bit:
    case ie8pal:
    case ie8gray:
    case ie16gray:
    case ie32f:
      return d != ieCMYK && d != ieCIELab;
    case ieRGB24:
      return true;
    case ieRGB48:
      return d != ie8pal && d != ieCMYK && d != ieCIELab;
    case ieCMYK:
    case ieCIELab:
      return d == ieRGB24;
    default:
      return false;
  }
}

// Entry i is gray level i, so a gray value written as a palette index shows as itself.
void SetGrayRamp(TIEBitmap& b) {
  std::array<TRGB, 256> ramp;
  for (int i = 0; i < 256; ++i) ramp[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  b.CopyPaletteFrom(ramp.data(), 256);
}

// Bilevel conversion of any source (read as RGB) into dst rows.
void ToBilevel(TIEBitmap& src, TIEBitmap& dst, TIEBitmapFormat sf, uint8_t mode) {
  const int w = src.Width(), h = src.Height();
  RGBRows rows(src, sf, src.Palette());
  const int rowBytes = dst.RowLength();
  std::vector<uint8_t> gray(static_cast<size_t>(w));
  // Mode 0 means ordered dither and leaves the threshold unused. Any other mode first reads every
  // row to find the threshold and only then writes rows.
  const int t = mode == 0 ? 0 : AutoThreshold(rows, w, h);
  for (int y = 0; y < h; ++y)
    BilevelRow(rows.Row(y), w, y, t, mode == 0, gray.data(), dst.Scanline(y), rowBytes);
}

// The conversion matrix for the direct pairs: fills dst (allocated in the
// new format, same size) from src.
void ConvertDirect(TIEBitmap& src, TIEBitmap& dst, uint8_t bwMode, int paletteColours) {
  const TIEBitmapFormat sf = src.PixelFormat(), df = dst.PixelFormat();
  const int w = src.Width(), h = src.Height();
  // A size mismatch or a platform-wrapped destination returns with dst untouched.
  if (w != dst.Width() || h != dst.Height() || dst.Location() == ieTBitmap) return;
  ModeScope srcMode(src, ieaRead);
  ModeScope dstMode(dst, ieaWrite);
  // Counts the pad bytes after the pixel data in each destination row. For example, width 10 at 24
  // bits uses 30 bytes, so a 32-byte row has a tail of 2.
  const int tail = dst.RowLength() - int((int64_t(w) * IEBitsPerPixel(df) + 7) / 8);

  if (df == ie1bit) {
    ToBilevel(src, dst, sf, bwMode);
    return;
  }
  // An 8-bit palette target needs a palette that matches the indices written below: black and
  // white at 0 and 1 for a 1-bit source, and the gray ramp for other sources except 24-bit, which
  // gets a quantised palette.
  if (df == ie8pal) {
    if (sf == ie1bit) {
      dst.SetPaletteEntry(0, TRGB{0, 0, 0});
      dst.SetPaletteEntry(1, TRGB{255, 255, 255});
    } else if (sf != ieRGB24) {
      SetGrayRamp(dst);
    }
  }

  // Per-source lookup tables for the palette formats.
  const TRGB* pal = src.Palette();
  std::array<uint8_t, 256> lut8{};
  std::array<uint16_t, 256> lut16{};
  std::array<float, 256> lutF{};
  // The tables are filled only for a palette source that has a palette; otherwise they stay zero.
  if (sf == ie8pal && pal) {
    for (int i = 0; i < 256; ++i) {
      const TRGB c = pal[i];
      lut8[i] = static_cast<uint8_t>(GrayOf(c));
      lut16[i] = Gray16(c.r, c.g, c.b);
      lutF[i] = GrayF(c.r, c.g, c.b);
    }
  }

  std::unique_ptr<TIEQuantizer> quantizer;
  std::vector<TRGB> map;
  // The quantiser is built over the whole source with the colour count clamped to 1 .. 256 and
  // fills map. map becomes dst's palette before MapRow turns each row into indices.
  if (sf == ieRGB24 && df == ie8pal) {
    map.assign(256, TRGB{});
    quantizer = std::make_unique<TIEQuantizer>(src, map.data(), 0,
                                               std::clamp(paletteColours, 1, 256), -1, 0);
    dst.CopyPaletteFrom(map.data(), 256);
  }

  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = dst.Scanline(y);
    switch (sf) {
      case ie1bit:
        for (int x = 0; x < w; ++x) {
          const bool on = GetBit(s, x);
          switch (df) {
            case ie8pal:
              // Indices 0 and 1 match the black and white entries set above.
              d[x] = on ? 1 : 0;
              break;
            case ie8gray:
              d[x] = on ? 255 : 0;
              break;
            case ie16gray:
              Store16(d + 2 * x, on ? 65535 : 0);
              break;
            case ieRGB24:
              std::memset(d + 3 * x, on ? 255 : 0, 3);
              break;
            case ie32f:
              StoreF(d + 4 * x, on ? 1.0f : 0.0f);
              break;
            case ieRGB48:
              std::memset(d + 6 * x, on ? 255 : 0, 6);
              break;
            default:
              break;
          }
        }
        break;
      case ie8pal:
        for (int x = 0; x < w; ++x) {
          const uint8_t i = s[x];
          switch (df) {
            case ie8gray:
              d[x] = lut8[i];
              break;
            case ie16gray:
              Store16(d + 2 * x, lut16[i]);
              break;
            case ieRGB24:
              std::memcpy(d + 3 * x, &pal[i], 3);
              break;
            case ie32f:
              StoreF(d + 4 * x, lutF[i]);
              break;
            case ieRGB48: {
              // Multiplying by 257 spreads 0 .. 255 over 0 .. 65535: 255 x 257 = 65535 and 128 x
              // 257 = 32896.
              const TRGB48 c{uint16_t(pal[i].r * 257), uint16_t(pal[i].g * 257),
                             uint16_t(pal[i].b * 257)};
              std::memcpy(d + 6 * x, &c, 6);
              break;
            }
            default:
              break;
          }
        }
        break;
      case ie8gray:
        switch (df) {
          case ie8pal:
            // With the gray ramp as palette, each gray level is its own index, so the bytes copy
            // unchanged.
            std::memcpy(d, s, size_t(w));
            break;
          case ie16gray:
            for (int x = 0; x < w; ++x) Store16(d + 2 * x, uint16_t(s[x] * 257));
            break;
          case ieRGB24:
            for (int x = 0; x < w; ++x) std::memset(d + 3 * x, s[x], 3);
            break;
          case ie32f:
            for (int x = 0; x < w; ++x) StoreF(d + 4 * x, float(s[x] / 255.0));
            break;
          case ieRGB48:
            for (int x = 0; x < w; ++x) {
              const uint16_t v = uint16_t(s[x] * 257);
              const TRGB48 c{v, v, v};
              std::memcpy(d + 6 * x, &c, 6);
            }
            break;
          default:
            break;
        }
        break;
      case ie16gray:
        for (int x = 0; x < w; ++x) {
          const uint16_t v = Load16(s + 2 * x);
          switch (df) {
            case ie8pal:
            case ie8gray:
              // Keeps the high byte; for example, 0x80FF becomes 128.
              d[x] = uint8_t(v >> 8);
              break;
            case ieRGB24:
              std::memset(d + 3 * x, v >> 8, 3);
              break;
            case ie32f:
              StoreF(d + 4 * x, float(v / 65535.0));
              break;
            case ieRGB48: {
              const TRGB48 c{v, v, v};
              std::memcpy(d + 6 * x, &c, 6);
              break;
            }
            default:
              break;
          }
        }
        break;
      case ieRGB24:
        switch (df) {
          case ie8pal:
            // quantizer exists here because it was created above for exactly this pair of formats.
            quantizer->MapRow(reinterpret_cast<const TRGB*>(s), d, w);
            break;
          case ie8gray:
            for (int x = 0; x < w; ++x)
              d[x] = uint8_t(GrayOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
            break;
          case ie16gray:
            for (int x = 0; x < w; ++x)
              Store16(d + 2 * x, Gray16(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
            break;
          case ie32f:
            for (int x = 0; x < w; ++x)
              StoreF(d + 4 * x, GrayF(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
            break;
          case ieCMYK:
            for (int x = 0; x < w; ++x) {
              const TCMYK c = RGBToCMYK(TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]});
              std::memcpy(d + 4 * x, &c, 4);
            }
            break;
          case ieRGB48:
            for (int x = 0; x < w; ++x) {
              const TRGB48 c{uint16_t(s[3 * x + 2] * 257), uint16_t(s[3 * x + 1] * 257),
                             uint16_t(s[3 * x] * 257)};
              std::memcpy(d + 6 * x, &c, 6);
            }
            break;
          case ieCIELab:
            for (int x = 0; x < w; ++x) {
              const TCIELab c = RGBToCIELab(TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]});
              std::memcpy(d + 3 * x, &c, 3);
            }
            break;
          default:
            break;
        }
        break;
      case ie32f:
        for (int x = 0; x < w; ++x) {
          const float v = LoadF(s + 4 * x);
          switch (df) {
            case ie8pal:
            case ie8gray:
              d[x] = uint8_t(TruncScaled(v, 255.0, 255));
              break;
            case ie16gray:
              Store16(d + 2 * x, uint16_t(TruncScaled(v, 65535.0, 65535)));
              break;
            case ieRGB24:
              std::memset(d + 3 * x, TruncScaled(v, 255.0, 255), 3);
              break;
            case ieRGB48: {
              const uint16_t u = uint16_t(TruncScaled(v, 65535.0, 65535));
              const TRGB48 c{u, u, u};
              std::memcpy(d + 6 * x, &c, 6);
              break;
            }
            default:
              break;
          }
        }
        break;
      case ieCMYK:
        for (int x = 0; x < w; ++x) {
          TCMYK c;
          std::memcpy(&c, s + 4 * x, 4);
          const TRGB o = CMYKToRGB(c);
          std::memcpy(d + 3 * x, &o, 3);
        }
        break;
      case ieRGB48:
        for (int x = 0; x < w; ++x) {
          TRGB48 c;
          std::memcpy(&c, s + 6 * x, 6);
          switch (df) {
            case ie8gray:
              d[x] = uint8_t(GrayOf(c.r >> 8, c.g >> 8, c.b >> 8));
              break;
            case ie16gray:
              // The weights sum to 1000, so 65535 in every channel stays 65535. The largest
              // numerator, 65535000, fits in int.
              Store16(d + 2 * x, uint16_t((212 * c.r + 713 * c.g + 75 * c.b) / 1000));
              break;
            case ieRGB24: {
              // The top byte of each 16-bit channel becomes the 8-bit channel.
              const TRGB o{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8)};
              std::memcpy(d + 3 * x, &o, 3);
              break;
            }
            case ie32f:
              StoreF(d + 4 * x,
                     float((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 256.0 / 255.0));
              break;
            default:
              break;
          }
        }
        break;
      case ieCIELab:
        for (int x = 0; x < w; ++x) {
          TCIELab c;
          std::memcpy(&c, s + 3 * x, 3);
          const TRGB o = CIELabToRGB(c);
          std::memcpy(d + 3 * x, &o, 3);
        }
        break;
      default:
        break;
    }
    // Each row's padding is set to zero, whatever the new buffer held there.
    if (tail > 0) std::memset(d + dst.RowLength() - tail, 0, size_t(tail));
  }
}

}  // namespace

void TIEBitmap::SetPixelFormat(TIEBitmapFormat format) {
  // A value outside the format enum, or the current format, returns without work.
  if (static_cast<unsigned>(format) >= kIEFormatCount) return;
  const TIEBitmapFormat current = PixelFormat();
  if (format == current) return;

  // A platform-wrapped bitmap converts only the pairs handled below. For any other pair the pixels
  // are left as they are and only the re-synchronisation after the branches runs.
  if (location_ == ieTBitmap) {
    if (!bitmap_) return;
    std::unique_ptr<TIEBitmap> keptAlpha = std::move(alpha_);
    const int w = bitmap_->Width(), h = bitmap_->Height();
    // An empty bitmap has no pixels to convert, so only the platform format is set, and only for
    // ie1bit and ieRGB24.
    if (w <= 0 || h <= 0) {
      if (format == ie1bit) bitmap_->SetPixelFormat(pf1bit);
      if (format == ieRGB24) bitmap_->SetPixelFormat(pf24bit);
    } else if (current == ie1bit && format == ieRGB24) {
      // Each source byte expands through a table of 8 pixels x 3 bytes.
      static const auto kExpand = [] {
        std::array<std::array<uint8_t, 24>, 256> t{};
        for (int v = 0; v < 256; ++v)
          for (int i = 0; i < 8; ++i)
            std::memset(t[v].data() + 3 * i, (v >> (7 - i)) & 1 ? 255 : 0, 3);
        return t;
      }();
      const int srcLen = bitmap_->RowLength();
      // The packed rows are saved before the platform bitmap switches to 24 bits, since the switch
      // does not keep them.
      std::vector<uint8_t> bits(size_t(srcLen) * size_t(h));
      for (int y = 0; y < h; ++y)
        std::memcpy(bits.data() + size_t(srcLen) * y, bitmap_->Scanline(y), size_t(srcLen));
      bitmap_->SetPixelFormat(pf24bit);
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = bits.data() + size_t(srcLen) * y;
        uint8_t* d = bitmap_->Scanline(y);
        int x = 0;
        for (; x + 8 <= w; x += 8) std::memcpy(d + 3 * x, kExpand[s[x >> 3]].data(), 24);
        // A last partial byte copies only w - x pixels, so nothing is written past 3 w bytes. For
        // example, w = 10 copies 6 bytes from the second source byte.
        if (x < w) std::memcpy(d + 3 * x, kExpand[s[x >> 3]].data(), size_t(w - x) * 3);
      }
    } else if (current == ieRGB24 && (format == ie1bit || format == ie8gray)) {
      // Computed into memory first: changing the platform format drops the
      // pixels.
      const int outLen = TBitmap::RowLengthFor(w, format == ie1bit ? 1 : 8);
      std::vector<uint8_t> out(size_t(outLen) * size_t(h), 0);
      if (format == ie8gray) {
        for (int y = 0; y < h; ++y)
          GrayRow(bitmap_->Scanline(y), out.data() + size_t(outLen) * y, w);
      } else if (blackWhiteMode_ == 0) {
        // Mode 0 dithers with the bright-white rule, using the scanline index y for the Bayer row.
        for (int y = 0; y < h; ++y) {
          const TRGB* p = reinterpret_cast<const TRGB*>(bitmap_->Scanline(y));
          DitherRow(p, w, y, true, out.data() + size_t(outLen) * y, outLen);
        }
      } else {
        // Other modes threshold at the gray of the average colour, summed over all rows before any
        // row is packed.
        uint64_t sum[3] = {0, 0, 0};
        for (int y = 0; y < h; ++y) SumRow(bitmap_->Scanline(y), w, sum);
        const uint64_t n = uint64_t(w) * uint64_t(h);
        const int t = GrayOf(int(sum[2] / n), int(sum[1] / n), int(sum[0] / n));
        std::vector<uint8_t> gray(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
          const TRGB* p = reinterpret_cast<const TRGB*>(bitmap_->Scanline(y));
          BilevelRow(p, w, y, t, false, gray.data(), out.data() + size_t(outLen) * y, outLen);
        }
      }
      bitmap_->SetPixelFormat(format == ie1bit ? pf1bit : pf8bit);
      if (format == ie8gray) {
        auto& table = bitmap_->ColorTable();
        table.resize(256);
        // A 256-entry gray table makes each byte show as its own gray level; the fourth byte of
        // each entry is 0.
        for (int i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
      }
      for (int y = 0; y < h; ++y)
        std::memcpy(bitmap_->Scanline(y), out.data() + size_t(outLen) * y, size_t(outLen));
    }
    SyncNow();
    BuildRowTable();
    // The alpha channel stays with the buffer whatever the re-synchronisation did.
    alpha_ = std::move(keptAlpha);
    return;
  }

  if (current == ieNone || format == ieNone) {
    // Nothing to convert: an empty buffer stays empty; no format means no image.
    if (format == ieNone) {
      auto kept = std::move(alpha_);
      // Allocating zero size drops the pixels, while the alpha is held aside across the call and
      // put back.
      Allocate(0, 0, ieNone);
      alpha_ = std::move(kept);
    }
    return;
  }

  // Only an owned in-memory buffer going from 24-bit to gray or 1-bit takes this path; borrowed or
  // absent data falls through to the general conversion below.
  if (location_ == ieInMemory && !borrowedData_ && data_ && current == ieRGB24 &&
      (format == ie8gray || format == ie1bit)) {
    // In place: the new rows are shorter, so writing storage row k (rows are
    // bottom-up) never reaches a source byte not yet read. This spares a
    // fresh block and its page faults on the writers' hot path.
    const int w = width_, h = height_;
    const size_t oldLen = size_t(rowLength_);
    const size_t newLen = size_t(IERowLength(w, format == ie8gray ? 8 : 1, rowAlignment_));
    // Dither needs no threshold, so the channel sums are skipped in that mode.
    const bool dither = format == ie1bit && blackWhiteMode_ == 0;
    // Pass 1 writes the grays in place (rows of the 8-bit length) and, for
    // the threshold, sums the channels on the way.
    const size_t grayLen = size_t(IERowLength(w, 8, rowAlignment_));
    uint64_t sum[3] = {0, 0, 0};
    for (int k = 0; k < h; ++k) {
      uint8_t* d = data_ + grayLen * size_t(k);
      GrayRow(data_ + oldLen * size_t(k), d, w, dither ? nullptr : sum);
      // Zeroing past the w grays leaves the 8-bit result with clean padding.
      std::memset(d + w, 0, grayLen - size_t(w));
    }
    if (format == ie1bit) {
      const uint64_t n = uint64_t(w) * uint64_t(h);
      const int threshold = GrayOf(int(sum[2] / n), int(sum[1] / n), int(sum[0] / n));
      std::vector<uint8_t> gray(static_cast<size_t>(w));
      for (int k = 0; k < h; ++k) {
        // Each gray row is copied to scratch first. Packed row k starts at newLen x k, which can
        // lie inside gray row k (both start at 0 for k = 0), so packing straight from it could
        // overwrite grays not yet read.
        std::memcpy(gray.data(), data_ + grayLen * size_t(k), size_t(w));
        uint8_t* d = data_ + newLen * size_t(k);
        std::memset(d, 0, newLen);
        uint8_t bayerRow[8];
        // Storage row k holds image row h - 1 - k, so the Bayer row follows the image row rather
        // than the storage order.
        for (int i = 0; i < 8; ++i) bayerRow[i] = kBayer[i][(h - 1 - k) & 7];
        PackRow(gray.data(), w, threshold, bayerRow, dither, d);
      }
    }
    // The format fields change only after every row is rewritten, and neither gray nor 1-bit keeps
    // a palette here.
    SetFormatFields(format);
    palette_.clear();
    // Give back the tail of the block; the data keeps its 32-byte alignment.
    const size_t used = size_t(data_ - static_cast<uint8_t*>(rawBlock_)) + newLen * size_t(h);
    if (mapLength_) {
      const size_t page = size_t(::sysconf(_SC_PAGESIZE));
      // Rounds up to whole pages. With 4096-byte pages, 10000 used bytes keep 12288 and the rest
      // is unmapped. If munmap fails, mapLength_ is left unchanged.
      const size_t keep = (used + page - 1) / page * page;
      if (keep < mapLength_ &&
          ::munmap(static_cast<uint8_t*>(rawBlock_) + keep, mapLength_ - keep) == 0)
        mapLength_ = keep;
    } else {
      const size_t offset = size_t(data_ - static_cast<uint8_t*>(rawBlock_));
      // realloc may return an address with different alignment, so the data is re-aligned to 32
      // bytes and moved if its offset changed; the 32 spare bytes cover the largest gap. If
      // realloc fails, the old block and data_ stay as they were.
      if (void* p = std::realloc(rawBlock_, newLen * size_t(h) + 32)) {
        rawBlock_ = p;
        const auto addr = reinterpret_cast<uintptr_t>(p);
        auto* aligned = reinterpret_cast<uint8_t*>((addr + 31) & ~uintptr_t(31));
        if (aligned != static_cast<uint8_t*>(p) + offset)
          std::memmove(aligned, static_cast<uint8_t*>(p) + offset, newLen * size_t(h));
        data_ = aligned;
      }
    }
    return;
  }

  // Pairs without a one-pass conversion go through ieRGB24, and each of the two calls may itself
  // take the in-place or direct path.
  if (!IsDirect(current, format)) {
    SetPixelFormat(ieRGB24);
    SetPixelFormat(format);
    return;
  }

  // The current pixels move into holder, this bitmap is reallocated in the new format, and
  // ConvertDirect reads holder to fill it.
  TIEBitmap holder;
  TransferTo(holder);
  try {
    Allocate(holder.width_, holder.height_, format);
    ConvertDirect(holder, *this, blackWhiteMode_, paletteColours_);
  } catch (...) {
    // On any exception the original buffer moves back before rethrowing, so the bitmap keeps its
    // old format and pixels.
    holder.TransferTo(*this);
    throw;
  }
  alpha_ = std::move(holder.alpha_);
  full_ = holder.full_;
}

}  // namespace pv
