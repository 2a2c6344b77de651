/*
 * Tests the PCX and DCX filters: run-length coding of single lines, the header and bytes per line
 * the writer picks for each requested depth, write/read round trips, reading hand-built layouts
 * the writer never makes, multi-page DCX containers, and loading and saving through TImageIO.
 * Write and ReadInto wrap the stream functions with a memory stream and a progress record. Write
 * expects success, while ReadInto only records an abort so a test can expect failure. RefExpand is
 * an independent decoder: the writer's coded body is checked against its own uncompressed body of
 * the same image.
 */
#include "imageio/pcxfilter.h"

#include <gtest/gtest.h>

#include <vector>

#include "imageio/imagefileio.h"
#include "imageio/pcxrle.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using Bytes = std::vector<uint8_t>;

// Arguments are red, green, blue; TRGB stores blue first.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// Little-endian 16-bit header field, such as bytes per line at offset 66.
uint16_t U16(const Bytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// A literal run-length decoder of whole files: lines of bpl bytes, runs
// carried across line ends.
Bytes RefExpand(const Bytes& coded, size_t want) {
  Bytes out;
  size_t i = 0;
  // Stopping at want keeps anything after the body, such as an 8-bit palette tail, out of the
  // result.
  while (out.size() < want && i < coded.size()) {
    const uint8_t b = coded[i++];
    // A byte of 192 or more is a run of b - 192 copies of the next byte, so 0xC3, 0x14 gives 14 14
    // 14. A run byte with nothing after it is kept as a literal.
    if (b >= 192 && i < coded.size()) {
      for (int k = 0; k < b - 192; ++k) out.push_back(coded[i]);
      ++i;
    } else {
      out.push_back(b);
    }
  }
  return out;
}

Bytes Write(TIEBitmap& im, TIOParamsVals& p) {
  TMemoryStream s;
  TProgressRec progress;
  PCXWriteStream(s, im, p, progress);
  EXPECT_FALSE(progress.Aborted());
  return s.Data();
}

struct Read {
  TIEBitmap image;
  TIOParamsVals params;
  bool aborted = false;
};

// Records the abort instead of asserting, so the damaged-file test can expect it.
void ReadInto(const Bytes& b, Read& r) {
  TMemoryStream s(b);
  TProgressRec progress;
  PCXReadFront(s, r.image, r.params, progress);
  r.aborted = progress.Aborted();
}

// 100 equal bytes: the longest run is 63 (0xFF = 192 + 63), and the remaining 37 give 0xE5. In the
// mixed line, 191 stays literal but 192 must be coded as a run of one, because a literal 192 would
// read back as a run byte.
TEST(PcxRle, RunsOfAtMost63) {
  Bytes line(100, 7), out;
  PCXEncodeLine(line.data(), line.size(), out);
  EXPECT_EQ(out, (Bytes{0xFF, 7, 0xE5, 7}));
  out.clear();
  const Bytes mixed = {1, 191, 192, 255, 255, 3, 3};
  PCXEncodeLine(mixed.data(), mixed.size(), out);
  EXPECT_EQ(out, (Bytes{1, 191, 0xC1, 192, 0xC2, 255, 0xC2, 3, 0}));
}

// 0xC5 is a run of five 9s. The first line takes three of them, and the second takes the other two
// plus the literal 1. The third call gets the literal 2, runs out of data, returns false and
// leaves the missing byte 0.
TEST(PcxRle, RunsCarryAcrossLines) {
  const Bytes coded = {0xC5, 9, 1, 2};
  TPCXRunDecoder d(coded.data(), coded.size());
  uint8_t a[3], b[3];
  EXPECT_TRUE(d.Line(a, 3));
  EXPECT_TRUE(d.Line(b, 3));
  EXPECT_EQ((Bytes{a, a + 3}), (Bytes{9, 9, 9}));
  EXPECT_EQ((Bytes{b, b + 3}), (Bytes{9, 9, 1}));
  EXPECT_FALSE(d.Line(a, 2));
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], 0);
}

