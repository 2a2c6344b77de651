// A Windows directory with settings and a parameter file, and small
// source images, for the image dialogs' Qt tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "config/generalsettings.h"
#include "image_files.h"
#include "imageio/imagefileio.h"
#include "imageio/ioparams.h"
#include "imageproc/iebitmap.h"
#include "platform/messages.h"
#include "shell/ContextM.h"
#include "test_support.h"
#include "windir_scope.h"

namespace pv {

// Something that looks like a picture in a screenshot: sky, sun, hills.
inline void PaintScene(TIEBitmap& image) {
  const int w = image.Width(), h = image.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // fx and fy are fractions of the width and height, so the scene looks the same at any size.
      const double fx = double(x) / w, fy = double(y) / h;
      // The sky runs from (90, 150, 235) at the top to (210, 210, 195) at the bottom.
      double r = 90 + 120 * fy, g = 150 + 60 * fy, b = 235 - 40 * fy;  // sky
      const double dx = fx - 0.72, dy = fy - 0.28;
      // The sun is a disc of radius 0.1, since 0.01 is its square, centred at (0.72, 0.28) in
      // fractions.
      if (dx * dx + dy * dy < 0.01) r = 255, g = 215, b = 90;  // sun
      // The hill line wanders between 0.62 − 0.12 and 0.62 + 0.12 of the height, and the grass
      // fills below it.
      const double hill = 0.62 + 0.08 * std::sin(fx * 7.0) + 0.04 * std::sin(fx * 19.0);
      if (fy > hill) {
        r = 60 + 40 * std::sin(fx * 31.0), g = 120 + 50 * fy, b = 50;  // grass
      }
      // ieRGB24 rows are stored blue, green, red, and the clamp keeps every channel within 0 to
      // 255.
      row[3 * x + 0] = uint8_t(std::clamp(b, 0.0, 255.0));
      row[3 * x + 1] = uint8_t(std::clamp(g, 0.0, 255.0));
      row[3 * x + 2] = uint8_t(std::clamp(r, 0.0, 255.0));
    }
  }
}

class ImageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = GeneralSettings::FactoryDefaults();
    // Out() builds .bmp names, which this choice of format produces.
    settings_.OutputFormatIndex = 0;  // BMP, lossless
    WriteGeneralSettings(windir_.File("GeneralUs.cfg"), settings_);
    TIOParamsVals params;
    // Out() expects the same word in the output names.
    params.TiffImageDescription = "обработано";
    params.SaveParamFile(windir_.File("Formats.lvs"));
  }

  std::string MakeScene(const std::string& name, int w, int h) {
    TIEBitmap image(w, h, ieRGB24);
    PaintScene(image);
    return Save(image, name);
  }
  std::string MakeFlat(const std::string& name, int w, int h, uint32_t color) {
    TIEBitmap image(w, h, ieRGB24);
    image.Fill(color);
    return Save(image, name);
  }
  std::string Save(TIEBitmap& image, const std::string& name) {
    // Writes a BMP into the temporary files folder and returns its path.
    return pvtest::SaveBmp(image, files_.File(name));
  }
  static void Load(const std::string& path, TIEBitmap& image) { pvtest::LoadInto(path, image); }
  static TSelectionList Select(const std::vector<std::string>& paths) {
    return pvtest::SelectionOf(paths);
  }
  std::string Out(const std::string& name) const { return files_.File(name + " обработано.bmp"); }

  // Closed forms delete themselves later; let them.
  static void DeleteClosed() {
    // Without a running exec() loop, the deleteLater of a closed form waits until the deferred
    // deletes are sent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void Screenshot(QWidget& widget, const std::string& name) {
    widget.grab().save(QString::fromStdString(std::string(PIXVERB_SCREENSHOTS) + "/" + name));
  }

  // Members are destroyed in reverse order, so scope_, which holds the address of messages_, is
  // released before messages_ goes.
  pvtest::WindirScope windir_;
  pvtest::TempDir files_;
  GeneralSettings settings_;
  RecordingMessageSink messages_;
  ScopedMessageSink scope_{&messages_};
};

}  // namespace pv
