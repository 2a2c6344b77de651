/*
 * Answers host queries: the temp directory, the available memory in bytes saturated to the signed
 * 32-bit range, colour values, and the program's own folders. Available memory comes from
 * MemAvailable in /proc/meminfo, else from sysconf's count of free pages.
 */
#include "platform/system.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pv {

std::string GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  // The path is cut to 249 characters before the separator is added, so the result is at most 250.
  if (dir.size() > 249) dir.resize(249);
  if (dir.back() != '/') dir += '/';
  return dir;
}

int32_t SaturatedMemoryBytes(long long kib) {
  if (kib <= 0) return 0;
  // Compared in KiB: the byte count of a large answer would overflow.
  if (kib >= 0x7FFFFFFFLL / 1024 + 1) return 0x7FFFFFFF;
  return static_cast<int32_t>(kib * 1024);
}

int32_t GetAvailablePhysicalMemory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  long long kib = -1;
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
      kib = -1;
    }
    std::fclose(f);
  }
  if (kib < 0) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    // page / 1024 uses integer division, so 4096-byte pages count 4 KiB each.
    kib = static_cast<long long>(pages) * (page / 1024);
  }
  return SaturatedMemoryBytes(kib);
}

uint32_t ResolveColor(int32_t color) {
  // Classic Windows default scheme, indexed by COLOR_* value.
  static const uint32_t kSystem[] = {
      0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
      0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
      0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
      0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF0000, 0xC8D0D4};
  const uint32_t v = static_cast<uint32_t>(color);
  // With the high bit set, the low byte is a system colour index, and an index past the table
  // gives 0.
  if (v & 0x80000000u) {
    const uint32_t index = v & 0xFF;
    return index < sizeof kSystem / sizeof kSystem[0] ? kSystem[index] : 0;
  }
  // A plain colour keeps its low 24 bits, and the top byte is dropped.
  return v & 0x00FFFFFFu;
}

std::string GetProgramDirectory() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Falls back to ./ when the link cannot be read.
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  // Keeps the trailing slash so that callers can append names directly.
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string GetProgramDataDirectory() {
  // A share folder beside the program's folder. The .. is left in the path unresolved.
  return GetProgramDirectory() + "../share/lumvera/";
}

}  // namespace pv
