/*
 * Exercises the TIFF code piece by piece and as a whole: the writer's byte layout and tags, the
 * LZW encoder and decoder, the CCITT fax encoder and decoder, save-then-load round trips through
 * TImageIO, page insertion into an existing stream, and the reader on hand-built pages. Directory
 * checks go through ReadPage, which uses TTiffDirReader to turn one IFD into a Page of numeric tag
 * values, so most assertions name standard TIFF tags by number. Hand-built files come from
 * HandPage and are read through ReadHandPage. LZW output is checked against ReferenceDecode, a
 * slow decoder written from the format's rules.
 */
#include "imageio/tiffilt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imageio/imagefileio.h"
#include "imageio/iostreamutil.h"
#include "imageio/tifccitt.h"
#include "imageio/tiffdir.h"
#include "imageio/tiflzw.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// Bytes from a string of '0' and '1' (spaces ignored), the last byte padded with zeros.
std::vector<uint8_t> Bits(const std::string& s) {
  // Bits are packed MSB first, so "101" gives 0xA0 and "1111 1111 1" gives {0xFF, 0x80}.
  std::vector<uint8_t> out;
  int n = 0;
  uint8_t acc = 0;
  for (char c : s) {
    if (c == ' ') continue;
    acc = static_cast<uint8_t>(acc << 1 | (c == '1'));
    if (++n == 8) {
      out.push_back(acc);
      n = 0;
      acc = 0;
    }
  }
  if (n) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
  return out;
}

// One page's tags as read by the directory reader.
struct Page {
  // Holds up to 64 values per tag; ASCII entries contribute zeros, not text.
  std::map<uint16_t, std::vector<double>> tags;
  // Tags in the order the directory stores them, for checking the writer's ordering.
  std::vector<uint16_t> order;
  // ifd is the offset of the page read; next is the offset of the page after it, or zero when it
  // is the last.
  uint32_t ifd = 0, next = 0;
  // Returns -1 for a missing tag or for an index past its values, so tests check absence against
  // -1.
  double Get(uint16_t tag, size_t i = 0) const {
    auto it = tags.find(tag);
    return it == tags.end() || i >= it->second.size() ? -1 : it->second[i];
  }
};

// Follows the IFD chain index + 1 times from the first IFD. A bad header or an unreadable IFD
// returns the Page filled so far, often empty, so the assertions that follow fail rather than
// crash.
Page ReadPage(TStream& s, int index = 0) {
  TTiffDirReader r(s);
  Page p;
  if (!r.ReadHeader()) return p;
  uint32_t at = r.FirstIFD();
  TTiffIFD ifd;
  for (int i = 0; i <= index; ++i) {
    if (!r.ReadIFD(at, ifd)) return p;
    p.ifd = at;
    at = ifd.Next;
  }
  p.next = ifd.Next;
  for (const auto& e : ifd.Entries) {
    p.order.push_back(e.Tag);
    auto& v = p.tags[e.Tag];
    // The cap of 64 keeps long arrays such as a colour map short; each value goes through
    // r.Number, whatever its stored type.
    for (uint32_t k = 0; k < std::min<uint32_t>(e.Count, 64); ++k)
      v.push_back(e.Type == tftAscii ? 0 : r.Number(ifd, e.Tag, int(k)));
  }
  return p;
}

// Fills an RGB24 gradient whose bytes wrap modulo 256, and returns a pointer to the bitmap passed
// in.
TIEBitmap* Gradient(TIEBitmap& im, int w, int h) {
  im.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.SetPixelRGB24(x, y, TRGB{uint8_t(x * 7 + y), uint8_t(y * 5), uint8_t((x ^ y) * 3)});
  return &im;
}

