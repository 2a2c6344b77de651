// A Windows directory with "GeneralUs.cfg" and "Formats.lvs", a folder of
// source images, and a message recorder: what every form test starts from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/generalsettings.h"
#include "image_files.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "platform/messages.h"
#include "shell/ContextM.h"
#include "windir_scope.h"

namespace pvtest {

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = pv::GeneralSettings::FactoryDefaults();
    settings_.OutputFormatIndex = 0;
    WriteSettings();
    pv::TIOParamsVals params;
    params.TiffImageDescription = "обработано";
    params.SaveParamFile(windir_.File("Formats.lvs"));
  }

  void WriteSettings() { pv::WriteGeneralSettings(windir_.File("GeneralUs.cfg"), settings_); }

  // A w x h 24-bit image whose pixel (x, y) is (x, y, x + y) mod 256 as
  // (r, g, b), written in the format of the name's extension.
  std::string MakeSource(const std::string& name, int w, int h) {
    pv::TIEBitmap image(w, h, pv::ieRGB24);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = image.Scanline(y);
      for (int x = 0; x < w; ++x) {
        row[3 * x] = uint8_t(x + y);
        row[3 * x + 1] = uint8_t(y);
        row[3 * x + 2] = uint8_t(x);
      }
    }
    pv::TImageIO io;
    io.AttachBitmap(&image);
    const std::string path = files_.File(name);
    const std::string ext = path.substr(path.rfind('.'));
    if (ext == ".jpg")
      io.SaveJpegFile(path);
    else if (ext == ".png")
      io.SavePngFile(path);
    else
      io.SaveBmpFile(path);
    return path;
  }

  static std::unique_ptr<pv::TIEBitmap> Load(const std::string& path) {
    auto image = std::make_unique<pv::TIEBitmap>();
    pv::TImageIO io;
    io.AttachBitmap(image.get());
    io.LoadImageFile(path);
    return image;
  }

  static pv::TSelectionList Select(const std::vector<std::string>& paths) {
    return SelectionOf(paths);
  }

  // Files in a folder other than the sources given.
  static std::vector<std::string> Outputs(const std::string& folder,
                                          const std::vector<std::string>& sources = {}) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string p = e.path().string();
      bool source = false;
      for (const auto& s : sources) source = source || std::filesystem::equivalent(p, s);
      if (!source) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  WindirScope windir_;
  TempDir files_;
  pv::GeneralSettings settings_;
  pv::RecordingMessageSink messages_;
  pv::ScopedMessageSink sinkScope_{&messages_};
};

}  // namespace pvtest
