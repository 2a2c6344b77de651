/*
 * Tests the Photoshop reader by building PSD files in memory with MakePsd from a PsdSpec and
 * passing them to PSDReadFunction. Each decoded pixel is compared with Expected, which recomputes
 * the colour from the same Sample/FloatSample generator and the rules for the file's colour mode.
 * Lab references come from SlowLab, a separate CIE computation, and PsdLevelTo8 and PsdLabToRGB
 * are also checked on their own against worked values. Further tests load fixture files through
 * TImageIO, check native pixel formats, resolution and the format entry, confirm that unreadable
 * files set the abort flag, and exercise PackBits encoding and decoding.
 */
#include "imageio/psdfilt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "imageio/imagefileio.h"
#include "imageio/packbits.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// Appends the low 16 bits of v, high byte first; any higher bits are dropped.
void Be16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// Writes the high half first, so the 32-bit value is stored big-endian.
void Be32(std::vector<uint8_t>& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}

// Lets the tests write colours red first; the braces fill TRGB's members blue first.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// 8-bit sample of channel c at (x, y); 16-bit files store it x 256 + c.
uint8_t Sample(int c, int x, int y) {
  // The uint8_t cast wraps the sum modulo 256: c=1, x=10, y=2 gives 310+34+60=404, stored as 148.
  return uint8_t(x * 31 + y * 17 + c * 60);
}

// 32-bit files store floats a little off the 8-bit level, so that the
// reduction to 8 bits is tested too; below 0 and above 1 they clamp.
float FloatSample(int c, int x, int y) {
  // The offset is +0.3 when x+c is odd and -0.3 when it is even, so a zero sample at an even
  // position becomes slightly negative and clamps to 0.
  return (Sample(c, x, y) + ((x + c) % 2 ? 0.3f : -0.3f)) / 255.0f;
}

// The values are the colour mode numbers stored in the PSD header; 5 and 6 have no name here, and
// 5 is tested as unreadable.
enum Mode {
  kBitmap = 0,
  kGray = 1,
  kIndexed = 2,
  kRGB = 3,
  kCMYK = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9
};

// The defaults describe a 5x3, three-channel, 8-bit RGB file stored uncompressed.
struct PsdSpec {
  int width = 5, height = 3, channels = 3, depth = 8, mode = kRGB;
  bool packbits = false;
  int dpi = 0;  // 0: no resolution resource
  int version = 1;
  int merged = -1;  // version-info resource: -1 none, else its has-real-merged-data byte
};

// Three planes of 256 bytes each (red, green, blue), so entry i is (255-i, i/2, i), which
// Expected's indexed case mirrors.
std::vector<uint8_t> Palette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[i] = uint8_t(255 - i);  // red plane
    p[256 + i] = uint8_t(i / 2);
    p[512 + i] = uint8_t(i);
  }
  return p;
}

