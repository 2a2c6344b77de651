// Turning and mirroring an image by an EXIF orientation value.
#pragma once

namespace pv {

class TIEBitmap;

// Turns and mirrors the image (and its alpha channel) by an EXIF
// orientation value: 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter
// turn clockwise, 7 transverse, 8 quarter turn counter-clockwise; other
// values leave it alone.
void IEAdjustOrientation(TIEBitmap& image, int orientation);

}  // namespace pv
