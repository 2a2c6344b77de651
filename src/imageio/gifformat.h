// On-disk layout of a GIF file, private to the GIF codec.
#pragma once

#include <cstdint>

namespace pv::gif {

constexpr int kHeaderSize = 13;     // signature, screen size, packed, background, aspect
constexpr int kDescriptorSize = 9;  // left, top, width, height, packed
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kComment = 0xFE;

// Packed byte bits (header and descriptor).
constexpr uint8_t kTablePresent = 0x80;
constexpr uint8_t kInterlaced = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;

// Rows of an interlaced frame in the order they are coded: every 8th from
// 0, every 8th from 4, every 4th from 2, every 2nd from 1.
struct InterlacePass {
  int start, step;
};
constexpr InterlacePass kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

}  // namespace pv::gif
