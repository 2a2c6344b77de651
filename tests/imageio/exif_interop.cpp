// EXIF thumbnails through a JPEG to JPEG conversion, made and checked by
// peers: ImageMagick writes the photo and the thumbnail, exiftool puts the
// thumbnail into the photo's EXIF block and reads it back from our output.
// A missing peer skips the test.
#include <gtest/gtest.h>

#include "imageio/exif.h"
#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::kConvert;
using pvtest::Q;

pvtest::ShellResult Shell(const std::string& command) {
  return pvtest::Capture(command + " 2>&1");
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return m.Data();
}

struct ThumbnailCase {
  const char* name;
  int quality;  // of a 640 x 480 plasma: 70 gives about 29 KB, 88 about 60 KB, 90 110 KB
  bool fits;    // whether it fits one APP1 marker beside the tags
};

class ExifThumbnailPeers : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(ExifThumbnailPeers, ConversionCarriesTheThumbnailByteForByte) {
  if (!pvtest::HaveTool(kConvert) || !pvtest::HaveTool("exiftool"))
    GTEST_SKIP() << "ImageMagick or exiftool is not installed";
  const ThumbnailCase& c = GetParam();
  pvtest::TempDir dir;
  const std::string thumb = dir.File("thumb.jpg"), src = dir.File("src.jpg"),
                    dst = dir.File("dst.jpg");
  ASSERT_EQ(Shell(std::string(kConvert) + " -seed 7 -size 640x480 plasma:red-blue -quality " +
                  std::to_string(c.quality) + " " + Q(thumb))
                .status,
            0);
  ASSERT_EQ(Shell(std::string(kConvert) + " -size 800x600 gradient:gold-teal -quality 85 " + Q(src))
                .status,
            0);
  ASSERT_EQ(
      Shell("exiftool -q -overwrite_original -Make=Acme '-ThumbnailImage<=" + thumb + "' " + Q(src))
          .status,
      0);

  TImageIO io;
  io.LoadImageFile(src);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().ExifMake, "Acme");
  EXPECT_FALSE(io.Params().ExifThumbnail) << "nothing is decoded on load";
  io.SaveJpegFile(dst);
  ASSERT_FALSE(io.Aborting());

  const pvtest::ShellResult make = Shell("exiftool -s3 -Make " + Q(dst));
  EXPECT_EQ(make.out, "Acme\n");
  // Standard output only: exiftool warns on standard error.
  const pvtest::ShellResult extract =
      pvtest::Capture("exiftool -b -ThumbnailImage " + Q(dst) + " 2>/dev/null");
  const std::vector<uint8_t> back(extract.out.begin(), extract.out.end());
  if (c.fits) {
    EXPECT_EQ(back, FileBytes(thumb)) << c.name;
  } else {
    EXPECT_TRUE(back.empty()) << c.name;
  }
  const pvtest::ShellResult warnings = Shell("exiftool -validate -warning -a " + Q(dst));
  EXPECT_EQ(warnings.out.find("Error"), std::string::npos) << warnings.out;
}

INSTANTIATE_TEST_SUITE_P(Peer, ExifThumbnailPeers,
                         ::testing::Values(ThumbnailCase{"small", 70, true},
                                           ThumbnailCase{"sixty_kb", 88, true},
                                           // exiftool spreads a thumbnail this large over two APP1
                                           // markers, which a reader of one marker cannot follow.
                                           ThumbnailCase{"past_one_marker", 90, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
