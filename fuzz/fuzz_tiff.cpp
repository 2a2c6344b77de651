#include "fuzz_reader.h"
#include "imageio/tiffilt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last byte picks the pixel format the reader delivers and the page.
  const bool native = size > 0 && (data[size - 1] & 1);
  const int page = size > 0 ? (data[size - 1] >> 1) & 1 : 0;
  pvfuzz::ReadOnce(&pv::TIFFReadFront, data, size, native, page);
  return 0;
}
