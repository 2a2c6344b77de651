/*
 * Reads one image from an icon or cursor file, or from a bare BMP stream given in its place.
 * Directory sizes and bit counts go into the parameter set. The entry chosen by IcoImageIndex is
 * then either passed whole to the PNG reader or decoded here from its info header, palette, colour
 * rows and, for palette depths, a 1-bit AND mask marking transparent pixels. Transparency comes
 * back as an ie8gray mask, which ICOReadFront copies into the image's alpha channel.
 */
#include "imageio/icofilt.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/bmpfilt.h"
#include "imageio/bmpformat.h"
#include "imageio/iostreamutil.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

namespace {

constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;

struct DirEntry {
  int width = 0, height = 0, colours = 0, reserved = 0, planes = 0, bits = 0;
  uint32_t size = 0, offset = 0;
};

DirEntry ParseEntry(const uint8_t* p) {
  DirEntry e;
  e.width = p[0];
  e.height = p[1];
  e.colours = p[2];
  e.reserved = p[3];
  e.planes = GetU16LE(p + 4);
  e.bits = GetU16LE(p + 6);
  e.size = GetU32LE(p + 8);
  e.offset = GetU32LE(p + 12);
  return e;
}

// Floor of log2 for 1..255; 0 for 0.
int Log2(int v) {
  int r = 0;
  while (v > 1) {
    v >>= 1;
    ++r;
  }
  return r;
}

// Bits are read most significant first: pixel 0 is bit 7 of byte 0.
inline bool Bit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

}  // namespace

bool IsICOStream(TStream& stream) {
  const int64_t start = stream.Position();
  bool ok = false;
  // 22 bytes hold the header and one entry. Each entry needs reserved 0, a nonzero size and data
  // starting after the directory read so far. The position is restored either way.
  if (stream.Remaining() > 22) {
    uint8_t h[kHeaderSize];
    if (stream.Read(h, sizeof h) == sizeof h && GetU16LE(h) == 0 && GetU16LE(h + 2) == 1 &&
        GetU16LE(h + 4) != 0) {
      const int n = GetU16LE(h + 4);
      ok = true;
      for (int i = 0; i < n && ok; ++i) {
        uint8_t p[kEntrySize];
        if (stream.Read(p, sizeof p) != sizeof p) {
          ok = false;
          break;
        }
        const DirEntry e = ParseEntry(p);
        const uint32_t after = kHeaderSize + kEntrySize * uint32_t(i + 1);
        ok = e.reserved == 0 && e.size != 0 && e.offset >= after;
      }
    }
  }
  stream.SetPosition(start);
  return ok;
}

void ICOReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool ignoreAlpha,
                   std::unique_ptr<TIEBitmap>* alphaMask, TProgressRec& progress, bool paramsOnly) {
  const int64_t start = stream.Position();
  uint8_t h[kHeaderSize];
  if (stream.Read(h, sizeof h) != sizeof h) {
    progress.Abort();
    return;
  }
  // A stream starting with BM has no directory and is read as a bitmap from its start.
  if (h[0] == 'B' && h[1] == 'M') {
    stream.SetPosition(start);
    BMPReadStream(stream, image, -1, params, progress, alphaMask, false, ignoreAlpha);
    return;
  }
  // Other data under an icon's name must not be decoded as one: reserved 0,
  // type 1 (icon) or 2 (cursor) and at least one entry.
  const int n = GetU16LE(h + 4);
  const int type = GetU16LE(h + 2);
  if (GetU16LE(h) != 0 || (type != 1 && type != 2) || n == 0) {
    progress.Abort();
    return;
  }
  const int index = params.IcoImageIndex;
  // An index outside the directory returns without setting the abort flag.
  if (index < 0 || index >= n) return;

  params.IcoSizes.fill(TIESize{});
  params.IcoBitCounts.fill(0);
  // At most 16 entries are listed. A missing bit count comes from the colour count (16 colours
  // give 4); with neither, it is 24.
  const int listed = std::min(n, 16);
  for (int i = 0; i < listed; ++i) {
    uint8_t p[kEntrySize];
    if (stream.Read(p, sizeof p) != sizeof p) {
      progress.Abort();
      return;
    }
    const DirEntry e = ParseEntry(p);
    params.IcoSizes[i] = TIESize{e.width, e.height};
    params.IcoBitCounts[i] = e.bits != 0 ? e.bits : e.colours != 0 ? Log2(e.colours) : 24;
  }
  uint8_t p[kEntrySize];
  // The chosen entry is read again from its own slot, so indexes past 16 still work.
  stream.SetPosition(start + kHeaderSize + int64_t(kEntrySize) * index);
  if (stream.Read(p, sizeof p) != sizeof p) {
    progress.Abort();
    return;
  }
  const DirEntry e = ParseEntry(p);

  if (int64_t(e.offset) >= stream.Size() - start) {
    progress.Abort();
    return;
  }
  stream.SetPosition(start + e.offset);
  uint8_t hb[bmp::kHeaderBufferSize] = {};
  if (stream.Read(hb, 8) != 8) {
    progress.Abort();
    return;
  }
  // Vista and later icons store large images as whole PNG streams.
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(hb, kPng, 8) == 0) {
    stream.SetPosition(start + e.offset);
    PNGReadStream(stream, image, params, paramsOnly, progress);
    return;
  }
  // The header says its own size (40, or 108 / 124 with colour-space fields);
  // the palette follows it.
  const uint32_t headerSize = GetU32LE(hb);
  // The 8 bytes already read count toward the header. Only the first kHeaderBufferSize bytes are
  // parsed, and the seek below skips the rest so the palette starts in the right place.
  if (headerSize < bmp::kInfoHeaderSize || headerSize > stream.Remaining() + 8) {
    progress.Abort();
    return;
  }
  const uint32_t take = std::min(headerSize, bmp::kHeaderBufferSize);
  if (stream.Read(hb + 8, take - 8) != take - 8) {
    progress.Abort();
    return;
  }
  stream.SetPosition(start + e.offset + headerSize);
  const bmp::InfoHeader ih = bmp::ParseInfoHeader(hb);
  const auto dpi = [](int32_t ppm) {
    // Pixels per metre to dots per inch: 3780 gives 96.01, rounded to 96; results under 1 use the
    // default.
    const int v = static_cast<int>(std::nearbyint(ppm / 100.0 * 2.54));
    return v < 1 ? kDefaultDpi : v;
  };
  params.SetDpiX(dpi(ih.ppmX));
  params.SetDpiY(dpi(ih.ppmY));

  int b = e.bits;
  if (ih.bits != 0) b = ih.bits;
  if (b == 0) b = Log2(e.colours);
  if (b == 0) {
    progress.Abort();
    return;
  }
  // Depths above 8 are reported as 8-bit samples: four for 32, three for any other.
  params.BitsPerSample = b <= 8 ? b : 8;
  params.SamplesPerPixel = b <= 8 ? 1 : b == 32 ? 4 : 3;

  // A 0 in the directory defers to the info header, whose height covers both colour rows and AND
  // mask and so is halved. Example: directory 32, header 48 by 96 gives 48 by 48.
  int64_t w = e.width != 0 ? e.width : ih.width;
  int64_t ht = e.height != 0 ? e.height : ih.height / 2;
  if (e.width != 0 && ih.width != 0 && ih.width != e.width && ih.width < 2048 && ih.height < 2048) {
    w = ih.width;
    ht = ih.height / 2;
  }
  params.Width = static_cast<int32_t>(w);
  params.Height = static_cast<int32_t>(ht);

  // The palette has 1 << b four-byte entries, of which the first three bytes are kept. Entries
  // read before a short read stay in ColorMap.
  if (b <= 8) {
    const int entries = 1 << b;
    std::vector<uint8_t> table(size_t(entries) * 4);
    const size_t got = stream.Read(table.data(), table.size());
    params.ColorMap.clear();
    for (size_t i = 0; i + 4 <= got; i += 4)
      params.ColorMap.push_back(TRGB{table[i], table[i + 1], table[i + 2]});
    if (got != table.size()) {
      progress.Abort();
      return;
    }
  }
  if (paramsOnly) return;

  // Only these depths have pixels to read; anything else would leave an
  // empty picture that claims to be the icon.
  if (b != 1 && b != 4 && b != 8 && b != 24 && b != 32) {
    progress.Abort();
    return;
  }
  const int64_t xorLen = bmp::RowBytes(w, b);
  const int64_t andLen = bmp::RowBytes(w, 1);
  const int64_t avail = stream.Remaining();
  // Rows hold 8 / b pixels a byte: a wide header cannot claim more than the file holds.
  const int64_t maxPixels = avail * 8 / b;
  if (!IEImageSizeAllowed(w, ht, maxPixels)) {
    progress.Abort();
    return;
  }
  const int iw = static_cast<int>(w), ih32 = static_cast<int>(ht);
  std::unique_ptr<TIEBitmap> mask;
  try {
    // 1-bit images stay 1-bit and their rows are copied as stored; others become RGB24. The mask
    // starts fully opaque.
    image.Allocate(iw, ih32, b == 1 ? ie1bit : ieRGB24);
    if (!ignoreAlpha) {
      mask = std::make_unique<TIEBitmap>();
      mask->Allocate(iw, ih32, ie8gray);
      mask->Fill(255);
    }
  } catch (...) {
    // Out of memory included: a reader fails the file, never the program.
    progress.Abort();
    return;
  }

  TIEBufferedReader in(stream);
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(xorLen, andLen)));
  const auto& map = params.ColorMap;
  bool transparent = false;
  bool shortData = false;
  const bool readAnd = b <= 8;
  progress.per1 = 100.0 / (readAnd ? 2.0 * ih32 : ih32);
  for (int i = 0; i < ih32 && !shortData; ++i) {
    // Rows are stored bottom to top.
    const int y = ih32 - 1 - i;
    progress.ReportUnits(i);
    const size_t got = in.Read(buf.data(), static_cast<size_t>(xorLen));
    if (got != static_cast<size_t>(xorLen)) {
      // A short row is zero-filled and kept; the loop stops after it and the abort flag is set at
      // the end.
      std::memset(buf.data() + got, 0, static_cast<size_t>(xorLen) - got);
      shortData = true;
    }
    uint8_t* d = image.Scanline(y);
    const uint8_t* s = buf.data();
    switch (b) {
      case 1:
        std::memcpy(d, s, static_cast<size_t>(xorLen));
        break;
      case 4:
      case 8:
        for (int x = 0; x < iw; ++x) {
          // In 4-bit rows the high nibble is the left pixel; an index past the palette gives
          // TRGB{}.
          const int k = b == 8 ? s[x] : (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
          const TRGB c = k < static_cast<int>(map.size()) ? map[k] : TRGB{};
          std::memcpy(d + 3 * x, &c, 3);
        }
        break;
      case 24:
        std::memcpy(d, s, size_t(iw) * 3);
        break;
      case 32: {
        uint8_t* a = mask ? mask->Scanline(y) : nullptr;
        for (int x = 0; x < iw; ++x) {
          d[3 * x] = s[4 * x];
          d[3 * x + 1] = s[4 * x + 1];
          d[3 * x + 2] = s[4 * x + 2];
          if (a) {
            a[x] = s[4 * x + 3];
            transparent |= a[x] != 255;
          }
        }
        break;
      }
    }
    if (progress.Aborted()) return;
  }

  // Only palette depths read the AND mask, and only after complete colour rows.
  if (readAnd && !shortData) {
    const TRGB bg = params.IcoBackground;
    const bool whiteBg = bg == TRGB{255, 255, 255};
    for (int i = 0; i < ih32; ++i) {
      const int y = ih32 - 1 - i;
      progress.ReportUnits(ih32 + i);
      if (!in.ReadExact(buf.data(), static_cast<size_t>(andLen))) {
        shortData = true;
        break;
      }
      uint8_t* a = mask ? mask->Scanline(y) : nullptr;
      uint8_t* d = image.Scanline(y);
      for (int x = 0; x < iw; ++x) {
        // A set bit makes the pixel transparent: its mask value becomes 0 and its colour becomes
        // IcoBackground. At 1 bit, the pixel bit is inverted only when the background is white.
        if (!Bit(buf.data(), x)) continue;
        if (a) a[x] = 0;
        transparent = true;
        if (b == 1) {
          const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
          if (whiteBg) d[x >> 3] ^= m;
        } else {
          std::memcpy(d + 3 * x, &bg, 3);
        }
      }
      if (progress.Aborted()) return;
    }
  }
  if (shortData) progress.Abort();
  // The mask is handed out only if some pixel is not fully opaque.
  if (mask && transparent && alphaMask) {
    mask->SetAlphaFull(false);
    *alphaMask = std::move(mask);
  }
}

void ICOReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  std::unique_ptr<TIEBitmap> mask;
  try {
    ICOReadStream(stream, image, params, false, &mask, progress, false);
  } catch (...) {
    progress.Abort();
    return;
  }
  // The PNG path leaves no mask, and the size check keeps a mask of other dimensions out of the
  // alpha channel.
  if (mask && mask->Width() == image.Width() && mask->Height() == image.Height()) {
    image.AlphaChannel().CopyFrom(*mask);
    image.AlphaChannel().SetAlphaFull(false);
  }
}

}  // namespace pv
