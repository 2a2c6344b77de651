// Format conversion of TIEBitmap: the whole matrix on a small image with
// known pixels, the bilevel rules, the wrapped-bitmap conversions and the
// alpha channel.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imageproc/iebitmap.h"
#include "platform/dib.h"

namespace pv {
namespace {

// INT32_MAX as the minimum file size keeps a bitmap of any size out of a temporary file.
constexpr int32_t kNeverFile = std::numeric_limits<int32_t>::max();

// A minimum file size of 0 puts even a 4 x 1 image in the temporary file for ieTempFile; any other
// location gets kNeverFile, so the matrix runs every pair once in each storage.
void Place(TIEBitmap& b, TIEBitmapLocation loc) {
  b.SetMinFileSize(loc == ieTempFile ? 0 : kNeverFile);
  b.SetLocation(loc);
}

using Pixel = std::vector<double>;

// One pixel in its format's natural channel order: ie8pal as index and the
// palette colour (R, G, B); ieRGB24 as R, G, B; ieCMYK as the stored C', M',
// Y', K'; ieCIELab as L, a, b.
Pixel ReadPixel(TIEBitmap& b, int x, int y) {
  // The row is taken once and indexed per format, so the channel order read here must mirror the
  // byte order WritePixels writes.
  const uint8_t* s = b.Scanline(y);
  switch (b.PixelFormat()) {
    case ie1bit:
      // Pixels are packed most significant bit first: x 9 reads byte 1, shift 6.
      return {double((s[x >> 3] >> (7 - (x & 7))) & 1)};
    case ie8pal: {
      const TRGB c = b.PaletteEntry(s[x]);
      return {double(s[x]), double(c.r), double(c.g), double(c.b)};
    }
    case ie8gray:
      return {double(s[x])};
    case ie16gray:
      return {double(b.Pixel16(x, y))};
    case ieRGB24:
      // Rows store blue, green, red; the vector is put back in R, G, B order to match the matrix
      // tables.
      return {double(s[3 * x + 2]), double(s[3 * x + 1]), double(s[3 * x])};
    case ie32f:
      return {double(b.Pixel32f(x, y))};
    case ieCMYK:
      // CMYK bytes are returned as stored, with no inversion, so the tables hold the raw C', M',
      // Y', K' values.
      return {double(s[4 * x]), double(s[4 * x + 1]), double(s[4 * x + 2]), double(s[4 * x + 3])};
    case ieRGB48: {
      const TRGB48 c = b.PixelRGB48(x, y);
      return {double(c.r), double(c.g), double(c.b)};
    }
    case ieCIELab:
      // The a and b bytes are signed: a stored 236 reads back as -20.
      return {double(s[3 * x]), double(int8_t(s[3 * x + 1])), double(int8_t(s[3 * x + 2]))};
    default:
      // An unlisted format yields an empty vector, which then fails the size check in the matrix
      // test.
      return {};
  }
}

// Source palette of the ie8pal images: black, white, red, blue.
constexpr TRGB kPalette[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {255, 0, 0}};

// Writes four pixels (a 4 x 1 image) given in natural channel order.
void WritePixels(TIEBitmap& b, const std::vector<Pixel>& px) {
  // Only row 0 is written; every caller allocates 4 x 1 images.
  uint8_t* s = b.Scanline(0);
  for (int x = 0; x < 4; ++x) {
    const Pixel& p = px[size_t(x)];
    switch (b.PixelFormat()) {
      case ie1bit:
        // Bits are only ORed in, so a zero pixel keeps whatever bit the row already held.
        if (p[0] != 0) s[0] |= uint8_t(0x80 >> x);
        break;
      case ie8pal:
      case ie8gray:
        s[x] = uint8_t(p[0]);
        break;
      case ie16gray: {
        const uint16_t v = uint16_t(p[0]);
        // memcpy writes the 16-bit value in native byte order without relying on the row's
        // alignment.
        std::memcpy(s + 2 * x, &v, 2);
        break;
      }
      case ieRGB24:
        s[3 * x] = uint8_t(p[2]);
        s[3 * x + 1] = uint8_t(p[1]);
        s[3 * x + 2] = uint8_t(p[0]);
        break;
      case ie32f: {
        const float v = float(p[0]);
        std::memcpy(s + 4 * x, &v, 4);
        break;
      }
      case ieCMYK:
        // CMYK channels go in as given, so SourcePixels must already hold stored values.
        for (int c = 0; c < 4; ++c) s[4 * x + c] = uint8_t(p[size_t(c)]);
        break;
      case ieRGB48: {
        const TRGB48 c{uint16_t(p[0]), uint16_t(p[1]), uint16_t(p[2])};
        // The 6-byte copy relies on TRGB48 being three packed uint16_t fields in r, g, b order,
        // the same order PixelRGB48 reads back.
        std::memcpy(s + 6 * x, &c, 6);
        break;
      }
      case ieCIELab:
        s[3 * x] = uint8_t(p[0]);
        // Negative a or b goes through int8_t, so -20 is stored as 236, the inverse of ReadPixel.
        s[3 * x + 1] = uint8_t(int8_t(p[1]));
        s[3 * x + 2] = uint8_t(int8_t(p[2]));
        break;
      default:
        break;
    }
  }
  // The palette is set after the indexes; TRGB braces list blue, green, red, so kPalette[2] {0, 0,
  // 255} is red and kPalette[3] is blue.
  if (b.PixelFormat() == ie8pal)
    for (int i = 0; i < 4; ++i) b.SetPaletteEntry(i, kPalette[i]);
}

// The source image of each format: black, white and two more pixels.
std::vector<Pixel> SourcePixels(TIEBitmapFormat f) {
  // Each list holds exactly four pixels in natural order, one per column of the 4 x 1 image.
  switch (f) {
    case ie1bit:
      return {{0}, {1}, {0}, {1}};
    case ie8pal:
      return {{0}, {1}, {2}, {3}};
    case ie8gray:
      return {{0}, {255}, {100}, {200}};
    case ie16gray:
      // 51400 is 200 x 257, which is why the matrix maps it to 8-bit 200; 300 becomes 8-bit 1.
      return {{0}, {65535}, {300}, {51400}};
    case ieRGB24:
      return {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {10, 20, 30}};
    case ie32f:
      // 0.5 and 0.25 land between 8-bit levels: they become 127 and 63, truncated from 127.5 and
      // 63.75.
      return {{0.0}, {1.0}, {0.5}, {0.25}};
    case ieCMYK:
      // Stored CMYK: the matrix turns {255, 0, 0, 255} into red, all 255 into white and {0, 0, 0,
      // 1} into black.
      return {{255, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 1}, {255, 255, 255, 128}};
    case ieRGB48:
      return {{65535, 0, 0}, {0, 0, 0}, {65535, 65535, 65535}, {1000, 30000, 60000}};
    case ieCIELab:
      // L is stored as L* x 2.5 (red 53.24 -> 133, white 250); a and b are signed.
      return {{250, 0, 0}, {0, 0, 0}, {133, 80, 67}, {100, -20, 30}};
    default:
      return {};
  }
}

// One row of the conversion table: source format, destination format and the four pixels expected
// after SetPixelFormat.
struct MatrixCase {
  TIEBitmapFormat from, to;
  std::vector<Pixel> expected;  // empty: the result holds no image
};

// Expected pixels worked out from the per-format rules, one by one: e.g.
// ie8pal red -> ie16gray is 255 x 54484 div 1000 = 13893; ieRGB24 (10, 20,
// 30) -> ieCMYK is K' 30, C' 10 x 255 div 30 = 85, M' 170, Y' 255; ie32f
// 0.5 -> ie16gray is Trunc(32767.5) = 32767; bilevel results use the
// threshold Gray(channel averages), e.g. for ie8pal (127, 63, 127) -> 81,
// so only white reaches it; L*a*b* values follow the sRGB/D65 formulas
// (red: L* 53.24 -> 133, a* 80.1, b* 67.2). Destinations that the matrix
// reaches via RGB (e.g. ie1bit -> ieCMYK) go through the 24-bit values.
// ieRGB24 -> ie8pal takes the exact list: indexes in order of appearance.
const MatrixCase kMatrix[] = {
    {ieNone, ie1bit, {}},
    {ieNone, ie8pal, {}},
    {ieNone, ie8gray, {}},
    {ieNone, ie16gray, {}},
    {ieNone, ieRGB24, {}},
    {ieNone, ie32f, {}},
    {ieNone, ieCMYK, {}},
    {ieNone, ieRGB48, {}},
    {ieNone, ieCIELab, {}},
    {ie1bit, ieNone, {}},
    {ie1bit, ie8pal, {{0, 0, 0, 0}, {1, 255, 255, 255}, {0, 0, 0, 0}, {1, 255, 255, 255}}},
    {ie1bit, ie8gray, {{0}, {255}, {0}, {255}}},
    {ie1bit, ie16gray, {{0}, {65535}, {0}, {65535}}},
    {ie1bit, ieRGB24, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}},
    {ie1bit, ie32f, {{0.0}, {1.0}, {0.0}, {1.0}}},
    {ie1bit, ieCMYK, {{0, 0, 0, 1}, {255, 255, 255, 255}, {0, 0, 0, 1}, {255, 255, 255, 255}}},
    {ie1bit, ieRGB48, {{0, 0, 0}, {65535, 65535, 65535}, {0, 0, 0}, {65535, 65535, 65535}}},
    {ie1bit, ieCIELab, {{0, 0, 0}, {250, 0, 0}, {0, 0, 0}, {250, 0, 0}}},
    {ie8pal, ieNone, {}},
    {ie8pal, ie1bit, {{0}, {1}, {0}, {0}}},
    {ie8pal, ie8gray, {{0}, {255}, {53}, {20}}},
    {ie8pal, ie16gray, {{0}, {65535}, {13893}, {4915}}},
    {ie8pal, ieRGB24, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}}},
    {ie8pal, ie32f, {{0.0}, {1.0}, {0.2125999927520752}, {0.0722000002861023}}},
    {ie8pal, ieCMYK, {{0, 0, 0, 1}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}}},
    {ie8pal, ieRGB48, {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}, {0, 0, 65535}}},
    {ie8pal, ieCIELab, {{0, 0, 0}, {250, 0, 0}, {133, 80, 67}, {80, 79, -107}}},
    {ie8gray, ieNone, {}},
    {ie8gray, ie1bit, {{0}, {1}, {0}, {1}}},
    {ie8gray,
     ie8pal,
     {{0, 0, 0, 0}, {255, 255, 255, 255}, {100, 100, 100, 100}, {200, 200, 200, 200}}},
    {ie8gray, ie16gray, {{0}, {65535}, {25700}, {51400}}},
    {ie8gray, ieRGB24, {{0, 0, 0}, {255, 255, 255}, {100, 100, 100}, {200, 200, 200}}},
    {ie8gray, ie32f, {{0.0}, {1.0}, {0.3921568691730499}, {0.7843137383460999}}},
    {ie8gray,
     ieCMYK,
     {{0, 0, 0, 1}, {255, 255, 255, 255}, {255, 255, 255, 100}, {255, 255, 255, 200}}},
    {ie8gray,
     ieRGB48,
     {{0, 0, 0}, {65535, 65535, 65535}, {25700, 25700, 25700}, {51400, 51400, 51400}}},
    {ie8gray, ieCIELab, {{0, 0, 0}, {250, 0, 0}, {105, 0, 0}, {201, 0, 0}}},
    {ie16gray, ieNone, {}},
    {ie16gray, ie1bit, {{0}, {1}, {0}, {1}}},
    {ie16gray, ie8pal, {{0, 0, 0, 0}, {255, 255, 255, 255}, {1, 1, 1, 1}, {200, 200, 200, 200}}},
    {ie16gray, ie8gray, {{0}, {255}, {1}, {200}}},
    {ie16gray, ieRGB24, {{0, 0, 0}, {255, 255, 255}, {1, 1, 1}, {200, 200, 200}}},
    {ie16gray, ie32f, {{0.0}, {1.0}, {0.004577706567943096}, {0.7843137383460999}}},
    {ie16gray,
     ieCMYK,
     {{0, 0, 0, 1}, {255, 255, 255, 255}, {255, 255, 255, 1}, {255, 255, 255, 200}}},
    {ie16gray, ieRGB48, {{0, 0, 0}, {65535, 65535, 65535}, {300, 300, 300}, {51400, 51400, 51400}}},
    {ie16gray, ieCIELab, {{0, 0, 0}, {250, 0, 0}, {0, 0, 0}, {201, 0, 0}}},
    {ieRGB24, ieNone, {}},
    {ieRGB24, ie1bit, {{0}, {1}, {0}, {0}}},
    {ieRGB24, ie8pal, {{0, 0, 0, 0}, {1, 255, 255, 255}, {2, 255, 0, 0}, {3, 10, 20, 30}}},
    {ieRGB24, ie8gray, {{0}, {255}, {53}, {18}}},
    {ieRGB24, ie16gray, {{0}, {65535}, {13893}, {4787}}},
    {ieRGB24, ie32f, {{0.0}, {1.0}, {0.2125999927520752}, {0.07292549312114716}}},
    {ieRGB24, ieCMYK, {{0, 0, 0, 1}, {255, 255, 255, 255}, {255, 0, 0, 255}, {85, 170, 255, 30}}},
    {ieRGB24, ieRGB48, {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}, {2570, 5140, 7710}}},
    {ieRGB24, ieCIELab, {{0, 0, 0}, {250, 0, 0}, {133, 80, 67}, {14, 0, -8}}},
    {ie32f, ieNone, {}},
    {ie32f, ie1bit, {{0}, {1}, {1}, {0}}},
    {ie32f, ie8pal, {{0, 0, 0, 0}, {255, 255, 255, 255}, {127, 127, 127, 127}, {63, 63, 63, 63}}},
    {ie32f, ie8gray, {{0}, {255}, {127}, {63}}},
    {ie32f, ie16gray, {{0}, {65535}, {32767}, {16383}}},
    {ie32f, ieRGB24, {{0, 0, 0}, {255, 255, 255}, {127, 127, 127}, {63, 63, 63}}},
    {ie32f,
     ieCMYK,
     {{0, 0, 0, 1}, {255, 255, 255, 255}, {255, 255, 255, 127}, {255, 255, 255, 63}}},
    {ie32f,
     ieRGB48,
     {{0, 0, 0}, {65535, 65535, 65535}, {32767, 32767, 32767}, {16383, 16383, 16383}}},
    {ie32f, ieCIELab, {{0, 0, 0}, {250, 0, 0}, {132, 0, 0}, {66, 0, 0}}},
    {ieCMYK, ieNone, {}},
    {ieCMYK, ie1bit, {{0}, {1}, {0}, {1}}},
    {ieCMYK, ie8pal, {{0, 255, 0, 0}, {1, 255, 255, 255}, {2, 0, 0, 0}, {3, 128, 128, 128}}},
    {ieCMYK, ie8gray, {{53}, {255}, {0}, {128}}},
    {ieCMYK, ie16gray, {{13893}, {65535}, {0}, {32896}}},
    {ieCMYK, ieRGB24, {{255, 0, 0}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}}},
    {ieCMYK, ie32f, {{0.2125999927520752}, {1.0}, {0.0}, {0.501960813999176}}},
    {ieCMYK, ieRGB48, {{65535, 0, 0}, {65535, 65535, 65535}, {0, 0, 0}, {32896, 32896, 32896}}},
    {ieCMYK, ieCIELab, {{133, 80, 67}, {250, 0, 0}, {0, 0, 0}, {133, 0, 0}}},
    {ieRGB48, ieNone, {}},
    {ieRGB48, ie1bit, {{0}, {0}, {1}, {1}}},
    {ieRGB48, ie8pal, {{0, 255, 0, 0}, {1, 0, 0, 0}, {2, 255, 255, 255}, {3, 3, 117, 234}}},
    {ieRGB48, ie8gray, {{53}, {0}, {255}, {102}}},
    {ieRGB48, ie16gray, {{13893}, {0}, {65535}, {26102}}},
    {ieRGB48, ieRGB24, {{255, 0, 0}, {0, 0, 0}, {255, 255, 255}, {3, 117, 234}}},
    {ieRGB48, ie32f, {{0.2134304642677307}, {0.0}, {1.00390625}, {0.39829349517822266}}},
    {ieRGB48, ieCMYK, {{255, 0, 0, 255}, {0, 0, 0, 1}, {255, 255, 255, 255}, {3, 127, 255, 234}}},
    {ieRGB48, ieCIELab, {{133, 80, 67}, {0, 0, 0}, {250, 0, 0}, {125, 17, -66}}},
    {ieCIELab, ieNone, {}},
    {ieCIELab, ie1bit, {{1}, {0}, {0}, {0}}},
    {ieCIELab, ie8pal, {{0, 255, 255, 255}, {1, 0, 0, 0}, {2, 255, 1, 1}, {3, 77, 102, 43}}},
    {ieCIELab, ie8gray, {{255}, {0}, {54}, {92}}},
    {ieCIELab, ie16gray, {{65535}, {0}, {14095}, {23714}}},
    {ieCIELab, ieRGB24, {{255, 255, 255}, {0, 0, 0}, {255, 1, 1}, {77, 102, 43}}},
    {ieCIELab, ie32f, {{1.0}, {0.0}, {0.2156878411769867}, {0.3624517619609833}}},
    {ieCIELab,
     ieCMYK,
     {{255, 255, 255, 255}, {0, 0, 0, 1}, {255, 1, 1, 255}, {192, 255, 107, 102}}},
    {ieCIELab,
     ieRGB48,
     {{65535, 65535, 65535}, {0, 0, 0}, {65535, 257, 257}, {19789, 26214, 11051}}},
};

