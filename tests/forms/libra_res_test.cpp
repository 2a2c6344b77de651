/*
 * Checks TFileProcessing, the batch dialog that writes every selected file into one target folder,
 * optionally framed with a border and given a shadow, in the output format the settings choose.
 * Open sets the fields the command handler sets and calls FormShow, which reads the settings and
 * the first file to fill ToDir, SFormat and the bar's end. Run then takes the files in order and
 * steps Prog once per file. It throws at the first failure and keeps what it already wrote. Output
 * names join ToDir, the file's stem, the suffix from the parameter file and the format's
 * extension.
 */
#include "forms/LibraRes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "form_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using pvtest::FormFixture;

class FileProcessing : public FormFixture {
 protected:
  // The dialog as the command handler opens it, initialised.
  TFileProcessing Open(const std::vector<std::string>& paths, bool border, bool shadow) {
    TFileProcessing d;
    d.Spisok = Select(paths);
    d.SFormat = 0;
    d.PBorda = border;
    d.PShada = shadow;
    d.FormShow();
    return d;
  }
};

TEST_F(FileProcessing, InitialisesFromTheFirstFileAndTheSettings) {
  settings_.OutputFormatIndex = 3;
  settings_.SaveToFolder = false;
  settings_.OutputFolder = "/elsewhere";  // ignored while the flag is off
  WriteSettings();
  // Two files give the bar an end of 2. ToDir is the first file's folder with a separator added,
  // and format 3 comes from the settings.
  const auto d = Open({files_.File("a.bmp"), files_.File("b.bmp")}, false, false);
  EXPECT_EQ(d.ToDir, files_.path() + "/");
  EXPECT_EQ(d.SFormat, 3);
  EXPECT_EQ(d.Prog.Max(), 2);
  EXPECT_TRUE(messages_.entries.empty());
}

TEST_F(FileProcessing, SaveToFolderReplacesTheTargetFolder) {
  settings_.SaveToFolder = true;
  settings_.OutputFolder = "/somewhere/out";
  WriteSettings();
  // With the flag on, ToDir is the folder exactly as set, with no separator added.
  EXPECT_EQ(Open({files_.File("a.bmp")}, false, false).ToDir, "/somewhere/out");
}

TEST_F(FileProcessing, UnreadableSettingsShowTheErrorAndKeepFolderAndFirstFormat) {
  settings_.OutputFormatIndex = 3;
  settings_.BorderWidth = 25;
  WriteSettings();
  // Truncating the record makes it unreadable. The run shows one error message, takes ToDir from
  // the first file, leaves SFormat at 0 and uses the factory settings.
  fs::resize_file(windir_.File("GeneralUs.cfg"), 291);
  const auto d = Open({files_.File("a.bmp")}, true, false);
  ASSERT_EQ(messages_.entries.size(), 1u);
  EXPECT_TRUE(messages_.entries[0].error);
  EXPECT_EQ(d.ToDir, files_.path() + "/");
  EXPECT_EQ(d.SFormat, 0);
  // The run borders with the factory defaults, not with stray values.
  EXPECT_EQ(d.Settings.BorderWidth, GeneralSettings::FactoryDefaults().BorderWidth);
}

TEST_F(FileProcessing, FormatIndexOutOfRangeSelectsNothingAndWritesNothing) {
  settings_.OutputFormatIndex = 7;
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 8, 6);
  auto d = Open({a}, false, false);
  // Index 7 maps to -1, no format, and Run writes nothing.
  EXPECT_EQ(d.SFormat, -1);
  d.Run();
  EXPECT_TRUE(Outputs(files_.path(), {a}).empty());
}

// The first file's folder ends with a separator, so the target holds two
// in a row; the file still lands in that folder.
TEST_F(FileProcessing, DoubledSeparatorInTheOutputPath) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  auto d = Open({a}, false, false);
  // Format 3 writes a .png.
  d.SFormat = 3;
  EXPECT_EQ(d.OutputPath(a, " обработано"), files_.path() + "//a обработано.png");
  d.Run();
  EXPECT_EQ(Outputs(files_.path(), {a}), std::vector<std::string>{"a обработано.png"});
}

