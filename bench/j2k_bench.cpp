// JPEG 2000 on the 4000 x 3000 photo-like image, quoted against the shared
// memcpy baseline and, by bench/j2k_vs_opj.sh, against opj_compress and
// opj_decompress run on the same pixels with the same options and threads:
//   BM_JpegToJ2k/<rate x 100>/<threads>  JPEG file (quality 90) loaded by the
//                                        front end, written as a .j2k file
//   BM_J2kLoad/<threads>                 our lossless .j2k file loaded
// `--write-ppm PATH` writes the pixels the photo JPEG decodes to,
// `--write-jpeg PATH` the photo JPEG, `--write-j2k PATH` our lossless file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/imagefileio.h"
#include "imageio/j2kfilt.h"
#include "imageio/jpegfilt.h"
#include "photo_like.h"
#include "platform/streams.h"
#include "platform/system.h"

namespace {

std::string Temp(const char* name) {
  return pv::GetTempDirectory() + name;
}

// The photo as a quality 90 JPEG file, and the pixels that file decodes to.
const std::string& PhotoJpeg() {
  static const std::string path = [] {
    const std::string p = Temp("pv-j2k-bench-photo.jpg");
    pv::TIOParamsVals params;
    params.JpegQuality = 90;
    pv::TFileStream f(p, pv::fmCreate);
    pv::TProgressRec progress;
    pv::JpegWriteStream(f, pvbench::Photo(), params, progress);
    return p;
  }();
  return path;
}

pv::TIEBitmap& Decoded() {
  static pv::TIEBitmap* image = [] {
    pv::TImageIO io;
    auto* b = new pv::TIEBitmap;
    b->SetMinFileSize(0x7FFFFFFF);
    io.AttachBitmap(b);
    io.LoadImageFile(PhotoJpeg());
    return b;
  }();
  return *image;
}

const std::string& LosslessJ2k() {
  static const std::string path = [] {
    const std::string p = Temp("pv-j2k-bench-photo.j2k");
    pv::TIOParamsVals params;
    pv::TFileStream f(p, pv::fmCreate);
    pv::TProgressRec progress;
    pv::J2KWriteStream(f, Decoded(), params, progress, pv::TJ2KForm::CodeStream);
    return p;
  }();
  return path;
}

void BM_Memcpy(benchmark::State& state) {
  pvbench::BM_Memcpy(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_JpegToJ2k(benchmark::State& state) {
  const double rate = state.range(0) / 100.0;
  const int threads = static_cast<int>(state.range(1));
  const std::string in = PhotoJpeg(), out = Temp("pv-j2k-bench-out.j2k");
  for (auto _ : state) {
    pv::TImageIO io;
    io.IEBitmap()->SetMinFileSize(0x7FFFFFFF);
    io.LoadImageFile(in);
    io.Params().J2000Rate = rate;
    pv::TFileStream f(out, pv::fmCreate);
    pv::TProgressRec progress;
    pv::J2KWriteStream(f, *io.IEBitmap(), io.Params(), progress, pv::TJ2KForm::CodeStream, threads);
    if (progress.Aborted()) state.SkipWithError("write failed");
  }
  pv::DeleteFile(out);
}
BENCHMARK(BM_JpegToJ2k)
    ->ArgsProduct({{100, 80}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_J2kLoad(benchmark::State& state) {
  const std::string in = LosslessJ2k();
  for (auto _ : state) {
    pv::TIEBitmap image;
    image.SetMinFileSize(0x7FFFFFFF);
    pv::TIOParamsVals params;
    pv::TFileStream f(in, pv::fmOpenRead);
    pv::TProgressRec progress;
    pv::J2KReadStream(f, image, params, false, progress, static_cast<int>(state.range(0)));
    if (progress.Aborted()) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_J2kLoad)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-ppm") == 0)
    return pvbench::WritePpm(Decoded(), argv[2]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "--write-jpeg") == 0) {
    pv::TMemoryStream m;
    m.LoadFromFile(PhotoJpeg());
    m.SaveToFile(argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-j2k") == 0) {
    pv::TMemoryStream m;
    m.LoadFromFile(LosslessJ2k());
    m.SaveToFile(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
