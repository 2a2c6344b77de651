/*
 * Feeds each input once to the JPEG reader.
 */
#include "fuzz_reader.h"
#include "imageio/jpegfilt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An odd last byte asks for the native pixel format.
  const bool native = size > 0 && (data[size - 1] & 1);
  pvfuzz::ReadOnce(&pv::JpegReadFront, data, size, native);
  return 0;
}
