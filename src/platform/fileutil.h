// Replacing a file's content safely.
#pragma once

#include <cstddef>
#include <string>

namespace pv {

// Writes data to a new file beside path and renames it over path, so that
// a failure (no right to write, a full disk) leaves the old file whole and
// no reader ever sees a half-written one. A new file gets mode 0644 less
// the umask; an existing one keeps its mode. False with the reason in
// *error when anything failed; nothing is left beside the target then.
bool ReplaceFileContents(const std::string& path, const void* data, size_t size,
                         std::string* error);

}  // namespace pv
