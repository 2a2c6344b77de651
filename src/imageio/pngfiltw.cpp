// PNG writer (the reader is pngfilt.cpp).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imageio/iostreamutil.h"
#include "imageio/owncolours.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

namespace {

const char kCreateError[] = "Error on creating PNG";

enum class RowMode {
  Rgb,            // the image row as stored
  Rgba,           // blue, green, red and the mask value
  PaletteStored,  // the stored indices of an 8-bit palette image
  PaletteQuant,   // the quantiser's (or own colours') index of each pixel
  PaletteAlpha,   // that index + 1, 0 where the mask is not 255
  Grey,           // a grey level per pixel at depth 2, 4, 8 or 16
  Grey1,          // 1-bit rows as stored
};

struct WriteContext {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::unique_ptr<TIEBufferedWriter> out;
  TProgressRec* progress = nullptr;
  // Held here, not in the frame the library may jump out of.
  std::vector<png_text> texts;
  std::vector<uint8_t> row, index;

  ~WriteContext() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

void WriteError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void WriteWarning(png_structp, png_const_charp) {}

void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* c = static_cast<WriteContext*>(png_get_io_ptr(png));
  try {
    c->out->Put(data, length);
  } catch (...) {
    c->progress->Abort();
  }
  if (c->out->Failed()) c->progress->Abort();
}

void FlushData(png_structp png) {
  auto* c = static_cast<WriteContext*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = c->out->Flush();
  } catch (...) {
    ok = false;
  }
  if (!ok) c->progress->Abort();
}

// Everything the row loop needs, worked out before the library runs.
struct Plan {
  TIEBitmap* work = nullptr;  // the working image
  const TIEBitmap* mask = nullptr;
  RowMode mode = RowMode::Rgb;
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  TIEQuantizer* quant = nullptr;
  // Set when the image's own colours make the palette instead.
  const TIEOwnColours* own = nullptr;
  std::vector<png_color> palette;
  bool transparentZero = false;
  bool hasBackground = false;
  png_color_16 background{};
};

// One row as the library wants it, in `row` (or a pointer into the image).
png_bytep MakeRow(const Plan& p, int y, int w, std::vector<uint8_t>& row,
                  std::vector<uint8_t>& index) {
  TIEBitmap& im = *p.work;
  switch (p.mode) {
    case RowMode::Rgb:
    case RowMode::Grey1:
    case RowMode::PaletteStored:
      return im.Scanline(y);
    case RowMode::Rgba: {
      const uint8_t* s = im.Scanline(y);
      const uint8_t* a = const_cast<TIEBitmap*>(p.mask)->Scanline(y);
      uint8_t* d = row.data();
      for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = a[x];
      }
      return row.data();
    }
    case RowMode::PaletteQuant:
    case RowMode::PaletteAlpha: {
      const auto* pixels = reinterpret_cast<const TRGB*>(im.Scanline(y));
      if (p.own)
        p.own->MapRow(pixels, index.data(), w);
      else
        p.quant->MapRow(pixels, index.data(), w);
      if (p.mode == RowMode::PaletteAlpha) {
        const uint8_t* a = const_cast<TIEBitmap*>(p.mask)->Scanline(y);
        for (int x = 0; x < w; ++x) index[x] = a[x] == 255 ? uint8_t(index[x] + 1) : 0;
      }
      break;
    }
    case RowMode::Grey: {
      const uint8_t* s = im.Scanline(y);
      switch (im.PixelFormat()) {
        case ie8gray:
          std::memcpy(index.data(), s, size_t(w));
          break;
        case ie16gray:
          for (int x = 0; x < w; ++x) index[x] = s[2 * x + 1];  // high byte of a little-endian word
          break;
        case ie8pal:
          for (int x = 0; x < w; ++x) index[x] = im.PaletteEntry(s[x]).r;
          break;
        default:
          for (int x = 0; x < w; ++x) index[x] = s[3 * x + 2];  // red of a grey pixel
          break;
      }
      if (p.depth == 16) {
        for (int x = 0; x < w; ++x) {
          row[2 * x] = index[x];
          row[2 * x + 1] = 0;
        }
        return row.data();
      }
      if (p.depth < 8)
        for (int x = 0; x < w; ++x) index[x] = static_cast<uint8_t>(index[x] >> (8 - p.depth));
      break;
    }
  }
  if (p.depth == 8) return index.data();
  // Pack at the declared depth, first pixel in the high bits.
  std::fill(row.begin(), row.end(), 0);
  const int perByte = 8 / p.depth;
  const int mask = (1 << p.depth) - 1;
  for (int x = 0; x < w; ++x) {
    const int shift = 8 - p.depth * (x % perByte + 1);
    row[x / perByte] |= static_cast<uint8_t>((index[x] & mask) << shift);
  }
  return row.data();
}

