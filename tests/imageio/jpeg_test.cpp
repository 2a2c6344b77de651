/*
 * Tests the JPEG reader and writer directly in memory and through the file front end in TImageIO.
 * Encode runs JpegWriteStream into a memory stream, and Decode runs JpegReadFront into a Decoded
 * that keeps the image, the parameters and the abort flag. Parameters set on a Decoded before
 * decoding (scale, wished size, native format, thumbnail use) steer the read. Markers splits raw
 * file bytes into the segments before the first scan, so tests can inspect what the writer
 * emitted. Failures surface through the progress abort flag, and library errors also throw
 * EIEJpegException.
 */
#include "imageio/jpegfilt.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imageio/exif.h"
#include "imageio/imagefileio.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "imageproc/orientation.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// A smooth 24-bit test picture; JPEG keeps such content within a few levels.
void Gradient(TIEBitmap& im, int w, int h) {
  // Integer division keeps each channel in range for x below w. With w 40 and x 20, the first byte
  // is 40 + 150 x 20 / 40 = 115, and the third byte falls from 200 towards 100.
  im.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(40 + 150 * x / w);
      p[1] = static_cast<uint8_t>(60 + 120 * y / h);
      p[2] = static_cast<uint8_t>(200 - 100 * x / w);
    }
  }
}

// Each call uses a fresh progress record, so an abort here comes from this encode alone and fails
// the calling test.
std::vector<uint8_t> Encode(TIEBitmap& im, TIOParamsVals& params) {
  TMemoryStream m;
  TProgressRec progress;
  JpegWriteStream(m, im, params, progress);
  EXPECT_FALSE(progress.Aborted());
  return m.Data();
}

// Holds the outcome of one decode. The abort flag is copied out because the progress record is
// local to Decode.
struct Decoded {
  TIEBitmap image;
  TIOParamsVals params{nullptr};
  bool aborted = false;
};

void Decode(const std::vector<uint8_t>& bytes, Decoded& out) {
  TMemoryStream m(bytes);
  TProgressRec progress;
  // The read is steered by whatever the caller set in out.params beforehand, and the results are
  // written back into the same record.
  JpegReadFront(m, out.image, out.params, progress);
  out.aborted = progress.Aborted();
}

struct Marker {
  uint8_t code;
  std::vector<uint8_t> data;
};

