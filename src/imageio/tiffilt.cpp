/*
 * Converts between TIFF pages in a stream and TIEBitmap images, on top of the directory reader and
 * writer. A write runs Write, then Normalise, which settles the working image, the parameters and
 * a TLayout. WriteTags then adds the tags and calls WriteStrips or WriteJpeg for the image data;
 * after that the directory is written and the header or a page link is patched to point at it. A
 * read runs Read and Walk to find the page asked for, fills the parameters, checks the layout,
 * allocates the image and passes each strip or tile through ReadUnit and ConvertRow.
 */
#include "imageio/tiffilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imageio/exif.h"
#include "imageio/iostreamutil.h"
#include "imageio/jpegfilt.h"
#include "imageio/packbits.h"
#include "imageio/tifccitt.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffformat.h"
#include "imageio/tiflzw.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "platform/numeric.h"
#include "platform/streams.h"

namespace pv {

using namespace tiff;

namespace {

// ===========================================================================
// Writing

// Photometric states of the writer.
enum TState : int {
  // Values equal the file's Photometric codes except stLab, which is 7 like the parameter code for
  // Lab. WriteTags turns each state into the file code, and stWhiteIsZero marks CCITT pages.
  stWhiteIsZero = 0,
  stGrey = 1,
  stRgb = 2,
  stPalette = 3,
  stCmyk = 5,
  stYCbCr = 6,
  stLab = 7
};

// How each row of the working image is laid out in the file.
enum class TRowKind { Bits, Grey8, Grey16, Index, Cmyk24, CmykImage, Lab, Rgb, Rgb48 };

// The page layout that Normalise settles and the later steps follow. compression holds the file
// code and state the photometric state. invert flips bilevel rows for the CCITT coders, jpegSpace
// is passed to the JPEG writer, and kind selects the conversion in PrepareRow. One file pixel
// takes bits x samples bits.
struct TLayout {
  uint16_t compression = kNone;
  int state = stRgb;
  bool invert = false;
  int bits = 8;     // per sample
  int samples = 3;  // per pixel
  bool alpha = false;
  bool predictor = false;
  int t4Options = 0;
  uint8_t jpegSpace = 2;
  TRowKind kind = TRowKind::Rgb;
};

// Scans the alpha rows and stops at the first value below 255. A missing, empty or fully opaque
// channel gives false, so no extra sample is written for it.
bool AlphaNotFull(TIEBitmap& image) {
  TIEBitmap* a = image.AlphaChannelIfAny();
  if (!a || a->IsEmpty()) return false;
  for (int y = 0; y < a->Height(); ++y) {
    const uint8_t* p = a->Scanline(y);
    for (int x = 0; x < a->Width(); ++x)
      if (p[x] != 255) return true;
  }
  return false;
}

// The two-colour 1-bit form of an image with exactly two colours: the darker
// one (the first met on a tie) becomes 0. False for any other image.
bool TwoColourForm(TIEBitmap& image, TIEBitmap& out) {
  // Colours are compared after RowAsRGB, so images of any pixel format can qualify. The scan stops
  // at the third distinct colour, so a busy image costs only a partial pass.
  const int w = image.Width(), h = image.Height();
  std::vector<TRGB> row(static_cast<size_t>(w));
  TRGB colours[2];
  int found = 0;
  for (int y = 0; y < h; ++y) {
    image.RowAsRGB(y, row.data());
    for (const TRGB& c : row) {
      // The found tests keep unset slots of colours out of the comparisons.
      if (found > 0 && c == colours[0]) continue;
      if (found > 1 && c == colours[1]) continue;
      if (found == 2) return false;
      colours[found++] = c;
    }
  }
  if (found != 2) return false;
  const TRGB dark = GrayOf(colours[1]) < GrayOf(colours[0]) ? colours[1] : colours[0];
  // Every pixel that is not the dark colour gets a 1 bit, so the lighter colour is the set one.
  out.Allocate(w, h, ie1bit);
  for (int y = 0; y < h; ++y) {
    image.RowAsRGB(y, row.data());
    uint8_t* d = out.Scanline(y);
    // Rows are cleared first because the loop below only sets bits; this also leaves the padding
    // bits past the width at zero.
    std::memset(d, 0, static_cast<size_t>((w + 7) / 8));
    for (int x = 0; x < w; ++x)
      if (!(row[static_cast<size_t>(x)] == dark))
        d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return true;
}

// Packs the low `bits` bits of each value, most significant first.
void PackValues(const uint8_t* values, int count, int bits, uint8_t* out) {
  // Bits collect in acc, and a byte goes out whenever at least eight are held; a partial last byte
  // is left-aligned and padded with zeros. Example with bits = 2 and values 3, 1, 2, 0: the pairs
  // 11 01 10 00 give the single byte 0xD8.
  uint32_t acc = 0;
  int n = 0;
  size_t o = 0;
  for (int i = 0; i < count; ++i) {
    acc = acc << bits | (values[i] & ((1u << bits) - 1));
    n += bits;
    if (n >= 8) {
      n -= 8;
      out[o++] = static_cast<uint8_t>(acc >> n);
    }
  }
  if (n > 0) out[o] = static_cast<uint8_t>(acc << (8 - n));
}

// One page write. work_ starts as the caller's image and moves to copy_ at the first conversion,
// so format changes never alter the caller's bitmap. Normalise fills the members, and the later
// steps read them.
class TTiffWriter {
 public:
  TTiffWriter(TStream& s, TIEBitmap& image, TProgressRec& progress, TIOParamsVals& p)
      : s_(s), image_(image), progress_(progress), p_(p) {}
  int Write(bool insert);

 private:
  void Normalise();
  // Copies the working image once; later calls keep using the same copy.
  void Own() {
    if (!copy_) {
      copy_ = std::make_unique<TIEBitmap>();
      copy_->Assign(*work_);
      work_ = copy_.get();
    }
  }
  // No copy is made when the working image is already 24-bit colour.
  void ToRGB24() {
    if (work_->PixelFormat() == ieRGB24) return;
    Own();
    work_->SetPixelFormat(ieRGB24);
  }
  void BuildQuantizer(int bits);
  void PrepareRow(int y, uint8_t* out);
  void WriteStrips(TTiffDirWriter& dir);
  void WriteJpeg(TTiffDirWriter& dir);
  void WriteTags(TTiffDirWriter& dir);

  TStream& s_;
  TIEBitmap& image_;
  TProgressRec& progress_;
  TIOParamsVals& p_;
  TIEBitmap* work_ = nullptr;
  std::unique_ptr<TIEBitmap> copy_;
  std::unique_ptr<TIEQuantizer> quant_;
  // Filled by the quantizer; WriteTags writes its first 2^bits entries as the ColorMap tag.
  std::vector<TRGB> colorMap_ = std::vector<TRGB>(256);
  TLayout l_;
  std::vector<uint8_t> scratch_;
  // Stream position of the TIFF header, which is the base of every offset in the directory; it is
  // 0 when a page is inserted into an existing file.
  int64_t start_ = 0;
};

// Works on 24-bit colour and asks for at most 2^bits colours, with bits above 8 counted as 8: 4
// bits give 16 colours and 16 bits give 256. The map is cleared first, so entries the quantizer
// does not fill stay zero.
void TTiffWriter::BuildQuantizer(int bits) {
  ToRGB24();
  std::fill(colorMap_.begin(), colorMap_.end(), TRGB{});
  quant_ = std::make_unique<TIEQuantizer>(*work_, colorMap_.data(), 0,
                                          std::min(1 << std::min(bits, 8), 256));
}

// Must run before WriteTags. Steps 1.1 to 1.4 rewrite the caller's parameters in place to the
// values actually used, and steps 1.5 and 1.6 pick the compression. The rest fixes the row kind,
// bits and samples from the working image's pixel format.
void TTiffWriter::Normalise() {
  TIOParamsVals& P = p_;
  work_ = &image_;
  // Formats without a row layout of their own travel as 24-bit colour.
  const TIEBitmapFormat f0 = image_.PixelFormat();
  if (f0 == ie8pal || f0 == ie32f || f0 == ieCIELab) ToRGB24();

  // 1.1 the working image
  if (!(P.BitsPerSample == 1 && P.SamplesPerPixel == 1)) {
    // 1.1: only a request for one 1-bit sample keeps or makes a bilevel image; any other request
    // turns a bilevel image into colour.
    if (work_->PixelFormat() == ie1bit) ToRGB24();
  } else if (work_->PixelFormat() != ie1bit) {
    // An image with exactly two colours keeps its own split; any other image goes through the
    // library's 1-bit conversion on a copy.
    auto two = std::make_unique<TIEBitmap>();
    if (TwoColourForm(*work_, *two)) {
      copy_ = std::move(two);
      work_ = copy_.get();
    } else {
      Own();
      work_->SetPixelFormat(ie1bit);
    }
  }
  // 1.2 single samples of 2 to 8 or 16 bits: grey or a palette
  const int bps0 = P.BitsPerSample;
  // Example: 4 bits and one sample on a colour image builds a 16-colour quantizer. All-grey
  // colours give photometric 1 and others a palette (3). Parameter compressions other than 5 (LZW)
  // and 8 (PackBits) are reset to 0, which means none.
  if (P.SamplesPerPixel == 1 && ((bps0 >= 2 && bps0 <= 8) || bps0 == 16)) {
    const TIEBitmapFormat f = work_->PixelFormat();
    bool grey = true;
    if (f != ie8gray && f != ie16gray) {
      BuildQuantizer(bps0);
      grey = quant_->Grey();
    }
    if (P.TiffCompression != 5 && P.TiffCompression != 8) P.TiffCompression = 0;
    P.TiffPhotometric = grey ? 1 : 3;
    // Palette indexes stop at 8 bits, so a 16-bit palette request falls back to 8.
    if (!grey && P.BitsPerSample == 16) P.BitsPerSample = 8;
  }
  // 1.3
  const TIEBitmapFormat wf = work_->PixelFormat();
  // 1.3 reconciles photometric with the sample layout. RGB48 is applied both before and after the
  // rule for depths above 8 bits, which would otherwise set it back to 8-bit RGB. A CMYK image
  // always ends as four 8-bit samples.
  if (P.TiffPhotometric == 3 && P.SamplesPerPixel > 1) P.TiffPhotometric = 2;
  if (wf == ieRGB48) P.SamplesPerPixel = 3, P.BitsPerSample = 16, P.TiffPhotometric = 2;
  if (P.BitsPerSample > 8 && P.SamplesPerPixel != 1)
    P.SamplesPerPixel = 3, P.BitsPerSample = 8, P.TiffPhotometric = 2;
  // Grey or WhiteIsZero with three 8-bit samples is written as RGB, and RGB with one 1-bit sample
  // as grey.
  if ((P.TiffPhotometric == 0 || P.TiffPhotometric == 1) && P.BitsPerSample == 8 &&
      P.SamplesPerPixel == 3)
    P.TiffPhotometric = 2;
  if (P.TiffPhotometric == 2 && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
    P.TiffPhotometric = 1;
  // YCbCr survives only with compression code 7, though step 1.5 can still select it for either
  // JPEG code through the colour space parameter.
  if (P.TiffPhotometric == 6 && P.TiffCompression != 7) P.TiffPhotometric = 2;
  if (P.TiffPhotometric == 2 && P.SamplesPerPixel > 3) P.SamplesPerPixel = 3;
  if (wf == ieRGB48) P.SamplesPerPixel = 3, P.BitsPerSample = 16, P.TiffPhotometric = 2;
  if (wf == ieCMYK) P.SamplesPerPixel = 4, P.BitsPerSample = 8, P.TiffPhotometric = 5;
  // 1.4
  int state = stRgb;
  // 1.4: parameter photometric codes become writer states; 2, 4, 6 and unknown codes all mean RGB
  // here, and CMYK forces four samples.
  switch (P.TiffPhotometric) {
    case 0:
    case 1:
      state = stGrey;
      break;
    case 3:
      state = stPalette;
      break;
    case 5:
      state = stCmyk;
      P.SamplesPerPixel = 4;
      break;
    case 7:
      state = stLab;
      break;
    default:
      break;
  }
  // Saved so that step 1.6 can return to it when a CCITT request is dropped.
  const int photoState = state;
  // 1.5
  bool jpeg = false;
  // 1.5: the parameter codes are the ones the reader produces. 0 is none and 1 Huffman; 2 and 3
  // are Group 3, with 3 meaning two-dimensional coding (T4 option bit 0). 4 is Group 4, 5 LZW, 6
  // old-style JPEG, 7 JPEG and 8 PackBits; any other code writes uncompressed data.
  switch (P.TiffCompression) {
    case 1:
      l_.compression = kHuffman;
      break;
    case 2:
    case 3:
      l_.compression = kGroup3;
      l_.t4Options = P.TiffCompression == 3 ? 1 : 0;
      break;
    case 4:
      l_.compression = kGroup4;
      break;
    case 5:
      l_.compression = kLzw;
      break;
    case 6:
    case 7: {
      l_.compression = P.TiffCompression == 6 ? kOldJpeg : kJpeg;
      jpeg = true;
      // The JPEG colour space parameter sets both the state and the space passed to the JPEG
      // writer. Values above 4 act as 4, which means the RGB state with space 0. Example: 2 gives
      // the YCbCr state and space 2.
      static const int kStates[5] = {stRgb, stGrey, stYCbCr, stCmyk, stRgb};
      const uint8_t cs = P.TiffJpegColorSpace <= 4 ? P.TiffJpegColorSpace : 4;
      state = kStates[cs];
      l_.jpegSpace = cs == 4 ? 0 : cs;
      break;
    }
    case 8:
      l_.compression = kPackBits;
      break;
    default:
      l_.compression = kNone;
      break;
  }
  // Every CCITT page is WhiteIsZero, and PrepareRow inverts its bits.
  const bool ccitt = l_.compression >= kHuffman && l_.compression <= kGroup4;
  if (ccitt) {
    state = stWhiteIsZero;
    l_.invert = true;
  }
  // 1.6: bilevel coders only take bilevel rows; the state goes back to the
  // photometric one (a colour page coded as WhiteIsZero would be wrong).
  if (ccitt && work_->PixelFormat() != ie1bit) {
    l_.compression = kNone;
    l_.invert = false;
    l_.t4Options = 0;
    state = photoState;
  }
  l_.state = state;

  // JPEG pages stop here: WriteJpeg encodes the whole working image, so no row kind, predictor or
  // alpha is chosen.
  if (jpeg) {
    // The JPEG coder takes colour rows; a bilevel image goes as grey.
    if (work_->PixelFormat() == ie1bit) {
      ToRGB24();
      l_.state = stGrey;
      l_.jpegSpace = 1;
    }
    l_.bits = 8;
    // Samples follow the state: grey takes 1, CMYK 4, and RGB or YCbCr 3.
    l_.samples = l_.state == stGrey ? 1 : l_.state == stCmyk ? 4 : 3;
    return;
  }

  // Each conversion below runs only when the image's own format cannot carry the chosen state, for
  // example a CMYK image whose state became RGB.
  const TIEBitmapFormat f = work_->PixelFormat();
  // A grey image written as colour gets colour rows.
  if ((f == ie8gray || f == ie16gray) && l_.state != stGrey && l_.state != stPalette) ToRGB24();
  if (f == ieCMYK && l_.state != stCmyk) ToRGB24();
  if (f == ieRGB48 && l_.state != stRgb) ToRGB24();
  const TIEBitmapFormat wf2 = work_->PixelFormat();

  // For 1-bit, grey, CMYK and RGB48 images the pixel format sets bits and samples; the requested
  // depth matters only for index and colour rows.
  if (wf2 == ie1bit) {
    l_.kind = TRowKind::Bits;
    l_.bits = 1;
    l_.samples = 1;
    // Bilevel rows without CCITT coding are written as BlackIsZero.
    if (l_.state != stWhiteIsZero) l_.state = stGrey;
  } else if (wf2 == ie8gray || wf2 == ie16gray) {
    l_.kind = wf2 == ie8gray ? TRowKind::Grey8 : TRowKind::Grey16;
    l_.bits = wf2 == ie8gray ? 8 : 16;
    l_.samples = 1;
    // A grey image meant for a palette is still written as grey.
    l_.state = stGrey;
  } else if (wf2 == ieCMYK) {
    l_.kind = TRowKind::CmykImage;
    l_.bits = 8;
    l_.samples = 4;
  } else if (wf2 == ieRGB48) {
    l_.kind = TRowKind::Rgb48;
    l_.bits = 16;
    l_.samples = 3;
  } else if (l_.state == stGrey || l_.state == stPalette) {
    // Indexes need a colour map: built here too when the parameters asked
    // for grey or palette rows with more than one sample.
    int bits = P.BitsPerSample;
    // Depths other than 1, 2, 4, 8 and 16 become 8; for example, 3 bits gives 8-bit indexes.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) bits = 8;
    if (l_.state == stPalette && bits == 16) bits = 8;
    // The quantizer from 1.2 is reused when it ran, so the grey test and the colour map come from
    // the same palette.
    if (!quant_) BuildQuantizer(bits);
    // A grey request whose colours are not all grey becomes a palette page of at most 8 bits.
    if (l_.state == stGrey && !quant_->Grey()) {
      l_.state = stPalette;
      if (bits == 16) bits = 8;
    }
    l_.kind = TRowKind::Index;
    l_.bits = bits;
    l_.samples = 1;
  } else if (l_.state == stCmyk) {
    l_.kind = TRowKind::Cmyk24;
    l_.bits = 8;
    l_.samples = 4;
  } else if (l_.state == stLab) {
    l_.kind = TRowKind::Lab;
    l_.bits = 8;
    l_.samples = 3;
  } else {
    l_.kind = TRowKind::Rgb;
    l_.bits = 8;
    l_.samples = 3;
    // An alpha channel goes out as a fourth sample only with no compression, LZW or PackBits, and
    // only when some pixel is not fully opaque.
    l_.alpha = (l_.compression == kNone || l_.compression == kLzw || l_.compression == kPackBits) &&
               AlphaNotFull(image_);
    if (l_.alpha) l_.samples = 4;
  }
  // 1.7
  l_.predictor = l_.compression == kLzw && l_.kind == TRowKind::Rgb && !l_.alpha;
}

// Fills out with one file row of the working image, in the layout l_.kind names; out holds at
// least one file row, and WriteStrips gives rowBytes + 4.
void TTiffWriter::PrepareRow(int y, uint8_t* out) {
  const int w = work_->Width();
  const uint8_t* src = work_->Scanline(y);
  switch (l_.kind) {
    case TRowKind::Bits: {
      // A row holds (w + 7) / 8 bytes. The mask after the copy keeps the w & 7 valid top bits of
      // the last byte; for w = 10 it is 0xFF00 >> 2 cut to 0xC0.
      const size_t n = static_cast<size_t>((w + 7) / 8);
      if (l_.invert)
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~src[i]);
      else
        std::memcpy(out, src, n);
      // Bits past the width are zero: white after inversion, as coders expect.
      if (w & 7) out[n - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
      break;
    }
    case TRowKind::Grey8:
      std::memcpy(out, src, static_cast<size_t>(w));
      break;
    case TRowKind::Grey16:
    // 16-bit samples are taken in memory order and written little-endian, the byte order of the
    // directory.
    case TRowKind::Rgb48: {
      const size_t words = static_cast<size_t>(w) * (l_.kind == TRowKind::Grey16 ? 1 : 3);
      for (size_t i = 0; i < words; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        PutU16LE(out + 2 * i, v);
      }
      break;
    }
    // The quantizer maps each pixel to an index. 8-bit indexes are copied; 16-bit grey stores
    // index x 257, so 255 becomes 65535; smaller depths are packed most significant first.
    case TRowKind::Index: {
      const auto* px = reinterpret_cast<const TRGB*>(src);
      scratch_.resize(static_cast<size_t>(w));
      quant_->MapRow(px, scratch_.data(), w);
      if (l_.bits == 8)
        std::memcpy(out, scratch_.data(), static_cast<size_t>(w));
      else if (l_.bits == 16)
        for (int x = 0; x < w; ++x) PutU16LE(out + 2 * x, scratch_[static_cast<size_t>(x)] * 257u);
      else
        PackValues(scratch_.data(), w, l_.bits, out);
      break;
    }
    // Inks come from 24-bit colour stored B, G, R: K = 255 - max, and each other ink is 255 -
    // channel x 255 / max. Example: r 200, g 100, b 0 give K 55, C 0, M 128, Y 255. For black, max
    // is set to 1 so the division is defined, and all four inks come out as 255.
    case TRowKind::Cmyk24:
      for (int x = 0; x < w; ++x, src += 3, out += 4) {
        const int b = src[0], g = src[1], r = src[2];
        int m = std::max({r, g, b});
        const int k = 255 - m;
        if (m == 0) m = 1;
        out[0] = static_cast<uint8_t>(255 - r * 255 / m);
        out[1] = static_cast<uint8_t>(255 - g * 255 / m);
        out[2] = static_cast<uint8_t>(255 - b * 255 / m);
        out[3] = static_cast<uint8_t>(k);
      }
      break;
    case TRowKind::CmykImage:
      // Stored inverted in memory; ink amounts in the file.
      for (int i = 0; i < 4 * w; ++i) out[i] = static_cast<uint8_t>(~src[i]);
      break;
    // L is scaled by 255/250 with rounding and capped at 255, the inverse of the reader's scaling;
    // a and b are stored as their byte values.
    case TRowKind::Lab:
      for (int x = 0; x < w; ++x, src += 3, out += 3) {
        const TCIELab lab = RGBToCIELab(TRGB{src[0], src[1], src[2]});
        out[0] = static_cast<uint8_t>(std::min(255, (lab.l * 255 + 125) / 250));
        out[1] = static_cast<uint8_t>(lab.a);
        out[2] = static_cast<uint8_t>(lab.b);
      }
      break;
    // Memory pixels are B, G, R, and the file wants R, G, B, with alpha as a fourth sample.
    case TRowKind::Rgb:
      if (l_.alpha) {
        const uint8_t* a = work_->AlphaChannel().Scanline(y);
        for (int x = 0; x < w; ++x, src += 3, out += 4) {
          out[0] = src[2];
          out[1] = src[1];
          out[2] = src[0];
          out[3] = a[x];
        }
      } else if (l_.predictor) {
        // Horizontal differencing (predictor 2): each sample minus the same sample of the previous
        // pixel, modulo 256, with the first pixel taken against zero. ReadUnit adds the
        // differences back.
        uint8_t pr = 0, pg = 0, pb = 0;
        for (int x = 0; x < w; ++x, src += 3, out += 3) {
          out[0] = static_cast<uint8_t>(src[2] - pr);
          out[1] = static_cast<uint8_t>(src[1] - pg);
          out[2] = static_cast<uint8_t>(src[0] - pb);
          pr = src[2];
          pg = src[1];
          pb = src[0];
        }
      } else {
        for (int x = 0; x < w; ++x, src += 3, out += 3) {
          out[0] = src[2];
          out[1] = src[1];
          out[2] = src[0];
        }
      }
      break;
  }
}

// Cuts the page into strips of about kStripBytes of the working image. With 1000 rows of 3000
// bytes, s = 3000000 / 524288 = 5, giving 200 rows a strip and 5 strips. Each strip is coded in
// memory and written as soon as it is complete. Its offset and byte count feed the tags added at
// the end.
void TTiffWriter::WriteStrips(TTiffDirWriter& dir) {
  const int w = work_->Width(), h = work_->Height();
  const int64_t rowBytes = (int64_t(w) * l_.bits * l_.samples + 7) / 8;
  const int64_t s = std::max<int64_t>(int64_t(h) * work_->RowLength() / kStripBytes, 1);
  const int rps = static_cast<int>(std::max<int64_t>(h / s, 1));
  const int strips = (h + rps - 1) / rps;
  std::vector<uint32_t> offsets, counts;
  offsets.reserve(static_cast<size_t>(strips));
  counts.reserve(static_cast<size_t>(strips));
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes) + 4);
  std::vector<uint8_t> strip;
  // The reserve is capped at 64 MiB; the vector still grows past it if a strip needs more.
  strip.reserve(static_cast<size_t>(std::min<int64_t>(rowBytes * rps + 1024, int64_t(1) << 26)));
  std::unique_ptr<TTiffLzwEncoder> lzw;
  std::unique_ptr<TCcittEncoder> fax;
  // A caller-supplied LZW encoder replaces the built-in one; it receives the raw rows of each
  // strip and writes straight to the stream.
  const bool hook = l_.compression == kLzw && static_cast<bool>(p_.TiffLzwEncoder);
  if (l_.compression == kLzw && !hook) lzw = std::make_unique<TTiffLzwEncoder>();
  // Group 3 with T4 option bit 0 set uses two-dimensional coding; the fill order parameter goes to
  // the encoder.
  if (l_.compression >= kHuffman && l_.compression <= kGroup4) {
    const TCcittMode mode = l_.compression == kHuffman  ? TCcittMode::Huffman
                            : l_.compression == kGroup4 ? TCcittMode::G4
                            : l_.t4Options & 1          ? TCcittMode::G3TwoD
                                                        : TCcittMode::G3OneD;
    fax = std::make_unique<TCcittEncoder>(mode, w, p_.TiffFillOrder);
  }
  // Progress advances per row. An abort or a failed write leaves the loop with no strip tags
  // added, which WriteTags then notices.
  progress_.per1 = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    if (progress_.Aborted() || dir.Failed()) return;
    progress_.ReportUnits(y);
    PrepareRow(y, row.data());
    if (l_.compression == kLzw && lzw)
      lzw->Encode(row.data(), static_cast<size_t>(rowBytes), strip);
    else if (fax)
      fax->EncodeRow(row.data(), strip);
    else if (l_.compression == kPackBits)
      PackBitsEncode(row.data(), static_cast<size_t>(rowBytes), strip, 4);
    else
      strip.insert(strip.end(), row.begin(), row.begin() + rowBytes);
    // A strip ends after every rps rows and at the last row; the coders are flushed there, so each
    // strip decodes on its own.
    if ((y + 1) % rps == 0 || y + 1 == h) {
      if (lzw) lzw->Finish(strip);
      if (fax) fax->Finish(strip);
      offsets.push_back(dir.Here());
      // The hook's byte count is measured from the stream position before and after its call.
      if (hook) {
        const uint32_t at = dir.Here();
        p_.TiffLzwEncoder(strip.data(), strip.size(), s_, 8);
        counts.push_back(dir.Here() - at);
      } else {
        dir.Put(strip.data(), strip.size());
        counts.push_back(static_cast<uint32_t>(strip.size()));
      }
      strip.clear();
    }
  }
  // Strip tags are added only when every strip was written.
  if (dir.Failed()) return;
  dir.AddLong(kRowsPerStrip, static_cast<uint32_t>(rps));
  dir.AddLongs(kStripOffsets, offsets.data(), static_cast<uint32_t>(offsets.size()));
  dir.AddLongs(kStripByteCounts, counts.data(), static_cast<uint32_t>(counts.size()));
}

// Compression 7 writes one JPEG stream straight into the file as a single strip holding every row.
// Old-style JPEG (6) encodes to memory first. The whole stream is then the interchange format, and
// the strip starts at the first SOS marker (FF DA), or at 0 when none is found.
void TTiffWriter::WriteJpeg(TTiffDirWriter& dir) {
  // Only quality, colour space and resolution reach the JPEG writer.
  TIOParamsVals scratch;
  scratch.JpegQuality = p_.TiffJpegQuality;
  scratch.JpegColorSpace = l_.jpegSpace;
  scratch.SetDpiX(p_.DpiX());
  scratch.SetDpiY(p_.DpiY());
  const uint32_t h = static_cast<uint32_t>(work_->Height());
  if (l_.compression == kJpeg) {
    const uint32_t at = dir.Here();
    JpegWriteStream(s_, *work_, scratch, progress_);
    if (progress_.Aborted()) return;
    dir.AddLong(kRowsPerStrip, h);
    dir.AddLong(kStripOffsets, at);
    dir.AddLong(kStripByteCounts, dir.Here() - at);
    return;
  }
  TMemoryStream m;
  JpegWriteStream(m, *work_, scratch, progress_);
  if (progress_.Aborted()) return;
  const std::vector<uint8_t>& j = m.Data();
  size_t sos = 0;
  // Searches for the first start-of-scan marker.
  for (size_t i = 0; i + 1 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  const uint32_t at = dir.Here();
  dir.Put(j.data(), j.size());
  dir.AddLong(kJpegInterchange, at);
  dir.AddLong(kJpegInterchangeLength, static_cast<uint32_t>(j.size()));
  dir.AddLong(kStripOffsets, at + static_cast<uint32_t>(sos));
  dir.AddLong(kStripByteCounts, static_cast<uint32_t>(j.size() - sos));
  dir.AddLong(kRowsPerStrip, h);
  dir.AddShort(kJpegProc, 1);
  // Subsampling means something only for YCbCr; elsewhere readers object.
  if (l_.state == stYCbCr) {
    const uint16_t sub[2] = {2, 2};
    dir.AddShorts(kYCbCrSubSampling, sub, 2);
  }
}

// Adds the page's tags in the order of the numbered steps. Image data are written at step 6, so
// data blocks of tags added before it lie earlier in the file. The directory writer sorts the
// entries afterwards, so this order only decides where data blocks land.
void TTiffWriter::WriteTags(TTiffDirWriter& dir) {
  TIOParamsVals& P = p_;
  // 1
  if (P.ExifHasData) {
    // With EXIF data, the EXIF writer gets the directory, the stream and the header position in
    // place of the description and resolution tags below.
    IEWriteExifTags(dir, s_, start_, P);
  } else {
    if (!P.TiffImageDescription.empty()) dir.AddAscii(kImageDescription, P.TiffImageDescription);
    // Resolution is written as whole dots per inch over 1, with unit 2 (inches).
    dir.AddRational(kXResolution, P.DpiX(), 1);
    dir.AddRational(kYResolution, P.DpiY(), 1);
    dir.AddShort(kResolutionUnit, 2);
  }
  // 2
  dir.AddLong(kImageWidth, static_cast<uint32_t>(work_->Width()));
  dir.AddLong(kImageLength, static_cast<uint32_t>(work_->Height()));
  // 3
  if (l_.samples == 1) {
    dir.AddShort(kBitsPerSample, static_cast<uint16_t>(l_.bits));
  } else {
    const uint16_t b[4] = {uint16_t(l_.bits), uint16_t(l_.bits), uint16_t(l_.bits),
                           uint16_t(l_.bits)};
    dir.AddShorts(kBitsPerSample, b, static_cast<uint32_t>(l_.samples));
  }
  // 4
  dir.AddShort(kCompression, l_.compression);
  // The state decides the Photometric code; a WhiteIsZero state on an image that is not bilevel
  // falls back to RGB.
  uint16_t photometric = kRgb;
  switch (l_.state) {
    case stWhiteIsZero:
      photometric = work_->PixelFormat() == ie1bit ? kWhiteIsZero : kRgb;
      break;
    case stGrey:
      photometric = kBlackIsZero;
      break;
    case stPalette:
      photometric = kPalette;
      break;
    case stCmyk:
      photometric = kCmyk;
      break;
    case stYCbCr:
      photometric = kYCbCr;
      break;
    case stLab:
      photometric = kCieLab;
      break;
    default:
      break;
  }
  dir.AddShort(kPhotometric, photometric);
  // 5
  if (!P.TiffDocumentName.empty()) dir.AddAscii(kDocumentName, P.TiffDocumentName);
  // CCITT pages also get a fill order of 2 or 1, contiguous planes and CleanFaxData 0.
  const bool ccitt = l_.compression >= kHuffman && l_.compression <= kGroup4;
  if (ccitt) {
    dir.AddShort(kFillOrder, P.TiffFillOrder == 2 ? 2 : 1);
    dir.AddShort(kPlanarConfig, 1);
    dir.AddShort(kCleanFaxData, 0);
  }
  // 6
  if (l_.compression == kJpeg || l_.compression == kOldJpeg)
    WriteJpeg(dir);
  else
    WriteStrips(dir);
  // Stops before the remaining tags when the data could not be written; Write then aborts.
  if (progress_.Aborted() || dir.Failed()) return;
  // 7
  dir.AddShort(kSamplesPerPixel, static_cast<uint16_t>(l_.samples));
  if (l_.alpha) dir.AddShort(kExtraSamples, 2);  // unassociated alpha
  // 8
  if (l_.predictor) dir.AddShort(kPredictor, 2);
  // 9
  if (!P.TiffPageName.empty()) dir.AddAscii(kPageName, P.TiffPageName);
  // Positions are stored as value x 10000 over 10000, clamped to 0..INT32_MAX: 5 becomes
  // 50000/10000, and a negative position becomes 0.
  auto position = [](int32_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(v) * 10000, 0, INT32_MAX));
  };
  if (P.TiffXPosition != 0) dir.AddRational(kXPosition, position(P.TiffXPosition), 10000);
  if (P.TiffYPosition != 0) dir.AddRational(kYPosition, position(P.TiffYPosition), 10000);
  // 10: the fax options only where the compression defines them
  if (l_.compression == kGroup3) dir.AddLong(kT4Options, static_cast<uint32_t>(l_.t4Options));
  if (l_.compression == kGroup4) dir.AddLong(kT6Options, 0);
  // NewSubfileType 0 marks the page as an ordinary full-resolution image.
  dir.AddLong(kNewSubfileType, 0);
  // 11
  if (P.TiffPageNumber >= 0 || P.TiffPageCount >= 0) {
    // Page number and count go out together; a negative one is written as 0 when the other is set.
    const uint16_t pn[2] = {static_cast<uint16_t>(std::max(P.TiffPageNumber, 0)),
                            static_cast<uint16_t>(std::max(P.TiffPageCount, 0))};
    dir.AddShorts(kPageNumber, pn, 2);
  }
  // 12: whole LONGs, so the entry never claims bytes that are not there
  if (P.IptcInfo.Count() > 0) {
    // Padded with zeros to a multiple of four and repacked as LONGs read little-endian; written
    // little-endian, they keep their byte order. For example, 10 bytes become 12, which is three
    // LONGs.
    std::vector<uint8_t> iptc = IEBuildIptc(P.IptcInfo, false);
    if (!iptc.empty()) {
      iptc.resize((iptc.size() + 3) / 4 * 4, 0);
      std::vector<uint32_t> longs(iptc.size() / 4);
      for (size_t i = 0; i < longs.size(); ++i) longs[i] = GetU32LE(iptc.data() + 4 * i);
      dir.AddLongs(kIptc, longs.data(), static_cast<uint32_t>(longs.size()));
    }
  }
  // 13
  if (l_.state == stPalette) {
    // The map has 2^bits entries for each of red, green and blue, in that order. Each byte is
    // multiplied by 257, so 255 maps to 65535, and entries past 256 stay zero.
    const size_t n = size_t(1) << l_.bits;
    std::vector<uint16_t> map(3 * n, 0);
    for (size_t i = 0; i < n && i < 256; ++i) {
      map[i] = static_cast<uint16_t>(colorMap_[i].r * 257);
      map[n + i] = static_cast<uint16_t>(colorMap_[i].g * 257);
      map[2 * n + i] = static_cast<uint16_t>(colorMap_[i].b * 257);
    }
    dir.AddShorts(kColorMap, map.data(), static_cast<uint32_t>(map.size()));
  }
}