// Only plain data lives in this frame: library errors jump back into it.
// A tEXt keyword as libpng writes it unchanged: 1 to 79 printable Latin-1
// bytes, no leading, trailing or doubled space.
bool PngKeywordWritable(const std::string& key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto ch = static_cast<unsigned char>(key[i]);
    if (ch < 32 || (ch > 126 && ch < 161)) return false;
    if (ch == ' ' && key[i + 1] == ' ') return false;
  }
  return true;
}

bool Encode(WriteContext* c, const Plan* p, TIOParamsVals* params, TProgressRec* progress) {
  png_structp png = c->png;
  png_infop info = c->info;
  if (setjmp(png_jmpbuf(png))) return false;

  TIEBitmap& im = *p->work;
  const int w = im.Width(), h = im.Height();
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), p->depth,
               p->colorType, params->PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p->palette.empty())
    png_set_PLTE(png, info, p->palette.data(), static_cast<int>(p->palette.size()));
  if (p->transparentZero) {
    png_byte zero = 0;
    png_set_tRNS(png, info, &zero, 1, nullptr);
  }
  const auto ppm = [](int32_t dpi) {
    return static_cast<png_uint_32>(std::max(0.0, std::nearbyint(dpi * 100.0 / 2.54)));
  };
  png_set_pHYs(png, info, ppm(params->DpiX()), ppm(params->DpiY()), PNG_RESOLUTION_METER);
  switch (params->PngFilter) {
    case 0:
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
      break;
    case 1:
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
      break;
    case 2:
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
      break;
    default:
      break;
  }
  if (p->hasBackground) {
    png_color_16 bg = p->background;
    png_set_bKGD(png, info, &bg);
  }
  png_set_compression_level(png, params->PngCompression);
  if (p->mode == RowMode::Rgb || p->mode == RowMode::Rgba) png_set_bgr(png);

  const size_t texts = std::min(params->PngTextKeys.size(), params->PngTextValues.size());
  std::vector<png_text>& t = c->texts;
  t.clear();
  for (size_t i = 0; i < texts; ++i) {
    // One keyword libpng refuses would fail the whole file: leave out that chunk.
    if (!PngKeywordWritable(params->PngTextKeys[i])) continue;
    png_text& e = t.emplace_back();
    e.compression = PNG_TEXT_COMPRESSION_NONE;
    e.key = const_cast<char*>(params->PngTextKeys[i].c_str());
    e.text = const_cast<char*>(params->PngTextValues[i].c_str());
    e.text_length = params->PngTextValues[i].size();
  }
  if (!t.empty()) png_set_text(png, info, t.data(), static_cast<int>(t.size()));

  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  progress->per1 = 100.0 / (double(h) * passes);
  int done = 0;
  c->row.assign(size_t(w) * 4 + 8, 0);
  c->index.assign(size_t(w) + 8, 0);
  bool stop = false;
  for (int pass = 0; pass < passes && !stop; ++pass) {
    for (int y = 0; y < h; ++y) {
      png_write_row(png, MakeRow(*p, y, w, c->row, c->index));
      progress->ReportUnits(++done);
      if (progress->Aborted()) {
        stop = true;
        break;
      }
    }
  }
  if (!progress->Aborted()) png_write_end(png, info);
  return true;
}