// googletest finds this overload by argument-dependent lookup and uses it to print the parameter
// in failure messages.
void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << IEFormatName(c.from) << " -> " << IEFormatName(c.to);
}

// The parameter pairs a table row with a storage location, so each conversion is checked both in
// memory and in a temporary file.
class ConversionMatrix
    : public ::testing::TestWithParam<std::tuple<MatrixCase, TIEBitmapLocation>> {};

TEST_P(ConversionMatrix, GivesTheRuleValues) {
  const MatrixCase& c = std::get<0>(GetParam());
  TIEBitmap b;
  // The location must be chosen before Allocate for the pixels to be placed there.
  Place(b, std::get<1>(GetParam()));
  // With ieNone as the source nothing is allocated, so the conversion starts from an empty bitmap.
  if (c.from != ieNone) {
    b.Allocate(4, 1, c.from);
    WritePixels(b, SourcePixels(c.from));
  }
  // One call converts the whole 4 x 1 image; the result is read back with ReadPixel.
  b.SetPixelFormat(c.to);
  // An empty expected list covers both directions involving ieNone: the bitmap must stay empty
  // with no format.
  if (c.expected.empty()) {
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.PixelFormat(), ieNone);
    return;
  }
  // ASSERT stops here so ReadPixel never decodes the buffer with the wrong layout.
  ASSERT_EQ(b.PixelFormat(), c.to);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 1);
  // Bit count and row length are checked against the format helpers, so a conversion that kept the
  // old row layout fails even if the pixels match.
  EXPECT_EQ(b.BitCount(), IEBitsPerPixel(c.to));
  EXPECT_EQ(b.RowLength(), IERowLength(4, IEBitsPerPixel(c.to)));
  for (int x = 0; x < 4; ++x) {
    const Pixel got = ReadPixel(b, x, 0);
    const Pixel& want = c.expected[size_t(x)];
    // A size mismatch means the wrong channel count came back; comparing channels after it would
    // index past the end.
    ASSERT_EQ(got.size(), want.size()) << "pixel " << x;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1e-7) << "pixel " << x << " channel " << i;
  }
}