// Writes one page. A fresh write puts an 8-byte placeholder header at the current position and
// patches it at the end. An insert appends the page at the end of a little-endian file and
// rewrites the one link that must point at it. Returns the page count of the file, which is 1 for
// a fresh write, or 0 after aborting.
int TTiffWriter::Write(bool insert) {
  start_ = insert ? 0 : s_.Position();
  const int64_t start = start_;
  int pages = 1;
  int64_t linkPos = 4;
  uint32_t linkValue = 0;
  if (insert) {
    TTiffDirReader r(s_, 0);
    uint8_t head[2] = {0, 0};
    s_.SetPosition(0);
    // The stream must start with II, since everything is written little-endian.
    if (s_.Read(head, 2) != 2 || head[0] != 'I' || head[1] != 'I' || !r.ReadHeader()) {
      progress_.Abort();
      return 0;
    }
    // Walk the chain to the link that will point at the new page.
    const int index = p_.TiffImageIndex;
    // at is the position of the link being followed: first 4, the header's first-directory field,
    // then each directory's next link at offset + 2 + 12 x entries.
    int64_t at = 4;
    uint32_t value = r.FirstIFD();
    std::vector<uint32_t> seen;
    bool chosen = false;
    for (int i = 0;; ++i) {
      // The new page goes before page index, taking that page's link, or goes at the end of the
      // chain when index is past it. Example: in a 3-page file, index 1 takes page 0's link, and
      // the new page points on to the old page 1.
      if (!chosen && (i == index || (value == 0 && i < index))) {
        linkPos = at;
        linkValue = value;
        chosen = true;
      }
      if (value == 0) break;
      TTiffIFD ifd;
      // A repeated offset (a loop) or an unreadable directory aborts the insert.
      if (std::find(seen.begin(), seen.end(), value) != seen.end() || !r.ReadIFD(value, ifd)) {
        progress_.Abort();
        return 0;
      }
      seen.push_back(value);
      at = int64_t(value) + 2 + 12 * int64_t(ifd.Entries.size());
      value = ifd.Next;
    }
    // A negative index never matches, so the page is appended at the end.
    if (!chosen) {
      linkPos = at;
      linkValue = 0;
    }
    // Pages now in the file, the new one included.
    pages = static_cast<int>(seen.size()) + 1;
    s_.Seek(0, SeekOrigin::End);
  }
  TTiffDirWriter dir(s_, start);
  if (!insert) {
    const uint8_t zero[8] = {};
    // Placeholder header, rewritten once the directory offset is known.
    dir.Put(zero, 8);
  }
  Normalise();
  // Scanlines are read under the read-only access mode, and the previous mode is restored
  // afterwards.
  const uint8_t saveAccess = work_->AccessMode();
  work_->SetAccessMode(ieaRead);
  WriteTags(dir);
  work_->SetAccessMode(saveAccess);
  if (progress_.Aborted() || dir.Failed()) {
    progress_.Abort();
    return 0;
  }
  int64_t nextLink = 0;
  // An inserted page links to the page it was put before, or to 0 at the end; a new file has a
  // single page.
  const uint32_t ifd = dir.WriteIFD(insert ? linkValue : 0, &nextLink);
  uint8_t b[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  PutU32LE(b + 4, ifd);
  // Patches the header or the link, then returns the stream to the end of the written data.
  const int64_t end = s_.Position();
  if (insert) {
    s_.SetPosition(linkPos);
    dir.Put(b + 4, 4);
  } else {
    s_.SetPosition(start);
    dir.Put(b, 8);
  }
  s_.SetPosition(end);
  if (dir.Failed()) {
    progress_.Abort();
    return 0;
  }
  progress_.Report(100);
  return pages;
}

// ===========================================================================
// Reading

// The SHORT or LONG values of an entry; empty for other types or data
// outside the file.
std::vector<uint32_t> Values(TTiffDirReader& r, const TTiffIFD& ifd, uint16_t tag) {
  std::vector<uint32_t> v;
  const TiffTagEntry* e = ifd.Find(tag);
  if (!e || (e->Type != tftShort && e->Type != tftLong)) return v;
  std::vector<uint8_t> b;
  if (!r.ValueBytes(*e, b)) return v;
  // Element count is the value bytes divided by the type size, each read in the file's byte order.
  const size_t size = e->Type == tftShort ? 2 : 4;
  v.resize(b.size() / size);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = size == 2 ? r.U16(b.data() + 2 * i) : r.U32(b.data() + 4 * i);
  return v;
}

// Reads one page. The members hold the page's layout after Read's checks, and the buffers comp_,
// unit_ and samples_ are reused across strips and rows.
class TTiffReader {
 public:
  TTiffReader(TStream& s, TIEBitmap& image, TIOParamsVals& p, TProgressRec& progress,
              const TTiffReadOptions& o)
      : s_(s), image_(image), p_(p), progress_(progress), o_(o) {}
  // False when the page cannot be read; the abort flag is then set by the caller.
  bool Read(int* pageCount);

 private:
  bool Walk(TTiffDirReader& r, TTiffIFD& target, int* pageCount);
  bool ReadUnit(TTiffDirReader& r, size_t index, int64_t x0, int64_t y0, int64_t uw, int64_t uh);
  bool DecodeJpeg(std::vector<uint8_t> bytes, int64_t x0, int64_t y0, int64_t uh);
  void ConvertRow(const uint8_t* src, int x0, int n, int y);

  TStream& s_;
  TIEBitmap& image_;
  TIOParamsVals& p_;
  TProgressRec& progress_;
  const TTiffReadOptions& o_;
  int64_t base_ = 0;
  bool bigEndian_ = false;
  int width_ = 0, height_ = 0, spp_ = 1, bps_ = 1;
  // Defaults match the fallbacks Read uses: RGB, no compression, no predictor and fill order 1.
  int photometric_ = 2, compression_ = 1, predictor_ = 1, t4_ = 0, fill_ = 1;
  int alphaIndex_ = -1;  // sample index of the alpha channel
  // Set when the Software text matches one particular value; 16-bit samples are then taken from
  // bits 4 to 11.
  bool molli_ = false;
  TIEBitmapFormat format_ = ieRGB24;
  std::vector<uint32_t> offsets_, counts_;
  std::vector<uint8_t> tables_;  // JPEGTables
  // Coded bytes and decoded bytes of the current strip or tile.
  std::vector<uint8_t> comp_, unit_;
  std::vector<uint16_t> samples_;
};

// Follows the chain from the first directory and reads in full only the page at TiffImageIndex. It
// counts at most 65536 pages and stops quietly at a link that leaves the data, while a repeated
// offset fails the read. The count reaches pageCount and the parameters even when the page asked
// for does not exist.
bool TTiffReader::Walk(TTiffDirReader& r, TTiffIFD& target, int* pageCount) {
  const int index = p_.TiffImageIndex;
  const int64_t size = r.Size();
  std::vector<uint32_t> seen;
  uint32_t off = r.FirstIFD();
  bool found = false;
  int count = 0;
  // Only the entry count and the link are read for pages other than the
  // one asked for, so a long chain costs little.
  while (off != 0 && count < 65536) {
    if (std::find(seen.begin(), seen.end(), off) != seen.end()) return false;  // a loop
    seen.push_back(off);
    if (count == index) {
      if (!r.ReadIFD(off, target)) return false;
      found = true;
      off = target.Next;
    } else {
      uint8_t b[4];
      // A directory whose count or link lies outside the data ends the chain; the pages before it
      // still count.
      if (int64_t(off) + 2 > size) break;
      s_.SetPosition(base_ + off);
      if (s_.Read(b, 2) != 2) break;
      const int64_t link = int64_t(off) + 2 + 12 * int64_t(r.U16(b));
      if (link + 4 > size) break;
      s_.SetPosition(base_ + link);
      if (s_.Read(b, 4) != 4) break;
      off = r.U32(b);
    }
    ++count;
  }
  if (pageCount) *pageCount = count;
  p_.SetImageCount(count);
  return found;
}

bool TTiffReader::Read(int* pageCount) {
  // With relative offsets, the structure starts at the current stream position.
  base_ = o_.RelativeOffsets ? s_.Position() : 0;
  TTiffDirReader r(s_, base_);
  if (!r.ReadHeader()) return false;
  bigEndian_ = r.BigEndian();
  TTiffIFD d;
  if (!Walk(r, d, pageCount)) return false;

  // Element 0 of a tag as an integer, or the fallback.
  auto I = [&](uint16_t tag, int64_t fallback) { return r.Integer(d, tag, 0, fallback); };
  const int64_t w = I(kImageWidth, 0), h = I(kImageLength, 0);
  const int64_t spp = I(kSamplesPerPixel, 1), bps = I(kBitsPerSample, 1);
  const int64_t compression = I(kCompression, 1);
  int64_t photometric = I(kPhotometric, 2);
  // Bilevel uncompressed or CCITT pages without a Photometric tag are read as WhiteIsZero.
  if (bps == 1 && spp == 1 && compression >= 1 && compression <= 4 && !r.Has(d, kPhotometric))
    photometric = kWhiteIsZero;
  const int64_t t4 = I(kT4Options, 0);

  TIOParamsVals& P = p_;
  if (r.Has(d, kExifIFD)) IEReadExifTags(r, d, P);
  P.BitsPerSample = static_cast<int32_t>(std::clamp<int64_t>(bps, 0, 65535));
  P.SamplesPerPixel = static_cast<int32_t>(std::clamp<int64_t>(spp, 0, 65535));
  P.Width = TruncSat32(double(w));
  P.Height = TruncSat32(double(h));
  P.SetTiffOrientation(static_cast<int32_t>(I(kOrientation, 1)));
  // File compression codes become parameter codes, the inverse of the writer's mapping. Group 3
  // uses T4 option bit 0 to choose between 2 and 3, and unknown codes become 9.
  switch (compression) {
    case 1:
      P.TiffCompression = 0;
      break;
    case 2:
      P.TiffCompression = 1;
      break;
    case 3:
      P.TiffCompression = (t4 & 1) ? 3 : 2;
      break;
    case 4:
      P.TiffCompression = 4;
      break;
    case 5:
      P.TiffCompression = 5;
      break;
    case 6:
      P.TiffCompression = 6;
      break;
    case 7:
      P.TiffCompression = 7;
      break;
    case 32773:
      P.TiffCompression = 8;
      break;
    default:
      P.TiffCompression = 9;
      break;
  }
  // Photometric 0 to 6 keep their codes, CIELab (8) becomes 7, and anything else becomes 2.
  P.TiffPhotometric = photometric >= 0 && photometric <= 6 ? static_cast<uint8_t>(photometric)
                      : photometric == 8                   ? 7
                                                           : 2;
  P.TiffPlanarConfig = static_cast<int32_t>(I(kPlanarConfig, 1));
  P.TiffDocumentName = r.Ascii(d, kDocumentName);
  P.TiffImageDescription = r.Ascii(d, kImageDescription);
  P.TiffPageName = r.Ascii(d, kPageName);
  // PageNumber holds the page and the count as elements 0 and 1; without the tag both are -1.
  P.TiffPageNumber =
      r.Has(d, kPageNumber) ? static_cast<int32_t>(r.Integer(d, kPageNumber, 0)) : -1;
  P.TiffPageCount = r.Has(d, kPageNumber) ? static_cast<int32_t>(r.Integer(d, kPageNumber, 1)) : -1;
  P.TiffFillOrder = static_cast<int32_t>(I(kFillOrder, 1));
  {
    // The map holds all red values, then all green, then all blue. Entries are stored B, G, R in
    // memory, and at most 256 are kept. Example: 65535 becomes 255 and 32896 becomes 128.
    const std::vector<uint32_t> map = Values(r, d, kColorMap);
    const size_t n = std::min<size_t>(map.size() / 3, 256);
    P.ColorMap.assign(n, TRGB{});
    // 16-bit entries to bytes as other readers do (entry div 257).
    auto byte = [](uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 65535) / 257); };
    const size_t third = map.size() / 3;
    for (size_t i = 0; i < n; ++i)
      P.ColorMap[i] = TRGB{byte(map[2 * third + i]), byte(map[third + i]), byte(map[i])};
  }
  // Resolution unit 3 (centimetres) is converted to inches by x 2.54; any other unit is taken as
  // inches.
  const double unit = I(kResolutionUnit, 2) == 3 ? 2.54 : 1.0;
  P.SetDpiX(TruncSat32(r.Number(d, kXResolution) * unit));
  P.SetDpiY(TruncSat32(r.Number(d, kYResolution) * unit));
  P.TiffXPosition = TruncSat32(r.Number(d, kXPosition) * unit);
  P.TiffYPosition = TruncSat32(r.Number(d, kYPosition) * unit);
  if (r.Has(d, kIptc)) {
    const std::vector<uint8_t> iptc = r.Bytes(d, kIptc);
    IEParseIptc(iptc.data(), iptc.size(), P.IptcInfo);
  }
  if (r.Has(d, kIccProfile)) P.InputProfile().Assign(r.Bytes(d, kIccProfile));
  molli_ = r.Ascii(d, kSoftware) == "Look Molli v1.1";

  // Parameter-only reads and empty pages stop here, with success, after filling the parameters.
  if (o_.ParamsOnly || w == 0 || h == 0) return true;

  // Layouts this reader takes.
  const bool jpeg = compression == kJpeg || compression == kOldJpeg;
  // From here on, a page this reader cannot lay out fails. It needs 1 to 8 samples, and depths of
  // 1, 2, 4, 8 or 16 unless JPEG-coded. Floating-point samples (SampleFormat 3) are refused,
  // several samples need contiguous planes, previews stop at 400 x 400, and the compression must
  // be one of those listed.
  if (spp < 1 || spp > 8) return false;
  if (!jpeg && bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) return false;
  if (I(kSampleFormat, 1) == 3) return false;
  if (spp > 1 && I(kPlanarConfig, 1) != 1) return false;
  if (o_.Preview && (w > 400 || h > 400)) return false;
  switch (compression) {
    case kNone:
    case kHuffman:
    case kGroup3:
    case kGroup4:
    case kLzw:
    case kPackBits:
    case kJpeg:
    case kOldJpeg:
      break;
    default:
      return false;
  }
  // CCITT needs one 1-bit sample. Without JPEG, photometric 4, 6, 7 and codes above 8 are refused.
  // RGB, CMYK and CIELab need enough samples, though one 16-bit RGB sample is read as 5-5-5.
  if (compression >= kHuffman && compression <= kGroup4 && (bps != 1 || spp != 1)) return false;
  if (!jpeg && (photometric == kYCbCr || photometric == 4 || photometric > 8 || photometric == 7))
    return false;
  if (!jpeg && photometric == kRgb && spp < 3 && !(spp == 1 && bps == 16)) return false;
  if (!jpeg && photometric == kCmyk && spp < 4) return false;
  if (!jpeg && photometric == kCieLab && spp < 3) return false;
  predictor_ = static_cast<int>(I(kPredictor, 1));
  // LZW allows only predictor 1 or 2; other compressions ignore the predictor.
  if (compression == kLzw && predictor_ != 1 && predictor_ != 2) return false;
  width_ = static_cast<int>(std::min<int64_t>(w, INT32_MAX));
  height_ = static_cast<int>(std::min<int64_t>(h, INT32_MAX));
  spp_ = static_cast<int>(spp);
  bps_ = static_cast<int>(bps);
  photometric_ = static_cast<int>(photometric);
  compression_ = static_cast<int>(compression);
  t4_ = static_cast<int>(t4);
  fill_ = static_cast<int>(I(kFillOrder, 1));

  // Units: strips or tiles, or one interchange stream.
  const bool tiled = r.Has(d, kTileWidth) && r.Has(d, kTileLength);
  // The page is cut into across x down units of uw x uh pixels; an old-style JPEG interchange
  // stream is one unit covering the page.
  const bool interchange = compression == kOldJpeg && r.Has(d, kJpegInterchange);
  int64_t uw = w, uh = h, across = 1, down = 1;
  if (interchange) {
    const int64_t at = I(kJpegInterchange, 0);
    // Without a length, the stream runs to the end of the data.
    const int64_t len =
        r.Has(d, kJpegInterchangeLength) ? I(kJpegInterchangeLength, 0) : r.Size() - at;
    if (at <= 0 || at > r.Size() || len <= 0 || len > r.Size() - at) return false;
    offsets_ = {static_cast<uint32_t>(at)};
    counts_ = {static_cast<uint32_t>(len)};
  } else if (tiled) {
    uw = I(kTileWidth, 0);
    uh = I(kTileLength, 0);
    if (uw <= 0 || uh <= 0 || uw > 65536 || uh > 65536) return false;
    // Tiles round up: a width of 1000 with 256-pixel tiles gives 4 across, the last one partly
    // outside the image.
    across = (w + uw - 1) / uw;
    down = (h + uh - 1) / uh;
    offsets_ = Values(r, d, kTileOffsets);
    counts_ = Values(r, d, kTileByteCounts);
  } else {
    // RowsPerStrip defaults to the whole height and is clipped to it.
    uh = I(kRowsPerStrip, h);
    if (uh <= 0) return false;
    if (uh > h) uh = h;
    down = (h + uh - 1) / uh;
    offsets_ = Values(r, d, kStripOffsets);
    counts_ = Values(r, d, kStripByteCounts);
  }
  const int64_t units = across * down;
  const int64_t unitRowBytes = (uw * bps * spp + 7) / 8;
  // Decoded units larger than 2 GiB are refused.
  if (!jpeg && unitRowBytes * uh > (int64_t(1) << 31)) return false;
  if (int64_t(offsets_.size()) < units) return false;
  // Example: 100 rows at 30 a strip give counts for 30, 30, 30 and 10 rows.
  if (counts_.empty() && compression == kNone && !tiled) {
    // Without byte counts an uncompressed strip holds exactly its rows.
    for (int64_t i = 0; i < units; ++i)
      counts_.push_back(static_cast<uint32_t>(unitRowBytes * std::min(uh, h - i * uh)));
  }
  if (int64_t(counts_.size()) < units) return false;
  // JPEGTables are kept only for compression 7, where DecodeJpeg puts them in front of each strip.
  if (compression == kJpeg) tables_ = r.Bytes(d, kJpegTables);

  // The data must be able to fill the image before it is allocated.
  int64_t data = 0;
  // The counts, limited to the data size, times the most pixels one coded byte can yield give an
  // upper bound on the page's pixels. IEImageSizeAllowed checks the page against this bound before
  // anything is allocated.
  for (int64_t i = 0; i < units; ++i) data += counts_[static_cast<size_t>(i)];
  data = std::min(data, r.Size());
  int64_t perByte = 8;
  switch (compression) {
    case kPackBits:
      perByte = 1024;
      break;
    case kLzw:
      perByte = 1 << 15;
      break;
    case kJpeg:
    case kOldJpeg:
      perByte = 1 << 12;
      break;
    case kHuffman:
    case kGroup3:
    case kGroup4:
      perByte = 8 * std::min<int64_t>(w, 1 << 20);
      break;
    default:
      break;
  }
  // The product saturates instead of overflowing.
  const int64_t maxPixels = data > INT64_MAX / perByte ? INT64_MAX : data * perByte;
  if (!IEImageSizeAllowed(w, h, maxPixels)) return false;

  // Pixel format and alpha.
  const bool palette = photometric == kPalette;
  // Native formats are used only when the parameters ask for them; otherwise everything but
  // bilevel becomes 24-bit colour, as JPEG pages always do.
  const bool native = P.NativePixelFormat;
  format_ = ieRGB24;
  if (!jpeg) {
    if (bps == 1 && spp == 1 && !palette)
      format_ = ie1bit;
    else if (native && bps == 8 && spp == 1 && palette)
      format_ = ie8pal;
    else if (native && spp == 1 && (photometric == 0 || photometric == 1))
      format_ = bps == 16 ? ie16gray : ie8gray;
    else if (native && photometric == kCmyk && ((bps == 8 && spp >= 4) || (bps == 16 && spp == 4)))
      format_ = ieCMYK;
    else if (native && bps == 16 && photometric == kRgb && spp >= 3)
      format_ = ieRGB48;
  }
  // Alpha is read for 8 and 16-bit pages unless ignored. It is sample 3 of four-sample RGB
  // regardless of ExtraSamples, and sample 1 of two-sample grey. Wider RGB uses sample 3 only when
  // ExtraSamples is 1 or 2.
  const int64_t extra = I(kExtraSamples, 0);
  if (!o_.IgnoreAlpha && !jpeg && (bps == 8 || bps == 16)) {
    if (photometric == kRgb && spp == 4)
      alphaIndex_ = 3;  // also our older pages, without the tag
    else if ((photometric == 0 || photometric == 1) && spp == 2)
      alphaIndex_ = 1;
    else if (photometric == kRgb && spp > 4 && (extra == 1 || extra == 2))
      alphaIndex_ = 3;
  }
  image_.Allocate(width_, height_, format_);
  // The palette is padded to 256 entries.
  if (format_ == ie8pal) {
    std::vector<TRGB> pal(256);
    std::copy(P.ColorMap.begin(), P.ColorMap.end(), pal.begin());
    image_.CopyPaletteFrom(pal.data(), 256);
  }
  // Alpha starts fully opaque.
  if (alphaIndex_ >= 0) image_.AlphaChannel().Fill(255);

  // Units are read in order, and the first one that fails fails the whole page.
  progress_.per1 = 100.0 / double(units);
  for (int64_t i = 0; i < units; ++i) {
    if (progress_.Aborted()) return false;
    progress_.ReportUnits(static_cast<int>(i));
    const int64_t x0 = (i % across) * uw, y0 = (i / across) * uh;
    // The interchange stream is decoded as one unit covering the page.
    if (interchange) {
      if (!ReadUnit(r, 0, 0, 0, w, h)) return false;
    } else if (!ReadUnit(r, static_cast<size_t>(i), x0, y0, uw,
                         tiled ? uh : std::min(uh, h - y0))) {
      return false;
    }
  }
  return true;
}

