// The general settings a dialog reads when it initialises.
#pragma once

#include <optional>

#include "config/generalsettings.h"

namespace pv {

// "GeneralUs.cfg" from the Windows directory; when it cannot be read the
// framework's error box shows why and the answer is empty.
std::optional<GeneralSettings> ReadDialogSettings();

// The factory defaults: "GeneralDef.cfg" from the programs' data folder, or
// the built-in values when that file cannot be read either. A dialog whose
// user record was unreadable runs with these.
GeneralSettings FactorySettings();

}  // namespace pv
