/*
 * Feeds each input once to the PSD reader, through a wrapper that gives it the shared reader
 * signature.
 */
#include "fuzz_reader.h"
#include "imageio/psdfilt.h"

namespace {
void ReadPsd(pv::TStream& s, pv::TIEBitmap& image, pv::TIOParamsVals& params,
             pv::TProgressRec& progress) {
  pv::PSDReadFunction(s, image, params, false, progress);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An odd last byte asks for the native pixel format.
  const bool native = size > 0 && (data[size - 1] & 1);
  pvfuzz::ReadOnce(&ReadPsd, data, size, native);
  return 0;
}
