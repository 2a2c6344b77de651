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

inline void ReadOnce(pv::TIEStreamReader read, const uint8_t* data, size_t size,
                     bool native = false) {
  pv::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  pv::TIEBitmap image;
  pv::TIOParamsVals params;
  params.NativePixelFormat = native;
  pv::TProgressRec progress;
  read(stream, image, params, progress);
}

}  // namespace pvfuzz