TEST(TiffWrite, DefaultsGiveTheDocumentedHeaderAndDirectory) {
  TIEBitmap im;
  Gradient(im, 640, 480);
  TIOParamsVals p;
  p.SetDpiX(300);
  p.SetDpiY(72);
  TMemoryStream s;
  TProgressRec progress;
  EXPECT_EQ(TIFFWriteStream(s, false, im, progress, p), 1);
  ASSERT_FALSE(progress.Aborted());
  const auto& b = s.Data();
  // II then 42: the little-endian header.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4),
            (std::vector<uint8_t>{0x49, 0x49, 0x2A, 0}));
  const uint32_t ifd = GetU32LE(b.data() + 4);
  // The directory follows all the data. That is the 8-byte header, then XResolution and
  // YResolution rationals of 8 bytes each at 8 and 16, then three 16-bit BitsPerSample values at
  // 24, then 640 x 480 x 3 = 921600 pixel bytes from 30.
  EXPECT_EQ(ifd, 8u + 8 + 8 + 6 + 921600);
  EXPECT_EQ(GetU32LE(b.data() + 8), 300u);  // XResolution 300/1 at 8
  EXPECT_EQ(GetU32LE(b.data() + 12), 1u);
  EXPECT_EQ(GetU32LE(b.data() + 16), 72u);  // YResolution at 16
  EXPECT_EQ(GetU16LE(b.data() + 24), 8);    // BitsPerSample 8, 8, 8 at 24
  EXPECT_EQ(GetU16LE(b.data() + 28), 8);
  EXPECT_EQ(b[30], im.PixelRGB24(0, 0).r);  // first strip byte: red of the top-left pixel
  s.SetPosition(0);
  const Page pg = ReadPage(s);
  // T4Options is left out for compressions that do not define it.
  EXPECT_EQ(pg.order, (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282,
                                             283, 296}));
  // Compression 1 (none) and photometric 2 (RGB), with one strip starting at 30 that holds all 480
  // rows, and resolution unit 2 (inch).
  EXPECT_EQ(pg.Get(259), 1);
  EXPECT_EQ(pg.Get(262), 2);
  EXPECT_EQ(pg.Get(273), 30);
  EXPECT_EQ(pg.Get(277), 3);
  EXPECT_EQ(pg.Get(278), 480);
  EXPECT_EQ(pg.Get(279), 921600);
  EXPECT_EQ(pg.Get(296), 2);
  EXPECT_EQ(pg.next, 0u);
  // Nothing follows the directory: a 2-byte count, 13 entries of 12 bytes and the 4-byte next
  // offset.
  EXPECT_EQ(b.size(), ifd + 2 + 13 * 12 + 4u);
}

TEST(TiffWrite, DirectoryStartsOnAnEvenOffset) {
  TIEBitmap im;
  Gradient(im, 3, 1);  // 9 bytes of pixels: the data ends on an odd offset
  TIOParamsVals p;
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  const uint32_t ifd = GetU32LE(s.Data().data() + 4);
  EXPECT_EQ(ifd % 2, 0u);
  // 8 header + 16 rationals + 6 sizes + 9 pixels = 39, so one pad byte moves the directory to 40,
  // and that pad is zero.
  EXPECT_EQ(ifd, 8u + 16 + 6 + 9 + 1);
  EXPECT_EQ(s.Data()[ifd - 1], 0);
}

TEST(TiffWrite, StripsOfAboutHalfAMegabyte) {
  TIEBitmap im(2000, 1500, ieRGB24);
  TIOParamsVals p;
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  s.SetPosition(0);
  const Page pg = ReadPage(s);
  // A row is 2000 x 3 = 6000 bytes, so 88 rows make 528000. 1500 rows then need 18 strips, and the
  // last holds 1500 - 17 x 88 = 4 rows.
  EXPECT_EQ(pg.Get(278), 88);
  ASSERT_EQ(pg.tags.at(273).size(), 18u);
  EXPECT_EQ(pg.Get(279, 17), 4 * 6000);
  EXPECT_EQ(pg.Get(279, 0), 88 * 6000);
}

// --- LZW -------------------------------------------------------------------

TEST(TiffLzw, WorkedCodesForThreeBytes) {
  TTiffLzwEncoder e;
  std::vector<uint8_t> out;
  const uint8_t abc[] = {'A', 'B', 'C'};
  e.Encode(abc, 3, out);
  e.Finish(out);
  // clear, 'A', 'B', 'C', end: five 9-bit codes.
  EXPECT_EQ(out, Bits("100000000 001000001 001000010 001000011 100000001"));
}