// The name joins the two format names with _to_ and a storage suffix, giving each row's two runs
// distinct names.
std::string MatrixName(const ::testing::TestParamInfo<ConversionMatrix::ParamType>& info) {
  const MatrixCase& c = std::get<0>(info.param);
  return std::string(IEFormatName(c.from)) + "_to_" + IEFormatName(c.to) +
         (std::get<1>(info.param) == ieTempFile ? "_file" : "_memory");
}

// Combine forms the cross product, so every kMatrix row runs once for ieInMemory and once for
// ieTempFile.
INSTANTIATE_TEST_SUITE_P(AllPairs, ConversionMatrix,
                         ::testing::Combine(::testing::ValuesIn(kMatrix),
                                            ::testing::Values(ieInMemory, ieTempFile)),
                         MatrixName);

// 8 x 8 Bayer matrix, [x mod 8][y mod 8].
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Reads bit x of row y, most significant bit first, matching ie1bit packing.
bool BitAt(TIEBitmap& b, int x, int y) {
  return (b.Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// Worked counts: gray 128 gives level 32, which exceeds the 32 tile entries 0..31; 255 gives 63,
// above all but the 63 entry; 4 gives level 1, above only the 0 entry.
TEST(ConvertBilevel, OrderedDitherOfFlatGrayFollowsBayer) {
  // Gray g gives level g div 4; white where level > M[x mod 8][y mod 8].
  struct {
    int gray;
    int whiteCells;  // per 8 x 8 tile
  } cases[] = {{0, 0}, {128, 32}, {255, 63}, {4, 1}};
  for (const auto& c : cases) {
    // 11 x 9 is wider and taller than one tile, so columns 8..10 and row 8 check that the matrix
    // repeats with x mod 8 and y mod 8.
    TIEBitmap b(11, 9, ieRGB24);
    // The gray value is repeated into all three bytes of the fill colour.
    b.Fill(double(c.gray | c.gray << 8 | c.gray << 16));
    // Mode 0 selects ordered dither; the other tests show mode 1 as the default threshold rule.
    b.SetBlackWhiteMode(0);
    b.SetPixelFormat(ie1bit);
    ASSERT_EQ(b.PixelFormat(), ie1bit);
    int white = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 11; ++x) {
        EXPECT_EQ(BitAt(b, x, y), c.gray / 4 > kBayer[x % 8][y % 8])
            << c.gray << " at " << x << "," << y;
        // Only the first full 8 x 8 tile is counted, so whiteCells is exact for each gray.
        if (x < 8 && y < 8) white += BitAt(b, x, y);
      }
    EXPECT_EQ(white, c.whiteCells) << c.gray;
  }
}

TEST(ConvertBilevel, DitherLevelsOfGrayFormats) {
  // ie8gray level = v div 4, ie16gray level = v div 1024: 130 and 33280
  // both give 32, so the cell with M = 32 (x 0, y 1) is black and M = 31
  // (x 7, y 1) is white.
  TIEBitmap g8(8, 2, ie8gray);
  // 130 div 4 = 32.
  g8.Fill(130);
  TIEBitmap g16(8, 2, ie16gray);
  // 33280 div 1024 = 32.
  g16.Fill(33280);
  for (TIEBitmap* b : {&g8, &g16}) {
    b->SetBlackWhiteMode(0);
    b->SetPixelFormat(ie1bit);
    EXPECT_FALSE(BitAt(*b, 0, 1));
    EXPECT_TRUE(BitAt(*b, 7, 1));
    // kBayer[0][0] is 0, and level 32 exceeds it.
    EXPECT_TRUE(BitAt(*b, 0, 0));  // M 0
  }
}

TEST(ConvertBilevel, AverageThresholdSplitsHalfBlackHalfWhite) {
  // Average 127 (or 127.5): black stays below, white reaches it.
  TIEBitmap b(6, 4, ie8gray);
  // The top two rows are black and the bottom two white, so the average is 127.5.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) b.SetPixel8(x, y, y < 2 ? 0 : 255);
  // The default mode is 1, the average threshold, so no SetBlackWhiteMode call is needed.
  ASSERT_EQ(b.BlackWhiteMode(), 1);
  b.SetPixelFormat(ie1bit);
  ASSERT_EQ(b.PixelFormat(), ie1bit);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(BitAt(b, x, y), y >= 2) << x << "," << y;
}

TEST(ConvertBilevel, ThresholdIsGrayOfTheAverageColour) {
  // Pixels red (255,0,0) x 3 and blue (0,0,255): averages (191, 0, 63),
  // threshold (21 x 191 + 8 x 63) div 100 = 45. Red has Gray 53 >= 45
  // (white); blue has Gray 20 (black).
  TIEBitmap b(4, 1, ieRGB24);
  for (int x = 0; x < 3; ++x) b.SetPixelRGB24(x, 0, TRGB{0, 0, 255});
  b.SetPixelRGB24(3, 0, TRGB{255, 0, 0});
  // The default mode is again the average threshold.
  b.SetPixelFormat(ie1bit);
  EXPECT_TRUE(BitAt(b, 0, 0));
  EXPECT_TRUE(BitAt(b, 2, 0));
  EXPECT_FALSE(BitAt(b, 3, 0));
}

TEST(ConvertWide, GrayAndBilevelFollowThePerPixelRules) {
  // 37 x 3 varied pixels (whole blocks of 16 and a tail), white and black
  // among them; each result is checked against the rule for that pixel.
  constexpr int w = 37, h = 3;
  std::vector<TRGB> px(size_t(w * h));
  uint32_t seed = 99;
  for (auto& c : px) {
    // A linear congruential generator with a fixed seed gives the same pixels on every run.
    seed = seed * 1664525u + 1013904223u;
    // Bytes 1..3 of the state are used as blue, green and red.
    c = TRGB{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
  }
  // Indexes 0 and 40 (row 1, x 3) are forced to white and 17 to black, so both extremes appear in
  // rows and in the tail columns.
  px[0] = TRGB{255, 255, 255};
  px[17] = TRGB{0, 0, 0};
  px[40] = TRGB{255, 255, 255};
  uint64_t sr = 0, sg = 0, sb = 0;
  for (const auto& c : px) sr += c.r, sg += c.g, sb += c.b;
  const int n = w * h;
  // The threshold is Gray of the integer-truncated channel averages, the same rule
  // ThresholdIsGrayOfTheAverageColour works by hand.
  const int threshold = GrayOf(int(sr / n), int(sg / n), int(sb / n));
  // Mode -1 means a plain ie8gray conversion instead of a bilevel one.
  for (int mode : {-1, 0, 1}) {
    TIEBitmap b(w, h, ieRGB24);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetPixelRGB24(x, y, px[size_t(y * w + x)]);
    if (mode < 0) {
      b.SetPixelFormat(ie8gray);
    } else {
      b.SetBlackWhiteMode(uint8_t(mode));
      b.SetPixelFormat(ie1bit);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int gray = GrayOf(px[size_t(y * w + x)]);
        if (mode < 0)
          EXPECT_EQ(b.Pixel8(x, y), gray) << x << "," << y;
        else if (mode == 0)
          EXPECT_EQ(BitAt(b, x, y), gray / 4 > kBayer[x % 8][y % 8]) << x << "," << y;
        else
          EXPECT_EQ(BitAt(b, x, y), gray >= threshold) << x << "," << y;
      }
    // 37 pixels take 5 bytes: byte 4 holds pixels 32..36 in its top 5 bits, leaving the low 3 as
    // padding.
    if (mode >= 0) {
      // Pad bits past the last pixel stay zero.
      EXPECT_EQ(b.Scanline(0)[4] & 0x07, 0);
    }
  }
}

TEST(ConvertWide, LargeImageConvertsInPlace) {
  // Large enough (4.3 MB) for the buffer's big-block storage; every 7th
  // pixel is checked against the rules, then the buffer is reused.
  constexpr int w = 1200, h = 1200;
  for (int mode : {-1, 0, 1}) {
    TIEBitmap b;
    Place(b, ieInMemory);
    b.Allocate(w, h, ieRGB24);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = b.Scanline(y);
      // Byte x of a row is x x 7 + y x 3, so pixel x's blue, green and red bytes are 21x + 3y, 21x
      // + 7 + 3y and 21x + 14 + 3y, which is what the pixel lambda rebuilds.
      for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t(x * 7 + y * 3);
    }
    auto pixel = [](int x, int y) {
      return TRGB{uint8_t(21 * x + 3 * y), uint8_t(21 * x + 7 + 3 * y),
                  uint8_t(21 * x + 14 + 3 * y)};
    };
    if (mode < 0) {
      b.SetPixelFormat(ie8gray);
    } else {
      b.SetBlackWhiteMode(uint8_t(mode));
      b.SetPixelFormat(ie1bit);
    }
    // 1200 gray bytes are already a multiple of 4; 1200 bits are 150 bytes, padded to 152.
    ASSERT_EQ(b.RowLength(), mode < 0 ? 1200 : 152);
    // Threshold: every row holds each (x mod 256) pattern alike, so the
    // averages are worked out from the formula over all pixels here.
    uint64_t sr = 0, sg = 0, sb = 0;
    // The sums are only needed for the threshold mode; the other modes leave t unused.
    if (mode == 1)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sr += pixel(x, y).r, sg += pixel(x, y).g, sb += pixel(x, y).b;
    // The count is 64-bit to divide the 64-bit sums.
    const uint64_t n = uint64_t(w) * h;
    const int t = GrayOf(int(sr / n), int(sg / n), int(sb / n));
    // Sampling every 7th pixel in both directions keeps the check short while still crossing all
    // Bayer positions, since 7 and 8 are coprime.
    for (int y = 0; y < h; y += 7)
      for (int x = 0; x < w; x += 7) {
        const int gray = GrayOf(pixel(x, y));
        if (mode < 0)
          ASSERT_EQ(b.Pixel8(x, y), gray) << x << "," << y;
        else if (mode == 0)
          ASSERT_EQ(BitAt(b, x, y), gray / 4 > kBayer[x % 8][y % 8]) << x << "," << y;
        else
          ASSERT_EQ(BitAt(b, x, y), gray >= t) << x << "," << y;
      }
    // Reallocating the converted bitmap exercises reuse of its storage; the loop checks nothing
    // after it.
    b.Allocate(w, h, ieRGB24);
    b.Fill(0);
  }
}

TEST(ConvertColour, PureRedToCMYKAndBack) {
  TIEBitmap b(3, 2, ieRGB24);
  // In this layout red is the low byte.
  b.Fill(0x0000FF);  // red as 0x00BBGGRR
  b.SetPixelFormat(ieCMYK);
  for (int x = 0; x < 3; ++x) {
    const uint8_t* p = b.Scanline(1) + 4 * x;
    // Stored red is C' 255, M' 0, Y' 0, K' 255, as in the matrix.
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
  }
  b.SetPixelFormat(ieRGB24);
  // The inverse conversion gives exact red back; TRGB lists blue, green, red.
  EXPECT_EQ(b.PixelRGB24(2, 1), (TRGB{0, 0, 255}));
}

TEST(ConvertAlpha, AlphaChannelIsHandedOverUnchanged) {
  // Each step converts from the previous format, so the alpha channel must survive a run of
  // conversions, not just one.
  const TIEBitmapFormat chain[] = {ie8gray, ie1bit, ie8pal, ieCMYK, ieRGB48, ieRGB24, ie32f};
  TIEBitmap b(5, 3, ieRGB24);
  b.Fill(0x336699);
  // Only one alpha pixel is changed; 499 checks that the rest stays at 255.
  b.AlphaChannel().SetPixel8(2, 1, 17);
  for (TIEBitmapFormat f : chain) {
    b.SetPixelFormat(f);
    ASSERT_EQ(b.PixelFormat(), f);
    ASSERT_TRUE(b.HasAlphaChannel()) << IEFormatName(f);
    EXPECT_EQ(b.AlphaChannel().Pixel8(2, 1), 17) << IEFormatName(f);
    EXPECT_EQ(b.AlphaChannel().Pixel8(0, 0), 255) << IEFormatName(f);
  }
}

TEST(ConvertPalette, PaletteColoursSetsTheQuantiserSize) {
  // Four grey levels with PaletteColours 2: the grey ramp (0, 128): values
  // below 128 take entry 0, the others entry 1.
  TIEBitmap b(4, 1, ieRGB24);
  const uint8_t levels[4] = {0, 100, 130, 255};
  for (int x = 0; x < 4; ++x) b.SetPixelRGB24(x, 0, TRGB{levels[x], levels[x], levels[x]});
  b.SetPaletteColours(2);
  b.SetPixelFormat(ie8pal);
  ASSERT_EQ(b.PixelFormat(), ie8pal);
  // The palette always has 256 entries; PaletteColours only limits how many the quantiser uses.
  EXPECT_EQ(b.PaletteCount(), 256);
  // Entry 1 is the second step of the two-level ramp.
  EXPECT_EQ(b.PaletteEntry(1), (TRGB{128, 128, 128}));
  const int want[4] = {0, 0, 1, 1};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel8(x, 0), want[x]) << x;
}

