// Photoshop files in the modes ImageMagick reads but does not write (Lab,
// duotone, multichannel, 32-bit float), made by scripts/make_psd_fixtures.py:
// each loads with the pixels ImageMagick itself decodes from it. A missing
// peer skips the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::kConvert;
using pvtest::Q;

struct Case {
  const char* file;
  int tolerance;
};

class PsdImageMagickDecodes : public ::testing::TestWithParam<Case> {};

TEST_P(PsdImageMagickDecodes, LoadsWithThePixelsImageMagickDecodes) {
  if (!pvtest::HaveTool(kConvert)) GTEST_SKIP() << "ImageMagick is not installed";
  const Case& c = GetParam();
  const std::string file = std::string(PIXVERB_FIXTURES) + "/" + c.file;
  pvtest::TempDir dir;
  const std::string rgb = dir.File("peer.rgb");
  // Frame 0 is the composite.
  ASSERT_EQ(std::system((std::string(kConvert) + " " + Q(file + "[0]") +
                         " -colorspace sRGB -depth 8 RGB:" + Q(rgb) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  TMemoryStream m;
  m.LoadFromFile(rgb);
  const std::vector<uint8_t>& ref = m.Data();

  TImageIO io;
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting()) << c.file;
  const TIEBitmap& im = *io.IEBitmap();
  ASSERT_EQ(size_t(im.Width()) * im.Height() * 3, ref.size()) << c.file;
  int worst = 0;
  for (int y = 0; y < im.Height(); ++y)
    for (int x = 0; x < im.Width(); ++x) {
      const uint8_t* r = ref.data() + (size_t(y) * im.Width() + x) * 3;
      const TRGB p = im.PixelAsRGB(x, y);
      worst = std::max({worst, std::abs(p.r - r[0]), std::abs(p.g - r[1]), std::abs(p.b - r[2])});
    }
  EXPECT_LE(worst, c.tolerance) << c.file;
}

INSTANTIATE_TEST_SUITE_P(Peer, PsdImageMagickDecodes,
                         ::testing::Values(
                             // ImageMagick centres a and b half a step off (127.5 for 128):
                             // that moves a colour by up to 2 levels.
                             Case{"psd-lab-8bit.psd", 2}, Case{"psd-lab-16bit-rle.psd", 2},
                             Case{"psd-duotone.psd", 0}, Case{"psd-multichannel-4-rle.psd", 0},
                             Case{"psd-rgb-float.psd", 0}, Case{"psd-gray-float-rle.psd", 0}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace pv
