// GIF codec: writes a single-frame GIF87a/GIF89a file at 1 to 8 bits per
// pixel (transparency from an alpha channel, interlacing, comments,
// position, delay and disposal from the parameter set) and reads one frame
// of a possibly animated file together with the frame count. The LZW stage
// is giflzw, replaceable through the parameter set's hooks.
#pragma once

#include <memory>
#include <string>

#include "imageio/iecodec.h"

namespace pv {

// Writes one frame at the stream position. A short write sets the abort
// flag and leaves the file truncated. Sets GifHasTransparentColor when the
// image has an alpha channel (and is written at more than 1 bit).
void GIFWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress);
// The front end's form: creates (truncates) the file itself.
void GIFWritePath(const std::string& path, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress);

// Reads frame GifImageIndex from the stream position into image and fills
// the parameter set, ImageCount with the number of frames. With
// paramsOnly the pixels are not decoded. A transparent colour comes back
// in *alphaMask (ie8gray, frame size) unless ignoreAlpha is set or no
// pixel uses it. Bad or short data sets the abort flag; the image then
// holds what was decoded, never more than the data can fill.
void GIFReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress,
                   bool ignoreAlpha, bool paramsOnly, std::unique_ptr<TIEBitmap>* alphaMask);

// The front end's reader: pixels and alpha wanted; the mask becomes the
// image's alpha channel.
void GIFReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);

// Whether the stream starts with "GIF"; the position is kept.
bool IsGIFStream(TStream& stream);

}  // namespace pv