TEST_F(FileProcessing, AllFilesGoToTheFirstFilesFolder) {
  pvtest::TempDir other;
  const std::string a = MakeSource("a.bmp", 8, 6);
  const std::string b = other.File("b.bmp");
  fs::copy_file(a, b);
  auto d = Open({a, b}, false, false);
  d.Run();
  EXPECT_EQ(Outputs(files_.path(), {a}),
            (std::vector<std::string>{"a обработано.bmp", "b обработано.bmp"}));
  // b's own folder gets nothing: both outputs land beside a.
  EXPECT_EQ(Outputs(other.path(), {b}).size(), 0u);
}

TEST_F(FileProcessing, ASuffixWithASeparatorStaysInTheTargetFolder) {
  TIOParamsVals params;
  params.TiffImageDescription = "x/y";
  params.SaveParamFile(windir_.File("Formats.lvs"));
  const std::string a = MakeSource("a.bmp", 8, 6);
  const auto d = Open({a}, false, false);
  // With the description x/y, the expected path keeps only what follows the separator, y.bmp,
  // inside the target folder.
  EXPECT_EQ(d.OutputPath(a, " x/y"), files_.path() + "//y.bmp");
}

struct BorderCase {
  int w, h, setting, b;
};
class Border : public FileProcessing, public ::testing::WithParamInterface<BorderCase> {};

// b = Round(W x setting / 50), halves to even; the frame's thickness comes
// from the width alone.
TEST_P(Border, FramesTheImageInTheBorderColour) {
  const auto c = GetParam();
  settings_.BorderWidth = c.setting;
  settings_.BorderColor = 0x00336699;  // r 0x99, g 0x66, b 0x33
  WriteSettings();
  const std::string a = MakeSource("a.bmp", c.w, c.h);
  auto d = Open({a}, true, false);
  d.Run();
  const auto src = Load(a);
  const auto out = Load(files_.File("a обработано.bmp"));
  ASSERT_EQ(out->Width(), c.w + 2 * c.b);
  ASSERT_EQ(out->Height(), c.h + 2 * c.b);
  const TRGB frame{0x33, 0x66, 0x99};
  // The frame checks are the top-left corner, the left band at mid height and the pixel just past
  // the image's bottom-right corner. With b 0 there is no frame to check.
  if (c.b > 0) {
    EXPECT_EQ(out->PixelAsRGB(0, 0), frame);
    EXPECT_EQ(out->PixelAsRGB(c.b - 1, c.b + c.h / 2), frame);
    EXPECT_EQ(out->PixelAsRGB(c.b + c.w, c.b + c.h), frame);
  }
  // Nine image pixels, shifted by b, must match the source unchanged.
  for (int y : {0, c.h / 2, c.h - 1})
    for (int x : {0, c.w / 3, c.w - 1})
      EXPECT_EQ(out->PixelAsRGB(c.b + x, c.b + y), src->PixelAsRGB(x, y)) << x << "," << y;
}
INSTANTIATE_TEST_SUITE_P(Cases, Border,
                         ::testing::Values(BorderCase{1000, 800, 10, 200},
                                           BorderCase{1000, 800, 1, 20},
                                           BorderCase{25, 10, 1, 0},    // 0.5 -> 0
                                           BorderCase{75, 10, 1, 2},    // 1.5 -> 2
                                           BorderCase{30, 90, 5, 3}));  // tall: from W

