// JPEG and PNG against peer programs: files ImageMagick and exiftool write
// load with the right pixels and fields, and what we write is accepted by
// pngcheck, ImageMagick and exiftool. A missing peer skips its test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "imageio/exif.h"
#include "imageio/imagefileio.h"
#include "imageio/jpegfilt.h"
#include "imageio/pngfilt.h"
#include "imageproc/iebitmap.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::kConvert;
using pvtest::kIdentify;
using pvtest::Pnm;
using pvtest::Q;
using pvtest::ReadPnm;

using Result = pvtest::ShellResult;
// Standard error too: the peers report there.
Result Shell(const std::string& command) {
  // Only the exit status and the captured text come back, and because both streams are merged, the
  // validate check further down also sees anything a peer prints to standard error.
  return pvtest::Capture(command + " 2>&1");
}

// Compares every pixel of the loaded bitmap with a PNM reference and fails if the largest
// single-channel difference anywhere is above tolerance. A tolerance of 0 demands an exact match.
void ExpectSamePixels(const TIEBitmap& im, const Pnm& ref, int tolerance, const std::string& what) {
  ASSERT_EQ(im.Width(), ref.w) << what;
  ASSERT_EQ(im.Height(), ref.h) << what;
  // The reference must hold exactly w x h x channels bytes, or the indexing below would run past
  // its buffer.
  ASSERT_EQ(ref.data.size(), size_t(ref.w) * ref.h * ref.channels) << what;
  int worst = 0;
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) {
      const TRGB c = im.PixelAsRGB(x, y);
      // Offset of pixel (x, y) in the interleaved reference: for w 67 and 3 channels, pixel (2, 1)
      // starts at (1 x 67 + 2) x 3 = 207.
      const uint8_t* r = ref.data.data() + (size_t(y) * ref.w + x) * ref.channels;
      // A one-channel (PGM) reference supplies the same grey value for red, green and blue, so
      // grey loads are checked on all three channels.
      const int rr = r[0], gg = ref.channels == 3 ? r[1] : r[0],
                bb = ref.channels == 3 ? r[2] : r[0];
      // Only the worst channel of the worst pixel is kept, so one number sums up the whole
      // picture.
      const int d = std::max({std::abs(c.r - rr), std::abs(c.g - gg), std::abs(c.b - bb)});
      worst = std::max(worst, d);
    }
  EXPECT_LE(worst, tolerance) << what;
}

// ImageMagick writes each JPEG variant from a swirled gradient, then decodes that same file to an
// sRGB PPM as the reference. The comparison therefore measures only how our decoder differs from
// ImageMagick's on identical bytes, not encoding loss, and the small tolerances allow for that.
TEST(InteropJpeg, ImageMagickFilesLoadWithTheirPixels) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  const struct {
    const char* name;
    const char* args;
    // spp is the component count the loader must report: 1 for grey and 4 for CMYK, even though
    // pixels are compared as RGB.
    int spp;
    int tolerance;
  } cases[] = {
      {"baseline", "-quality 92", 3, 2},
      {"progressive", "-quality 92 -interlace JPEG", 3, 2},
      {"grey", "-colorspace Gray -quality 92", 1, 1},
      {"cmyk", "-colorspace CMYK -quality 95", 4, 3},
  };
  for (const auto& c : cases) {
    const std::string jpg = dir.File(std::string(c.name) + ".jpg");
    const std::string ppm = dir.File(std::string(c.name) + ".ppm");
    // Neither 67 nor 45 is a multiple of 8, so the last column and row of blocks are partial.
    ASSERT_EQ(Shell(std::string(kConvert) + " -size 67x45 gradient:orange-navy -swirl 90 " +
                    c.args + " " + Q(jpg))
                  .status,
              0);
    ASSERT_EQ(Shell(std::string(kConvert) + " " + Q(jpg) + " -colorspace sRGB " + Q(ppm)).status,
              0);
    TImageIO io;
    io.LoadImageFile(jpg);
    EXPECT_FALSE(io.Aborting()) << c.name;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.spp) << c.name;
    // PixelAsRGB converts whatever format was loaded, so grey and CMYK results are compared in RGB
    // against the sRGB reference.
    ExpectSamePixels(*io.IEBitmap(), ReadPnm(ppm), c.tolerance, c.name);
  }
}