// When JPEGTables exist and the strip starts with SOI, the tables minus their last two bytes go in
// front of the strip minus its SOI, making one stream. The strip is decoded apart from the page's
// progress. It must give 24-bit colour at least as tall as the rows it covers, and its width is
// clipped to the image.
bool TTiffReader::DecodeJpeg(std::vector<uint8_t> bytes, int64_t x0, int64_t y0, int64_t uh) {
  // Strips of compression 7 may leave their tables to the JPEGTables tag.
  if (tables_.size() > 4 && bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    std::vector<uint8_t> all(tables_.begin(), tables_.end() - 2);  // without EOI
    all.insert(all.end(), bytes.begin() + 2, bytes.end());
    bytes.swap(all);
  }
  TMemoryStream m(std::move(bytes));
  TIEBitmap strip;
  TIOParamsVals scratch;
  TProgressRec progress;
  TJpegReadFlags flags;
  flags.ReadMetadata = false;
  // RGB photometric tells the decoder that the samples are stored as RGB.
  flags.StoredRGB = photometric_ == kRgb;
  JpegReadStream(m, strip, scratch, progress, flags);
  if (progress.Aborted() || strip.PixelFormat() != ieRGB24) return false;
  const int64_t rows = std::min<int64_t>(uh, height_ - y0);
  if (strip.Height() < rows) return false;
  const int64_t n = std::min<int64_t>(strip.Width(), width_ - x0);
  for (int64_t y = 0; y < rows; ++y)
    std::memcpy(image_.Scanline(static_cast<int>(y0 + y)) + 3 * x0,
                strip.Scanline(static_cast<int>(y)), static_cast<size_t>(3 * n));
  return true;
}

