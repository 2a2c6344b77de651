// Running peer programs from interop tests: ImageMagick under its Debian
// names (so no other "convert" on the PATH answers), presence checks and
// shell quoting of our own temporary paths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// Runs a command with its output discarded; returns the shell's status.
inline int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A whole file's bytes (none when it cannot be read).
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// A binary PPM (P6) or PGM (P5) as ImageMagick writes it, as 8-bit
// samples (the high bytes of 16-bit ones).
struct Pnm {
  int w = 0, h = 0, channels = 0;
  std::vector<uint8_t> data;
};
inline Pnm ReadPnm(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(file), {}};
  Pnm p;
  std::istringstream in(std::string(b.begin(), b.begin() + std::min<size_t>(b.size(), 64)));
  std::string magic;
  int maxval = 0;
  in >> magic >> p.w >> p.h >> maxval;
  p.channels = magic == "P6" ? 3 : 1;
  const size_t start = std::min(size_t(in.tellg()) + 1, b.size());
  p.data.assign(b.begin() + long(start), b.end());
  if (maxval > 255) {
    // 16-bit samples, big-endian: keep the high bytes.
    for (size_t i = 0; 2 * i < p.data.size(); ++i) p.data[i] = p.data[2 * i];
    p.data.resize(p.data.size() / 2);
  }
  return p;
}

}  // namespace pvtest

#define REQUIRE_TOOL(tool) \
  if (!pvtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed"
