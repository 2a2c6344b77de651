// Running peer programs from interop tests: ImageMagick under its Debian
// names (so no other "convert" on the PATH answers), presence checks and
// shell quoting of our own temporary paths.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pvtest {

inline constexpr char kConvert[] = "convert-im6.q16";
inline constexpr char kIdentify[] = "identify-im6.q16";

inline bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Paths here are our own temporary files; each is quoted for the shell.
inline std::string Q(const std::string& s) {
  return "'" + s + "'";
}

struct ShellResult {
  int status = -1;
  std::string out;
};
// Runs a command and collects what it writes on standard output.
inline ShellResult Capture(const std::string& command) {
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

}  // namespace pvtest

#define REQUIRE_TOOL(tool) \
  if (!pvtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed"