// --- Wrapped platform bitmaps --------------------------------------------

TEST(ConvertWrapped, OneBitExpandsToBlackAndWhite) {
  TBitmap platform(10, 2, pf1bit);
  // Pixels 0..7 of row 0 read 1, 0, 1, 0, 0, 1, 0, 1.
  platform.Scanline(0)[0] = 0xA5;  // 1010 0101
  // 0x80 sets pixel 8, the first bit of byte 1.
  platform.Scanline(0)[1] = 0x80;  // pixel 8
  // 0x40 sets pixel 9 of row 1.
  platform.Scanline(1)[1] = 0x40;  // pixel 9
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  ASSERT_EQ(b.PixelFormat(), ie1bit);
  b.SetPixelFormat(ieRGB24);
  ASSERT_EQ(b.PixelFormat(), ieRGB24);
  // Conversion changes the wrapped platform bitmap itself, not a copy.
  EXPECT_EQ(platform.PixelFormat(), pf24bit);
  // 10 x 3 = 30 bytes, padded to 32.
  EXPECT_EQ(b.RowLength(), 32);
  const bool row0[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
  for (int x = 0; x < 10; ++x) {
    const uint8_t v = row0[x] ? 255 : 0;
    EXPECT_EQ(b.PixelRGB24(x, 0), (TRGB{v, v, v})) << x;
    const uint8_t w = x == 9 ? 255 : 0;
    EXPECT_EQ(b.PixelRGB24(x, 1), (TRGB{w, w, w})) << x;
  }
}

TEST(ConvertWrapped, DitherKeepsBrightPixelsWhite) {
  // (252, 252, 252): level 63 is not above M = 63 at x 7, y 0, so the plain
  // dither makes that pixel black; the wrapped variant keeps it white.
  for (bool wrapped : {false, true}) {
    TBitmap platform(8, 2, pf24bit);
    TIEBitmap b;
    if (wrapped) {
      b.EncapsulateTBitmap(&platform, true);
    } else {
      b.Allocate(8, 2, ieRGB24);
    }
    // 252 div 4 = 63, and kBayer[7][0] is 63, so the plain rule leaves that cell black.
    b.Fill(0xFCFCFC);
    b.SetBlackWhiteMode(0);
    b.SetPixelFormat(ie1bit);
    ASSERT_EQ(b.PixelFormat(), ie1bit);
    EXPECT_EQ(BitAt(b, 7, 0), wrapped) << wrapped;
    // kBayer[6][0] is 15, so this pixel is white in both variants.
    EXPECT_TRUE(BitAt(b, 6, 0));
  }
}

TEST(ConvertWrapped, BrightRuleNeedsAllThreeChannels) {
  TBitmap platform(8, 1, pf24bit);
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  b.Fill(0xFCFCFC);
  // Red 250 makes the pixel miss the wrapped bright rule, so it falls back to plain dither: level
  // 63 is not above M 63, so it is black.
  b.SetPixelRGB24(7, 0, TRGB{255, 255, 250});  // blue 255, green 255, red 250: Gray 253
  b.SetBlackWhiteMode(0);
  b.SetPixelFormat(ie1bit);
  EXPECT_FALSE(BitAt(b, 7, 0));
}

TEST(ConvertWrapped, ThresholdAndGray) {
  TBitmap platform(4, 1, pf24bit);
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  // Braces list blue, green, red: {0, 0, 255} is red and {30, 20, 10} is red 10, green 20, blue
  // 30.
  const TRGB px[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {30, 20, 10}};
  for (int x = 0; x < 4; ++x) b.SetPixelRGB24(x, 0, px[x]);
  // Gray: 0, 255, 53, (21 x 10 + 71 x 20 + 8 x 30) div 100 = 18.
  b.SetPixelFormat(ie8gray);
  ASSERT_EQ(b.PixelFormat(), ie8gray);
  // As with ie1bit, the wrapped platform bitmap changes its own pixel format.
  EXPECT_EQ(platform.PixelFormat(), pf8bit);
  const int gray[4] = {0, 255, 53, 18};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel8(x, 0), gray[x]) << x;
  // Threshold: averages R 130, G 68, B 71 -> Gray 81: only white reaches it.
  TBitmap platform2(4, 1, pf24bit);
  TIEBitmap c;
  c.EncapsulateTBitmap(&platform2, true);
  for (int x = 0; x < 4; ++x) c.SetPixelRGB24(x, 0, px[x]);
  c.SetPixelFormat(ie1bit);
  ASSERT_EQ(c.PixelFormat(), ie1bit);
  const bool white[4] = {false, true, false, false};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(BitAt(c, x, 0), white[x]) << x;
}