// The reader's rules, slowly: width 10 once the table holds 511 entries,
// 11 at 1023, 12 at 2047.
std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& in) {
  // Entries 256 and 257 are empty placeholders for clear and end, so new strings start at 258.
  std::vector<std::string> table;
  auto reset = [&] {
    table.clear();
    for (int i = 0; i < 256; ++i) table.push_back(std::string(1, char(i)));
    table.push_back("");
    table.push_back("");
  };
  reset();
  std::vector<uint8_t> out;
  size_t bit = 0;
  std::string old;
  bool haveOld = false;
  for (;;) {
    const size_t n = table.size();
    // The width follows the table size before this code's entry is added: at 510 entries a code is
    // read with 9 bits, at 511 with 10.
    const int w = n >= 2047 ? 12 : n >= 1023 ? 11 : n >= 511 ? 10 : 9;
    // Decoding stops when fewer bits remain than a whole code, as well as at the end code 257.
    if (bit + w > in.size() * 8) break;
    unsigned code = 0;
    // Codes are read MSB first, across byte boundaries.
    for (int i = 0; i < w; ++i, ++bit) code = code << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    if (code == 257) break;
    if (code == 256) {
      reset();
      haveOld = false;
      continue;
    }
    // A code not yet in the table stands for the previous string plus that string's own first
    // byte.
    std::string cur = code < table.size() ? table[code] : old + old[0];
    // After a clear, the first code adds no entry, because there is no previous string.
    if (haveOld) table.push_back(old + cur[0]);
    out.insert(out.end(), cur.begin(), cur.end());
    old = cur;
    haveOld = true;
  }
  return out;
}

class TiffLzwData : public ::testing::TestWithParam<int> {};

TEST_P(TiffLzwData, EveryWidthSwitchReadsBack) {
  // The seed also sets the length, from 60997 to 65982 bytes.
  std::mt19937 rng(GetParam());
  std::vector<uint8_t> data(60000 + GetParam() * 997);
  // Few symbols give long strings; many give a full table and clears.
  const int symbols = GetParam() % 2 ? 4 : 256;
  for (auto& b : data) b = static_cast<uint8_t>(rng() % symbols);
  TTiffLzwEncoder e;
  std::vector<uint8_t> out;
  // Row by row, as the writer calls it.
  for (size_t i = 0; i < data.size(); i += 1000)
    e.Encode(data.data() + i, std::min<size_t>(1000, data.size() - i), out);
  e.Finish(out);
  // Both the slow reference and TiffLzwDecode must reproduce the input. The output buffer is
  // exactly the input's size, and the result must flag neither Corrupt nor Excess and report
  // exactly that many bytes written.
  EXPECT_EQ(ReferenceDecode(out), data);
  std::vector<uint8_t> back(data.size());
  const TTiffLzwResult r = TiffLzwDecode(out.data(), out.size(), back.data(), back.size());
  EXPECT_FALSE(r.Corrupt);
  EXPECT_FALSE(r.Excess);
  EXPECT_EQ(r.Written, data.size());
  EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TiffLzwData, ::testing::Values(1, 2, 3, 4, 5, 6));

TEST(TiffLzw, StringsEndingAtEachSwitchPointFinishCleanly) {
  // Strips of every length around the switch points: the end code must be
  // written at the width the reader will have.
  for (size_t n = 250; n < 2200; n += 1) {
    // n is stepped through 250-270, 500-530, 1010-1040 and 2030-2199 only, skipping the lengths in
    // between.
    if (n > 270 && n < 500) n = 500;
    if (n > 530 && n < 1010) n = 1010;
    if (n > 1040 && n < 2030) n = 2030;
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((i * 7919) >> 3);
    TTiffLzwEncoder e;
    std::vector<uint8_t> out;
    e.Encode(data.data(), data.size(), out);
    e.Finish(out);
    // A failure reports the length that broke.
    ASSERT_EQ(ReferenceDecode(out), data) << n;
  }
}

// --- CCITT -----------------------------------------------------------------

// 4 white, 8 black, 4 white.
std::vector<uint8_t> KnownRow() {
  // 0x0F 0xF0 is 0000 1111 1111 0000, with 1 as black.
  return {0x0F, 0xF0};
}

// fill is the bit order, 1 for MSB first and 2 for LSB first. bits is the expected stream, written
// MSB first.
struct FaxCase {
  const char* name;
  TCcittMode mode;
  int fill;
  const char* bits;
};

class TiffCcittRow : public ::testing::TestWithParam<FaxCase> {};

TEST_P(TiffCcittRow, CodesTheKnownPattern) {
  const FaxCase& c = GetParam();
  // A width of 16 makes one two-byte row.
  TCcittEncoder e(c.mode, 16, c.fill);
  std::vector<uint8_t> out;
  e.EncodeRow(KnownRow().data(), out);
  e.Finish(out);
  std::vector<uint8_t> want = Bits(c.bits);
  // With fill 2, each expected byte is bit-reversed through the table checked in BitReversalTable.
  if (c.fill == 2)
    for (auto& b : want) b = kCcittReverse[b];
  EXPECT_EQ(out, want);
  std::vector<uint8_t> back(2);
  // Decodes one 16-pixel row into a 2-byte row buffer.
  const TCcittResult r = CcittDecode(c.mode, c.fill, out.data(), out.size(), 16, 1, back.data(), 2);
  EXPECT_EQ(r.Rows, 1);
  EXPECT_EQ(back, KnownRow());
}