// Exactly two colours become a 1-bit image with the darker one as 0 and
// answer true with colours[0], colours[1] the colours of 0 and 1; anything
// else takes the buffer's black-and-white conversion.
bool ToTwoColours(const TIEBitmap& image, TIEBitmap& out, TRGB colours[2]) {
  TIEBitmap rgb;
  rgb.Assign(image);
  rgb.SetPixelFormat(ieRGB24);
  const int w = rgb.Width(), h = rgb.Height();
  int found = 0;
  for (int y = 0; y < h && found < 3; ++y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(rgb.Scanline(y));
    for (int x = 0; x < w && found < 3; ++x) {
      if (found >= 1 && s[x] == colours[0]) continue;
      if (found >= 2 && s[x] == colours[1]) continue;
      if (found < 2) colours[found] = s[x];
      ++found;
    }
  }
  if (found != 2) {
    out.Assign(image);
    out.SetBlackWhiteMode(1);
    out.SetPixelFormat(ie1bit);
    return false;
  }
  const auto lum = [](const TRGB& c) {
    return std::nearbyint((21.0 * c.r + 71.0 * c.g + 8.0 * c.b) / 100.0);
  };
  const TRGB one = lum(colours[1]) < lum(colours[0]) ? colours[0] : colours[1];
  colours[0] = one == colours[0] ? colours[1] : colours[0];
  colours[1] = one;
  out.Allocate(w, h, ie1bit);
  for (int y = 0; y < h; ++y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(rgb.Scanline(y));
    uint8_t* d = out.Scanline(y);
    std::memset(d, 0, size_t(out.RowLength()));
    for (int x = 0; x < w; ++x)
      if (s[x] == one) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return true;
}

// The level a reader gets back from grey sample v >> (8 - depth).
bool OnGreyScale(uint8_t v, int depth) {
  if (depth >= 8) return true;
  const int top = (1 << depth) - 1;
  return (v >> (8 - depth)) * (255 / top) == v;
}

}  // namespace

void PNGWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    const TIEBitmap* alphaMask, TProgressRec& progress) {
  auto c = std::make_unique<WriteContext>();
  c->progress = &progress;
  c->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, WriteError, WriteWarning);
  if (c->png) c->info = png_create_info_struct(c->png);
  if (!c->png || !c->info) {
    progress.Abort();
    throw EInvalidGraphic(kCreateError);
  }
  c->out = std::make_unique<TIEBufferedWriter>(stream);
  png_set_write_fn(c->png, c.get(), WriteData, FlushData);

  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  Plan p;
  TIEBitmap copy;
  p.work = &image;
  const auto useCopy = [&](TIEBitmapFormat f) {
    copy.Assign(*p.work);
    copy.SetPixelFormat(f);
    p.work = &copy;
  };
  // Two colours other than black and white keep their colours in a 1-bit palette.
  TRGB twoColours[2] = {};
  bool twoColourPalette = false;
  if (bps == 1) {
    if (image.PixelFormat() != ie1bit && !image.IsEmpty()) {
      const TRGB black{}, white{255, 255, 255};
      twoColourPalette = ToTwoColours(image, copy, twoColours) &&
                         !(twoColours[0] == black && twoColours[1] == white);
      p.work = &copy;
    }
  } else if (image.PixelFormat() == ie1bit) {
    useCopy(ieRGB24);
  }

  bool maskOpaque = true;
  if (alphaMask && !alphaMask->IsEmpty() && alphaMask->Width() == p.work->Width() &&
      alphaMask->Height() == p.work->Height()) {
    auto* m = const_cast<TIEBitmap*>(alphaMask);
    for (int y = 0; y < m->Height() && maskOpaque; ++y) {
      const uint8_t* a = m->Scanline(y);
      for (int x = 0; x < m->Width(); ++x)
        if (a[x] != 255) {
          maskOpaque = false;
          break;
        }
    }
    if (!maskOpaque) p.mask = alphaMask;
  }

  TRGB map[256] = {};
  std::unique_ptr<TIEQuantizer> quant;
  TIEOwnColours own;
  const TIEBitmapFormat f = p.work->PixelFormat();
  const TRGB bg = params.PngBackground;
  if (spp == 1 && f == ie1bit && twoColourPalette) {
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    p.depth = 1;
    p.mode = RowMode::Grey1;  // the 1-bit rows are the indices
    for (const TRGB& c : twoColours) p.palette.push_back(png_color{c.r, c.g, c.b});
    for (int i = 0; i < 2; ++i)
      if (twoColours[i] == bg) {
        p.hasBackground = true;
        p.background.index = static_cast<png_byte>(i);
        break;
      }
  } else if (spp == 1 && f == ie1bit) {
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.depth = 1;
    p.mode = RowMode::Grey1;
    p.hasBackground = true;  // grey level 0
  } else if (spp == 1 && p.mask) {
    // Palette with a transparent entry 0 that shows the background.
    if (f != ieRGB24) useCopy(ieRGB24);
    const int n = std::min(1 << std::clamp(bps, 1, 8), 255);
    quant = std::make_unique<TIEQuantizer>(*p.work, map, 0, n);
    // Colours that fit are kept, not moved onto the grey ramp.
    if (IEQuantizerMayLose(*quant) && own.Collect(*p.work, n) &&
        !IEQuantizerKeeps(*quant, map, own)) {
      std::fill(std::begin(map), std::end(map), TRGB{});
      std::copy(own.Colours().begin(), own.Colours().end(), map);
      p.own = &own;
    }
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    p.depth = 8;
    p.mode = RowMode::PaletteAlpha;
    p.palette.push_back(png_color{bg.r, bg.g, bg.b});
    for (int i = 0; i < n && i < 255; ++i)
      p.palette.push_back(png_color{map[i].r, map[i].g, map[i].b});
    p.transparentZero = true;
    p.hasBackground = true;
    p.background.index = 0;  // entry 0 is the background
  } else if (spp == 1) {
    // Depths 2 and 4 are written packed with that many colours; 16 stays
    // for grey only; anything else becomes 8.
    const int depth = bps == 2 || bps == 4 ? bps : 8;
    const int n = 1 << depth;
    if (!(f == ieRGB24 || f == ie8gray || f == ie16gray || (f == ie8pal && depth == 8)))
      useCopy(ieRGB24);
    quant = std::make_unique<TIEQuantizer>(*p.work, map, 0, n);
    // Grey levels off the depth's grey scale (a 12-level palette, 16 levels
    // that are not 0, 17, 34, ...) would move; when they fit, a palette of
    // the image's own colours keeps them.
    bool ownPalette = false;
    if (quant->Grey() && depth < 8 && own.Collect(*p.work, n))
      ownPalette = !std::all_of(own.Colours().begin(), own.Colours().end(),
                                [&](const TRGB& c) { return OnGreyScale(c.r, depth); });
    if (ownPalette) {
      if (p.work->PixelFormat() != ieRGB24) useCopy(ieRGB24);
      std::fill(std::begin(map), std::end(map), TRGB{});
      std::copy(own.Colours().begin(), own.Colours().end(), map);
      p.own = &own;
      p.colorType = PNG_COLOR_TYPE_PALETTE;
      p.depth = depth;
      p.mode = RowMode::PaletteQuant;
      for (int i = 0; i < n; ++i) p.palette.push_back(png_color{map[i].r, map[i].g, map[i].b});
      const int at = own.IndexOf(bg);
      if (at >= 0) {
        p.hasBackground = true;
        p.background.index = static_cast<png_byte>(at);
      }
    } else if (quant->Grey()) {
      p.colorType = PNG_COLOR_TYPE_GRAY;
      p.depth = bps == 16 ? 16 : depth;
      p.mode = RowMode::Grey;
      p.hasBackground = true;
    } else {
      if (p.work->PixelFormat() != ieRGB24 && p.work->PixelFormat() != ie8pal) {
        useCopy(ieRGB24);
        quant = std::make_unique<TIEQuantizer>(*p.work, map, 0, n);
      }
      p.colorType = PNG_COLOR_TYPE_PALETTE;
      p.depth = depth;
      p.mode = p.work->PixelFormat() == ie8pal ? RowMode::PaletteStored : RowMode::PaletteQuant;
      for (int i = 0; i < n; ++i) p.palette.push_back(png_color{map[i].r, map[i].g, map[i].b});
      const int at = quant->ColorToIndex(bg);
      if (at >= 0 && at < n) {
        p.hasBackground = true;
        p.background.index = static_cast<png_byte>(at);
      }
    }
  } else {
    if (f != ieRGB24) useCopy(ieRGB24);
    p.colorType = p.mask ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    p.depth = 8;
    p.mode = p.mask ? RowMode::Rgba : RowMode::Rgb;
    p.hasBackground = true;
    // Values within the 8-bit sample range.
    p.background.red = bg.r;
    p.background.green = bg.g;
    p.background.blue = bg.b;
  }
  p.quant = quant.get();

  if (!Encode(c.get(), &p, &params, &progress)) {
    progress.Abort();
    throw EInvalidGraphic(kCreateError);
  }
  if (!c->out->Flush()) progress.Abort();
}

void PNGWriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress) {
  PNGWriteStream(stream, image, params, image.AlphaChannelIfAny(), progress);
}

}  // namespace pv
