// Automatic enhancement: TImageProc::AutoImageEnhance1 (enhance.cpp) runs
// Automatic Color Equalization on a reduced copy of the image and carries
// the result back to every pixel through its nearest reduced neighbours.
#pragma once

#include <cstdint>

#include "imageproc/iebitmap.h"
#include "imageproc/imageprocessor.h"

namespace pv {

// The reduction step for a W x H image: Trunc(W / size), at least 1, grown
// until the reduced copy holds at most 2 x size^2 pixels. The equalization
// weighs every reduced pixel against every other, so a strip narrower than
// size would otherwise be equalized whole (quadratic in its area); images up
// to twice as tall as wide keep the width's step. 0 for a size below 1.
int64_t AutoEnhanceStep(int64_t W, int64_t H, int32_t size);

// The pixel work of AutoImageEnhance1 on an ieRGB24 image (other formats are
// left unchanged). Progress runs 0 ... 50 over the equalization and 50 ...
// 100 over the transfer.
void AutoEnhanceACE(TIEBitmap& image, int32_t size, int32_t slopeAngle, int32_t limitPercent,
                    int32_t neighbourhood, const TIEProgressFunc& progress = {});

}  // namespace pv