// White 4 is 1011 and black 8 is 000101 in the T.4 run-length codes. The G3 modes add 000000000001
// EOL codes, G3TwoD adds a 1 tag bit marking a one-dimensional row, and G4 opens with 001, the
// horizontal mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, TiffCcittRow,
    ::testing::Values(
        // white 4, black 8, white 4
        FaxCase{"Huffman", TCcittMode::Huffman, 1, "1011 000101 1011"},
        FaxCase{"HuffmanLsbFirst", TCcittMode::Huffman, 2, "1011 000101 1011"},
        FaxCase{"G3OneD", TCcittMode::G3OneD, 1, "000000000001 1011 000101 1011"},
        FaxCase{"G3TwoD", TCcittMode::G3TwoD, 1, "000000000001 1 1011 000101 1011 000000000001"},
        // horizontal (white 4, black 8), then V0 onto the reference's end, EOFB
        FaxCase{"G4", TCcittMode::G4, 1, "001 1011 000101 1 000000000001 000000000001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffCcitt, BitReversalTable) {
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    // Builds each reversal bit by bit; for example, 0x01 maps to 0x80 and 0x0F to 0xF0.
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    ASSERT_EQ(kCcittReverse[i], r) << i;
  }
}

class TiffCcittRandom : public ::testing::TestWithParam<TCcittMode> {};

TEST_P(TiffCcittRandom, RowsOfEveryRunLengthReadBack) {
  // 6001 pixels make 751-byte rows, whose last byte holds a single pixel.
  const int w = 6001, h = 40;
  const size_t rb = (w + 7) / 8;
  std::mt19937 rng(7);
  std::vector<uint8_t> rows(rb * h, 0);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    bool black = rng() % 2;
    while (x < w) {
      // Short runs, runs near the make-up steps and runs past 2560.
      const int kind = rng() % 4;
      int run = kind == 0   ? rng() % 8
                : kind == 1 ? rng() % 200
                : kind == 2 ? 60 + rng() % 10
                            : rng() % 5500;
      if (y % 5 == 4) run = rng() % 3;  // a row of vertical-mode neighbours
      // A run is clipped at the row's end, and white pixels stay as the zero fill.
      for (int i = 0; i < run && x < w; ++i, ++x)
        if (black) rows[y * rb + x / 8] |= uint8_t(0x80 >> (x % 8));
      black = !black;
    }
  }
  TCcittEncoder e(GetParam(), w, 1);
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) e.EncodeRow(rows.data() + y * rb, out);
  e.Finish(out);
  std::vector<uint8_t> back(rows.size());
  // Rows are decoded with stride rb as well, so the whole buffer compares with the source.
  const TCcittResult r = CcittDecode(GetParam(), 1, out.data(), out.size(), w, h, back.data(), rb);
  EXPECT_FALSE(r.Corrupt);
  EXPECT_EQ(r.Rows, h);
  EXPECT_EQ(back, rows);
}

INSTANTIATE_TEST_SUITE_P(Modes, TiffCcittRandom,
                         ::testing::Values(TCcittMode::Huffman, TCcittMode::G3OneD,
                                           TCcittMode::G3TwoD, TCcittMode::G4));

// --- Round trips through the front end ------------------------------------

enum class Src { Bilevel, Grey, Colour, ColourAlpha, FewColours, Deep, Cmyk };

// compression, bits and samples go into the writer's params. A tolerance of 0 demands exact
// pixels; otherwise it caps the mean difference per channel.
struct RoundTrip {
  const char* name;
  Src src;
  int compression;  // TiffCompression
  int bits, samples;
  int tolerance;
};

