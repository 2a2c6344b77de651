/*
 * Builds ICO files byte by byte in memory and reads them back through ICOReadFront over a memory
 * stream. IconImage describes one entry: its directory fields, palette and callbacks for XOR rows
 * and AND-mask bits. ImageBytes turns one entry into a BMP-style info header, a palette, bottom-up
 * XOR rows and a 1-bit AND mask. MakeIcon adds the 6-byte header and one 16-byte directory entry
 * per image, with running data offsets. The tests check which entry loads, the size and bit-count
 * lists, how the mask becomes alpha or background, recognition, PNG entries and rejection of data
 * that is not an icon.
 */
#include "imageio/icofilt.h"

#include <gtest/gtest.h>

#include <functional>

#include "imageio/bmpfilt.h"
#include "imageio/imagefileio.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// Little-endian, low byte first: 0x01020304 is written as 04 03 02 01.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Only the low 16 bits of v are written, low byte first.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// TRGB is built in its field order blue, green, red, so callers can write colours as red, green,
// blue.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// One icon image: its directory fields and pixel callbacks. xorRow fills a
// bottom-up XOR row; andBit says whether a pixel is transparent.
struct IconImage {
  IconImage(int w, int h, int b) : width(w), height(h), bits(b) {}
  int width, height, bits;
  int dirBits = -1;  // bits in the directory entry (-1: same as bits)
  // Written as the colour-count byte of the directory entry; 0 leaves the reader to use the bit
  // count.
  int dirColours = 0;
  uint32_t headerSize = 40;  // 108 and 124 carry colour-space fields after the 40
  // Read only when bits <= 8; entries past its size are written as zero colours.
  std::vector<TRGB> palette;
  // Receives the image row y counted from the top and a zeroed row of the padded XOR length to
  // fill.
  std::function<void(int y, std::vector<uint8_t>& row)> xorRow;
  // May be left empty, in which case no pixel is masked.
  std::function<bool(int x, int y)> andBit;
};

