// Small steps the form tests share: a selection of paths, and images saved
// and loaded through the front end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "shell/ContextM.h"

namespace pvtest {

inline pv::TSelectionList SelectionOf(const std::vector<std::string>& paths) {
  pv::TSelectionList s;
  for (size_t i = 0; i < paths.size(); ++i) s.paths[i] = paths[i];
  s.count = static_cast<int32_t>(paths.size());
  return s;
}

inline std::string SaveBmp(pv::TIEBitmap& image, const std::string& path) {
  pv::TImageIO io;
  io.AttachBitmap(&image);
  io.SaveBmpFile(path);
  return path;
}

// Fails the test when the file does not load.
inline void LoadInto(const std::string& path, pv::TIEBitmap& image) {
  pv::TImageIO io;
  io.AttachBitmap(&image);
  io.LoadImageFile(path);
  ASSERT_FALSE(io.Aborting()) << path;
}

}  // namespace pvtest
