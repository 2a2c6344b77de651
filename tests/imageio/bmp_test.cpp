/*
 * Checks the BMP reader and writer both at stream level and through the TImageIO front end that
 * loads and saves files; the stream-level calls are BMPReadFront, BMPWriteStream and the RLE row
 * encoders. Helpers build bitmap and PNG files byte by byte, so the expected results come from the
 * format rules and not from the writer being tested. The tests cover RLE codes, byte-exact writes,
 * round trips over every depth and header kind, and conversions that must keep each pixel. Reading
 * cases cover bit fields, alpha masks, RLE8, RLE4 and RLE24, short OS/2 headers, and JPEG or PNG
 * data inside a bitmap. Hostile fixtures must abort or load within bounds, and their memory peak
 * is checked. One test sets the global gIETempDirectory and clears it again when it ends.
 */
#include "imageio/bmpfilt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <cctype>
#include <cstring>
#include <fstream>

#include "imageio/imagefileio.h"
#include "imageio/jpegfilt.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// Loads the whole file into a TMemoryStream and returns its bytes, so a test can check what a save
// wrote, offset by offset.
std::vector<uint8_t> FileBytes(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return m.Data();
}

// Little-endian read, lowest byte first, as BMP stores its fields. operator[] does not check
// bounds, so at + 4 must not pass the end of b.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
// b[at] is promoted to int before the shift, so the high byte is not lost before the narrowing
// cast.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// Appends v lowest byte first; for example, 54 gives 0x36, 0, 0, 0.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Only the low 16 bits of v are written; any higher bits are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A bitmap file made by hand: file header, a header of headerSize bytes
// (40 or longer), then extra (colour table or masks) and the pixel data.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, int bits, uint32_t comp,
                             const std::vector<uint8_t>& extra, const std::vector<uint8_t>& data,
                             uint32_t headerSize = 40, int32_t ppm = 0, uint32_t colours = 0) {
  // Layout: a 14-byte file header, then the info header, then extra, then data. Info fields are
  // written as in a 40-byte header and then cut or padded to headerSize.
  std::vector<uint8_t> b = {'B', 'M'};
  // The pixel offset counts the file header, the info header and the extra bytes; for a 40-byte
  // header with no extra bytes it is 54.
  const uint32_t offset = 14 + headerSize + uint32_t(extra.size());
  // The file size field is the offset plus the data, so it always matches the bytes this function
  // returns.
  Put32(b, offset + uint32_t(data.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, headerSize);
  // Width and height are cast to uint32_t, which keeps two's complement; a negative height such as
  // -2 marks top-down rows.
  Put32(b, uint32_t(w));
  Put32(b, uint32_t(h));
  // Planes 1, then the bit count and the compression code that the caller passes.
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, comp);
  // The image size field is the data length, whatever the compression.
  Put32(b, uint32_t(data.size()));
  // The same pixels-per-metre value goes to both x and y; 0 leaves the resolution unset.
  Put32(b, uint32_t(ppm));
  Put32(b, uint32_t(ppm));
  // Colours used, taken from the caller; then important colours, always written as 0.
  Put32(b, colours);
  Put32(b, 0);
  // A headerSize over 40 pads with zeros, so the masks of a 108- or 124-byte header are 0 until a
  // caller patches them. A headerSize under 40 cuts off the fields already written past it, which
  // is how the short OS/2 headers are made.
  b.resize(14 + headerSize, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// n table entries of blue, green, red and a zero byte, each set to i * step. For example,
// GreyTable(4, 85) gives levels 0, 85, 170 and 255. The callers keep (n - 1) * step at 255 or
// less, so no level wraps.
std::vector<uint8_t> GreyTable(int n, int step) {
  std::vector<uint8_t> t;
  for (int i = 0; i < n; ++i)
    t.insert(t.end(), {uint8_t(i * step), uint8_t(i * step), uint8_t(i * step), 0});
  return t;
}

// Reads bytes through the BMP reader as the front end calls it.
struct Loaded {
  // Image the reader fills; a test may allocate it first to see whether a failed load leaves it
  // alone.
  TIEBitmap image;
  // Parameters passed to the reader, so a test can set options such as NativePixelFormat before
  // calling Load and read the header results afterwards.
  TIOParamsVals params;
  // Copied from the progress record after the call; true means the reader gave up or met a short
  // or bad file.
  bool aborted = false;
};
void Load(const std::vector<uint8_t>& bytes, Loaded& out) {
  // The bytes are wrapped in a memory stream, so each case reads exactly the buffer that was
  // built.
  TMemoryStream s(bytes);
  TProgressRec progress;
  BMPReadFront(s, out.image, out.params, progress);
  out.aborted = progress.Aborted();
}

// TRGB's brace order is blue, green, red, so Rgb takes the usual red, green, blue order and
// reverses it. For example, Rgb(1, 2, 3) equals TRGB{3, 2, 1}.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// ---------------------------------------------------------------------------
// RLE coding, worked by hand from the coding rules

struct RleCase {
  // Selects the RLE4 encoder; otherwise RLE8 is used.
  bool four;
  // One row of palette indices, one per pixel, also for 4 bits.
  std::vector<uint8_t> indices;
  // The exact bytes expected for the row alone; the end-of-line and end-of-bitmap codes are not
  // part of it.
  std::vector<uint8_t> codes;
};

class RleEncode : public ::testing::TestWithParam<RleCase> {};

// The output vector starts empty, so any extra code the encoder appends shows up as a mismatch.
TEST_P(RleEncode, GivesTheCodesOfTheRules) {
  const RleCase& c = GetParam();
  std::vector<uint8_t> out;
  if (c.four)
    BMPEncodeRLE4Row(c.indices.data(), int(c.indices.size()), out);
  else
    BMPEncodeRLE8Row(c.indices.data(), int(c.indices.size()), out);
  EXPECT_EQ(out, c.codes);
}

// n pixels of one index, used to force runs past the 255 limit of a count byte.
std::vector<uint8_t> Repeat(int n, uint8_t v) {
  return std::vector<uint8_t>(size_t(n), v);
}
// Indices 0, 1, 2 and so on, wrapping after 255 through the cast, so no two neighbours are equal
// and the encoder must use literals.
std::vector<uint8_t> Counting(int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(uint8_t(i));
  return v;
}
// 260 pixels without two equal neighbours: the literal is flushed when it
// passes 255 (pieces 255 and 1), the last four at the end of the row.
std::vector<uint8_t> LongLiteralCodes() {
  // 0 followed by a count of 255 starts an absolute (literal) run of 255 indices, here 0 to 254.
  std::vector<uint8_t> c = {0, 255};
  for (int i = 0; i < 255; ++i) c.push_back(uint8_t(i));
  c.push_back(0);  // 255 is odd
  // The 256th pixel, index 255, leaves as a run of one (1, 255). The wrapped 0, 1, 2, 3 at the end
  // form a literal of four, which needs no pad byte.
  c.insert(c.end(), {1, 255, 0, 4, 0, 1, 2, 3});
  return c;
}

// Worked cases for RLE8. 5 5 5 7 8 9 9 gives a run of three 5s, single runs for 7 and 8, and a run
// of two 9s. One or two lone pixels become runs of one, because a count of 1 or 2 after a 0 is an
// escape code. Three or more lone pixels become a literal, padded to an even length. Runs of 300
// split into 255 and 45. For RLE4, literals pack two nibbles per byte, high nibble first, and a
// run byte holds the two nibbles it alternates.
INSTANTIATE_TEST_SUITE_P(
    Rows, RleEncode,
    ::testing::Values(RleCase{false, {5, 5, 5, 7, 8, 9, 9}, {3, 5, 1, 7, 1, 8, 2, 9}},
                      RleCase{false, {4}, {1, 4}}, RleCase{false, {1, 2}, {1, 1, 1, 2}},
                      RleCase{false, {1, 2, 3}, {0, 3, 1, 2, 3, 0}},
                      RleCase{false, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4}},
                      RleCase{false, Repeat(300, 7), {255, 7, 45, 7}},
                      RleCase{false, Counting(260), LongLiteralCodes()},
                      RleCase{true, {0xA, 0xB, 0xC, 0xD, 0xE}, {0, 5, 0xAB, 0xCD, 0xE0, 0}},
                      RleCase{true, {1, 2, 3, 4}, {0, 4, 0x12, 0x34}},
                      RleCase{true, {1, 2}, {2, 0x12}}, RleCase{true, {3}, {1, 0x30}},
                      RleCase{true, {6, 6, 6, 1}, {3, 0x66, 1, 0x10}}));

// ---------------------------------------------------------------------------
// Writing: byte-exact examples

TEST(BmpWrite, TwentyFourBitFromDefaultsHasThe54ByteHeader) {
  // The file is saved with default parameters, so the header shows what the writer chooses on its
  // own: 24 bits, no compression, a 40-byte header.
  pvtest::TempDir dir;
  TImageIO io;
  TIEBitmap& im = *io.IEBitmap();
  // Pixels that are never set read back as zero bytes, so the expected rows contain black where
  // nothing was written.
  im.Allocate(3, 2, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(1, 2, 3));
  im.SetPixelRGB24(2, 0, Rgb(4, 5, 6));
  im.SetPixelRGB24(1, 1, Rgb(7, 8, 9));
  const std::string path = dir.File("out.bmp");
  io.SaveBmpFile(path);
  EXPECT_FALSE(io.Aborting());
  const auto b = FileBytes(path);
  // Two rows of 9 pixel bytes padded to 12.
  ASSERT_EQ(b.size(), 54u + 24u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // The file size is 78, that is 54 header bytes plus 24 pixel bytes.
  EXPECT_EQ(U32(b, 2), 78u);
  EXPECT_EQ(U32(b, 6), 0u);
  // The pixel offset is 54 because a 24-bit file has no colour table between the header and the
  // pixels.
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 3u);
  EXPECT_EQ(U32(b, 22), 2u);
  EXPECT_EQ(U16(b, 26), 1);
  EXPECT_EQ(U16(b, 28), 24);
  EXPECT_EQ(U32(b, 30), 0u);
  EXPECT_EQ(U32(b, 34), 24u);
  // Round(300 / 2.54 x 100) = Round(11811.02)
  EXPECT_EQ(U32(b, 38), 11811u);
  EXPECT_EQ(U32(b, 42), 11811u);
  // Colours used is 0 at 24 bits.
  EXPECT_EQ(U32(b, 46), 0u);
  // Offset 50 is the important-colours field; at 24 bits the writer stores 2^24 there and not 0.
  EXPECT_EQ(U32(b, 50), 16777216u);
  // Bottom row first: (0,1) black, (1,1) = 7,8,9 stored blue first.
  const std::vector<uint8_t> bottom = {0, 0, 0, 9, 8, 7, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> top = {3, 2, 1, 0, 0, 0, 6, 5, 4, 0, 0, 0};
  // The first 12 pixel bytes are image row 1 and the next 12 are row 0, because a positive height
  // means the bottom row comes first.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 66), bottom);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 66, b.end()), top);
  // Saving records the target path in the front end's parameters.
  EXPECT_EQ(io.Params().FileName, path);
}

TEST(BmpWrite, Rle8FileOfARowOf7) {
  // An 8-bit palette image whose entry i is pure red of level i, so an index can be recognised in
  // the written table.
  TIEBitmap im(7, 1, ie8pal);
  const uint8_t row[7] = {5, 5, 5, 7, 8, 9, 9};
  std::memcpy(im.Scanline(0), row, 7);
  for (int i = 0; i < 256; ++i) im.SetPaletteEntry(i, Rgb(uint8_t(i), 0, 0));
  TIOParamsVals p;
  // SamplesPerPixel 1 with BmpCompression 1 asks for an 8-bit RLE file.
  p.SamplesPerPixel = 1;
  p.BmpCompression = 1;
  TMemoryStream s;
  TProgressRec progress;
  BMPWriteStream(s, im, p, progress);
  const auto& b = s.Data();
  ASSERT_FALSE(progress.Aborted());
  EXPECT_EQ(U32(b, 30), 1u) << "RLE8";
  EXPECT_EQ(U16(b, 28), 8);
  // Colours used is the full 256 entries of the image's palette.
  EXPECT_EQ(U32(b, 46), 256u);
  // The table takes 256 entries of 4 bytes, 1024 bytes, so the pixels start at 1078.
  EXPECT_EQ(U32(b, 10), 54u + 1024u);
  const std::vector<uint8_t> data(b.begin() + 1078, b.end());
  // The row codes match the first RLE8 case above. They are followed by 0, 0 (end of line) and 0,
  // 1 (end of bitmap), which makes 12 bytes.
  EXPECT_EQ(data, (std::vector<uint8_t>{3, 5, 1, 7, 1, 8, 2, 9, 0, 0, 0, 1}));
  // The image size field holds the compressed length, not width times height.
  EXPECT_EQ(U32(b, 34), 12u);
  EXPECT_EQ(U32(b, 2), uint32_t(b.size()));
  // The palette written is the image's, and replaces ColorMap.
  ASSERT_EQ(p.ColorMapCount(), 256);
  EXPECT_EQ(p.ColorMap[9], Rgb(9, 0, 0));
  // Each table entry is stored blue, green, red, so red is at byte +2 of entry 9.
  EXPECT_EQ(b[54 + 4 * 9 + 2], 9);
}

TEST(BmpWrite, TwoColourImageKeepsItsColoursDarkerFirst) {
  // Yellow first, navy second: Round(23460 / 100) = 235 against Round(1024 / 100) = 10,
  // so the entries swap and the bits are inverted.
  TIEBitmap im(9, 2, ieRGB24);
  // A 9 x 2 image, yellow except for one navy pixel at the end of row 0 and one at the start of
  // row 1.
  im.Fill(0x0000FFFF);  // yellow, 0x00BBGGRR
  im.SetPixelRGB24(8, 0, Rgb(0, 0, 128));
  im.SetPixelRGB24(0, 1, Rgb(0, 0, 128));
  TIOParamsVals p;
  // BitsPerSample 1 on its own asks for a 1-bit file; the image has exactly two colours, so they
  // are kept and not thresholded.
  p.BitsPerSample = 1;
  TMemoryStream s;
  TProgressRec progress;
  BMPWriteStream(s, im, p, progress);
  const auto& b = s.Data();
  EXPECT_EQ(U16(b, 28), 1);
  ASSERT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap[0], Rgb(0, 0, 128));
  EXPECT_EQ(p.ColorMap[1], Rgb(255, 255, 0));
  const std::vector<uint8_t> table(b.begin() + 54, b.begin() + 62);
  // The table is written blue, green, red, 0 for navy and then for yellow.
  EXPECT_EQ(table, (std::vector<uint8_t>{128, 0, 0, 0, 0, 255, 255, 0}));
  // Rows of 4 bytes, bottom first: navy at x = 0 -> 0111 1111 1 ; top: navy at x = 8.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 62, b.begin() + 66),
            (std::vector<uint8_t>{0x7F, 0x80, 0, 0}));
  // Top row: eight yellow pixels give 0xFF, and navy at x = 8 is the high bit of the second byte,
  // 0. Nine pixels need 2 bytes, padded to 4.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 66, b.begin() + 70),
            (std::vector<uint8_t>{0xFF, 0x00, 0, 0}));
}