// Writes the size, width, height, planes and bit count, then six zero dwords, 40 bytes in all;
// zero pixels-per-metre fields are what the DPI check relies on.
std::vector<uint8_t> ImageBytes(const IconImage& im) {
  std::vector<uint8_t> b;
  Put32(b, im.headerSize);
  Put32(b, uint32_t(im.width));
  // The stored height covers the XOR rows and the AND rows together, so a 16-pixel icon stores 32.
  Put32(b, uint32_t(im.height * 2));
  Put16(b, 1);
  Put16(b, im.bits);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  // Pads the header with zeros up to headerSize, so 108 and 124 leave their colour-space fields
  // zero.
  b.resize(im.headerSize, 0);
  // Palettes of 2^bits four-byte blue, green, red, zero entries exist only up to 8 bits; 4 bits
  // gives 16 entries.
  if (im.bits <= 8) {
    for (int i = 0; i < (1 << im.bits); ++i) {
      const TRGB c = i < int(im.palette.size()) ? im.palette[i] : TRGB{};
      b.insert(b.end(), {c.b, c.g, c.r, 0});
    }
  }
  // Rows are padded to whole dwords: 16 pixels at 4 bits is (64 + 31) / 32 * 4 = 8 bytes, and the
  // AND row for width 16 is 4 bytes.
  const size_t xorLen = size_t((im.width * im.bits + 31) / 32 * 4);
  const size_t andLen = size_t((im.width + 31) / 32 * 4);
  for (int i = 0; i < im.height; ++i) {  // bottom row first
    std::vector<uint8_t> row(xorLen, 0);
    // Storage is bottom-up, so the first stored row asks the callback for the last row of the
    // picture.
    im.xorRow(im.height - 1 - i, row);
    b.insert(b.end(), row.begin(), row.end());
  }
  for (int i = 0; i < im.height; ++i) {
    std::vector<uint8_t> row(andLen, 0);
    const int y = im.height - 1 - i;
    // Mask bits run from the high bit down: pixel x sets bit 0x80 >> (x & 7) of byte x >> 3, so x
    // = 7 sets 0x01 of byte 0.
    for (int x = 0; x < im.width; ++x)
      if (im.andBit && im.andBit(x, y)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Header: a reserved zero, type 1 and the entry count.
std::vector<uint8_t> MakeIcon(const std::vector<IconImage>& images) {
  std::vector<uint8_t> head;
  Put16(head, 0);
  Put16(head, 1);
  Put16(head, uint32_t(images.size()));
  std::vector<uint8_t> body;
  // Image data starts after the 6-byte header and one 16-byte entry per image: 38 for two images.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (const IconImage& im : images) {
    const std::vector<uint8_t> data = ImageBytes(im);
    // Width and height keep only their low byte in the directory.
    head.push_back(uint8_t(im.width));
    head.push_back(uint8_t(im.height));
    head.push_back(uint8_t(im.dirColours));
    head.push_back(0);
    Put16(head, 1);
    // dirBits below zero means the directory repeats the header's bit count.
    Put16(head, uint32_t(im.dirBits < 0 ? im.bits : im.dirBits));
    Put32(head, uint32_t(data.size()));
    Put32(head, offset);
    // Each image follows the previous one, so offsets accumulate the data sizes.
    offset += uint32_t(data.size());
    body.insert(body.end(), data.begin(), data.end());
  }
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

// True only for the four corner pixels of an n x n image.
bool Corner(int x, int y, int n) {
  return (x == 0 || x == n - 1) && (y == 0 || y == n - 1);
}

// 16 x 16 at 4 bits: index (x + y) mod 4 of a four-colour palette, corners transparent.
IconImage FourBit16() {
  IconImage im(16, 16, 4);
  im.palette = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(10, 20, 30)};
  im.xorRow = [](int y, std::vector<uint8_t>& row) {
    // Two pixels per byte, even x in the high nibble: (1, 0) is index 1 in the low nibble of byte
    // 0 and (2, 1) is index 3.
    for (int x = 0; x < 16; ++x) row[x >> 1] |= uint8_t(((x + y) % 4) << ((x & 1) ? 0 : 4));
  };
  im.andBit = [](int x, int y) { return Corner(x, y, 16); };
  return im;
}

// 32 x 32 at 32 bits: colour (x, y, 7), alpha x * 8.
IconImage ThirtyTwoBit32() {
  IconImage im(32, 32, 32);
  // Rows are stored blue, green, red, alpha: pixel (5, 9) holds red 5, green 9, blue 7 and alpha
  // 40. No andBit, so the mask is all zero.
  im.xorRow = [](int y, std::vector<uint8_t>& row) {
    for (int x = 0; x < 32; ++x) {
      row[4 * x] = 7;
      row[4 * x + 1] = uint8_t(y);
      row[4 * x + 2] = uint8_t(x);
      row[4 * x + 3] = uint8_t(x * 8);
    }
  };
  return im;
}

// Holds what one read produced; params may be preset to choose the entry or the background.
struct Read {
  TIEBitmap image;
  TIOParamsVals params;
  bool aborted = false;
};
// The reader reports failure only through the abort flag of its progress record, which is copied
// out here.
void ReadIcon(const std::vector<uint8_t>& bytes, Read& r) {
  TMemoryStream s(bytes);
  TProgressRec progress;
  ICOReadFront(s, r.image, r.params, progress);
  r.aborted = progress.Aborted();
}

// Without an index set the first directory entry is decoded, while the size and bit-count lists
// describe every entry.
TEST(Ico, SixteenAnd32PixelImagesLoadTheFirstEntryAndListBoth) {
  Read r;
  ReadIcon(MakeIcon({FourBit16(), ThirtyTwoBit32()}), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.image.Width(), 16);
  EXPECT_EQ(r.image.Height(), 16);
  EXPECT_EQ(r.params.IcoSizes[0], (TIESize{16, 16}));
  EXPECT_EQ(r.params.IcoSizes[1], (TIESize{32, 32}));
  // Slot 2 lies past the two entries and must read as zero.
  EXPECT_EQ(r.params.IcoSizes[2], (TIESize{0, 0})) << "cleared first";
  EXPECT_EQ(r.params.IcoBitCounts[0], 4);
  EXPECT_EQ(r.params.IcoBitCounts[1], 32);
  EXPECT_EQ(r.params.IcoBitCounts[2], 0);
  EXPECT_EQ(r.params.BitsPerSample, 4);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  // Both pixels-per-metre fields are zero, and 300 is what the reader then reports.
  EXPECT_EQ(r.params.DpiX(), 300) << "no pixels per metre given";
}

TEST(Ico, FourBitTransparentCornersAreBackgroundWithAlphaZero) {
  Read r;
  ReadIcon(MakeIcon({FourBit16()}), r);
  ASSERT_FALSE(r.aborted);
  ASSERT_TRUE(r.image.HasAlphaChannel());
  // Corners were masked by the AND bits; the default background shows as white.
  const TIEBitmap& a = *r.image.AlphaChannelIfAny();
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) {
    EXPECT_EQ(r.image.PixelRGB24(x, y), Rgb(255, 255, 255));
    EXPECT_EQ(a.Pixel8(x, y), 0);
  }
  EXPECT_EQ(r.image.PixelRGB24(1, 0), Rgb(0, 255, 0));   // index 1
  EXPECT_EQ(r.image.PixelRGB24(2, 1), Rgb(10, 20, 30));  // index 3
  EXPECT_EQ(a.Pixel8(1, 0), 255);
  // Sixteen entries are reported because a 4-bit palette is written in full, though only four are
  // set.
  EXPECT_EQ(r.params.ColorMapCount(), 16);

  Read black;
  // A zero TRGB makes the background black, which the masked corner then takes.
  black.params.IcoBackground = TRGB{};
  ReadIcon(MakeIcon({FourBit16()}), black);
  EXPECT_EQ(black.image.PixelRGB24(0, 0), Rgb(0, 0, 0));
}

TEST(Ico, ThirtyTwoBitAlphaBecomesTheMaskAnd24BitGetsNone) {
  Read r;
  // Index 1 selects the second directory entry, the 32-bit one.
  r.params.IcoImageIndex = 1;
  ReadIcon(MakeIcon({FourBit16(), ThirtyTwoBit32()}), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.image.Width(), 32);
  EXPECT_EQ(r.image.PixelRGB24(5, 9), Rgb(5, 9, 7));
  ASSERT_TRUE(r.image.HasAlphaChannel());
  // Alpha is x * 8 = 5 * 8 = 40.
  EXPECT_EQ(r.image.AlphaChannelIfAny()->Pixel8(5, 9), 40);
  EXPECT_EQ(r.params.SamplesPerPixel, 4);

  IconImage rgb(8, 8, 24);
  rgb.xorRow = [](int y, std::vector<uint8_t>& row) {
    // Byte 3x + 2 is red in blue, green, red order, so (3, 2) has red 3 + 2 = 5.
    for (int x = 0; x < 8; ++x) row[3 * x + 2] = uint8_t(x + y);
  };
  rgb.andBit = [](int, int) { return true; };  // ignored at 24 bits
  Read t;
  ReadIcon(MakeIcon({rgb}), t);
  ASSERT_FALSE(t.aborted);
  // At 24 bits the all-set AND mask produces no alpha channel.
  EXPECT_FALSE(t.image.HasAlphaChannel());
  EXPECT_EQ(t.image.PixelRGB24(3, 2), Rgb(5, 0, 0));
  EXPECT_EQ(t.params.SamplesPerPixel, 3);
}

TEST(Ico, OneBitMaskDrawsOverTheBackground) {
  // XOR bits: left half set. AND: column 0 and column 7 transparent.
  IconImage im(8, 2, 1);
  im.palette = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
  // 0xF0 makes pixels 0 to 3 index 1 and pixels 4 to 7 index 0 on every row.
  im.xorRow = [](int, std::vector<uint8_t>& row) { row[0] = 0xF0; };
  im.andBit = [](int x, int) { return x == 0 || x == 7; };
  Read white;
  ReadIcon(MakeIcon({im}), white);
  // A 1-bit icon keeps its 1-bit format instead of being expanded.
  ASSERT_EQ(white.image.PixelFormat(), ie1bit);
  // Over white the transparent pixels take their XOR bit inverted: 0 at x 0, 1 at x 7.
  EXPECT_EQ(white.image.Scanline(0)[0], 0x71);
  // The masked pixel (0, 1) still gets alpha 0.
  EXPECT_EQ(white.image.AlphaChannelIfAny()->Pixel8(0, 1), 0);
  Read other;
  other.params.IcoBackground = Rgb(1, 2, 3);
  ReadIcon(MakeIcon({im}), other);
  // Over any other background the XOR bits are kept unchanged.
  EXPECT_EQ(other.image.Scanline(0)[0], 0xF0);
}

TEST(Ico, BitCountsFromColourCountAndDefault) {
  IconImage a = FourBit16();
  // Bit count 0 forces the reader to derive it: 16 colours give 4 bits.
  a.dirBits = 0;
  a.dirColours = 16;
  IconImage b = ThirtyTwoBit32();
  // With neither a colour count nor a bit count the list records 24, though this entry's header
  // holds 32 bits.
  b.dirBits = 0;
  Read r;
  ReadIcon(MakeIcon({a, b}), r);
  EXPECT_EQ(r.params.IcoBitCounts[0], 4);
  EXPECT_EQ(r.params.IcoBitCounts[1], 24);
  EXPECT_EQ(r.image.Width(), 16) << "the header's depth decides the pixels";
}

TEST(Ico, IndexOutsideTheDirectoryTouchesNothing) {
  Read r;
  r.image.Allocate(3, 3, ieRGB24);
  // Two entries only, so index 2 selects nothing; slot 5 and the preallocated 3 x 3 image serve as
  // markers that must survive.
  r.params.IcoImageIndex = 2;
  r.params.IcoSizes[5] = {9, 9};
  ReadIcon(MakeIcon({FourBit16(), ThirtyTwoBit32()}), r);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.image.Width(), 3);
  EXPECT_EQ(r.params.IcoSizes[5], (TIESize{9, 9}));
}

