// Point colour operations: each pixel changes from its own value alone.
// Per-channel mappings are precomputed into tables before the pixel loops.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "imageproc/imageprocessor.h"

namespace pv {

namespace {

inline int Clamp255(int64_t v) {
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// Truncation of a double into int64 that saturates instead of overflowing.
inline int64_t TruncSat(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Percentages of the two row formulas.
inline int RowDonePercent(int y, int height) {  // after finishing row y
  return static_cast<int>((y + 1) * 100.0 / (height - 0.5));
}
inline int RowStartPercent(int y, int height) {  // y before it is incremented
  return static_cast<int>(y * 100.0 / height);
}

}  // namespace

void TImageProc::ConvertToGray() {
  if (!BeginOperation({}, "ConvertToGray")) return;
  TIEBitmap& im = *image_;
  if (im.PixelFormat() == ieRGB24) {
    const int w = im.Width(), h = im.Height();
    for (int y = 0; y < h; ++y) {
      uint8_t* p = im.Scanline(y);
      for (int x = 0; x < w; ++x, p += 3) {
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
    tr[i] = static_cast<uint8_t>(Clamp255(int64_t(i) + r));
    tg[i] = static_cast<uint8_t>(Clamp255(int64_t(i) + g));
    tb[i] = static_cast<uint8_t>(Clamp255(int64_t(i) + b));
  }
  TIEBitmap& im = *image_;
  const int w = im.Width(), h = im.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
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
    const int v = static_cast<int>(std::clamp<int64_t>(TruncSat(level * luminosity), 0, 99));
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
  TIEBitmap& im = *image_;
  const int w = im.Width(), h = im.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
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
  const int64_t bf = TruncSat((brightness / 100.0 + 1) * 256);
  const int64_t sf = TruncSat((saturation / 100.0 + 1) * 256);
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
    ft[j] = ct[Clamp255(idx)];
  }
  // Saturation: SV in 16 bits after a 32-bit logical shift, as the tables
  // were defined; GT holds gray minus SV of gray for every sum R + G + B.
  std::array<int32_t, 256> sv;
  for (int v = 0; v < 256; ++v)
    sv[v] = static_cast<int32_t>(((static_cast<uint32_t>(sf) * uint32_t(v + 1)) >> 8) & 0xFFFF);
  std::array<int32_t, 768> gt;
  for (int s = 0; s < 768; ++s) gt[s] = s / 3 - sv[s / 3];

  TIEBitmap& im = *image_;
  const int w = im.Width(), h = im.Height();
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
