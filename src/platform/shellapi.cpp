/*
 * Resolves the Windows directory from the environment and performs the shell's open action by
 * starting a process directly with posix_spawn. A .exe name is cut to its base name and looked up
 * in the program search directory, first as given, then lower-cased, and last on PATH. Any other
 * file is handed to xdg-open. The search directory is a process-wide string that tests may set;
 * while it is empty, the running program's folder is used.
 */
#include "platform/shellapi.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system.h"
#include "platform/textutil.h"

extern char** environ;

namespace pv {
namespace {

std::string& SearchDirOverride() {
  static std::string dir;
  return dir;
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& s) {
  // The comparison ignores case, so SETUP.EXE matches too.
  if (s.size() < 4) return false;
  return LowerAscii(s.substr(s.size() - 4)) == ".exe";
}

// Splits a parameter string on blanks; quotes group words.
std::vector<std::string> SplitParameters(const char* params) {
  // A quote toggles grouping and is dropped, and an empty pair still gives an empty argument
  // because it sets any. For example, a "b c" d gives the three arguments a, b c and d.
  std::vector<std::string> out;
  if (!params) return out;
  std::string cur;
  bool quoted = false, any = false;
  for (const char* p = params; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      any = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += *p;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

intptr_t Spawn(const std::string& program, const std::vector<std::string>& args, const char* dir,
               bool searchPath) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A null or empty directory keeps the caller's working directory.
  if (dir && *dir) posix_spawn_file_actions_addchdir_np(&actions, dir);
  pid_t pid;
  // posix_spawnp searches PATH, while posix_spawn takes program as a path. Only whether the start
  // succeeded is reported; the child is not waited for.
  const int rc = searchPath
                     ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                     : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? 42 : 2;  // 2 = ERROR_FILE_NOT_FOUND
}

}  // namespace

std::string WindowsDirectory() {
  const char* windir = std::getenv("WINDIR");
  if (windir && *windir) {
    std::string d = windir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/lumvera";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/lumvera";
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  const std::string dir = WindowsDirectory();
  // With the terminating zero, the buffer needs dir.size() + 1 bytes. A 10-character directory
  // therefore needs size 11: it returns 10 when copied and 11 when the buffer is too short.
  if (!buffer || size <= dir.size()) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

void SetProgramSearchDirectory(const std::string& dir) {
  SearchDirOverride() = dir;
}

std::string ProgramSearchDirectory() {
  return SearchDirOverride().empty() ? GetProgramDirectory() : SearchDirOverride();
}

intptr_t ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                       int) {
  if (!file || !*file) return 2;
  // A null or empty operation means open.
  if (operation && *operation && std::strcmp(operation, "open") != 0) return 31;  // no association
  const std::string name = file;
  const auto args = SplitParameters(parameters);
  if (EndsWithExe(name)) {
    // Only the program name counts: a path in it must not pick another binary.
    std::string base = name.substr(0, name.size() - 4);
    const auto slash = base.find_last_of("/\\");
    // For example, tools/Viewer.exe leaves the base name Viewer.
    if (slash != std::string::npos) base = base.substr(slash + 1);
    // ".exe" alone, or a path ending in a separator, leaves no name.
    if (base.empty()) return 2;
    std::string dir = ProgramSearchDirectory();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (IsExecutable(dir + base)) return Spawn(dir + base, args, directory, false);
    const std::string lower = LowerAscii(base);
    // The lower-case fallback lets Viewer.exe find a program installed as viewer.
    if (IsExecutable(dir + lower)) return Spawn(dir + lower, args, directory, false);
    // Nothing was found in the search directory, so PATH is searched. base contains no slash at
    // this point, so posix_spawnp does search.
    return Spawn(base, args, directory, true);
  }
  std::vector<std::string> openArgs{name};
  // xdg-open gets the file name as its only argument, and any parameters are ignored.
  return Spawn("xdg-open", openArgs, directory, true);
}

}  // namespace pv
