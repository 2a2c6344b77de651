/*
 * BMP codec. It holds a row encoder for RLE4 and RLE8, and a writer that picks the bit depth from
 * the parameters. The writer puts down placeholder headers, builds a palette (two-colour
 * detection, the quantiser or the image's own colours), writes the rows bottom-up, then rewrites
 * the headers with the final sizes. The reader parses core, OS/2 and Windows headers, bit-field
 * masks and colour tables. It decodes plain, bit-field, RLE or embedded JPEG/PNG data into the
 * bitmap and optionally fills an alpha mask. Failures are signalled through progress.Abort;
 * BMPReadFront also turns exceptions into an abort and attaches the mask.
 */
#include "imageio/bmpfilt.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "imageio/bmpformat.h"
#include "imageio/iostreamutil.h"
#include "imageio/jpegfilt.h"
#include "imageio/owncolours.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

using namespace bmp;

// ---------------------------------------------------------------------------
// RLE coding

namespace {

// Lengths of 1 and 2 are written as runs of one pixel each, because an absolute run of length 1 or
// 2 would read as the end-of-bitmap and delta escapes. Longer pieces are absolute runs of up to
// 255, padded to an even byte count. Example: 5 pixels give 0,5,p0..p4,0, eight bytes.
void FlushLiteral8(const uint8_t* idx, int from, int to, std::vector<uint8_t>& out) {
  while (from < to) {
    const int k = std::min(to - from, 255);
    if (k == 1) {
      out.insert(out.end(), {1, idx[from]});
    } else if (k == 2) {
      out.insert(out.end(), {1, idx[from], 1, idx[from + 1]});
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(k));
      out.insert(out.end(), idx + from, idx + from + k);
      if (k & 1) out.push_back(0);
    }
    from += k;
  }
}

// Pixels are packed high nibble first. One pixel is a run of 1 with its nibble in the high half,
// and two pixels are a run of 2 alternating their nibbles. Example with k=3: 0,3,ab,c0, two packed
// bytes and no padding. With k=5 three bytes are packed and a zero pad follows.
void FlushLiteral4(const uint8_t* idx, int from, int to, std::vector<uint8_t>& out) {
  while (from < to) {
    const int k = std::min(to - from, 255);
    const auto nib = [&](int i) { return static_cast<uint8_t>(idx[i] & 15); };
    if (k == 1) {
      out.insert(out.end(), {1, static_cast<uint8_t>(nib(from) << 4)});
    } else if (k == 2) {
      out.insert(out.end(), {2, static_cast<uint8_t>(nib(from) << 4 | nib(from + 1))});
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(k));
      const int packed = (k + 1) / 2;
      for (int i = 0; i < packed; ++i) {
        const int a = from + 2 * i;
        const uint8_t lo = a + 1 < from + k ? nib(a + 1) : 0;
        out.push_back(static_cast<uint8_t>(nib(a) << 4 | lo));
      }
      if (packed & 1) out.push_back(0);
    }
    from += k;
  }
}

template <bool kFour>
void EncodeRow(const uint8_t* idx, int n, std::vector<uint8_t>& out) {
  // s marks the start of the pending literal and p is the scan position. A pair of equal
  // neighbours flushes the literal and starts a run.
  int p = 0, s = 0;
  while (p < n) {
    // Once the pending literal exceeds 255 pixels it is flushed; the flush functions split it into
    // pieces of at most 255.
    if (p - s > 255) {
      kFour ? FlushLiteral4(idx, s, p, out) : FlushLiteral8(idx, s, p, out);
      s = p;
    }
    const auto same = [&](int a, int b) {
      return kFour ? (idx[a] & 15) == (idx[b] & 15) : idx[a] == idx[b];
    };
    if (p + 1 >= n || !same(p, p + 1)) {
      ++p;
      continue;
    }
    kFour ? FlushLiteral4(idx, s, p, out) : FlushLiteral8(idx, s, p, out);
    // A run stops at the row end, at the first different pixel or at 255 pixels, the most one
    // count byte holds.
    int e = p + 1;
    while (e < n && e - p < 255 && same(p, e)) ++e;
    // A 4-bit run byte carries the index in both nibbles, for example 5 becomes 0x55, so the run
    // does not alternate.
    const uint8_t v = kFour ? static_cast<uint8_t>((idx[p] & 15) * 17) : idx[p];
    out.push_back(static_cast<uint8_t>(e - p));
    out.push_back(v);
    s = p = e;
  }
  // Example: row 1,2,2,2,3 gives 01 01 03 02 01 03. The caller appends the end-of-line code.
  kFour ? FlushLiteral4(idx, s, n, out) : FlushLiteral8(idx, s, n, out);
}

}  // namespace

void BMPEncodeRLE8Row(const uint8_t* indices, int count, std::vector<uint8_t>& out) {
  EncodeRow<false>(indices, count, out);
}

void BMPEncodeRLE4Row(const uint8_t* indices, int count, std::vector<uint8_t>& out) {
  EncodeRow<true>(indices, count, out);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

int RoundHalfEven(double v) {
  return static_cast<int>(std::nearbyint(v));
}

// Dots per inch to pixels per metre: 96 gives 96/2.54*100, which is about 3779.5 and rounds to
// 3780. Values beyond int are held at its limits before the cast.
int PixelsPerMetre(int dpi) {
  const double v = std::nearbyint(dpi / 2.54 * 100);
  return v > 2147483647.0 ? 2147483647 : v < -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
}

// Palette entries are blue, green, red. Core headers use three bytes per entry; the others add a
// zero fourth byte.
void PutColour(TIEBufferedWriter& out, const TRGB& c, bool core) {
  const uint8_t q[4] = {c.b, c.g, c.r, 0};
  out.Put(q, core ? 3 : 4);
}

}  // namespace