// The markers between SOI and the first SOS, as a file holds them.
std::vector<Marker> Markers(const std::vector<uint8_t>& b) {
  // Starts at 2 to skip SOI, and stops at SOS, at a byte that is not 0xFF, or when fewer than 4
  // bytes remain.
  std::vector<Marker> out;
  size_t p = 2;
  while (p + 4 <= b.size() && b[p] == 0xFF && b[p + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes. For FF E0 00 10, len is 16, giving 14
    // data bytes from p + 4, and the next marker at p + 18.
    const size_t len = size_t(b[p + 2]) << 8 | b[p + 3];
    out.push_back({b[p + 1], std::vector<uint8_t>(b.begin() + p + 4, b.begin() + p + 2 + len)});
    p += 2 + len;
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// JFIF header of our writer: unit at byte 13, densities at 14 and 16.
void SetDensity(std::vector<uint8_t>& b, uint8_t unit, uint16_t x, uint16_t y) {
  // The JFIF identifier sits after SOI, the marker and the length (2 + 2 + 2 bytes). Comparing 5
  // bytes includes its terminating NUL.
  ASSERT_EQ(std::memcmp(b.data() + 6, "JFIF", 5), 0);
  b[13] = unit;
  // Densities are big-endian: 300 is stored as 0x01 then 0x2C.
  b[14] = uint8_t(x >> 8);
  b[15] = uint8_t(x);
  b[16] = uint8_t(y >> 8);
  b[17] = uint8_t(y);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return m.Data();
}

TEST(JpegRead, StartOfImageWithinTheFirst100Bytes) {
  TIEBitmap im;
  Gradient(im, 16, 8);
  TIOParamsVals p;
  const std::vector<uint8_t> jpeg = Encode(im, p);
  // Positions 0 to 99 are searched: 99 junk bytes load, 100 do not.
  for (const auto& [junk, loads] : std::vector<std::pair<int, bool>>{
           {0, true}, {50, true}, {99, true}, {100, false}, {150, false}}) {
    // The junk byte is never 0xFF, so it cannot be mistaken for a marker.
    std::vector<uint8_t> b(size_t(junk), 0x55);
    b.insert(b.end(), jpeg.begin(), jpeg.end());
    Decoded d;
    Decode(b, d);
    EXPECT_EQ(!d.aborted, loads) << junk;
    // A failed load leaves the bitmap empty, hence width 0.
    EXPECT_EQ(d.image.Width(), loads ? 16 : 0) << junk;
  }
}

// Raw scanline bytes are compared channel by channel, so any reordering of channels by the decoder
// would far exceed the limit.
TEST(JpegRead, RoundTripKeepsPixelsCloseAndRecordsTheFile) {
  TIEBitmap im;
  Gradient(im, 40, 24);
  TIOParamsVals p;
  p.JpegQuality = 95;
  Decoded d;
  Decode(Encode(im, p), d);
  ASSERT_FALSE(d.aborted);
  ASSERT_EQ(d.image.PixelFormat(), ieRGB24);
  ASSERT_EQ(d.image.Width(), 40);
  int worst = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40 * 3; ++x)
      worst = std::max(worst, std::abs(d.image.Scanline(y)[x] - im.Scanline(y)[x]));
  // Blue-first order survives: a swap would cost more than 100 levels.
  EXPECT_LE(worst, 8);
  EXPECT_EQ(d.params.JpegColorSpace, 2);  // YCbCr
  EXPECT_EQ(d.params.SamplesPerPixel, 3);
  EXPECT_EQ(d.params.BitsPerSample, 8);
  // With no scaling, the recorded full size equals the decoded size.
  EXPECT_EQ(d.params.JpegFullWidth, 40);
  EXPECT_EQ(d.params.JpegFullHeight, 24);
  EXPECT_FALSE(d.params.JpegProgressive);
}

// unit and density are patched into the JFIF header after encoding. exifRes and exifUnit describe
// an optional APP1 block. dpi is what the front end must report.
struct DensityCase {
  uint8_t unit;
  uint16_t density;
  double exifRes;  // 0: no EXIF block
  int exifUnit;
  int dpi;  // after the front end
};

class JpegDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(JpegDensity, ResolutionFromJfifAndExif) {
  // From the cases: an EXIF resolution wins when the JFIF unit is 0, a JFIF unit of 1 wins over
  // EXIF, and JFIF unit 0 without EXIF gives 300. A per-centimetre unit in either block is
  // converted to inches and truncated.
  const DensityCase c = GetParam();
  pvtest::TempDir dir;
  TIEBitmap im;
  Gradient(im, 8, 8);
  TIOParamsVals p;
  if (c.exifRes > 0) {
    TIOParamsVals e;
    e.ExifHasData = true;
    e.SetExifXResolution(c.exifRes);
    e.SetExifYResolution(c.exifRes);
    std::vector<uint8_t> block = IEBuildExif(e);
    // IEBuildExif writes unit 2; patch the 0th directory's 296 for the cm case.
    if (c.exifUnit == 3) {
      // Starting at 14 skips "Exif\0\0" and the 8-byte TIFF header. A little-endian directory
      // entry is tag (28 01), type, count and a value whose first byte is at offset 8. Type 3 is a
      // short, so rewriting that byte turns the unit into 3.
      for (size_t i = 14; i + 12 < block.size(); ++i)
        if (block[i] == 0x28 && block[i + 1] == 0x01 && block[i + 2] == 3) block[i + 8] = 3;
    }
    p.JpegMarkers.Add(0xE1, block);
  }
  std::vector<uint8_t> b = Encode(im, p);
  // The patch happens after encoding because the writer fills the JFIF densities from the
  // parameters.
  SetDensity(b, c.unit, c.density, c.density);
  // The file is saved to disk because the resolution rules under test live in the TImageIO front
  // end, not in JpegReadFront.
  TMemoryStream(b).SaveToFile(dir.File("d.jpg"));
  TImageIO io;
  io.LoadImageFile(dir.File("d.jpg"));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().DpiX(), c.dpi);
  EXPECT_EQ(io.Params().DpiY(), c.dpi);
}

// Worked by hand: 118 x 2.54 = 299.72 -> 299; 72 cm x 2.54 = 182.88 -> 182.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDensity,
    ::testing::Values(DensityCase{0, 1, 72, 2, 72}, DensityCase{0, 1, 0, 0, 300},
                      DensityCase{2, 118, 0, 0, 299}, DensityCase{1, 96, 0, 0, 96},
                      DensityCase{1, 96, 72, 2, 96}, DensityCase{0, 1, 72, 3, 182}));

