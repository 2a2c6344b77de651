// Resampling internals shared with other operation families: the scaling
// core (also used without the processor frame) and the filter kernels.
#pragma once

#include <cstdint>

#include "imageproc/iebitmap.h"
#include "imageproc/imageprocessor.h"

namespace pv {

// The pixel work of Resample: scales `source` into `destination`, which the
// caller has allocated with the target size. The destination's format is
// set by the method: the source's for rfNone; ie1bit for the projections;
// ieRGB24 for the other filters on an ie1bit or ieRGB24 source. Pixels of an
// ieRGB24 source whose alpha is 0 are set to (128, 128, 128) first. Formats
// the filtered methods do not handle are sampled as by rfNone. The alpha
// channel, when the source has one, is scaled into the destination's.
void ResampleCore(TIEBitmap& source, TIEBitmap& destination, TResampleFilter filter,
                  const TIEProgressFunc& progress = {});

// Kernel f(x) of filters rfTriangle ... rfLinear (0 for the others).
double ResampleKernel(TResampleFilter filter, double x);
// Half width of the kernel's support (0 for filters without a kernel).
double ResampleSupport(TResampleFilter filter);

// Target size of Resample(width, height) for a srcW x srcH image: -1 keeps
// the aspect from the other side, 0 keeps the size, other negatives count
// as their magnitude, at least 1. False when both arguments are negative.
bool ResampleTargetSize(int32_t width, int32_t height, int srcW, int srcH, int& w, int& h);

}  // namespace pv