// Reads unit index from the file and decodes it into unit_, uw x uh pixels at rowBytes a row. It
// then undoes the predictor and converts the rows that lie inside the image.
bool TTiffReader::ReadUnit(TTiffDirReader& r, size_t index, int64_t x0, int64_t y0, int64_t uw,
                           int64_t uh) {
  const int64_t off = offsets_[index], count = counts_[index];
  // Offset and count must lie inside the data.
  if (off > r.Size() || count > r.Size() - off) return false;
  comp_.resize(static_cast<size_t>(count));
  s_.SetPosition(base_ + off);
  if (count > 0 && s_.Read(comp_.data(), comp_.size()) != comp_.size()) return false;
  if (compression_ == kJpeg || compression_ == kOldJpeg) return DecodeJpeg(comp_, x0, y0, uh);

  const size_t rowBytes = static_cast<size_t>((uw * bps_ * spp_ + 7) / 8);
  const size_t expected = rowBytes * static_cast<size_t>(uh);
  // A unit its data cannot fill fails below anyway; refuse it before its
  // buffer exists, since a tile may claim far more than the page holds.
  // Most a byte can give: PackBits 128 bytes, an LZW code (9 bits or more)
  // 4096, a CCITT code (1 bit or more) one whole row.
  const size_t coded = comp_.size();
  // Example: 100 LZW bytes allow at most 409600 decoded bytes; CCITT allows 8 rows per coded byte,
  // saturating.
  size_t most = coded;
  if (compression_ == kPackBits)
    most = coded * 128;
  else if (compression_ == kLzw)
    most = coded * 4096;
  else if (compression_ != kNone)
    most = coded * 8 > SIZE_MAX / std::max<size_t>(rowBytes, 1) ? SIZE_MAX : coded * 8 * rowBytes;
  if (expected > most) return false;
  unit_.resize(expected);
  const uint8_t* src = comp_.data();
  size_t got = 0;
  switch (compression_) {
    case kNone:
      // Uncompressed data shorter than the unit fail the check after the switch.
      got = std::min(expected, comp_.size());
      if (got > 0) std::memcpy(unit_.data(), src, got);  // an empty strip has no data pointer
      break;
    case kPackBits:
      got = PackBitsDecode(src, comp_.size(), unit_.data(), expected);
      break;
    case kLzw:
      if (p_.TiffLzwDecoder) {
        // The caller's decoder gives all or nothing.
        got = p_.TiffLzwDecoder(src, comp_.size(), unit_.data(), expected, 8) ? expected : 0;
      } else {
        const TTiffLzwResult res = TiffLzwDecode(src, comp_.size(), unit_.data(), expected);
        if (res.Corrupt) return false;
        got = res.Written;
      }
      break;
    default: {
      const TCcittMode mode = compression_ == kHuffman  ? TCcittMode::Huffman
                              : compression_ == kGroup4 ? TCcittMode::G4
                              : (t4_ & 1)               ? TCcittMode::G3TwoD
                                                        : TCcittMode::G3OneD;
      const TCcittResult res = CcittDecode(mode, fill_, src, comp_.size(), static_cast<int>(uw),
                                           static_cast<int>(uh), unit_.data(), rowBytes);
      // The coded bits are the samples (1 black on WhiteIsZero pages).
      got = size_t(res.Rows) * rowBytes;
      // got counts only complete rows.
      break;
    }
  }
  // Strips that hold fewer rows than they claim fail the page.
  if (got < expected) return false;
  // 16-bit samples are brought to little-endian so the later code can read them with GetU16LE.
  if (bps_ == 16 && bigEndian_)
    for (size_t i = 0; i + 1 < expected; i += 2) std::swap(unit_[i], unit_[i + 1]);
  // Predictor 2 adds each sample to the same sample of the previous pixel, row by row. It covers 8
  // and 16-bit samples and single 4-bit samples; other depths pass through unchanged.
  if (compression_ == kLzw && predictor_ == 2) {
    for (int64_t y = 0; y < uh; ++y) {
      uint8_t* row = unit_.data() + size_t(y) * rowBytes;
      if (bps_ == 8) {
        for (size_t i = size_t(spp_); i < size_t(uw) * size_t(spp_); ++i)
          row[i] = static_cast<uint8_t>(row[i] + row[i - size_t(spp_)]);
      } else if (bps_ == 16) {
        for (size_t i = size_t(spp_); i < size_t(uw) * size_t(spp_); ++i)
          PutU16LE(row + 2 * i, GetU16LE(row + 2 * i) + GetU16LE(row + 2 * (i - size_t(spp_))));
      } else if (bps_ == 4 && spp_ == 1) {
        // Even pixels sit in the high half of their byte and odd pixels in the low half; sums are
        // kept modulo 16.
        unsigned prev = 0;
        for (int64_t x = 0; x < uw; ++x) {
          uint8_t& b = row[x >> 1];
          const int shift = (x & 1) ? 0 : 4;
          const unsigned v = (((b >> shift) & 15u) + prev) & 15u;
          b = static_cast<uint8_t>((b & ~(15u << shift)) | v << shift);
          prev = v;
        }
      }
    }
  }
  // Tiles at the right and bottom edges are clipped to the image.
  const int n = static_cast<int>(std::min<int64_t>(uw, width_ - x0));
  for (int64_t y = 0; y < uh && y0 + y < height_; ++y)
    ConvertRow(unit_.data() + size_t(y) * rowBytes, static_cast<int>(x0), n,
               static_cast<int>(y0 + y));
  return true;
}