// Makes 37 x 23 sources. Bilevel alternates every 3 columns and 2 rows, FewColours repeats five
// colours along diagonals, Deep fills 16-bit channels, and Cmyk switches a gradient to ieCMYK.
void MakeSource(Src s, TIEBitmap& im) {
  const int w = 37, h = 23;
  switch (s) {
    case Src::Bilevel:
      im.Allocate(w, h, ie1bit);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (((x / 3) ^ (y / 2)) & 1) im.Scanline(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
      break;
    case Src::Grey:
      im.Allocate(w, h, ie8gray);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.Scanline(y)[x] = uint8_t(x * 6 + y);
      break;
    case Src::Colour:
    case Src::ColourAlpha:
      Gradient(im, w, h);
      // Alpha is x * 5, so pixel (7, 3) holds 35.
      if (s == Src::ColourAlpha)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) im.AlphaChannel().SetPixel8(x, y, uint8_t(x * 5));
      break;
    case Src::FewColours: {
      im.Allocate(w, h, ieRGB24);
      const TRGB c[5] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {10, 20, 30}, {200, 200, 200}};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.SetPixelRGB24(x, y, c[(x + y * 2) % 5]);
      break;
    }
    case Src::Deep:
      im.Allocate(w, h, ieRGB48);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          im.SetPixelRGB48(x, y,
                           TRGB48{uint16_t(x * 1700), uint16_t(y * 2800), uint16_t(x * y * 70)});
      break;
    case Src::Cmyk:
      Gradient(im, w, h);
      im.SetPixelFormat(ieCMYK);
      break;
  }
}

class TiffRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TiffRoundTrip, PixelsComeBack) {
  const RoundTrip& c = GetParam();
  pvtest::TempDir dir;
  const std::string path = dir.File("t.tif");
  TImageIO io;
  MakeSource(c.src, *io.IEBitmap());
  TIEBitmap want;
  // This copy is the reference that the loaded file is compared with.
  want.Assign(*io.IEBitmap());
  io.Params().TiffCompression = uint8_t(c.compression);
  io.Params().BitsPerSample = c.bits;
  io.Params().SamplesPerPixel = c.samples;
  io.SaveTiffFile(path);
  ASSERT_FALSE(io.Aborting());
  TImageIO in;
  in.LoadImageFile(path);
  ASSERT_FALSE(in.Aborting());
  TIEBitmap& got = *in.IEBitmap();
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  if (c.src == Src::Bilevel) {
    EXPECT_EQ(got.PixelFormat(), ie1bit);
  }
  // worst is the largest single-channel error; sum adds each pixel's mean channel error.
  int worst = 0;
  double sum = 0;
  for (int y = 0; y < want.Height(); ++y)
    for (int x = 0; x < want.Width(); ++x) {
      const TRGB a = want.PixelAsRGB(x, y), b = got.PixelAsRGB(x, y);
      const int d = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      sum += d / 3.0;
    }
  // Lossless cases must match exactly; lossy ones (tolerance given) on average.
  if (c.tolerance == 0)
    EXPECT_EQ(worst, 0);
  else
    EXPECT_LE(sum / (want.Width() * want.Height()), c.tolerance);
  // Alpha is checked for every compression but JPEG (7), and pixel (7, 3) must read 7 x 5 = 35.
  if (c.src == Src::ColourAlpha && c.compression != 7) {
    ASSERT_TRUE(got.HasAlphaChannel());
    EXPECT_EQ(got.AlphaChannel().Pixel8(7, 3), 35);
  }
}

