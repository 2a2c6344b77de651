/*
 * Creates and removes temporary folders, and points the image library's temporary files at one for
 * a scope, counting what it leaves there; the folder is created before the pointer is set and
 * removed only after it is cleared.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "imageproc/iefilebuffer.h"
#include "platform/system.h"

namespace pvtest {

TempDir::TempDir() {
  std::string pattern = pv::GetTempDirectory() + "pvtest-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempImageDirScope::TempImageDirScope() {
  pv::gIETempDirectory = dir_.path();
}
TempImageDirScope::~TempImageDirScope() {
  pv::gIETempDirectory.clear();
}

int TempImageDirScope::Count() const {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path(), ec)) {
    const std::string name = e.path().filename().string();
    // Sixteen characters means "IMG-", exactly eight more, then ".tmp".
    if (name.rfind("IMG-", 0) == 0 && name.size() == 16 && name.ends_with(".tmp")) ++n;
  }
  return n;
}

}  // namespace pvtest
