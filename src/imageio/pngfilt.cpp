#include "imageio/pngfilt.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imageio/iostreamutil.h"
#include "imageproc/iebitmap.h"
#include "platform/byteorder.h"
#include "platform/streams.h"

namespace pv {

namespace {

// Deflate expands at most about 1032 times: no honest file holds more
// bits of pixels per byte than this.
constexpr int64_t kMaxBitsPerByte = 1032 * 8;

struct ReadContext {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::unique_ptr<TIEBufferedReader> in;
  bool truncated = false;
  std::vector<uint8_t> buffer;

  ~ReadContext() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void ReadError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void ReadWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* c = static_cast<ReadContext*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    got = c->in->Read(data, length);
  } catch (...) {
    got = 0;
  }
  if (got < length) {
    // The end of the data ends the read without an error.
    c->truncated = true;
    png_error(png, "truncated");
  }
}

// Bytes from the stream position that libpng may see: up to the first
// chunk other than IDAT whose length passes the end of the data. libpng
// allocates such a chunk whole before reading it, so a length field alone
// could ask for gigabytes; the file is cut there anyway. The position is kept.
int64_t UsableLength(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t total = stream.Remaining();
  int64_t at = 8;
  uint8_t head[8];
  while (at + 8 <= total) {
    stream.SetPosition(start + at);
    if (stream.Read(head, 8) != 8) break;
    const int64_t length = GetU32BE(head);
    const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (!idat && at + 12 + length > total) {
      stream.SetPosition(start);
      return at;
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  stream.SetPosition(start);
  return total;
}

int32_t DpiOf(png_uint_32 ppm) {
  const double dpi = std::nearbyint(double(ppm) / 100.0 * 2.54);
  return dpi == 0 ? 300 : static_cast<int32_t>(dpi);
}

// Only plain data lives in this frame: library errors jump back into it.
// Returns false after a library error.
bool Decode(ReadContext* c, TIEBitmap* image, TIOParamsVals* params, bool headerOnly,
            TProgressRec* progress, int64_t available) {
  png_structp png = c->png;
  png_infop info = c->info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_read_info(png, info);

  params->PngTextKeys.clear();
  params->PngTextValues.clear();
  png_textp text = nullptr;
  const int texts = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < texts; ++i) {
    params->PngTextKeys.emplace_back(text[i].key ? text[i].key : "");
    // libpng keeps an iTXt value's length apart from text_length.
    const bool itxt = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
    const size_t length = itxt ? text[i].itxt_length : text[i].text_length;
    params->PngTextValues.emplace_back(text[i].text ? text[i].text : "", text[i].text ? length : 0);
  }

  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);

  // Transparency given by tRNS becomes an alpha channel, so that it survives
  // a conversion; a 1-bit image stays 1-bit only in black and white.
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  bool blackWhite = colorType == PNG_COLOR_TYPE_GRAY;
  if (colorType == PNG_COLOR_TYPE_PALETTE && depth == 1) {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n) != 0 && pal && n >= 1) {
      const auto is = [](const png_color& c, int v) {
        return c.red == v && c.green == v && c.blue == v;
      };
      const bool b0 = is(pal[0], 0), w0 = is(pal[0], 255);
      const bool b1 = n < 2 || is(pal[1], 0), w1 = n < 2 || is(pal[1], 255);
      blackWhite = (b0 && w1) || (w0 && b1);
    } else {
      blackWhite = true;
    }
  }
  const bool oneBit = depth == 1 && blackWhite && !trns;
  const bool grey = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool nativeKeep = params->NativePixelFormat && depth == 8 && !trns &&
                          (colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY);
  if (!nativeKeep && !oneBit) {
    if (trns) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE || (grey && depth < 8)) png_set_expand(png);
    if (depth == 16) png_set_strip_16(png);
    if (grey) png_set_gray_to_rgb(png);
    png_set_bgr(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  params->Width = static_cast<int32_t>(std::min<png_uint_32>(w, INT32_MAX));
  params->Height = static_cast<int32_t>(std::min<png_uint_32>(h, INT32_MAX));
  params->BitsPerSample = depth;
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      params->SamplesPerPixel = 3;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      params->SamplesPerPixel = 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      params->SamplesPerPixel = 4;
      break;
    default:
      params->SamplesPerPixel = 1;
      break;
  }
  // pHYs gives pixels per metre with unit 1; with unit 0 (aspect only) the
  // numbers are still taken as they stand.
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = 0;
  png_get_pHYs(png, info, &ppmX, &ppmY, &unit);
  params->SetDpiX(DpiOf(ppmX));
  params->SetDpiY(DpiOf(ppmY));

  params->ColorMap.clear();
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) != 0 && palette) {
      for (int i = 0; i < count && i < 256; ++i)
        params->ColorMap.push_back(TRGB{palette[i].blue, palette[i].green, palette[i].red});
    }
  }
  params->PngInterlaced = interlace != PNG_INTERLACE_NONE;
  if (headerOnly) return true;

  // Count every channel: an RGBA pixel takes 32 bits of inflated data.
  int fileChannels = 1;
  if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) fileChannels = 2;
  if (colorType == PNG_COLOR_TYPE_RGB) fileChannels = 3;
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) fileChannels = 4;
  const int64_t maxPixels = available > INT64_MAX / kMaxBitsPerByte
                                ? INT64_MAX
                                : available * kMaxBitsPerByte / (int64_t(fileChannels) * depth);
  if (!IEImageSizeAllowed(w, h, maxPixels)) {
    progress->Abort();
    return true;
  }
  TIEBitmapFormat format = ieRGB24;
  if (oneBit)
    format = ie1bit;
  else if (nativeKeep)
    format = colorType == PNG_COLOR_TYPE_PALETTE ? ie8pal : ie8gray;
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // The delivered rows must be what the image rows hold.
  size_t expected = size_t(w) * 3;
  if (format == ie1bit)
    expected = (size_t(w) + 7) / 8;
  else if (format != ieRGB24)
    expected = w;
  else if (channels == 4)
    expected = size_t(w) * 4;
  if (rowBytes != expected || (format == ieRGB24 && channels != 3 && channels != 4)) {
    progress->Abort();
    return true;
  }
  image->Allocate(static_cast<int>(w), static_cast<int>(h), format);
  if (format == ie8pal) {
    image->CopyPaletteFrom(params->ColorMap.data(), params->ColorMapCount());
    image->SetPaletteColours(256);
  }
  const bool split = format == ieRGB24 && channels == 4;
  TIEBitmap* alpha = nullptr;
  if (split) {
    alpha = &image->AlphaChannel();
    image->SetAlphaFull(false);
    const size_t rows = params->PngInterlaced ? h : 1;
    c->buffer.assign(rows * rowBytes, 0);
  }

  progress->per1 = 100.0 / (double(h) * passes);
  int done = 0;
  bool stop = false;
  for (int pass = 0; pass < passes && !stop; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) {
      if (split) {
        uint8_t* row = c->buffer.data() + (params->PngInterlaced ? y * rowBytes : 0);
        png_read_row(png, row, nullptr);
        uint8_t* d = image->Scanline(static_cast<int>(y));
        for (png_uint_32 x = 0; x < w; ++x) {
          d[3 * x] = row[4 * x];
          d[3 * x + 1] = row[4 * x + 1];
          d[3 * x + 2] = row[4 * x + 2];
        }
        uint8_t* a = alpha->Scanline(static_cast<int>(y));
        for (png_uint_32 x = 0; x < w; ++x) a[x] = row[4 * x + 3];
      } else {
        png_read_row(png, image->Scanline(static_cast<int>(y)), nullptr);
      }
      progress->ReportUnits(++done);
      if (progress->Aborted()) {
        stop = true;
        break;
      }
    }
  }
  if (!progress->Aborted()) png_read_end(png, nullptr);
  return true;
}

}  // namespace

void PNGReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress) {
  std::unique_ptr<ReadContext> c;
  try {
    c = std::make_unique<ReadContext>();
  } catch (...) {
    progress.Abort();
    return;
  }
  c->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ReadError, ReadWarning);
  if (!c->png) {
    progress.Abort();
    return;
  }
  c->info = png_create_info_struct(c->png);
  if (!c->info) {
    progress.Abort();
    return;
  }
  const int64_t available = stream.Remaining();
  c->in = std::make_unique<TIEBufferedReader>(stream, UsableLength(stream));
  png_set_read_fn(c->png, c.get(), ReadData);
  // Our own size check decides; the library's default would refuse earlier.
  png_set_user_limits(c->png, 0x7FFFFFFF, 0x7FFFFFFF);
  try {
    if (!Decode(c.get(), &image, &params, headerOnly, &progress, available) && !c->truncated)
      progress.Abort();
  } catch (...) {
    // Out of memory included: a reader fails the file, never the program.
    progress.Abort();
  }
}

void PNGReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  PNGReadStream(stream, image, params, false, progress);
}

bool IsPNG(TStream& stream) {
  const int64_t at = stream.Position();
  uint8_t sig[4] = {};
  const size_t got = stream.Read(sig, 4);
  stream.SetPosition(at);
  return got == 4 && png_sig_cmp(sig, 0, 4) == 0;
}

}  // namespace pv
