// Little- and big-endian integers in byte buffers.
#pragma once

#include <cstdint>

namespace pv {

inline uint16_t GetU16LE(const uint8_t* p) {
  // The bytes are promoted to int before the shift, so the 16-bit result is exact.
  return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t GetU32LE(const uint8_t* p) {
  // Each byte is widened to 32 bits before shifting, so the top byte lands in bit 24 without
  // passing through a signed int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t GetI32LE(const uint8_t* p) {
  // Reads the same bits as signed; FF FF FF FF gives -1.
  return static_cast<int32_t>(GetU32LE(p));
}
inline uint16_t GetU16BE(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t GetU32BE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// Only the low 16 bits of v are written.
inline void PutU16LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace pv
