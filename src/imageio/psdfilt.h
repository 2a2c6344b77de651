// Photoshop reader (registry entry 10051 "psd;pdd"): version 1 files of
// depth 1, 8 or 16 in bitmap, grayscale, indexed, RGB or CMYK mode, raw or
// PackBits-compressed. Only the merged composite image is read, no layers.
// Sources with more than three colour channels become 24-bit colour; with
// NativePixelFormat, bitmap, grey and indexed files keep 1-bit, grey and
// palette formats.
#pragma once

#include "imageio/iecodec.h"

namespace pv {

// The registered read function: fills BitsPerSample, SamplesPerPixel,
// Width, Height, DpiX, DpiY (300 when the file gives none) and the image.
// Anything it cannot read sets the abort flag.
void PSDReadFunction(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool preview,
                     TProgressRec& progress);

// Whether the stream starts with "8BPS"; the position is restored.
bool IsPSD(TStream& stream);

}  // namespace pv
