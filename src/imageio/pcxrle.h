// PCX run-length coding: a byte of 192 or more carries a run count in its
// low six bits and is followed by the byte to repeat; any other byte stands
// for itself. Runs may cross line ends when decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pv {

// Appends the coding of one line of n bytes: runs of at most 63, a single
// byte of 192 or more as a run of one, and a 0 byte after an odd n so the
// line decodes to an even length.
void PCXEncodeLine(const uint8_t* line, size_t n, std::vector<uint8_t>& out);

// Decodes consecutive lines from one buffer; a run that passes the end of
// a line is carried into the next.
class TPCXRunDecoder {
 public:
  TPCXRunDecoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  // Fills n bytes; false when the data end first (the rest is then 0).
  bool Line(uint8_t* dst, size_t n);

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  size_t runLeft_ = 0;
  uint8_t runValue_ = 0;
};

}  // namespace pv
