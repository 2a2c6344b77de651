// Colour types and the per-pixel colour rules shared by the buffer, the
// format conversion and the operations.
#pragma once

#include <cstdint>

namespace pv {

// 24-bit pixel and palette entry, stored blue, green, red.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

// 48-bit pixel: words red, green, blue.
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
static_assert(sizeof(TRGB48) == 6);

// CMYK pixel, each byte stored inverted (255 = no ink).
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
static_assert(sizeof(TCMYK) == 4);

// L = L* x 2.5, a* and b* as signed bytes.
struct TCIELab {
  uint8_t l = 0;
  int8_t a = 0, b = 0;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
static_assert(sizeof(TCIELab) == 3);

// Grey value of a colour: (21 R + 71 G + 8 B) div 100.
constexpr int GrayOf(int r, int g, int b) {
  return (21 * r + 71 * g + 8 * b) / 100;
}
constexpr int GrayOf(const TRGB& c) {
  return GrayOf(c.r, c.g, c.b);
}
// GrayOf of w blue-green-red pixels into gray[0 ... w - 1].
void IEGrayRow(const uint8_t* bgr, uint8_t* gray, int w);

// 0x00BBGGRR colour value <-> TRGB.
constexpr TRGB ColorToRGB(uint32_t color) {
  return TRGB{static_cast<uint8_t>((color >> 16) & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
              static_cast<uint8_t>(color & 0xFF)};
}
constexpr uint32_t RGBToColor(const TRGB& c) {
  return uint32_t(c.r) | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16);
}

// No colour management: K' = max(R, G, B) (1 when 0), C' = R x 255 div K'...
TCMYK RGBToCMYK(const TRGB& c);
TRGB CMYKToRGB(const TCMYK& c);

// sRGB <-> CIE L*a*b* (D65). Stored L is L* x 2.5, read back as byte / 2.5.
TCIELab RGBToCIELab(const TRGB& c);
TRGB CIELabToRGB(const TCIELab& c);

}  // namespace pv
