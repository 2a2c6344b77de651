/*
 * Tests the GIF LZW coder and the GIF reader and writer. A slow reference decoder, RefDecode,
 * builds its dictionary from byte strings and checks what GifLzwEncode writes, next to the fast
 * GifLzwDecode. SplitDataPart strips the code-size byte and the sub-block lengths, so both
 * decoders see only the raw code bits. Writer tests write into memory through Write and check
 * bytes at fixed offsets: 13 for header and screen, then 3 × 2^bits table bytes (768 at default
 * depth), 8 for the graphic control extension and 10 for the descriptor. Round trips feed the
 * written bytes to ReadInto, Animation joins three written files into one three-frame GIF, and the
 * front-end tests go through TImageIO and files in a temporary directory.
 */
#include "imageio/giffilter.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "imageio/giflzw.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using Bytes = std::vector<uint8_t>;

// TRGB keeps blue first, so this takes the arguments in red, green, blue order and stores them
// reversed.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// ---------------------------------------------------------------------------
// A slow, literal LZW decoder: a dictionary of strings, codes read bit by bit.

struct RefResult {
  Bytes pixels;
  bool sawEnd = false;
};

// m is the code-size byte, so clear is 2^m and end is clear + 1. Codes are read least significant
// bit first, starting at m + 1 bits, and the width grows up to 12. For m = 2, clear is 4, end is 5
// and the first free entry is 6. Codes are 3 bits wide until the dictionary holds 8 entries, then
// 4 bits.
RefResult RefDecode(const Bytes& data, int m) {
  RefResult r;
  const int clear = 1 << m, end = clear + 1;
  std::vector<Bytes> dict;
  // Entries 0..clear-1 are single indices. The two empty entries hold the places of clear and end,
  // so the next free code is end + 1.
  auto reset = [&] {
    dict.clear();
    for (int i = 0; i < clear; ++i) dict.push_back({uint8_t(i)});
    dict.push_back({});
    dict.push_back({});
  };
  reset();
  int width = m + 1;
  size_t bit = 0;
  int prev = -1;
  for (;;) {
    // A code that does not fit in the remaining bits ends decoding with sawEnd still false.
    if (bit + size_t(width) > data.size() * 8) break;
    int code = 0;
    // Bit i of the code is bit (bit % 8) of byte bit / 8, so codes may straddle byte boundaries.
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    if (code == clear) {
      reset();
      width = m + 1;
      prev = -1;
      continue;
    }
    if (code == end) {
      r.sawEnd = true;
      break;
    }
    Bytes s;
    // Clear and end are excluded here because their empty strings have no first byte to extend
    // with.
    if (code < int(dict.size()) && !(code >= clear && code <= end))
      s = dict[size_t(code)];
    else if (code == int(dict.size()) && prev >= 0) {
      s = dict[size_t(prev)];
      s.push_back(s[0]);
    } else {
      break;
    }
    // After the first code following a clear, each code adds one entry, up to 4096 in all. The
    // width rises once the entry count reaches 1 << width, which is the first code that needs an
    // extra bit.
    if (prev >= 0 && dict.size() < 4096) {
      Bytes n = dict[size_t(prev)];
      n.push_back(s[0]);
      dict.push_back(n);
      if (int(dict.size()) == (1 << width) && width < 12) ++width;
    }
    r.pixels.insert(r.pixels.end(), s.begin(), s.end());
    prev = code;
  }
  return r;
}

// The image-data part split into code size and joined sub-blocks.
struct DataPart {
  // This is the minimum code size, the first byte of the data part.
  int m = 0;
  Bytes data;
  size_t end = 0;  // bytes used, with the zero block
};
// at is the offset of the code-size byte. Sub-blocks are read by their length bytes up to the
// zero-length block. Because b.at is used, data that ends before that block throws
// std::out_of_range instead of reading past the end.
DataPart SplitDataPart(const Bytes& b, size_t at) {
  DataPart d;
  d.m = b.at(at++);
  for (;;) {
    const int n = b.at(at++);
    if (n == 0) break;
    d.data.insert(d.data.end(), b.begin() + long(at), b.begin() + long(at) + n);
    at += size_t(n);
  }
  d.end = at;
  return d;
}

