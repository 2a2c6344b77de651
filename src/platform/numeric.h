// Small numeric helpers shared by the engine and the codecs.
#pragma once

#include <cstdint>

namespace pv {

inline uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Trunc of a double that saturates instead of overflowing; NaN gives 0.
inline int64_t TruncSat64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}
inline int32_t TruncSat32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Pixel x of a 1-bit row, most significant bit first.
inline bool GetBit(const uint8_t* row, int64_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void PutBit(uint8_t* row, int64_t x, bool on) {
  const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
  row[x >> 3] =
      on ? static_cast<uint8_t>(row[x >> 3] | mask) : static_cast<uint8_t>(row[x >> 3] & ~mask);
}

}  // namespace pv
