/*
 * Reads and writes PCX images and keeps them as pages of a DCX container. WriteFile chooses an
 * output depth, converts the image to 1-bit or 24-bit RGB, maps 4- and 8-bit output through a
 * TIEQuantizer and writes the header, the lines (each plane coded by PCXEncodeLine when
 * compressed) and, at 8 bits, a palette tail. ReadFile checks the header, loads the whole file
 * into memory, decodes lines through TPCXRunDecoder or raw copies, and expands every layout to
 * RGB24 except 1-bit single-plane images. The DCX functions parse the offset table and run
 * ReadFile or WriteFile on one page, and the readers and writers run inside Guarded.
 */
#include "imageio/pcxfilter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/iostreamutil.h"
#include "imageio/pcxformat.h"
#include "imageio/pcxrle.h"
#include "imageio/twocolour.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

using namespace pcx;

namespace {

// ---------------------------------------------------------------------------
// Writing

int OutputBits(const TIOParamsVals& params) {
  // One bit per sample always gives 1-bit output, whatever the sample count.
  if (params.BitsPerSample == 1) return 1;
  const int bits = params.BitsPerSample * params.SamplesPerPixel;
  if (bits == 4 || bits == 8 || bits == 24) return bits;
  if (bits == 2 || bits == 3) return 4;
  if (bits >= 5 && bits <= 7) return 8;
  // Every other depth is written at 24 bits: 8x3, but also 16x1 or 0.
  return 24;
}

// Writes entries in PCX order, red, green, blue, reading the TRGB fields by name.
void PutPalette(uint8_t* dst, const TRGB* entries, int count) {
  for (int i = 0; i < count; ++i) {
    dst[3 * i] = entries[i].r;
    dst[3 * i + 1] = entries[i].g;
    dst[3 * i + 2] = entries[i].b;
  }
}

void WriteFile(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  const int bits = OutputBits(params);
  const int w = image.Width(), h = image.Height();
  TIEBitmap copy;
  TIEBitmap* work = &image;
  // Black then white: the 1-bit header palette, also handed to IETwoColourForm.
  TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  if (bits == 1) {
    if (image.PixelFormat() != ie1bit) {
      IETwoColourForm(image, copy, two);
      work = &copy;
    }
  } else if (image.PixelFormat() != ieRGB24) {
    copy.Assign(image);
    copy.SetPixelFormat(ieRGB24);
    work = &copy;
  }
  // Zeroed, so palette entries the quantiser leaves unset are written as black.
  TRGB table[256] = {};
  std::unique_ptr<TIEQuantizer> quant;
  if ((bits == 4 || bits == 8) && w > 0 && h > 0)
    quant = std::make_unique<TIEQuantizer>(*work, table, 0, bits == 4 ? 16 : 256);

  const bool rle = params.PcxCompression != 0;
  const int planes = bits == 24 ? 3 : 1;
  // Bytes each line holds of its own, and the even count the header gives.
  const int own = bits == 1 ? (w + 7) / 8 : bits == 4 ? (w + 1) / 2 : w;
  const int bpl = own + (own & 1);

  uint8_t hdr[kHeaderSize] = {};
  hdr[kManufacturer] = kManufacturerCode;
  hdr[kVersion] = static_cast<uint8_t>(params.PcxVersion);
  hdr[kEncoding] = rle ? 1 : 0;
  hdr[kBitsPerPixel] = static_cast<uint8_t>(bits == 24 ? 8 : bits);
  // Bounds are inclusive and XMin/YMin stay 0 from the zeroed header, so the maxima are w-1 and
  // h-1.
  PutU16LE(hdr + kXMax, uint32_t(w - 1));
  PutU16LE(hdr + kYMax, uint32_t(h - 1));
  PutU16LE(hdr + kHDpi, uint32_t(params.DpiX()));
  PutU16LE(hdr + kVDpi, uint32_t(params.DpiY()));
  if (bits == 1) PutPalette(hdr + kPalette16, two, 2);
  if (bits == 4) PutPalette(hdr + kPalette16, table, 16);
  hdr[kPlanes] = static_cast<uint8_t>(planes);
  PutU16LE(hdr + kBytesPerLine, uint32_t(bpl));
  PutU16LE(hdr + kPaletteInfo, bits == 24 ? 0 : 1);

  TIEBufferedWriter out(stream);
  out.Put(hdr, sizeof hdr);
  // line holds the planes one after another, bpl bytes each, plus one spare byte; idx holds the
  // 4-bit indices before packing.
  std::vector<uint8_t> line(size_t(bpl) * planes + 1, 0), coded, idx(static_cast<size_t>(w));
  coded.reserve(line.size() * 2);
  for (int y = 0; y < h; ++y) {
    // The product is taken in 64 bits so y*100 cannot overflow for tall images.
    if (progress.HasHandler()) progress.Report(static_cast<int>(int64_t(y) * 100 / h));
    if (progress.Aborted()) break;
    const uint8_t* s = work->Scanline(y);
    if (bits == 24) {
      const TRGB* p = reinterpret_cast<const TRGB*>(s);
      uint8_t* r = line.data();
      uint8_t* g = r + bpl;
      // Planes are red, green and blue, each starting bpl bytes after the last.
      uint8_t* b = g + bpl;
      for (int x = 0; x < w; ++x) {
        r[x] = p[x].r;
        g[x] = p[x].g;
        b[x] = p[x].b;
      }
    } else if (bits == 8) {
      quant->MapRow(reinterpret_cast<const TRGB*>(s), line.data(), w);
    } else if (bits == 4) {
      quant->MapRow(reinterpret_cast<const TRGB*>(s), idx.data(), w);
      for (int x = 0; x < own; ++x) {
        // Two pixels a byte, the first in the high nibble; with an odd width the last low nibble
        // is 0.
        const int lo = 2 * x + 1 < w ? idx[size_t(2 * x + 1)] & 15 : 0;
        line[size_t(x)] = static_cast<uint8_t>((idx[size_t(2 * x)] & 15) << 4 | lo);
      }
    } else {
      // 1-bit rows are copied as they are, own bytes from the scanline.
      std::memcpy(line.data(), s, size_t(own));
    }
    for (int p = 0; p < planes; ++p) {
      const uint8_t* l = line.data() + size_t(p) * bpl;
      if (rle) {
        coded.clear();
        // Codes own bytes, not bpl; after an odd count PCXEncodeLine adds a 0, so the line decodes
        // to own rounded up to even, which is bpl.
        PCXEncodeLine(l, size_t(own), coded);
        out.Put(coded.data(), coded.size());
      } else {
        // Raw lines include the zero pad to bpl.
        out.Put(l, size_t(bpl));
      }
    }
    // A failed write aborts, which ends the loop at the next check.
    if (out.Failed()) progress.Abort();
  }
  // The tail follows every line: the mark byte, then 256 red, green, blue triples.
  if (bits == 8 && !progress.Aborted()) {
    uint8_t tail[1 + kPalette256Size];
    tail[0] = kPalette256Mark;
    PutPalette(tail + 1, table, 256);
    out.Put(tail, sizeof tail);
  }
  if (!out.Flush()) progress.Abort();
}

// ---------------------------------------------------------------------------
// Reading

void ReadFile(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool paramsOnly,
              TProgressRec& progress, int64_t size) {
  uint8_t hdr[kHeaderSize];
  // Rejects files shorter than a header, a short header read, a wrong manufacturer byte, more than
  // 8 bits per pixel and an encoding other than 0 or 1.
  if (size < kHeaderSize || stream.Read(hdr, sizeof hdr) != sizeof hdr ||
      hdr[kManufacturer] != kManufacturerCode || hdr[kBitsPerPixel] > 8 || hdr[kEncoding] > 1) {
    progress.Abort();
    return;
  }
  const int bits = hdr[kBitsPerPixel], planes = hdr[kPlanes];
  const bool rle = hdr[kEncoding] == 1;
  const int xmin = GetU16LE(hdr + kXMin), ymin = GetU16LE(hdr + kYMin);
  const int xmax = GetU16LE(hdr + kXMax), ymax = GetU16LE(hdr + kYMax);
  // Inclusive bounds: a maximum below its minimum gives w or h of 0 or less, rejected below.
  const int w = xmax - xmin + 1, h = ymax - ymin + 1;
  const int bpl = GetU16LE(hdr + kBytesPerLine);
  // Accepted layouts: one plane at 1, 2, 4 or 8 bits; 1-bit with 2 to 4 planes; 8-bit with 3 or 4
  // planes.
  const bool layout = (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
                      (bits == 1 && planes >= 2 && planes <= 4) ||
                      (bits == 8 && (planes == 3 || planes == 4));
  // A line must hold the pixels the header claims.
  if (!layout || w <= 0 || h <= 0 || int64_t(bpl) * 8 < int64_t(w) * bits) {
    progress.Abort();
    return;
  }
  const int hdpi = GetU16LE(hdr + kHDpi), vdpi = GetU16LE(hdr + kVDpi);
  params.SetDpiX(hdpi == 0 ? kDefaultDpi : hdpi);
  params.SetDpiY(hdpi == 0 ? kDefaultDpi : vdpi);

  TRGB header16[16];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = hdr + kPalette16 + 3 * i;
    // The header stores red, green, blue; the bytes are reversed into TRGB's blue, green, red
    // order.
    header16[i] = TRGB{p[2], p[1], p[0]};
  }
  const int64_t dataSize = size - kHeaderSize;
  // The whole file is held in memory; a failed allocation reaches Guarded as bad_alloc.
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  if (stream.Read(data.data(), data.size()) != data.size()) {
    progress.Abort();
    return;
  }
  // The 256-colour palette is the tail of this file, not of a container.
  TRGB palette256[256] = {};
  // Only 8-bit single-plane files carry the 256-colour tail.
  const bool tail = bits == 8 && planes == 1;
  if (tail) {
    if (dataSize < kPalette256Size) {
      progress.Abort();
      return;
    }
    // The palette is the last 768 bytes of the data.
    const uint8_t* p = data.data() + dataSize - kPalette256Size;
    for (int i = 0; i < 256; ++i) palette256[i] = TRGB{p[3 * i + 2], p[3 * i + 1], p[3 * i]};
  }

  params.BitsPerSample = bits;
  params.SamplesPerPixel = planes;
  params.Width = w;
  params.Height = h;
  params.PcxVersion = hdr[kVersion];
  params.PcxCompression = rle ? 1 : 0;
  if (tail) {
    params.ColorMap.assign(palette256, palette256 + 256);
  } else if (bits == 1 && planes > 1) {
    params.ColorMap.assign(header16, header16 + (1 << planes));
    params.BitsPerSample = planes;
    params.SamplesPerPixel = 1;
  } else if (planes == 1) {
    // For example, 2 bits give 4 header colours.
    params.ColorMap.assign(header16, header16 + (1 << bits));
  } else {
    params.ColorMap.clear();
  }
  if (paramsOnly) return;

  const int64_t lineBytes = int64_t(bpl) * planes;
  // An upper bound on decoded bytes: each code pair yields at most 63 bytes, so 1000 data bytes
  // give 500*63 = 31500.
  const int64_t producible = rle ? dataSize / 2 * 63 : dataSize;
  // Lines the data could fill, times the width, is the pixel count passed on. lineBytes is
  // positive here because the width check needs bpl*8 >= w*bits > 0.
  if (!IEImageSizeAllowed(w, h, producible / lineBytes * w)) {
    progress.Abort();
    return;
  }
  const bool mono = bits == 1 && planes == 1;
  // Only 1-bit single-plane files stay 1-bit; every other layout becomes RGB24.
  image.Allocate(w, h, mono ? ie1bit : ieRGB24);
  // Mono files with white at entry 0 store the inverse of the image.
  const bool flip = mono && header16[0] == TRGB{255, 255, 255} && header16[1] == TRGB{0, 0, 0};
  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  // One decoder serves every line and plane, so runs carry across them.
  TPCXRunDecoder runs(data.data(), data.size());
  size_t rawPos = 0;
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    if (progress.HasHandler()) progress.Report(static_cast<int>(int64_t(y) * 100 / h));
    if (progress.Aborted()) return;
    for (int p = 0; p < planes && ok; ++p) {
      uint8_t* l = line.data() + size_t(p) * bpl;
      if (rle) {
        // When the data runs out the rest of the line is zero-filled and reading stops.
        ok = runs.Line(l, size_t(bpl));
      } else if (rawPos + size_t(bpl) <= data.size()) {
        std::memcpy(l, data.data() + rawPos, size_t(bpl));
        rawPos += size_t(bpl);
      } else {
        ok = false;
      }
    }
    if (!ok) break;
    uint8_t* d = image.Scanline(y);
    TRGB* px = reinterpret_cast<TRGB*>(d);
    if (mono) {
      const int n = (w + 7) / 8;
      for (int x = 0; x < n; ++x)
        d[x] = flip ? static_cast<uint8_t>(~line[size_t(x)]) : line[size_t(x)];
      // Clears the bits past the width: w=13 gives w&7 = 5, and 0xFF00 >> 5 cast to a byte is
      // 0xF8, keeping the top five bits.
      if (w & 7) d[n - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
    } else if (bits == 8 && planes == 1) {
      for (int x = 0; x < w; ++x) px[x] = palette256[line[size_t(x)]];
    } else if (bits == 8) {
      const uint8_t* r = line.data();
      const uint8_t* g = r + bpl;
      const uint8_t* b = g + bpl;
      // Planes are red, green, blue; a fourth plane is not read.
      for (int x = 0; x < w; ++x) px[x] = TRGB{b[x], g[x], r[x]};
    } else if (planes == 1) {
      // 2 or 4 bits: leftmost pixel in the high bits.
      const int per = 8 / bits, mask = (1 << bits) - 1;
      for (int x = 0; x < w; ++x) {
        // Example at 2 bits: per=4, so pixel 5 is in byte 1, shifted right by (3-1)*2 = 2.
        const int v = line[size_t(x / per)] >> ((per - 1 - x % per) * bits) & mask;
        px[x] = header16[v];
      }
    } else {
      // Plane k gives bit k of the index.
      for (int x = 0; x < w; ++x) {
        int v = 0;
        for (int p = 0; p < planes; ++p)
          v |= (line[size_t(p) * bpl + size_t(x >> 3)] >> (7 - (x & 7)) & 1) << p;
        px[x] = header16[v];
      }
    }
  }
  if (!ok) progress.Abort();
}

// ---------------------------------------------------------------------------
// DCX

struct DcxTable {
  // Page offsets from the container start, in table order.
  std::vector<uint32_t> offsets;
  // Bytes from the container start to the end of the stream.
  int64_t size = 0;
  // Bytes of page i: up to the next larger offset, else to the end.
  int64_t PageSize(size_t i) const {
    // Offsets need not ascend, so the page ends at the nearest offset above its own. Example:
    // offsets 4100, 200 with size 9000 give 4900 and 3900.
    int64_t next = size;
    for (uint32_t o : offsets)
      if (o > offsets[i] && o < next) next = o;
    return next - offsets[i];
  }
};

// Reads the container at the stream position; false when the magic or an
// offset is wrong or there is no page.
bool ReadDcxTable(TStream& stream, DcxTable& t) {
  t.size = stream.Remaining();
  // The magic plus room for kDcxMaxOffsets entries.
  uint8_t head[4 + 4 * kDcxMaxOffsets];
  const size_t got = stream.Read(head, sizeof head);
  // Needs the magic and at least the first offset field.
  if (got < 8 || GetU32LE(head) != kDcxMagic) return false;
  t.offsets.clear();
  // Stops at a 0 entry or where fewer than four more bytes were read.
  for (size_t i = 0; i < kDcxMaxOffsets && 8 + 4 * i <= got; ++i) {
    const uint32_t o = GetU32LE(head + 4 + 4 * i);
    if (o == 0) break;
    t.offsets.push_back(o);
  }
  // Pages sit past the table and hold at least a header.
  const int64_t tableEnd = 4 + 4 * int64_t(t.offsets.size());
  for (uint32_t o : t.offsets)
    if (o < tableEnd || int64_t(o) + kHeaderSize > t.size) return false;
  return !t.offsets.empty();
}

template <typename F>
void Guarded(TProgressRec& progress, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  } catch (const Exception&) {
    progress.Abort();
  }
}

}  // namespace

void PCXWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress) {
  // A write is skipped when the operation was already aborted.
  if (progress.Aborted()) return;
  Guarded(progress, [&] { WriteFile(stream, image, params, progress); });
}

void PCXReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress, int64_t size) {
  Guarded(progress, [&] { ReadFile(stream, image, params, paramsOnly, progress, size); });
}

void PCXReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  PCXReadStream(stream, image, params, false, progress, stream.Remaining());
}

bool IsPCXStream(TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t b[3] = {};
  const size_t got = stream.Read(b, 3);
  stream.SetPosition(pos);
  // Byte 0 is the manufacturer code and byte 2 the encoding, 0 or 1; the version byte is not
  // checked.
  return got == 3 && b[0] == kManufacturerCode && b[2] <= 1;
}

bool IsDCXStream(TStream& stream) {
  const int64_t pos = stream.Position();
  DcxTable t;
  // ReadDcxTable moves the position; it is put back.
  const bool ok = ReadDcxTable(stream, t);
  stream.SetPosition(pos);
  return ok;
}

void DCXReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  Guarded(progress, [&] {
    // The container starts here, so offsets are added to base.
    const int64_t base = stream.Position();
    DcxTable t;
    if (!ReadDcxTable(stream, t)) {
      progress.Abort();
      return;
    }
    const int n = static_cast<int>(t.offsets.size());
    // ReadDcxTable guarantees at least one page, so n-1 is never negative.
    const size_t page = static_cast<size_t>(std::clamp(params.DcxImageIndex, 0, n - 1));
    params.SetImageCount(n);
    stream.SetPosition(base + t.offsets[page]);
    // PageSize bounds ReadFile's size, so an 8-bit page's palette is taken from its own end.
    ReadFile(stream, image, params, false, progress, t.PageSize(page));
  });
}

