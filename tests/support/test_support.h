// Helpers shared by the test binaries.
#pragma once

#include <string>

namespace pvtest {

// A fresh empty folder under the test temporary directory, removed with
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Number of "IMG-*.tmp" files in the temporary directory.
int CountTempImageFiles();

}  // namespace pvtest
