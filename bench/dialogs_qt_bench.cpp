// The image adjustment dialog's preview update (undo + page operation +
// fit into the view widget) at full size and at 321 pixels' width, for each
// page operation, beside the operation alone and a memcpy of the image; and
// the crop dialog's dimming and first paint. 12-megapixel photo, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>

#include "dialogs/cropview_qt.h"
#include "dialogs/imageview_qt.h"
#include "forms/CropL.h"
#include "forms/Options.h"
#include "imageio/imagefileio.h"
#include "photo_like.h"

namespace {

using namespace pv;

// The photo written once as BMP, so that the forms load it as they would.
const std::string& PhotoFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/pixverb-dialogs-bench.bmp";
    TImageIO io;
    io.AttachBitmap(&pvbench::Photo());
    io.SaveBmpFile(p);
    return p;
  }();
  return path;
}

TSelectionList One() {
  TSelectionList s;
  s.paths[0] = PhotoFile();
  s.count = 1;
  return s;
}

// A move of the page's first slider, alternating so that each update has
// work to do.
TForm2Control FirstSlider(int page) {
  const TForm2Control first[4] = {TForm2Control::Brid, TForm2Control::Red, TForm2Control::Kim,
                                  TForm2Control::CHue};
  return first[page];
}

void Preview(benchmark::State& state, bool fullSize) {
  const int page = int(state.range(0));
  TForm2Model form(One(), page);
  TImageViewWidget widget;
  widget.resize(305, 217);
  widget.SetView(&form.IMV);
  form.LoadFirstPreview();
  if (fullSize) {
    // The first move brings back the full-size image.
    form.ControlChanged(FirstSlider(page), kForm2Sliders[size_t(FirstSlider(page))].start + 1);
    page == 2 ? form.Button3Click() : form.FlushPreview();
  } else {
    // After "ОК" the preview of the next image stays at 321: emulate it by
    // making the scaled image the snapshot.
    form.PreviewProc().SaveUndoCaptioned("Resample");
  }
  int v = 0;
  for (auto _ : state) {
    const TForm2Control c = FirstSlider(page);
    form.ControlChanged(c, kForm2Sliders[size_t(c)].start + 1 + (v++ & 1));
    if (page == 2)
      form.Button3Click();
    else
      form.FlushPreview();
    benchmark::DoNotOptimize(widget.grab());  // the fit: display image rebuilt from the rows
  }
  state.counters["width"] = form.IMV.IEBitmap()->Width();
}

void BM_PreviewFull(benchmark::State& s) {
  Preview(s, true);
}
void BM_Preview321(benchmark::State& s) {
  Preview(s, false);
}

// The page operation alone on the in-memory photo, no snapshot.
void BM_OperationAlone(benchmark::State& state) {
  const int page = int(state.range(0));
  TImageProc proc;
  proc.AutoUndo = false;
  proc.IEBitmap().SetMinFileSize(0x7FFFFFFF);
  proc.IEBitmap().SetLocation(ieInMemory);
  proc.IEBitmap().Assign(pvbench::Photo());
  TForm2Values values;
  values[FirstSlider(page)] += 1;
  const TPageOperation op = PageOperation(page, values);
  for (auto _ : state) op.ApplyTo(proc);
}

// The crop dialog: the first file loaded, dimmed and painted.
void BM_CropFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    TCropLaModel form(One());
    TCropViewWidget view;
    view.resize(528, 400);
    view.SetModel(&form);
    form.FormShow();
    benchmark::DoNotOptimize(view.grab());
  }
}

// Dimming and painting again after the image changed (no load).
void BM_CropRepaint(benchmark::State& state) {
  TCropLaModel form(One());
  TCropViewWidget view;
  view.resize(528, 400);
  view.SetModel(&form);
  form.FormShow();
  for (auto _ : state) {
    form.LSI.Update();
    benchmark::DoNotOptimize(view.grab());
  }
}

// Loading the photo alone, the part of the first paint that is not ours.
void BM_LoadPhoto(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap image;
    TImageIO io;
    io.AttachBitmap(&image);
    io.LoadImageFile(PhotoFile());
  }
}

BENCHMARK(pvbench::BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OperationAlone)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewFull)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview321)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CropFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CropRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A Windows directory of its own with the factory settings.
  const char* tmp = std::getenv("TMPDIR");
  const std::string windir = std::string(tmp && *tmp ? tmp : "/tmp");
  setenv("WINDIR", windir.c_str(), 1);
  WriteGeneralSettings(windir + "/GeneralUs.cfg", GeneralSettings::FactoryDefaults());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(PhotoFile().c_str());
  std::remove((windir + "/GeneralUs.cfg").c_str());
  return 0;
}
