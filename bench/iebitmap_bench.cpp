// Buffer operations on a 4000 x 3000 ieRGB24 image in memory, next to a
// plain memcpy of the same bytes. Report each as a ratio to BM_Memcpy
// (warm destination) or BM_MemcpyFresh (destination allocated per copy,
// which is what Assign has to do).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageproc/iebitmap.h"
#include "photo_like.h"

namespace {

constexpr int kW = 4000, kH = 3000;

pv::TIEBitmap& Source() {
  static pv::TIEBitmap* image = [] {
    auto* b = new pv::TIEBitmap;
    pvbench::MakePhotoLike(*b, kW, kH);
    return b;
  }();
  return *image;
}

size_t Bytes() {
  return size_t(Source().RowLength()) * kH;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> dst(Bytes(), 1);
  const uint8_t* src = Source().RawData();
  for (auto _ : state) {
    std::memcpy(dst.data(), src, dst.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes()));
}

void BM_MemcpyFresh(benchmark::State& state) {
  const uint8_t* src = Source().RawData();
  for (auto _ : state) {
    auto* dst = static_cast<uint8_t*>(std::calloc(Bytes() + 32, 1));
    std::memcpy(dst, src, Bytes());
    benchmark::DoNotOptimize(dst);
    std::free(dst);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes()));
}

void BM_Fill(benchmark::State& state) {
  pv::TIEBitmap b;
  b.SetMinFileSize(0x7FFFFFFF);
  b.Allocate(kW, kH, pv::ieRGB24);
  for (auto _ : state) {
    b.Fill(0x00336699);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes()));
}

void BM_CopyRectTo(benchmark::State& state) {
  pv::TIEBitmap dst;
  dst.SetMinFileSize(0x7FFFFFFF);
  dst.Allocate(kW, kH, pv::ieRGB24);
  dst.Fill(0);
  for (auto _ : state) {
    Source().CopyRectTo(dst, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes()));
}

void BM_Assign(benchmark::State& state) {
  pv::TIEBitmap dst;
  dst.SetMinFileSize(0x7FFFFFFF);
  for (auto _ : state) {
    dst.Assign(Source());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes()));
}

// Into a new buffer each time: allocation and page faults included.
void BM_AssignFresh(benchmark::State& state) {
  for (auto _ : state) {
    pv::TIEBitmap dst;
    dst.SetMinFileSize(0x7FFFFFFF);
    dst.Assign(Source());
    benchmark::DoNotOptimize(dst.RawData());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes()));
}

// Every row once through Scanline: the in-memory path is pointer arithmetic.
void BM_ScanlineAllRows(benchmark::State& state) {
  pv::TIEBitmap& b = Source();
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (int y = 0; y < kH; ++y) sum += reinterpret_cast<uintptr_t>(b.Scanline(y));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kH);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRectTo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanlineAllRows)->Unit(benchmark::kMicrosecond);

}  // namespace
