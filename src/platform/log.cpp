/*
 * Finds the log file under the state directory and appends one timestamped line per error, after
 * always echoing the text to stderr. The path is worked out again on every call, so a changed
 * environment takes effect at once.
 */
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace pv {

std::string LogFilePath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  // Only an absolute XDG_STATE_HOME counts. A relative or empty one falls back to HOME, and
  // without HOME to the current directory.
  if (state && *state == '/') {
    dir = state;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : ".") + "/.local/state";
  }
  return dir + "/lumvera/pixverb.log";
}

void LogError(const std::string& text) {
  std::fprintf(stderr, "pixverb: %s\n", text.c_str());
  const std::string path = LogFilePath();
  std::error_code ec;
  // A failure to create the directory is ignored here. The open below then fails and the line
  // reaches stderr only.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << stamp << " " << text << "\n";
}

}  // namespace pv
