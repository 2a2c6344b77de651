// PNG codec over libpng: reading with the transformations that give the
// image buffer's formats (pngfilt.cpp) and writing with the colour type and
// depth chosen from BitsPerSample and SamplesPerPixel (pngfiltw.cpp).
#pragma once

#include "imageio/iecodec.h"

namespace pv {

// Reads one PNG from the stream position. A library error (bad data, bad
// CRC) sets the abort flag and keeps the rows decoded so far; a truncated
// file ends the read quietly.
void PNGReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress);
void PNGReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);

// Writes the image as PNG. alphaMask, when given, is an 8-bit plane of the
// image size. Creation failures and library errors set the abort flag and
// raise EInvalidGraphic("Error on creating PNG"); a short write sets the
// abort flag.
void PNGWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    const TIEBitmap* alphaMask, TProgressRec& progress);
// The front end's writer: the image's alpha channel, when it has one, is the mask.
void PNGWriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress);

// True when the stream starts with the PNG signature; the position is kept.
bool IsPNG(TStream& stream);

}  // namespace pv
