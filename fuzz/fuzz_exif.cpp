// EXIF and IPTC blocks as they arrive in APP1 and APP13 markers; a block
// that parses is rebuilt too, since a save does exactly that, and its
// thumbnail is decoded, as a load that shows it does.
#include <cstddef>
#include <cstdint>

#include "imageio/exif.h"
#include "imageio/ioparams.h"
#include "imageproc/iebitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::TIOParamsVals params;
  if (pv::IEParseExif(data, size, params)) {
    (void)pv::IEBuildExif(params);
    pv::TIEBitmap thumbnail;
    (void)pv::IEDecodeExifThumbnail(params, thumbnail);
  }
  pv::TIEIPTCInfoList iptc;
  pv::IEParseIptc(data, size, iptc);
  (void)pv::IEBuildIptc(iptc, true);
  return 0;
}
