// BMP, ICO, PSD and PNG files ImageMagick writes load with the pixels
// ImageMagick itself decodes from them, alpha included. A missing peer
// skips the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::FileBytes;
using pvtest::kConvert;
using pvtest::kIdentify;
using pvtest::Q;
using pvtest::Shell;

bool HaveConvert() {
  return std::system("command -v convert-im6.q16 >/dev/null 2>&1") == 0;
}

struct Case {
  const char* name;
  const char* make;  // ImageMagick options and output prefix, before the file name
  const char* ext;
  int tolerance;  // colour difference allowed (CMYK conversions differ by rounding)
  bool alpha;     // whether the loaded image must carry an alpha channel
};

class ImageMagickWrites : public ::testing::TestWithParam<Case> {};

// Source: a swirled gradient, so that every channel takes many levels.
TEST_P(ImageMagickWrites, LoadsWithThePixelsImageMagickDecodes) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick is not installed";
  const Case& c = GetParam();
  pvtest::TempDir dir;
  const std::string file = dir.File(std::string("peer.") + c.ext);
  const std::string rgba = dir.File("peer.rgba");
  ASSERT_EQ(Shell(std::string(kConvert) + " -size 23x9 gradient:gold-teal -swirl 80 -depth 8 " +
                  c.make + Q(file)),
            0);
  // Frame 0 is the first directory entry of an icon and the composite of a PSD.
  ASSERT_EQ(Shell(std::string(kConvert) + " " + Q(file + "[0]") +
                  " -colorspace sRGB -alpha set -depth 8 RGBA:" + Q(rgba)),
            0);
  const std::vector<uint8_t> ref = FileBytes(rgba);

  TImageIO io;
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting()) << c.name;
  const TIEBitmap& im = *io.IEBitmap();
  ASSERT_EQ(size_t(im.Width()) * im.Height() * 4, ref.size()) << c.name;
  EXPECT_EQ(im.HasAlphaChannel(), c.alpha) << c.name;
  TIEBitmap* alpha = im.HasAlphaChannel() ? &const_cast<TIEBitmap&>(im).AlphaChannel() : nullptr;
  int worst = 0, alphaWrong = 0;
  for (int y = 0; y < im.Height(); ++y)
    for (int x = 0; x < im.Width(); ++x) {
      const uint8_t* r = ref.data() + (size_t(y) * im.Width() + x) * 4;
      const int a = alpha ? alpha->Scanline(y)[x] : 255;
      alphaWrong += a != r[3];
      if (r[3] == 0) continue;  // a transparent pixel's colour is free
      const TRGB p = im.PixelAsRGB(x, y);
      worst = std::max({worst, std::abs(p.r - r[0]), std::abs(p.g - r[1]), std::abs(p.b - r[2])});
    }
  EXPECT_LE(worst, c.tolerance) << c.name;
  EXPECT_EQ(alphaWrong, 0) << c.name;
}

const Case kCases[] = {
    {"bmp_v3_24", "-type truecolor BMP3:", "bmp", 0, false},
    {"bmp_v5_24", "-type truecolor BMP:", "bmp", 0, false},
    {"bmp_os2", "-type truecolor BMP2:", "bmp", 0, false},
    {"bmp_rle8", "-colors 200 -type palette -compress rle BMP3:", "bmp", 0, false},
    {"bmp_pal8", "-colors 200 -type palette BMP3:", "bmp", 0, false},
    {"bmp_pal4_grey", "-colorspace gray -colors 16 -type palette BMP3:", "bmp", 0, false},
    {"bmp_two_colour", "-threshold 50% +level-colors navy,yellow -type palette BMP3:", "bmp", 0,
     false},
    {"bmp_black_white", "-threshold 50% -type bilevel BMP3:", "bmp", 0, false},
    {"bmp_565", "-define bmp:subtype=RGB565 BMP:", "bmp", 0, false},
    {"bmp_555", "-define bmp:subtype=RGB555 BMP:", "bmp", 0, false},
    {"bmp_32_alpha", "-alpha set -channel A -fx 'i/w' +channel BMP:", "bmp", 0, true},
    {"bmp_v4_32_alpha",
     "-alpha set -channel A -fx 'j/h' +channel -define bmp:format=bmp4 BMP:", "bmp", 0, true},
    {"bmp_v4_24", "-type truecolor -define bmp:format=bmp4 BMP:", "bmp", 0, false},
    {"bmp_32_opaque", "-alpha set -alpha opaque -define bmp:subtype=ARGB8888 BMP:", "bmp", 0,
     false},
    {"ico_bmp_entry", "-define icon:auto-resize=16 ICO:", "ico", 0, false},
    {"ico_palette_entry", "-colors 16 -type palette -define icon:auto-resize=32 ICO:", "ico", 0,
     false},
    {"ico_alpha_entry",
     "-alpha set -channel A -fx 'i/w' +channel -define icon:auto-resize=16 ICO:", "ico", 0, true},
    {"ico_png_entry", "-resize 256x256! -define icon:auto-resize=256 ICO:", "ico", 0, false},
    {"psd_rgb", "PSD:", "psd", 0, false},
    {"psd_gray", "-colorspace gray PSD:", "psd", 0, false},
    {"psd_cmyk", "-colorspace cmyk PSD:", "psd", 2, false},
    {"psd_bilevel", "-threshold 50% -type bilevel PSD:", "psd", 0, false},
    // 16-bit samples: we keep the high byte, ImageMagick rounds.
    {"psd_gray16", "-colorspace gray -depth 16 PSD:", "psd", 1, false},
    {"jpeg_6x6", "-resize 6x6! -quality 90 JPEG:", "jpg", 2, false},
    {"png_two_colour", "-threshold 50% +level-colors navy,yellow -type palette PNG8:", "png", 0,
     false},
    {"png_grey4", "-colorspace gray -depth 4 PNG:", "png", 0, false},
    {"png_rgb_trns", "-fill red -draw 'point 3,3' -transparent red PNG24:", "png", 0, true},
    {"png_grey_trns",
     "-colorspace gray -depth 8 -fill black -draw 'point 3,3' -transparent black "
     "PNG:",
     "png", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Peer, ImageMagickWrites, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
