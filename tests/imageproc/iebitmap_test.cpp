/*
 * Tests for the TIEBitmap image buffer: row geometry, how allocation chooses between memory and a
 * temporary file, the platform-bitmap location, wrapping of borrowed bitmaps and memory blocks,
 * per-format pixel reading, and the editing operations at both storage locations. Place, Paint and
 * Painted are shared helpers. Place steers the next Allocate to a location, Paint writes a
 * coordinate-derived value into every byte, and Painted rebuilds the expected colour so any pixel
 * can be checked after a copy or move. RowLengthTest and LocationTest are value-parameterised
 * suites, and LocationTest runs each case once in memory and once in a temp file.
 */
#include "imageproc/iebitmap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/dib.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace pv {
namespace {

// A minimum file size that no allocation here can reach, so the size rule places a buffer given it
// in memory; a minimum of 0 does the opposite and sends the allocation to a temp file.
constexpr int32_t kNeverFile = std::numeric_limits<int32_t>::max();

// A buffer that lands at the requested location under the allocation rule.
void Place(TIEBitmap& b, TIEBitmapLocation loc) {
  // The threshold drives the size rule that Allocate applies, and SetLocation names the same
  // place, so both point to loc; any location other than ieTempFile is treated as ieInMemory.
  b.SetMinFileSize(loc == ieTempFile ? 0 : kNeverFile);
  b.SetLocation(loc == ieTempFile ? ieTempFile : ieInMemory);
}

// Writes a distinct value into every byte of the RGB24 image: pixel (x, y)
// gets (b, g, r) = (x, y, x + 10 * y).
void Paint(TIEBitmap& b) {
  // Rows are reached through Scanline, so the loop works whether rows are stored bottom-up
  // (memory) or top-down (temp file); values wrap at 256, e.g. pixel (2, 3) gets bytes 2, 3, 32
  // and pixel (30, 25) gets 30, 25, 24 (280 mod 256).
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = static_cast<uint8_t>(x + 10 * y);
    }
  }
}

// TRGB's fields run blue, green, red, the byte order Paint writes, so this equals PixelRGB24(x, y)
// of a painted image with the same 8-bit wrap.
TRGB Painted(int x, int y) {
  return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + 10 * y)};
}

// ---------------------------------------------------------------------------
// Geometry that does not depend on the location

struct RowCase {
  int width;
  TIEBitmapFormat format;
  // Row alignment in bits: RowLength is width times bits per pixel, rounded up to a multiple of
  // this and expressed in bytes.
  int alignment;
  // Expected RowLength in bytes.
  int rowLength;
};

class RowLengthTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowLengthTest, FollowsWidthBitsAndAlignment) {
  const RowCase c = GetParam();
  TIEBitmap b;
  // Kept in memory so that only width, format and alignment decide the row length.
  b.SetMinFileSize(kNeverFile);
  b.SetRowAlignment(c.alignment);
  b.Allocate(c.width, 2, c.format);
  EXPECT_EQ(b.RowLength(), c.rowLength);
  EXPECT_EQ(b.BitCount(), IEBitsPerPixel(c.format));
}

// Worked rows: 33 one-bit pixels are 33 bits, rounded to 64, so 8 bytes; 3 RGB24 pixels are 72
// bits, which become 96 bits (12 bytes) at 32-bit alignment but stay 72 bits (9 bytes) at 8-bit
// alignment; 5 ie8gray pixels at 16-bit alignment are 40 bits rounded to 48, so 6 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, RowLengthTest,
                         ::testing::Values(RowCase{1, ie1bit, 32, 4}, RowCase{33, ie1bit, 32, 8},
                                           RowCase{3, ieRGB24, 32, 12},
                                           RowCase{5, ie16gray, 32, 12}, RowCase{1, ieRGB48, 32, 8},
                                           RowCase{3, ieCIELab, 32, 12}, RowCase{7, ie32f, 32, 28},
                                           RowCase{3, ieRGB24, 8, 9}, RowCase{9, ie1bit, 8, 2},
                                           RowCase{5, ie8gray, 16, 6}));

// A zero or negative width, or ieNone, leaves the buffer empty: width, height and row length read
// 0 rather than the requested values.
TEST(IEBitmap, EmptyBuffersAnswerZero) {
  TIEBitmap b;
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.PixelFormat(), ieNone);
  b.Allocate(0, 10, ieRGB24);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Height(), 0);
  b.Allocate(10, 10, ieNone);
  EXPECT_EQ(b.RowLength(), 0);
  b.Allocate(-3, 5, ie8gray);
  EXPECT_EQ(b.Width(), 0);
}

// For 3 x 2 RGB24 each row is 12 bytes; in memory row 0 is the last row of the block (offset 12)
// and row 1 comes first, and the block starts on a 32-byte boundary.
TEST(IEBitmap, InMemoryRowsAreBottomUpAndAligned) {
  TIEBitmap b;
  b.SetMinFileSize(kNeverFile);
  b.Allocate(3, 2, ieRGB24);
  ASSERT_EQ(b.Location(), ieInMemory);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.RawData()) % 32, 0u);
  EXPECT_EQ(b.Scanline(0), b.RawData() + 12);
  EXPECT_EQ(b.Scanline(1), b.RawData());
}