TEST(PcxWrite, HeaderOfTheWorkedExample) {
  TIEBitmap im(3, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(10, 20, 30));
  im.SetPixelRGB24(1, 0, Rgb(10, 20, 30));
  im.SetPixelRGB24(2, 0, Rgb(200, 20, 30));
  TIOParamsVals p;
  p.SetDpiX(72);
  p.SetDpiY(96);
  const Bytes b = Write(im, p);
  Bytes hdr(128, 0);
  hdr[0] = 10;
  hdr[1] = 5;
  hdr[2] = 1;
  hdr[3] = 8;
  hdr[8] = 2;
  hdr[12] = 72;
  hdr[14] = 96;
  hdr[65] = 3;
  hdr[66] = 4;
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 128), hdr);
  EXPECT_EQ(Bytes(b.begin() + 128, b.end()),
            (Bytes{0xC2, 0x0A, 0xC1, 0xC8, 0x00, 0xC3, 0x14, 0x00, 0xC3, 0x1E, 0x00}));
}

// Requested bits and samples and the width, then the expected bytes per line, header bits and
// plane count.
struct LineCase {
  int bitsPerSample, samples;
  int width;
  int bpl;
  int headerBits, planes;
};

class PcxBytesPerLine : public ::testing::TestWithParam<LineCase> {};

// Bytes per line must be even and hold one plane line. For example, 1 bit × 17 pixels needs 3
// bytes and becomes 4, and 8 bits × 5 pixels becomes 6.
TEST_P(PcxBytesPerLine, EvenAndLargeEnough) {
  const LineCase c = GetParam();
  TIEBitmap im(c.width, 2, ieRGB24);
  TIOParamsVals p;
  p.BitsPerSample = c.bitsPerSample;
  p.SamplesPerPixel = c.samples;
  p.PcxCompression = 0;
  const Bytes b = Write(im, p);
  EXPECT_EQ(U16(b, 66), c.bpl);
  EXPECT_EQ(b[3], c.headerBits);
  EXPECT_EQ(b[65], c.planes);
  // The word at 68 is expected to be 1 for single-plane files and 0 for three planes.
  EXPECT_EQ(U16(b, 68), c.planes == 3 ? 0 : 1);
  // Single-plane 8-bit files end with 769 bytes: a 0x0C marker and 768 palette bytes.
  const size_t tail = c.headerBits == 8 && c.planes == 1 ? 769 : 0;
  // The body is uncompressed: 2 lines × bytes per line × planes.
  EXPECT_EQ(b.size(), 128 + size_t(2 * c.bpl * c.planes) + tail);
  if (tail) {
    EXPECT_EQ(b[b.size() - 769], 0x0C);
  }
}

// Unsupported requests fall back: 2 bits becomes 4; 8×4 samples and 16 bits become 8×3 planes; 6
// bits becomes 8.
INSTANTIATE_TEST_SUITE_P(Cases, PcxBytesPerLine,
                         ::testing::Values(LineCase{1, 1, 1, 2, 1, 1}, LineCase{1, 1, 17, 4, 1, 1},
                                           LineCase{1, 3, 16, 2, 1, 1}, LineCase{4, 1, 3, 2, 4, 1},
                                           LineCase{4, 1, 7, 4, 4, 1}, LineCase{8, 1, 5, 6, 8, 1},
                                           LineCase{8, 1, 6, 6, 8, 1}, LineCase{8, 3, 5, 6, 8, 3},
                                           // No layout of their own: 4, 8 and 24 bits.
                                           LineCase{2, 1, 4, 2, 4, 1}, LineCase{8, 4, 5, 6, 8, 3},
                                           LineCase{16, 1, 4, 4, 8, 3},
                                           LineCase{6, 1, 4, 4, 8, 1}));

struct TripCase {
  int bits;  // 1, 4, 8, 24
  bool rle;
  int w, h;
};

class PcxRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(PcxRoundTrip, PixelsComeBack) {
  const TripCase c = GetParam();
  TIEBitmap im(c.w, c.h, ieRGB24);
  // Limits v to the values the depth can express, so a palette depth never sees more colours than
  // it holds.
  const int colours = c.bits == 4 ? 16 : c.bits == 8 ? 256 : 1 << 24;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const int k = (x * 7 + y * 13 + x * y) % colours;
      // Runs of equal pixels as well as noise.
      const int v = x % 9 < 4 ? (y * 31) % colours : k;
      im.SetPixelRGB24(x, y,
                       c.bits == 1 ? ((x + y) % 3 ? Rgb(200, 0, 0) : Rgb(0, 0, 90))
                                   : Rgb(uint8_t(v * 3), uint8_t((v >> 8) ^ (255 - v)),
                                         uint8_t((v >> 16) ^ (v * 5))));
    }
  TIOParamsVals p;
  // 24 bits is requested as three 8-bit samples.
  p.BitsPerSample = c.bits == 24 ? 8 : c.bits;
  p.SamplesPerPixel = c.bits == 24 ? 3 : 1;
  p.PcxCompression = c.rle;
  const Bytes b = Write(im, p);
  EXPECT_EQ(b[2], c.rle ? 1 : 0);
  // The coded lines expand to the raw file's lines, pads included.
  p.PcxCompression = !c.rle;
  // Writes the other encoding of the same image, so the coded body can be checked against the raw
  // one.
  const Bytes other = Write(im, p);
  const Bytes& coded = c.rle ? b : other;
  const Bytes& raw = c.rle ? other : b;
  // Bytes per line (offset 66) × planes (offset 65) × height; for 8-bit files this leaves the
  // palette tail out.
  const size_t body = size_t(U16(raw, 66)) * raw[65] * size_t(c.h);
  EXPECT_EQ(RefExpand(Bytes(coded.begin() + 128, coded.end()), body),
            Bytes(raw.begin() + 128, raw.begin() + 128 + long(body)));
  Read r;
  ReadInto(b, r);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.image.Width(), c.w);
  ASSERT_EQ(r.image.Height(), c.h);
  EXPECT_EQ(r.params.BitsPerSample, c.bits == 24 ? 8 : c.bits);
  EXPECT_EQ(r.params.SamplesPerPixel, c.bits == 24 ? 3 : 1);
  int wrong = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      TRGB want = im.PixelRGB24(x, y);
      // 1 bit: the darker colour (blue 0,0,90: grey 7) reads back as black.
      if (c.bits == 1) want = want == Rgb(0, 0, 90) ? Rgb(0, 0, 0) : Rgb(255, 255, 255);
      wrong += r.image.PixelAsRGB(x, y) != want;
    }
  EXPECT_EQ(wrong, 0);
  if (c.bits == 1) {
    // The darker colour is expected at palette index 0 and the brighter at 1.
    EXPECT_EQ(r.params.ColorMap, (std::vector<TRGB>{Rgb(0, 0, 90), Rgb(200, 0, 0)}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcxRoundTrip,
                         ::testing::Values(TripCase{1, true, 13, 4}, TripCase{1, false, 16, 3},
                                           TripCase{4, true, 9, 5}, TripCase{4, false, 40, 9},
                                           TripCase{8, true, 17, 33}, TripCase{8, false, 300, 3},
                                           TripCase{24, true, 7, 9}, TripCase{24, false, 301, 5},
                                           TripCase{24, true, 200, 50}));

// Files in layouts our writer does not make, built by hand.
Bytes Header(int bits, int planes, int w, int h, int bpl, int encoding = 0) {
  // Only the low byte of each 16-bit field is set, so width, height and bytes per line must fit in
  // one byte.
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = uint8_t(encoding);
  b[3] = uint8_t(bits);
  b[8] = uint8_t(w - 1);
  b[10] = uint8_t(h - 1);
  b[65] = uint8_t(planes);
  b[66] = uint8_t(bpl);
  // The header palette sits at 16..63. Entry i is red i×16, green i, blue 100, so a read pixel's
  // colour gives away its index.
  for (int i = 0; i < 16; ++i) {
    b[16 + 3 * i] = uint8_t(i * 16);
    b[17 + 3 * i] = uint8_t(i);
    b[18 + 3 * i] = 100;
  }
  return b;
}

TEST(PcxRead, FourPlanesOfOneBitIndexTheHeaderPalette) {
  // Pixel x has index x: plane k holds bit k.
  Bytes b = Header(1, 4, 16, 1, 2);
  for (int k = 0; k < 4; ++k) {
    uint16_t bitsOfPlane = 0;
    for (int x = 0; x < 16; ++x)
      if ((x >> k) & 1) bitsOfPlane |= uint16_t(0x8000 >> x);
    b.push_back(uint8_t(bitsOfPlane >> 8));
    b.push_back(uint8_t(bitsOfPlane));
  }
  Read r;
  ReadInto(b, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.BitsPerSample, 4);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.ColorMapCount(), 16);
  for (int x = 0; x < 16; ++x)
    EXPECT_EQ(r.image.PixelRGB24(x, 0), Rgb(uint8_t(x * 16), uint8_t(x), 100));
}

// The first byte 00 01 10 11 holds indices 0 to 3. The top bits 10 of the second byte give index 2
// for pixel 4; the rest is padding.
TEST(PcxRead, TwoBitsFourPixelsPerByte) {
  Bytes b = Header(2, 1, 5, 1, 2);
  b.push_back(0b00011011);
  b.push_back(0b10000000);
  Read r;
  ReadInto(b, r);
  ASSERT_FALSE(r.aborted);
  const int want[5] = {0, 1, 2, 3, 2};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(r.image.PixelRGB24(x, 0), Rgb(uint8_t(want[x] * 16), uint8_t(want[x]), 100));
}

TEST(PcxRead, ZeroResolutionTakesTheDefault) {
  Bytes b = Header(8, 3, 1, 1, 2);
  b.insert(b.end(), {1, 0, 2, 0, 3, 0});
  Read r;
  ReadInto(b, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.DpiX(), 300);
  EXPECT_EQ(r.image.PixelRGB24(0, 0), Rgb(1, 2, 3));
}

TEST(PcxRead, TruncatedRunDataFails) {
  TIEBitmap im(20, 20, ieRGB24);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) im.SetPixelRGB24(x, y, Rgb(uint8_t(x * y), uint8_t(x), 3));
  TIOParamsVals p;
  Bytes b = Write(im, p);
  // Dropping the last 30 bytes leaves lines short; the read is expected to abort.
  b.erase(b.end() - 30, b.end());
  Read r;
  ReadInto(b, r);
  EXPECT_TRUE(r.aborted);
}