// Lays out a 26-byte header, a colour mode data section, image resources, an empty layer section,
// a compression word and planar pixel data, with every length big-endian.
std::vector<uint8_t> MakePsd(const PsdSpec& s) {
  std::vector<uint8_t> b = {'8', 'B', 'P', 'S'};
  Be16(b, s.version);
  // Six reserved bytes, which must be zero.
  b.insert(b.end(), 6, 0);
  Be16(b, s.channels);
  Be32(b, s.height);
  Be32(b, s.width);
  Be16(b, s.depth);
  Be16(b, s.mode);
  // Indexed files need the 768-byte colour table in the colour mode data section.
  if (s.mode == kIndexed) {
    Be32(b, 768);
    const auto p = Palette();
    b.insert(b.end(), p.begin(), p.end());
  } else if (s.mode == kDuotone) {
    // The duotone inks are described here; the reader skips them.
    Be32(b, 10);
    b.insert(b.end(), 10, 0x5A);
  } else {
    // Every other mode gets an empty colour mode data section.
    Be32(b, 0);
  }
  std::vector<uint8_t> res;
  // Resolution resource 0x03ED: horizontal and vertical resolution as 16.16 fixed point (72 dpi is
  // 0x00480000), each followed by two unit words set to 1.
  if (s.dpi) {
    res = {'8', 'B', 'I', 'M'};
    Be16(res, 0x03ED);
    // The resource name is an empty Pascal string: one length byte plus one padding byte to reach
    // an even size.
    res.insert(res.end(), {0, 0});  // empty name, padded
    Be32(res, 16);
    Be32(res, uint32_t(s.dpi) << 16);
    Be16(res, 1);
    Be16(res, 1);
    Be32(res, uint32_t(s.dpi) << 16);
    Be16(res, 1);
    Be16(res, 1);
  }
  // Version-info resource 0x0421 with 6 data bytes: a 4-byte version, the has-real-merged-data
  // byte and a zero pad.
  if (s.merged >= 0) {
    res.insert(res.end(), {'8', 'B', 'I', 'M'});
    Be16(res, 0x0421);
    res.insert(res.end(), {0, 0});
    Be32(res, 6);
    Be32(res, 1);  // version
    res.insert(res.end(), {uint8_t(s.merged), 0});
  }
  // One length covers both resource blocks; it is 0 when neither is requested.
  Be32(b, uint32_t(res.size()));
  b.insert(b.end(), res.begin(), res.end());
  Be32(b, 0);  // no layers
  // Compression word: 0 for raw rows, 1 for PackBits.
  Be16(b, s.packbits ? 1 : 0);
  // Rows are rounded up to whole bytes: width 11 needs 2 bytes at depth 1, 22 at depth 16 and 44
  // at depth 32.
  const size_t rowBytes = size_t((s.width * s.depth + 7) / 8);
  std::vector<std::vector<uint8_t>> rows;
  // Channel-major order: every row of channel 0 comes first, then every row of channel 1, and so
  // on.
  for (int c = 0; c < s.channels; ++c)
    for (int y = 0; y < s.height; ++y) {
      std::vector<uint8_t> row(rowBytes, 0);
      for (int x = 0; x < s.width; ++x) {
        if (s.depth == 1) {
          // Bits are packed most significant first; a set bit is what Expected treats as black.
          if (Sample(c, x, y) & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (s.depth == 8) {
          row[x] = Sample(c, x, y);
        } else if (s.depth == 32) {
          const float f = FloatSample(c, x, y);
          uint32_t v;
          std::memcpy(&v, &f, 4);
          // The float's bit pattern is written big-endian.
          for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(v >> (24 - 8 * k));
        } else {
          // The high byte is the 8-bit sample and the low byte is the channel index (sample 100 on
          // channel 2 gives 0x6402), so a reader that keeps only the high byte gets Sample back.
          const uint32_t v = Sample(c, x, y) * 256u + uint32_t(c);
          row[2 * x] = uint8_t(v >> 8);
          row[2 * x + 1] = uint8_t(v);
        }
      }
      rows.push_back(row);
    }
  // With PackBits, a table of 16-bit byte counts for every row of every channel comes first, then
  // the compressed rows in the same order.
  if (s.packbits) {
    std::vector<std::vector<uint8_t>> packed;
    for (const auto& r : rows) {
      packed.emplace_back();
      PackBitsEncode(r.data(), r.size(), packed.back());
      Be16(b, uint32_t(packed.back().size()));
    }
    for (const auto& p : packed) b.insert(b.end(), p.begin(), p.end());
  } else {
    for (const auto& r : rows) b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// Reference Lab to sRGB: the CIE formulas with the D65 white, written out.
TRGB SlowLab(double l, double a, double b) {
  const auto inv = [](double t) {
    return t * t * t > 216.0 / 24389 ? t * t * t : (116 * t - 16) / (24389.0 / 27);
  };
  const double fy = (l + 16) / 116;
  const double x = 0.950456 * inv(fy + a / 500), y = inv(fy), z = 1.088754 * inv(fy - b / 200);
  const double lin[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                         -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                         0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  int v[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::min(1.0, std::max(0.0, lin[i]));
    const double g = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    v[i] = int(std::lround(g * 255));
  }
  return Rgb(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]));
}

// Channel c at (x, y) as the 8-bit level the rules give for the depth.
int Level8(const PsdSpec& s, int c, int x, int y) {
  // Below 32 bits the level is simply Sample, since 16-bit files carry it in their high byte.
  if (s.depth != 32) return Sample(c, x, y);
  // The nearest 16-bit level, truncated to 8 bits (ImageMagick's reading).
  const double f = std::min(1.0, std::max(0.0, double(FloatSample(c, x, y))));
  // f=2/7 gives level 18724, and 18724/257 = 72.86 truncates to 72.
  return int(std::floor(f * 65535 + 0.5)) / 257;
}

// The colour the reader must give at (x, y), from the mode's rules.
TRGB Expected(const PsdSpec& s, int x, int y) {
  const auto v = [&](int c) { return uint8_t(Level8(s, c, x, y)); };
  switch (s.mode) {
    case kBitmap:
      // A set bit is black, as in Photoshop bitmap mode.
      return (Sample(0, x, y) & 1) ? Rgb(0, 0, 0) : Rgb(255, 255, 255);
    case kGray:
    case kDuotone:
      return Rgb(v(0), v(0), v(0));
    case kMultichannel:
      // With three or more channels the first three are read as RGB; with fewer, the first is
      // shown as grey.
      return s.channels >= 3 ? Rgb(v(0), v(1), v(2)) : Rgb(v(0), v(0), v(0));
    case kIndexed: {
      const int i = Sample(0, x, y);
      return Rgb(uint8_t(255 - i), uint8_t(i / 2), uint8_t(i));
    }
    case kRGB:
      return Rgb(v(0), v(1), v(2));
    case kLab: {
      if (s.depth == 16) {
        // Stored as Sample x 256 + channel: L over 0..65535, a and b about 32768.
        const auto raw = [&](int c) { return Sample(c, x, y) * 256.0 + c; };
        // L maps 0..65535 onto 0..100, and a and b are centred on 32768 with 256 raw steps per
        // unit, so raw 32769 gives a=1/256.
        return SlowLab(raw(0) * 100 / 65535, (raw(1) - 32768) / 256, (raw(2) - 32768) / 256);
      }
      if (s.depth == 32) {
        // Floats as 0..1 levels, a and b about the middle as with 8 bits.
        const auto lv = [&](int c) {
          const double f = std::min(1.0, std::max(0.0, double(FloatSample(c, x, y))));
          // Keeps the fractional 8-bit level (not truncated), so the Lab reference gets the full
          // 16-bit precision.
          return std::floor(f * 65535 + 0.5) / 257;
        };
        return SlowLab(lv(0) * 100 / 255, lv(1) - 128, lv(2) - 128);
      }
      // Eight-bit L maps 0..255 onto 0..100, and a and b are offset by 128.
      return SlowLab(v(0) * 100.0 / 255, v(1) - 128.0, v(2) - 128.0);
    }
    default: {
      // Inverted CMYK: R = C' x K' div 255.
      const int k = v(3);
      // With C'=200 and K'=128, red is 200 x 128 / 255 = 100 after integer division.
      return Rgb(uint8_t(v(0) * k / 255), uint8_t(v(1) * k / 255), uint8_t(v(2) * k / 255));
    }
  }
}

// bitsPerSample and samplesPerPixel are what the reader reports: 8 bits after conversion, and only
// the colour channels, so 4-channel RGB reports 3 and 5-channel CMYK reports 4.
struct ModeCase {
  int mode, channels, depth;
  bool packbits;
  int bitsPerSample, samplesPerPixel;
};

class PsdModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PsdModes, CompositeIsReadByTheModeRules) {
  const ModeCase c = GetParam();
  PsdSpec s;
  // Width 11 makes 1-bit rows span two bytes with padding bits and gives PackBits longer rows to
  // compress.
  s.width = 11;
  s.mode = c.mode;
  s.channels = c.channels;
  s.depth = c.depth;
  s.packbits = c.packbits;
  TMemoryStream in(MakePsd(s));
  TIEBitmap im;
  TIOParamsVals p;
  TProgressRec progress;
  PSDReadFunction(in, im, p, false, progress);
  ASSERT_FALSE(progress.Aborted());
  ASSERT_EQ(im.Width(), 11);
  ASSERT_EQ(im.Height(), 3);
  // Only bitmap mode stays 1-bit; every other mode is converted to 24-bit RGB unless native
  // formats are requested.
  EXPECT_EQ(im.PixelFormat(), c.mode == kBitmap ? ie1bit : ieRGB24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) ASSERT_EQ(im.PixelAsRGB(x, y), Expected(s, x, y)) << x << "," << y;
  EXPECT_EQ(p.Width, 11);
  EXPECT_EQ(p.Height, 3);
  EXPECT_EQ(p.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(p.SamplesPerPixel, c.samplesPerPixel);
  // No resolution resource is written here, and in that case the reader reports 300 dpi.
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.ColorMapCount(), c.mode == kIndexed ? 256 : 0);
}

// Covers every mode with raw and PackBits data, channel counts above what the mode needs, and
// 16-bit and 32-bit depths.
INSTANTIATE_TEST_SUITE_P(
    Modes, PsdModes,
    ::testing::Values(ModeCase{kBitmap, 1, 1, false, 1, 1}, ModeCase{kBitmap, 1, 1, true, 1, 1},
                      ModeCase{kGray, 1, 8, false, 8, 1}, ModeCase{kGray, 2, 8, true, 8, 1},
                      ModeCase{kGray, 1, 16, true, 8, 1}, ModeCase{kIndexed, 1, 8, false, 8, 1},
                      ModeCase{kIndexed, 1, 8, true, 8, 1}, ModeCase{kRGB, 3, 8, false, 8, 3},
                      ModeCase{kRGB, 4, 8, true, 8, 3}, ModeCase{kRGB, 3, 16, false, 8, 3},
                      ModeCase{kRGB, 3, 16, true, 8, 3}, ModeCase{kCMYK, 4, 8, false, 8, 4},
                      ModeCase{kCMYK, 5, 8, true, 8, 4}, ModeCase{kCMYK, 4, 16, true, 8, 4},
                      ModeCase{kDuotone, 1, 8, false, 8, 1}, ModeCase{kDuotone, 2, 16, true, 8, 1},
                      ModeCase{kMultichannel, 1, 8, false, 8, 1},
                      ModeCase{kMultichannel, 2, 16, true, 8, 1},
                      ModeCase{kMultichannel, 3, 8, false, 8, 3},
                      ModeCase{kMultichannel, 5, 8, true, 8, 3}, ModeCase{kLab, 3, 8, false, 8, 3},
                      ModeCase{kLab, 4, 8, true, 8, 3}, ModeCase{kLab, 3, 16, true, 8, 3},
                      ModeCase{kLab, 3, 32, false, 8, 3}, ModeCase{kGray, 1, 32, false, 8, 1},
                      ModeCase{kGray, 2, 32, true, 8, 1}, ModeCase{kRGB, 3, 32, false, 8, 3},
                      ModeCase{kRGB, 4, 32, true, 8, 3}, ModeCase{kCMYK, 4, 32, false, 8, 4},
                      ModeCase{kDuotone, 1, 32, true, 8, 1},
                      ModeCase{kMultichannel, 3, 32, false, 8, 3}));

TEST(PsdMapping, FloatLevelsAreReducedAsImageMagickDoes) {
  // 0..1 over 0..65535 (nearest), then level div 257: ImageMagick shows the
  // float 2/7 (level 18724, 72.86 x 257) as 72 and 0.5 (32768) as 127.
  EXPECT_EQ(PsdLevelTo8(0, 32), 0);
  EXPECT_EQ(PsdLevelTo8(65535, 32), 255);
  EXPECT_EQ(PsdLevelTo8(18724, 32), 72);
  EXPECT_EQ(PsdLevelTo8(32768, 32), 127);
  // An exact multiple of 257 maps back to its level: 128 x 257 gives 128.
  EXPECT_EQ(PsdLevelTo8(128 * 257, 32), 128);
  // Division truncates: 256/257 is 0 and 257 is the first level that gives 1.
  EXPECT_EQ(PsdLevelTo8(256, 32), 0);
  EXPECT_EQ(PsdLevelTo8(257, 32), 1);
  // Stored integers keep their high byte.
  EXPECT_EQ(PsdLevelTo8(0x80FF, 16), 0x80);
  EXPECT_EQ(PsdLevelTo8(0x8000, 16), 0x80);
  EXPECT_EQ(PsdLevelTo8(200 * 257, 8), 200);
}

TEST(PsdMapping, FloatsOutsideZeroToOneAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and negative values read as 0; values above 1, including infinity, read as 255.
  const float values[] = {-0.5f, nan, 0.25f, 1.5f, inf, -inf, 1.0f / 255};
  // 0.25 is level 16384, 63.75 x 257; 1/255 is level 257.
  const uint8_t expected[] = {0, 0, 63, 255, 255, 0, 1};
  PsdSpec s;
  s.mode = kGray;
  s.channels = 1;
  s.depth = 32;
  s.width = 7;
  s.height = 1;
  // A single 7-pixel raw row of floats is 28 bytes at the end of the file, so it can be
  // overwritten in place.
  std::vector<uint8_t> file = MakePsd(s);
  // The pixel data is the last 28 bytes of the file.
  for (int i = 0; i < 7; ++i) {
    uint32_t v;
    std::memcpy(&v, &values[i], 4);
    // Big-endian, as MakePsd writes floats.
    for (int k = 0; k < 4; ++k) file[file.size() - 28 + 4 * i + k] = uint8_t(v >> (24 - 8 * k));
  }
  TMemoryStream in(file);
  TIEBitmap im;
  TIOParamsVals p;
  TProgressRec progress;
  PSDReadFunction(in, im, p, false, progress);
  ASSERT_FALSE(progress.Aborted());
  // Only red is checked because a grey image carries the same level in all three components.
  for (int x = 0; x < 7; ++x) EXPECT_EQ(im.PixelRGB24(x, 0).r, expected[x]) << x;
}

TEST(PsdMapping, LabToSrgbWorkedValues) {
  const struct {
    double l, a, b;
    TRGB rgb;
  } cases[] = {
      {100, 0, 0, Rgb(255, 255, 255)},
      {0, 0, 0, Rgb(0, 0, 0)},
      // Y = ((50 + 16) / 116)^3 = 0.18419; 1.055 x Y^(1/2.4) - 0.055 = 0.4663.
      {50, 0, 0, Rgb(119, 119, 119)},
      // ImageMagick: cielab(54.902,72.5,-67.5) is srgb(190.42,74.07,250.37).
      {54.902, 72.5, -67.5, Rgb(190, 74, 250)},
      // cielab(90.196,-27.5,22.5) is srgb(187.83,240.55,182.93).
      {90.196, -27.5, 22.5, Rgb(188, 241, 183)},
      // Out of gamut: green clamps to 0 (ImageMagick: srgb(98.73,0,246.20)).
      {23.529, 122.5, -117.5, Rgb(99, 0, 246)},
  };
  // Out-of-gamut components are clamped, as the last case's green shows.
  for (const auto& c : cases)
    EXPECT_EQ(PsdLabToRGB(c.l, c.a, c.b), c.rgb) << c.l << " " << c.a << " " << c.b;
}

// The hand-made files of scripts/make_psd_fixtures.py that ImageMagick
// does not read alike: values worked out from the script.
TEST(Psd, HandMadeMultichannelAndDuotone) {
  TImageIO io;
  io.LoadImageFile(std::string(PIXVERB_FIXTURES) + "/psd-multichannel-2.psd");
  ASSERT_FALSE(io.Aborting());
  ASSERT_EQ(io.IEBitmap()->Width(), 8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t g = uint8_t(30 * x + y);  // the first channel; the second is 7
      EXPECT_EQ(io.IEBitmap()->PixelRGB24(x, y), Rgb(g, g, g)) << x << "," << y;
    }
  // Two channels are fewer than three, so the file is read as grey with one sample per pixel.
  EXPECT_EQ(io.Params().SamplesPerPixel, 1);

  io.LoadImageFile(std::string(PIXVERB_FIXTURES) + "/psd-duotone.psd");
  ASSERT_FALSE(io.Aborting());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) {
      // Duotone is shown as grey from its first channel.
      const uint8_t g = uint8_t((x * 37 + y * 71) % 256);
      EXPECT_EQ(io.IEBitmap()->PixelRGB24(x, y), Rgb(g, g, g)) << x << "," << y;
    }
}

TEST(Psd, NativeFormatsKeepGreyAndPalette) {
  const struct {
    int mode, depth;
    TIEBitmapFormat format;
  } cases[] = {{kGray, 8, ie8gray},    {kGray, 16, ie16gray},         {kIndexed, 8, ie8pal},
               {kDuotone, 8, ie8gray}, {kMultichannel, 16, ie16gray}, {kGray, 32, ie16gray}};
  for (const auto& c : cases) {
    PsdSpec s;
    s.mode = c.mode;
    s.channels = 1;
    s.depth = c.depth;
    TMemoryStream in(MakePsd(s));
    TIEBitmap im;
    TIOParamsVals p;
    // Asks the reader to keep grey and palette formats instead of converting to RGB.
    p.NativePixelFormat = true;
    TProgressRec progress;
    PSDReadFunction(in, im, p, false, progress);
    ASSERT_FALSE(progress.Aborted());
    EXPECT_EQ(im.PixelFormat(), c.format);
    // 32-bit data is kept as 16-bit grey, so the reported depth is capped at 16.
    EXPECT_EQ(p.BitsPerSample, std::min(c.depth, 16));
    if (c.format == ie16gray && c.depth == 16) {
      // Channel 0 has a zero low byte, so the stored 16-bit value is exactly Sample x 256.
      EXPECT_EQ(im.Pixel16(2, 1), Sample(0, 2, 1) * 256);
    }
    if (c.format == ie16gray && c.depth == 32) {
      // 0..1 over the whole 16-bit range.
      EXPECT_EQ(im.Pixel16(2, 1), std::lround(FloatSample(0, 2, 1) * 65535.0));
    }
    if (c.format == ie8gray) {
      EXPECT_EQ(im.Pixel8(2, 1), Sample(0, 2, 1));
    }
    if (c.format == ie8pal) {
      EXPECT_EQ(im.Pixel8(2, 1), Sample(0, 2, 1));
      // Palette entry 3 is (255-3, 3/2, 3).
      EXPECT_EQ(im.PaletteEntry(3), Rgb(252, 1, 3));
    }
  }
}

TEST(Psd, ResolutionAndTheFrontEnd) {
  pvtest::TempDir dir;
  PsdSpec s;
  s.dpi = 72;
  s.packbits = true;
  // The upper-case .PDD extension must still be recognised as Photoshop.
  const std::string path = dir.File("picture.PDD");
  TMemoryStream(MakePsd(s)).SaveToFile(path);
  TImageIO io;
  int finished = 0;
  io.OnFinishWork = [&](TImageIO*) { ++finished; };
  io.LoadImageFile(path);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioPSD);
  EXPECT_EQ(io.Params().FileName, path);
  EXPECT_EQ(io.Params().DpiX(), 72);
  EXPECT_EQ(io.Params().DpiY(), 72);
  EXPECT_EQ(io.IEBitmap()->PixelRGB24(4, 2), Expected(s, 4, 2));
  // The finish callback must fire exactly once per load.
  EXPECT_EQ(finished, 1);

  TMemoryStream probe(MakePsd(s));
  EXPECT_TRUE(IsPSD(probe));
  // Probing must leave the stream where it started.
  EXPECT_EQ(probe.Position(), 0);
  const auto entry = FindFileFormatByType(ioPSD);
  ASSERT_TRUE(entry);
  TProgressRec progress;
  entry->WriteFunction(probe, *io.IEBitmap(), io.Params(), progress);
  EXPECT_TRUE(progress.Aborted()) << "the Photoshop entry writes nothing";
}