// Three shades plus the black pixel at x = 3, which is never set: four colours cannot fit in a
// two-entry table, so the writer falls back to black and white with a threshold.
TEST(BmpWrite, ThreeColoursAtOneBitBecomeBlackAndWhite) {
  TIEBitmap im(4, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(255, 255, 255));
  im.SetPixelRGB24(1, 0, Rgb(250, 250, 250));
  im.SetPixelRGB24(2, 0, Rgb(10, 10, 10));
  TIOParamsVals p;
  p.BitsPerSample = 1;
  TMemoryStream s;
  TProgressRec progress;
  BMPWriteStream(s, im, p, progress);
  // The written palette comes back in ColorMap: black first, then white.
  EXPECT_EQ(p.ColorMap, (std::vector<TRGB>{Rgb(0, 0, 0), Rgb(255, 255, 255)}));
  // Threshold = Gray of the average colour (about 129 in each channel): 1 1 0 0.
  EXPECT_EQ(s.Data()[62], 0xC0);
  EXPECT_EQ(im.PixelFormat(), ieRGB24) << "the image itself is left alone";
}

TEST(BmpWrite, GreySourceGivesAn8BitGreyPalette) {
  // The pixel at x = 2 is left black; all three pixels are grey, so an 8-bit grey file can hold
  // them exactly.
  TIEBitmap im(3, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(10, 10, 10));
  im.SetPixelRGB24(1, 0, Rgb(200, 200, 200));
  TIOParamsVals p;
  // SamplesPerPixel 1 alone asks for one 8-bit sample per pixel; the test expects a palette whose
  // entry i is grey level i.
  p.SamplesPerPixel = 1;
  TMemoryStream s;
  TProgressRec progress;
  BMPWriteStream(s, im, p, progress);
  const auto& b = s.Data();
  EXPECT_EQ(U16(b, 28), 8);
  ASSERT_EQ(p.ColorMapCount(), 256);
  EXPECT_EQ(p.ColorMap[200], Rgb(200, 200, 200));
  // With the identity grey palette the pixel bytes are the levels themselves, 10, 200 and 0, and
  // the row is padded to 4 bytes.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1078, b.end()), (std::vector<uint8_t>{10, 200, 0, 0}));
}

TEST(BmpWrite, ShortWriteSetsTheAbortFlag) {
  // A stream that accepts 60 bytes in total and then short-writes; 60 covers the 54-byte header
  // but not the 12288 bytes of a 64 x 64 image at 24 bits.
  class Full : public TStream {
   public:
    // Read returns nothing and Seek always reports position 0; only the Write count matters here.
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void*, size_t n) override {
      // Each Write accepts at most what is left of room, so the first pixel write returns less
      // than it was asked to write.
      const size_t k = std::min(n, room);
      room -= k;
      return k;
    }
    int64_t Seek(int64_t, SeekOrigin) override { return 0; }
    size_t room = 60;
  } full;
  TIEBitmap im(64, 64, ieRGB24);
  TIOParamsVals p;
  TProgressRec progress;
  BMPWriteStream(full, im, p, progress);
  // The writer must notice the short count and record it as an abort in the progress record.
  EXPECT_TRUE(progress.Aborted());
}

// ---------------------------------------------------------------------------
// Round trips through files for every depth and header kind