TEST(Ico, Recognition) {
  const std::vector<uint8_t> icon = MakeIcon({FourBit16()});
  TMemoryStream s(icon);
  s.SetPosition(0);
  EXPECT_TRUE(IsICOStream(s));
  // Probing must leave the stream where it started.
  EXPECT_EQ(s.Position(), 0);
  std::vector<uint8_t> bad = icon;
  bad[2] = 2;  // type 2 is a cursor
  TMemoryStream b(bad);
  EXPECT_FALSE(IsICOStream(b));
  bad = icon;
  // Bytes 18 to 21 are the first entry's data offset; 5 points inside the header and directory.
  bad[18] = 5;  // data offset inside the directory
  bad[19] = bad[20] = bad[21] = 0;
  TMemoryStream c(bad);
  EXPECT_FALSE(IsICOStream(c));
  // Only the header and one directory entry remain, with no image bytes after them.
  TMemoryStream tiny(std::vector<uint8_t>(icon.begin(), icon.begin() + 22));
  EXPECT_FALSE(IsICOStream(tiny));
}

TEST(Ico, HeaderSizeIsReadFromTheHeader) {
  for (uint32_t size : {40u, 108u, 124u}) {
    IconImage im = FourBit16();
    im.headerSize = size;
    Read r;
    ReadIcon(MakeIcon({im}), r);
    ASSERT_FALSE(r.aborted) << size;
    EXPECT_EQ(r.image.PixelRGB24(1, 0), Rgb(0, 255, 0)) << size;
    EXPECT_EQ(r.image.PixelRGB24(3, 2), Rgb(0, 255, 0)) << size;  // (3 + 2) mod 4 = 1
    // (2 + 0) mod 4 = 2, the blue palette entry.
    EXPECT_EQ(r.image.PixelRGB24(2, 0), Rgb(0, 0, 255)) << size;
  }
}

