// The codecs linked into this build, by file type. A codec that lands adds
// its entry here; until then the front end fails that format honestly.
#include "imageio/bmpfilt.h"
#include "imageio/icofilt.h"
#include "imageio/imagefileio.h"
#include "imageio/jpegfilt.h"
#include "imageio/pngfilt.h"

namespace pv {

namespace {

const TIECodec kCodecs[] = {
    {ioBMP, &BMPReadFront, &BMPWriteStream, nullptr, nullptr},
    {ioICO, &ICOReadFront, nullptr, nullptr, nullptr},
    {ioJPEG, &JpegReadFront, &JpegWriteStream, nullptr, &JpegPrepareSave},
    {ioPNG, &PNGReadFront, &PNGWriteFront, nullptr, nullptr},
};

}  // namespace

const TIECodec* FindCodec(int32_t fileType) {
  for (const TIECodec& c : kCodecs)
    if (c.FileType == fileType) return &c;
  return nullptr;
}

}  // namespace pv
