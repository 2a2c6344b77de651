// TIFF writing of the 4000 x 3000 photo-like image (none, LZW, PackBits)
// and Group 4 coding of a 1-bit page of the same size, into files; the
// memcpy of the image is the baseline of the run. Peers: tiff_vs_peers.sh.
#include <benchmark/benchmark.h>

#include <string>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "photo_like.h"

namespace {

void WriteTiff(benchmark::State& state, pv::TIEBitmap& image, int compression, int bits) {
  const std::string path =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tiff_bench_out.tif";
  for (auto _ : state) {
    pv::TImageIO io;
    io.AttachBitmap(&image);
    io.Params().TiffCompression = static_cast<uint8_t>(compression);
    io.Params().BitsPerSample = bits;
    io.Params().SamplesPerPixel = bits == 1 ? 1 : 3;
    io.SaveTiffFile(path);
    if (io.Aborting()) state.SkipWithError("write failed");
  }
  std::remove(path.c_str());
}

pv::TIEBitmap& Page() {
  static pv::TIEBitmap* page = [] {
    auto* p = new pv::TIEBitmap;
    p->Assign(pvbench::Photo());
    p->SetPixelFormat(pv::ie1bit);
    return p;
  }();
  return *page;
}

void BM_TiffNone(benchmark::State& s) {
  WriteTiff(s, pvbench::Photo(), 0, 8);
}
void BM_TiffLzw(benchmark::State& s) {
  WriteTiff(s, pvbench::Photo(), 5, 8);
}
void BM_TiffPackBits(benchmark::State& s) {
  WriteTiff(s, pvbench::Photo(), 8, 8);
}
void BM_TiffG4(benchmark::State& s) {
  WriteTiff(s, Page(), 4, 1);
}

BENCHMARK(pvbench::BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffG4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return pvbench::BenchMain(argc, argv);
}