// ---------------------------------------------------------------------------
// DCX

Bytes Dcx(int pages) {
  // Page k is inserted at index k, is k + 1 pixels wide, and its red depends on k, so each page
  // can be told apart.
  TMemoryStream s;
  for (int k = 0; k < pages; ++k) {
    TIEBitmap im(k + 1, 2, ieRGB24);
    for (int x = 0; x <= k; ++x) {
      im.SetPixelRGB24(x, 0, Rgb(uint8_t(10 * k), 1, 2));
      im.SetPixelRGB24(x, 1, Rgb(uint8_t(10 * k), 1, 3));
    }
    TIOParamsVals p;
    p.DcxImageIndex = k;
    TProgressRec progress;
    DCXInsertPage(s, im, p, progress);
    EXPECT_FALSE(progress.Aborted());
  }
  return s.Data();
}

class DcxPage : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DcxPage, ByIndexClamped) {
  const auto [index, page] = GetParam();
  const Bytes b = Dcx(3);
  // The first four bytes, little-endian, are the container's magic.
  EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24, 0x3ADE68B1u);
  TMemoryStream s(b);
  EXPECT_TRUE(IsDCXStream(s));
  TIEBitmap im;
  TIOParamsVals p;
  // Out-of-range indices are expected to clamp: 7 reads the last page, 2, and −1 reads page 0.
  p.DcxImageIndex = index;
  TProgressRec progress;
  DCXReadFront(s, im, p, progress);
  ASSERT_FALSE(progress.Aborted());
  EXPECT_EQ(p.ImageCount(), 3);
  EXPECT_EQ(im.Width(), page + 1);
  EXPECT_EQ(im.PixelRGB24(0, 1), Rgb(uint8_t(10 * page), 1, 3));
}

INSTANTIATE_TEST_SUITE_P(Cases, DcxPage,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2},
                                           std::pair{7, 2}, std::pair{-1, 0}));