// Depth comes from the parameters: 1 or 4 bits per sample as asked, otherwise 8 for one sample,
// else 24, or 32 when the image has an alpha channel.
void BMPWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress) {
  const int w = image.Width(), h = image.Height();
  const bool empty = image.IsEmpty();
  int depth;
  if (params.BitsPerSample == 1)
    depth = 1;
  else if (params.BitsPerSample == 4)
    depth = 4;
  else if (params.SamplesPerPixel == 1)
    depth = 8;
  else
    depth = image.HasAlphaChannel() ? 32 : 24;

  InfoHeader ih;
  // The core header holds 16-bit sizes; larger images get the 40-byte header.
  const bool core = params.BmpVersion == 2 && w <= 0xFFFF && h <= 0xFFFF;
  ih.size = core ? kCoreHeaderSize : params.BmpVersion == 3 ? kOs2HeaderSize : kInfoHeaderSize;
  ih.width = w;
  ih.height = h;
  // RLE is written only for 8- and 4-bit output under a long header; every other depth stays
  // uncompressed.
  if (params.BmpCompression == 1 && !core) {
    if (depth == 8) ih.compression = kBiRle8;
    if (depth == 4) ih.compression = kBiRle4;
  }
  const bool rle = ih.compression != kBiRgb;
  ih.ppmX = PixelsPerMetre(params.DpiX());
  ih.ppmY = PixelsPerMetre(params.DpiY());
  // Every palette depth writes its full table: 2, 16 or 256 entries.
  ih.colorsUsed = depth <= 8 ? 1u << depth : 0;
  ih.colorsImportant = depth == 32 ? 1 : 1u << depth;

  // Sizes and offsets are only known at the end, so the headers are first written as placeholders
  // and rewritten from start afterwards.
  const int64_t start = stream.Position();
  TIEBufferedWriter out(stream);
  uint8_t head[kFileHeaderSize + kHeaderBufferSize];
  std::memset(head, 0, sizeof head);
  head[0] = 'B';
  head[1] = 'M';
  out.Put(head, kFileHeaderSize);
  // The placeholder records depth 0; the real depth goes in only with the final header.
  ih.bits = 0;
  PutInfoHeader(head, ih);
  out.Put(head, ih.size);

  // Source of the pixels: the image itself or a converted copy.
  TIEBitmap copy;
  TIEBitmap* src = &image;
  // Conversions work on a copy, so the caller's image keeps its pixel format.
  const auto useCopy = [&](TIEBitmapFormat f) {
    copy.Assign(image);
    copy.SetBlackWhiteMode(1);
    copy.SetPixelFormat(f);
    src = &copy;
  };
  const int64_t rowLen = RowBytes(w, depth);
  std::vector<uint8_t> row(static_cast<size_t>(std::max<int64_t>(rowLen, 0)));
  std::vector<TRGB> rgb(static_cast<size_t>(std::max(w, 0)));
  std::vector<uint8_t> idx(static_cast<size_t>(std::max(w, 0)));
  std::vector<uint8_t> code;
  int64_t pixelStart = 0;
  TRGB palette[256] = {};
  std::unique_ptr<TIEQuantizer> quant;
  TIEOwnColours own;
  bool storedIndices = false, ownIndices = false;
  // 1-bit output: -1 rows as stored; else the two-colour map with optional inversion.
  TRGB twoColours[2] = {};
  bool twoColourMode = false, invertBits = false;

  if (depth <= 8) {
    int entries = 1 << depth;
    if (empty) {
      if (depth == 1) palette[1] = TRGB{255, 255, 255};
    } else if (depth == 1) {
      // An image already in ie1bit is written as stored, with a black and white table.
      if (image.PixelFormat() != ie1bit) {
        int found = 0;
        // The scan stops as soon as a third distinct colour appears. A single-colour image, or one
        // with three or more colours, goes through a 1-bit copy instead.
        for (int y = 0; y < h && found < 3; ++y) {
          image.RowAsRGB(y, rgb.data());
          for (int x = 0; x < w && found < 3; ++x) {
            if (found >= 1 && rgb[x] == twoColours[0]) continue;
            if (found >= 2 && rgb[x] == twoColours[1]) continue;
            if (found < 2) twoColours[found] = rgb[x];
            ++found;
          }
        }
        twoColourMode = found == 2;
        if (!twoColourMode) useCopy(ie1bit);
      }
      if (twoColourMode) {
        const auto lum = [](const TRGB& c) {
          return RoundHalfEven((21.0 * c.r + 71.0 * c.g + 8.0 * c.b) / 100.0);
        };
        // The darker colour becomes entry 0. Example: white found first and black second gives
        // invertBits true, so palette[0] is black and black pixels write clear bits.
        invertBits = lum(twoColours[1]) < lum(twoColours[0]);
        palette[0] = twoColours[invertBits ? 1 : 0];
        palette[1] = twoColours[invertBits ? 0 : 1];
      } else {
        palette[1] = TRGB{255, 255, 255};
      }
    } else {
      const TIEBitmapFormat f = image.PixelFormat();
      // An 8-bit palette image written at 8 bits keeps its stored indices; no remapping is done.
      if (f == ie8pal && depth == 8) {
        storedIndices = true;
      } else if (!(f == ieRGB24 || f == ie8gray || f == ie16gray || f == ie32f)) {
        // 1-bit and other colour formats are quantised from 24-bit colour; a
        // palette image's indices may not fit 4 bits.
        useCopy(ieRGB24);
      }
      // The quantiser fills palette with at most entries colours for the source.
      quant = std::make_unique<TIEQuantizer>(*src, palette, 0, entries);
      // Colours that fit the depth are kept as they are, not moved onto
      // the quantiser's grey ramp; more colours keep the quantiser's map.
      if (IEQuantizerMayLose(*quant) && own.Collect(*src, entries) &&
          !IEQuantizerKeeps(*quant, palette, own)) {
        // Slots the own colours do not fill are zeroed, so the unused table entries are written as
        // black.
        std::fill(std::begin(palette), std::end(palette), TRGB{});
        std::copy(own.Colours().begin(), own.Colours().end(), palette);
        ownIndices = true;
      }
    }
    // The caller's parameters receive the table actually written.
    params.ColorMap.assign(palette, palette + entries);
    for (int i = 0; i < entries; ++i) PutColour(out, palette[i], core);
  } else if (!empty && image.PixelFormat() != ieRGB24) {
    useCopy(ieRGB24);
  }
  // Pixels follow the headers and the table. Example: an 8-bit file with a 40-byte header starts
  // them at 14+40+256*4 = 1078 bytes after start.
  pixelStart = start + kFileHeaderSize + ih.size + int64_t(ih.colorsUsed) * (core ? 3 : 4);

  TIEBitmap* alpha = depth == 32 ? &image.AlphaChannel() : nullptr;
  // per1 turns row counts into percent for ReportUnits.
  if (!empty) progress.per1 = 100.0 / h;
  for (int i = 0; i < h && !empty; ++i) {
    // Rows go out bottom-up, the order an uncompressed positive-height bitmap stores them in.
    const int y = h - 1 - i;
    progress.ReportUnits(i);
    if (depth == 24) {
      // Only w*3 bytes are copied, so the row's padding bytes keep the zeros the vector started
      // with.
      std::memcpy(row.data(), src->Scanline(y), size_t(w) * 3);
      out.Put(row.data(), row.size());
    } else if (depth == 32) {
      std::memcpy(rgb.data(), src->Scanline(y), size_t(w) * 3);
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x) {
        uint8_t* d = row.data() + 4 * size_t(x);
        d[0] = rgb[x].b;
        d[1] = rgb[x].g;
        d[2] = rgb[x].r;
        d[3] = a[x];
      }
      out.Put(row.data(), row.size());
    } else if (depth == 1) {
      if (twoColourMode) {
        src->RowAsRGB(y, rgb.data());
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x)
          if ((rgb[x] == twoColours[1]) != invertBits) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        std::memcpy(row.data(), src->Scanline(y), row.size());
      }
      out.Put(row.data(), row.size());
    } else {
      if (storedIndices) {
        std::memcpy(idx.data(), src->Scanline(y), idx.size());
      } else {
        src->RowAsRGB(y, rgb.data());
        if (ownIndices)
          own.MapRow(rgb.data(), idx.data(), w);
        else
          quant->MapRow(rgb.data(), idx.data(), w);
      }
      // Each row is encoded on its own and ends with end-of-line (0,0); the last row adds
      // end-of-bitmap (0,1).
      if (rle) {
        code.clear();
        depth == 8 ? BMPEncodeRLE8Row(idx.data(), w, code) : BMPEncodeRLE4Row(idx.data(), w, code);
        code.push_back(0);
        code.push_back(0);
        if (i == h - 1) {
          code.push_back(0);
          code.push_back(1);
        }
        out.Put(code.data(), code.size());
      } else if (depth == 8) {
        std::memcpy(row.data(), idx.data(), idx.size());
        out.Put(row.data(), row.size());
      } else {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x)
          row[x >> 1] |= static_cast<uint8_t>((idx[x] & 15) << ((x & 1) ? 0 : 4));
        out.Put(row.data(), row.size());
      }
    }
    // A failed write aborts and the loop stops at this row.
    if (out.Failed()) progress.Abort();
    if (progress.Aborted()) break;
  }
  if (!out.Flush()) progress.Abort();
  // After an abort the placeholder headers are left as they are and nothing is rewritten.
  if (progress.Aborted()) return;

  const int64_t end = stream.Position();
  FileHeader fh;
  // File size and pixel offset are relative to start, so a bitmap written after other data in the
  // stream still gets correct headers.
  fh.fileSize = static_cast<uint32_t>(end - start);
  fh.dataOffset = static_cast<uint32_t>(pixelStart - start);
  PutFileHeader(head, fh);
  ih.bits = static_cast<uint16_t>(depth);
  ih.dataSize = static_cast<uint32_t>(end - pixelStart);
  PutInfoHeader(head + kFileHeaderSize, ih);
  stream.SetPosition(start);
  const size_t headLen = kFileHeaderSize + ih.size;
  // The file header and info header sit one after the other in head and are rewritten in one
  // write; then the position returns to the end of the bitmap.
  if (stream.Write(head, headLen) != headLen) progress.Abort();
  stream.SetPosition(end);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// 3780 pixels per metre gives 96.01, which rounds to 96. A value that rounds to 0, including 0
