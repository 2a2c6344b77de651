// Loading a JPEG whose EXIF block holds a large thumbnail (640 x 480, about
// 60 KB, as much as one APP1 marker carries) beside the same JPEG without
// one, for a 1600 x 1200 and a 4000 x 3000 photo. The difference is what the
// thumbnail costs every load; BM_JpegToJpeg* is the whole conversion, which
// must carry the thumbnail into the new file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

#include "imageio/exif.h"
#include "imageio/jpegfilt.h"
#include "photo_like.h"
#include "platform/streams.h"

namespace {

// The EXIF block: a few fields and the largest 640 x 480 thumbnail that
// still fits one marker.
const std::vector<uint8_t>& ExifBlock() {
  static const std::vector<uint8_t> block = [] {
    pv::TIOParamsVals p;
    p.ExifHasData = true;
    p.ExifMake = "Bench";
    p.ExifModel = "Thumbnail 640";
    p.ExifThumbnail = std::make_unique<pv::TIEBitmap>();
    pvbench::MakePhotoLike(*p.ExifThumbnail, 640, 480, 777);
    std::vector<uint8_t> best;
    for (int q = 30; q <= 100; q += 2) {
      p.TiffJpegQuality = q;
      std::vector<uint8_t> b = pv::IEBuildExif(p);
      if (b.size() > 40000 && b.size() <= 65533) best = std::move(b);
    }
    std::fprintf(stderr, "EXIF block with thumbnail: %zu bytes\n", best.size());
    return best;
  }();
  return block;
}

const std::vector<uint8_t>& Photo(int width, bool thumbnail) {
  static std::map<std::pair<int, bool>, std::vector<uint8_t>> files;
  auto& f = files[{width, thumbnail}];
  if (f.empty()) {
    pv::TIEBitmap image;
    pvbench::MakePhotoLike(image, width, width * 3 / 4);
    pv::TIOParamsVals params;
    params.JpegQuality = 90;
    if (thumbnail) params.JpegMarkers.Add(0xE1, ExifBlock());
    pv::TMemoryStream m;
    pv::TProgressRec progress;
    pv::JpegWriteStream(m, image, params, progress);
    f = m.Data();
  }
  return f;
}

void BM_JpegLoad(benchmark::State& state) {
  const std::vector<uint8_t>& file = Photo(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    pv::TMemoryStream in(file);
    pv::TIEBitmap image;
    pv::TIOParamsVals params;
    pv::TProgressRec progress;
    pv::JpegReadFront(in, image, params, progress);
    benchmark::DoNotOptimize(image.Scanline(0));
  }
}
BENCHMARK(BM_JpegLoad)
    ->ArgsProduct({{1600, 4000}, {0, 1}})
    ->ArgNames({"width", "thumbnail"})
    ->Unit(benchmark::kMillisecond);

// The whole JPEG to JPEG conversion in memory: load, rebuild the EXIF
// block, save.
void BM_JpegToJpeg(benchmark::State& state) {
  const std::vector<uint8_t>& file = Photo(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    pv::TMemoryStream in(file);
    pv::TIEBitmap image;
    pv::TIOParamsVals params;
    pv::TProgressRec progress;
    pv::JpegReadFront(in, image, params, progress);
    pv::JpegPrepareSave(image, params);
    pv::TMemoryStream out;
    pv::JpegWriteStream(out, image, params, progress);
    benchmark::DoNotOptimize(out.Data().data());
  }
}
BENCHMARK(BM_JpegToJpeg)
    ->ArgsProduct({{1600}, {0, 1}})
    ->ArgNames({"width", "thumbnail"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
