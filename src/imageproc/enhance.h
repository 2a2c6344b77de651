// Automatic enhancement: TImageProc::AutoImageEnhance1 (enhance.cpp) runs
// Automatic Color Equalization on a reduced copy of the image and carries
// the result back to every pixel through its nearest reduced neighbours.
#pragma once

#include <cstdint>

#include "imageproc/iebitmap.h"
#include "imageproc/imageprocessor.h"

namespace pv {

// The pixel work of AutoImageEnhance1 on an ieRGB24 image (other formats are
// left unchanged). Progress runs 0 ... 50 over the equalization and 50 ...
// 100 over the transfer.
void AutoEnhanceACE(TIEBitmap& image, int32_t size, int32_t slopeAngle, int32_t limitPercent,
                    int32_t neighbourhood, const TIEProgressFunc& progress = {});

}  // namespace pv
