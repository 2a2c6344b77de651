// Blur, AutoSharp, AddSoftShadow (the file dialog's arguments) and
// AutoImageEnhance1 (the adjustment dialog's) on a 4000 x 3000 photo-like
// ieRGB24 image, beside a memcpy of the same image. Each operation runs
// through the processor without undo snapshots. The counter peak_B_per_px
// is the operation's peak resident memory beyond what was resident before
// it (the image included there), per image pixel, from one separate run.
// `--write-ppm PATH` writes the image as a binary PPM for
// bench/filters_vs_peers.sh and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imageproc/filters.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/shadow.h"
#include "photo_like.h"

namespace {

using pv::TImageProc;

using pvbench::Photo;

// Resident kB from /proc/self/status ("VmRSS" or "VmHWM").
long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

// Peak resident growth of one call, in bytes per image pixel; -1 when the
// kernel does not let the peak be reset.
double PeakBytesPerPixel(const std::function<void()>& op, int64_t pixels) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset) return -1;
  }
  const long before = StatusKB("VmRSS");
  op();
  const long peak = StatusKB("VmHWM");
  return before < 0 || peak < 0 ? -1 : double(peak - before) * 1024.0 / double(pixels);
}

void Prepare(TImageProc& proc) {
  proc.AutoUndo = false;
  pv::TIEBitmap& im = proc.IEBitmap();
  im.SetMinFileSize(0x7FFFFFFF);
  im.SetLocation(pv::ieInMemory);
  im.Assign(Photo());
}

// Times `op` on a fresh copy of the photo each iteration.
void RunOnFreshCopy(benchmark::State& state, const std::function<void(TImageProc&)>& op) {
  TImageProc proc;
  Prepare(proc);
  const int64_t pixels = int64_t(Photo().Width()) * Photo().Height();
  state.counters["peak_B_per_px"] = PeakBytesPerPixel([&] { op(proc); }, pixels);
  for (auto _ : state) {
    state.PauseTiming();
    proc.IEBitmap().Assign(Photo());
    state.ResumeTiming();
    op(proc);
    benchmark::ClobberMemory();
  }
}

using pvbench::BM_Memcpy;
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blur's cost does not depend on the pixel values: no fresh copy needed.
void BM_Blur(benchmark::State& state) {
  TImageProc proc;
  Prepare(proc);
  const int64_t pixels = int64_t(Photo().Width()) * Photo().Height();
  state.counters["peak_B_per_px"] = PeakBytesPerPixel([&] { proc.Blur(4.0); }, pixels);
  for (auto _ : state) {
    proc.Blur(4.0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoSharp(benchmark::State& state) {
  RunOnFreshCopy(state, [](TImageProc& p) { p.AutoSharp(68, 0.035); });
}
BENCHMARK(BM_AutoSharp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddSoftShadow(benchmark::State& state) {
  RunOnFreshCopy(state, [](TImageProc& p) {
    const pv::TShadowArgs a = pv::DialogShadowArgs(p.IEBitmap().Width());
    p.AddSoftShadow(a.radius, a.offset, a.offset, true, 0);
  });
}
BENCHMARK(BM_AddSoftShadow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoImageEnhance1(benchmark::State& state) {
  RunOnFreshCopy(state, [](TImageProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); });
}
BENCHMARK(BM_AutoImageEnhance1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return pvbench::BenchMain(argc, argv); }