// 1400 pixels times 24 bits is exactly 4200 bytes per row with no padding, so 1200 rows make a
// 5,040,000-byte block; samples at the edges and centre must read zero without any Fill.
TEST(IEBitmap, LargeBlocksAreZeroedAndAligned) {
  TIEBitmap b;
  b.SetMinFileSize(kNeverFile);
  b.Allocate(1400, 1200, ieRGB24);  // 5 MB: the mapped-block path
  ASSERT_EQ(b.Location(), ieInMemory);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.RawData()) % 32, 0u);
  for (int y : {0, 599, 1199})
    for (int x : {0, 700, 1399}) ASSERT_EQ(b.PixelRGB24(x, y), TRGB{}) << x << "," << y;
  b.Scanline(0)[b.RowLength() - 1] = 7;  // last byte of the block
  EXPECT_EQ(b.Scanline(0)[b.RowLength() - 1], 7);
  TIEBitmap copy;
  copy.SetMinFileSize(kNeverFile);
  // Assign copies into another in-memory buffer; the last byte checks that the copy reaches the
  // end of the block.
  copy.Assign(b);
  EXPECT_EQ(copy.Scanline(0)[copy.RowLength() - 1], 7);
}

// A second Allocate with identical width, height and format still resets everything: pixels,
// palette, alpha channel and the full flag go back to zero or absent.
TEST(IEBitmap, ReallocatingTheSameGeometryClearsTheOldImage) {
  TIEBitmap b;
  b.SetMinFileSize(kNeverFile);
  b.Allocate(5, 4, ie8pal);
  b.Fill(9);
  b.SetPaletteEntry(9, TRGB{1, 2, 3});
  b.AlphaChannel();
  b.SetAlphaFull(true);  // set by hand, so that the clearing shows
  b.Allocate(5, 4, ie8pal);
  EXPECT_EQ(b.Pixel8(4, 3), 0);
  EXPECT_EQ(b.PaletteEntry(9), TRGB{});
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_FALSE(b.AlphaFull());
}

