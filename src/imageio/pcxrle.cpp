#include "imageio/pcxrle.h"

#include <cstring>

namespace pv {

void PCXEncodeLine(const uint8_t* line, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (run < 63 && i + run < n && line[i + run] == v) ++run;
    if (run > 1 || v >= 192) out.push_back(static_cast<uint8_t>(192 + run));
    out.push_back(v);
    i += run;
  }
  if (n & 1) out.push_back(0);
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
    runLeft_ = b - 192u;
  }
  return true;
}

}  // namespace pv
