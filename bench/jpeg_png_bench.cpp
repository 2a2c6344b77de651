// JPEG and PNG codecs on a 4000 x 3000 photo-like JPEG (quality 90), each
// beside its library floor measured in the same run:
//   BM_OurJpegLoad      vs BM_FloorJpegDecode  (bare libjpeg-turbo to BGR rows)
//   BM_OurJpegSave80    vs BM_FloorJpegEncode80 (bare encode from BGR rows)
//   BM_OurJpegToPng     vs BM_FloorJpegToPng   (bare decode + bare libpng write
//                                               of the same rows, level 5, no filter)
// BM_FrontEnd* run the whole file-to-file conversions that
// bench/jpeg_png_vs_imagemagick.sh compares with ImageMagick.
// `--write-jpeg PATH` writes the photo JPEG and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "imageio/imagefileio.h"
#include "imageio/jpegfilt.h"
#include "imageio/pngfilt.h"
#include "photo_like.h"
#include "platform/streams.h"

namespace {

// FloorEncode and FloorPng use these sizes directly, so the rows passed to them must be exactly kW
// by kH BGR pixels.
constexpr int kW = 4000, kH = 3000;

// Encoded once on first use; every benchmark below decodes these same bytes.
const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> bytes = [] {
    pv::TIEBitmap image;
    pvbench::MakePhotoLike(image, kW, kH);
    pv::TIOParamsVals params;
    params.JpegQuality = 90;
    pv::TMemoryStream m;
    pv::TProgressRec progress;
    pv::JpegWriteStream(m, image, params, progress);
    return m.Data();
  }();
  return bytes;
}

// --- The floors: the libraries called directly, nothing of ours between.

std::unique_ptr<uint8_t[]> FloorDecode(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // With the standard error manager, a libjpeg error prints a message and ends the process instead
  // of returning.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // This libjpeg-turbo colour space gives 3 bytes per pixel in B, G, R order, which the stride
  // below assumes.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * 3;
  std::unique_ptr<uint8_t[]> rows(new uint8_t[stride * cinfo.output_height]);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r[16];
    // Asks for 16 rows per call and points any row past the end at the last row. With a height of
    // 3000, the last batch starts at 2992: rows 2992 to 2999 are real and the other eight pointers
    // repeat 2999. jpeg_read_scanlines advances output_scanline only by the rows it actually
    // wrote.
    for (int i = 0; i < 16; ++i)
      r[i] = rows.get() +
             stride * std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1);
    jpeg_read_scanlines(&cinfo, r, 16);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rows;
}

