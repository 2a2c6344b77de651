// The processor's point operations and resampling on a 4000 x 3000
// photo-like ieRGB24 image, beside a memcpy of the same image, plus the cost
// of an undo snapshot. `--write-ppm PATH` writes the image as a binary PPM
// for bench/processor_vs_imagemagick.sh and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageproc/imageprocessor.h"
#include "imageproc/resample.h"
#include "photo_like.h"

namespace {

using pv::TImageProc;

using pvbench::Photo;

using pvbench::BM_Memcpy;

// A processor holding an in-memory copy of the photo. Point operations run
// in place on it again and again: their cost does not depend on the values.
TImageProc& Processor(bool autoUndo) {
  static TImageProc* proc = [] {
    auto* p = new TImageProc;
    p->IEBitmap().SetMinFileSize(0x7FFFFFFF);
    p->IEBitmap().SetLocation(pv::ieInMemory);
    p->IEBitmap().Assign(Photo());
    return p;
  }();
  proc->AutoUndo = autoUndo;
  return *proc;
}

void PointOp(benchmark::State& state, const std::function<void(TImageProc&)>& op,
             bool autoUndo = false) {
  TImageProc& p = Processor(autoUndo);
  for (auto _ : state) {
    op(p);
    benchmark::ClobberMemory();
  }
  p.ClearUndo();
  state.SetBytesProcessed(int64_t(state.iterations()) * p.IEBitmap().DataSize());
}

void BM_ConvertToGray(benchmark::State& s) {
  PointOp(s, [](TImageProc& p) { p.ConvertToGray(); });
}
void BM_Negative(benchmark::State& s) {
  PointOp(s, [](TImageProc& p) { p.Negative(); });
}
void BM_IntensityRGBall(benchmark::State& s) {
  PointOp(s, [](TImageProc& p) { p.IntensityRGBall(-10, 5, 20); });
}
void BM_Colorize(benchmark::State& s) {
  PointOp(s, [](TImageProc& p) { p.Colorize(40, 50, 1.1); });
}
void BM_AdjustBrightnessContrastSaturation(benchmark::State& s) {
  PointOp(s, [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 30); });
}
// The same operation with the undo snapshot the frame takes by default.
void BM_NegativeWithUndo(benchmark::State& s) {
  PointOp(
      s, [](TImageProc& p) { p.Negative(); }, true);
}
// The snapshot alone: one sequential write of the image to a temporary file.
void BM_UndoSnapshot(benchmark::State& s) {
  PointOp(
      s, [](TImageProc& p) { p.SaveUndoCaptioned("Negative"); }, true);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Negative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntensityRGBall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colorize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjustBrightnessContrastSaturation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NegativeWithUndo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoSnapshot)->Unit(benchmark::kMillisecond);

// The resampling core from the photo into a preallocated destination, so
// that the source stays the same for every iteration.
void BM_Resample(benchmark::State& state) {
  const auto filter = static_cast<pv::TResampleFilter>(state.range(0));
  const int w = static_cast<int>(state.range(1));
  pv::TIEBitmap& src = Photo();
  pv::TIEBitmap dst;
  dst.SetMinFileSize(0x7FFFFFFF);
  dst.SetLocation(pv::ieInMemory);
  dst.Allocate(w, int(int64_t(w) * src.Height() / src.Width()), pv::ieRGB24);
  for (auto _ : state) {
    pv::ResampleCore(src, dst, filter);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string("filter ") + std::to_string(state.range(0)));
}
BENCHMARK(BM_Resample)
    ->Unit(benchmark::kMillisecond)
    ->Args({pv::rfNone, 800})
    ->Args({pv::rfFastLinear, 800})
    ->Args({pv::rfTriangle, 800})
    ->Args({pv::rfMitchell, 800})
    ->Args({pv::rfLanczos3, 800})
    ->Args({pv::rfBilinear, 800})
    ->Args({pv::rfBicubic, 800})
    ->Args({pv::rfMitchell, 8000});

}  // namespace

int main(int argc, char** argv) { return pvbench::BenchMain(argc, argv); }
