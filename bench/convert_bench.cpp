// Pixel format conversion of a 4000 x 3000 photo-like ieRGB24 image: the
// palette conversions (neural network at 256 colours, box splitting at 16),
// gray, and bilevel by threshold and by ordered dither, against a memcpy of
// the same image. `--write-ppm PATH` writes the image as a binary PPM for
// bench/quantize_vs_imagemagick.sh and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageproc/iebitmap.h"
#include "photo_like.h"

namespace {

using pvbench::Photo;

using pvbench::BM_Memcpy;

// Converts a fresh copy of the photo each iteration; the copy is not timed.
void Convert(benchmark::State& state, pv::TIEBitmapFormat format, int colours, uint8_t bwMode) {
  pv::TIEBitmap work;
  work.SetMinFileSize(0x7FFFFFFF);
  work.SetLocation(pv::ieInMemory);
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(Photo());
    work.SetPaletteColours(colours);
    work.SetBlackWhiteMode(bwMode);
    state.ResumeTiming();
    work.SetPixelFormat(format);
    benchmark::DoNotOptimize(work.RawData());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Photo().DataSize());
}

void BM_ToPal256(benchmark::State& state) {
  Convert(state, pv::ie8pal, 256, 1);
}
void BM_ToPal16(benchmark::State& state) {
  Convert(state, pv::ie8pal, 16, 1);
}
void BM_ToGray(benchmark::State& state) {
  Convert(state, pv::ie8gray, 256, 1);
}
void BM_ToBilevelThreshold(benchmark::State& state) {
  Convert(state, pv::ie1bit, 256, 1);
}
void BM_ToBilevelDither(benchmark::State& state) {
  Convert(state, pv::ie1bit, 256, 0);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBilevelThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBilevelDither)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToPal16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToPal256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return pvbench::BenchMain(argc, argv); }