TEST(Ico, EntryStoredAsPngIsDecoded) {
  // A 3 x 2 RGBA image written as PNG, then placed as the icon's only entry.
  TIEBitmap src;
  src.Allocate(3, 2, ieRGB24);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.SetPixelRGB24(x, y, Rgb(uint8_t(x * 80), uint8_t(y * 90), 7));
  TIEBitmap alpha;
  alpha.Allocate(3, 2, ie8gray);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) alpha.Scanline(y)[x] = uint8_t(40 * (x + 3 * y));
  TMemoryStream png;
  TIOParamsVals wp;
  TProgressRec wprog;
  PNGWriteStream(png, src, wp, &alpha, wprog);
  ASSERT_FALSE(wprog.Aborted());
  std::vector<uint8_t> icon;
  Put16(icon, 0);
  Put16(icon, 1);
  Put16(icon, 1);
  // Width 3, height 2, no colour count, reserved zero.
  icon.insert(icon.end(), {3, 2, 0, 0});
  Put16(icon, 1);
  Put16(icon, 32);
  Put32(icon, uint32_t(png.Data().size()));
  // Offset 22 is the 6-byte header plus one 16-byte entry, where the PNG bytes begin.
  Put32(icon, 22);
  icon.insert(icon.end(), png.Data().begin(), png.Data().end());
  Read r;
  ReadIcon(icon, r);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.image.Width(), 3);
  ASSERT_EQ(r.image.Height(), 2);
  ASSERT_TRUE(r.image.HasAlphaChannel());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(r.image.PixelRGB24(x, y), Rgb(uint8_t(x * 80), uint8_t(y * 90), 7));
      EXPECT_EQ(r.image.AlphaChannel().Scanline(y)[x], uint8_t(40 * (x + 3 * y)));
    }
}