// Writes n pixels of one decoded row at x0 of image row y in format_, plus alpha when alphaIndex_
// is set.
void TTiffReader::ConvertRow(const uint8_t* src, int x0, int n, int y) {
  uint8_t* dst = image_.Scanline(y);
  const bool whiteIsZero = photometric_ == kWhiteIsZero;
  if (format_ == ie1bit) {
    // In memory 1 is white; BlackIsZero pages are stored the same way.
    for (int x = 0; x < n; ++x) {
      // Bits are placed one at a time at x0 + x, since a tile can start inside a byte.
      bool bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
      if (whiteIsZero) bit = !bit;
      const int X = x0 + x;
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (X & 7));
      dst[X >> 3] = bit ? (dst[X >> 3] | mask) : (dst[X >> 3] & ~mask);
    }
    return;
  }
  const int spp = spp_;
  // Fast path: 8-bit RGB(A) into 24-bit colour.
  if (format_ == ieRGB24 && bps_ == 8 && photometric_ == kRgb && spp >= 3) {
    // The fast path copies file R, G, B into memory B, G, R and takes alpha from its sample index.
    uint8_t* d = dst + 3 * x0;
    uint8_t* a = alphaIndex_ >= 0 ? image_.AlphaChannel().Scanline(y) + x0 : nullptr;
    for (int x = 0; x < n; ++x, src += spp, d += 3) {
      d[0] = src[2];
      d[1] = src[1];
      d[2] = src[0];
      if (a) a[x] = src[alphaIndex_];
    }
    return;
  }
  // Everything else through plain sample values.
  samples_.resize(size_t(n) * size_t(spp));
  // Sub-byte samples are read most significant first: with 4 bits, sample 3 starts at bit 12, the
  // low half of byte 1.
  const size_t count = samples_.size();
  if (bps_ == 8) {
    for (size_t i = 0; i < count; ++i) samples_[i] = src[i];
  } else if (bps_ == 16) {
    for (size_t i = 0; i < count; ++i) samples_[i] = GetU16LE(src + 2 * i);
  } else {
    const unsigned mask = (1u << bps_) - 1;
    for (size_t i = 0; i < count; ++i) {
      const size_t bit = i * size_t(bps_);
      samples_[i] = static_cast<uint16_t>((src[bit >> 3] >> (8 - bps_ - (bit & 7))) & mask);
    }
  }
  const uint16_t* v = samples_.data();
  // Samples scale to 8 bits. 16-bit samples keep their high byte, or bits 4 to 11 when molli_ is
  // set, and smaller depths scale to 0..255, so a 2-bit 1 becomes 85.
  auto eight = [&](uint16_t s) -> uint8_t {
    if (bps_ == 16) return static_cast<uint8_t>(molli_ ? (s >> 4) & 0xFF : s >> 8);
    if (bps_ == 8) return static_cast<uint8_t>(s);
    return static_cast<uint8_t>(s * 255u / ((1u << bps_) - 1));
  };
  uint8_t* alpha = alphaIndex_ >= 0 ? image_.AlphaChannel().Scanline(y) + x0 : nullptr;
  for (int x = 0; x < n; ++x, v += spp) {
    if (alpha) alpha[x] = eight(v[alphaIndex_]);
    switch (format_) {
      case ie8pal:
        // Palette indexes are stored as they are; the palette was copied when the image was
        // allocated.
        dst[x0 + x] = static_cast<uint8_t>(v[0]);
        break;
      case ie8gray: {
        const uint8_t g = eight(v[0]);
        dst[x0 + x] = whiteIsZero ? static_cast<uint8_t>(255 - g) : g;
        break;
      }
      case ie16gray:
        PutU16LE(dst + 2 * (x0 + x), whiteIsZero ? 65535u - v[0] : v[0]);
        break;
      // CMYK is kept inverted in memory, and 16-bit inks keep their high byte.
      case ieCMYK:
        for (int c = 0; c < 4; ++c)
          dst[4 * (x0 + x) + c] = static_cast<uint8_t>(255 - (bps_ == 16 ? v[c] >> 8 : v[c]));
        break;
      // 16-bit RGB samples are copied as they are.
      case ieRGB48: {
        const TRGB48 c{v[0], v[1], v[2]};
        std::memcpy(dst + 6 * (x0 + x), &c, 6);
        break;
      }
      default: {
        TRGB c{};
        if (photometric_ == kPalette) {
          // An index past the colour map leaves the pixel zero.
          if (v[0] < p_.ColorMap.size()) c = p_.ColorMap[v[0]];
        } else if (photometric_ == kRgb && spp == 1) {
          // 5-5-5 colour in one 16-bit sample.
          c = TRGB{static_cast<uint8_t>((v[0] & 31) * 8),
                   static_cast<uint8_t>(((v[0] >> 5) & 31) * 8),
                   static_cast<uint8_t>(((v[0] >> 10) & 31) * 8)};
        } else if (photometric_ == kRgb) {
          c = TRGB{eight(v[2]), eight(v[1]), eight(v[0])};
        } else if (photometric_ == kCmyk) {
          // Inks are inverted before CMYKToRGB, matching the inverted CMYK form in memory.
          c = CMYKToRGB(TCMYK{
              static_cast<uint8_t>(255 - eight(v[0])), static_cast<uint8_t>(255 - eight(v[1])),
              static_cast<uint8_t>(255 - eight(v[2])), static_cast<uint8_t>(255 - eight(v[3]))});
        } else if (photometric_ == kCieLab) {
          // L is scaled back to 0..250 with rounding, so 255 gives 250; a and b are the stored
          // bytes read as signed values.
          const int l = eight(v[0]);
          c = CIELabToRGB(TCIELab{static_cast<uint8_t>((l * 250 + 127) / 255),
                                  static_cast<int8_t>(static_cast<uint8_t>(v[1])),
                                  static_cast<int8_t>(static_cast<uint8_t>(v[2]))});
        } else {
          // Grey and any other layout: one sample, inverted for WhiteIsZero.
          uint8_t g = eight(v[0]);
          if (whiteIsZero) g = static_cast<uint8_t>(255 - g);
          c = TRGB{g, g, g};
        }
        std::memcpy(dst + 3 * (x0 + x), &c, 3);
        break;
      }
    }
  }
}

}  // namespace

