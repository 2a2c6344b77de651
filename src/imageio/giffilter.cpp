/*
 * Writes one GIF frame and reads one chosen frame out of a GIF stream. Writing turns the image
 * into one palette index per pixel, either black/white at 1 bit or through the quantiser with the
 * last entry set aside for transparent pixels. It then emits header, global table, graphic control
 * extension, descriptor, LZW data, comments and trailer. Reading walks every block, keeps the
 * graphic control that precedes the wanted frame, gathers comments, decodes only frame
 * GifImageIndex into a 1-bit, 8-bit palette or RGB24 image, and counts all frames. The public
 * entry points turn allocation and library exceptions into a progress abort.
 */
#include "imageio/giffilter.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/gifformat.h"
#include "imageio/giflzw.h"
#include "imageio/iostreamutil.h"
#include "imageio/twocolour.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

using namespace gif;

namespace {

// Coded row order of a frame: coded row i is image row order[i].
std::vector<int> RowOrder(int height, bool interlaced) {
  // Each interlace pass adds the rows start, start+step and so on below height; the result is
  // always a permutation of 0..height-1.
  std::vector<int> order;
  order.reserve(size_t(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  for (const InterlacePass& p : kPasses)
    for (int y = p.start; y < height; y += p.step) order.push_back(y);
  return order;
}

int ColourDistance(const TRGB& a, const TRGB& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Picks the entry with the smallest summed channel difference; on a tie the lower index wins, and
// a count of 0 gives entry 0.
int NearestEntry(const TRGB* table, int count, const TRGB& c) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const int d = ColourDistance(table[i], c);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// Largest index an 8-bit palette image uses.
int MaxIndexUsed(const TIEBitmap& image) {
  // Starts at 0, so an empty image reports index 0.
  int m = 0;
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* s = image.Scanline(y);
    for (int x = 0; x < image.Width(); ++x) m = std::max<int>(m, s[x]);
  }
  return m;
}

void PutComments(TIEBufferedWriter& w, const std::vector<std::string>& comments) {
  // Comments that fit one sub-block share the first extension; a longer one
  // gets an extension of its own, cut into 255-byte sub-blocks, and an empty
  // one is left out, since a zero length would end the extension.
  w.Put("\x21\xFE", 2);
  for (const std::string& c : comments) {
    // ReadComment joins a full 255-byte sub-block to the one after it, so a comment of exactly 255
    // bytes sharing this extension would merge with the next; such comments take the second path
    // instead.
    if (c.empty() || c.size() >= 255) continue;
    w.Byte(static_cast<uint8_t>(c.size()));
    w.Put(c.data(), c.size());
  }
  // Always written, so with no short comments an empty extension (21 FE 00) still appears.
  w.Byte(0);
  for (const std::string& c : comments) {
    if (c.size() < 255) continue;
    w.Put("\x21\xFE", 2);
    for (size_t p = 0; p < c.size(); p += 255) {
      const size_t n = std::min<size_t>(255, c.size() - p);
      w.Byte(static_cast<uint8_t>(n));
      w.Put(c.data() + p, n);
    }
    w.Byte(0);
  }
}

void WriteFrame(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  progress.Report(0);
  const int w = image.Width(), h = image.Height();
  // Depths outside 1..8 have no GIF layout; they are written at 8 bits.
  int b = params.BitsPerSample == 1 ? 1 : params.BitsPerSample;
  if (b < 1 || b > 8) b = 8;
  // At 1 bit the table is black and white and alpha is not consulted, so
  // no entry is given up for transparency.
  const bool alpha = b > 1 && image.HasAlphaChannel();
  // Entries open to colours: with alpha at 8 bits c is 255, colours use 0..254 and index 255 marks
  // transparent pixels.
  const int c = alpha ? (1 << b) - 1 : 1 << b;
  if (alpha) params.GifHasTransparentColor = true;

  TRGB table[256] = {};
  std::vector<uint8_t> idx(size_t(w) * size_t(h));
  std::unique_ptr<TIEQuantizer> quant;
  TIEBitmap copy;
  TIEBitmap* work = &image;
  if (b == 1) {
    TRGB two[2];
    if (image.PixelFormat() != ie1bit) {
      IETwoColourForm(image, copy, two);
      work = &copy;
    }
    table[0] = TRGB{0, 0, 0};
    table[1] = TRGB{255, 255, 255};
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = work->Scanline(y);
      uint8_t* d = idx.data() + size_t(y) * w;
      // Bits are taken most significant first: pixel 10 is bit 5 of byte 1.
      for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    }
  } else if (w > 0 && h > 0) {
    const TIEBitmapFormat f = image.PixelFormat();
    // A palette image whose indices all stay below c keeps its own indices instead of being
    // remapped.
    const bool ownIndex = f == ie8pal && MaxIndexUsed(image) < c;
    // Formats the quantiser would take for grey are brought to colour first.
    if (f != ieRGB24 && f != ie8gray && !ownIndex) {
      copy.Assign(image);
      copy.SetPixelFormat(ieRGB24);
      work = &copy;
    }
    // The quantiser is given the table and c entries; the following rows are mapped through it.
    quant = std::make_unique<TIEQuantizer>(*work, table, 0, c);
    std::vector<TRGB> row(static_cast<size_t>(w));
    TIEBitmap* a = alpha ? image.AlphaChannelIfAny() : nullptr;
    for (int y = 0; y < h; ++y) {
      uint8_t* d = idx.data() + size_t(y) * w;
      if (ownIndex) {
        std::memcpy(d, work->Scanline(y), size_t(w));
      } else if (work->PixelFormat() == ieRGB24) {
        quant->MapRow(reinterpret_cast<const TRGB*>(work->Scanline(y)), d, w);
      } else {
        work->RowAsRGB(y, row.data());
        quant->MapRow(row.data(), d, w);
      }
      if (a) {
        const uint8_t* s = a->Scanline(y);
        // Any alpha below 255 becomes fully transparent: the pixel takes the reserved entry c.
        for (int x = 0; x < w; ++x)
          if (s[x] < 255) d[x] = static_cast<uint8_t>(c);
      }
    }
  }
  progress.Report(30);
  if (progress.Aborted()) return;

  // ColorToIndex is used only when rows went through the quantiser as RGB; grey, own-index and
  // 1-bit images fall back to the nearest of the first c table entries.
  const bool quantised = quant && work->PixelFormat() == ieRGB24;
  const auto entryFor = [&](const TRGB& col) {
    return quantised ? quant->ColorToIndex(col) : NearestEntry(table, c, col);
  };
  const int background = entryFor(params.GifBackground);
  const int transparent = alpha ? c : entryFor(params.GifTransparentColor);

  TIEBufferedWriter out(stream);
  uint8_t hdr[kHeaderSize] = {};
  // The six spaces appended make a short version string still supply six bytes.
  std::memcpy(hdr, (params.GifVersion + "      ").data(), 6);
  PutU16LE(hdr + 6, uint32_t(w));
  PutU16LE(hdr + 8, uint32_t(h));
  // Global-table flag, colour resolution b-1 in bits 4-6 and table size b-1 in bits 0-2; at 8 bits
  // this gives 0xF7. The aspect byte stays zero.
  hdr[10] = static_cast<uint8_t>(0x80 + (b - 1) * 16 + (b - 1));
  hdr[11] = static_cast<uint8_t>(background);
  out.Put(hdr, sizeof hdr);
  // All 2^b entries are written; ones never filled stay zero from the initialiser.
  for (int i = 0; i < (1 << b); ++i) {
    const uint8_t rgb[3] = {table[i].r, table[i].g, table[i].b};
    out.Put(rgb, 3);
  }
  uint8_t gce[8] = {kExtension, kGraphicControl, 4, 0, 0, 0, 0, 0};
  // Disposal goes to bits 2-4 and the transparency flag to bit 0: disposal 2 with transparency
  // gives 9. The last byte stays zero as the block terminator.
  gce[3] =
      static_cast<uint8_t>((params.GifDisposal & 7) * 4 + (params.GifHasTransparentColor ? 1 : 0));
  PutU16LE(gce + 4, uint32_t(params.GifDelayTime));
  gce[6] = static_cast<uint8_t>(transparent);
  out.Put(gce, sizeof gce);
  uint8_t desc[1 + kDescriptorSize] = {kImageSeparator};
  PutU16LE(desc + 1, uint32_t(params.GifXPosition));
  PutU16LE(desc + 3, uint32_t(params.GifYPosition));
  PutU16LE(desc + 5, uint32_t(w));
  PutU16LE(desc + 7, uint32_t(h));
  // No local table flag is set, so the frame uses the global table just written.
  desc[9] = params.GifInterlaced ? kInterlaced : 0;
  out.Put(desc, sizeof desc);
  // The LZW encoders write to the stream directly, not through this buffer, so everything buffered
  // so far must reach the stream first or the blocks would land out of order.
  if (!out.Flush()) progress.Abort();
  progress.Report(70);
  if (progress.Aborted()) return;

  // Rows are put into coded order: coded row i holds image row order[i]. A single row needs no
  // reordering.
  if (params.GifInterlaced && h > 1) {
    std::vector<uint8_t> walk(idx.size());
    const std::vector<int> order = RowOrder(h, true);
    for (int i = 0; i < h; ++i)
      std::memcpy(walk.data() + size_t(i) * w, idx.data() + size_t(order[i]) * w, size_t(w));
    idx.swap(walk);
  }
  if (params.GifLzwEncoder) {
    // A caller-supplied encoder's outcome is not checked; only the built-in one can abort the
    // write.
    params.GifLzwEncoder(idx.data(), idx.size(), stream, b);
  } else if (!GifLzwEncode(idx.data(), idx.size(), stream, b)) {
    progress.Abort();
    return;
  }

  // Comments and trailer follow the image data through the same buffered writer.
  PutComments(out, params.GifComments);
  out.Byte(kTrailer);
  if (!out.Flush()) progress.Abort();
  if (!progress.Aborted()) progress.Report(100);
}

// ---------------------------------------------------------------------------
// Reading

// The buffered reader with a count of what it delivered.
class Source {
 public:
  // Left() is measured against what the stream reported as remaining when the reader was built.
  explicit Source(TStream& s) : r_(s), total_(s.Remaining()) {}
  int Byte() {
    const int b = r_.Byte();
    // A negative result means the data ended and is not counted.
    if (b >= 0) ++used_;
    return b;
  }
  bool Read(void* p, size_t n) {
    const size_t got = r_.Read(p, n);
    used_ += int64_t(got);
    return got == n;
  }
  int64_t Left() const { return total_ - used_; }

  // Sub-blocks up to the zero-length one, appended to *into when given;
  // false when the data end first.
  bool SubBlocks(std::vector<uint8_t>* into) {
    uint8_t block[255];
    for (;;) {
      const int n = Byte();
      if (n < 0) return false;
      if (n == 0) return true;
      if (!Read(block, size_t(n))) return false;
      if (into) into->insert(into->end(), block, block + n);
    }
  }

 private:
  TIEBufferedReader r_;
  int64_t total_;
  int64_t used_ = 0;
};

void ReadTable(Source& src, TRGB* table, int count) {
  uint8_t rgb[768];
  // One short read zeroes the whole table instead of keeping a partial one.
  const bool ok = src.Read(rgb, size_t(count) * 3);
  for (int i = 0; i < count; ++i)
    table[i] = ok ? TRGB{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]} : TRGB{};
}

void ReadComment(Source& src, std::vector<std::string>& comments) {
  // A full sub-block continues into the next one: that is how a comment
  // longer than 255 bytes is stored.
  bool continues = false;
  for (;;) {
    const int n = src.Byte();
    if (n <= 0) return;
    char block[255];
    if (!src.Read(block, size_t(n))) return;
    // Text stops at the first zero byte inside the sub-block.
    const std::string text(block, strnlen(block, size_t(n)));
    if (continues && !comments.empty())
      comments.back() += text;
    else if (!text.empty())
      comments.push_back(text);
    // A full block whose text came out empty does not carry on, so the next block starts a new
    // comment.
    continues = n == 255 && !text.empty();
  }
}

struct Control {
  uint8_t packed = 0;
  uint16_t delay = 0;
  uint8_t transparent = 0;
};

void ReadFrame(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress,
               bool ignoreAlpha, bool paramsOnly, std::unique_ptr<TIEBitmap>* alphaMask) {
  progress.Report(0);
  Source src(stream);
  uint8_t hdr[kHeaderSize];
  if (!src.Read(hdr, sizeof hdr) || std::memcmp(hdr, "GIF", 3) != 0) {
    progress.Abort();
    return;
  }
  params.GifVersion.assign(reinterpret_cast<const char*>(hdr), 6);
  const int screenW = GetU16LE(hdr + 6), screenH = GetU16LE(hdr + 8);
  params.GifScreenWidth = screenW;
  params.GifScreenHeight = screenH;
  // Byte 12 of the header holds the pixel aspect ratio.
  params.GifAspectRatio = hdr[12];
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  params.SamplesPerPixel = 1;
  TRGB global[256] = {};
  int globalBits = 0;
  if (hdr[10] & kTablePresent) {
    globalBits = (hdr[10] & kTableSizeMask) + 1;
    ReadTable(src, global, 1 << globalBits);
    // Background is looked up only through a global table; without one it keeps its previous
    // value.
    params.GifBackground = global[hdr[11]];
  }
  // Nothing after the header and table means there is no frame to find.
  if (src.Left() <= 0) {
    progress.Abort();
    return;
  }

  const int wanted = params.GifImageIndex;
  int k = 0;
  bool decoded = false;
  Control control;
  for (;;) {
    const int intro = src.Byte();
    if (intro < 0 || intro == kTrailer) break;
    if (intro == kExtension) {
      const int label = src.Byte();
      if (label < 0) break;
      // Only the graphic control met while k equals the wanted index, i.e. before that frame's
      // image block, is kept.
      if (label == kGraphicControl && k == wanted) {
        const int n = src.Byte();
        uint8_t g[255];
        if (n < 0 || !src.Read(g, size_t(n))) break;
        // A block shorter than 4 bytes resets the control to zeros; after reading the first
        // sub-block, SubBlocks consumes the rest up to the terminator.
        control = n >= 4 ? Control{g[0], GetU16LE(g + 1), g[3]} : Control{};
        if (!src.SubBlocks(nullptr)) break;
      } else if (label == kComment) {
        // Comments from every extension in the file are appended to GifComments, which is not
        // cleared here.
        ReadComment(src, params.GifComments);
      } else if (!src.SubBlocks(nullptr)) {
        break;
      }
      continue;
    }
    if (intro != kImageSeparator) break;  // not a block: the data end here
    uint8_t d[kDescriptorSize];
    if (!src.Read(d, sizeof d)) break;
    TRGB local[256] = {};
    int localBits = 0;
    if (d[8] & kTablePresent) {
      localBits = (d[8] & kTableSizeMask) + 1;
      ReadTable(src, local, 1 << localBits);
    }
    // Skipped frames still cost their code-size byte and data sub-blocks, and are counted even
    // when their data are cut short.
    if (k != wanted || paramsOnly) {
      if (src.Byte() < 0 || !src.SubBlocks(nullptr)) {
        ++k;
        break;
      }
      ++k;
      continue;
    }
    ++k;
    progress.Report(30);
    if (progress.Aborted()) return;
    const TRGB* table = localBits ? local : global;
    // The local table wins, then the global one; with neither, 8 bits over an all-zero table.
    const int bits = localBits ? localBits : globalBits > 0 ? globalBits : 8;
    const int fw = GetU16LE(d + 4), fh = GetU16LE(d + 6);
    const bool interlaced = (d[8] & kInterlaced) != 0;
    // The transparent index reads from a 256-entry table, so any byte value stays in bounds.
    params.GifTransparentColor = table[control.transparent];
    params.GifXPosition = GetU16LE(d);
    params.GifYPosition = GetU16LE(d + 2);
    params.Width = fw;
    params.Height = fh;
    params.GifDelayTime = control.delay;
    params.GifHasTransparentColor = (control.packed & 1) != 0;
    params.GifInterlaced = interlaced;
    params.GifDisposal = static_cast<uint8_t>((control.packed >> 2) & 7);
    params.ColorMap.assign(table, table + (1 << bits));
    params.BitsPerSample = bits;

    const int m = src.Byte();
    std::vector<uint8_t> data;
    // A code size outside 2..9 leaves the data unread; data that end before
    // their terminator and frames bigger than the screen are lies too.
    if (m < 2 || m > 9 || !src.SubBlocks(&data) || fw > screenW || fh > screenH ||
        !IEImageSizeAllowed(fw, fh, GifLzwMaxPixels(data.size(), m)) ||
        ((fw > 65000 || fh > 65000) && src.Left() < 2000)) {
      progress.Abort();
      return;
    }
    // Zero-filled, so pixels a failing decoder leaves unwritten read as index 0.
    std::vector<uint8_t> idx(size_t(fw) * size_t(fh));
    const bool ok = params.GifLzwDecoder
                        ? params.GifLzwDecoder(data.data(), data.size(), idx.data(), idx.size(), m)
                        : GifLzwDecode(data.data(), data.size(), idx.data(), idx.size(), m);
    // The coded data are released before the image is allocated.
    data = {};

    const bool black0 = table[0] == TRGB{0, 0, 0} && table[1] == TRGB{255, 255, 255};
    const bool white0 = table[0] == TRGB{255, 255, 255} && table[1] == TRGB{0, 0, 0};
    // A 1-bit frame becomes a 1-bit bitmap only when its table is exactly black and white, in
    // either order.
    const bool mono = bits == 1 && (black0 || white0);
    if (mono) {
      image.Allocate(fw, fh, ie1bit);
    } else if (params.NativePixelFormat) {
      image.Allocate(fw, fh, ie8pal);
      // All 256 table entries are copied, with 2^bits of them marked as used.
      image.CopyPaletteFrom(table, 256);
      image.SetPaletteColours(1 << bits);
    } else {
      image.Allocate(fw, fh, ieRGB24);
    }
    const std::vector<int> order = RowOrder(fh, interlaced);
    // An index image with white at 0 stores as its inverse.
    const uint8_t flip = white0 ? 0xFF : 0;
    for (int i = 0; i < fh; ++i) {
      const uint8_t* s = idx.data() + size_t(i) * fw;
      // order maps coded rows back to image rows, undoing interlacing.
      uint8_t* row = image.Scanline(order[i]);
      if (mono) {
        std::memset(row, 0, size_t(image.RowLength()));
        for (int x = 0; x < fw; ++x)
          row[x >> 3] |= static_cast<uint8_t>((s[x] & 1) << (7 - (x & 7)));
        for (int x = 0; x < (fw + 7) / 8; ++x) row[x] ^= flip;
        // Inverting also set the padding bits past the width; this clears them. At width 10 the
        // mask is 0xC0, keeping the two real pixels of byte 1.
        if (flip && (fw & 7)) row[fw >> 3] &= static_cast<uint8_t>(0xFF00 >> (fw & 7));
      } else if (params.NativePixelFormat) {
        std::memcpy(row, s, size_t(fw));
      } else {
        TRGB* p = reinterpret_cast<TRGB*>(row);
        for (int x = 0; x < fw; ++x) p[x] = table[s[x]];
      }
    }
    if (!ignoreAlpha && params.GifHasTransparentColor && alphaMask) {
      // Transparent pixels get 0 and all others 255.
      auto mask = std::make_unique<TIEBitmap>(fw, fh, ie8gray);
      bool any = false;
      for (int i = 0; i < fh; ++i) {
        const uint8_t* s = idx.data() + size_t(i) * fw;
        uint8_t* a = mask->Scanline(order[i]);
        for (int x = 0; x < fw; ++x) {
          const bool t = s[x] == control.transparent;
          a[x] = t ? 0 : 255;
          any |= t;
        }
      }
      // A mask with no transparent pixel is dropped.
      if (any) *alphaMask = std::move(mask);
    }
    decoded = true;
    // The decoded part of a failing frame is kept in the image and mask before the abort.
    if (!ok) {
      progress.Abort();
      return;
    }
    progress.Report(70);
    if (progress.Aborted()) return;
  }
  // After the wanted frame the loop goes on skipping later frames, so k counts every frame up to
  // the trailer or first unreadable block.
  params.SetImageCount(k);
  // A frame index past the last frame finds nothing to load.
  if (!decoded && !paramsOnly) {
    progress.Abort();
    return;
  }
  progress.Report(100);
}

}  // namespace

void GIFWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress) {
  // An abort already set before the call leaves the stream untouched.
  if (progress.Aborted()) return;
  try {
    WriteFrame(stream, image, params, progress);
  } catch (const std::bad_alloc&) {
    progress.Abort();
  } catch (const Exception&) {
    progress.Abort();
  }
}

void GIFWritePath(const std::string& path, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  // The file is created even if the write then aborts.
  TFileStream file(path, fmCreate);
  GIFWriteStream(file, image, params, progress);
}

void GIFReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress,
                   bool ignoreAlpha, bool paramsOnly, std::unique_ptr<TIEBitmap>* alphaMask) {
  try {
    ReadFrame(stream, image, params, progress, ignoreAlpha, paramsOnly, alphaMask);
  } catch (const std::bad_alloc&) {
    progress.Abort();
  } catch (const Exception&) {
    progress.Abort();
  }
}

void GIFReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  std::unique_ptr<TIEBitmap> mask;
  GIFReadStream(stream, image, params, progress, false, false, &mask);
  // The mask is applied only when it matches the image's size.
  if (mask && mask->Width() == image.Width() && mask->Height() == image.Height()) {
    image.AlphaChannel().CopyFrom(*mask);
    image.AlphaChannel().SetAlphaFull(false);
  }
}

bool IsGIFStream(TStream& stream) {
  const int64_t pos = stream.Position();
  char sig[3] = {};
  const size_t got = stream.Read(sig, 3);
  // The position is restored whether or not the signature matched; only the three-byte signature
  // is checked, not the version.
  stream.SetPosition(pos);
  return got == 3 && std::memcmp(sig, "GIF", 3) == 0;
}

}  // namespace pv