struct TripCase {
  // The bit depth and samples per pixel put in the parameters before saving.
  int bitsPerSample, samplesPerPixel;
  // Whether the image gets an alpha channel before saving.
  bool alpha;
  // BmpVersion and BmpCompression as put in the parameters before saving.
  uint8_t version, compression;
  // The bit count the written header must show.
  int depth;
  // The header size expected in the file, and its compression field (0 for the 12-byte header,
  // which has no such field).
  uint32_t headerSize, compressionField;
};

class BmpRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(BmpRoundTrip, PixelsAndHeaderSurvive) {
  const TripCase c = GetParam();
  pvtest::TempDir dir;
  const std::string path = dir.File("trip.bmp");
  // 2^depth colours at most, so the palette keeps every colour exactly.
  const int colours = c.depth == 1 ? 2 : c.depth == 4 ? 16 : c.depth == 8 ? 200 : 100000;
  TImageIO io;
  TIEBitmap& im = *io.IEBitmap();
  im.Allocate(37, 5, ieRGB24);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 37; ++x) {
      // k depends on x / 3, so three neighbours share a colour and RLE has runs to find; y * 7
      // shifts each row.
      const int k = (x / 3 + y * 7) % colours;
      // At 1 bit only black and white are used. Otherwise red k * 5 may wrap, but 255 - k alone
      // keeps the colours distinct for each k below 256.
      im.SetPixelRGB24(x, y,
                       c.depth == 1 ? (k ? Rgb(255, 255, 255) : Rgb(0, 0, 0))
                                    : Rgb(uint8_t(k * 5), uint8_t(k >> 3), uint8_t(255 - k)));
    }
  if (c.alpha)
    for (int x = 0; x < 37; ++x) im.AlphaChannel().SetPixel8(x, 2, uint8_t(x * 7));
  io.Params().BitsPerSample = c.bitsPerSample;
  io.Params().SamplesPerPixel = c.samplesPerPixel;
  io.Params().BmpVersion = c.version;
  io.Params().BmpCompression = c.compression;
  io.SaveBmpFile(path);
  ASSERT_FALSE(io.Aborting());
  const auto b = FileBytes(path);
  EXPECT_EQ(U32(b, 14), c.headerSize);
  // The 12-byte core header stores 16-bit width and height, so its bit count sits at byte 24 (14 +
  // 10) and it has no compression field.
  if (c.headerSize == 12) {
    EXPECT_EQ(U16(b, 24), c.depth);
  } else {
    EXPECT_EQ(U16(b, 28), c.depth);
    EXPECT_EQ(U32(b, 30), c.compressionField);
  }

  TImageIO in;
  in.LoadImageFile(path);
  ASSERT_FALSE(in.Aborting());
  const TIEBitmap& out = *in.IEBitmap();
  ASSERT_EQ(out.Width(), 37);
  ASSERT_EQ(out.Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 37; ++x)
      ASSERT_EQ(out.PixelAsRGB(x, y), im.PixelAsRGB(x, y)) << x << "," << y;
  // Version 0 is written as the 40-byte header, which reads back as version 1.
  EXPECT_EQ(in.Params().BmpVersion, c.version == 0 ? 1 : c.version);
  // The read-back BmpCompression is true only for compression field 1 or 2, the RLE8 and RLE4
  // codes.
  EXPECT_EQ(in.Params().BmpCompression, c.compressionField == 1 || c.compressionField == 2);
  EXPECT_EQ(in.Params().FileType, ioBMP);
  // Nothing sets a resolution, so the saved file must read back at 300 dpi.
  EXPECT_EQ(in.Params().DpiX(), 300);
  ASSERT_EQ(out.HasAlphaChannel(), c.alpha);
  if (c.alpha) {
    for (int x = 0; x < 37; ++x) EXPECT_EQ(out.AlphaChannelIfAny()->Pixel8(x, 2), uint8_t(x * 7));
  }
}

// Version 1 gives the 40-byte header, version 2 the 12-byte core header and version 3 the 64-byte
// one. Compression asks for RLE4 (field 2) at 4 bits and RLE8 (field 1) at 8 bits. It gives field
// 0 under the core header and at 24 bits. Alpha is written at 32 bits, either from four samples or
// from three samples plus the alpha channel.
INSTANTIATE_TEST_SUITE_P(
    DepthsAndHeaders, BmpRoundTrip,
    ::testing::Values(TripCase{1, 1, false, 1, 0, 1, 40, 0}, TripCase{1, 1, false, 2, 0, 1, 12, 0},
                      TripCase{4, 1, false, 1, 0, 4, 40, 0}, TripCase{4, 1, false, 1, 1, 4, 40, 2},
                      TripCase{4, 1, false, 3, 1, 4, 64, 2}, TripCase{4, 1, false, 2, 1, 4, 12, 0},
                      TripCase{8, 1, false, 1, 0, 8, 40, 0}, TripCase{8, 1, false, 1, 1, 8, 40, 1},
                      TripCase{8, 1, false, 3, 0, 8, 64, 0}, TripCase{8, 1, false, 2, 0, 8, 12, 0},
                      TripCase{8, 3, false, 1, 0, 24, 40, 0},
                      TripCase{8, 3, false, 0, 0, 24, 40, 0},
                      TripCase{8, 3, false, 2, 0, 24, 12, 0},
                      TripCase{8, 3, false, 3, 1, 24, 64, 0}, TripCase{8, 4, true, 1, 0, 32, 40, 0},
                      TripCase{8, 3, true, 3, 0, 32, 64, 0}));

// ---------------------------------------------------------------------------
// BMP -> BMP and PNG -> PNG conversions keep every pixel whenever the output
// depth holds the image's colours; with more colours the quantiser decides.

std::vector<uint8_t> TableOf(const std::vector<TRGB>& colours) {
  // Table entries in file order: blue, green, red, then a zero byte.
  std::vector<uint8_t> t;
  for (const TRGB& c : colours) t.insert(t.end(), {c.b, c.g, c.r, 0});
  return t;
}

// A 4-bit file of w x 2 pixels using entries (x + 5y) mod n of the table.
std::vector<uint8_t> FourBitBmp(const std::vector<TRGB>& colours) {
  // Each row is 16 pixels at 4 bits, 8 bytes, already a multiple of 4, so no padding is added.
  const int n = int(colours.size()), w = 16;
  std::vector<uint8_t> data;
  // y runs from 1 down to 0 because a positive height stores the bottom row first.
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < w; x += 2)
      data.push_back(uint8_t(((x + 5 * y) % n) << 4 | ((x + 1 + 5 * y) % n)));
  }
  // The colours-used field is n, so the table is exactly as long as the colours given.
  return MakeBmp(w, 2, 4, 0, TableOf(colours), data, 40, 0, uint32_t(n));
}

std::vector<TRGB> Greys(const std::vector<int>& levels) {
  std::vector<TRGB> c;
  for (int v : levels) c.push_back(Rgb(uint8_t(v), uint8_t(v), uint8_t(v)));
  return c;
}

std::vector<uint8_t> SixteenGreysBmp() {
  // Sixteen grey levels, a full 4-bit table; pixel (1, 0) uses entry 1, level 3.
  return FourBitBmp(Greys({0, 3, 20, 33, 50, 64, 90, 101, 128, 140, 170, 180, 200, 222, 240, 254}));
}
std::vector<uint8_t> TwelveGreysBmp() {
  // Twelve levels, so the table is not full; some neighbouring levels, such as 45 and 46, differ
  // by one.
  return FourBitBmp(Greys({7, 19, 45, 46, 99, 100, 131, 150, 177, 203, 230, 250}));
}
std::vector<uint8_t> TwelveColoursBmp() {
  std::vector<TRGB> c;
  for (int i = 0; i < 12; ++i)
    c.push_back(Rgb(uint8_t(i * 21), uint8_t(255 - i * 13), uint8_t(i * i)));
  return FourBitBmp(c);
}
std::vector<uint8_t> NavyYellowBmp() {
  // Rows are 2 bytes padded to 4, bottom first. The top row 0xC3 has bit 1 set, so pixel (1, 0) is
  // yellow.
  return MakeBmp(9, 2, 1, 0, TableOf({Rgb(0, 0, 128), Rgb(255, 255, 0)}),
                 {0x5A, 0x80, 0, 0, 0xC3, 0x00, 0, 0});
}
// 40 grey levels 3, 9, 15, ... in an 8-bit file.
std::vector<uint8_t> FortyGreysBmp() {
  // Levels 3 + 6i for i from 0 to 39, from 3 up to 237; 40 colours are more than a 4-bit table
  // holds.
  std::vector<int> levels;
  for (int i = 0; i < 40; ++i) levels.push_back(i * 6 + 3);
  std::vector<uint8_t> data;
  // One row whose pixel i is entry i; 40 bytes need no padding.
  for (int i = 0; i < 40; ++i) data.push_back(uint8_t(i));
  return MakeBmp(40, 1, 8, 0, TableOf(Greys(levels)), data, 40, 0, 40);
}

