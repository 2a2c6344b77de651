// GIF and PCX on the 4000 x 3000 photo-like image: where a GIF save spends
// its time (quantiser training, mapping, LZW), GIF decoding, and PCX
// 24-bit reading and writing beside fread / fwrite of the same bytes.
//
// Besides the benchmarks, for bench/gif_pcx_vs_peers.sh:
//   --write-ppm PATH              the photo as PPM
//   --convert-gif IN OUT          the quick run's load and GIF save (256 colours)
//   --decode-gif IN               loads a GIF through the front end
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio/giffilter.h"
#include "imageio/giflzw.h"
#include "imageio/imagefileio.h"
#include "imageio/pcxfilter.h"
#include "imageproc/stdquant.h"
#include "photo_like.h"
#include "platform/streams.h"

namespace {

using pvbench::Photo;

// Uses TMPDIR when it is set and not empty, otherwise /tmp, then appends a slash and the name.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// A 256-entry palette plus one palette index per pixel, row after row, Width() times Height()
// bytes long.
struct Mapped {
  pv::TRGB map[256] = {};
  std::vector<uint8_t> idx;
};
const Mapped& PhotoIndices() {
  // Built on the first call and held through a pointer that is never deleted, so the result stays
  // alive until the process exits.
  static Mapped* m = [] {
    auto* r = new Mapped;
    pv::TIEBitmap& p = Photo();
    // Constructing the quantizer fills r->map; this is the step BM_GifQuantiserTraining times on
    // its own.
    pv::TIEQuantizer q(p, r->map, 0, 256);
    r->idx.resize(size_t(p.Width()) * p.Height());
    // Each scanline is read as TRGB pixels and written into its own row of idx, starting at y
    // times Width().
    for (int y = 0; y < p.Height(); ++y)
      q.MapRow(reinterpret_cast<const pv::TRGB*>(p.Scanline(y)),
               r->idx.data() + size_t(y) * p.Width(), p.Width());
    return r;
  }();
  return *m;
}

void BM_GifQuantiserTraining(benchmark::State& state) {
  for (auto _ : state) {
    pv::TRGB map[256];
    // Only construction is timed; handing map to DoNotOptimize keeps its filling from being
    // optimised away.
    pv::TIEQuantizer q(Photo(), map, 0, 256);
    benchmark::DoNotOptimize(map);
  }
}

void BM_GifMapping(benchmark::State& state) {
  pv::TIEBitmap& p = Photo();
  pv::TRGB map[256];
  // The quantizer is built before the loop, so the timed part is the per-row mapping alone.
  pv::TIEQuantizer q(p, map, 0, 256);
  std::vector<uint8_t> idx(size_t(p.Width()) * p.Height());
  for (auto _ : state) {
    for (int y = 0; y < p.Height(); ++y)
      q.MapRow(reinterpret_cast<const pv::TRGB*>(p.Scanline(y)), idx.data() + size_t(y) * p.Width(),
               p.Width());
    benchmark::DoNotOptimize(idx.data());
  }
}

void BM_GifLzwEncode(benchmark::State& state) {
  // Uses the cached indices, so neither training nor mapping is part of this timing.
  const Mapped& m = PhotoIndices();
  for (auto _ : state) {
    pv::TMemoryStream s;
    pv::GifLzwEncode(m.idx.data(), m.idx.size(), s, 8);
    benchmark::DoNotOptimize(s.Data().data());
  }
  // Throughput is counted in index bytes, one per pixel, for each iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.idx.size()));
}

const std::vector<uint8_t>& PhotoGif() {
  // The whole GIF save runs once with default params; BM_GifDecode reads the cached bytes from
  // memory, so no file I/O enters its timing.
  static std::vector<uint8_t>* g = [] {
    pv::TMemoryStream s;
    pv::TIOParamsVals p;
    pv::TProgressRec progress;
    pv::GIFWriteStream(s, Photo(), p, progress);
    return new std::vector<uint8_t>(s.Data());
  }();
  return *g;
}

void BM_GifWriteWhole(benchmark::State& state) {
  for (auto _ : state) {
    pv::TMemoryStream s;
    pv::TIOParamsVals p;
    pv::TProgressRec progress;
    // The full save: training, mapping and LZW together, to compare with the three stage timings
    // above.
    pv::GIFWriteStream(s, Photo(), p, progress);
    benchmark::DoNotOptimize(s.Data().data());
  }
}

void BM_GifDecode(benchmark::State& state) {
  const std::vector<uint8_t>& g = PhotoGif();
  for (auto _ : state) {
    pv::TMemoryStream s(g);
    pv::TIEBitmap im;
    pv::TIOParamsVals p;
    pv::TProgressRec progress;
    pv::GIFReadFront(s, im, p, progress);
    benchmark::DoNotOptimize(im.RawData());
  }
}

// PCX 24-bit, run-length coded, through files; the baselines move the same
// number of bytes with fwrite / fread.
const std::string& PcxFile() {
  // The PCX file is written to the temp directory on the first call only; later calls return the
  // same path.
  static std::string path = [] {
    const std::string f = TempPath("pixverb-bench.pcx");
    pv::TFileStream s(f, pv::fmCreate);
    pv::TIOParamsVals p;
    pv::TProgressRec progress;
    pv::PCXWriteStream(s, Photo(), p, progress);
    return f;
  }();
  return path;
}

int64_t FileSize(const std::string& path) {
  pv::TFileStream s(path, pv::fmOpenRead);
  return s.Size();
}

void BM_PcxWrite24(benchmark::State& state) {
  const std::string out = TempPath("pixverb-bench-w.pcx");
  for (auto _ : state) {
    // Each iteration opens the same path with fmCreate, and the file is deleted once after the
    // loop.
    pv::TFileStream s(out, pv::fmCreate);
    pv::TIOParamsVals p;
    pv::TProgressRec progress;
    pv::PCXWriteStream(s, Photo(), p, progress);
  }
  pv::DeleteFile(out);
}

void BM_PcxRead24(benchmark::State& state) {
  const std::string& f = PcxFile();
  for (auto _ : state) {
    pv::TFileStream s(f, pv::fmOpenRead);
    pv::TIEBitmap im;
    pv::TIOParamsVals p;
    pv::TProgressRec progress;
    pv::PCXReadFront(s, im, p, progress);
    benchmark::DoNotOptimize(im.RawData());
  }
}

void BM_FwriteSameBytes(benchmark::State& state) {
  // The baseline writes as many bytes as the PCX file holds; their values do not matter for the
  // timing.
  const size_t n = size_t(FileSize(PcxFile()));
  std::vector<uint8_t> data(n, 7);
  const std::string out = TempPath("pixverb-bench-fw.bin");
  for (auto _ : state) {
    FILE* f = std::fopen(out.c_str(), "wb");
    std::fwrite(data.data(), 1, n, f);
    std::fclose(f);
  }
  pv::DeleteFile(out);
}

void BM_FreadSameBytes(benchmark::State& state) {
  // Reads the same PCX file that BM_PcxRead24 loads.
  const std::string& path = PcxFile();
  const size_t n = size_t(FileSize(path));
  std::vector<uint8_t> data(n);
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(data.data(), 1, n, f));
    std::fclose(f);
  }
}

BENCHMARK(pvbench::BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifQuantiserTraining)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifLzwEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifWriteWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond);
// The file benchmarks report wall time, so time spent in the kernel and waiting on I/O is counted.
BENCHMARK(BM_PcxWrite24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FwriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcxRead24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The helper modes need exactly these argument counts; any other command line goes to BenchMain.
int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--convert-gif") {
      pv::TImageIO io;
      io.LoadImageFile(argv[2]);
      io.SaveGifFile(argv[3]);
      // A load or save that set the abort flag makes the exit status 1.
      return io.Aborting() ? 1 : 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--decode-gif") {
      pv::TImageIO io;
      io.LoadImageFile(argv[2]);
      return io.Aborting() ? 1 : 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Outside the try, so an exception from BenchMain is not caught here.
  return pvbench::BenchMain(argc, argv);
}
