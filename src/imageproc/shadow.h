// Soft drop shadow (TImageProc::AddSoftShadow in shadow.cpp), alpha
// flattening and the border, with the arguments the file processing dialog
// derives from the image width.
#pragma once

#include <cstdint>

#include "imageproc/iebitmap.h"

namespace pv {

class TImageProc;
class TImageView;

// With merge true on an ieRGB24 image that has an alpha channel, blends
// every pixel onto `background` (0x00BBGGRR or a system colour):
// c' = cb + floor((c - cb) x a / 256). In every case the alpha channel is
// then removed.
void FlattenAlpha(TIEBitmap& image, int32_t background, bool merge);
// The view's form: onto the view's background, then a refresh.
void FlattenAlpha(TImageView& view, bool merge);

// Shadow arguments for an image `width` pixels wide: radius s = Round(W / 70)
// and offset s - Round(s / 5) on both axes.
struct TShadowArgs {
  double radius = 0;
  int32_t offset = 0;
};
TShadowArgs DialogShadowArgs(int width);

// Border width b = Round(W x (setting / 50)), saturated to the int32 range.
int32_t DialogBorderWidth(int width, int32_t borderWidthSetting);

// A frame of `borderWidth` pixels in `colour` around the processor's image:
// ImageResize(W + 2b, H + 2b, centred) with Background set to the colour.
// Raises EOutOfMemory when the new size cannot be addressed.
void AddBorder(TImageProc& proc, int32_t borderWidth, int32_t colour);

}  // namespace pv
