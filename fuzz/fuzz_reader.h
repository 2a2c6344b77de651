// Shared body of the reader targets: one image read from memory through a
// reader with the front end's signature. A reader must neither crash nor
// throw, whatever the bytes say; an escaping exception ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/iecodec.h"
#include "imageio/ioparams.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"

namespace pvfuzz {

// page goes to the page index of the multi-page readers (TIFF, DCX).
inline void ReadOnce(pv::TIEStreamReader read, const uint8_t* data, size_t size,
                     bool native = false, int page = 0) {
  pv::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  pv::TIEBitmap image;
  pv::TIOParamsVals params;
  params.NativePixelFormat = native;
  params.TiffImageIndex = page;
  params.DcxImageIndex = page;
  pv::TProgressRec progress;
  read(stream, image, params, progress);
}

}  // namespace pvfuzz