// With scale 0 the decoder picks a denominator from 1, 2, 4 and 8 whose output is still at least
// the wished size. Here 3200 / 8 = 400 and 2400 / 8 = 300 meet the wish exactly, so 8 is chosen.
TEST(JpegRead, AutomaticScaleChoosesTheLargestDenominatorThatKeepsTheWish) {
  TIEBitmap im;
  im.Allocate(3200, 2400, ieRGB24);
  TIOParamsVals p;
  p.JpegColorSpace = 1;  // grey keeps the big encode quick
  p.JpegQuality = 10;
  const std::vector<uint8_t> jpeg = Encode(im, p);
  Decoded d;
  d.params.JpegScale = 0;
  d.params.Width = 400;
  d.params.Height = 300;
  Decode(jpeg, d);
  EXPECT_EQ(d.params.JpegScaleUsed, 8);
  EXPECT_EQ(d.image.Width(), 400);
  EXPECT_EQ(d.image.Height(), 300);
  // Width is overwritten with the decoded width, while the full-size fields keep the file's own
  // dimensions.
  EXPECT_EQ(d.params.Width, 400);
  EXPECT_EQ(d.params.JpegFullWidth, 3200);
  EXPECT_EQ(d.params.JpegFullHeight, 2400);
}

TEST(JpegRead, ScaleSettings) {
  TIEBitmap im;
  Gradient(im, 320, 240);
  TIOParamsVals p;
  const std::vector<uint8_t> jpeg = Encode(im, p);
  struct {
    uint8_t scale;
    int wishW, wishH;
    // Scales 1 to 4 select denominators 1, 2, 4 and 8, and 9 falls back to 1. With scale 0: 41
    // wide gets 4 because 320 / 8 = 40 is too small. 80 x 61 gets 2 because 240 / 4 = 60 is below
    // 61. A zero wish gives 1, and so does 321, which no denominator reaches.
    int denom;
  } cases[] = {
      {1, 0, 0, 1},   {2, 0, 0, 2},   {3, 0, 0, 4},   {4, 0, 0, 8},  {9, 0, 0, 1},
      {0, 40, 30, 8}, {0, 41, 30, 4}, {0, 80, 61, 2}, {0, 0, 30, 1}, {0, 321, 1, 1},
  };
  for (const auto& c : cases) {
    Decoded d;
    d.params.JpegScale = c.scale;
    d.params.Width = c.wishW;
    d.params.Height = c.wishH;
    Decode(jpeg, d);
    EXPECT_EQ(d.params.JpegScaleUsed, c.denom) << int(c.scale) << " " << c.wishW;
    EXPECT_EQ(d.image.Width(), 320 / c.denom);
    EXPECT_EQ(d.image.Height(), 240 / c.denom);
  }
}

TEST(JpegFrontEnd, GreyJpegStaysGrey) {
  pvtest::TempDir dir;
  TIEBitmap im;
  Gradient(im, 24, 16);
  TIOParamsVals p;
  p.JpegColorSpace = 1;
  TMemoryStream(Encode(im, p)).SaveToFile(dir.File("g.jpg"));

  TImageIO io;
  // The value set here is overwritten by the load.
  io.Params().JpegColorSpace = 2;  // the configured value loses to the source's
  io.LoadImageFile(dir.File("g.jpg"));
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().SamplesPerPixel, 1);
  EXPECT_EQ(io.Params().JpegColorSpace, 1);
  // Equal channels show that the grey source was expanded to RGB, not tinted.
  const TRGB px = io.IEBitmap()->PixelRGB24(5, 5);
  EXPECT_TRUE(px.r == px.g && px.g == px.b);
  // The save reuses the parameters from the load, so the grey colour space carries into the new
  // file.
  io.SaveJpegFile(dir.File("g2.jpg"));
  // SOF0 data: precision, height, width, then the component count.
  const Marker* sof = nullptr;
  const std::vector<Marker> m = Markers(FileBytes(dir.File("g2.jpg")));
  for (const Marker& k : m)
    if (k.code == 0xC0) sof = &k;
  ASSERT_NE(sof, nullptr);
  EXPECT_EQ(sof->data[5], 1);
}

// NativePixelFormat keeps grey as ie8gray and both CMYK colour spaces as ieCMYK instead of
// converting to RGB24. Each case also checks that the colour space and sample count are reported.
TEST(JpegFrontEnd, NativeGreyAndCmyk) {
  TIEBitmap im;
  Gradient(im, 16, 16);
  for (const auto& [space, format] :
       std::vector<std::pair<uint8_t, TIEBitmapFormat>>{{1, ie8gray}, {3, ieCMYK}, {4, ieCMYK}}) {
    TIOParamsVals p;
    p.JpegColorSpace = space;
    p.JpegQuality = 100;
    Decoded d;
    d.params.NativePixelFormat = true;
    Decode(Encode(im, p), d);
    EXPECT_EQ(d.image.PixelFormat(), format) << int(space);
    EXPECT_EQ(d.params.JpegColorSpace, space);
    EXPECT_EQ(d.params.SamplesPerPixel, space == 1 ? 1 : 4);
  }
}