// pageCount is cleared first and then set by Walk; any failure, including a thrown std::exception,
// sets the abort flag.
void TIFFReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress, const TTiffReadOptions& options, int* pageCount) {
  if (pageCount) *pageCount = 0;
  try {
    TTiffReader reader(stream, image, params, progress, options);
    if (!reader.Read(pageCount)) progress.Abort();
  } catch (const std::exception&) {
    progress.Abort();
  }
}

// Reads with the remaining arguments at their declared defaults.
void TIFFReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress) {
  TIFFReadStream(stream, image, params, progress);
}

// An empty image aborts at once, and only allocation failure is caught here. Returns the page
// count that Write gives, or 0 on failure.
int TIFFWriteStream(TStream& stream, bool insert, TIEBitmap& image, TProgressRec& progress,
                    TIOParamsVals& params) {
  if (image.IsEmpty()) {
    progress.Abort();
    return 0;
  }
  try {
    TTiffWriter w(stream, image, progress, params);
    return w.Write(insert);
  } catch (const std::bad_alloc&) {
    progress.Abort();
    return 0;
  }
}

// Writes a fresh file at the stream position and discards the page count.
void TIFFWriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress) {
  TIFFWriteStream(stream, false, image, progress, params);
}

// Checks the four header bytes of either byte order and restores the stream position whatever was
// read.
bool IsTIFFStream(TStream& stream) {
  const int64_t at = stream.Position();
  uint8_t h[4] = {};
  const size_t n = stream.Read(h, 4);
  stream.SetPosition(at);
  return n == 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42));
}

}  // namespace pv
