// Points the Windows directory ($WINDIR) at a fresh folder for a scope.
#pragma once

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace pvtest {

class WindirScope {
 public:
  WindirScope() {
    const char* old = std::getenv("WINDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("WINDIR", dir_.path().c_str(), 1);
  }
  ~WindirScope() {
    if (had_)
      setenv("WINDIR", old_.c_str(), 1);
    else
      unsetenv("WINDIR");
  }
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  bool had_ = false;
  std::string old_;
};

}  // namespace pvtest