TEST(Psd, VersionInfoWithRealMergedDataLoads) {
  PsdSpec s;
  s.merged = 1;
  TMemoryStream in(MakePsd(s));
  TIEBitmap im;
  TIOParamsVals p;
  TProgressRec progress;
  PSDReadFunction(in, im, p, false, progress);
  EXPECT_FALSE(progress.Aborted());
  EXPECT_EQ(im.PixelRGB24(1, 2), Rgb(Sample(0, 1, 2), Sample(1, 1, 2), Sample(2, 1, 2)));
}

TEST(Psd, WhatItCannotReadSetsTheAbortFlag) {
  PsdSpec version2, hsb, depth24, indexed16, bitmap32, zip, fewChannels, fewLab, noChannels;
  version2.version = 2;
  hsb.mode = 5;  // no longer a Photoshop mode
  depth24.depth = 24;
  indexed16.mode = kIndexed;
  indexed16.channels = 1;
  indexed16.depth = 16;
  bitmap32.mode = kBitmap;
  bitmap32.channels = 1;
  bitmap32.depth = 32;
  fewChannels.channels = 2;
  fewLab.mode = kLab;
  fewLab.channels = 2;
  noChannels.mode = kMultichannel;
  noChannels.channels = 0;
  std::vector<std::vector<uint8_t>> files = {
      MakePsd(version2), MakePsd(hsb),         MakePsd(depth24), MakePsd(indexed16),
      MakePsd(bitmap32), MakePsd(fewChannels), MakePsd(fewLab),  MakePsd(noChannels)};
  std::vector<uint8_t> z = MakePsd(zip);
  // With default settings the three sections after the 26-byte header each have a zero 4-byte
  // length, so byte 39 is the low byte of the compression word.
  z[26 + 12 + 1] = 2;  // compression 2 (zip), after three empty sections
  files.push_back(z);
  std::vector<uint8_t> truncated = MakePsd(PsdSpec{});
  // Removing 10 bytes cuts into the raw pixel data.
  truncated.resize(truncated.size() - 10);
  files.push_back(truncated);
  PsdSpec noMerged;
  // A zero has-real-merged-data byte means there is no usable composite, which the reader treats
  // as unreadable.
  noMerged.merged = 0;  // the composite would be blank
  files.push_back(MakePsd(noMerged));
  for (size_t i = 0; i < files.size(); ++i) {
    TMemoryStream in(files[i]);
    TIEBitmap im;
    TIOParamsVals p;
    TProgressRec progress;
    PSDReadFunction(in, im, p, false, progress);
    EXPECT_TRUE(progress.Aborted()) << "case " << i;
  }
}

