/*
 * Feeds each input once to the ICO reader, default pixel format, page zero.
 */
#include "fuzz_reader.h"
#include "imageio/icofilt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pvfuzz::ReadOnce(&pv::ICOReadFront, data, size);
  return 0;
}
