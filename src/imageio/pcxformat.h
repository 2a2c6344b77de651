// On-disk layout of PCX files and the DCX container, private to the PCX codec.
#pragma once

#include <cstdint>

namespace pv::pcx {

constexpr int kHeaderSize = 128;
// Header field offsets.
constexpr int kManufacturer = 0;  // always 10
constexpr int kVersion = 1;
constexpr int kEncoding = 2;  // 0 raw, 1 run-length
constexpr int kBitsPerPixel = 3;
constexpr int kXMin = 4, kYMin = 6, kXMax = 8, kYMax = 10;
constexpr int kHDpi = 12, kVDpi = 14;
constexpr int kPalette16 = 16;  // 16 x red, green, blue
constexpr int kPlanes = 65;
constexpr int kBytesPerLine = 66;
constexpr int kPaletteInfo = 68;

constexpr uint8_t kManufacturerCode = 10;
constexpr uint8_t kPalette256Mark = 0x0C;  // before the 768-byte tail
constexpr int kPalette256Size = 768;

// DCX: magic, up to kDcxMaxOffsets page offsets ended by 0, then the pages.
constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kDcxMaxOffsets = 1024;

}  // namespace pv::pcx
