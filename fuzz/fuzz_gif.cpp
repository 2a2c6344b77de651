#include "fuzz_reader.h"
#include "imageio/giffilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last byte picks the pixel format the reader delivers.
  const bool native = size > 0 && (data[size - 1] & 1);
  pvfuzz::ReadOnce(&pv::GIFReadFront, data, size, native);
  return 0;
}