// Returns the whole data part: code-size byte, length-prefixed sub-blocks and the zero terminator.
Bytes Encode(const Bytes& idx, int bits) {
  TMemoryStream s;
  EXPECT_TRUE(GifLzwEncode(idx.data(), idx.size(), s, bits));
  return s.Data();
}

TEST(GifLzw, OnePixelAtEightBitsIsTheWorkedBytes) {
  // 8 is the code size and 4 is the sub-block length. 00 01 04 04 are three 9-bit codes packed low
  // bit first: clear (256), index 0 and end (257). The last 00 ends the data part.
  EXPECT_EQ(Encode({0}, 8), (Bytes{0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}));
}

// The minimum code size is never below 2, so 1-bit indices are coded as if 2-bit.
TEST(GifLzw, CodeSizeIsRaisedToTwoForOneBit) {
  const Bytes b = Encode({1, 0, 1}, 1);
  EXPECT_EQ(b[0], 2);
}

struct LzwCase {
  int bits;
  size_t count;
  // This is the repeat length for the generated indices.
  int runs;  // 0: noise; else pixels repeat in runs of this length
};

class LzwRoundTrip : public ::testing::TestWithParam<LzwCase> {};

TEST_P(LzwRoundTrip, ReferenceAndFastDecoderAgree) {
  const LzwCase c = GetParam();
  // The seed comes from the case, so every case sees the same indices on every run.
  std::mt19937 rng(c.bits * 1000 + c.runs);
  Bytes idx(c.count);
  for (size_t i = 0; i < c.count; ++i)
    idx[i] = c.runs && i % size_t(c.runs) ? idx[i - 1] : uint8_t(rng() % (1u << c.bits));
  const Bytes coded = Encode(idx, c.bits);
  const DataPart d = SplitDataPart(coded, 0);
  // Nothing may follow the zero-length block.
  EXPECT_EQ(d.end, coded.size());
  const RefResult ref = RefDecode(d.data, d.m);
  EXPECT_TRUE(ref.sawEnd);
  EXPECT_EQ(ref.pixels, idx);
  // 0xEE marks pixels the decoder leaves unwritten. Below 8 bits no index can equal it.
  Bytes fast(idx.size(), 0xEE);
  EXPECT_TRUE(GifLzwDecode(d.data.data(), d.data.size(), fast.data(), fast.size(), d.m));
  EXPECT_EQ(fast, idx);
  // Sub-blocks are 254 bytes but the last.
  size_t at = 1;
  // The walk starts after the code-size byte and jumps block to block. Every block that is
  // followed by another non-empty block must be 254 bytes long.
  while (coded[at] != 0) {
    const size_t n = coded[at];
    at += n + 1;
    if (coded[at] != 0) {
      EXPECT_EQ(n, 254u);
    }
  }
}

// The 300000-pixel noise and long-run cases fill the 4096-entry table, so both decoders also meet
// what the coder emits once it is full.
INSTANTIATE_TEST_SUITE_P(Cases, LzwRoundTrip,
                         ::testing::Values(LzwCase{1, 1, 0}, LzwCase{1, 5000, 0},
                                           LzwCase{2, 20000, 3}, LzwCase{4, 70000, 0},
                                           LzwCase{8, 1, 0}, LzwCase{8, 300000, 0},
                                           LzwCase{8, 300000, 7}, LzwCase{8, 200000, 1000},
                                           LzwCase{3, 9999, 2}));

// Codes written by hand, least significant bit first.
Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
  // Codes are packed low bit first into a 32-bit accumulator, and whole bytes are flushed as they
  // fill. For example, {4,3},{1,3},{6,3},{5,3} is 4 + (1<<3) + (6<<6) + (5<<9) = 0xB8C, so it
  // gives the bytes 0x8C and 0x0B.
  Bytes b;
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << n;
    n += width;
    while (n >= 8) {
      b.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  if (n) b.push_back(uint8_t(acc));
  return b;
}

