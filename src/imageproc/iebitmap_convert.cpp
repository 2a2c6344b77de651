// Pixel format conversion of TIEBitmap (SetPixelFormat).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/stdquant.h"
#include "imageproc/iebitmap.h"
#include "platform/dib.h"

namespace pv {

namespace {

// 8 x 8 Bayer matrix, indexed [x mod 8][y mod 8].
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

inline bool GetBit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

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
  if (!(t > 0.0)) return 0;
  return t >= maxValue ? maxValue : static_cast<int>(t);
}

inline uint16_t Gray16(int r, int g, int b) {
  return static_cast<uint16_t>((r * 54484 + g * 183241 + b * 19275) / 1000);
}
inline float GrayF(int r, int g, int b) {
  return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

// Reads one row of any format as RGB (the per-format rules of PixelAsRGB).
void RowAsRGB(const uint8_t* s, TIEBitmapFormat f, const TRGB* pal, int w, TRGB* out) {
  switch (f) {
    case ie1bit:
      for (int x = 0; x < w; ++x) {
        const uint8_t v = GetBit(s, x) ? 255 : 0;
        out[x] = TRGB{v, v, v};
      }
      break;
    case ie8pal:
      for (int x = 0; x < w; ++x) out[x] = pal[s[x]];
      break;
    case ie8gray:
      for (int x = 0; x < w; ++x) out[x] = TRGB{s[x], s[x], s[x]};
      break;
    case ie16gray:
      for (int x = 0; x < w; ++x) {
        const auto v = static_cast<uint8_t>(Load16(s + 2 * x) >> 8);
        out[x] = TRGB{v, v, v};
      }
      break;
    case ieRGB24:
      std::memcpy(out, s, size_t(w) * 3);
      break;
    case ie32f:
      for (int x = 0; x < w; ++x) {
        const auto v = static_cast<uint8_t>(TruncScaled(LoadF(s + 4 * x), 255.0, 255));
        out[x] = TRGB{v, v, v};
      }
      break;
    case ieCMYK:
      for (int x = 0; x < w; ++x) {
        TCMYK c;
        std::memcpy(&c, s + 4 * x, 4);
        out[x] = CMYKToRGB(c);
      }
      break;
    case ieRGB48:
      for (int x = 0; x < w; ++x) {
        TRGB48 c;
        std::memcpy(&c, s + 6 * x, 6);
        out[x] = TRGB{static_cast<uint8_t>(c.b >> 8), static_cast<uint8_t>(c.g >> 8),
                      static_cast<uint8_t>(c.r >> 8)};
      }
      break;
    case ieCIELab:
      for (int x = 0; x < w; ++x) {
        TCIELab c;
        std::memcpy(&c, s + 3 * x, 3);
        out[x] = CIELabToRGB(c);
      }
      break;
    default:
      std::fill(out, out + w, TRGB{});
      break;
  }
}

// Row source for the bilevel conversions: a row of any format seen as RGB.
class RGBRows {
 public:
  RGBRows(TIEBitmap& b, TIEBitmapFormat f, const TRGB* pal)
      : b_(b), f_(f), pal_(pal), w_(b.Width()), buf_(f == ieRGB24 ? 0 : size_t(b.Width())) {}
  const TRGB* Row(int y) {
    const uint8_t* s = b_.Scanline(y);
    if (f_ == ieRGB24) return reinterpret_cast<const TRGB*>(s);
    RowAsRGB(s, f_, pal_, w_, buf_.data());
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
  uint64_t sr = 0, sg = 0, sb = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rows.Row(y));
    // Per-row 32-bit sums stay exact for rows up to 16 million pixels.
    uint32_t rr = 0, rg = 0, rb = 0;
    int x = 0;
    while (x < w) {
      const int end = std::min(w, x + (1 << 24));
      for (; x < end; ++x) {
        rb += p[3 * x];
        rg += p[3 * x + 1];
        rr += p[3 * x + 2];
      }
      sr += rr;
      sg += rg;
      sb += rb;
      rr = rg = rb = 0;
    }
  }
  const uint64_t n = uint64_t(w) * uint64_t(h);
  return GrayOf(int(sr / n), int(sg / n), int(sb / n));
}

// Packs one row of bilevel pixels; pad bits and bytes are zero.
void ThresholdRow(const TRGB* p, int w, int threshold, uint8_t* d, int rowBytes) {
  std::memset(d, 0, size_t(rowBytes));
  const uint8_t* q = reinterpret_cast<const uint8_t*>(p);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) {
      const uint8_t* c = q + 3 * (x + i);
      byte = (byte << 1) | unsigned(GrayOf(c[2], c[1], c[0]) >= threshold);
    }
    d[x >> 3] = static_cast<uint8_t>(byte);
  }
  for (; x < w; ++x) {
    const uint8_t* c = q + 3 * x;
    if (GrayOf(c[2], c[1], c[0]) >= threshold) d[x >> 3] |= uint8_t(0x80u >> (x & 7));
  }
}