TEST(JpegWrite, CmykRowsFollowTheColourRule) {
  // One flat colour (r 200, g 100, b 50): K = 200, C = 255, M = 100 x 255 / 200 = 127,
  // Y = 50 x 255 / 200 = 63; read back as red = C x K / 255 = 200, green =
  // 127 x 200 / 255 = 99, blue = 63 x 200 / 255 = 49.
  TIEBitmap im(16, 16, ieRGB24);
  im.Fill(0x003264C8);
  TIOParamsVals p;
  p.JpegColorSpace = 3;
  p.JpegQuality = 100;
  Decoded d;
  Decode(Encode(im, p), d);
  // Without NativePixelFormat, the CMYK file is converted to RGB24 on read.
  ASSERT_EQ(d.image.PixelFormat(), ieRGB24);
  const TRGB c = d.image.PixelRGB24(8, 8);
  // The tolerance of 2 covers rounding in the two integer conversions and the lossy coding at
  // quality 100.
  EXPECT_NEAR(c.r, 200, 2);
  EXPECT_NEAR(c.g, 99, 2);
  EXPECT_NEAR(c.b, 49, 2);
}

TEST(JpegFrontEnd, ProgressiveSourceStaysProgressive) {
  pvtest::TempDir dir;
  TIEBitmap im;
  Gradient(im, 32, 32);
  TIOParamsVals p;
  p.JpegProgressive = true;
  TMemoryStream(Encode(im, p)).SaveToFile(dir.File("p.jpg"));
  TImageIO io;
  // Loading overwrites this with the source's progressive flag, and the following save uses it.
  io.Params().JpegProgressive = false;
  io.LoadImageFile(dir.File("p.jpg"));
  EXPECT_TRUE(io.Params().JpegProgressive);
  io.SaveJpegFile(dir.File("p2.jpg"));
  bool progressive = false;
  // SOF2 (0xC2) marks a progressive frame, and |= keeps the result true once any segment matches.
  for (const Marker& k : Markers(FileBytes(dir.File("p2.jpg")))) progressive |= k.code == 0xC2;
  EXPECT_TRUE(progressive);
}

// Pixel (x, y) of a w x h grid: distinct, far-apart colours.
TRGB Cell(int x, int y) {
  // For the 3 x 2 grid, red takes 0 to 80, green 0 to 40, and blue falls from 200 to 120, so all
  // six cells differ in every case.
  return TRGB{uint8_t(40 * x), uint8_t(40 * y), uint8_t(200 - 30 * x - 20 * y)};
}

TEST(JpegOrientation, EveryValueOnAnAsymmetricImage) {
  // Source 3 x 2:  a b c / d e f. Expected layouts worked out by hand.
  const char* expected[9] = {
      "abc/def",   // 0: none
      "abc/def",   // 1
      "cba/fed",   // 2 mirror
      "fed/cba",   // 3 half turn
      "def/abc",   // 4 flip
      "ad/be/cf",  // 5 transpose
      "da/eb/fc",  // 6 clockwise
      "fc/eb/da",  // 7 transverse
      "cf/be/ad",  // 8 counter-clockwise
  };
  // Value 9 is outside 0 to 8 and is expected to leave the layout unchanged, the same as 0.
  for (int o = 0; o <= 9; ++o) {
    for (TIEBitmapFormat f : {ieRGB24, ie8gray, ie1bit}) {
      TIEBitmap im(3, 2, f);
      const auto val = [&](int x, int y) { return 3 * y + x; };  // a = 0 ... f = 5
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          if (f == ieRGB24) im.SetPixelRGB24(x, y, Cell(x, y));
          if (f == ie8gray) im.Scanline(y)[x] = uint8_t(10 * val(x, y));
          // In 1-bit rows pixel x is bit 0x80 >> x of the first byte, and odd cells (b, d, f) are
          // set.
          if (f == ie1bit && (val(x, y) & 1)) im.Scanline(y)[0] |= uint8_t(0x80 >> x);
        }
      // Only d gets alpha 7; the expectation below shows every other alpha value reads 255 after
      // the transform.
      im.AlphaChannel().Scanline(1)[0] = 7;  // alpha at d follows the pixels
      IEAdjustOrientation(im, o);
      const std::string layout = expected[o <= 8 ? o : 0];
      int x = 0, y = 0;
      // '/' starts a new row. After the walk, x is the last row's length and y the last row index,
      // so "ad/be/cf" demands a result 2 wide and 3 tall.
      for (char ch : layout) {
        if (ch == '/') {
          ++y;
          x = 0;
          continue;
        }
        const int v = ch - 'a';
        ASSERT_LT(x, im.Width());
        ASSERT_LT(y, im.Height());
        if (f == ieRGB24) {
          EXPECT_EQ(im.PixelRGB24(x, y), Cell(v % 3, v / 3)) << o;
        }
        if (f == ie8gray) {
          EXPECT_EQ(im.Scanline(y)[x], 10 * v) << o;
        }
        if (f == ie1bit) {
          // The same bit position as in the setup: bit 7 - x of the row's first byte.
          EXPECT_EQ((im.Scanline(y)[0] >> (7 - x)) & 1, v & 1) << o;
        }
        EXPECT_EQ(im.AlphaChannel().Scanline(y)[x], v == 3 ? 7 : 255) << o << " " << f;
        ++x;
      }
      EXPECT_EQ(im.Width(), x);
      EXPECT_EQ(im.Height(), y + 1);
    }
  }
}

