// ICO reader: recognises a Windows icon file, lists the sizes and depths
// of its images in IcoSizes / IcoBitCounts and loads image IcoImageIndex
// with an alpha mask built from its AND mask or alpha channel.
#pragma once

#include <memory>

#include "imageio/iecodec.h"

namespace pv {

// Whether the stream holds an icon directory; the position is restored.
bool IsICOStream(TStream& stream);

// Reads the icon at the stream position. An index outside the directory
// leaves everything untouched; bad or short data sets the abort flag.
void ICOReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool ignoreAlpha,
                   std::unique_ptr<TIEBitmap>* alphaMask, TProgressRec& progress, bool paramsOnly);

// The front end's reader: a returned mask becomes the image's alpha channel.
void ICOReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pv
