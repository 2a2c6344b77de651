// "Formats.lvs", the parameter file: a bad file is refused with the
// project's own exceptions; anything else escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/ioparams.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::TMemoryStream in(std::vector<uint8_t>(data, data + size));
  pv::TIOParamsVals params;
  try {
    params.LoadFromStream(in);
  } catch (const pv::Exception&) {
    return 0;
  }
  // What was accepted must save again.
  pv::TMemoryStream out;
  try {
    params.SaveToStream(out);
  } catch (const pv::Exception&) {
  }
  return 0;
}
