// Makes a few sample images for the demo and the end-to-end test, and can
// set the output format of the general settings record and the TIFF
// compression of the parameter file in $WINDIR.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/generalsettings.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "platform/exceptions.h"
#include "platform/shellapi.h"

using namespace pv;

namespace {

// A failed write shows up through Aborting() rather than through a throw from SaveBmpFile, so it
// is turned into an exception here; main's catch then reports it and exits with 1.
void Save(TIEBitmap& image, const std::string& path) {
  TImageIO io;
  io.AttachBitmap(&image);
  io.SaveBmpFile(path);
  if (io.Aborting()) throw Exception("cannot write " + path);
  std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Reads the current record, changes only OutputFormatIndex and writes it back, so all other
    // settings keep their stored values; a non-numeric argument gives atoi's 0.
    if (argc == 3 && std::strcmp(argv[1], "--set-output-format") == 0) {
      const std::string path = GeneralSettingsPath();
      GeneralSettings s = ReadGeneralSettings(path);
      s.OutputFormatIndex = std::atoi(argv[2]);
      WriteGeneralSettings(path, s);
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--set-tiff-compression") == 0) {
      char dir[MAX_PATH + 1];
      GetWindowsDirectoryA(dir, sizeof dir);
      const std::string path = std::string(dir) + "/Formats.lvs";
      TIOParamsVals p;
      p.LoadParamFile(path);
      // The atoi result is narrowed to 8 bits, so 300 is stored as 44.
      p.TiffCompression = static_cast<uint8_t>(std::atoi(argv[2]));
      p.SaveParamFile(path);
      return 0;
    }
    if (argc != 2) {
      std::fprintf(
          stderr,
          "usage: make-samples FOLDER | --set-output-format N | --set-tiff-compression N\n");
      return 2;
    }
    const std::string dir = argv[1];
    TIEBitmap sky(320, 200, ieRGB24);
    for (int y = 0; y < 200; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(sky.Scanline(y));
      for (int x = 0; x < 320; ++x) {
        const double sun = std::hypot(x - 240.0, y - 60.0);
        // Within 30 pixels of (240, 60) the glow is full; farther out it falls off linearly, e.g.
        // 60 at distance 60, and it reaches 0 from distance 120 on.
        const int glow = sun < 30 ? 255 : static_cast<int>(std::max(0.0, 120 - sun));
        row[x] = TRGB{static_cast<uint8_t>(255 - y / 2),
                      static_cast<uint8_t>(std::min(255, 120 + y / 3 + glow / 2)),
                      static_cast<uint8_t>(std::min(255, 60 + glow))};
      }
    }
    Save(sky, dir + "/sky.bmp");
    TIEBitmap bars(256, 128, ieRGB24);
    const uint32_t colours[] = {0xFFFFFF, 0x00FFFF, 0xFFFF00, 0x00FF00,
                                0xFF00FF, 0x0000FF, 0xFF0000, 0x000000};
    // FillRect bounds are inclusive, so column i spans x = 32i to 32i + 31 and the eight 32-wide
    // bars exactly fill the 256-pixel width.
    for (int i = 0; i < 8; ++i) bars.FillRect(i * 32, 0, i * 32 + 31, 127, colours[i]);
    Save(bars, dir + "/bars.bmp");
    TIEBitmap gray(200, 150, ie8gray);
    // The divisor 348 is the largest x + y (199 + 149), so the ramp runs from 0 at the top-left to
    // exactly 255 at the bottom-right.
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) gray.Scanline(y)[x] = static_cast<uint8_t>((x + y) * 255 / 348);
    // This name deliberately mixes Cyrillic and a space, so the samples include a path that needs
    // quoting and non-ASCII handling.
    Save(gray, dir + "/Фото ramp.bmp");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
