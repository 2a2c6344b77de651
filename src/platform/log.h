// The failure log: what a message box cannot say (the file, the codec's or
// the file system's reason) goes to stderr and to
// $XDG_STATE_HOME/lumvera/pixverb.log (else ~/.local/state/lumvera).
#pragma once

#include <string>

namespace pv {

// The log file's path.
std::string LogFilePath();

// One line, UTF-8, to stderr and appended to the log with the time. A log
// that cannot be written is skipped: logging never fails a run.
void LogError(const std::string& text);

}  // namespace pv
