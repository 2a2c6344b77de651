// Neighbourhood filters: the separable 16.16 fixed-point Gaussian blur and
// the Shen-Castan (ISEF) edge detector behind AutoSharp. The routines here
// run without the processor frame, for the operations that build on them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imageproc/iebitmap.h"
#include "imageproc/imageprocessor.h"

namespace pv {

// Gaussian kernel of a radius sigma > 0: weights for offsets -100 ... 100,
// k[d] = Round(w[d] x 65536 / S) with w[d] = exp(-(d / sigma)^2 / 2) and S
// the sum of the 201 doubles; the half-width shrinks from 100 while r > 1
// and both k[r] and k[-r] are 0.
struct TGaussKernel {
  static constexpr int kMaxRadius = 100;
  int radius = 0;
  std::array<double, 2 * kMaxRadius + 1> weights{};  // w[d] at d + 100
  std::array<int32_t, 2 * kMaxRadius + 1> k{};       // rounded, at d + 100
  int32_t At(int d) const { return k[static_cast<size_t>(d + kMaxRadius)]; }
};
TGaussKernel MakeGaussKernel(double sigma);

// Blurs an ie8gray or ieRGB24 buffer in place (other formats, and a radius
// that is not above 0, leave it unchanged): every row, then every column,
// with edge samples replicated and 32768 added before the shift by 16.
// Progress, when given, counts rows then columns over W + H steps.
void GaussianBlur(TIEBitmap& image, double radius, const TIEProgressFunc& progress = {});

// Settings of the ISEF edge detector (thinning is not offered: the system
// only ever runs it with a thinning factor of 0).
struct TISEFParams {
  double smoothing = 0.9;  // b
  double ratio = 0.035;    // share of the padded raster kept as edge candidates
  int windowSize = 7;      // adaptive gradient window, odd, at most 51
  bool hysteresis = true;
};

// Edge map of an ieRGB24 image into `edges` (reallocated as ie8gray, same
// size): 0 on edge pixels, 255 elsewhere; column 0 and the last row are
// never edges. Other source formats give an all-255 map. Peak scratch is
// about 9 bytes per pixel of the image padded by 27 on every side.
void ISEFEdgeMap(TIEBitmap& source, TIEBitmap& edges, const TISEFParams& params);

// The detector's hysteresis tracing over a w x h padded gradient raster R
// (row-major): from every interior pixel above `high` a walk marks T (all 0
// on entry) with 1 where R > low and 255 elsewhere, stepping to the first
// unmarked nonzero neighbour in the fixed order. Exposed for its tests.
void ISEFTrace(int w, int h, double high, double low, const std::vector<float>& R,
               std::vector<uint8_t>& T);

}  // namespace pv