TEST(JpegFrontEnd, AutoOrientTurnsThePictureAndKeepsTheExifValue) {
  pvtest::TempDir dir;
  // 4 x 3 aspect like a photo; the top-left quarter is dark.
  TIEBitmap im(160, 120, ieRGB24);
  im.Fill(0x00E0E0E0);
  // Darkens the top-left quarter so the direction of the turn can be read from the pixels.
  im.FillRect(0, 0, 79, 59, 0x00101010);
  TIOParamsVals p;
  TIOParamsVals e;
  e.ExifHasData = true;
  e.SetTiffOrientation(6);
  e.ExifMake = "Maker";
  p.JpegMarkers.Add(0xE1, IEBuildExif(e));
  TMemoryStream(Encode(im, p)).SaveToFile(dir.File("o.jpg"));

  TImageIO io;
  io.Params().JpegAutoOrient = true;
  io.LoadImageFile(dir.File("o.jpg"));
  ASSERT_FALSE(io.Aborting());
  ASSERT_EQ(io.IEBitmap()->Width(), 120);
  ASSERT_EQ(io.IEBitmap()->Height(), 160);
  // A quarter turn clockwise carries the dark top-left corner to the top right.
  EXPECT_LT(io.IEBitmap()->PixelRGB24(110, 10).r, 60);
  // Clockwise, output (10, 10) comes from source (10, 109) in the light bottom-left, while (110,
  // 10) comes from the dark (10, 9).
  EXPECT_GT(io.IEBitmap()->PixelRGB24(10, 10).r, 180);
  io.SaveJpegFile(dir.File("o2.jpg"));

  TImageIO again;
  again.LoadImageFile(dir.File("o2.jpg"));
  EXPECT_TRUE(again.Params().ExifHasData);
  // After the turned picture is saved, the EXIF orientation stays 6 and the saved size stays 120
  // wide.
  EXPECT_EQ(again.Params().ExifOrientation, 6);
  EXPECT_EQ(again.Params().TiffOrientation(), 6);
  EXPECT_EQ(again.Params().ExifMake, "Maker");
  EXPECT_EQ(again.IEBitmap()->Width(), 120);
}

TEST(JpegFrontEnd, PngSourceGivesOnlyTheLibraryHeader) {
  pvtest::TempDir dir;
  {
    TImageIO io;
    Gradient(*io.IEBitmap(), 12, 10);
    io.SavePngFile(dir.File("s.png"));
  }
  TImageIO io;
  io.LoadImageFile(dir.File("s.png"));
  ASSERT_FALSE(io.Aborting());
  EXPECT_FALSE(io.Params().ExifHasData);
  EXPECT_EQ(io.Params().IptcInfo.Count(), 0);
  io.SaveJpegFile(dir.File("s.jpg"));
  // The first segment must be APP0, and no APP1 (EXIF) or APP13 (IPTC) segment may appear, since
  // the PNG supplied neither.
  const std::vector<Marker> m = Markers(FileBytes(dir.File("s.jpg")));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].code, 0xE0);
  for (const Marker& k : m) {
    EXPECT_NE(k.code, 0xE1);
    EXPECT_NE(k.code, 0xED);
  }
}