TEST(Ico, OtherDataIsNotDecodedAsAnIcon) {
  std::vector<uint8_t> icon = MakeIcon({FourBit16()});
  // Byte 0 lies in the reserved field and byte 2 is the type, here set to 3 or 0 instead of 1.
  for (const auto& [at, value] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{2, 0}}) {
    std::vector<uint8_t> bad = icon;
    bad[at] = uint8_t(value);
    Read r;
    ReadIcon(bad, r);
    EXPECT_TRUE(r.aborted) << at << "=" << value;
    EXPECT_EQ(r.image.Width(), 0);
  }
  std::vector<uint8_t> empty = icon;
  // Byte 4 is the entry count.
  empty[4] = 0;  // no entries
  Read r;
  ReadIcon(empty, r);
  EXPECT_TRUE(r.aborted);
}

TEST(Ico, PngImageAndBitmapFiles) {
  std::vector<uint8_t> icon = MakeIcon({FourBit16()});
  const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
  // Puts the start of a PNG signature at the first image's data, so the entry is taken for PNG and
  // its remaining bytes fail to decode.
  std::copy(png, png + 4, icon.begin() + 22);
  Read r;
  ReadIcon(icon, r);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.image.Width(), 0);

  // A file that starts with "BM" is read as a bitmap, through the front end too.
  pvtest::TempDir dir;
  TImageIO w;
  w.IEBitmap()->Allocate(5, 4, ieRGB24);
  // The fill value 0x00336699 reads back as red 0x99, green 0x66, blue 0x33.
  w.IEBitmap()->Fill(0x00336699);
  const std::string path = dir.File("really-a-bitmap.ico");
  w.SaveBmpFile(path);
  TImageIO io;
  io.LoadImageFile(path);
  EXPECT_FALSE(io.Aborting());
  // The reported type follows the extension even though the bitmap reader decoded the pixels.
  EXPECT_EQ(io.Params().FileType, ioICO);
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  EXPECT_EQ(io.IEBitmap()->PixelRGB24(4, 3), Rgb(0x99, 0x66, 0x33));
}

}  // namespace
}  // namespace pv
