// "GeneralUs.cfg", the settings record: any 292 bytes decode, and what
// decodes encodes again (or is refused with the project's own exception).
#include <cstddef>
#include <cstdint>

#include "config/generalsettings.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < pv::GeneralSettings::kRecordSize) return 0;
  const pv::GeneralSettings s = pv::DecodeGeneralSettings(data);
  try {
    (void)pv::EncodeGeneralSettings(s);
  } catch (const pv::Exception&) {
  }
  return 0;
}