TEST(JpegMarkers, KeptInOrderAndWrittenBack) {
  // Each ICC chunk is the identifier with its NUL, then a sequence number, the chunk count and the
  // data. The file holds chunk 2 before chunk 1.
  std::vector<uint8_t> icc1 = Bytes(std::string("ICC_PROFILE") + '\0');
  std::vector<uint8_t> icc2 = icc1;
  icc1.insert(icc1.end(), {2, 2, 'D', 'E'});  // second chunk first in the file
  icc2.insert(icc2.end(), {1, 2, 'A', 'B', 'C'});
  TIEIPTCInfoList iptc;
  iptc.Add(2, 120, Bytes("caption"));
  const std::vector<Marker> in = {
      {0xFE, Bytes("a comment")},
      {0xE0, Bytes("JFXX second APP0")},
      {0xE2, icc1},
      {0xE5, Bytes("app five")},
      {0xE2, icc2},
      {0xED, IEBuildIptc(iptc, true)},
  };
  TIEBitmap im;
  Gradient(im, 16, 16);
  TIOParamsVals p;
  for (const Marker& m : in) p.JpegMarkers.Add(m.code, m.data);
  // This APP14 entry is added after the six others, and the count check below shows it is not
  // among the markers read back.
  p.JpegMarkers.Add(0xEE, Bytes("Adobe never rewritten"));
  Decoded d;
  Decode(Encode(im, p), d);
  ASSERT_EQ(d.params.JpegMarkers.Count(), int(in.size()));
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(d.params.JpegMarkers[int(i)].Marker, in[i].code) << i;
    EXPECT_EQ(d.params.JpegMarkers[int(i)].Data, in[i].data) << i;
  }
  // The profile is assembled by sequence number, not file order: "ABC" from chunk 1 then "DE" from
  // chunk 2.
  EXPECT_EQ(d.params.InputProfile().Raw(), Bytes("ABCDE"));
  ASSERT_EQ(d.params.IptcInfo.Count(), 1);
  EXPECT_EQ(d.params.IptcInfo[0].Data, Bytes("caption"));
  // Records parsed from a file are not marked changed, so the prepare step below keeps the APP13
  // bytes as read.
  EXPECT_FALSE(d.params.IptcInfo.Changed);

  // A second pass through the writer gives the same list.
  JpegPrepareSave(d.image, d.params);
  Decoded again;
  Decode(Encode(d.image, d.params), again);
  EXPECT_EQ(again.params.JpegMarkers, d.params.JpegMarkers);
}

