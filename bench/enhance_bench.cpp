// AutoImageEnhance1 with the adjustment dialog's arguments: the 4000 x 3000
// photo-like image (size 60 and 80) and tall strips narrower than size,
// beside a memcpy of the photo. No undo snapshots.
#include <benchmark/benchmark.h>

#include "imageproc/imageprocessor.h"
#include "photo_like.h"

namespace {

using pv::TImageProc;

// Builds the source image once, outside the timed loop; each iteration copies it back with timing
// paused, so only AutoImageEnhance1 is measured and every call starts from the same pixels rather
// than the previous call's output.
void Run(benchmark::State& state, int width, int height, int size) {
  pv::TIEBitmap source;
  pvbench::MakePhotoLike(source, width, height);
  TImageProc proc;
  proc.AutoUndo = false;
  for (auto _ : state) {
    state.PauseTiming();
    proc.IEBitmap().Assign(source);
    state.ResumeTiming();
    // Only size changes between the benchmarks below; the other three arguments are the same in
    // every run.
    proc.AutoImageEnhance1(size, 20, 25, 2);
    // Keeps the compiler from treating the enhanced pixels as unused and dropping the work.
    benchmark::ClobberMemory();
  }
}

using pvbench::BM_Memcpy;
// Registered in this binary too, so its time comes from the same run as the enhance timings.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Enhance_Photo_Size60(benchmark::State& s) {
  Run(s, 4000, 3000, 60);
}
void BM_Enhance_Photo_Size80(benchmark::State& s) {
  Run(s, 4000, 3000, 80);
}
void BM_Enhance_Portrait_Size80(benchmark::State& s) {
  Run(s, 3000, 4000, 80);
}
// A width of 59 is one pixel below the size of 60, so the strip is just narrower than size.
void BM_Enhance_Strip59x600(benchmark::State& s) {
  Run(s, 59, 600, 60);
}
void BM_Enhance_Strip59x2400(benchmark::State& s) {
  Run(s, 59, 2400, 60);
}
BENCHMARK(BM_Enhance_Photo_Size60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Enhance_Photo_Size80)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Enhance_Portrait_Size80)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Enhance_Strip59x600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Enhance_Strip59x2400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
