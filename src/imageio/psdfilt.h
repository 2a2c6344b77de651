// Photoshop reader (registry entry 10051 "psd;pdd"): version 1 files, raw or
// PackBits-compressed, in bitmap (1 bit), indexed (8 bits), and grayscale,
// duotone, multichannel, RGB, CMYK or Lab mode at 8, 16 or 32 (float) bits.
// Only the merged composite image is read, no layers. Duotone files show
// their first channel as grey, multichannel files their first three as RGB
// (the first as grey when they have fewer); Lab becomes sRGB. Sources with
// more than three colour channels become 24-bit colour; with
// NativePixelFormat, bitmap, grey-like and indexed files keep 1-bit, grey
// and palette formats.
#pragma once

#include "imageio/iecodec.h"

namespace pv {

// The registered read function: fills BitsPerSample, SamplesPerPixel,
// Width, Height, DpiX, DpiY (300 when the file gives none) and the image.
// Anything it cannot read sets the abort flag.
void PSDReadFunction(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool preview,
                     TProgressRec& progress);

// A sample as a 16-bit level (8-bit samples x 257, floats 0..1 as the
// nearest of 0..65535) reduced to 8 bits: the high byte of stored integers,
// level div 257 for floats (as ImageMagick reduces them).
uint8_t PsdLevelTo8(uint16_t level, int depth);

// CIE L*a*b* (L 0..100) to 8-bit sRGB, relative to the D65 white; colours
// outside the gamut are clamped.
TRGB PsdLabToRGB(double l, double a, double b);

// Whether the stream starts with "8BPS"; the position is restored.
bool IsPSD(TStream& stream);

}  // namespace pv