// ImageMagick writes each PNG kind and a PPM reference of the same file. Pixels must match exactly
// because PNG is lossless; the rgba case also checks the alpha plane byte for byte.
TEST(InteropPng, ImageMagickFilesLoadWithTheirPixels) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  const struct {
    const char* name;
    const char* args;
    int bits, spp;
    bool alpha;
  } cases[] = {
      {"rgb", "PNG24:", 8, 3, false},
      {"rgba", "-alpha set -channel A -fx 'i/w' +channel PNG32:", 8, 4, true},
      {"rgb16", "-depth 16 PNG48:", 16, 3, false},
      {"palette", "-colors 40 PNG8:", 8, 1, false},
      {"grey", "-colorspace Gray -depth 8 PNG:", 8, 1, false},
      {"interlaced", "-interlace PNG PNG24:", 8, 3, false},
  };
  for (const auto& c : cases) {
    const std::string png = dir.File(std::string(c.name) + ".png");
    const std::string ppm = dir.File(std::string(c.name) + ".ppm");
    const std::string args = c.args;
    // The args are split at the last space: the options come before it and the output format
    // prefix after it. For "PNG24:" there is no space, so opts is empty and prefix is the whole
    // string. For "-colors 40 PNG8:", opts is "-colors 40" and prefix is "PNG8:".
    const size_t colon = args.rfind(' ');
    const std::string opts = colon == std::string::npos ? "" : args.substr(0, colon);
    const std::string prefix = colon == std::string::npos ? args : args.substr(colon + 1);
    // The prefix is joined to the quoted path with no space, giving ImageMagick a format-qualified
    // output name.
    ASSERT_EQ(Shell(std::string(kConvert) + " -size 53x31 gradient:yellow-purple -swirl 60 " +
                    opts + " " + prefix + Q(png))
                  .status,
              0)
        << c.name;
    // 16-bit files are compared with their high bytes, which is what loading keeps.
    const std::string depth = c.bits == 16 ? " -depth 16 " : " -depth 8 ";
    // Alpha is dropped from the PPM reference because colour and alpha are checked separately.
    ASSERT_EQ(Shell(std::string(kConvert) + " " + Q(png) + " -alpha off" + depth + Q(ppm)).status,
              0);
    TImageIO io;
    io.LoadImageFile(png);
    EXPECT_FALSE(io.Aborting()) << c.name;
    EXPECT_EQ(io.Params().BitsPerSample, c.bits) << c.name;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.spp) << c.name;
    // Only the rgba case expects an alpha channel; the palette case is written without
    // transparency.
    EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), c.alpha) << c.name;
    ExpectSamePixels(*io.IEBitmap(), ReadPnm(ppm), 0, c.name);
    // -fx 'i/w' sets alpha to the column divided by the width, a left-to-right ramp starting at 0.
    // This makes every column's expected alpha different, so a shifted or mirrored alpha plane
    // fails.
    if (c.alpha) {
      const std::string pgm = dir.File(std::string(c.name) + ".pgm");
      ASSERT_EQ(
          Shell(std::string(kConvert) + " " + Q(png) + " -alpha extract -depth 8 " + Q(pgm)).status,
          0);
      const Pnm a = ReadPnm(pgm);
      TIEBitmap& alpha = io.IEBitmap()->AlphaChannel();
      for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
          ASSERT_EQ(alpha.Scanline(y)[x], a.data[size_t(y) * a.w + x]) << x << "," << y;
    }
  }
}

