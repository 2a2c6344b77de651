// A photo-like test image for benchmarks: smooth gradients plus noise, so
// that quantisers, codecs and filters see what they see in photographs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageproc/iebitmap.h"

namespace pvbench {

inline void MakePhotoLike(pv::TIEBitmap& image, int width = 4000, int height = 3000,
                          uint32_t seed = 12345) {
  image.SetMinFileSize(0x7FFFFFFF);
  image.SetLocation(pv::ieInMemory);
  image.Allocate(width, height, pv::ieRGB24);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < width; ++x) {
      const int r = 40 + 180 * x / width + noise(rng);
      const int g = 30 + 160 * y / height + noise(rng);
      const int b = 200 - 150 * (x + y) / (width + height) + noise(rng);
      row[3 * x] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
      row[3 * x + 1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
      row[3 * x + 2] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
}

// The 4000 x 3000 photo-like image, made once per program.
inline pv::TIEBitmap& Photo() {
  static pv::TIEBitmap* image = [] {
    auto* b = new pv::TIEBitmap;
    MakePhotoLike(*b);
    return b;
  }();
  return *image;
}

// The baseline every image benchmark is quoted against: a memcpy of Photo().
inline void BM_Memcpy(benchmark::State& state) {
  pv::TIEBitmap& src = Photo();
  const size_t bytes = size_t(src.DataSize());
  std::vector<uint8_t> dst(bytes, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.RawData(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Writes a 24-bit image as binary PPM, for scripts that time peer programs
// on the same pixels.
inline bool WritePpm(pv::TIEBitmap& b, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
  std::vector<uint8_t> row(size_t(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* s = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      row[3 * x] = s[3 * x + 2];
      row[3 * x + 1] = s[3 * x + 1];
      row[3 * x + 2] = s[3 * x];
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

// main() of a benchmark program that also answers --write-ppm PATH.
inline int BenchMain(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-ppm") return WritePpm(Photo(), argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace pvbench