void DCXInsertPage(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress) {
  if (progress.Aborted()) return;
  Guarded(progress, [&] {
    // Here the container is the whole stream from 0, so offsets serve as absolute positions.
    stream.SetPosition(0);
    std::vector<std::vector<uint8_t>> pages;
    // An empty stream means no pages yet.
    if (stream.Size() > 0) {
      DcxTable t;
      if (!ReadDcxTable(stream, t)) {
        progress.Abort();
        return;
      }
      for (size_t i = 0; i < t.offsets.size(); ++i) {
        std::vector<uint8_t> p(static_cast<size_t>(t.PageSize(i)));
        stream.SetPosition(t.offsets[i]);
        if (stream.Read(p.data(), p.size()) != p.size()) {
          progress.Abort();
          return;
        }
        pages.push_back(std::move(p));
      }
    }
    // The table keeps one entry for its terminating 0.
    if (pages.size() + 1 >= size_t(kDcxMaxOffsets)) {
      progress.Abort();
      return;
    }
    TMemoryStream page;
    // The new page is written to memory first; an abort returns before the stream is touched.
    WriteFile(page, image, params, progress);
    if (progress.Aborted()) return;
    const size_t at =
        static_cast<size_t>(std::clamp<int64_t>(params.DcxImageIndex, 0, int64_t(pages.size())));
    pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at), std::move(page.Data()));

    // One table entry for each page plus the terminating 0.
    const size_t tableBytes = 4 * (pages.size() + 1);
    std::vector<uint8_t> out(4 + tableBytes, 0);
    PutU32LE(out.data(), kDcxMagic);
    for (size_t i = 0; i < pages.size(); ++i) {
      // Each offset is the size built so far; with two pages the table takes 12 bytes and the
      // first page starts at 16.
      PutU32LE(out.data() + 4 + 4 * i, static_cast<uint32_t>(out.size()));
      out.insert(out.end(), pages[i].begin(), pages[i].end());
    }
    stream.SetPosition(0);
    if (stream.Write(out.data(), out.size()) != out.size()) progress.Abort();
  });
}

}  // namespace pv
