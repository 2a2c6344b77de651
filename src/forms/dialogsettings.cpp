/*
 * Reads the general settings a dialog starts from: the user record, whose read failure is shown
 * and yields an empty result, or the factory record, which falls back silently to the built-in
 * values.
 */
#include "forms/dialogsettings.h"

#include <exception>

#include "platform/messages.h"
#include "platform/system.h"
#include "shell/dispatch.h"

namespace pv {

std::optional<GeneralSettings> ReadDialogSettings() {
  try {
    return ReadGeneralSettings(WindowsPrefix() + "GeneralUs.cfg");
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
    return std::nullopt;
  }
}

GeneralSettings FactorySettings() {
  try {
    return ReadGeneralSettings(GetProgramDataDirectory() + "GeneralDef.cfg");
  } catch (const std::exception&) {
    return GeneralSettings::FactoryDefaults();
  }
}

}  // namespace pv
