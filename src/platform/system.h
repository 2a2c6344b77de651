// Operating-system queries the engine relies on.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

// The temporary directory with a trailing '/': $TMPDIR when set and not
// empty, else /tmp. Limited to 250 bytes as the engine's buffer is.
std::string GetTempDirectory();

// Physical memory available now, in bytes, saturated at 2^31 - 1: callers
// treat the answer as a signed 32-bit count, and a wrapped value on a large
// machine would push every image into a temporary file.
int32_t GetAvailablePhysicalMemory();
// The saturation rule on a count of KiB: at most 2^31 - 1 bytes, 0 for a
// count not above 0.
int32_t SaturatedMemoryBytes(long long kib);

// Resolves a colour value: system colours (0x80000000 | index) become the
// platform's colour for that index; anything else is masked to 0x00BBGGRR.
uint32_t ResolveColor(int32_t color);

// Folder of the running executable, with a trailing '/'.
std::string GetProgramDirectory();

// The programs' data folder (factory defaults, help): share/lumvera beside
// the program's bin folder, with a trailing '/'.
std::string GetProgramDataDirectory();

}  // namespace pv