TEST(Dcx, InsertAtTheFrontShiftsThePages) {
  TMemoryStream s(Dcx(2));
  TIEBitmap im(5, 1, ieRGB24);
  TIOParamsVals p;
  p.DcxImageIndex = 0;
  TProgressRec progress;
  DCXInsertPage(s, im, p, progress);
  const Bytes& b = s.Data();
  // Magic, three offsets and the 0: the first page starts at 20.
  EXPECT_EQ(b[4], 20);
  EXPECT_EQ(b[16] | b[17] | b[18] | b[19], 0);
  // The new 5-wide page is at 0, and the old 1- and 2-wide pages move to 1 and 2.
  for (auto [index, width] : {std::pair{0, 5}, std::pair{1, 1}, std::pair{2, 2}}) {
    TMemoryStream in(b);
    TIEBitmap page;
    TIOParamsVals q;
    q.DcxImageIndex = index;
    TProgressRec pr;
    DCXReadFront(in, page, q, pr);
    EXPECT_EQ(page.Width(), width);
  }
}

TEST(Dcx, PagesWithAnEightBitTailKeepTheirOwnPalette) {
  // The palette is the tail of each page, not of the container.
  TMemoryStream s;
  for (int k = 0; k < 2; ++k) {
    TIEBitmap im(2, 1, ieRGB24);
    im.SetPixelRGB24(0, 0, Rgb(uint8_t(k * 100 + 1), 2, 3));
    im.SetPixelRGB24(1, 0, Rgb(4, 5, uint8_t(k * 100 + 6)));
    TIOParamsVals p;
    // One sample per pixel makes each page a palette image; the pages use different colours, so
    // reading page 0 with page 1's palette would show.
    p.SamplesPerPixel = 1;
    p.DcxImageIndex = k;
    TProgressRec progress;
    DCXInsertPage(s, im, p, progress);
  }
  // Reads from the start of the stream the pages were written into.
  s.SetPosition(0);
  TIEBitmap im;
  TIOParamsVals p;
  TProgressRec progress;
  DCXReadFront(s, im, p, progress);
  EXPECT_EQ(im.PixelRGB24(0, 0), Rgb(1, 2, 3));
  EXPECT_EQ(im.PixelRGB24(1, 0), Rgb(4, 5, 6));
}

TEST(Dcx, NotAContainerIsRefused) {
  Bytes b = Dcx(1);
  // Flipping one bit of the magic makes the probe fail, and inserting into that stream is expected
  // to abort.
  b[0] ^= 1;
  TMemoryStream s(b);
  EXPECT_FALSE(IsDCXStream(s));
  TIEBitmap im;
  TIOParamsVals p;
  TProgressRec progress;
  DCXInsertPage(s, im, p, progress);
  EXPECT_TRUE(progress.Aborted());
}

// ---------------------------------------------------------------------------
// Through the front end

TEST(PcxFrontEnd, SaveConvertsAndLoadsBack) {
  pvtest::TempDir dir;
  TImageIO io;
  // Grey level at (x, y) is x×60 + y, so (3, 2) is 182.
  io.IEBitmap()->Allocate(4, 3, ie8gray);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) io.IEBitmap()->Scanline(y)[x] = uint8_t(x * 60 + y);
  io.SavePcxFile(dir.File("g.pcx"));
  EXPECT_FALSE(io.Aborting());
  // Saving is expected to leave the caller's bitmap converted to RGB24.
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ieRGB24);
  TImageIO in;
  in.LoadImageFile(dir.File("g.pcx"));
  EXPECT_FALSE(in.Aborting());
  EXPECT_EQ(in.Params().FileType, ioPCX);
  EXPECT_EQ(in.IEBitmap()->PixelRGB24(3, 2), Rgb(182, 182, 182));
}

TEST(PcxFrontEnd, DcxLoadsThroughItsExtension) {
  pvtest::TempDir dir;
  TMemoryStream(Dcx(3)).SaveToFile(dir.File("m.dcx"));
  TImageIO in;
  in.Params().DcxImageIndex = 1;
  in.LoadImageFile(dir.File("m.dcx"));
  EXPECT_FALSE(in.Aborting());
  EXPECT_EQ(in.Params().FileType, ioDCX);
  // Page 1 is the 2-pixel-wide one.
  EXPECT_EQ(in.IEBitmap()->Width(), 2);
}

}  // namespace
}  // namespace pv
