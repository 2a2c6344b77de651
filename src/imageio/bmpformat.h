// On-disk layout of Windows bitmap files (private to the BMP and ICO codecs).
#pragma once

#include <cstdint>
#include <cstring>

#include "imageio/iostreamutil.h"

namespace pv::bmp {

constexpr int kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kOs2HeaderSize = 64;
// Longest part of an information header the codecs look at.
constexpr uint32_t kHeaderBufferSize = 64;

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3, kBiJpeg = 4, kBiPng = 5 };
// OS/2 2.x reuses code 4 at 24 bits for its run-length coding of BGR triples.
constexpr uint32_t kBiOs2Rle24 = 4;
// Shortest OS/2 2.x header: size, width, height, planes and bits; the
// fields a shorter header leaves out are 0.
constexpr uint32_t kOs2MinHeaderSize = 16;

// Header sizes only Windows writes; any other size from 16 to 64 bytes is
// an OS/2 2.x header cut short (40 is both).
inline bool IsWindowsHeaderSize(uint32_t size) {
  return size == kInfoHeaderSize || size == 52 || size == 56 || size == 108 || size == 124;
}

struct FileHeader {
  uint32_t fileSize = 0;
  uint32_t dataOffset = 0;
};

inline void PutFileHeader(uint8_t* p, const FileHeader& h) {
  std::memset(p, 0, kFileHeaderSize);
  p[0] = 'B';
  p[1] = 'M';
  PutU32LE(p + 2, h.fileSize);
  PutU32LE(p + 10, h.dataOffset);
}

// The fields of every header kind; the core header's are widened.
struct InfoHeader {
  uint32_t size = kInfoHeaderSize;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t dataSize = 0;
  int32_t ppmX = 0;
  int32_t ppmY = 0;
  uint32_t colorsUsed = 0;
  uint32_t colorsImportant = 0;
};

// Writes h.size bytes (12, 40 or 64; the bytes after the first 40 are 0).
inline void PutInfoHeader(uint8_t* p, const InfoHeader& h) {
  std::memset(p, 0, h.size);
  PutU32LE(p, h.size);
  if (h.size == kCoreHeaderSize) {
    PutU16LE(p + 4, static_cast<uint32_t>(h.width));
    PutU16LE(p + 6, static_cast<uint32_t>(h.height));
    PutU16LE(p + 8, h.planes);
    PutU16LE(p + 10, h.bits);
    return;
  }
  PutU32LE(p + 4, static_cast<uint32_t>(h.width));
  PutU32LE(p + 8, static_cast<uint32_t>(h.height));
  PutU16LE(p + 12, h.planes);
  PutU16LE(p + 14, h.bits);
  PutU32LE(p + 16, h.compression);
  PutU32LE(p + 20, h.dataSize);
  PutU32LE(p + 24, static_cast<uint32_t>(h.ppmX));
  PutU32LE(p + 28, static_cast<uint32_t>(h.ppmY));
  PutU32LE(p + 32, h.colorsUsed);
  PutU32LE(p + 36, h.colorsImportant);
}

// p holds the first kHeaderBufferSize bytes of a long header, zero beyond
// what the file had.
inline InfoHeader ParseInfoHeader(const uint8_t* p) {
  InfoHeader h;
  h.size = GetU32LE(p);
  h.width = GetI32LE(p + 4);
  h.height = GetI32LE(p + 8);
  h.planes = GetU16LE(p + 12);
  h.bits = GetU16LE(p + 14);
  h.compression = GetU32LE(p + 16);
  h.dataSize = GetU32LE(p + 20);
  h.ppmX = GetI32LE(p + 24);
  h.ppmY = GetI32LE(p + 28);
  h.colorsUsed = GetU32LE(p + 32);
  h.colorsImportant = GetU32LE(p + 36);
  return h;
}

// Bytes of one uncompressed row, as a 64-bit count.
inline int64_t RowBytes(int64_t width, int bits) {
  return ((width * bits + 31) / 32) * 4;
}

}  // namespace pv::bmp