// Ordered dither of one row; brightWhite is the wrapped-bitmap variant in
// which a pixel with all channels above 250 is always white.
void DitherRow(const TRGB* p, int w, int y, bool brightWhite, uint8_t* d, int rowBytes) {
  std::memset(d, 0, size_t(rowBytes));
  const int ym = y & 7;
  for (int x = 0; x < w; ++x) {
    const TRGB c = p[x];
    bool white = GrayOf(c) / 4 > kBayer[x & 7][ym];
    if (brightWhite && c.r > 250 && c.g > 250 && c.b > 250) white = true;
    if (white) d[x >> 3] |= uint8_t(0x80u >> (x & 7));
  }
}

// Restores an access mode on scope exit.
class ModeScope {
 public:
  ModeScope(TIEBitmap& b, uint8_t mode) : b_(b), old_(b.AccessMode()) { b_.SetAccessMode(mode); }
  ~ModeScope() { b_.SetAccessMode(old_); }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  TIEBitmap& b_;
  uint8_t old_;
};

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

void SetGrayRamp(TIEBitmap& b) {
  std::array<TRGB, 256> ramp;
  for (int i = 0; i < 256; ++i) ramp[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  b.CopyPaletteFrom(ramp.data(), 256);
}

// Bilevel conversion of any source (read as RGB) into dst rows.
void ToBilevel(TIEBitmap& src, TIEBitmap& dst, TIEBitmapFormat sf, uint8_t mode) {
  const int w = src.Width(), h = src.Height();
  RGBRows rows(src, sf, src.Palette());
  // Whole rows, padding included, are written.
  const int rowBytes = dst.RowLength();
  if (mode == 0) {
    for (int y = 0; y < h; ++y) DitherRow(rows.Row(y), w, y, false, dst.Scanline(y), rowBytes);
  } else {
    const int t = AutoThreshold(rows, w, h);
    for (int y = 0; y < h; ++y) ThresholdRow(rows.Row(y), w, t, dst.Scanline(y), rowBytes);
  }
}

// The conversion matrix for the direct pairs: fills dst (allocated in the
// new format, same size) from src.
void ConvertDirect(TIEBitmap& src, TIEBitmap& dst, uint8_t bwMode, int paletteColours) {
  const TIEBitmapFormat sf = src.PixelFormat(), df = dst.PixelFormat();
  const int w = src.Width(), h = src.Height();
  if (w != dst.Width() || h != dst.Height() || dst.Location() == ieTBitmap) return;
  ModeScope srcMode(src, ieaRead);
  ModeScope dstMode(dst, ieaWrite);
  const int tail = dst.RowLength() - int((int64_t(w) * IEBitsPerPixel(df) + 7) / 8);

  if (df == ie1bit) {
    ToBilevel(src, dst, sf, bwMode);
    return;
  }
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
              Store16(d + 2 * x, uint16_t((212 * c.r + 713 * c.g + 75 * c.b) / 1000));
              break;
            case ieRGB24: {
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
    if (tail > 0) std::memset(d + dst.RowLength() - tail, 0, size_t(tail));
  }
}

}  // namespace

