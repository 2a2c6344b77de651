// A quick conversion of 69 files of 1600 x 1200 (BMP -> BMP) next to the
// same loads and saves through TImageIO in a plain loop: what the shell,
// the parameter file and the settings record add.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/generalsettings.h"
#include "imageio/imagefileio.h"
#include "photo_like.h"
#include "platform/system.h"
#include "shell/dispatch.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string dir;
  pv::TSelectionList selection;
  Fixture() {
    char pattern[] = "/tmp/pvbench-XXXXXX";
    dir = mkdtemp(pattern);
    setenv("WINDIR", dir.c_str(), 1);
    pv::WriteGeneralSettings(dir + "/GeneralUs.cfg", pv::GeneralSettings::FactoryDefaults());
    pv::TIOParamsVals params;
    params.TiffImageDescription = "out";
    params.SaveParamFile(dir + "/Formats.lvs");
    pv::TIEBitmap image;
    pvbench::MakePhotoLike(image, 1600, 1200);
    pv::TImageIO io;
    io.AttachBitmap(&image);
    for (int i = 0; i < 69; ++i) {
      selection.paths[i] = dir + "/src" + std::to_string(i) + ".bmp";
      io.SaveBmpFile(selection.paths[i]);
    }
    selection.count = 69;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_PlainLoop(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < F().selection.count; ++i) {
      pv::TIEBitmap image;
      pv::TImageIO io;
      io.AttachBitmap(&image);
      io.LoadImageFile(F().selection.paths[i]);
      io.SaveBmpFile(F().dir + "/plain" + std::to_string(i) + ".bmp");
    }
  }
}

void BM_QuickConvertRun(benchmark::State& state) {
  for (auto _ : state) pv::QuickConvertRun(F().selection, 0);
}

BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QuickConvertRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