// Every tag exiftool finds, by name, numbers as numbers (one run: it is slow to start).
std::map<std::string, std::string> Tags(const std::string& file) {
  std::map<std::string, std::string> tags;
  std::istringstream in(Shell("exiftool -n -S -a " + Q(file)).out);
  std::string line;
  while (std::getline(in, line)) {
    // Each -S line is split at the first ": ". For example, "Model: Model 7" gives the key Model
    // and the value "Model 7". Lines without ": " are skipped.
    const size_t colon = line.find(": ");
    // With -a, a tag present in several directories is printed more than once. The count check
    // keeps the first value printed.
    if (colon != std::string::npos && !tags.count(line.substr(0, colon)))
      tags[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return tags;
}

// exiftool adds EXIF and IPTC fields to a plain ImageMagick JPEG, and the loader must surface each
// of them in TIOParamsVals. Orientation#= writes the raw number 6 rather than a text name.
TEST(InteropExif, ExiftoolFieldsLoad) {
  REQUIRE_TOOL(kConvert);
  REQUIRE_TOOL("exiftool");
  pvtest::TempDir dir;
  const std::string jpg = dir.File("tagged.jpg");
  ASSERT_EQ(Shell(std::string(kConvert) + " -size 40x30 gradient:red-blue " + Q(jpg)).status, 0);
  const Result r = Shell(
      "exiftool -q -overwrite_original -Make=Acme -Model='Model 7' -Orientation#=6 "
      "-ExposureTime=0.008 -FNumber=2.8 -ISO=200 -DateTimeOriginal='2024:01:02 03:04:05' "
      "-Artist=Someone -XPTitle=Title -UserComment=hello -XResolution=72 -YResolution=72 "
      "-ResolutionUnit=inches -IPTC:Keywords=one -IPTC:Keywords=two "
      "-IPTC:Caption-Abstract=caption " +
      Q(jpg));
  ASSERT_EQ(r.status, 0) << r.out;
  TImageIO io;
  io.LoadImageFile(jpg);
  ASSERT_FALSE(io.Aborting());
  const TIOParamsVals& p = io.Params();
  EXPECT_TRUE(p.ExifHasData);
  EXPECT_EQ(p.ExifMake, "Acme");
  EXPECT_EQ(p.ExifModel, "Model 7");
  EXPECT_EQ(p.TiffOrientation(), 6);
  EXPECT_DOUBLE_EQ(p.ExifExposureTime, 0.008);
  EXPECT_DOUBLE_EQ(p.ExifFNumber, 2.8);
  // The ISO written by exiftool arrives in the first slot of the ratings array.
  EXPECT_EQ(p.ExifIsoSpeedRatings[0], 200);
  EXPECT_EQ(p.ExifDateTimeOriginal, "2024:01:02 03:04:05");
  EXPECT_EQ(p.ExifArtist, "Someone");
  // XPTitle is held as a UTF-16 string, hence the u"" literal.
  EXPECT_EQ(p.ExifXpTitle, u"Title");
  EXPECT_EQ(p.ExifUserComment, "hello");
  std::vector<std::string> keywords;
  std::string caption;
  // IPTC entries are matched by record and dataset number. 2:25 may repeat, and each occurrence
  // adds a keyword in file order. 2:120 is the caption, and a later one would overwrite an earlier
  // one.
  for (int i = 0; i < p.IptcInfo.Count(); ++i) {
    const auto& rec = p.IptcInfo[i];
    const std::string v(rec.Data.begin(), rec.Data.end());
    if (rec.RecordNumber == 2 && rec.DataSet == 25) keywords.push_back(v);
    if (rec.RecordNumber == 2 && rec.DataSet == 120) caption = v;
  }
  EXPECT_EQ(keywords, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(caption, "caption");
}

// Fills the EXIF, IPTC, thumbnail and resolution fields by hand, saves through our writer, and
// checks that exiftool reads each value back and reports no errors.
TEST(InteropExif, ExiftoolReadsWhatWeWrite) {
  REQUIRE_TOOL("exiftool");
  pvtest::TempDir dir;
  const std::string jpg = dir.File("ours.jpg");
  TImageIO io;
  io.IEBitmap()->Allocate(48, 32, ieRGB24);
  io.IEBitmap()->Fill(0x00336699);
  TIOParamsVals& p = io.Params();
  p.ExifHasData = true;
  p.ExifMake = "Acme";
  p.ExifModel = "Model 7";
  p.SetTiffOrientation(3);
  p.ExifFNumber = 2.8;
  p.ExifExposureTime = 0.008;
  p.ExifExposureBiasValue = -0.7;
  // Both ISO slots are written, and exiftool -n prints the pair as "400 0".
  p.ExifIsoSpeedRatings = {400, 0};
  p.ExifDateTimeOriginal = "2024:01:02 03:04:05";
  p.ExifVersion = "0230";
  p.ExifXpTitle = u"Заголовок";
  // An explicit length of 8 is needed: built from the literal alone, the string would stop at the
  // first NUL. The 8-byte value is the EXIF character-code prefix of UserComment.
  p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.ExifUserComment = "a comment";
  // The thumbnail's pixels are not checked; the test only requires exiftool to find a
  // ThumbnailLength tag.
  p.ExifThumbnail = std::make_unique<TIEBitmap>(16, 12, ieRGB24);
  p.SetDpiX(200);
  p.SetDpiY(200);
  p.IptcInfo.Add(2, 25, {'k', 'w'});
  // 40000 bytes is more than 32767, the largest length an IPTC dataset's plain two-byte length
  // field carries. Getting the caption back whole therefore shows the long entry is written in a
  // form exiftool can read.
  p.IptcInfo.Add(2, 120, std::vector<uint8_t>(40000, 'c'));
  io.SaveJpegFile(jpg);
  ASSERT_FALSE(io.Aborting());
  std::map<std::string, std::string> tag = Tags(jpg);
  // The lambda ignores its file argument and reads the map from the single exiftool run.
  // operator[] yields an empty string for a missing tag, so an absent tag fails as a mismatch
  // rather than a crash.
  const auto Tag = [&](const std::string&, const std::string& name) { return tag[name]; };
  EXPECT_EQ(Tag(jpg, "Make"), "Acme");
  EXPECT_EQ(Tag(jpg, "Model"), "Model 7");
  EXPECT_EQ(Tag(jpg, "Orientation"), "3");
  EXPECT_EQ(Tag(jpg, "FNumber"), "2.8");
  EXPECT_EQ(Tag(jpg, "ExposureTime"), "0.008");
  EXPECT_EQ(Tag(jpg, "ExposureCompensation"), "-0.7");
  EXPECT_EQ(Tag(jpg, "ISO"), "400 0");
  EXPECT_EQ(Tag(jpg, "DateTimeOriginal"), "2024:01:02 03:04:05");
  EXPECT_EQ(Tag(jpg, "XResolution"), "200");
  EXPECT_EQ(Tag(jpg, "XPTitle"), "Заголовок");
  EXPECT_EQ(Tag(jpg, "UserComment"), "a comment");
  EXPECT_EQ(Tag(jpg, "ThumbnailLength").empty(), false);
  EXPECT_EQ(Tag(jpg, "Keywords"), "kw");
  EXPECT_EQ(Tag(jpg, "Caption-Abstract"), std::string(40000, 'c'));
  // Warnings alone are tolerated; only output containing "Error" fails the test.
  const Result warnings = Shell("exiftool -validate -warning -a " + Q(jpg));
  EXPECT_EQ(warnings.out.find("Error"), std::string::npos) << warnings.out;
}

// Our PNG writer saves one picture at each listed depth, colour form and interlace setting.
// pngcheck must accept every file and identify must read its size. Alpha comes from the bitmap's
// alpha channel, so "rgba" still sets 3 samples per pixel.
TEST(InteropPng, PeersAcceptWhatWeWrite) {
  REQUIRE_TOOL("pngcheck");
  REQUIRE_TOOL(kIdentify);
  pvtest::TempDir dir;
  const struct {
    const char* name;
    int bits, spp;
    bool alpha, interlaced;
  } cases[] = {
      {"rgb", 8, 3, false, false},          {"rgba", 8, 3, true, false},
      {"palette8", 8, 1, false, false},     {"palette4", 4, 1, false, false},
      {"grey2", 2, 1, false, false},        {"bilevel", 1, 1, false, false},
      {"palette-alpha", 8, 1, true, false}, {"interlaced", 8, 3, false, true},
      {"grey16", 16, 1, false, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    // rfind with position 0 is a prefix test, true for "grey2" and "grey16".
    const bool grey = name.rfind("grey", 0) == 0;
    TImageIO io;
    TIEBitmap& im = *io.IEBitmap();
    im.Allocate(37, 23, ieRGB24);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        // The value wraps modulo 256: at x 36, y 22 it is 252 + 66 = 318, stored as 62. This
        // spreads many distinct levels across the image.
        const uint8_t v = uint8_t(7 * x + 3 * y);
        // Colour channels stay in range without wrapping: red reaches 6 x 36 = 216 and green 11 x
        // 22 = 242.
        im.SetPixelRGB24(x, y, grey ? TRGB{v, v, v} : TRGB{uint8_t(x * 6), uint8_t(y * 11), v});
      }
    // A transparent block in the corner keeps the alpha plane from being uniformly opaque.
    if (c.alpha) im.AlphaChannel().FillRect(0, 0, 9, 9, 0);
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.spp;
    io.Params().PngInterlaced = c.interlaced;
    // One text entry per file makes pngcheck check the text-writing path as well.
    io.Params().PngTextKeys = {"Title"};
    io.Params().PngTextValues = {"pixverb"};
    const std::string png = dir.File(name + ".png");
    io.SavePngFile(png);
    ASSERT_FALSE(io.Aborting()) << name;
    // pngcheck -q prints only problems, and a nonzero status means it rejected the file.
    const Result check = Shell("pngcheck -q " + Q(png));
    EXPECT_EQ(check.status, 0) << name << ": " << check.out;
    const Result id = Shell(std::string(kIdentify) + " -format '%w %h' " + Q(png));
    // The format string ends without a newline, so the output must equal "37 23" exactly.
    EXPECT_EQ(id.out, "37 23") << name;
  }
}

// Each JpegColorSpace value is saved once and must come back from ImageMagick with the paired
// colour model name. Value 2 is also written progressive, so the progressive writer is covered
// once.
TEST(InteropJpeg, PeersReadWhatWeWrite) {
  REQUIRE_TOOL(kIdentify);
  pvtest::TempDir dir;
  for (const auto& [space, expected] : std::vector<std::pair<uint8_t, std::string>>{
           {0, "sRGB"}, {1, "Gray"}, {2, "sRGB"}, {3, "CMYK"}, {4, "CMYK"}}) {
    TImageIO io;
    io.IEBitmap()->Allocate(41, 27, ieRGB24);
    io.IEBitmap()->Fill(0x00204080);
    io.Params().JpegColorSpace = space;
    io.Params().JpegProgressive = space == 2;
    const std::string jpg = dir.File("c" + std::to_string(space) + ".jpg");
    io.SaveJpegFile(jpg);
    const Result id = Shell(std::string(kIdentify) + " -format '%w %h %[colorspace]' " + Q(jpg));
    EXPECT_EQ(id.out, "41 27 " + expected) << int(space);
  }
}

}  // namespace
}  // namespace pv
