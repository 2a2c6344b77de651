// The 1-bit form the GIF and PCX writers share for one bit per pixel.
#pragma once

#include "imageproc/iebitmap.h"

namespace pv {

// Grey value of a colour by the system's weights (21, 71, 8 per cent).
inline int IEGreyOf(const TRGB& c) {
  return (21 * c.r + 71 * c.g + 8 * c.b) / 100;
}

// A 1-bit image of `image`. A 1-bit source is copied. With exactly two
// colours the darker one becomes 0 (the colour met first on equal grey) and
// colours[0], colours[1] are the colours of 0 and 1; anything else is the
// buffer's black-and-white conversion, colours black and white.
void IETwoColourForm(const TIEBitmap& image, TIEBitmap& out, TRGB colours[2]);

}  // namespace pv
