// BMP load and save of a 4000 x 3000 24-bit photo against plain fread /
// fwrite of the same bytes, RLE8 coding of an 8-bit image of that size
// against a memcpy of its pixels, and 4-bit saves of 16 grey levels (on the
// quantiser's ramp, and off it, where the image's own colours make the
// palette) against the 24-bit save. Quote the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/bmpfilt.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "photo_like.h"
#include "platform/streams.h"
#include "platform/system.h"

namespace {

std::string TempPath(const char* name) {
  return pv::GetTempDirectory() + name;
}

pv::TIEBitmap& Photo() {
  static pv::TIEBitmap image;
  if (image.IsEmpty()) pvbench::MakePhotoLike(image);
  return image;
}

// 8-bit palette image from the photo: its green channel in steps of 4, so
// that runs are as short as in a photograph.
pv::TIEBitmap& Indexed() {
  static pv::TIEBitmap image;
  if (image.IsEmpty()) {
    pv::TIEBitmap& p = Photo();
    image.SetMinFileSize(0x7FFFFFFF);
    image.SetLocation(pv::ieInMemory);
    image.Allocate(p.Width(), p.Height(), pv::ie8pal);
    for (int y = 0; y < p.Height(); ++y) {
      const uint8_t* s = p.Scanline(y);
      uint8_t* d = image.Scanline(y);
      for (int x = 0; x < p.Width(); ++x) d[x] = s[3 * x + 1] & 0xFC;
    }
  }
  return image;
}

// The photo's green channel reduced to 16 grey levels: step 16 (the
// quantiser's ramp) or step 17 (0, 17, ..., 255, off the ramp).
pv::TIEBitmap& Grey16(int step) {
  static pv::TIEBitmap images[2];
  pv::TIEBitmap& image = images[step == 17];
  if (image.IsEmpty()) {
    pv::TIEBitmap& p = Photo();
    image.SetMinFileSize(0x7FFFFFFF);
    image.SetLocation(pv::ieInMemory);
    image.Allocate(p.Width(), p.Height(), pv::ieRGB24);
    for (int y = 0; y < p.Height(); ++y) {
      const uint8_t* s = p.Scanline(y);
      uint8_t* d = image.Scanline(y);
      for (int x = 0; x < 3 * p.Width(); x += 3)
        d[x] = d[x + 1] = d[x + 2] = static_cast<uint8_t>((s[x + 1] >> 4) * step);
    }
  }
  return image;
}

void Grey4Save(benchmark::State& state, int step) {
  const std::string path = TempPath("bmp_bench_grey4.bmp");
  pv::TImageIO io;
  io.AttachBitmap(&Grey16(step));
  io.Params().BitsPerSample = 4;
  io.Params().SamplesPerPixel = 1;
  for (auto _ : state) io.SaveBmpFile(path);
  std::remove(path.c_str());
}
void BM_Grey4SaveRampLevels(benchmark::State& state) {
  Grey4Save(state, 16);
}
void BM_Grey4SaveOwnLevels(benchmark::State& state) {
  Grey4Save(state, 17);
}

const std::string& SavedBmp() {
  static std::string path;
  if (path.empty()) {
    path = TempPath("bmp_bench_load.bmp");
    pv::TImageIO io;
    io.AttachBitmap(&Photo());
    io.SaveBmpFile(path);
  }
  return path;
}

void BM_FwriteBaseline(benchmark::State& state) {
  const std::string path = TempPath("bmp_bench_fwrite.bin");
  std::vector<uint8_t> bytes(size_t(54 + Photo().DataSize()), 7);
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::remove(path.c_str());
}

void BM_BmpSave(benchmark::State& state) {
  const std::string path = TempPath("bmp_bench_save.bmp");
  pv::TImageIO io;
  io.AttachBitmap(&Photo());
  for (auto _ : state) io.SaveBmpFile(path);
  std::remove(path.c_str());
}

void BM_FreadBaseline(benchmark::State& state) {
  const std::string& path = SavedBmp();
  std::vector<uint8_t> bytes(size_t(54 + Photo().DataSize()));
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
}

// The same read into freshly allocated memory, as a loader that creates its
// image must: the kernel's page faults and zeroing are then in both.
void BM_FreadFreshBaseline(benchmark::State& state) {
  const std::string& path = SavedBmp();
  const size_t n = size_t(54 + Photo().DataSize());
  for (auto _ : state) {
    void* block = std::calloc(n, 1);
    FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(block, 1, n, f));
    std::fclose(f);
    std::free(block);
  }
}

void BM_BmpLoad(benchmark::State& state) {
  const std::string& path = SavedBmp();
  pv::TIEBitmap target;
  target.SetMinFileSize(0x7FFFFFFF);
  target.SetLocation(pv::ieInMemory);
  pv::TImageIO io;
  io.AttachBitmap(&target);
  for (auto _ : state) io.LoadImageFile(path);
}

void BM_MemcpyBaseline(benchmark::State& state) {
  pv::TIEBitmap& im = Indexed();
  std::vector<uint8_t> copy(size_t(im.DataSize()));
  for (auto _ : state) {
    std::memcpy(copy.data(), im.RawData(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_Rle8Encode(benchmark::State& state) {
  pv::TIEBitmap& im = Indexed();
  pv::TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BmpCompression = 1;
  for (auto _ : state) {
    pv::TMemoryStream out;
    pv::TProgressRec progress;
    pv::BMPWriteStream(out, im, params, progress);
    benchmark::DoNotOptimize(out.Data().data());
  }
}

void BM_Rle8Decode(benchmark::State& state) {
  pv::TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BmpCompression = 1;
  pv::TMemoryStream encoded;
  pv::TProgressRec progress;
  pv::BMPWriteStream(encoded, Indexed(), params, progress);
  state.counters["ratio"] = double(encoded.Data().size()) / double(Indexed().DataSize());
  pv::TIEBitmap target;
  target.SetMinFileSize(0x7FFFFFFF);
  target.SetLocation(pv::ieInMemory);
  params.NativePixelFormat = true;
  for (auto _ : state) {
    encoded.SetPosition(0);
    pv::TProgressRec p;
    pv::BMPReadStream(encoded, target, -1, params, p, nullptr, false, true);
  }
}

}  // namespace

BENCHMARK(BM_FwriteBaseline)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_BmpSave)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_Grey4SaveRampLevels)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_Grey4SaveOwnLevels)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FreadBaseline)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FreadFreshBaseline)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_BmpLoad)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_Rle8Encode)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Rle8Decode)->Unit(benchmark::kMillisecond)->Iterations(4);
