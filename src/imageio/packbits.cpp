/*
 * Codes bytes as PackBits: a count byte n from 0 to 127 is followed by n+1 literal bytes, n from
 * -1 to -127 repeats the next byte 1-n times, and -128 is skipped.
 */
#include "imageio/packbits.h"

#include <algorithm>
#include <cstring>

namespace pv {

size_t PackBitsDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize) {
  size_t i = 0, o = 0;
  while (i < srcSize && o < dstSize) {
    const int n = static_cast<int8_t>(src[i++]);
    if (n >= 0) {
      const size_t k = std::min({size_t(n) + 1, srcSize - i, dstSize - o});
      std::memcpy(dst + o, src + i, k);
      // i advances by the whole literal even when the copy was cut, which ends the loop once it
      // passes srcSize.
      i += size_t(n) + 1;
      o += k;
    } else if (n != -128) {
      if (i >= srcSize) break;
      const size_t k = std::min(size_t(1 - n), dstSize - o);
      std::memset(dst + o, src[i++], k);
      o += k;
    }
  }
  return o;
}

void PackBitsEncode(const uint8_t* src, size_t size, std::vector<uint8_t>& out, size_t minRun) {
  size_t i = 0;
  while (i < size) {
    size_t run = 1;
    while (i + run < size && run < 128 && src[i + run] == src[i]) ++run;
    if (run >= minRun) {
      // A run of 128 gives the count byte -127; a run of minRun=3 gives -2.
      out.push_back(static_cast<uint8_t>(1 - int(run)));
      out.push_back(src[i]);
      i += run;
      continue;
    }
    // A literal ends where a run long enough begins.
    size_t j = i;
    while (j < size && j - i < 128) {
      // Stops the literal at j when minRun equal bytes start there; the bounds test keeps every
      // compared byte inside src.
      if (j + minRun <= size && src[j] == src[j + 1] &&
          std::all_of(src + j + 1, src + j + minRun, [&](uint8_t b) { return b == src[j]; }))
        break;
      ++j;
    }
    // The count byte is the literal length minus one.
    out.push_back(static_cast<uint8_t>(j - i - 1));
    out.insert(out.end(), src + i, src + j);
    i = j;
  }
}

}  // namespace pv