// With a minimum file size of 0 the buffer goes to a temp file; the checks pin the file name as
// IMG- plus eight uppercase hex digits plus .tmp, owner-only permissions 0600, and a size of
// exactly two 12-byte rows.
TEST(IEBitmap, TempFileRowsAreTopDownInAPrivateFile) {
  TIEBitmap b;
  b.SetMinFileSize(0);
  b.Allocate(3, 2, ieRGB24);
  ASSERT_EQ(b.Location(), ieTempFile);
  const std::string name = b.TempFileName();
  const std::string base = name.substr(name.rfind('/') + 1);
  ASSERT_EQ(base.size(), 16u);
  EXPECT_EQ(base.substr(0, 4), "IMG-");
  EXPECT_EQ(base.substr(12), ".tmp");
  EXPECT_EQ(base.substr(4, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 24);

  std::memset(b.Scanline(0), 0xAB, 12);
  b.Scanline(1);  // unmapping row 0 writes it back
  const int fd = ::open(name.c_str(), O_RDONLY);
  uint8_t first[12];
  // Row 0 is found at offset 0 of the file, so file rows run top-down, the reverse of the
  // in-memory layout.
  ASSERT_EQ(::pread(fd, first, 12, 0), 12);
  ::close(fd);
  EXPECT_EQ(first[0], 0xAB);
  EXPECT_EQ(first[11], 0xAB);
}

// Each temp-file buffer owns its files: a reallocation replaces the image file, an alpha channel
// adds a second file, and destroying the buffer removes both.
TEST(IEBitmap, TempFilesGoWithTheBuffer) {
  pvtest::TempImageDirScope dir;
  std::string first;
  {
    TIEBitmap b;
    b.SetMinFileSize(0);
    b.Allocate(8, 8, ie8gray);
    first = b.TempFileName();
    EXPECT_EQ(first.rfind(dir.path() + "/IMG-", 0), 0u);
    EXPECT_EQ(dir.Count(), 1);
    b.Allocate(9, 9, ie8gray);  // reallocation deletes the old file
    EXPECT_NE(b.TempFileName(), first);
    EXPECT_EQ(::access(first.c_str(), F_OK), -1);
    EXPECT_EQ(dir.Count(), 1);
    b.AlphaChannel();  // alpha of a file buffer also lives in a file
    EXPECT_EQ(dir.Count(), 2);
  }
  EXPECT_EQ(dir.Count(), 0);
}

TEST(IEBitmap, AllocationRuleComparesSizeWithMinFileSize) {
  // 4 x 4 ie8gray is 16 bytes.
  struct Case {
    TIEBitmapLocation current;
    int32_t minFileSize;
    TIEBitmapLocation chosen;
  };
  // The new image is 16 bytes: a larger minimum gives memory and a smaller one gives a temp file,
  // whatever the current location, while at exactly 16 the buffer stays where it already was.
  const Case cases[] = {
      {ieTempFile, 17, ieInMemory}, {ieTempFile, 16, ieTempFile}, {ieTempFile, 15, ieTempFile},
      {ieInMemory, 15, ieTempFile}, {ieInMemory, 16, ieInMemory}, {ieInMemory, 17, ieInMemory},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    // A first 1 x 1 allocation under a forcing threshold sets the current location before the
    // threshold under test is applied.
    b.SetMinFileSize(c.current == ieInMemory ? kNeverFile : 0);
    b.Allocate(1, 1, ie8gray);
    ASSERT_EQ(b.Location(), c.current);
    b.SetMinFileSize(c.minFileSize);
    b.Allocate(4, 4, ie8gray);
    EXPECT_EQ(b.Location(), c.chosen) << "from " << int(c.current) << " with " << c.minFileSize;
  }
}

TEST(IEBitmap, FormatsThePlatformBitmapCannotHoldAreRefused) {
  const std::pair<TIEBitmapFormat, const char*> cases[] = {
      {ie32f, "ie32f pixel format not allowed when Location=ieTBitmap"},
      {ieCMYK, "ieCMYK pixel format not allowed when Location=ieTBitmap"},
      {ieRGB48, "ieRGB48 pixel format not allowed when Location=ieTBitmap"},
      {ieCIELab, "ieCIELab pixel format not allowed when Location=ieTBitmap"},
  };
  for (const auto& [format, message] : cases) {
    TIEBitmap b;
    // With ieTBitmap chosen before allocating, Allocate must build a platform bitmap and rejects
    // formats that it cannot hold, throwing EInvalidGraphic with a message naming the format.
    b.SetLocation(ieTBitmap);
    try {
      b.Allocate(4, 4, format);
      ADD_FAILURE() << message;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_TRUE(b.IsEmpty());  // no rows to hand out
  }
}

// Platform storage: 16-bit gray is stored as 8-bit gray with a gray-ramp colour table (entry 200
// is 200), 1-bit keeps one bit per pixel so 5 pixels pad to a 4-byte row, and Scanline hands out
// the platform bitmap's own rows.
TEST(IEBitmap, PlatformBitmapLocationFormats) {
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  b.Allocate(5, 3, ie16gray);  // silently 8-bit gray
  EXPECT_EQ(b.PixelFormat(), ie8gray);
  ASSERT_NE(b.VclBitmap(), nullptr);
  EXPECT_EQ(b.VclBitmap()->PixelFormat(), pf8bit);
  EXPECT_EQ(b.VclBitmap()->ColorTable()[200].rgbGreen, 200);
  b.Allocate(5, 3, ie1bit);
  EXPECT_EQ(b.VclBitmap()->PixelFormat(), pf1bit);
  EXPECT_EQ(b.RowLength(), 4);
  b.Allocate(5, 3, ieRGB24);
  b.Scanline(2)[0] = 77;
  EXPECT_EQ(b.VclBitmap()->Scanline(2)[0], 77);
}

// The format is derived from the platform colour table each time it is asked: a full gray ramp
// reads as ie8gray, and changing one entry turns it into ie8pal. Width, height and the alpha
// channel's size follow the platform bitmap after it is resized, and the alpha stays in memory.
TEST(IEBitmap, WrappedBitmapIsReadAgainOnEveryQuery) {
  TBitmap platform(4, 4, pf8bit);
  auto& table = platform.ColorTable();
  for (int i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  EXPECT_EQ(b.PixelFormat(), ie8gray);
  table[17].rgbRed = 1;  // no longer a gray ramp
  EXPECT_EQ(b.PixelFormat(), ie8pal);
  EXPECT_EQ(b.PaletteEntry(17).r, 1);
  b.AlphaChannel();
  platform.SetSize(6, 2);  // the view resized its bitmap
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.AlphaChannel().Width(), 6);
  EXPECT_EQ(b.AlphaChannel().Location(), ieInMemory);
  b.Scanline(1)[5] = 9;
  EXPECT_EQ(platform.Scanline(1)[5], 9);
  // TRGB{1, 2, 3} is blue 1, green 2, red 3, so the platform entry gets red 3 and blue 1.
  b.SetPaletteEntry(3, TRGB{1, 2, 3});  // written back to the platform table
  EXPECT_EQ(platform.ColorTable()[3].rgbRed, 3);
  EXPECT_EQ(platform.ColorTable()[3].rgbBlue, 1);
  b.Allocate(2, 2, ieRGB24);  // a borrowed bitmap is kept and reshaped
  EXPECT_EQ(platform.PixelFormat(), pf24bit);
  EXPECT_EQ(platform.Width(), 2);
}

// An alpha channel reports ie8gray for a wrapped 8-bit bitmap whose table is not a gray ramp,
// where a plain buffer would read ie8pal as in the previous test.
TEST(IEBitmap, AnAlphaChannelWrappingIsAlwaysGray) {
  TBitmap platform(2, 2, pf8bit);  // default table is not a ramp
  TIEBitmap owner(2, 2, ieRGB24);
  TIEBitmap& alpha = owner.AlphaChannel();
  alpha.EncapsulateTBitmap(&platform, true);
  EXPECT_EQ(alpha.PixelFormat(), ie8gray);
}

// Assign picks the format from the platform bitmap: the untouched 1-bit bitmap stays ie1bit, but a
// 1-bit bitmap whose table holds a colour becomes ie8pal with one index byte per pixel; 8-bit
// becomes ie8pal and 24-bit becomes ieRGB24.
TEST(IEBitmap, AssignFromPlatformBitmap) {
  TBitmap mono(10, 2, pf1bit);
  mono.Scanline(0)[0] = 0x80;
  TBitmap pal(3, 1, pf8bit);
  pal.ColorTable()[5] = {10, 20, 30, 0};
  pal.Scanline(0)[1] = 5;
  TBitmap colour1(9, 1, pf1bit);
  colour1.ColorTable()[1] = {0, 0, 255, 0};
  colour1.Scanline(0)[1] = 0x80;  // pixel 8
  TBitmap rgb(2, 2, pf24bit);
  rgb.Scanline(1)[3] = 42;

  TIEBitmap b;
  b.Assign(mono);
  EXPECT_EQ(b.PixelFormat(), ie1bit);
  EXPECT_EQ(b.Scanline(0)[0], 0x80);
  b.Assign(pal);
  EXPECT_EQ(b.PixelFormat(), ie8pal);
  EXPECT_EQ(b.PixelAsRGB(1, 0), (TRGB{10, 20, 30}));
  b.Assign(colour1);
  EXPECT_EQ(b.PixelFormat(), ie8pal);
  // Bit 0x80 of byte 1 is pixel 8, so after expansion byte 8 holds palette index 1.
  EXPECT_EQ(b.Scanline(0)[8], 1);
  EXPECT_EQ(b.PaletteEntry(1).r, 255);
  b.Assign(rgb);
  EXPECT_EQ(b.PixelFormat(), ieRGB24);
  // Byte 3 of row 1 is the blue byte of pixel 1.
  EXPECT_EQ(b.PixelRGB24(1, 1).b, 42);
}

// The buffer reads and writes the caller's block in place and leaves it intact when destroyed;
// rows are bottom-up, so byte 0 is pixel (0, 1) and row 0 starts at byte 8.
TEST(IEBitmap, EncapsulateMemoryUsesTheCallersBlock) {
  std::vector<uint8_t> block(8 * 2, 0);
  block[0] = 5;  // bottom row first
  {
    TIEBitmap b;
    b.EncapsulateMemory(block.data(), 8, 2, ie8gray, true);
    EXPECT_EQ(b.Location(), ieInMemory);
    EXPECT_EQ(b.Pixel8(0, 1), 5);
    b.SetPixel8(7, 0, 6);
  }
  EXPECT_EQ(block[8 + 7], 6);  // still ours after the buffer went
}

TEST(IEBitmap, PixelAsRGBReadsEveryFormat) {
  TIEBitmap b;
  b.SetMinFileSize(kNeverFile);
  struct Case {
    TIEBitmapFormat format;
    std::vector<uint8_t> bytes;
    TRGB expected;
  };
  float half = 0.5f, over = 7.0f;
  std::vector<uint8_t> halfBytes(4), overBytes(4);
  std::memcpy(halfBytes.data(), &half, 4);
  std::memcpy(overBytes.data(), &over, 4);
  // Worked readings: ie1bit takes the top bit as the pixel, ie16gray and ieRGB48 keep the high
  // byte of each little-endian word, ie32f scales by 255 and clamps (7.0 gives 255), and RGB48
  // words come in red, green, blue order, so 0xFF00, 0x8000, 0x01FF read as red 0xFF, green 0x80,
  // blue 0x01.
  const Case cases[] = {
      {ie1bit, {0x80}, {255, 255, 255}},
      {ie1bit, {0x7F}, {0, 0, 0}},
      {ie8gray, {99}, {99, 99, 99}},
      {ie16gray, {0xFF, 0x12}, {0x12, 0x12, 0x12}},  // high byte
      {ieRGB24, {1, 2, 3}, {1, 2, 3}},
      {ie32f, halfBytes, {127, 127, 127}},  // trunc(0.5 x 255)
      {ie32f, overBytes, {255, 255, 255}},
      {ieCMYK, {255, 0, 0, 255}, {0, 0, 255}},  // pure red
      {ieCMYK, {255, 255, 255, 128}, {128, 128, 128}},
      {ieRGB48, {0x00, 0xFF, 0x00, 0x80, 0xFF, 0x01}, {0x01, 0x80, 0xFF}},
      {ieCIELab, {250, 0, 0}, {255, 255, 255}},
      {ieCIELab, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each Allocate clears the previous case's pixel before this case's bytes are copied in.
    b.Allocate(1, 1, c.format);
    std::memcpy(b.Scanline(0), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(b.PixelAsRGB(0, 0), c.expected) << IEFormatName(c.format);
  }
  b.Allocate(1, 1, ie8pal);
  b.SetPaletteEntry(4, TRGB{7, 8, 9});
  b.Scanline(0)[0] = 4;
  EXPECT_EQ(b.PixelAsRGB(0, 0), (TRGB{7, 8, 9}));
}

TEST(IEBitmap, RowAsRGBMatchesPixelAsRGBAtEveryColumn) {
  // Bytes chosen so each column differs: a wrong start offset shows.
  for (TIEBitmapFormat f : {ie1bit, ie8gray, ie16gray, ieRGB24, ieCMYK, ieRGB48, ieCIELab}) {
    TIEBitmap b;
    b.SetMinFileSize(kNeverFile);
    b.Allocate(11, 1, f);
    uint8_t* row = b.Scanline(0);
    for (int i = 0; i < b.RowLength(); ++i) row[i] = static_cast<uint8_t>(37 * i + 11);
    std::vector<TRGB> whole(11);
    // RowAsRGB converts a whole row in one call; each column must match the single-pixel
    // conversion.
    b.RowAsRGB(0, whole.data());
    for (int x = 0; x < 11; ++x)
      EXPECT_EQ(whole[x], b.PixelAsRGB(x, 0)) << IEFormatName(f) << " " << x;
  }
  // Pixel 9 of a 1-bit row is bit 6 of the second byte.
  TIEBitmap bits(11, 1, ie1bit);
  bits.Fill(0);
  bits.Scanline(0)[1] = 0x40;
  EXPECT_EQ(bits.PixelAsRGB(9, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(bits.PixelAsRGB(8, 0), (TRGB{0, 0, 0}));
  // Column 1 of a 48-bit row starts at byte 6: words R 0x1234, G 0xABCD, B 0x00FF.
  TIEBitmap wide(2, 1, ieRGB48);
  const uint8_t px[6] = {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00};
  std::memcpy(wide.Scanline(0) + 6, px, 6);
  // The three words give red 0x12, green 0xAB and blue 0x00; TRGB lists them blue first.
  EXPECT_EQ(wide.PixelAsRGB(1, 0), (TRGB{0x00, 0xAB, 0x12}));
}

// ie8pal has 256 entries; writes at 256 or -1 are dropped and a read at 300 returns zero. ie8gray
// has no palette.
TEST(IEBitmap, PaletteIndexesOutsideTheCountAreIgnored) {
  TIEBitmap b(2, 2, ie8pal);
  EXPECT_EQ(b.PaletteCount(), 256);
  b.SetPaletteEntry(256, TRGB{1, 1, 1});
  b.SetPaletteEntry(-1, TRGB{1, 1, 1});
  EXPECT_EQ(b.PaletteEntry(300), TRGB{});
  TIEBitmap g(2, 2, ie8gray);
  EXPECT_EQ(g.PaletteCount(), 0);
}

// TIEWorkBitmap pads rows to 32 bits and stores them bottom-up: 3 x 24 bits = 72 becomes 96 bits
// (12 bytes), with row 0 lying 12 bytes above row 1; 5 x 8 bits = 40 becomes 64 bits (8 bytes).
TEST(IEWorkBitmap, BottomUpPaddedRows) {
  TIEWorkBitmap w(3, 2, 24);
  EXPECT_EQ(w.RowLength(), 12);
  EXPECT_EQ(w.Scanline(0) - w.Scanline(1), 12);
  TIEWorkBitmap g(5, 1, 8);
  EXPECT_EQ(g.RowLength(), 8);
}

// ---------------------------------------------------------------------------
// Every operation at both locations

class LocationTest : public ::testing::TestWithParam<TIEBitmapLocation> {
 protected:
  // A width x height RGB24 image at the parameter's location, painted.
  void Make(TIEBitmap& b, int width, int height, TIEBitmapFormat format = ieRGB24) {
    // Place steers the allocation; only RGB24 images are painted, and other formats are left as
    // Allocate made them.
    Place(b, GetParam());
    b.Allocate(width, height, format);
    ASSERT_EQ(b.Location(), GetParam());
    if (format == ieRGB24) Paint(b);
  }
};

TEST_P(LocationTest, FillSetsEveryPixelAndTheFullFlag) {
  struct Case {
    TIEBitmapFormat format;
    double value;
    std::vector<uint8_t> pixel;
    bool full;
  };
  // Fill takes one number for every format. Integers truncate (17.9 gives 17), 16-bit values are
  // stored little-endian (258 is bytes 2, 1), and colour formats read the number as 0x00BBGGRR:
  // 0x00112233 stores blue 0x11, green 0x22, red 0x33, 0x000000FF is pure red in CMYK, and RGB48
  // repeats each byte into its word (0x80 becomes 0x8080). In these cases AlphaFull is set exactly
  // when the fill is the format's maximum.
  const Case cases[] = {
      {ie1bit, 0, {0x00}, false},
      {ie1bit, 3, {0xFF}, true},
      {ie8gray, 255, {255}, true},
      {ie8gray, 17.9, {17}, false},
      {ie8pal, 255, {255}, true},
      {ie16gray, 65535, {0xFF, 0xFF}, true},
      {ie16gray, 258, {0x02, 0x01}, false},
      {ieRGB24, 0x00112233, {0x11, 0x22, 0x33}, false},
      {ieRGB24, 0x00FFFFFF, {0xFF, 0xFF, 0xFF}, true},
      {ieCMYK, 0x000000FF, {255, 0, 0, 255}, false},
      {ieRGB48, 0x00FF0080, {0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF}, false},
      {ieCIELab, 0x00FFFFFF, {250, 0, 0}, false},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    Make(b, 37, 3, c.format);
    b.Fill(c.value);
    EXPECT_EQ(b.AlphaFull(), c.full) << IEFormatName(c.format) << " " << c.value;
    for (int y = 0; y < 3; ++y) {
      const uint8_t* row = b.Scanline(y);
      const int count = c.format == ie1bit ? 4 : 37;  // 37 bits fill whole bytes
      for (int x = 0; x < count; ++x) {
        ASSERT_EQ(std::memcmp(row + x * c.pixel.size(), c.pixel.data(), c.pixel.size()), 0)
            << IEFormatName(c.format) << " at " << x << "," << y;
      }
    }
  }
  TIEBitmap f;
  Make(f, 2, 2, ie32f);
  f.Fill(1.0);
  EXPECT_TRUE(f.AlphaFull());
  EXPECT_EQ(f.Pixel32f(1, 1), 1.0f);
}

// FillRect takes inclusive corners (x1, y1, x2, y2) and clips them to the image: (-5, -5)-(1, 1)
// fills the 2 x 2 top-left block, and (3, 3)-(10, 10) fills only pixel (3, 3).
TEST_P(LocationTest, FillRectIsInclusiveAndClipped) {
  TIEBitmap b;
  Make(b, 4, 4, ie8gray);
  b.Fill(0);
  b.FillRect(-5, -5, 1, 1, 9);
  b.FillRect(3, 3, 10, 10, 7);
  b.FillRect(2, 2, 1, 3, 5);  // x2 < x1: nothing
  const uint8_t expected[4][4] = {{9, 9, 0, 0}, {9, 9, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 7}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel8(x, y), expected[y][x]) << x << "," << y;
  TIEBitmap bits;
  Make(bits, 12, 2, ie1bit);
  bits.Fill(0);
  // Columns 6 to 9 of row 1 span two bytes, counting bits from the top: bits 6 and 7 of byte 0
  // (0x03) and bits 0 and 1 of byte 1 (0xC0).
  bits.FillRect(6, 1, 9, 1, 1);
  EXPECT_EQ(bits.Scanline(1)[0], 0x03);
  EXPECT_EQ(bits.Scanline(1)[1], 0xC0);
  EXPECT_EQ(bits.Scanline(0)[0], 0x00);
}

// The arguments are the destination, source x and y, destination x and y, width and height; the
// run is clipped against both images.
TEST_P(LocationTest, CopyRectToClipsAtEveryEdge) {
  TIEBitmap src, dst;
  Make(src, 10, 6);
  Make(dst, 5, 4);
  dst.Fill(0);
  // dstX = -3 moves the source start right by 3 and shortens the width.
  src.CopyRectTo(dst, 2, 1, -3, 0, 6, 2);
  EXPECT_EQ(dst.PixelRGB24(0, 0), Painted(5, 1));
  EXPECT_EQ(dst.PixelRGB24(2, 1), Painted(7, 2));
  EXPECT_EQ(dst.PixelRGB24(3, 0), TRGB{});  // width 6 - 3 = 3 columns only
  // A run longer than the destination is cut to fit it.
  dst.Fill(0);
  src.CopyRectTo(dst, 0, 0, 3, 2, 100, 100);
  // The source start (0, 0) lands at (3, 2), so destination (4, 3) holds source (1, 1) and only 2
  // x 2 pixels fit.
  EXPECT_EQ(dst.PixelRGB24(4, 3), Painted(1, 1));
  EXPECT_EQ(dst.PixelRGB24(2, 3), TRGB{});
  // A start past the far edge copies nothing, so moving an image off the
  // canvas leaves only the background.
  dst.Fill(0);
  src.CopyRectTo(dst, 0, 0, 5, 0, 3, 3);
  src.CopyRectTo(dst, 0, 0, 0, 4, 3, 3);
  src.CopyRectTo(dst, 10, 0, 0, 0, 3, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(dst.PixelRGB24(x, y), TRGB{}) << x << "," << y;
  TIEBitmap moved;
  Make(moved, 4, 3);
  // MoveRegion shifts the whole 4 x 3 image by 4 columns, past its right edge, so every pixel
  // takes the fill colour white.
  moved.MoveRegion(0, 0, 3, 2, 4, 0, 0x00FFFFFF);
  EXPECT_EQ(moved.PixelRGB24(3, 1), (TRGB{255, 255, 255}));
  // A pair of different formats copies nothing.
  TIEBitmap gray;
  Make(gray, 5, 4, ie8gray);
  gray.Fill(3);
  src.CopyRectTo(gray, 0, 0, 0, 0, 5, 4);
  EXPECT_EQ(gray.Pixel8(0, 0), 3);
}

TEST_P(LocationTest, CopyRectToBitsAndExpansion) {
  TIEBitmap bits;
  Make(bits, 20, 2, ie1bit);
  bits.Fill(0);
  bits.Scanline(0)[0] = 0xA5;  // 1010 0101
  bits.Scanline(0)[1] = 0xF0;
  TIEBitmap out;
  Make(out, 20, 1, ie1bit);
  out.Fill(0);
  bits.CopyRectTo(out, 3, 0, 5, 0, 9, 1);  // bits 3..11 -> 5..13
  // source bits 3..11: 0 0 1 0 1 1 1 1 1
  const int expect[20] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  for (int x = 0; x < 20; ++x)
    EXPECT_EQ((out.Scanline(0)[x / 8] >> (7 - x % 8)) & 1, expect[x]) << x;
  TIEBitmap rgb;
  Make(rgb, 4, 1, ieRGB24);
  // Copying 1-bit into RGB24 expands set bits to white and clear bits to black; bits 0 to 2 of
  // 0xA5 are 1, 0, 1.
  bits.CopyRectTo(rgb, 0, 0, 0, 0, 4, 1);
  EXPECT_EQ(rgb.PixelRGB24(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(rgb.PixelRGB24(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(rgb.PixelRGB24(2, 0), (TRGB{255, 255, 255}));
}

// CopyAlphaRectTo keeps the larger alpha of each pixel pair: 200 beats 50, while 10 and 0 lose to
// 50.
TEST_P(LocationTest, CopyAlphaRectKeepsTheLarger) {
  TIEBitmap a, b;
  Make(a, 3, 1);
  Make(b, 3, 1);
  a.AlphaChannel().Fill(0);
  a.AlphaChannel().SetPixel8(0, 0, 200);
  a.AlphaChannel().SetPixel8(1, 0, 10);
  b.AlphaChannel().Fill(50);
  a.CopyAlphaRectTo(b, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(b.AlphaChannel().Pixel8(0, 0), 200);
  EXPECT_EQ(b.AlphaChannel().Pixel8(1, 0), 50);
  EXPECT_EQ(b.AlphaChannel().Pixel8(2, 0), 50);
}

TEST_P(LocationTest, MoveRegionShiftsAndFillsTheStrip) {
  TIEBitmap b;
  Make(b, 6, 5);
  // The rectangle covers the whole 6 x 5 image (inclusive corners 0..5 and 0..4) and shifts it by
  // (2, 1); the uncovered left columns and top row take the fill colour.
  b.MoveRegion(0, 0, 5, 4, 2, 1, 0x00FFFFFF);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const TRGB want = (x >= 2 && y >= 1) ? Painted(x - 2, y - 1) : TRGB{255, 255, 255};
      ASSERT_EQ(b.PixelRGB24(x, y), want) << x << "," << y;
    }
  }
}

TEST_P(LocationTest, ResizePlacesTheOldImageByAlignment) {
  struct Case {
    int oldSize, newSize;
    uint8_t align;
    int firstOld;  // new coordinate of old column/row 0 (grow)
    int keptFrom;  // old coordinate kept at new 0 (shrink)
  };
  // Alignment 0 keeps the old image at the top-left, 1 centres it and 2 puts it against the far
  // edge. Growing 4 to 8 puts old column 0 at 0, 2 or 4, and shrinking 5 to 2 keeps old columns
  // from 0, 1 or 3. New pixels take white, and the alpha channel's new pixels take 7.
  const Case cases[] = {
      {4, 8, 1, 2, 0}, {4, 8, 2, 4, 0}, {4, 8, 0, 0, 0},
      {5, 2, 1, 0, 1}, {5, 2, 2, 0, 3}, {5, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    Make(b, c.oldSize, c.oldSize);
    b.AlphaChannel().Fill(200);
    // Arguments are new width and height, fill colour, alpha fill value, and horizontal and
    // vertical alignment.
    b.Resize(c.newSize, c.newSize, 0x00FFFFFF, 7, c.align, c.align);
    ASSERT_EQ(b.Width(), c.newSize);
    ASSERT_EQ(b.Height(), c.newSize);
    ASSERT_EQ(b.AlphaChannel().Width(), c.newSize);
    for (int y = 0; y < c.newSize; ++y) {
      for (int x = 0; x < c.newSize; ++x) {
        const int ox = c.newSize > c.oldSize ? x - c.firstOld : x + c.keptFrom;
        const int oy = c.newSize > c.oldSize ? y - c.firstOld : y + c.keptFrom;
        const bool old = ox >= 0 && oy >= 0 && ox < c.oldSize && oy < c.oldSize;
        ASSERT_EQ(b.PixelRGB24(x, y), (old ? Painted(ox, oy) : TRGB{255, 255, 255}))
            << c.oldSize << "->" << c.newSize << " align " << int(c.align) << " at " << x << ","
            << y;
        ASSERT_EQ(b.AlphaChannel().Pixel8(x, y), old ? 200 : 7) << x << "," << y;
      }
    }
  }
}

// SetWidth and SetHeight keep pixels from the top-left, stay at the same location, resize the
// alpha channel with the image and clear both full flags; width 3 in RGB24 pads 72 bits to a
// 12-byte row.
TEST_P(LocationTest, SetWidthAndHeightKeepTheTopLeft) {
  TIEBitmap b;
  Make(b, 5, 4);
  b.AlphaChannel().SetPixel8(1, 1, 33);
  // Set by hand, so that the clearing shows.
  b.SetAlphaFull(true);
  b.AlphaChannel().SetAlphaFull(true);
  b.SetWidth(3);
  b.SetHeight(6);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 6);
  EXPECT_EQ(b.RowLength(), 12);
  EXPECT_EQ(b.Location(), GetParam());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_EQ(b.PixelRGB24(x, y), Painted(x, y));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel().Width(), 3);
  EXPECT_EQ(b.AlphaChannel().Height(), 6);
  EXPECT_EQ(b.AlphaChannel().Pixel8(1, 1), 33);
  EXPECT_FALSE(b.AlphaFull());
  EXPECT_FALSE(b.AlphaChannel().AlphaFull());

  // Widening a palette image keeps both the palette and the index stored in pixel (0, 0).
  TIEBitmap p;
  Make(p, 4, 4, ie8pal);
  p.SetPaletteEntry(9, TRGB{1, 2, 3});
  p.SetPixel8(0, 0, 9);
  p.SetWidth(8);
  EXPECT_EQ(p.PaletteEntry(9), (TRGB{1, 2, 3}));
  EXPECT_EQ(p.PixelAsRGB(0, 0), (TRGB{1, 2, 3}));
}

// Assign copies size, format, pixels, BlackWhiteMode and the alpha channel, marked as alpha, into
// whichever location the destination has; a write to the copy must leave the source unchanged.
TEST_P(LocationTest, AssignMakesAnIndependentCopy) {
  TIEBitmap src;
  Make(src, 7, 5);
  src.SetBlackWhiteMode(0);
  src.AlphaChannel().SetPixel8(6, 4, 12);
  for (TIEBitmapLocation destLoc : {ieInMemory, ieTempFile}) {
    TIEBitmap dst;
    Place(dst, destLoc);
    dst.Allocate(2, 2, ie8gray);
    dst.Assign(src);
    EXPECT_EQ(dst.Width(), 7);
    EXPECT_EQ(dst.PixelFormat(), ieRGB24);
    EXPECT_EQ(dst.BlackWhiteMode(), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(dst.PixelRGB24(x, y), Painted(x, y));
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.AlphaChannel().Pixel8(6, 4), 12);
    EXPECT_TRUE(dst.AlphaChannel().IsAlpha());
    dst.Scanline(0)[0] = 250;
    EXPECT_EQ(src.PixelRGB24(0, 0), Painted(0, 0));
  }
  // Without an alpha channel in the source the destination loses its own.
  TIEBitmap plain, dst;
  Make(plain, 2, 2);
  dst.AlphaChannel();
  dst.Assign(plain);
  EXPECT_FALSE(dst.HasAlphaChannel());
  // An empty source empties the destination.
  TIEBitmap empty;
  dst.Assign(empty);
  EXPECT_TRUE(dst.IsEmpty());
}

// The full flag set by Fill(255) and the palette travel with Assign.
TEST_P(LocationTest, AssignCarriesPaletteAndFullFlag) {
  TIEBitmap src;
  Make(src, 3, 3, ie8pal);
  src.Fill(255);
  src.SetPaletteEntry(255, TRGB{4, 5, 6});
  TIEBitmap dst;
  dst.Assign(src);
  EXPECT_TRUE(dst.AlphaFull());
  EXPECT_EQ(dst.PixelAsRGB(2, 2), (TRGB{4, 5, 6}));
}

// CopyFrom copies only the image: the destination keeps its own BlackWhiteMode (1 here) and alpha
// channel. When the size grows to 6 x 5 the alpha grows too, keeping old values (99) and filling
// new pixels with 255; an empty source changes nothing.
TEST_P(LocationTest, CopyFromLeavesAlphaAndModeAlone) {
  TIEBitmap src, dst;
  Make(src, 4, 3);
  src.SetBlackWhiteMode(0);
  src.AlphaChannel().Fill(1);
  Make(dst, 4, 3);
  dst.Fill(0);
  dst.AlphaChannel().Fill(99);
  dst.CopyFrom(src);
  EXPECT_EQ(dst.PixelRGB24(3, 2), Painted(3, 2));
  EXPECT_EQ(dst.BlackWhiteMode(), 1);
  EXPECT_EQ(dst.AlphaChannel().Pixel8(0, 0), 99);
  // A kept alpha channel follows a size change so it never falls short.
  TIEBitmap big;
  Make(big, 6, 5);
  dst.CopyFrom(big);
  EXPECT_EQ(dst.AlphaChannel().Width(), 6);
  EXPECT_EQ(dst.AlphaChannel().Pixel8(5, 4), 255);
  EXPECT_EQ(dst.AlphaChannel().Pixel8(0, 0), 99);
  TIEBitmap empty;
  dst.CopyFrom(empty);
  EXPECT_EQ(dst.Width(), 6);
}

TEST_P(LocationTest, LocationChangesKeepTheContent) {
  TIEBitmap b;
  Make(b, 6, 4);
  b.AlphaChannel().SetPixel8(2, 3, 44);
  const TIEBitmapLocation other = GetParam() == ieInMemory ? ieTempFile : ieInMemory;
  // The threshold is set to match the target location so that the size rule and SetLocation agree.
  b.SetMinFileSize(other == ieTempFile ? 0 : kNeverFile);
  b.SetLocation(other);
  EXPECT_EQ(b.Location(), other);
  // Passing through ieTBitmap moves the RGB24 content into a platform bitmap and back without
  // loss, alpha included.
  b.SetLocation(ieTBitmap);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.PixelRGB24(5, 3), Painted(5, 3));
  b.SetLocation(GetParam());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(b.PixelRGB24(x, y), Painted(x, y));
  EXPECT_EQ(b.AlphaChannel().Pixel8(2, 3), 44);
}

// A new alpha channel is ie8gray, the same size and location as its owner, filled with 255 and
// flagged full. SetPixel8 and Fill keep that flag current, and the channel is dropped by
// RemoveAlphaChannel on the owner or by a new Allocate.
TEST_P(LocationTest, AlphaChannelLifecycle) {
  TIEBitmap b;
  Make(b, 3, 2);
  EXPECT_FALSE(b.HasAlphaChannel());
  TIEBitmap& a = b.AlphaChannel();
  EXPECT_EQ(a.PixelFormat(), ie8gray);
  EXPECT_EQ(a.Width(), 3);
  EXPECT_EQ(a.Location(), GetParam());
  EXPECT_TRUE(a.AlphaFull());
  EXPECT_EQ(a.Pixel8(2, 1), 255);
  EXPECT_EQ(&a.AlphaChannel(), &a);  // an alpha channel has none of its own
  a.SetPixel8(0, 0, 255);
  EXPECT_TRUE(a.AlphaFull());
  a.SetPixel8(0, 0, 254);
  EXPECT_FALSE(a.AlphaFull());
  a.Fill(255);
  EXPECT_TRUE(a.AlphaFull());
  a.RemoveAlphaChannel();  // nothing to lose
  EXPECT_TRUE(b.HasAlphaChannel());
  b.RemoveAlphaChannel();
  EXPECT_FALSE(b.HasAlphaChannel());
  b.AlphaChannel();
  b.Allocate(3, 2, ieRGB24);  // a new allocation drops it
  EXPECT_FALSE(b.HasAlphaChannel());
}

// TransferTo hands over pixels, location and alpha channel, leaving the source empty with no
// alpha.
TEST_P(LocationTest, TransferMovesEverythingToTheHolder) {
  TIEBitmap b, holder;
  Make(b, 4, 2);
  b.AlphaChannel();
  b.TransferTo(holder);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(holder.Width(), 4);
  EXPECT_EQ(holder.Location(), GetParam());
  EXPECT_EQ(holder.PixelRGB24(3, 1), Painted(3, 1));
  EXPECT_TRUE(holder.HasAlphaChannel());
}

// Names the two instances InMemory and TempFile in test output.
INSTANTIATE_TEST_SUITE_P(Locations, LocationTest, ::testing::Values(ieInMemory, ieTempFile),
                         [](const auto& info) {
                           return std::string(info.param == ieInMemory ? "InMemory" : "TempFile");
                         });

}  // namespace
}  // namespace pv