// JpegPrepareSave leaves the XMP APP1 first and replaces the old APP13 in place with one built
// from the changed records. Because ExifHasData is set, it appends an EXIF APP1 that starts with
// the identifier and a little-endian TIFF header.
TEST(JpegPrepare, IptcAndExifEntries) {
  TIEBitmap im;
  TIOParamsVals p;
  p.JpegMarkers.Add(0xE1, Bytes(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x/>"));
  p.JpegMarkers.Add(0xED, Bytes("old"));
  p.IptcInfo.Add(2, 25, Bytes("kw"));  // sets the changed flag
  p.ExifHasData = true;
  JpegPrepareSave(im, p);
  ASSERT_EQ(p.JpegMarkers.Count(), 3);
  EXPECT_EQ(p.JpegMarkers[0].Data[0], 'h');  // XMP stays
  EXPECT_EQ(p.JpegMarkers[1].Data, IEBuildIptc(p.IptcInfo, true));
  EXPECT_EQ(p.JpegMarkers[2].Marker, 0xE1);
  EXPECT_EQ(std::memcmp(p.JpegMarkers[2].Data.data(), "Exif\0\0II", 8), 0);

  p.IptcInfo.Clear();  // changed and empty: the APP13 entry goes
  JpegPrepareSave(im, p);
  EXPECT_EQ(p.JpegMarkers.IndexOf(0xED), -1);

  // Unchanged records with an empty marker list are written too.
  TIOParamsVals q;
  q.IptcInfo.Add(2, 5, Bytes("t"));
  q.IptcInfo.Changed = false;
  JpegPrepareSave(im, q);
  // Index 0 shows the built APP13 became the only entry.
  EXPECT_EQ(q.JpegMarkers.IndexOf(0xED), 0);
}

TEST(JpegWrite, EmptyImageAbortsAndLibraryErrorsRaise) {
  TIEBitmap empty;
  TIOParamsVals p;
  TMemoryStream m;
  TProgressRec progress;
  JpegWriteStream(m, empty, p, progress);
  EXPECT_TRUE(progress.Aborted());
  // An empty bitmap aborts before any byte reaches the stream.
  EXPECT_TRUE(m.Data().empty());

  // A marker longer than a segment can hold is a library error.
  TIEBitmap im;
  Gradient(im, 8, 8);
  // The two-byte length field counts itself, so a segment carries at most 65533 data bytes, and
  // 65534 is one over.
  p.JpegMarkers.Add(0xE3, std::vector<uint8_t>(65534, 1));
  TProgressRec progress2;
  EXPECT_THROW(JpegWriteStream(m, im, p, progress2), EIEJpegException);
  // The abort flag is set as well as the exception thrown, so callers that check only progress
  // also see the failure.
  EXPECT_TRUE(progress2.Aborted());
}

TEST(JpegWrite, DensityAndQuality) {
  TIEBitmap im;
  Gradient(im, 8, 8);
  for (const auto& [dpi, stored] :
       std::vector<std::pair<int, int>>{{0, 300}, {72, 72}, {600, 600}}) {
    TIOParamsVals p;
    p.SetDpiX(dpi);
    p.SetDpiY(dpi);
    const std::vector<uint8_t> b = Encode(im, p);
    EXPECT_EQ(b[13], 1);  // dots per inch
    EXPECT_EQ(b[14] << 8 | b[15], stored);
    EXPECT_EQ(b[16] << 8 | b[17], stored);
  }
}

// Write accepts at most 10 bytes per call and reads return nothing, so any write larger than 10
// bytes comes up short.
class ShortStream final : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override { return count > 10 ? 10 : count; }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
};

TEST(JpegWrite, ShortWriteSetsTheAbortFlag) {
  TIEBitmap im;
  Gradient(im, 300, 300);
  TIOParamsVals p;
  ShortStream s;
  TProgressRec progress;
  // A 300 x 300 picture encodes to far more than 10 bytes, so a short write is certain.
  JpegWriteStream(s, im, p, progress);
  EXPECT_TRUE(progress.Aborted());
}

TEST(JpegRead, DamagedFilesFailCleanly) {
  TIEBitmap im;
  Gradient(im, 64, 64);
  TIOParamsVals p;
  const std::vector<uint8_t> good = Encode(im, p);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool aborts;
  };
  std::vector<Case> cases;
  // Cut halfway through the scan data, after every table.
  const uint8_t sos[] = {0xFF, 0xDA};
  // The cut falls halfway between the first SOS and the end, so every table is intact and only
  // scan data is lost.
  const size_t scan = std::search(good.begin(), good.end(), sos, sos + 2) - good.begin();
  ASSERT_LT(scan, good.size());
  const size_t cut = scan + (good.size() - scan) / 2;
  cases.push_back({"truncated-after-header", {good.begin(), good.begin() + cut}, false});
  cases.push_back({"only-soi", {0xFF, 0xD8, 0xFF}, true});
  std::vector<uint8_t> huge = good;
  // SOF0 height and width set to 60000 x 60000 with a tiny body.
  const uint8_t sof0[] = {0xFF, 0xC0};
  const size_t at = std::search(huge.begin(), huge.end(), sof0, sof0 + 2) - huge.begin();
  // After FF C0 come the length (2 bytes), the precision (1 byte), then the height at +5 and the
  // width at +7, each big-endian.
  huge[at + 5] = 0xEA;
  huge[at + 6] = 0x60;
  huge[at + 7] = 0xEA;
  huge[at + 8] = 0x60;
  cases.push_back({"jpeg-huge-dimensions", huge, true});
  std::vector<uint8_t> garbage = good;
  // No 0xFF: the damage stays inside the entropy-coded data.
  for (size_t i = cut; i < good.size() - 2; ++i) garbage[i] = uint8_t(i * 37 % 255);
  cases.push_back({"scrambled-scan", garbage, false});
  Decoded whole;
  Decode(good, whole);
  ASSERT_FALSE(whole.aborted);
  for (const Case& c : cases) {
    Decoded d;
    Decode(c.bytes, d);
    EXPECT_EQ(d.aborted, c.aborts) << c.name << " " << d.params.LastDecoderMessage;
    if (c.aborts) continue;
    // Damage after the header keeps the picture's size, and the rows before
    // the damage are the undamaged file's rows.
    ASSERT_EQ(d.image.Width(), 64) << c.name;
    ASSERT_EQ(d.image.Height(), 64) << c.name;
    // Only row 0 is compared; the cut lies in the second half of the scan data, after the first
    // rows were coded.
    for (int x = 0; x < 64; ++x)
      EXPECT_EQ(d.image.PixelRGB24(x, 0), whole.image.PixelRGB24(x, 0)) << c.name << " x " << x;
  }
}

