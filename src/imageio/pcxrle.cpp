/*
 * Codes PCX run-length lines. The decoder keeps a pending run between calls, so a run that passes
 * the end of one line fills the start of the next.
 */
#include "imageio/pcxrle.h"

#include <cstring>

namespace pv {

void PCXEncodeLine(const uint8_t* line, size_t n, std::vector<uint8_t>& out) {
  // At most two bytes a byte and the pad: write in place, then trim.
  const size_t start = out.size();
  // Worst case: every byte of 192 or more alone takes two bytes, plus the pad byte.
  out.resize(start + 2 * n + 1);
  uint8_t* d = out.data() + start;
  size_t i = 0;
  while (i < n) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (run < 63 && i + run < n && line[i + run] == v) ++run;
    // A byte of 192 or more must be coded as a run even alone, or it would read as a count; a run
    // of 63 gives 255.
    if (run > 1 || v >= 192) *d++ = static_cast<uint8_t>(192 + run);
    *d++ = v;
    i += run;
  }
  if (n & 1) *d++ = 0;
  out.resize(size_t(d - out.data()));
}

bool TPCXRunDecoder::Line(uint8_t* dst, size_t n) {
  size_t o = 0;
  while (o < n) {
    if (runLeft_ > 0) {
      const size_t k = std::min(runLeft_, n - o);
      std::memset(dst + o, runValue_, k);
      o += k;
      runLeft_ -= k;
      continue;
    }
    // Data ended: the rest of the line becomes 0 and the call fails.
    if (p_ == end_) {
      std::memset(dst + o, 0, n - o);
      return false;
    }
    const uint8_t b = *p_++;
    if (b < 192) {
      dst[o++] = b;
      continue;
    }
    if (p_ == end_) {
      std::memset(dst + o, 0, n - o);
      return false;
    }
    runValue_ = *p_++;
    // A count byte of 192 gives an empty run, so the loop just reads the next code.
    runLeft_ = b - 192u;
  }
  return true;
}

}  // namespace pv
