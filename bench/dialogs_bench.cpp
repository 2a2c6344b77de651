// The resize dialog's thumbnail run over 69 JPEG photos of 4000 x 3000 next
// to the same loads, Resample calls and saves in a plain loop; and the file
// processing dialog's border and shadow on one 12-megapixel photo, with its
// peak memory per pixel.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/generalsettings.h"
#include "forms/LibraRes.h"
#include "forms/Resamp.h"
#include "imageio/imagefileio.h"
#include "photo_like.h"
#include "shell/dispatch.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string dir;
  pv::TSelectionList selection;
  pv::GeneralSettings settings = pv::GeneralSettings::FactoryDefaults();
  Fixture() {
    char pattern[] = "/tmp/pvbench-XXXXXX";
    dir = mkdtemp(pattern);
    setenv("WINDIR", dir.c_str(), 1);
    settings.ThumbWidth = 360;
    settings.ResampleFilterIndex = 1;  // "Быстро :: линейная ускоренная"
    settings.OutputFormatIndex = 1;    // JPEG
    pv::WriteGeneralSettings(dir + "/GeneralUs.cfg", settings);
    pv::TIOParamsVals params;
    params.TiffImageDescription = "out";
    params.SaveParamFile(dir + "/Formats.lvs");
    pv::TImageIO io;
    io.AttachBitmap(&pvbench::Photo());
    const std::string first = dir + "/src0.jpg";
    io.SaveJpegFile(first);
    for (int i = 0; i < 69; ++i) {
      selection.paths[i] = dir + "/src" + std::to_string(i) + ".jpg";
      if (i > 0) fs::copy_file(first, selection.paths[i]);
    }
    selection.count = 69;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_ThumbnailsPlainLoop(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < F().selection.count; ++i) {
      pv::TImageIO io;
      pv::TImageProc proc;
      proc.AutoUndo = false;
      io.AttachBitmap(&proc.IEBitmap());
      io.LoadImageFile(F().selection.paths[i]);
      proc.Resample(360, -1, pv::rfFastLinear);
      io.SaveJpegFile(F().dir + "/plain" + std::to_string(i) + ".jpg");
    }
  }
}

void BM_ThumbnailsDialogRun(benchmark::State& state) {
  for (auto _ : state) {
    pv::TResizeDialog dialog;
    dialog.Spisok = F().selection;
    dialog.OkEnabled = false;
    dialog.FormShow();
    dialog.Run();
  }
}

// Peak resident memory so far, in bytes.
double PeakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024;
}

void BM_BorderAndShadow12MP(benchmark::State& state) {
  F();
  const double before = PeakBytes();
  for (auto _ : state) {
    pv::TFileProcessing dialog;
    dialog.Spisok.paths[0] = F().selection.paths[0];
    dialog.Spisok.count = 1;
    dialog.FormShow();
    dialog.ToDir = F().dir + "/";
    dialog.PBorda = dialog.PShada = true;
    dialog.SFormat = 1;
    dialog.Run();
  }
  // Above what the fixture (the photo, held once) already used.
  state.counters["peak_bytes_per_pixel"] = (PeakBytes() - before) / (4000.0 * 3000.0);
}

BENCHMARK(pvbench::BM_Memcpy)->Unit(benchmark::kMillisecond);
// First, so that its peak is not hidden by the others'.
BENCHMARK(BM_BorderAndShadow12MP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThumbnailsPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ThumbnailsDialogRun)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