TEST(ConvertWrapped, OtherConversionsDoNothing) {
  TBitmap platform(3, 2, pf24bit);
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  // Red 0x30, green 0x20, blue 0x10, read back at 603 in blue, green, red order.
  b.Fill(0x102030);
  // For these destinations both the format and the pixels must stay as they were.
  for (TIEBitmapFormat f : {ie16gray, ie8pal, ie32f, ieCMYK}) {
    b.SetPixelFormat(f);
    EXPECT_EQ(b.PixelFormat(), ieRGB24) << IEFormatName(f);
    EXPECT_EQ(b.PixelRGB24(2, 1), (TRGB{0x10, 0x20, 0x30}));
  }
}

TEST(ConvertWrapped, EmptyBitmapOnlyTakesThePlatformFormat) {
  // With no pixels only the platform bitmap's format changes; the wrapped bitmap has nothing to
  // convert.
  TBitmap platform(0, 0, pf24bit);
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  b.SetPixelFormat(ie1bit);
  EXPECT_EQ(platform.PixelFormat(), pf1bit);
  b.SetPixelFormat(ieRGB24);
  EXPECT_EQ(platform.PixelFormat(), pf24bit);
}

TEST(ConvertWrapped, AlphaChannelSurvives) {
  TBitmap platform(4, 4, pf24bit);
  TIEBitmap b;
  b.EncapsulateTBitmap(&platform, true);
  // The alpha pixel is set on the wrapped bitmap before the only conversion the wrapper performs
  // here.
  b.AlphaChannel().SetPixel8(1, 2, 99);
  b.SetPixelFormat(ie8gray);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel().Pixel8(1, 2), 99);
}

// --- Hostile float pixels ---------------------------------------------------

TEST(ConvertFloat, OutOfRangeValuesSaturate) {
  TIEBitmap b(4, 1, ie32f);
  // Negative, too large, NaN and infinite inputs cover every way a float can leave the 0..1 range.
  const float v[4] = {-3.0f, 7.5f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()};
  for (int x = 0; x < 4; ++x) b.SetPixel32f(x, 0, v[x]);
  b.SetPixelFormat(ie8gray);
  // Values clamp to 0 and 255, and NaN is taken as 0.
  const int want[4] = {0, 255, 0, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel8(x, 0), want[x]) << x;
}

}  // namespace
}  // namespace pv