TEST(JpegRead, SixBySixBaseline) {
  // The smallest pictures: one 8 x 8 block per component, cropped to 6 x 6.
  TIEBitmap im;
  Gradient(im, 6, 6);
  TIOParamsVals p;
  p.JpegQuality = 100;
  const std::vector<uint8_t> bytes = Encode(im, p);
  Decoded d;
  Decode(bytes, d);
  ASSERT_FALSE(d.aborted);
  ASSERT_EQ(d.image.Width(), 6);
  ASSERT_EQ(d.image.Height(), 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const TRGB a = d.image.PixelRGB24(x, y), b = im.PixelRGB24(x, y);
      // Chroma is stored at half resolution: colour edges blur a little.
      EXPECT_NEAR(a.r, b.r, 32) << x << "," << y;
      EXPECT_NEAR(a.g, b.g, 32) << x << "," << y;
      EXPECT_NEAR(a.b, b.b, 32) << x << "," << y;
    }
}

TEST(JpegRead, ExifThumbnailInsteadOfTheImage) {
  TIEBitmap thumb;
  Gradient(thumb, 20, 15);
  TIOParamsVals e;
  e.ExifHasData = true;
  e.ExifThumbnail = std::make_unique<TIEBitmap>();
  e.ExifThumbnail->Assign(thumb);
  TIEBitmap im;
  Gradient(im, 64, 48);
  TIOParamsVals p;
  p.JpegMarkers.Add(0xE1, IEBuildExif(e));
  const std::vector<uint8_t> jpeg = Encode(im, p);

  Decoded d;
  // With this flag the decoder returns the EXIF thumbnail in place of the main picture, hence 20 x
  // 15.
  d.params.JpegUseExifThumbnail = true;
  Decode(jpeg, d);
  EXPECT_EQ(d.image.Width(), 20);
  EXPECT_EQ(d.image.Height(), 15);

  // A normal load keeps the thumbnail undecoded.
  Decoded full;
  Decode(jpeg, full);
  EXPECT_EQ(full.image.Width(), 64);
  // A normal load leaves the thumbnail bitmap null and keeps only its compressed bytes.
  // IEDecodeExifThumbnail decodes those bytes on demand.
  EXPECT_FALSE(full.params.ExifThumbnail);
  ASSERT_FALSE(full.params.ExifThumbnailJpeg.empty());
  TIEBitmap t;
  ASSERT_TRUE(IEDecodeExifThumbnail(full.params, t));
  EXPECT_EQ(t.Width(), 20);
  EXPECT_EQ(t.Height(), 15);
}

// JPEG to JPEG through the front end: the thumbnail of the source arrives
// in the new file byte for byte, with the pixels it had.
TEST(JpegFrontEnd, ExifThumbnailSurvivesAConversion) {
  pvtest::TempDir dir;
  TIEBitmap thumb;
  Gradient(thumb, 160, 120);
  TIOParamsVals e;
  e.ExifHasData = true;
  e.ExifMake = "Acme";
  e.ExifThumbnail = std::make_unique<TIEBitmap>();
  e.ExifThumbnail->Assign(thumb);
  TIEBitmap im;
  Gradient(im, 64, 48);
  TIOParamsVals p;
  p.JpegMarkers.Add(0xE1, IEBuildExif(e));
  const std::string src = dir.File("src.jpg"), dst = dir.File("dst.jpg");
  TMemoryStream(Encode(im, p)).SaveToFile(src);

  TImageIO io;
  io.LoadImageFile(src);
  ASSERT_FALSE(io.Aborting());
  // A copy is taken before saving, so the comparison below checks the new file against the
  // source's thumbnail bytes.
  const std::vector<uint8_t> stored = io.Params().ExifThumbnailJpeg;
  ASSERT_FALSE(stored.empty());
  io.SaveJpegFile(dst);
  ASSERT_FALSE(io.Aborting());

  Decoded d;
  Decode(FileBytes(dst), d);
  EXPECT_EQ(d.params.ExifMake, "Acme");
  EXPECT_EQ(d.params.ExifThumbnailJpeg, stored);
  TIEBitmap t;
  ASSERT_TRUE(IEDecodeExifThumbnail(d.params, t));
  ASSERT_EQ(t.Width(), 160);
  ASSERT_EQ(t.Height(), 120);
  // A sparse grid (every 7th row, every 9th column) is enough to catch a wrong thumbnail, and the
  // tolerance covers its JPEG coding.
  for (int y = 0; y < 120; y += 7)
    for (int x = 0; x < 160; x += 9) {
      const TRGB a = t.PixelRGB24(x, y), b = thumb.PixelRGB24(x, y);
      EXPECT_NEAR(a.r, b.r, 4);
      EXPECT_NEAR(a.g, b.g, 4);
      EXPECT_NEAR(a.b, b.b, 4);
    }
}

}  // namespace
}  // namespace pv