// itself, falls back to kDefaultDpi.
int DpiFromPpm(int32_t ppm) {
  const int v = static_cast<int>(std::nearbyint(ppm / 100.0 * 2.54));
  return v == 0 ? kDefaultDpi : v;
}

// One channel of a bit-field pixel. Narrow fields are widened by repeating
// their bits, as peers do, so that full scale stays 255 (5-bit 31 -> 255).
class MaskField {
 public:
  // shift_ is the lowest set bit and bits_ the span up to the highest. Example: 0x7C00 gives shift
  // 10 and bits 5. An empty mask yields 0 for every pixel.
  explicit MaskField(uint32_t mask)
      : shift_(mask ? std::countr_zero(mask) : 0),
        bits_(mask ? std::min(32 - std::countl_zero(mask) - shift_, 32) : 0),
        mask_(mask) {}
  uint8_t Byte(uint32_t pixel) const {
    if (bits_ == 0) return 0;
    const uint32_t v = (pixel & mask_) >> shift_;
    // Fields of 8 bits or more keep their top 8 bits: a 10-bit field drops its two lowest.
    if (bits_ >= 8) return static_cast<uint8_t>(v >> (bits_ - 8));
    uint32_t r = 0;
    int filled = 0;
    // Example with 5 bits and value 16: 16<<5|16 = 528, which shifts down by 2 to 132. A 1-bit
    // field of 1 becomes 255.
    while (filled < 8) {
      r = r << bits_ | v;
      filled += bits_;
    }
    return static_cast<uint8_t>(r >> (filled - 8));
  }