// FewColoursPalette2PackBits allows 60 because 2 bits give four palette entries for five colours.
// ColourAsBilevelG4 forces a colour image into 1 bit and allows 200, and the JPEG rows allow 12.
// Rows named BecomesNone still require exact pixels.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffRoundTrip,
    ::testing::Values(RoundTrip{"BilevelNone", Src::Bilevel, 0, 1, 1, 0},
                      RoundTrip{"BilevelHuffman", Src::Bilevel, 1, 1, 1, 0},
                      RoundTrip{"BilevelG3OneD", Src::Bilevel, 2, 1, 1, 0},
                      RoundTrip{"BilevelG3TwoD", Src::Bilevel, 3, 1, 1, 0},
                      RoundTrip{"BilevelG4", Src::Bilevel, 4, 1, 1, 0},
                      RoundTrip{"BilevelLzw", Src::Bilevel, 5, 1, 1, 0},
                      RoundTrip{"BilevelPackBits", Src::Bilevel, 8, 1, 1, 0},
                      RoundTrip{"GreyNone", Src::Grey, 0, 8, 1, 0},
                      RoundTrip{"GreyLzw", Src::Grey, 5, 8, 1, 0},
                      RoundTrip{"GreyPackBits", Src::Grey, 8, 8, 1, 0},
                      RoundTrip{"GreyG4BecomesNone", Src::Grey, 4, 8, 1, 0},
                      RoundTrip{"ColourNone", Src::Colour, 0, 8, 3, 0},
                      RoundTrip{"ColourHuffmanBecomesNone", Src::Colour, 1, 8, 3, 0},
                      RoundTrip{"ColourLzwPredictor", Src::Colour, 5, 8, 3, 0},
                      RoundTrip{"ColourPackBits", Src::Colour, 8, 8, 3, 0},
                      RoundTrip{"ColourJpeg", Src::Colour, 7, 8, 3, 12},
                      RoundTrip{"ColourOldJpeg", Src::Colour, 6, 8, 3, 12},
                      RoundTrip{"AlphaNone", Src::ColourAlpha, 0, 8, 3, 0},
                      RoundTrip{"AlphaLzw", Src::ColourAlpha, 5, 8, 3, 0},
                      RoundTrip{"AlphaPackBits", Src::ColourAlpha, 8, 8, 3, 0},
                      RoundTrip{"FewColoursPalette4", Src::FewColours, 0, 4, 1, 0},
                      RoundTrip{"FewColoursPalette8Lzw", Src::FewColours, 5, 8, 1, 0},
                      RoundTrip{"FewColoursPalette2PackBits", Src::FewColours, 8, 2, 1, 60},
                      RoundTrip{"ColourAsBilevelG4", Src::Colour, 4, 1, 1, 200},
                      RoundTrip{"Deep48None", Src::Deep, 0, 16, 3, 0},
                      RoundTrip{"Deep48Lzw", Src::Deep, 5, 16, 3, 0},
                      RoundTrip{"CmykNone", Src::Cmyk, 0, 8, 4, 0},
                      RoundTrip{"CmykLzw", Src::Cmyk, 5, 8, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffWrite, AlphaPagesCarryFourSampleSizesAndExtraSamples) {
  TIEBitmap im;
  MakeSource(Src::ColourAlpha, im);
  TIOParamsVals p;
  p.TiffCompression = 5;
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  s.SetPosition(0);
  const Page pg = ReadPage(s);
  // The page has four samples with four BitsPerSample values, ExtraSamples 2 (unassociated alpha)
  // and no Predictor tag.
  EXPECT_EQ(pg.Get(277), 4);
  EXPECT_EQ(pg.tags.at(258).size(), 4u);
  EXPECT_EQ(pg.Get(338), 2);
  EXPECT_EQ(pg.Get(317), -1);  // no predictor with alpha
}

TEST(TiffWrite, LzwOnColourUsesThePredictor) {
  TIEBitmap im;
  MakeSource(Src::Colour, im);
  TIOParamsVals p;
  p.TiffCompression = 5;
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  s.SetPosition(0);
  // Predictor 2 is horizontal differencing.
  EXPECT_EQ(ReadPage(s).Get(317), 2);
}

TEST(TiffWrite, FewColoursWithOneSampleBecomeAPalette) {
  TIEBitmap im;
  MakeSource(Src::FewColours, im);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 4;
  p.TiffCompression = 7;  // not kept: palettes are written uncompressed
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  // The writer updates the caller's params, to compression 0 and photometric 3 (palette).
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_EQ(p.TiffPhotometric, 3);
  s.SetPosition(0);
  const Page pg = ReadPage(s);
  EXPECT_EQ(pg.Get(262), 3);
  EXPECT_EQ(pg.Get(258), 4);
  EXPECT_EQ(pg.Get(259), 1);
  // The ColorMap holds three tables of 2^4 entries, 48 values in all.
  EXPECT_EQ(pg.tags.at(320).size(), 48u);
}

TEST(TiffWrite, HuffmanOnABilevelSource) {
  TIEBitmap im;
  MakeSource(Src::Bilevel, im);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 1;
  p.TiffCompression = 1;
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  s.SetPosition(0);
  const Page pg = ReadPage(s);
  // CCITT Huffman is Compression 2 in the file, written as WhiteIsZero (0) with FillOrder 1.
  EXPECT_EQ(pg.Get(259), 2);
  EXPECT_EQ(pg.Get(262), 0);
  EXPECT_EQ(pg.Get(266), 1);
  EXPECT_EQ(pg.Get(292), -1);  // fax options only where the compression has them
}

TEST(TiffWrite, ExifTravelsIntoTheFile) {
  TIEBitmap im;
  MakeSource(Src::Colour, im);
  TIOParamsVals p;
  p.ExifHasData = true;
  p.ExifMake = "Lumvera Camera";
  p.ExifFNumber = 2.8;
  p.SetExifXResolution(240);
  TMemoryStream s;
  TProgressRec progress;
  TIFFWriteStream(s, false, im, progress, p);
  s.SetPosition(0);
  TIOParamsVals q;
  TIEBitmap back;
  // The stream is read back into fresh params, so every value checked comes from the file.
  TIFFReadStream(s, back, q, progress);
  EXPECT_FALSE(progress.Aborted());
  EXPECT_TRUE(q.ExifHasData);
  EXPECT_EQ(q.ExifMake, "Lumvera Camera");
  EXPECT_DOUBLE_EQ(q.ExifFNumber, 2.8);
  // DpiX comes back as 240, the Exif X resolution.
  EXPECT_EQ(q.DpiX(), 240);
}

TEST(TiffWrite, InsertedPagesGoWhereAsked) {
  TIEBitmap a, b, c;
  MakeSource(Src::Colour, a);
  MakeSource(Src::Grey, b);
  MakeSource(Src::Bilevel, c);
  TMemoryStream s;
  TProgressRec progress;
  TIOParamsVals p;
  // TIFFWriteStream returns the file's page count after the write.
  EXPECT_EQ(TIFFWriteStream(s, false, a, progress, p), 1);
  TIOParamsVals p2;
  p2.TiffImageIndex = 9;  // past the end: appended
  p2.SamplesPerPixel = 1;
  // The page order becomes c, a, b: the bilevel page first, then colour, then the grey page, which
  // loads as RGB24.
  EXPECT_EQ(TIFFWriteStream(s, true, b, progress, p2), 2);
  TIOParamsVals p3;
  p3.TiffImageIndex = 0;  // before the first
  p3.SamplesPerPixel = 1;
  p3.BitsPerSample = 1;
  EXPECT_EQ(TIFFWriteStream(s, true, c, progress, p3), 3);
  ASSERT_FALSE(progress.Aborted());
  const TIEBitmapFormat want[3] = {ie1bit, ieRGB24, ieRGB24};
  for (int i = 0; i < 3; ++i) {
    TIOParamsVals q;
    q.TiffImageIndex = i;
    TIEBitmap back;
    s.SetPosition(0);
    TIFFReadStream(s, back, q, progress);
    ASSERT_FALSE(progress.Aborted()) << i;
    EXPECT_EQ(q.ImageCount(), 3);
    EXPECT_EQ(back.PixelFormat(), want[i]);
    if (i == 2) {
      // The grey source at (4, 0) was 4 x 6 + 0 = 24.
      EXPECT_EQ(back.PixelRGB24(4, 0).r, 24);
    }
  }
}

TEST(TiffWrite, InsertRefusesBigEndianFiles) {
  // A big-endian header pointing at an empty directory at offset 8.
  TMemoryStream s(std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0});
  TIEBitmap im;
  MakeSource(Src::Colour, im);
  TIOParamsVals p;
  TProgressRec progress;
  // Inserting into it is refused: 0 pages and an aborted progress.
  EXPECT_EQ(TIFFWriteStream(s, true, im, progress, p), 0);
  EXPECT_TRUE(progress.Aborted());
}