void TIEBitmap::SetPixelFormat(TIEBitmapFormat format) {
  if (static_cast<unsigned>(format) >= kIEFormatCount) return;
  const TIEBitmapFormat current = PixelFormat();
  if (format == current) return;

  if (location_ == ieTBitmap) {
    if (!bitmap_) return;
    std::unique_ptr<TIEBitmap> keptAlpha = std::move(alpha_);
    const int w = bitmap_->Width(), h = bitmap_->Height();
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
      std::vector<uint8_t> bits(size_t(srcLen) * size_t(h));
      for (int y = 0; y < h; ++y)
        std::memcpy(bits.data() + size_t(srcLen) * y, bitmap_->Scanline(y), size_t(srcLen));
      bitmap_->SetPixelFormat(pf24bit);
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = bits.data() + size_t(srcLen) * y;
        uint8_t* d = bitmap_->Scanline(y);
        int x = 0;
        for (; x + 8 <= w; x += 8) std::memcpy(d + 3 * x, kExpand[s[x >> 3]].data(), 24);
        if (x < w) std::memcpy(d + 3 * x, kExpand[s[x >> 3]].data(), size_t(w - x) * 3);
      }
    } else if (current == ieRGB24 && (format == ie1bit || format == ie8gray)) {
      // Computed into memory first: changing the platform format drops the
      // pixels.
      const int outLen = TBitmap::RowLengthFor(w, format == ie1bit ? 1 : 8);
      std::vector<uint8_t> out(size_t(outLen) * size_t(h), 0);
      if (format == ie8gray) {
        for (int y = 0; y < h; ++y) {
          const uint8_t* s = bitmap_->Scanline(y);
          uint8_t* d = out.data() + size_t(outLen) * y;
          for (int x = 0; x < w; ++x) d[x] = uint8_t(GrayOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
        }
      } else {
        std::vector<TRGB> row(static_cast<size_t>(w));
        auto rgbRow = [&](int y) {
          std::memcpy(row.data(), bitmap_->Scanline(y), size_t(w) * 3);
          return row.data();
        };
        if (blackWhiteMode_ == 0) {
          for (int y = 0; y < h; ++y)
            DitherRow(rgbRow(y), w, y, true, out.data() + size_t(outLen) * y, outLen);
        } else {
          uint64_t sr = 0, sg = 0, sb = 0;
          for (int y = 0; y < h; ++y) {
            const TRGB* p = rgbRow(y);
            for (int x = 0; x < w; ++x) {
              sr += p[x].r;
              sg += p[x].g;
              sb += p[x].b;
            }
          }
          const uint64_t n = uint64_t(w) * uint64_t(h);
          const int t = GrayOf(int(sr / n), int(sg / n), int(sb / n));
          for (int y = 0; y < h; ++y)
            ThresholdRow(rgbRow(y), w, t, out.data() + size_t(outLen) * y, outLen);
        }
      }
      bitmap_->SetPixelFormat(format == ie1bit ? pf1bit : pf8bit);
      if (format == ie8gray) {
        auto& table = bitmap_->ColorTable();
        table.resize(256);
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
      Allocate(0, 0, ieNone);
      alpha_ = std::move(kept);
    }
    return;
  }

  if (!IsDirect(current, format)) {
    SetPixelFormat(ieRGB24);
    SetPixelFormat(format);
    return;
  }

  TIEBitmap holder;
  TransferTo(holder);
  try {
    Allocate(holder.width_, holder.height_, format);
    ConvertDirect(holder, *this, blackWhiteMode_, paletteColours_);
  } catch (...) {
    holder.TransferTo(*this);
    throw;
  }
  alpha_ = std::move(holder.alpha_);
  full_ = holder.full_;
}

}  // namespace pv