// Apple's published PackBits example.
TEST(PackBits, TheClassicExample) {
  const std::vector<uint8_t> plain = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA,
                                      0xAA, 0xAA, 0x80, 0x00, 0x2A, 0x22, 0xAA, 0xAA,
                                      0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const std::vector<uint8_t> packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                                       0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  std::vector<uint8_t> out;
  PackBitsEncode(plain.data(), plain.size(), out);
  EXPECT_EQ(out, packed);
  std::vector<uint8_t> back(plain.size());
  // Decoding returns the number of bytes written.
  EXPECT_EQ(PackBitsDecode(packed.data(), packed.size(), back.data(), back.size()), plain.size());
  EXPECT_EQ(back, plain);
}

TEST(PackBits, DecodingStopsAtEitherEnd) {
  // A repeat of 128 into 5 bytes, then more: cut at 5.
  const std::vector<uint8_t> run = {0x81, 7, 0x00, 9};
  uint8_t out[5] = {};
  EXPECT_EQ(PackBitsDecode(run.data(), run.size(), out, 5), 5u);
  EXPECT_EQ(out[4], 7);
  // A literal announcing 4 bytes with 2 present; 0x80 is a no-op.
  const std::vector<uint8_t> lit = {0x80, 0x03, 1, 2};
  uint8_t out2[8] = {};
  EXPECT_EQ(PackBitsDecode(lit.data(), lit.size(), out2, 8), 2u);
  EXPECT_EQ(out2[1], 2);
  // Long runs and literals split at 128.
  std::vector<uint8_t> big(300, 5);
  for (int i = 0; i < 130; ++i) big.push_back(uint8_t(i));
  std::vector<uint8_t> enc;
  PackBitsEncode(big.data(), big.size(), enc);
  // The 300-byte run is split into runs of 128, 128 and 44; 0x81 starts the first 128-byte run.
  EXPECT_EQ(enc[0], 0x81);  // 1 - 128
  std::vector<uint8_t> dec(big.size());
  EXPECT_EQ(PackBitsDecode(enc.data(), enc.size(), dec.data(), dec.size()), big.size());
  EXPECT_EQ(dec, big);
}

}  // namespace
}  // namespace pv
