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

// Sends temporary image files into a private folder for a scope, so that
// counting them is not disturbed by tests running beside this one.
class TempImageDirScope {
 public:
  TempImageDirScope();
  ~TempImageDirScope();
  TempImageDirScope(const TempImageDirScope&) = delete;
  TempImageDirScope& operator=(const TempImageDirScope&) = delete;
  const std::string& path() const { return dir_.path(); }
  // Number of "IMG-*.tmp" files in the folder.
  int Count() const;

 private:
  TempDir dir_;
};

}  // namespace pvtest
