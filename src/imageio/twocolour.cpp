/*
 * Scans the source as RGB rows and stops once a third colour appears. Exactly two colours become a
 * packed 1-bit image in which the lighter colour sets the bit; any other count falls back to the
 * bitmap's own conversion.
 */
#include "imageio/twocolour.h"

#include <cstring>
#include <vector>

namespace pv {

void IETwoColourForm(const TIEBitmap& image, TIEBitmap& out, TRGB colours[2]) {
  colours[0] = TRGB{0, 0, 0};
  colours[1] = TRGB{255, 255, 255};
  const int w = image.Width(), h = image.Height();
  TRGB seen[2] = {};
  int found = 0;
  std::vector<TRGB> row(static_cast<size_t>(image.PixelFormat() == ie1bit ? 0 : w));
  if (image.PixelFormat() != ie1bit) {
    for (int y = 0; y < h && found < 3; ++y) {
      image.RowAsRGB(y, row.data());
      for (int x = 0; x < w && found < 3; ++x) {
        if (found >= 1 && row[x] == seen[0]) continue;
        if (found >= 2 && row[x] == seen[1]) continue;
        if (found < 2) seen[found] = row[x];
        ++found;
      }
    }
  }
  if (found != 2) {
    out.Assign(image);
    if (out.PixelFormat() != ie1bit) out.SetPixelFormat(ie1bit);
    return;
  }
  const TRGB one = IEGreyOf(seen[1]) < IEGreyOf(seen[0]) ? seen[0] : seen[1];
  colours[0] = one == seen[0] ? seen[1] : seen[0];
  colours[1] = one;
  out.Allocate(w, h, ie1bit);
  for (int y = 0; y < h; ++y) {
    image.RowAsRGB(y, row.data());
    uint8_t* d = out.Scanline(y);
    std::memset(d, 0, size_t(out.RowLength()));
    // Bits go most significant first, so x = 9 sets 0x40 in byte 1; the memset clears the padding
    // so that unset pixels read as 0.
    for (int x = 0; x < w; ++x)
      if (row[x] == one) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

}  // namespace pv
