// A Windows directory with a settings record and a parameter file, and
// small source images, for the forms' runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/generalsettings.h"
#include "image_files.h"
#include "imageio/imagefileio.h"
#include "imageio/ioparams.h"
#include "imageproc/iebitmap.h"
#include "shell/ContextM.h"
#include "test_support.h"
#include "windir_scope.h"

namespace pv {

// Varied colours, so that a colour operation changes most pixels.
inline void FillPattern(TIEBitmap& image, int seed = 0) {
  // Writes three bytes per pixel, so the image must be 24-bit. At x 1, y 0, seed 0 the bytes are
  // 37, 5 and 73, and the seed shifts the three channels by 1, 2 and 1 times its value.
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < image.Width(); ++x) {
      row[3 * x + 0] = uint8_t((x * 37 + y * 11 + seed) & 0xFF);
      row[3 * x + 1] = uint8_t((x * 5 + y * 23 + 2 * seed) & 0xFF);
      row[3 * x + 2] = uint8_t((x * 13 + y * 3 + 60 + seed) & 0xFF);
    }
  }
}

// Equal only with the same width, height and pixel format. Then each row's first Width x BitCount
// / 8 bytes are compared, 24 for 8 pixels at 24 bits, so row padding is ignored.
inline bool SamePixels(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const size_t n = size_t(a.Width()) * size_t(a.BitCount()) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), n) != 0) return false;
  return true;
}

class FormRun : public ::testing::Test {
 protected:
  // Each test starts from factory settings at format 0, plus a parameter file whose description
  // the outputs carry as their name suffix, as Out shows.
  void SetUp() override {
    settings_ = GeneralSettings::FactoryDefaults();
    settings_.OutputFormatIndex = 0;  // BMP: lossless, so pixels can be compared
    WriteGeneralSettings(windir_.File("GeneralUs.cfg"), settings_);
    TIOParamsVals params;
    params.TiffImageDescription = "обработано";
    params.SaveParamFile(windir_.File("Formats.lvs"));
  }

  std::string MakeSource(const std::string& name, int w, int h, int seed = 0) {
    TIEBitmap image(w, h, ieRGB24);
    FillPattern(image, seed);
    return pvtest::SaveBmp(image, files_.File(name));
  }

  static void Load(const std::string& path, TIEBitmap& image) { pvtest::LoadInto(path, image); }

  static TSelectionList Select(const std::vector<std::string>& paths) {
    return pvtest::SelectionOf(paths);
  }

  std::string Out(const std::string& name) const { return files_.File(name + " обработано.bmp"); }

  pvtest::WindirScope windir_;
  pvtest::TempDir files_;
  GeneralSettings settings_;
};

}  // namespace pv