 private:
  int shift_, bits_;
  uint32_t mask_;
};

// Writes palette indices into a row of the target: as indices (ie8pal) or
// through the colour map (ieRGB24). Indices beyond the map are black.
class IndexSink {
 public:
  // native_ writes raw indices. Otherwise each index is looked up in a 256-entry copy of the map,
  // and entries the map lacks stay zero.
  IndexSink(TIEBitmap& image, const std::vector<TRGB>& map)
      : native_(image.PixelFormat() == ie8pal) {
    for (size_t i = 0; i < map.size() && i < 256; ++i) table_[i] = map[i];
  }
  void Put(uint8_t* row, int64_t x, int index) const {
    if (native_)
      row[x] = static_cast<uint8_t>(index);
    else
      std::memcpy(row + 3 * x, &table_[index & 255], 3);
  }
  void Fill(uint8_t* row, int64_t x, int64_t n, int index) const {
    if (native_) {
      // For ie8pal rows, a run of one index is a plain byte fill.
      std::memset(row + x, index, static_cast<size_t>(n));
      return;
    }
    for (int64_t k = 0; k < n; ++k) std::memcpy(row + 3 * (x + k), &table_[index & 255], 3);
  }
  void Copy(uint8_t* row, int64_t x, const uint8_t* indices, int64_t n) const {
    if (native_) {
      std::memcpy(row + x, indices, static_cast<size_t>(n));
      return;
    }
    for (int64_t k = 0; k < n; ++k) std::memcpy(row + 3 * (x + k), &table_[indices[k]], 3);
  }

 private:
  bool native_;
  TRGB table_[256] = {};
};

enum class RleKind { Four, Eight, Rgb24 };