// PNG sources made by hand, independent of our writer: the rows (each with
// filter byte 0) in one stored deflate block.
uint32_t Crc32(const uint8_t* p, size_t n) {
  // The bitwise CRC-32 that PNG chunks use, with reflected polynomial 0xEDB88320, a start value of
  // all ones and a final complement.
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only on a set bit, with no branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
  // PNG stores integers big-endian, the reverse of Put32.
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void PngChunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(b, uint32_t(data.size()));
  // The CRC covers the chunk type and data but not the length, so it starts from the position
  // where the type is written.
  const size_t at = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  PutBE32(b, Crc32(b.data() + at, b.size() - at));
}
std::vector<uint8_t> HandPng(int w, int h, int depth, int colourType,
                             const std::vector<TRGB>& palette, const std::vector<uint8_t>& raw) {
  // The eight-byte PNG signature.
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBE32(ihdr, uint32_t(w));
  PutBE32(ihdr, uint32_t(h));
  // After bit depth and colour type come compression, filter and interlace, all 0: deflate,
  // adaptive filtering, no interlace.
  ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, 0});
  PngChunk(b, "IHDR", ihdr);
  std::vector<uint8_t> plte;
  for (const TRGB& c : palette) plte.insert(plte.end(), {c.r, c.g, c.b});
  // PLTE is written only when a palette is given, so grey sources carry no palette chunk.
  if (!plte.empty()) PngChunk(b, "PLTE", plte);
  // Adler-32 of the raw bytes, modulo 65521, needed for the zlib trailer.
  uint32_t s1 = 1, s2 = 0;
  for (uint8_t v : raw) {
    s1 = (s1 + v) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  // A stored block length is 16 bits, so raw must be at most 65535 bytes; the cast would silently
  // truncate anything longer.
  const auto n = uint16_t(raw.size());
  std::vector<uint8_t> z = {
      0x78, 0x01, 1, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  // The Adler-32 trailer is big-endian, with s2 in the high half.
  PutBE32(z, s2 << 16 | s1);
  PngChunk(b, "IDAT", z);
  PngChunk(b, "IEND", {});
  return b;
}
// All 16 levels of a 4-bit grey PNG (0, 17, ..., 255 when read), 16 x 2.
std::vector<uint8_t> FourBitGreyPng() {
  std::vector<uint8_t> raw;
  for (int y = 0; y < 2; ++y) {
    // Each PNG row starts with filter type 0, meaning none, so the raw bytes are the samples as
    // they are.
    raw.push_back(0);
    for (int x = 0; x < 16; x += 2)
      raw.push_back(uint8_t(((x + 5 * y) % 16) << 4 | ((x + 1 + 5 * y) % 16)));
  }
  return HandPng(16, 2, 4, 0, {}, raw);
}
// A 1-bit palette PNG of navy and yellow, 9 x 2.
std::vector<uint8_t> NavyYellowPng() {
  // Colour type 3 (palette) at 1 bit. The rows are top first, so 0x5A is the top row and its bit 1
  // makes pixel (1, 0) yellow.
  return HandPng(9, 2, 1, 3, {Rgb(0, 0, 128), Rgb(255, 255, 0)}, {0, 0x5A, 0x80, 0, 0xC3, 0x00});
}

struct KeepCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  int colours;           // distinct colours of the source
  TRGB at10;             // its pixel (1, 0), worked out from the file
  const char* ext;       // source extension
  bool png;              // target PNG, else BMP
  int bits;              // BitsPerSample for the save, 0 to keep the reader's
  int depth;             // bits per pixel the output has
  TRGB (*expect)(TRGB);  // from the source pixel; none: the same pixel
};

// Today's answer for too many colours, from the quantiser's grey ramp of 16
// entries (entry i = 16 i, a level v picks entry v div 16) and from the PNG
// grey samples v >> 4 that a reader widens by 17.
TRGB RampOf16(TRGB c) {
  // Integer division drops the low four bits; for example, level 9 gives 0 and level 45 gives 32.
  const uint8_t v = uint8_t(c.r / 16 * 16);
  return TRGB{v, v, v};
}
TRGB PngGrey4(TRGB c) {
  // The top nibble times 17; for example, level 45 gives 2 * 17 = 34 and level 237 gives 14 * 17 =
  // 238.
  const uint8_t v = uint8_t((c.r >> 4) * 17);
  return TRGB{v, v, v};
}

// GoogleTest prints this instead of the raw bytes of the struct when a case fails.
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << c.name;
}