// libjpeg allocates the output buffer through jpeg_mem_dest; only its size is returned, and the
// buffer is freed here.
size_t FloorEncode(const uint8_t* rows, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kW;
  cinfo.image_height = kH;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  // Must come after in_color_space is set, because jpeg_set_defaults picks its defaults from that
  // colour space.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t(kW) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r[16];
    // The last batch is trimmed: 3000 rows give 187 batches of 16 and one of 8.
    const int n = std::min(16, int(kH - cinfo.next_scanline));
    for (int i = 0; i < n; ++i)
      r[i] = const_cast<uint8_t*>(rows) + stride * (cinfo.next_scanline + i);
    jpeg_write_scanlines(&cinfo, r, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer that jpeg_mem_dest allocated belongs to the caller and is released with free.
  std::free(out);
  return size;
}

// libpng's write callback: it appends each chunk of bytes to the vector given as the io pointer.
void PngAppend(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

size_t FloorPng(const uint8_t* rows) {
  std::vector<uint8_t> out;
  // Reserving the raw image size keeps vector reallocation out of the timed write; BM_OurJpegToPng
  // reserves the same amount.
  out.reserve(size_t(kW) * kH * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Set before png_write_info, so every row is written with no filter.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 5);
  // The rows are in BGR order; libpng swaps each pixel to RGB as it writes.
  png_set_bgr(png);
  png_write_info(png, info);
  for (int y = 0; y < kH; ++y) png_write_row(png, rows + size_t(kW) * 3 * y);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

void BM_FloorJpegDecode(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  // The decoded buffer is freed at the end of each iteration, so its allocation is part of the
  // timing.
  for (auto _ : state) benchmark::DoNotOptimize(FloorDecode(jpeg));
}

void BM_OurJpegLoad(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  for (auto _ : state) {
    // A new bitmap each iteration, so allocation is counted here as it is in the floor decode.
    pv::TIEBitmap image;
    pv::TIOParamsVals params;
    pv::TMemoryStream m(jpeg);
    pv::TProgressRec progress;
    pv::JpegReadFront(m, image, params, progress);
    benchmark::DoNotOptimize(image.Scanline(0));
  }
}

void BM_FloorJpegEncode80(benchmark::State& state) {
  // Decoded once before the loop, so only encoding is timed.
  const auto rows = FloorDecode(PhotoJpeg());
  for (auto _ : state) benchmark::DoNotOptimize(FloorEncode(rows.get(), 80));
}

void BM_OurJpegSave80(benchmark::State& state) {
  pv::TIEBitmap image;
  {
    pv::TIOParamsVals params;
    pv::TMemoryStream m(PhotoJpeg());
    pv::TProgressRec progress;
    pv::JpegReadFront(m, image, params, progress);
  }
  pv::TIOParamsVals params;
  params.JpegQuality = 80;
  for (auto _ : state) {
    pv::TMemoryStream m;
    pv::TProgressRec progress;
    pv::JpegWriteStream(m, image, params, progress);
    benchmark::DoNotOptimize(m.Data().size());
  }
}

void BM_FloorJpegToPng(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  // Decode and PNG write are timed together, the same scope as BM_OurJpegToPng.
  for (auto _ : state) benchmark::DoNotOptimize(FloorPng(FloorDecode(jpeg).get()));
}

void BM_OurJpegToPng(benchmark::State& state) {
  const auto& jpeg = PhotoJpeg();
  for (auto _ : state) {
    pv::TIEBitmap image;
    pv::TIOParamsVals params(nullptr);
    pv::TMemoryStream in(jpeg);
    pv::TProgressRec progress;
    pv::JpegReadFront(in, image, params, progress);
    pv::TMemoryStream out;
    // The same reservation FloorPng makes, so both sides pay the same for the output buffer.
    out.Data().reserve(size_t(kW) * kH * 3);
    pv::PNGWriteFront(out, image, params, progress);
    benchmark::DoNotOptimize(out.Data().size());
  }
}

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

const std::string& PhotoFile() {
  // The photo is written to the temp directory once; main deletes it after the benchmarks finish.
  static const std::string path = [] {
    const std::string p = TempPath("pixverb-bench-photo.jpg");
    pv::TMemoryStream(PhotoJpeg()).SaveToFile(p);
    return p;
  }();
  return path;
}

void BM_FrontEndJpegToPng(benchmark::State& state) {
  const std::string out = TempPath("pixverb-bench-out.png");
  for (auto _ : state) {
    pv::TImageIO io;
    // Reads and writes real files, the same file-to-file path the ImageMagick comparison script
    // times.
    io.LoadImageFile(PhotoFile());
    io.SavePngFile(out);
  }
  // Only the output is removed here; the input photo is kept for the other front-end run.
  pv::DeleteFile(out);
}

void BM_FrontEndJpegToJpeg80(benchmark::State& state) {
  const std::string out = TempPath("pixverb-bench-out.jpg");
  for (auto _ : state) {
    pv::TImageIO io;
    io.LoadImageFile(PhotoFile());
    io.Params().JpegQuality = 80;
    io.SaveJpegFile(out);
  }
  pv::DeleteFile(out);
}

BENCHMARK(BM_FloorJpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurJpegLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorJpegEncode80)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurJpegSave80)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorJpegToPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurJpegToPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrontEndJpegToPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrontEndJpegToJpeg80)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-jpeg") {
    try {
      pv::TMemoryStream(PhotoJpeg()).SaveToFile(argv[2]);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  // Any unrecognised argument ends the program with status 1 before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Calling PhotoFile here writes the file first if no front-end benchmark ran, so a file is
  // always there to delete.
  pv::DeleteFile(PhotoFile());
  return 0;
}