// RLE4/RLE8/RLE24 decoding with every run, delta and literal clipped to the
// image. RLE24 runs and literals carry blue, green, red triples and go
// straight into the 24-bit rows; the others go through the sink. Answers
// false when the data ended before the last row was reached.
bool DecodeRle(TIEBufferedReader& in, TIEBitmap& image, RleKind kind, bool topDown,
               const IndexSink& sink, TProgressRec& progress) {
  const bool four = kind == RleKind::Four, rgb = kind == RleKind::Rgb24;
  const int64_t w = image.Width(), h = image.Height();
  // x and r count columns and rows in file order; rowPtr maps r to the buffer row, flipping when
  // the file is bottom-up, and caches the pointer.
  int64_t x = 0, r = 0;
  uint8_t* row = nullptr;
  int64_t rowOf = -1;
  const auto rowPtr = [&] {
    if (rowOf != r) {
      row = image.Scanline(static_cast<int>(topDown ? r : h - 1 - r));
      rowOf = r;
    }
    return row;
  };
  // lit holds the largest padded literal, 255 RGB triples plus one pad byte; nibbles holds up to
  // 255 unpacked 4-bit pixels.
  uint8_t lit[255 * 3 + 1];
  uint8_t nibbles[256];
  while (r < h) {
    const int b0 = in.Byte();
    const int b1 = in.Byte();
    // Data that ends while the last row (or beyond) is being decoded still counts as complete;
    // ending earlier is a failure.
    if (b0 < 0 || b1 < 0) return r >= h - 1;
    if (b0 > 0) {
      uint8_t colour[3] = {static_cast<uint8_t>(b1), 0, 0};
      if (rgb) {
        const int g = in.Byte(), red = in.Byte();
        if (g < 0 || red < 0) return r >= h - 1;
        colour[1] = static_cast<uint8_t>(g);
        colour[2] = static_cast<uint8_t>(red);
      }
      // Pixels past the row end are dropped, and x stops at w.
      const int64_t n = std::min<int64_t>(b0, w - x);
      if (n > 0) {
        uint8_t* d = rowPtr();
        if (rgb)
          for (int64_t k = 0; k < n; ++k) std::memcpy(d + 3 * (x + k), colour, 3);
        else if (!four || (b1 >> 4) == (b1 & 15))
          sink.Fill(d, x, n, four ? b1 & 15 : b1);
        else
          for (int64_t k = 0; k < n; ++k) sink.Put(d, x + k, (k & 1) ? b1 & 15 : b1 >> 4);
      }
      x = std::min<int64_t>(x + b0, w);
    } else if (b1 == 0) {
      x = 0;
      ++r;
      progress.ReportUnits(static_cast<int>(r));
      // An abort returns true; the caller sees the abort through progress, not through this
      // result.
      if (progress.Aborted()) return true;
    } else if (b1 == 1) {
      return true;
    } else if (b1 == 2) {
      const int dx = in.Byte();
      const int dy = in.Byte();
      if (dx < 0 || dy < 0) return r >= h - 1;
      x = std::min<int64_t>(x + dx, w);
      r += dy;
    } else {
      const int n = b1;
      // Literal bytes are padded to even: 5 four-bit pixels take 3 bytes plus 1 pad, and 5 RGB
      // pixels take 15 plus 1.
      const size_t bytes = four ? (n + 1) / 2 : rgb ? 3 * size_t(n) : n;
      const size_t padded = bytes + (bytes & 1);
      const size_t got = in.Read(lit, padded);
      const uint8_t* src = lit;
      // Only the bytes actually read become pixels, so a literal cut short by the data still
      // delivers what arrived.
      int64_t pixels = static_cast<int64_t>(std::min(got, bytes));
      if (four) {
        pixels = std::min<int64_t>(n, 2 * pixels);
        for (int64_t k = 0; k < pixels; ++k)
          nibbles[k] = (k & 1) ? lit[k >> 1] & 15 : lit[k >> 1] >> 4;
        src = nibbles;
      } else if (rgb) {
        pixels /= 3;
      }
      const int64_t clipped = std::min<int64_t>(pixels, w - x);
      if (clipped > 0) {
        if (rgb)
          std::memcpy(rowPtr() + 3 * x, src, static_cast<size_t>(clipped) * 3);
        else
          sink.Copy(rowPtr(), x, src, clipped);
      }
      // x advances by the full literal even when it was clipped, so the rest of the row lines up.
      x = std::min<int64_t>(x + n, w);
      // A short literal means the data ended and decoding stops.
      if (got < padded) return r >= h - 1;
    }
  }
  return true;
}

// JPEG or PNG data inside a bitmap (codes 4 and 5) decoded by their own
// readers over a copy of the bytes the file holds from the pixel offset on.
// The decoded picture is the image; the bitmap header keeps its resolution
// when it gives one.
void ReadEmbedded(TStream& stream, int64_t available, bool jpeg, const InfoHeader& ih,
                  TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  // The embedded data is read whole into memory; a short read aborts before any decoding.
  std::vector<uint8_t> bytes(static_cast<size_t>(available));
  if (stream.Read(bytes.data(), bytes.size()) != bytes.size()) {
    progress.Abort();
    return;
  }
  TMemoryStream data(std::move(bytes));
  if (jpeg) {
    // A bitmap's picture is the whole JPEG at full size, whatever the
    // JPEG options say about scaling or thumbnails.
    const uint8_t scale = params.JpegScale;
    const bool thumbnail = params.JpegUseExifThumbnail;
    params.JpegScale = 1;
    params.JpegUseExifThumbnail = false;
    JpegReadFront(data, image, params, progress);
    // The caller's JPEG options are restored once the picture is read.
    params.JpegScale = scale;
    params.JpegUseExifThumbnail = thumbnail;
  } else {
    PNGReadStream(data, image, params, false, progress);
  }
  // A zero bitmap resolution leaves whatever resolution the embedded decoder set.
  if (ih.ppmX != 0) params.SetDpiX(DpiFromPpm(ih.ppmX));
  if (ih.ppmY != 0) params.SetDpiY(DpiFromPpm(ih.ppmY));
  // A later BMPWriteStream with these parameters will then write plain rows.
  params.BmpCompression = 0;
}

}  // namespace