// Each case lists (code, width) pairs, the code size m, the size of the output buffer and what
// GifLzwDecode must return.
struct LieCase {
  const char* name;
  std::vector<std::pair<int, int>> codes;
  int m;
  size_t pixels;
  bool ok;
};

class LzwLies : public ::testing::TestWithParam<LieCase> {};

TEST_P(LzwLies, DecoderStopsAndSaysSo) {
  const LieCase& c = GetParam();
  const Bytes data = PackCodes(c.codes);
  Bytes out(c.pixels, 0);
  EXPECT_EQ(GifLzwDecode(data.data(), data.size(), out.data(), out.size(), c.m), c.ok);
}

// At m = 2, 4 is clear, 5 is end and 6 is the first free code, all 3 bits wide. A case is fine
// without an end code if the output buffer is already full. Code sizes 1 and 10 must be refused. A
// first code past the table gives index 0 instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LzwLies,
    ::testing::Values(
        // clear, 1, 2 (= 1 then 1: the next free code), end
        LieCase{"kwkw_is_fine", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 2, 3, true},
        LieCase{"code_past_table", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 2, 3, false},
        LieCase{"ends_early", {{4, 3}, {1, 3}, {5, 3}}, 2, 3, false},
        LieCase{"no_end_code_but_full", {{4, 3}, {1, 3}, {2, 3}}, 2, 2, true},
        LieCase{"code_size_one", {{2, 2}, {1, 2}}, 1, 1, false},
        LieCase{"code_size_ten", {{1024, 11}, {1, 11}}, 10, 1, false},
        LieCase{"first_code_undefined_is_zero", {{4, 3}, {7, 3}, {5, 3}}, 2, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GifLzw, UndefinedFirstCodeGivesIndexZero) {
  const Bytes data = PackCodes({{4, 3}, {7, 3}, {5, 3}});
  // The buffer starts at 9, so a 0 afterwards shows the decoder wrote it.
  Bytes out(1, 9);
  GifLzwDecode(data.data(), data.size(), out.data(), 1, 2);
  EXPECT_EQ(out[0], 0);
}

TEST(GifLzw, MaxPixelsBoundsWhatTheCodesCanGive) {
  // 3 bytes at 3-bit codes: 8 codes, at most 1 + 2 + ... + 8 pixels.
  EXPECT_EQ(GifLzwMaxPixels(3, 2), 36);
  // m = 10 is a code size the decoder refuses, so the bound is 0.
  EXPECT_EQ(GifLzwMaxPixels(10, 10), 0);
  // A frame of 2 x 2 pixels of one colour: 4 pixels from few codes.
  const Bytes coded = Encode(Bytes(100000, 3), 8);
  const DataPart d = SplitDataPart(coded, 0);
  // However the codes are arranged, the bound must not fall below the pixel count that was
  // actually coded.
  EXPECT_GE(GifLzwMaxPixels(d.data.size(), d.m), 100000);
}

// ---------------------------------------------------------------------------
// Writer

struct Written {
  Bytes bytes;
  bool aborted = false;
};

// Writes one GIF into memory and reports whether the progress record ended aborted.
Written Write(TIEBitmap& im, TIOParamsVals& p) {
  TMemoryStream s;
  TProgressRec progress;
  GIFWriteStream(s, im, p, progress);
  return {s.Data(), progress.Aborted()};
}

struct Read {
  TIEBitmap image;
  TIOParamsVals params;
  std::unique_ptr<TIEBitmap> mask;
  bool aborted = false;
};

// With paramsOnly the reader fills the parameters and leaves the image alone. The transparency
// mask, if any, goes to r.mask.
void ReadInto(const Bytes& b, Read& r, bool paramsOnly = false) {
  TMemoryStream s(b);
  TProgressRec progress;
  GIFReadStream(s, r.image, r.params, progress, false, paramsOnly, &r.mask);
  r.aborted = progress.Aborted();
}

// The caller owns the result. Index k = (7x + 13y) % colours. The green value 255 - k differs for
// each k, so up to 256 colours stay distinct.
TIEBitmap* Distinct(int w, int h, int colours) {
  auto* im = new TIEBitmap(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = (x * 7 + y * 13) % colours;
      im->SetPixelRGB24(x, y, Rgb(uint8_t(k * 3), uint8_t(255 - k), uint8_t(k * 5 % 256)));
    }
  return im;
}

TEST(GifWrite, HeaderAtDefaults) {
  std::unique_ptr<TIEBitmap> im(Distinct(3, 2, 6));
  TIOParamsVals p;
  const Written w = Write(*im, p);
  ASSERT_FALSE(w.aborted);
  const Bytes& b = w.bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
  // Screen 3 × 2 with packed 0xF7: a global table, colour resolution 8 bits, unsorted, size field
  // 7, which is 2^8 entries or 768 bytes.
  EXPECT_EQ((Bytes{b.begin() + 6, b.begin() + 13}), (Bytes{3, 0, 2, 0, 0xF7, 0, 0}));
  const size_t gce = 13 + 768;
  // 0x08 in the packed byte is disposal method 2, with no transparency flag. The delay is 0.
  EXPECT_EQ((Bytes{b.begin() + long(gce), b.begin() + long(gce) + 6}),
            (Bytes{0x21, 0xF9, 0x04, 0x08, 0, 0}));
  EXPECT_EQ(b[gce + 7], 0);
  // The image descriptor: left 0, top 0, width 3, height 2, and no local table or interlacing.
  EXPECT_EQ((Bytes{b.begin() + long(gce) + 8, b.begin() + long(gce) + 18}),
            (Bytes{0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0}));
  // The comment extension is there even without comments, then the trailer.
  EXPECT_EQ((Bytes{b.end() - 4, b.end()}), (Bytes{0x21, 0xFE, 0x00, 0x3B}));
}

TEST(GifWrite, OnePixelFileIsTheWorkedDataPart) {
  TIEBitmap im(1, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(9, 8, 7));
  TIOParamsVals p;
  const Bytes b = Write(im, p).bytes;
  // The offset is 13 + 768 + 8 + 10, the same seven bytes as the one-pixel Encode test.
  const size_t data = 13 + 768 + 8 + 10;
  EXPECT_EQ((Bytes{b.begin() + long(data), b.begin() + long(data) + 7}),
            (Bytes{0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}));
  // Entry 0 is the pixel's colour, red first; the rest stay 0.
  EXPECT_EQ((Bytes{b.begin() + 13, b.begin() + 19}), (Bytes{9, 8, 7, 0, 0, 0}));
}

TEST(GifWrite, TableHoldsTheColoursInFirstAppearanceOrder) {
  TIEBitmap im(3, 2, ieRGB24);
  const TRGB c[6] = {Rgb(50, 0, 0), Rgb(0, 60, 0), Rgb(50, 0, 0),
                     Rgb(1, 2, 3),  Rgb(0, 60, 0), Rgb(200, 100, 0)};
  for (int i = 0; i < 6; ++i) im.SetPixelRGB24(i % 3, i / 3, c[i]);
  TIOParamsVals p;
  p.BitsPerSample = 3;
  const Bytes b = Write(im, p).bytes;
  // Four colours at 3 bits give a global table flag, resolution field 2 and size field 2, so 8
  // entries or 24 bytes.
  EXPECT_EQ(b[10], 0x80 + 2 * 16 + 2);
  EXPECT_EQ((Bytes{b.begin() + 13, b.begin() + 13 + 24}),
            (Bytes{50, 0, 0, 0, 60, 0, 1, 2, 3, 200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const DataPart d = SplitDataPart(b, 13 + 24 + 8 + 10);
  // Duplicate colours reuse their first index, so the six pixels map to 0, 1, 0, 2, 1, 3.
  EXPECT_EQ(RefDecode(d.data, d.m).pixels, (Bytes{0, 1, 0, 2, 1, 3}));
}

TEST(GifWrite, InterlacedRowsAreCodedInFourPasses) {
  const int h = 11;
  TIEBitmap im(1, h, ieRGB24);
  for (int y = 0; y < h; ++y) im.SetPixelRGB24(0, y, Rgb(uint8_t(10 * y), 0, 0));
  TIOParamsVals p;
  p.GifInterlaced = true;
  const Bytes b = Write(im, p).bytes;
  const size_t desc = 13 + 768 + 8;
  // 0x40 is the interlace bit of the descriptor.
  EXPECT_EQ(b[desc + 9], 0x40);
  const DataPart d = SplitDataPart(b, desc + 10);
  // Rows 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9 carry indices equal to the row
  // (the exact list keeps first-appearance order).
  EXPECT_EQ(RefDecode(d.data, d.m).pixels, (Bytes{0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}));
}

struct TwoColourCase {
  TRGB first, second;
  uint8_t firstIndex;
};

class GifTwoColours : public ::testing::TestWithParam<TwoColourCase> {};

TEST_P(GifTwoColours, DarkerColourBecomesZero) {
  const TwoColourCase& c = GetParam();
  TIEBitmap im(2, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, c.first);
  im.SetPixelRGB24(1, 0, c.second);
  TIOParamsVals p;
  p.BitsPerSample = 1;
  const Bytes b = Write(im, p).bytes;
  // 1-bit output always has a black and white table of two entries (size field 0), whatever the
  // two colours are. The data part still uses code size 2.
  EXPECT_EQ(b[10], 0x80);
  EXPECT_EQ((Bytes{b.begin() + 13, b.begin() + 19}), (Bytes{0, 0, 0, 255, 255, 255}));
  const DataPart d = SplitDataPart(b, 13 + 6 + 8 + 10);
  EXPECT_EQ(d.m, 2);
  EXPECT_EQ(RefDecode(d.data, d.m).pixels, (Bytes{c.firstIndex, uint8_t(1 - c.firstIndex)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GifTwoColours,
                         ::testing::Values(TwoColourCase{Rgb(200, 200, 200), Rgb(10, 10, 10), 1},
                                           TwoColourCase{Rgb(10, 10, 10), Rgb(200, 200, 200), 0},
                                           // Green weighs most: grey 71 against 53.
                                           TwoColourCase{Rgb(0, 100, 0), Rgb(255, 0, 0), 1},
                                           // Equal grey (71 each): the colour met first is 0.
                                           TwoColourCase{Rgb(0, 100, 0), Rgb(0, 100, 1), 0}));

// Alpha 254 counts as clear just like 0, since only 255 is opaque.
TEST(GifWrite, AlphaTakesTheLastEntry) {
  TIEBitmap im(2, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, Rgb(1, 2, 3));
  im.SetPixelRGB24(1, 0, Rgb(4, 5, 6));
  im.AlphaChannel().Scanline(0)[0] = 255;
  im.AlphaChannel().Scanline(0)[1] = 254;
  TIOParamsVals p;
  p.BitsPerSample = 2;
  const Bytes b = Write(im, p).bytes;
  EXPECT_TRUE(p.GifHasTransparentColor);
  const size_t gce = 13 + 12;
  // 0x09 is disposal 2 plus the transparency flag. The transparent index is 3, the last of the
  // four entries at 2 bits.
  EXPECT_EQ(b[gce + 3], 0x09);
  EXPECT_EQ(b[gce + 6], 3);
  const DataPart d = SplitDataPart(b, gce + 8 + 10);
  EXPECT_EQ(RefDecode(d.data, d.m).pixels, (Bytes{0, 3}));
}

TEST(GifWrite, LongAndEmptyCommentsStayReadable) {
  TIEBitmap im(1, 1, ieRGB24);
  TIOParamsVals p;
  const std::string longText(600, 'x');
  p.GifComments = {"first", "", longText, "last"};
  const Written w = Write(im, p);
  Read r;
  ReadInto(w.bytes, r);
  ASSERT_FALSE(r.aborted);
  // The empty comment is dropped, and the long one comes back after "last".
  EXPECT_EQ(r.params.GifComments, (std::vector<std::string>{"first", "last", longText}));
  // No length byte other than 1..255 before each piece: 255, 255, 90.
  const auto pos =
      std::search(w.bytes.begin(), w.bytes.end(), longText.begin(), longText.begin() + 255);
  ASSERT_NE(pos, w.bytes.end());
  // 600 characters split into sub-blocks of 255, 255 and 90. Each length byte sits just before its
  // piece, so the later ones are at pos + 255 and pos + 511.
  EXPECT_EQ(*(pos - 1), 255);
  EXPECT_EQ(*(pos + 255), 255);
  EXPECT_EQ(*(pos + 511), 90);
}

TEST(GifWrite, FieldsOfTheParameterSet) {
  TIEBitmap im(2, 2, ieRGB24);
  TIOParamsVals p;
  p.GifVersion = "GIF87a";
  p.GifXPosition = 0x10203;
  p.GifYPosition = 5;
  p.GifDelayTime = 0x1234;
  p.GifDisposal = 1;
  const Bytes b = Write(im, p).bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
  const size_t gce = 13 + 768;
  // 0x04 is disposal 1. The delay 0x1234 is stored low byte first.
  EXPECT_EQ(b[gce + 3], 0x04);
  EXPECT_EQ(b[gce + 4], 0x34);
  EXPECT_EQ(b[gce + 5], 0x12);
  // The descriptor's left position keeps only the low 16 bits of 0x10203, written as 03 02. The
  // top follows.
  EXPECT_EQ(b[gce + 9], 0x03);
  EXPECT_EQ(b[gce + 10], 0x02);
  EXPECT_EQ(b[gce + 11], 5);
}

TEST(GifWrite, AnAbortedRunWritesNothing) {
  TIEBitmap im(2, 2, ieRGB24);
  TIOParamsVals p;
  TMemoryStream s;
  TProgressRec progress;
  // The record is aborted before the call, so the writer leaves the stream untouched.
  progress.Abort();
  GIFWriteStream(s, im, p, progress);
  EXPECT_TRUE(s.Data().empty());
}

// ---------------------------------------------------------------------------
// Round trips

struct TripCase {
  int bits;
  bool interlaced;
  bool alpha;
  int w, h;
};

class GifRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(GifRoundTrip, PixelsComeBack) {
  const TripCase c = GetParam();
  // With alpha, one table entry is left free for the transparent index.
  const int colours = c.bits == 1 ? 2 : (1 << c.bits) - (c.alpha ? 1 : 0);
  std::unique_ptr<TIEBitmap> im(Distinct(c.w, c.h, colours));
  if (c.bits == 1)
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        im->SetPixelRGB24(x, y, (x + y) % 3 ? Rgb(255, 255, 255) : Rgb(0, 0, 0));
  if (c.alpha)
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) im->AlphaChannel().Scanline(y)[x] = (x * y) % 5 ? 255 : 0;
  TIOParamsVals p;
  p.BitsPerSample = c.bits;
  p.GifInterlaced = c.interlaced;
  const Written w = Write(*im, p);
  ASSERT_FALSE(w.aborted);
  Read r;
  ReadInto(w.bytes, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.BitsPerSample, c.bits);
  EXPECT_EQ(r.params.GifInterlaced, c.interlaced);
  EXPECT_EQ(r.params.ImageCount(), 1);
  EXPECT_EQ(r.image.PixelFormat(), c.bits == 1 ? ie1bit : ieRGB24);
  ASSERT_EQ(r.image.Width(), c.w);
  ASSERT_EQ(r.image.Height(), c.h);
  int wrong = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const bool clear = c.alpha && im->AlphaChannel().Scanline(y)[x] < 255;
      if (clear) {
        // A clear pixel must read back as 0 in the mask. Opaque pixels must match in colour and be
        // 255 in the mask whenever a mask exists.
        wrong += !r.mask || r.mask->Scanline(y)[x] != 0;
        continue;
      }
      wrong += r.image.PixelAsRGB(x, y) != im->PixelRGB24(x, y);
      if (r.mask) wrong += r.mask->Scanline(y)[x] != 255;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(r.mask != nullptr, c.alpha);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifRoundTrip,
    ::testing::Values(TripCase{1, false, false, 13, 5}, TripCase{1, true, false, 9, 17},
                      TripCase{2, false, true, 7, 3}, TripCase{3, true, false, 8, 9},
                      TripCase{4, false, false, 31, 7}, TripCase{5, true, true, 10, 10},
                      TripCase{6, false, false, 64, 3}, TripCase{7, false, true, 20, 20},
                      TripCase{8, true, false, 300, 41}, TripCase{8, false, true, 40, 40}));

TEST(GifRead, NativePixelFormatKeepsIndicesAndPalette) {
  std::unique_ptr<TIEBitmap> im(Distinct(5, 4, 12));
  TIOParamsVals p;
  p.BitsPerSample = 4;
  const Bytes b = Write(*im, p).bytes;
  Read r;
  r.params.NativePixelFormat = true;
  ReadInto(b, r);
  ASSERT_EQ(r.image.PixelFormat(), ie8pal);
  // At 4 bits the file table has 16 entries, and native reading keeps all of them along with the
  // raw indices.
  EXPECT_EQ(r.image.PaletteColours(), 16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(r.image.PixelAsRGB(x, y), im->PixelRGB24(x, y));
}

TEST(GifRead, TwoColoursOtherThanBlackAndWhiteAreColour) {
  // A 1-bit table of red and blue, written by hand.
  Bytes b = {'G', 'I', 'F', '8', '9',  'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0,
             0,   0,   0,   255, 0x2C, 0,   0, 0, 0, 2, 0,    1, 0, 0};
  const Bytes coded = Encode({1, 0}, 1);
  b.insert(b.end(), coded.begin(), coded.end());
  b.push_back(0x3B);
  Read r;
  ReadInto(b, r);
  ASSERT_FALSE(r.aborted);
  // Two colours that are not black and white load as RGB24, not as a 1-bit image.
  EXPECT_EQ(r.image.PixelFormat(), ieRGB24);
  EXPECT_EQ(r.image.PixelRGB24(0, 0), Rgb(0, 0, 255));
  EXPECT_EQ(r.image.PixelRGB24(1, 0), Rgb(255, 0, 0));
}

// Frames of different sizes and local tables, joined by hand.
Bytes Animation() {
  // Each frame is written alone at 2 bits, so its table is 12 bytes, and its trailer is removed.
  // Frame 0 is kept whole as the header and global table, with the screen width byte set to 3.
  Bytes out;
  for (int k = 0; k < 3; ++k) {
    TIEBitmap im(k + 1, 1, ieRGB24);
    for (int x = 0; x <= k; ++x) im.SetPixelRGB24(x, 0, Rgb(uint8_t(40 * k + x), 7, 9));
    TIOParamsVals p;
    p.BitsPerSample = 2;
    p.GifComments = {"frame " + std::to_string(k)};
    p.GifDelayTime = 10 * (k + 1);
    Bytes b = Write(im, p).bytes;
    b.pop_back();  // trailer
    if (k == 0) {
      // The first frame's table becomes the global one; the screen is 3 x 1.
      b[6] = 3;
      out = b;
      continue;
    }
    // Later frames: their table becomes local (descriptor packed 0x81).
    const Bytes table(b.begin() + 13, b.begin() + 25);
    Bytes rest(b.begin() + 25, b.end());
    // After header and table, rest starts with the 8-byte control extension and then the
    // descriptor. 0x81 sets the local-table flag with size field 1, which is 4 entries. The table
    // goes in after the descriptor's 10 bytes.
    rest[8 + 9] = 0x81;
    rest.insert(rest.begin() + 18, table.begin(), table.end());
    out.insert(out.end(), rest.begin(), rest.end());
  }
  out.push_back(0x3B);
  return out;
}

class GifFrames : public ::testing::TestWithParam<int> {};

TEST_P(GifFrames, FrameByIndex) {
  const int k = GetParam();
  Read r;
  r.params.GifImageIndex = k;
  ReadInto(Animation(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.ImageCount(), 3);
  EXPECT_EQ(r.params.GifImageCount, 3);
  // Delay and pixels come from the chosen frame, while the counts and comments gather all three
  // frames.
  EXPECT_EQ(r.params.GifDelayTime, 10 * (k + 1));
  ASSERT_EQ(r.image.Width(), k + 1);
  for (int x = 0; x <= k; ++x) EXPECT_EQ(r.image.PixelRGB24(x, 0), Rgb(uint8_t(40 * k + x), 7, 9));
  EXPECT_EQ(r.params.GifComments, (std::vector<std::string>{"frame 0", "frame 1", "frame 2"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GifFrames, ::testing::Values(0, 1, 2));

TEST(GifRead, FrameIndexPastTheLastFails) {
  Read r;
  r.params.GifImageIndex = 3;
  ReadInto(Animation(), r);
  // An index past the last frame aborts, but the frames are still counted.
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.params.ImageCount(), 3);
}

TEST(GifRead, ParametersOnlyLeavesTheImage) {
  Read r;
  ReadInto(Animation(), r, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_TRUE(r.image.IsEmpty());
  EXPECT_EQ(r.params.GifScreenWidth, 3);
  EXPECT_EQ(r.params.ImageCount(), 3);
}

TEST(GifRead, CustomDecoderHookIsUsed) {
  std::unique_ptr<TIEBitmap> im(Distinct(4, 4, 3));
  TIOParamsVals p;
  const Bytes b = Write(*im, p).bytes;
  Read r;
  int calls = 0;
  // The hook replaces the LZW decoder for the one frame. It sets every index to 1, the colour
  // first met at pixel (1,0), where k = 7 % 3 = 1.
  r.params.GifLzwDecoder = [&](const uint8_t*, size_t, uint8_t* out, size_t n, int) {
    ++calls;
    std::fill(out, out + n, 1);
    return true;
  };
  ReadInto(b, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.image.PixelRGB24(3, 3), im->PixelRGB24(1, 0));
}

// ---------------------------------------------------------------------------
// Through the front end

TEST(GifFrontEnd, SaveAndLoadByPath) {
  pvtest::TempDir dir;
  const std::string path = dir.File("a.gif");
  TImageIO io;
  std::unique_ptr<TIEBitmap> im(Distinct(6, 5, 20));
  io.IEBitmap()->Assign(*im);
  io.SaveGifFile(path);
  EXPECT_FALSE(io.Aborting());
  TImageIO in;
  in.LoadImageFile(path);
  EXPECT_FALSE(in.Aborting());
  EXPECT_EQ(in.Params().FileType, ioGIF);
  // The loaded parameters report 300 dpi for this file.
  EXPECT_EQ(in.Params().DpiX(), 300);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(in.IEBitmap()->PixelRGB24(x, y), im->PixelRGB24(x, y));
}

TEST(GifFrontEnd, TransparentFrameGivesAnAlphaChannel) {
  pvtest::TempDir dir;
  const std::string path = dir.File("t.gif");
  TImageIO io;
  std::unique_ptr<TIEBitmap> im(Distinct(3, 1, 3));
  io.IEBitmap()->Assign(*im);
  // Only the middle pixel is cleared. At 4 bits the three colours leave room for a transparent
  // entry.
  io.IEBitmap()->AlphaChannel().Scanline(0)[1] = 0;
  io.Params().BitsPerSample = 4;
  io.SaveGifFile(path);
  TImageIO in;
  in.LoadImageFile(path);
  ASSERT_TRUE(in.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(in.IEBitmap()->AlphaChannel().Scanline(0)[0], 255);
  EXPECT_EQ(in.IEBitmap()->AlphaChannel().Scanline(0)[1], 0);
  EXPECT_TRUE(in.Params().GifHasTransparentColor);
}

}  // namespace
}  // namespace pv