struct ShadowCase {
  int w, h;
  int format;  // output format index
  int grow;    // 2 t + Trunc(5 s), at least 1
  int left;    // (grow) div 2: where the image starts
  bool alpha;  // the output keeps the shadow as transparency
  const char* ext;
  int mx, my;  // a margin pixel the shadow does not reach
};
class Shadow : public FileProcessing, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(Shadow, CastsAShadowFlattenedOrKeptByFormat) {
  const auto c = GetParam();
  const std::string a = MakeSource("a.bmp", c.w, c.h);
  auto d = Open({a}, false, true);
  d.SFormat = c.format;
  d.Run();
  const auto out = Load(files_.File(std::string("a обработано") + c.ext));
  ASSERT_EQ(out->Width(), c.w + c.grow);
  ASSERT_EQ(out->Height(), c.h + c.grow);
  EXPECT_EQ(out->HasAlphaChannel(), c.alpha);
  // With alpha, the margin pixel is fully transparent and the image centre, offset by left, is
  // fully opaque.
  if (c.alpha) {
    EXPECT_EQ(out->AlphaChannel().Pixel8(c.mx, c.my), 0);
    EXPECT_EQ(out->AlphaChannel().Pixel8(c.left + c.w / 2, c.left + c.h / 2), 255);
  } else {
    const TRGB corner = out->PixelAsRGB(c.mx, c.my);
    EXPECT_GE(std::min({corner.r, corner.g, corner.b}), 250);  // white, JPEG-close
    // Down-right of the image, inside the shifted silhouette: grey.
    const TRGB shade = out->PixelAsRGB(c.left + c.w + 4, c.left + c.h + 4);
    EXPECT_LT(std::max({shade.r, shade.g, shade.b}), 200);
  }
}
// For 700 x 500, grow = 2 x 8 + 5 x 10 = 66 and left is 33. The last case gets grow 1 from the
// minimum, so (35, 20) is the canvas's bottom-right pixel.
INSTANTIATE_TEST_SUITE_P(Cases, Shadow,
                         ::testing::Values(ShadowCase{700, 500, 1, 66, 33, false, ".jpg", 0,
                                                      0},  // s 10, t 8
                                           ShadowCase{700, 500, 3, 66, 33, true, ".png", 0, 0},
                                           ShadowCase{700, 500, 0, 66, 33, false, ".bmp", 0, 0},
                                           // s = Round(0.5) = 0: a hard silhouette in place, the
                                           // canvas one pixel larger to the right and bottom
                                           ShadowCase{35, 20, 3, 1, 0, true, ".png", 35, 20}));

TEST_F(FileProcessing, BorderFirstThenTheShadowOfTheBorderedImage) {
  settings_.BorderWidth = 1;  // b = 14 for 700: the shadow comes from 728
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 700, 500);
  auto d = Open({a}, true, true);
  d.Run();
  // 728 / 70 = 10.4 -> s 10, t 8, grow 66.
  const auto out = Load(files_.File("a обработано.bmp"));
  // A border of b = Round(700 x 1 / 50) = 14 on each side makes 728 x 528, and the shadow grows
  // that by 66.
  EXPECT_EQ(out->Width(), 728 + 66);
  EXPECT_EQ(out->Height(), 528 + 66);
}

TEST_F(FileProcessing, AFailureStopsAtThatFileAndKeepsTheEarlierOnes) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  const std::string b = files_.File("b.bmp");
  { std::ofstream(b) << "not an image"; }
  const std::string c = MakeSource("c.bmp", 8, 6);
  auto d = Open({a, b, c}, false, false);
  // Run throws at b: a is written, c never is, and the bar stops at 1.
  EXPECT_ANY_THROW(d.Run());
  EXPECT_EQ(Outputs(files_.path(), {a, b, c}), std::vector<std::string>{"a обработано.bmp"});
  EXPECT_EQ(d.Prog.Position(), 1);
}

TEST_F(FileProcessing, AMissingTargetFolderFailsAtTheFirstFile) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  auto d = Open({a}, false, false);
  // A target folder that doesn't exist makes the first write throw, with nothing written.
  d.ToDir = files_.File("missing");
  EXPECT_ANY_THROW(d.Run());
  EXPECT_EQ(Outputs(files_.path(), {a}).size(), 0u);
}

TEST_F(FileProcessing, NeverWritesOverASelectedFile) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  // "x обработано.bmp" is both a source and x's target.
  const std::string x = MakeSource("x.bmp", 8, 6);
  const std::string target = files_.File("x обработано.bmp");
  fs::copy_file(a, target);
  const auto before = fs::file_size(target);
  auto d = Open({target, x}, true, false);
  // x's output path is the first selected file, so Run throws and that file keeps its size.
  EXPECT_ANY_THROW(d.Run());
  EXPECT_EQ(fs::file_size(target), before);
}

TEST_F(FileProcessing, ProgressCountsFilesAndEndsAtZero) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  const std::string b = MakeSource("b.bmp", 8, 6);
  auto d = Open({a, b}, false, false);
  std::vector<int> seen;
  d.OnProgress = [&] { seen.push_back(d.Prog.Position()); };
  d.Run();
  // OnProgress fires after each file's step and once more when the bar is reset to 0 at the end.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
}

}  // namespace
}  // namespace pv