void BMPReadStream(TStream& stream, TIEBitmap& image, int64_t blockSize, TIOParamsVals& params,
                   TProgressRec& progress, std::unique_ptr<TIEBitmap>* alphaMask, bool noFileHeader,
                   bool ignoreAlpha) {
  const int64_t start = stream.Position();
  int64_t fileSize = 0;
  uint32_t dataOffset = 0;
  // Without a file header, the block size or the rest of the stream stands in for the file size,
  // and there is no pixel offset.
  if (!noFileHeader) {
    uint8_t fh[kFileHeaderSize];
    if (stream.Read(fh, sizeof fh) != sizeof fh || fh[0] != 'B' || fh[1] != 'M') {
      progress.Abort();
      return;
    }
    // Standard BMP file header: the size at byte 2 and the pixel offset at byte 10.
    fileSize = GetU32LE(fh + 2);
    dataOffset = GetU32LE(fh + 10);
  } else {
    fileSize = blockSize >= 0 ? blockSize : stream.Remaining();
  }

  uint8_t hb[kHeaderBufferSize] = {};
  // The header's first four bytes, its size, decide which kind of header follows.
  if (stream.Read(hb, 4) != 4) {
    progress.Abort();
    return;
  }
  const uint32_t headerSize = GetU32LE(hb);
  // Cleared so a table left by an earlier image never passes as this file's.
  params.ColorMap.clear();
  InfoHeader ih;
  // Without bit-field masks, 16-bit pixels are read as 5-5-5.
  uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
  bool alphaMaskGiven = false;
  // Core headers hold 16-bit sizes, no resolution and three-byte table entries. The entries read
  // are kept even when the table is cut short, but the read still aborts.
  if (headerSize == kCoreHeaderSize) {
    if (stream.Read(hb + 4, 8) != 8) {
      progress.Abort();
      return;
    }
    ih.size = headerSize;
    ih.width = GetU16LE(hb + 4);
    ih.height = GetU16LE(hb + 6);
    ih.bits = GetU16LE(hb + 10);
    params.BmpVersion = 2;
    params.SetDpiX(kDefaultDpi);
    params.SetDpiY(kDefaultDpi);
    if (ih.bits >= 1 && ih.bits <= 8) {
      const int n = 1 << ih.bits;
      uint8_t table[256 * 3];
      const size_t got = stream.Read(table, size_t(n) * 3);
      for (size_t i = 0; i + 3 <= got; i += 3)
        params.ColorMap.push_back(TRGB{table[i], table[i + 1], table[i + 2]});
      if (got != size_t(n) * 3) {
        progress.Abort();
        return;
      }
    }
  } else {
    // Shorter than the fields every long header has: not a bitmap.
    if (headerSize < kOs2MinHeaderSize) {
      progress.Abort();
      return;
    }
    // At most the buffer's length is parsed; the rest of a longer header is skipped.
    const uint32_t take = std::min(headerSize, kHeaderBufferSize);
    const size_t got = stream.Read(hb + 4, take - 4);
    if (got != take - 4) {
      progress.Abort();
      return;
    }
    if (headerSize > kHeaderBufferSize)
      stream.Seek(int64_t(headerSize) - kHeaderBufferSize, SeekOrigin::Current);
    ih = ParseInfoHeader(hb);
    // 3 stands for OS/2 2.x, 1 for the 40-byte header and 0 for any other size.
    params.BmpVersion = headerSize == kOs2HeaderSize ? 3 : headerSize == kInfoHeaderSize ? 1 : 0;
    params.SetDpiX(DpiFromPpm(ih.ppmX));
    params.SetDpiY(DpiFromPpm(ih.ppmY));
    // A colour count over 256 is ignored. A count of 0 with 1 to 8 bits means the full table, for
    // example 16 entries for 4 bits.
    uint32_t colours = ih.colorsUsed > 256 ? 0 : ih.colorsUsed;
    if (colours == 0 && ih.bits >= 1 && ih.bits <= 8) colours = 1u << ih.bits;
    if (ih.compression == kBiBitFields) {
      // Version 2 and later headers carry the masks inside; a 40-byte
      // header is followed by them, before any colour table.
      uint8_t mb[12];
      bool ok = true;
      if (headerSize >= 52 && headerSize != kOs2HeaderSize)
        std::memcpy(mb, hb + 40, 12);
      else
        ok = stream.Read(mb, 12) == 12;
      if (!ok) {
        progress.Abort();
        return;
      }
      for (int i = 0; i < 3; ++i) masks[i] = GetU32LE(mb + 4 * i);
      // Version 4 and 5 headers add an alpha mask; 0 there means padding.
      if (headerSize >= 56 && headerSize != kOs2HeaderSize) {
        masks[3] = GetU32LE(hb + 52);
        alphaMaskGiven = true;
      }
    }
    if (colours > 0) {
      uint8_t table[256 * 4];
      const size_t got = stream.Read(table, size_t(colours) * 4);
      for (size_t i = 0; i + 4 <= got; i += 4)
        params.ColorMap.push_back(TRGB{table[i], table[i + 1], table[i + 2]});
      if (got != size_t(colours) * 4) {
        progress.Abort();
        return;
      }
    }
  }

  // A negative height means rows stored top-down.
  const bool topDown = ih.height < 0;
  const int64_t w = ih.width;
  const int64_t h = ih.height < 0 ? -int64_t(ih.height) : ih.height;
  // Sizes larger than int32 are reported at its maximum; h is taken in 64 bits so negating the
  // smallest height cannot overflow.
  params.Width = static_cast<int32_t>(std::min<int64_t>(w, 0x7FFFFFFF));
  params.Height = static_cast<int32_t>(std::min<int64_t>(h, 0x7FFFFFFF));

  // With a file header the read jumps to the pixel offset; otherwise the pixels follow the table
  // directly.
  if (dataOffset != 0) stream.SetPosition(start + dataOffset);
  const int64_t pos = stream.Position();
  const uint32_t comp = ih.compression;
  const int bits = ih.bits;
  // Code 4 is a JPEG for Windows and RLE24 for OS/2 2.x: an OS/2 header
  // decides, else whether the data starts like a JPEG.
  bool rle24 = false;
  if (comp == kBiJpeg && bits == 24) {
    uint8_t soi[3] = {};
    // Three bytes are peeked and the position restored. A core header is never RLE24, and a
    // Windows header size is RLE24 only when the data does not begin FF D8 FF.
    const bool jpegData =
        stream.Read(soi, 3) == 3 && soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF;
    stream.SetPosition(pos);
    rle24 = ih.size != kCoreHeaderSize && (!IsWindowsHeaderSize(ih.size) || !jpegData);
  }
  const bool rle = comp == kBiRle8 || comp == kBiRle4 || rle24;
  params.BmpCompression = rle ? 1 : 0;
  if ((comp == kBiJpeg && !rle24) || comp == kBiPng) {
    int64_t available = stream.Remaining();
    // Without a file header, the embedded data is limited to what the block holds past the
    // headers.
    if (noFileHeader) available = std::clamp<int64_t>(fileSize - (pos - start), 0, available);
    ReadEmbedded(stream, available, comp == kBiJpeg, ih, image, params, progress);
    return;
  }
  // The file-size field bounds compressed data only; peers ignore it for
  // plain rows, and writers often leave it 0 or wrong.
  int64_t dataSize = stream.Remaining();
  if (rle) {
    // RLE data runs to the file size given. When that is 0 it runs to the header's data size, and
    // either way it is limited to what the stream still has.
    dataSize = fileSize != 0 ? fileSize - (pos - start) : int64_t(ih.dataSize);
    dataSize = std::clamp<int64_t>(dataSize, 0, stream.Remaining());
  }

  switch (bits) {
    case 1:
      params.BitsPerSample = 1;
      params.SamplesPerPixel = 1;
      break;
    case 2:
      params.BitsPerSample = 2;
      params.SamplesPerPixel = 1;
      break;
    case 4:
      params.BitsPerSample = 4;
      params.SamplesPerPixel = 1;
      break;
    case 8:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 1;
      break;
    // 16-bit pixels are reported as three samples of five bits, whatever their masks.
    case 16:
      params.BitsPerSample = 5;
      params.SamplesPerPixel = 3;
      break;
    case 24:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    case 32:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 4;
      break;
    default:
      break;
  }
  if (w == 0 || h == 0) {
    // An empty picture, not the previous one under this file's name.
    image.Allocate(0, 0, ieNone);
    return;
  }

  // Only these pairs of depth and coding can be decoded; anything else
  // would leave an image of nothing that claims to be the file. No peer
  // reads 64-bit files (16-bit fixed-point channels), so neither do we.
  const bool known = (comp == kBiRgb && (bits == 1 || bits == 2 || bits == 4 || bits == 8 ||
                                         bits == 16 || bits == 24 || bits == 32)) ||
                     (comp == kBiRle8 && bits == 8) || (comp == kBiRle4 && bits == 4) || rle24 ||
                     (comp == kBiBitFields && (bits == 16 || bits == 32));
  if (!known || w < 0) {
    progress.Abort();
    return;
  }
  const int64_t rowLen = RowBytes(w, bits);
  // A run gives at most 255 pixels for 2 bytes (4 for RLE24); plain rows
  // hold 8 / bits pixels a byte, so one long row cannot claim more than the
  // file holds.
  const int64_t maxPixels = rle24 ? dataSize * 64 : rle ? dataSize * 128 : dataSize * 8 / bits;
  // A size refused here aborts before any allocation.
  if (!IEImageSizeAllowed(w, h, maxPixels)) {
    progress.Abort();
    return;
  }
  const int iw = static_cast<int>(w), ih32 = static_cast<int>(h);
  // Only a black-and-white table fits the 1-bit buffer; two other colours
  // (blue and yellow) are kept as palette entries.
  const auto& map = params.ColorMap;
  const TRGB black{}, white{255, 255, 255};
  // A table with fewer than two entries counts as black and white.
  const bool blackWhite = map.size() < 2 || (map[0] == black && map[1] == white) ||
                          (map[0] == white && map[1] == black);
  // One-bit files with other colours are decoded as palette indices through the sink, like 2-, 4-
  // and 8-bit ones.
  const bool indexed = bits == 2 || bits == 4 || bits == 8 || (bits == 1 && !blackWhite);
  TIEBitmapFormat format = ieRGB24;
  if (bits == 1 && blackWhite) format = ie1bit;
  // With NativePixelFormat the indices are kept as ie8pal with the file's table; otherwise they
  // are expanded to RGB24.
  if (indexed && params.NativePixelFormat) format = ie8pal;
  std::unique_ptr<TIEBitmap> mask;
  try {
    image.Allocate(iw, ih32, format);
    if (format == ie8pal)
      image.CopyPaletteFrom(params.ColorMap.data(), static_cast<int>(params.ColorMap.size()));
    // 32-bit pixels may carry alpha; 16-bit ones only through a version 4 or
    // 5 alpha mask (ARGB4444, ARGB1555).
    const bool alphaBits = bits == 32 || (bits == 16 && comp == kBiBitFields && masks[3] != 0);
    // An alpha mask is built only when the caller asks for one; it starts fully opaque.
    if (alphaBits && !ignoreAlpha && alphaMask) {
      mask = std::make_unique<TIEBitmap>();
      mask->Allocate(iw, ih32, ie8gray);
      mask->Fill(255);
    }
  } catch (...) {
    // Out of memory included: a reader fails the file, never the program.
    progress.Abort();
    return;
  }

  // The reader cannot pass dataSize bytes.
  TIEBufferedReader in(stream, dataSize);
  const IndexSink sink(image, params.ColorMap);
  progress.per1 = 100.0 / h;
  if (rle) {
    const RleKind kind = rle24 ? RleKind::Rgb24 : comp == kBiRle4 ? RleKind::Four : RleKind::Eight;
    if (!DecodeRle(in, image, kind, topDown, sink, progress)) progress.Abort();
    return;
  }

  // A black-then-white table is read into the 1-bit buffer as is, so a white-then-black table has
  // its bits flipped to keep the same picture.
  const bool invert = format == ie1bit && map.size() == 2 && map[0] == white && map[1] == black;
  // 16-bit pixels always go through masks, the 5-5-5 defaults when none were given; 32-bit ones
  // only with bit fields, else as blue, green, red, alpha bytes.
  const bool fields = bits == 16 || (bits == 32 && comp == kBiBitFields);
  if (bits == 32 && comp == kBiBitFields && !alphaMaskGiven) masks[3] = 0;
  const MaskField field[4] = {MaskField(masks[0]), MaskField(masks[1]), MaskField(masks[2]),
                              MaskField(masks[3])};
  // With no alpha field there is nothing to put in the mask, so it is dropped.
  if (bits == 32 && comp == kBiBitFields && masks[3] == 0) mask.reset();
  const bool plain = format == ie1bit || bits == 24;
  if (plain && !topDown && image.Location() == ieInMemory && image.RowLength() == rowLen) {
    // The file's rows lie exactly as the buffer stores them: read in blocks.
    const int chunk = static_cast<int>(std::max<int64_t>(1, (int64_t(1) << 20) / rowLen));
    uint8_t* base = image.RawData();
    for (int i = 0; i < ih32; i += chunk) {
      const int n = std::min(chunk, ih32 - i);
      for (int k = 0; k < n; ++k) progress.ReportUnits(i + k);
      uint8_t* d = base + size_t(i) * size_t(rowLen);
      const size_t want = size_t(n) * size_t(rowLen);
      const size_t got = in.Read(d, want);
      // Flipping also covers a partial block before the short read aborts.
      if (invert)
        for (size_t k = 0; k < got; ++k) d[k] = static_cast<uint8_t>(~d[k]);
      if (got != want) {
        progress.Abort();
        return;
      }
      if (progress.Aborted()) return;
    }
    return;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(rowLen));
  // The mask is handed over only for mixed alpha: all-zero alpha is treated like no alpha, and
  // all-opaque needs no mask.
  bool allZero = true, allOpaque = true;
  for (int i = 0; i < ih32; ++i) {
    const int y = topDown ? i : ih32 - 1 - i;
    progress.ReportUnits(i);
    if (plain) {
      uint8_t* d = image.Scanline(y);
      const size_t got = in.Read(d, static_cast<size_t>(rowLen));
      if (invert)
        for (size_t k = 0; k < got; ++k) d[k] = static_cast<uint8_t>(~d[k]);
      if (got != static_cast<size_t>(rowLen)) {
        progress.Abort();
        return;
      }
    } else {
      if (!in.ReadExact(buf.data(), buf.size())) {
        progress.Abort();
        return;
      }
      uint8_t* d = image.Scanline(y);
      const uint8_t* s = buf.data();
      if (indexed) {
        const int per = 8 / bits, low = (1 << bits) - 1;
        // Pixels are unpacked high bits first: at 4 bits x=3 is the low nibble of byte 1; at 2
        // bits x=1 is bits 5..4 of byte 0.
        for (int x = 0; x < iw; ++x) sink.Put(d, x, s[x / per] >> (8 - bits * (x % per + 1)) & low);
      } else if (fields) {
        uint8_t* a = mask ? mask->Scanline(y) : nullptr;
        for (int x = 0; x < iw; ++x) {
          const uint32_t p = bits == 16 ? GetU16LE(s + 2 * x) : GetU32LE(s + 4 * x);
          // Channels are stored as blue, green, red: the red mask fills byte 2 and the blue mask
          // byte 0.
          d[3 * x + 2] = field[0].Byte(p);
          d[3 * x + 1] = field[1].Byte(p);
          d[3 * x] = field[2].Byte(p);
          if (a) {
            const uint8_t av = field[3].Byte(p);
            allZero &= av == 0;
            allOpaque &= av == 255;
            a[x] = av;
          }
        }
      } else if (bits == 32) {
        uint8_t* a = mask ? mask->Scanline(y) : nullptr;
        for (int x = 0; x < iw; ++x) {
          d[3 * x] = s[4 * x];
          d[3 * x + 1] = s[4 * x + 1];
          d[3 * x + 2] = s[4 * x + 2];
          const uint8_t av = s[4 * x + 3];
          allZero &= av == 0;
          allOpaque &= av == 255;
          if (a) a[x] = av;
        }
      }
    }
    if (progress.Aborted()) return;
  }
  if (mask && !allZero && !allOpaque) {
    mask->SetAlphaFull(false);
    *alphaMask = std::move(mask);
  }
}

void BMPReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  std::unique_ptr<TIEBitmap> mask;
  try {
    // Any exception, out-of-memory included, becomes an abort instead of leaving the reader.
    BMPReadStream(stream, image, -1, params, progress, &mask, false, false);
  } catch (...) {
    progress.Abort();
    return;
  }
  // The mask becomes the image's alpha channel only when its size matches the decoded image.
  if (mask && mask->Width() == image.Width() && mask->Height() == image.Height()) {
    image.AlphaChannel().CopyFrom(*mask);
    image.AlphaChannel().SetAlphaFull(false);
  }
}

}  // namespace pv