class KeepsEveryPixel : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepsEveryPixel, WhenTheDepthHoldsTheColours) {
  const KeepCase& c = GetParam();
  pvtest::TempDir dir;
  const std::string src = dir.File(std::string("src.") + c.ext);
  const std::string dst = dir.File(c.png ? "out.png" : "out.bmp");
  // The source file is written from the bytes built above, and the conversion starts from that
  // file through the front end.
  TMemoryStream(c.make()).SaveToFile(src);
  TImageIO io;
  io.LoadImageFile(src);
  ASSERT_FALSE(io.Aborting());
  const TIEBitmap& in = *io.IEBitmap();
  const int w = in.Width(), h = in.Height();
  std::vector<TRGB> before;
  // before holds the source pixels row by row, indexed y * w + x.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) before.push_back(in.PixelAsRGB(x, y));
  // The source loads as made, so that a lossless result means something.
  std::vector<TRGB> distinct;
  for (const TRGB& p : before)
    if (std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
  // The distinct colours and pixel (1, 0) are checked against the values worked out from the file,
  // so a loss in the reader cannot hide as a lossless conversion.
  EXPECT_EQ(int(distinct.size()), c.colours);
  EXPECT_EQ(in.PixelAsRGB(1, 0), c.at10);
  // A bits value of 0 leaves whatever BitsPerSample the reader put into the parameters.
  if (c.bits) io.Params().BitsPerSample = c.bits;
  c.png ? io.SavePngFile(dst) : io.SaveBmpFile(dst);
  ASSERT_FALSE(io.Aborting());
  const auto b = FileBytes(dst);
  // BMP bit count at byte 28; PNG IHDR depth at byte 24.
  EXPECT_EQ(c.png ? b.at(24) : U16(b, 28), c.depth);

  TImageIO back;
  back.LoadImageFile(dst);
  ASSERT_FALSE(back.Aborting());
  const TIEBitmap& out = *back.IEBitmap();
  ASSERT_EQ(out.Width(), w);
  ASSERT_EQ(out.Height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB was = before[size_t(y) * w + x];
      // Without an expect function the pixel must come back unchanged; otherwise the function maps
      // the source pixel to the value expected.
      ASSERT_EQ(out.PixelAsRGB(x, y), c.expect ? c.expect(was) : was) << x << "," << y;
    }
}

// Every case keeps its colours except the two forty-grey cases, where 40 levels are saved at 4
// bits. The test name comes from the case name, which already uses only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Conversions, KeepsEveryPixel,
                         ::testing::Values(KeepCase{"grey4_png_to_bmp", FourBitGreyPng, 16,
                                                    Rgb(17, 17, 17), "png", false, 0, 4, nullptr},
                                           KeepCase{"grey4_png_to_png", FourBitGreyPng, 16,
                                                    Rgb(17, 17, 17), "png", true, 0, 4, nullptr},
                                           KeepCase{"sixteen_greys_bmp_to_bmp", SixteenGreysBmp, 16,
                                                    Rgb(3, 3, 3), "bmp", false, 0, 4, nullptr},
                                           KeepCase{"sixteen_greys_bmp_to_png", SixteenGreysBmp, 16,
                                                    Rgb(3, 3, 3), "bmp", true, 0, 4, nullptr},
                                           KeepCase{"twelve_greys_bmp_to_bmp", TwelveGreysBmp, 12,
                                                    Rgb(19, 19, 19), "bmp", false, 0, 4, nullptr},
                                           KeepCase{"twelve_greys_bmp_to_png", TwelveGreysBmp, 12,
                                                    Rgb(19, 19, 19), "bmp", true, 0, 4, nullptr},
                                           KeepCase{"twelve_colours_bmp_to_bmp", TwelveColoursBmp,
                                                    12, Rgb(21, 242, 1), "bmp", false, 0, 4,
                                                    nullptr},
                                           KeepCase{"navy_yellow_bmp_to_bmp", NavyYellowBmp, 2,
                                                    Rgb(255, 255, 0), "bmp", false, 0, 1, nullptr},
                                           KeepCase{"navy_yellow_png_to_png", NavyYellowPng, 2,
                                                    Rgb(255, 255, 0), "png", true, 0, 1, nullptr},
                                           KeepCase{"forty_greys_at_4_bits_bmp", FortyGreysBmp, 40,
                                                    Rgb(9, 9, 9), "bmp", false, 4, 4, RampOf16},
                                           KeepCase{"forty_greys_at_4_bits_png", FortyGreysBmp, 40,
                                                    Rgb(9, 9, 9), "bmp", true, 4, 4, PngGrey4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading

TEST(BmpRead, WrongTypeAbortsAndLeavesTheImage) {
  Loaded l;
  // The image is given a size before the load, so the test can see that a rejected file leaves it
  // as it was.
  l.image.Allocate(2, 2, ieRGB24);
  std::vector<uint8_t> b = MakeBmp(1, 1, 24, 0, {}, {0, 0, 0, 0});
  // Changing the first signature byte is enough for the reader to refuse the file.
  b[0] = 'X';
  Load(b, l);
  EXPECT_TRUE(l.aborted);
  EXPECT_EQ(l.image.Width(), 2);
}

TEST(BmpRead, ZeroWidthGivesAnEmptyImage) {
  Loaded l;
  l.image.Allocate(2, 2, ieRGB24);
  // Width 0 with no data is not an abort: the image becomes empty, and the parameters still report
  // the height from the header.
  Load(MakeBmp(0, 5, 24, 0, {}, {}), l);
  EXPECT_FALSE(l.aborted);
  EXPECT_TRUE(l.image.IsEmpty());
  EXPECT_EQ(l.params.Height, 5);
}

// A channel of n bits widened to 8 by repeating its bits, the slow way:
// the bit pattern written out eight times and the top 8 bits taken.
int Widened(uint32_t v, int n) {
  // n must be at least 1, or the loop never ends. For example, 0x10 at 5 bits is 10000, repeated
  // as 1000010000; its first 8 bits, 10000100, give 132.
  std::string bits;
  for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
  std::string rep;
  while (rep.size() < 8) rep += bits;
  return std::stoi(rep.substr(0, 8), nullptr, 2);
}

TEST(BmpRead, SixteenBitChannelsAreWidenedByRepeatingTheirHighBits) {
  // 5-5-5: white stays 255; red 0x10 of 31 is 1000010 0b -> 132.
  Loaded a;
  // Compression 0 at 16 bits means 5-5-5 with the top bit unused. 0x7FFF is white, 0x7C00 is full
  // red and 0x4000 is red 0x10. Six bytes are padded to 8.
  Load(MakeBmp(3, 1, 16, 0, {}, {0xFF, 0x7F, 0x00, 0x7C, 0x00, 0x40, 0, 0}), a);
  ASSERT_FALSE(a.aborted);
  EXPECT_EQ(a.image.PixelRGB24(0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(a.image.PixelRGB24(1, 0), Rgb(255, 0, 0));
  EXPECT_EQ(a.image.PixelRGB24(2, 0), Rgb(Widened(0x10, 5), 0, 0));
  EXPECT_EQ(Widened(0x10, 5), 132);
  // BitsPerSample reports the 5 bits of a channel, not 8.
  EXPECT_EQ(a.params.BitsPerSample, 5);
  EXPECT_EQ(a.params.SamplesPerPixel, 3);
  // 5-6-5 through bit fields; every green level against the slow widening.
  std::vector<uint8_t> masks;
  Put32(masks, 0xF800);
  Put32(masks, 0x07E0);
  Put32(masks, 0x001F);
  std::vector<uint8_t> px;
  // Green g and blue g mod 32 share one pixel, so each green level from 0 to 63 is checked with
  // red at 0.
  for (uint32_t g = 0; g < 64; ++g) Put16(px, g << 5 | (g & 31));
  Loaded b;
  // Compression 3 (bit fields) reads the three masks placed after a 40-byte header.
  Load(MakeBmp(64, 1, 16, 3, masks, px), b);
  ASSERT_FALSE(b.aborted);
  for (uint32_t g = 0; g < 64; ++g)
    EXPECT_EQ(b.image.PixelRGB24(int(g), 0), Rgb(0, Widened(g, 6), Widened(g & 31, 5))) << g;
  // Bit fields are not reported as compression; only RLE sets BmpCompression.
  EXPECT_EQ(b.params.BmpCompression, 0);
}

TEST(BmpRead, ThirtyTwoBitFieldsPlaceTheChannels) {
  // Masks red 0x000000FF, green 0x0000FF00, blue 0x00FF0000 (bytes R G B x),
  // 40-byte header: the fourth byte is padding even when it is not 0 or 255.
  std::vector<uint8_t> masks;
  Put32(masks, 0x000000FF);
  Put32(masks, 0x0000FF00);
  Put32(masks, 0x00FF0000);
  Loaded l;
  Load(MakeBmp(2, 1, 32, 3, masks, {10, 20, 30, 77, 40, 50, 60, 3}), l);
  ASSERT_FALSE(l.aborted);
  EXPECT_EQ(l.image.PixelRGB24(0, 0), Rgb(10, 20, 30));
  EXPECT_EQ(l.image.PixelRGB24(1, 0), Rgb(40, 50, 60));
  // No alpha channel results, because a 40-byte header gives no alpha mask.
  EXPECT_FALSE(l.image.HasAlphaChannel());
}

// A 108-byte header with masks r, g, b, a at header bytes 40 to 55.
std::vector<uint8_t> V4Fields(uint32_t alphaMask, const std::vector<uint8_t>& px) {
  // The masks are patched into the zero-filled header after MakeBmp, starting 14 bytes in, past
  // the file header.
  std::vector<uint8_t> b = MakeBmp(2, 1, 32, 3, {}, px, 108);
  const uint32_t m[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, alphaMask};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) b[14 + 40 + 4 * i + k] = uint8_t(m[i] >> (8 * k));
  return b;
}

TEST(BmpRead, VersionFourAlphaMaskDecidesWhetherTheFourthByteIsAlpha) {
  // Two 32-bit pixels stored blue, green, red, then a fourth byte of 77 or 200.
  const std::vector<uint8_t> px = {1, 2, 3, 77, 4, 5, 6, 200};
  Loaded padded;
  Load(V4Fields(0, px), padded);
  ASSERT_FALSE(padded.aborted);
  EXPECT_FALSE(padded.image.HasAlphaChannel());
  // With alpha mask 0 the fourth byte is ignored, and bytes 4, 5, 6 become blue 4, green 5, red 6.
  EXPECT_EQ(padded.image.PixelRGB24(1, 0), Rgb(6, 5, 4));
  Loaded alpha;
  Load(V4Fields(0xFF000000, px), alpha);
  ASSERT_TRUE(alpha.image.HasAlphaChannel());
  EXPECT_EQ(alpha.image.AlphaChannelIfAny()->Pixel8(0, 0), 77);
  EXPECT_EQ(alpha.image.AlphaChannelIfAny()->Pixel8(1, 0), 200);
}

// 16-bit pixels with a version 4 alpha mask (ARGB1555, ARGB4444): alpha is
// widened like the colours, by repeating its high bits (1 -> 255, 8 -> 0x88).
TEST(BmpRead, SixteenBitAlphaMask) {
  // masks are red, green, blue and alpha; px holds the two pixels; colour and alpha are the
  // results expected for each pixel.
  struct Case {
    uint32_t masks[4];
    uint16_t px[2];
    TRGB colour[2];
    uint8_t alpha[2];
  } cases[] = {
      {{0x7C00, 0x03E0, 0x001F, 0x8000},
       {0x801F, 0x7C00},
       {Rgb(0, 0, 255), Rgb(255, 0, 0)},
       {255, 0}},
      {{0x0F00, 0x00F0, 0x000F, 0xF000},
       {0x8F00, 0xF00A},
       {Rgb(255, 0, 0), Rgb(0, 0, 0xAA)},
       {0x88, 255}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = MakeBmp(
        2, 1, 16, 3, {},
        {uint8_t(c.px[0]), uint8_t(c.px[0] >> 8), uint8_t(c.px[1]), uint8_t(c.px[1] >> 8)}, 108);
    // The masks are patched at header bytes 40 to 55, as in V4Fields.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) b[14 + 40 + 4 * i + k] = uint8_t(c.masks[i] >> (8 * k));
    Loaded l;
    Load(b, l);
    // The alpha mask is streamed with each message, to tell the two cases apart.
    ASSERT_FALSE(l.aborted) << c.masks[3];
    ASSERT_TRUE(l.image.HasAlphaChannel()) << c.masks[3];
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(l.image.PixelRGB24(x, 0), c.colour[x]) << c.masks[3] << " " << x;
      EXPECT_EQ(l.image.AlphaChannelIfAny()->Pixel8(x, 0), c.alpha[x]) << c.masks[3] << " " << x;
    }
  }
}

TEST(BmpRead, PlainRowsIgnoreTheFileSizeField) {
  // The true file size is 62 bytes; a size field of 0 or 20 must not stop the reader from taking
  // both rows.
  for (uint32_t size : {0u, 20u}) {
    std::vector<uint8_t> b = MakeBmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    for (int k = 0; k < 4; ++k) b[2 + k] = uint8_t(size >> (8 * k));
    Loaded l;
    Load(b, l);
    EXPECT_FALSE(l.aborted) << size;
    // One 24-bit pixel per row, padded to 4 bytes. Bottom row first, so the second stored row, 4 5
    // 6, is image row 0.
    EXPECT_EQ(l.image.PixelRGB24(0, 0), Rgb(6, 5, 4)) << size;
    EXPECT_EQ(l.image.PixelRGB24(0, 1), Rgb(3, 2, 1)) << size;
  }
}

TEST(BmpRead, TwoColourTableKeepsItsColours) {
  // Blue and yellow at 1 bit: the colours survive; black and white stays 1-bit.
  const std::vector<uint8_t> table = {255, 0, 0, 0, 0, 255, 255, 0};
  Loaded l;
  Load(MakeBmp(3, 1, 1, 0, table, {0x40, 0, 0, 0}), l);
  ASSERT_FALSE(l.aborted);
  EXPECT_NE(l.image.PixelFormat(), ie1bit);
  EXPECT_EQ(l.image.PixelAsRGB(0, 0), Rgb(0, 0, 255));
  EXPECT_EQ(l.image.PixelAsRGB(1, 0), Rgb(255, 255, 0));
  Loaded n;
  // NativePixelFormat keeps the palette, stored as 8-bit indices; the default load is expected not
  // to be 1-bit here.
  n.params.NativePixelFormat = true;
  Load(MakeBmp(3, 1, 1, 0, table, {0x40, 0, 0, 0}), n);
  ASSERT_EQ(n.image.PixelFormat(), ie8pal);
  EXPECT_EQ(n.image.Pixel8(1, 0), 1);
  EXPECT_EQ(n.image.PaletteEntry(1), Rgb(255, 255, 0));
  Loaded bw;
  // A black-then-white table is expected to load as a true 1-bit image.
  Load(MakeBmp(3, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {0x40, 0, 0, 0}), bw);
  EXPECT_EQ(bw.image.PixelFormat(), ie1bit);
}

TEST(BmpRead, TwoBitPalette) {
  // 5 pixels 0 1 2 3 1 packed four to a byte, high bits first.
  Loaded l;
  // 0x1B is 00 01 10 11 and 0x40 starts with 01; the table levels are 0, 85, 170 and 255.
  Load(MakeBmp(5, 1, 2, 0, GreyTable(4, 85), {0x1B, 0x40, 0, 0}), l);
  ASSERT_FALSE(l.aborted);
  const int idx[5] = {0, 1, 2, 3, 1};
  for (int x = 0; x < 5; ++x) {
    const uint8_t v = uint8_t(idx[x] * 85);
    EXPECT_EQ(l.image.PixelRGB24(x, 0), Rgb(v, v, v)) << x;
  }
}

TEST(BmpRead, LongHeaderTopDownAndResolution) {
  // A 108-byte header carries its masks inside; rows stored top-down.
  std::vector<uint8_t> b = MakeBmp(1, -2, 32, 3, {}, {1, 2, 3, 0, 4, 5, 6, 0}, 108, 3937);
  // Masks red 0x00FF0000, green 0x0000FF00, blue 0x000000FF from header byte 40.
  b[14 + 42] = 0xFF;
  b[14 + 45] = 0xFF;
  b[14 + 48] = 0xFF;
  Loaded l;
  Load(b, l);
  ASSERT_FALSE(l.aborted);
  // BmpVersion is 0 for a 108-byte header; a 40-byte header reads as 1, a 64-byte one as 3 and the
  // core header as 2.
  EXPECT_EQ(l.params.BmpVersion, 0);
  // Red is the byte under 0x00FF0000, so stored bytes 1, 2, 3 give red 3, green 2, blue 1.
  EXPECT_EQ(l.image.PixelRGB24(0, 0), Rgb(3, 2, 1));
  EXPECT_EQ(l.image.PixelRGB24(0, 1), Rgb(6, 5, 4));
  // Height is reported as a positive number even though the header stores -2.
  EXPECT_EQ(l.params.Height, 2);
  // Round(3937 / 100 x 2.54) = Round(99.9998) = 100.
  EXPECT_EQ(l.params.DpiX(), 100);
  EXPECT_FALSE(l.image.HasAlphaChannel()) << "all fourth bytes 0: no alpha";

  // Written back with a 40-byte header.
  TMemoryStream s;
  TProgressRec progress;
  BMPWriteStream(s, l.image, l.params, progress);
  // Writing the same parameters back gives a 40-byte header, not the 108 bytes that were read.
  EXPECT_EQ(U32(s.Data(), 14), 40u);
}

TEST(BmpRead, OneBitTablesAndCoreHeader) {
  // Entry 0 white, entry 1 black: the bits are inverted.
  std::vector<uint8_t> table = {255, 255, 255, 0, 0, 0, 0, 0};
  Loaded l;
  Load(MakeBmp(3, 1, 1, 0, table, {0x40, 0, 0, 0}), l);
  ASSERT_FALSE(l.aborted);
  // Entry 0 white and entry 1 black still load as 1-bit, with the bits inverted so that pixel 0
  // reads white.
  EXPECT_EQ(l.image.PixelFormat(), ie1bit);
  EXPECT_EQ(l.image.PixelAsRGB(0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(l.image.PixelAsRGB(1, 0), Rgb(0, 0, 0));

  // Core header: 16-bit sizes, 3-byte colour table, 300 dpi.
  std::vector<uint8_t> c = {'B', 'M'};
  // The file size is 36 bytes: the 14-byte file header, the 12-byte core header, 6 bytes of table
  // (two 3-byte entries) and 4 bytes of data.
  Put32(c, 26 + 6 + 4);
  Put32(c, 0);
  // The pixel offset is 32 (14 + 12 + 6); the core header is 12 bytes long.
  Put32(c, 32);
  Put32(c, 12);
  // Width 2, height 1, planes 1, bits 1, each as a 16-bit field.
  Put16(c, 2);
  Put16(c, 1);
  Put16(c, 1);
  Put16(c, 1);
  c.insert(c.end(), {10, 20, 30, 40, 50, 60, 0x40, 0, 0, 0});
  Loaded k;
  Load(c, k);
  ASSERT_FALSE(k.aborted);
  EXPECT_EQ(k.params.BmpVersion, 2);
  // The core header has no resolution fields, so the reader reports 300 dpi.
  EXPECT_EQ(k.params.DpiX(), 300);
  // Core table entries are blue, green, red, the same order as TRGB's braces, so the file bytes
  // appear unchanged.
  EXPECT_EQ(k.params.ColorMap, (std::vector<TRGB>{TRGB{10, 20, 30}, TRGB{40, 50, 60}}));
  // Two colours that are not black and white keep their colours.
  EXPECT_EQ(k.image.PixelAsRGB(1, 0), (TRGB{40, 50, 60}));
  EXPECT_EQ(k.image.PixelAsRGB(0, 0), (TRGB{10, 20, 30}));
}

TEST(BmpRead, Rle8DeltaAndClipping) {
  // 4 x 3 bottom-up: row 0 (bottom): run 2 of 1, delta (1, 1); row 1 from x 3:
  // a literal 2, 3, 1 clipped after one pixel; end of line; row 2: run of 9 of 3.
  const std::vector<uint8_t> data = {2, 1, 0, 2, 1, 1, 0, 3, 2, 3, 1, 0, 0, 0, 9, 3, 0, 1};
  Loaded l;
  l.params.NativePixelFormat = true;
  Load(MakeBmp(4, 3, 8, 1, GreyTable(4, 80), data, 40, 0, 4), l);
  ASSERT_FALSE(l.aborted);
  ASSERT_EQ(l.image.PixelFormat(), ie8pal);
  // Pixels that the delta skips stay at index 0.
  const uint8_t expect[3][4] = {{3, 3, 3, 3}, {0, 0, 0, 2}, {1, 1, 0, 0}};  // top row first
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(l.image.Pixel8(x, y), expect[y][x]) << x << "," << y;
  // Entry 3 of GreyTable(4, 80) is 240.
  EXPECT_EQ(l.image.PaletteEntry(3), Rgb(240, 240, 240));
  EXPECT_EQ(l.params.BmpCompression, 1);
}

TEST(BmpRead, Rle4Literal) {
  // 0, 5 starts a literal of five nibbles 1 to 5 in three bytes, with one pad byte to reach an
  // even length; 0, 1 ends the bitmap.
  const std::vector<uint8_t> data = {0, 5, 0x12, 0x34, 0x50, 0, 0, 1};
  Loaded l;
  Load(MakeBmp(5, 1, 4, 2, GreyTable(16, 16), data), l);
  ASSERT_FALSE(l.aborted);
  for (int x = 0; x < 5; ++x) {
    // Index x + 1 maps through GreyTable(16, 16) to level (x + 1) * 16.
    const uint8_t v = uint8_t((x + 1) * 16);
    EXPECT_EQ(l.image.PixelRGB24(x, 0), Rgb(v, v, v));
  }
}

TEST(BmpRead, ThirtyTwoBitAlphaAndTruncation) {
  std::vector<uint8_t> px = {1, 2, 3, 128, 4, 5, 6, 255};
  Loaded l;
  // Compression 0 at 32 bits with non-zero fourth bytes: the test expects them back as alpha.
  Load(MakeBmp(2, 1, 32, 0, {}, px), l);
  ASSERT_TRUE(l.image.HasAlphaChannel());
  EXPECT_EQ(l.image.AlphaChannelIfAny()->Pixel8(0, 0), 128);
  EXPECT_EQ(l.image.AlphaChannelIfAny()->Pixel8(1, 0), 255);
  EXPECT_EQ(l.params.SamplesPerPixel, 4);

  // Three rows declared, one present: the bottom row is read, the flag set.
  std::vector<uint8_t> b = MakeBmp(1, 3, 24, 0, {}, {9, 9, 9, 0});
  Loaded t;
  Load(b, t);
  EXPECT_TRUE(t.aborted);
  EXPECT_EQ(t.image.PixelRGB24(0, 2), Rgb(9, 9, 9));
  EXPECT_EQ(t.image.PixelRGB24(0, 0), Rgb(0, 0, 0));
}

TEST(BmpRead, TopDownRowsAndTemporaryFileImages) {
  // Rows of 8 bytes (2 pixels + 2 padding), stored top row first.
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  // Our own folder, so that tests counting temporary files elsewhere see none of ours.
  pvtest::TempDir own;
  gIETempDirectory = own.path();
  struct Restore {
    // The destructor clears the global when the test leaves, even when an ASSERT returns early.
    ~Restore() { gIETempDirectory.clear(); }
  } restore;
  for (bool tempFile : {false, true}) {
    Loaded l;
    if (tempFile) l.image.SetMinFileSize(0);  // every allocation goes to a file
    Load(MakeBmp(2, -2, 24, 0, {}, data), l);
    ASSERT_FALSE(l.aborted);
    // Location reports whether the pixels sit in memory or in a temporary file; the pixel checks
    // below must give the same result either way.
    EXPECT_EQ(l.image.Location(), tempFile ? ieTempFile : ieInMemory);
    // Top-down: the first stored row is image row 0, and bytes 1, 2, 3 read as red 3, green 2,
    // blue 1.
    EXPECT_EQ(l.image.PixelRGB24(0, 0), Rgb(3, 2, 1));
    EXPECT_EQ(l.image.PixelRGB24(1, 1), Rgb(12, 11, 10));
    // The same rows stored bottom-up.
    Loaded b;
    if (tempFile) b.image.SetMinFileSize(0);
    // The two 8-byte rows are swapped, so a positive height must give the same image.
    std::vector<uint8_t> flipped(data.begin() + 8, data.end());
    flipped.insert(flipped.end(), data.begin(), data.begin() + 8);
    Load(MakeBmp(2, 2, 24, 0, {}, flipped), b);
    EXPECT_EQ(b.image.PixelRGB24(0, 0), Rgb(3, 2, 1));
    EXPECT_EQ(b.image.PixelRGB24(1, 1), Rgb(12, 11, 10));
  }
}

TEST(BmpRead, ZeroResolutionBecomes300ThroughTheFrontEnd) {
  pvtest::TempDir dir;
  const std::string path = dir.File("a.dib");
  // Pixels per metre is 0, and the file is named .dib; loading goes through TImageIO and not
  // straight to the BMP reader.
  TMemoryStream(MakeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0}, 40, 0)).SaveToFile(path);
  TImageIO io;
  io.LoadImageFile(path);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().DpiX(), 300);
  EXPECT_EQ(io.Params().DpiY(), 300);
}

// ---------------------------------------------------------------------------
// Variants: OS/2 headers cut short, RLE24, JPEG and PNG inside a bitmap

class Os2Header : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Os2Header, FieldsPastTheHeaderCountAsZero) {
  // Header sizes from 16 to 64 bytes. MakeBmp cuts its fields at that length, so the resolution
  // and later fields are missing from the shorter headers.
  const uint32_t size = GetParam();
  // 2 x 2 at 24 bits, bottom row first, rows padded to 8 bytes.
  Loaded l;
  Load(MakeBmp(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}, size, 3937),
       l);
  ASSERT_FALSE(l.aborted) << size;
  // Without masks, bytes 1, 2, 3 are blue, green and red, which is TRGB's brace order.
  EXPECT_EQ(l.image.PixelRGB24(0, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(l.image.PixelRGB24(1, 1), (TRGB{4, 5, 6}));
  EXPECT_EQ(l.image.PixelRGB24(0, 0), (TRGB{7, 8, 9}));
  EXPECT_EQ(l.image.PixelRGB24(1, 0), (TRGB{10, 11, 12}));
  EXPECT_EQ(l.params.BitsPerSample, 8);
  EXPECT_EQ(l.params.SamplesPerPixel, 3);
  // Pixels per metre sit at header bytes 24 and 28: Round(3937 / 100 x 2.54) = 100,
  // and a field the header lacks is 0, which gives 300.
  EXPECT_EQ(l.params.DpiX(), size >= 28 ? 100 : 300);
  EXPECT_EQ(l.params.DpiY(), size >= 32 ? 100 : 300);
  // Only 40 and 64 bytes get a version of their own; the other sizes here report 0.
  EXPECT_EQ(l.params.BmpVersion, size == 64 ? 3 : size == 40 ? 1 : 0);

  // 4 bits with a full table of 4-byte entries: pixels 1, 15, 8.
  Loaded p;
  // The table keeps 4-byte entries for every header size. 0x1F 0x80 give indices 1, 15 and 8,
  // which through GreyTable(16, 17) are 17, 255 and 136.
  Load(MakeBmp(3, 1, 4, 0, GreyTable(16, 17), {0x1F, 0x80, 0, 0}, size), p);
  ASSERT_FALSE(p.aborted) << size;
  EXPECT_EQ(p.image.PixelRGB24(0, 0), Rgb(17, 17, 17));
  EXPECT_EQ(p.image.PixelRGB24(1, 0), Rgb(255, 255, 255));
  EXPECT_EQ(p.image.PixelRGB24(2, 0), Rgb(136, 136, 136));
  EXPECT_EQ(p.params.BitsPerSample, 4);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Os2Header,
                         ::testing::Values(16u, 20u, 24u, 28u, 32u, 36u, 40u, 46u, 64u));

// 4 x 3, bottom-up: bottom row a run of 2, then a literal of 3 triples (one
// pad byte) clipped after 2; middle row a run of 1 and a delta (2, 1) to the
// top row at x = 3, where a run of 5 is clipped to 1 pixel.
const std::vector<uint8_t> kRle24 = {2,    1,    2,    3,    0, 3,    0x10, 0x11, 0x12, 0x20, 0x21,
                                     0x22, 0x30, 0x31, 0x32, 0, 0,    0,    1,    0x40, 0x41, 0x42,
                                     0,    2,    2,    1,    5, 0x50, 0x51, 0x52, 0,    1};

TEST(BmpRead, Rle24RunsLiteralsAndDelta) {
  // The OS/2 64-byte header, and a 40-byte one whose data is no JPEG.
  for (uint32_t size : {64u, 40u, 24u}) {
    Loaded l;
    Load(MakeBmp(4, 3, 24, 4, {}, kRle24, size), l);
    ASSERT_FALSE(l.aborted) << size;
    const TRGB o{}, a{1, 2, 3}, b{0x10, 0x11, 0x12}, c{0x20, 0x21, 0x22}, d{0x40, 0x41, 0x42},
        e{0x50, 0x51, 0x52};
    // a fills the start of the bottom row as a run of two; b and c are the two literal triples
    // that fit. The last literal triple is lost at the edge, and skipped pixels stay black.
    const TRGB expect[3][4] = {{o, o, o, e}, {d, o, o, o}, {a, a, b, c}};  // top row first
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(l.image.PixelRGB24(x, y), expect[y][x]) << size << ": " << x << "," << y;
    EXPECT_EQ(l.params.BitsPerSample, 8);
    EXPECT_EQ(l.params.SamplesPerPixel, 3);
    // RLE24 is reported as BmpCompression 1, like RLE8 and RLE4.
    EXPECT_EQ(l.params.BmpCompression, 1);
  }
}

// A picture that every channel varies over.
void Picture(TIEBitmap& im, int w, int h) {
  im.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.SetPixelRGB24(x, y, Rgb(uint8_t(x * 19), uint8_t(y * 37), uint8_t(x * y * 3)));
}

TEST(BmpRead, JpegInsideDecodesAsTheJpegItself) {
  TIEBitmap src;
  Picture(src, 13, 7);
  TIOParamsVals jp;
  TMemoryStream js;
  TProgressRec pr;
  // The comparison is against the JPEG's own decode, ref, not against src, because JPEG is lossy.
  JpegWriteStream(js, src, jp, pr);
  ASSERT_FALSE(pr.Aborted());
  TIEBitmap ref;
  TIOParamsVals rp;
  TMemoryStream rs(js.Data());
  JpegReadFront(rs, ref, rp, pr);
  ASSERT_EQ(ref.Width(), 13);
  // Bit count 0 as Windows asks, or 24 under a 40-byte header (the data decides).
  for (int bits : {0, 24}) {
    for (uint32_t size : {40u, 124u}) {
      Loaded l;
      // Options that would scale the JPEG or show its thumbnail do not apply.
      l.params.JpegScale = 2;
      l.params.JpegUseExifThumbnail = true;
      // Compression 4 under a 40- or 124-byte header holds the JPEG stream as its pixel data, and
      // 3937 pixels per metre gives the 100 dpi checked below.
      Load(MakeBmp(13, 7, bits, 4, {}, js.Data(), size, 3937), l);
      ASSERT_FALSE(l.aborted) << bits << " " << size;
      ASSERT_EQ(l.image.Width(), 13);
      ASSERT_EQ(l.image.Height(), 7);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
          ASSERT_EQ(l.image.PixelAsRGB(x, y), ref.PixelAsRGB(x, y)) << x << "," << y;
      EXPECT_EQ(l.params.JpegScale, 2);
      EXPECT_TRUE(l.params.JpegUseExifThumbnail);
      // Embedded JPEG data is not reported as BMP compression.
      EXPECT_EQ(l.params.BmpCompression, 0);
      EXPECT_EQ(l.params.DpiX(), 100) << "the bitmap header's resolution";
    }
  }
}

TEST(BmpRead, PngInsideKeepsItsPixelsAndAlpha) {
  TIEBitmap src;
  Picture(src, 5, 3);
  // An 8-bit grey mask used as alpha: opaque everywhere except 0 at (1, 2) and 77 at (4, 0).
  TIEBitmap mask(5, 3, ie8gray);
  mask.Fill(255);
  mask.SetPixel8(1, 2, 0);
  mask.SetPixel8(4, 0, 77);
  TIOParamsVals pp;
  TMemoryStream ps;
  TProgressRec pr;
  PNGWriteStream(ps, src, pp, &mask, pr);
  ASSERT_FALSE(pr.Aborted());
  Loaded l;
  // Compression 5 with bit count 0 holds a PNG stream under a 124-byte header.
  Load(MakeBmp(5, 3, 0, 5, {}, ps.Data(), 124), l);
  ASSERT_FALSE(l.aborted);
  ASSERT_EQ(l.image.Width(), 5);
  ASSERT_EQ(l.image.Height(), 3);
  ASSERT_TRUE(l.image.HasAlphaChannel());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // PNG is lossless, so the pixels and the alpha are compared with the originals directly.
      EXPECT_EQ(l.image.PixelRGB24(x, y), src.PixelRGB24(x, y)) << x << "," << y;
      EXPECT_EQ(l.image.AlphaChannelIfAny()->Pixel8(x, y), mask.Pixel8(x, y)) << x << "," << y;
    }
  EXPECT_EQ(l.params.SamplesPerPixel, 4);
}

// ---------------------------------------------------------------------------
// Hostile files: each must fail cleanly or load within bounds.

struct Hostile {
  // Fixture file name, also used for the test's name.
  const char* name;
  // Whether the load must end with the abort flag set.
  bool aborts;
  // The image size expected after the load; it is non-zero where a damaged file still yields a
  // sized image.
  int width, height;
};

class HostileFile : public ::testing::TestWithParam<Hostile> {};

// Resident kB from /proc/self/status ("VmRSS", or the peak "VmHWM").
long StatusKB(const char* key) {
  // Lines look like "VmRSS:   1234 kB"; stol skips the spaces and stops at " kB". The function
  // returns -1 when the file or the key is missing.
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

TEST_P(HostileFile, FailsCleanly) {
  const Hostile& c = GetParam();
  // The peak resident size is reset where the kernel allows it, so that a
  // reader allocating (and touching) what the file claims shows up.
  const bool peakReset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
  const long before = StatusKB("VmRSS");
  TImageIO io;
  // PIXVERB_FIXTURES gives the directory that holds the hostile files.
  io.LoadImageFile(std::string(PIXVERB_FIXTURES) + "/" + c.name);
  EXPECT_EQ(io.Aborting(), c.aborts);
  EXPECT_EQ(io.IEBitmap()->Width(), c.width);
  EXPECT_EQ(io.IEBitmap()->Height(), c.height);
  const long peak = StatusKB("VmHWM");
  // The check runs only when the reset worked and both readings were found. The peak may grow by
  // less than 64 MB (64 * 1024 kB) over the starting size.
  if (peakReset && before > 0 && peak > 0) {
    EXPECT_LT(peak - before, 64 * 1024) << "kB";
  }
}

// BMP, ICO, PSD, GIF, PCX, DCX, TIFF, JPEG 2000 and PNG fixtures, all loaded through the front
// end, each with its expected abort flag and size.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostileFile,
    ::testing::Values(
        Hostile{"bmp-rle8-run-past-edge.bmp", false, 4, 2},
        Hostile{"bmp-rle8-delta-past-end.bmp", false, 4, 2},
        Hostile{"bmp-rle4-literal-past-edge.bmp", false, 3, 1},
        Hostile{"bmp-huge-dimensions.bmp", true, 0, 0},
        Hostile{"bmp-negative-width.bmp", true, 0, 0},
        Hostile{"bmp-index-past-table.bmp", false, 4, 1},
        Hostile{"bmp-header-size-huge.bmp", true, 0, 0},
        Hostile{"bmp-bitfields-wide-masks.bmp", false, 2, 1},
        Hostile{"bmp-offset-past-end.bmp", true, 2, 2},
        Hostile{"ico-offset-past-end.ico", true, 0, 0},
        Hostile{"ico-huge-header-size.ico", true, 0, 0},
        Hostile{"psd-rle-counts-past-end.psd", true, 4, 2},
        Hostile{"psd-huge-dimensions.psd", true, 0, 0},
        Hostile{"psd-section-length-past-end.psd", true, 0, 0},
        Hostile{"gif-lzw-code-past-table.gif", true, 2, 2},
        Hostile{"gif-code-size-ten.gif", true, 0, 0}, Hostile{"gif-data-end-early.gif", true, 0, 0},
        Hostile{"gif-frame-bigger-than-screen.gif", true, 0, 0},
        Hostile{"gif-huge-frame-few-codes.gif", true, 0, 0},
        Hostile{"pcx-header-claims-more-than-data.pcx", true, 0, 0},
        Hostile{"pcx-bytes-per-line-too-small.pcx", true, 0, 0},
        Hostile{"pcx-rows-past-end.pcx", true, 8, 8},
        Hostile{"dcx-page-offset-past-end.dcx", true, 0, 0},
        Hostile{"tiff-ifd-loop.tif", true, 0, 0},
        Hostile{"tiff-ifd-offset-past-end.tif", true, 0, 0},
        Hostile{"tiff-bad-byte-order.tif", true, 0, 0},
        Hostile{"tiff-strip-offset-past-end.tif", true, 4, 4},
        Hostile{"tiff-strip-count-past-end.tif", true, 4, 4},
        Hostile{"tiff-huge-dimensions.tif", true, 0, 0},
        Hostile{"tiff-strips-missing.tif", true, 0, 0},
        Hostile{"tiff-lzw-code-past-table.tif", true, 4, 4},
        Hostile{"tiff-lzw-fewer-rows.tif", true, 4, 4},
        Hostile{"tiff-packbits-fewer-rows.tif", true, 4, 4},
        Hostile{"tiff-g4-garbage.tif", true, 16, 8},
        Hostile{"tiff-huffman-run-past-width.tif", true, 8, 2},
        Hostile{"tiff-samples-huge.tif", true, 0, 0}, Hostile{"tiff-tile-huge.tif", true, 0, 0},
        Hostile{"tiff-strip-offsets-count-huge.tif", true, 0, 0},
        Hostile{"tiff-empty-strip-none.tif", true, 8, 2},
        Hostile{"tiff-tile-bigger-than-data.tif", true, 4, 4},
        Hostile{"j2k-tiles-times-components-huge.j2k", true, 0, 0},
        Hostile{"j2k-dimensions-beyond-data.j2k", true, 0, 0},
        Hostile{"j2k-huge-dimensions.j2k", true, 0, 0},
        Hostile{"j2k-components-beyond-data.j2k", true, 0, 0},
        Hostile{"j2k-zero-components.j2k", true, 0, 0},
        Hostile{"j2k-component-count-past-segment.j2k", true, 0, 0},
        Hostile{"j2k-zero-subsampling.j2k", true, 0, 0},
        Hostile{"j2k-precision-38-bits.j2k", true, 0, 0},
        Hostile{"j2k-tiles-one-pixel.j2k", true, 0, 0},
        Hostile{"j2k-truncated-tile.j2k", true, 0, 0},
        Hostile{"jp2-box-length-past-end.jp2", true, 0, 0},
        Hostile{"jp2-signature-only.jp2", true, 0, 0},
        Hostile{"bmp-wide-row-few-bytes.bmp", true, 0, 0},
        Hostile{"ico-wide-row-few-bytes.ico", true, 0, 0},
        Hostile{"png-interlaced-rgba-huge.png", true, 0, 0},
        Hostile{"ico-not-an-icon.ico", true, 0, 0}, Hostile{"ico-no-entries.ico", true, 0, 0},
        Hostile{"bmp-zero-width.bmp", true, 0, 0},
        Hostile{"psd-float-huge-dimensions.psd", true, 0, 0},
        Hostile{"psd-multichannel-counts-past-end.psd", true, 0, 0},
        Hostile{"psd-lab-rows-short.psd", true, 4, 2},
        Hostile{"psd-duotone-mode-data-past-end.psd", true, 0, 0},
        Hostile{"bmp-rle24-run-past-edge.bmp", false, 3, 2},
        Hostile{"bmp-rle24-literal-past-end.bmp", true, 4, 2},
        Hostile{"bmp-rle24-huge-dimensions.bmp", true, 0, 0},
        Hostile{"bmp-png-not-a-png.bmp", true, 0, 0}, Hostile{"bmp-jpeg-no-data.bmp", true, 0, 0},
        Hostile{"bmp-jpeg-truncated.bmp", true, 0, 0}, Hostile{"bmp-64-bit.bmp", true, 0, 0},
        Hostile{"bmp-header-size-15.bmp", true, 0, 0},
        Hostile{"bmp-os2-huffman-1d.bmp", true, 0, 0}),
    [](const auto& info) {
      std::string n = info.param.name;
      // GoogleTest names may hold only letters, digits and underscores, so dashes and dots become
      // underscores; the cast keeps isalnum defined for bytes above 127.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });
TEST(BmpRead, IndicesPastTheTableAreBlack) {
  // The fixture from the hostile list is loaded again to check colours: the test expects x 0 and x
  // 3 black and x 1 white.
  TImageIO io;
  io.LoadImageFile(std::string(PIXVERB_FIXTURES) + "/bmp-index-past-table.bmp");
  const TIEBitmap& im = *io.IEBitmap();
  EXPECT_EQ(im.PixelRGB24(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(im.PixelRGB24(1, 0), Rgb(255, 255, 255));
  EXPECT_EQ(im.PixelRGB24(3, 0), Rgb(0, 0, 0));
}

}  // namespace
}  // namespace pv