// --- Pages made by hand ----------------------------------------------------

// A one-strip page: entries (tag, type, count, value) and pixel data at 8.
std::vector<uint8_t> HandPage(bool big, const std::vector<uint8_t>& data,
                              std::vector<std::array<uint32_t, 4>> entries) {
  // The layout is an 8-byte header, the pixel data at 8 padded to even length, then one IFD and a
  // zero next offset. Sorting the arrays orders the entries by tag, as the format requires.
  std::vector<uint8_t> b;
  auto p16 = [&](uint32_t v) {
    if (big)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto p32 = [&](uint32_t v) {
    if (big)
      b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  b.insert(b.end(), {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')});
  p16(42);
  p32(uint32_t(8 + data.size() + data.size() % 2));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2) b.push_back(0);
  std::sort(entries.begin(), entries.end());
  p16(uint32_t(entries.size()));
  for (const auto& e : entries) {
    p16(e[0]);
    p16(e[1]);
    p32(e[2]);
    // A single SHORT sits in the first two bytes of the value field with the rest zero; every
    // other value is written as a 32-bit number.
    if (e[1] == 3 && e[2] == 1) {
      p16(e[3]);
      p16(0);
    } else {
      p32(e[3]);
    }
  }
  p32(0);
  return b;
}

// A hand-made page through the TIFF reader; false when the read aborted.
bool ReadHandPage(const std::vector<uint8_t>& file, TIEBitmap& im, TIOParamsVals& p) {
  TMemoryStream s(file);
  TProgressRec progress;
  // Each read gets a fresh progress record, so one aborted read cannot mark the next.
  TIFFReadStream(s, im, p, progress);
  return !progress.Aborted();
}

TEST(TiffRead, OlderAlphaPagesWithoutExtraSamples) {
  // 2 x 1 RGBA, four samples but three sizes listed and no ExtraSamples.
  const std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60, 70, 0};
  // Pixel 0 is 10, 20, 30 with alpha 40; pixel 1 carries alpha 0.
  auto f = HandPage(false, px,
                    {{256, 4, 1, 2},
                     {257, 4, 1, 1},
                     {258, 3, 1, 8},
                     {259, 3, 1, 1},
                     {262, 3, 1, 2},
                     {273, 4, 1, 8},
                     {277, 3, 1, 4},
                     {278, 4, 1, 1},
                     {279, 4, 1, 8}});
  TIEBitmap im;
  TIOParamsVals p;
  ASSERT_TRUE(ReadHandPage(f, im, p));
  EXPECT_EQ(im.PixelRGB24(1, 0), (TRGB{70, 60, 50}));
  ASSERT_TRUE(im.HasAlphaChannel());
  EXPECT_EQ(im.AlphaChannel().Pixel8(0, 0), 40);
  EXPECT_EQ(im.AlphaChannel().Pixel8(1, 0), 0);
}

TEST(TiffRead, BigEndianSixteenBitGreyKeepsTheHighByte) {
  // Two 16-bit samples, 0x1234 and 0xABCD, stored big-endian.
  const std::vector<uint8_t> px = {0x12, 0x34, 0xAB, 0xCD};
  auto f = HandPage(true, px,
                    {{256, 4, 1, 2},
                     {257, 4, 1, 1},
                     {258, 3, 1, 16},
                     {259, 3, 1, 1},
                     {262, 3, 1, 0},
                     {273, 4, 1, 8},
                     {277, 3, 1, 1},
                     {278, 4, 1, 1},
                     {279, 4, 1, 4}});
  TIEBitmap im;
  TIOParamsVals p;
  ASSERT_TRUE(ReadHandPage(f, im, p));
  // WhiteIsZero: inverted.
  EXPECT_EQ(im.PixelRGB24(0, 0).g, 255 - 0x12);
  EXPECT_EQ(im.PixelRGB24(1, 0).g, 255 - 0xAB);
  // The params report the file's photometric and its 16 bits, not the 8 kept per pixel.
  EXPECT_EQ(p.TiffPhotometric, 0);
  EXPECT_EQ(p.BitsPerSample, 16);
}

TEST(TiffRead, ParametersFromTheDirectory) {
  const std::vector<uint8_t> px = {0xF0};
  // The byte 1111 0000 covers a 4-pixel row, so all four pixels are 1 bits. There is no
  // Photometric or RowsPerStrip tag. PageNumber is two SHORTs packed in the value, written
  // little-endian as 02 00 05 00, which reads as page 2 of 5.
  auto f = HandPage(false, px,
                    {{256, 4, 1, 4},
                     {257, 4, 1, 1},
                     {258, 3, 1, 1},
                     {259, 3, 1, 1},
                     {273, 4, 1, 8},
                     {277, 3, 1, 1},
                     {279, 4, 1, 1},
                     {266, 3, 1, 2},
                     {297, 3, 2, 0x00050002}});
  TIEBitmap im;
  TIOParamsVals p;
  ASSERT_TRUE(ReadHandPage(f, im, p));
  // No photometric tag on a bilevel page: WhiteIsZero, so 1 bits are black.
  EXPECT_EQ(p.TiffPhotometric, 0);
  EXPECT_EQ(im.PixelFormat(), ie1bit);
  EXPECT_EQ(im.PixelRGB24(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(im.PixelRGB24(3, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(p.TiffFillOrder, 2);
  EXPECT_EQ(p.TiffPageNumber, 2);
  EXPECT_EQ(p.TiffPageCount, 5);
  EXPECT_EQ(p.ImageCount(), 1);
}

TEST(TiffRead, ProbeKnowsBothByteOrders) {
  // II with 42 (little-endian) and MM with 42 (big-endian) are accepted; II with 43 is not.
  TMemoryStream a(std::vector<uint8_t>{'I', 'I', 42, 0}), b(std::vector<uint8_t>{'M', 'M', 0, 42}),
      c(std::vector<uint8_t>{'I', 'I', 43, 0});
  EXPECT_TRUE(IsTIFFStream(a));
  EXPECT_TRUE(IsTIFFStream(b));
  EXPECT_FALSE(IsTIFFStream(c));
}

}  // namespace
}  // namespace pv
