/*
 * Checks the resize dialog and ResampleTarget. ResampleTarget turns units, the keep-proportions
 * flag, the leading side, the two field values and an image's size into a target width and height,
 * with -1 marking the side the proportions settle. TResizeDialog::FormShow reads the settings and
 * the first image and says what the form does next: stay idle, start its timer for a thumbnail
 * run, or close. The field handlers keep width and height tied to the first image's proportions,
 * clamped to the up-down range. Run resizes each file from its own size, steps PBS three times per
 * file and writes beside the source or into the settings' folder.
 */
#include "forms/Resamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "form_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using pvtest::FormFixture;

struct TargetCase {
  TUnits units;
  bool keep;
  TPropTy by;
  int wField, hField, Wk, Hk;
  TResampleTarget expected;
};
class Target : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Target, FollowsUnitsProportionsAndLeadingSide) {
  const auto c = GetParam();
  // With proportions kept, only the leading field counts: 50 percent of a 4000 width is 2000, and
  // the height is -1. Without them, each percent applies to its own side: 25 of 1000 = 250 and 10
  // of 800 = 80.
  const auto t = ResampleTarget(c.units, c.keep, c.by, c.wField, c.hField, c.Wk, c.Hk);
  EXPECT_EQ(t.w, c.expected.w);
  EXPECT_EQ(t.h, c.expected.h);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Target,
    ::testing::Values(TargetCase{unPixels, true, ptByWidth, 800, 600, 4000, 3000, {800, -1}},
                      TargetCase{unPixels, true, ptByWidth, 800, 600, 3000, 4000, {800, -1}},
                      TargetCase{unPixels, true, ptByHeight, 800, 600, 4000, 3000, {-1, 600}},
                      TargetCase{unPixels, false, ptByWidth, 800, 600, 4000, 3000, {800, 600}},
                      TargetCase{unPercent, true, ptByWidth, 50, 50, 4000, 3000, {2000, -1}},
                      TargetCase{unPercent, true, ptByWidth, 50, 50, 1000, 800, {500, -1}},
                      TargetCase{unPercent, true, ptByHeight, 50, 50, 1000, 800, {-1, 400}},
                      TargetCase{unPercent, false, ptByWidth, 25, 10, 1000, 800, {250, 80}},
                      // 2.5 -> 2 and 3.5 -> 4: halves to even
                      TargetCase{unPercent, false, ptByWidth, 50, 50, 5, 7, {2, 4}},
                      // 19000 % of 4000 needs the product in 64 bits... and
                      // fits: 760000
                      TargetCase{unPercent, false, ptByWidth, 19000, 1, 4000, 300, {760000, 3}}));

class Resize : public FormFixture {
 protected:
  // OkEnabled off marks thumbnail mode; FormShow's answer is kept in after_ for the tests.
  std::unique_ptr<TResizeDialog> Open(const std::vector<std::string>& paths, bool thumbnails) {
    auto d = std::make_unique<TResizeDialog>();
    d->Spisok = Select(paths);
    d->OkEnabled = !thumbnails;
    after_ = d->FormShow();
    return d;
  }
  TResizeDialog::TAfterShow after_{};
};

TEST_F(Resize, InitialisesFromTheFirstImage) {
  settings_.ResampleFilterIndex = 5;
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 40, 30);
  auto d = Open({a, a, a}, false);
  EXPECT_EQ(after_, TResizeDialog::TAfterShow::Idle);
  EXPECT_EQ(d->Width(), 40);
  EXPECT_EQ(d->Height(), 30);
  EXPECT_DOUBLE_EQ(d->AspectRatio(), 40.0 / 30.0);
  EXPECT_EQ(d->Edc(), unPixels);
  EXPECT_EQ(d->PropTy, ptByWidth);
  EXPECT_TRUE(d->KPR());
  EXPECT_EQ(d->ReFil, 5);
  // The caption counts the first image out of the three selected.
  EXPECT_EQ(d->Caption, "Изменение размера 1 из 3 фото");
}

TEST_F(Resize, FilterIndexOutOfRangeSelectsNothing) {
  settings_.ResampleFilterIndex = 9;
  WriteSettings();
  // Index 9 has no filter and maps to -1.
  EXPECT_EQ(Open({MakeSource("a.bmp", 4, 3)}, false)->ReFil, -1);
}

// Switching 4000 x 3000 from 800 x 600 pixels to percent and back.
TEST_F(Resize, UnitSwitchingRoundTrips) {
  const std::string a = MakeSource("big.jpg", 4000, 3000);
  auto d = Open({a}, false);
  d->Edit1Change(800);
  EXPECT_EQ(d->Height(), 600);
  d->EdcChange(unPercent);
  // 800 of 4000 and 600 of 3000 are both 20 percent.
  EXPECT_EQ(d->Width(), 20);
  EXPECT_EQ(d->Height(), 20);
  d->EdcChange(unPercent);  // the units in effect: nothing changes
  EXPECT_EQ(d->Width(), 20);
  d->Edit1Change(30);  // percent, proportions kept: the same number
  EXPECT_EQ(d->Height(), 30);
  d->Edit1Change(20);
  // Back in pixels, 20 percent of each side gives 800 x 600 again.
  d->EdcChange(unPixels);
  EXPECT_EQ(d->Width(), 800);
  EXPECT_EQ(d->Height(), 600);
}

struct CouplingCase {
  int w, h;
  bool widthField;  // which field is typed into
  int typed, other;
};
class Coupling : public Resize, public ::testing::WithParamInterface<CouplingCase> {};

TEST_P(Coupling, TheOtherFieldFollowsTheFirstImagesProportions) {
  const auto c = GetParam();
  auto d = Open({MakeSource("a.bmp", c.w, c.h)}, false);
  if (c.widthField) {
    d->Edit1Change(c.typed);
    EXPECT_EQ(d->Height(), c.other);
  } else {
    d->Edit2Change(c.typed);
    EXPECT_EQ(d->Width(), c.other);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, Coupling,
                         ::testing::Values(CouplingCase{1000, 333, true, 100, 33},  // 33.3
                                           CouplingCase{1000, 333, false, 100, 300},
                                           CouplingCase{40, 30, true, 2, 2},  // 1.5 -> 2
                                           CouplingCase{40, 30, true, 6, 4},  // 4.5 -> 4
                                           CouplingCase{40, 30, true, 1, 1},  // 0.75 -> 1
                                           CouplingCase{3, 1000, true, 1, 333}));

TEST_F(Resize, FreeProportionsDecoupleAndDisableTheLeadingSide) {
  auto d = Open({MakeSource("a.bmp", 40, 30)}, false);
  d->KPRClick(false);
  EXPECT_FALSE(d->PropTyEnabled());
  // Without proportions, typing a width leaves the height at 30.
  d->Edit1Change(10);
  EXPECT_EQ(d->Height(), 30);
  d->KPRClick(true);
  EXPECT_TRUE(d->PropTyEnabled());
}

TEST_F(Resize, FieldsHoldTheUpDownRange) {
  auto d = Open({MakeSource("a.bmp", 40, 30)}, false);
  // 30000 clamps to kSizeMax and the height follows the clamped width by 30 / 40; 0 clamps up to
  // kSizeMin.
  d->Edit1Change(30000);
  EXPECT_EQ(d->Width(), kSizeMax);
  EXPECT_EQ(d->Height(), 14250);
  d->Edit1Change(0);
  EXPECT_EQ(d->Width(), kSizeMin);
}

struct RunCase {
  TUnits units;
  bool keep;
  TPropTy by;
  int wField, hField;
  std::vector<std::pair<int, int>> sources, results;
};
class Run : public Resize, public ::testing::WithParamInterface<RunCase> {};

// Each image is resized from its own size.
TEST_P(Run, WritesEveryImageAtItsTargetSize) {
  const auto c = GetParam();
  std::vector<std::string> paths;
  for (size_t i = 0; i < c.sources.size(); ++i)
    paths.push_back(
        MakeSource("s" + std::to_string(i) + ".bmp", c.sources[i].first, c.sources[i].second));
  auto d = Open(paths, false);
  d->KPRClick(c.keep);
  // Settings go in before the fields. With proportions kept, the second field can move the first,
  // as in the by-height case where a height of 30 on the 400 x 300 image makes the width 40.
  d->PropTy = c.by;
  d->EdcChange(c.units);
  d->Edit1Change(c.wField);
  d->Edit2Change(c.hField);
  d->Run();
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto out = Load(files_.File("s" + std::to_string(i) + " обработано.bmp"));
    EXPECT_EQ(out->Width(), c.results[i].first) << i;
    EXPECT_EQ(out->Height(), c.results[i].second) << i;
  }
}
// At width 80, the 300 x 400 image gives 80 x 106, where 400 x 80 / 300 is 106.7. At height 30 it
// gives 22 x 30, where 300 x 30 / 400 is 22.5. 50 percent halves each image, and free proportions
// give 17 x 9 outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, Run,
    ::testing::Values(
        // 4000 x 3000 and 3000 x 4000 at width 800, scaled down by ten
        RunCase{unPixels, true, ptByWidth, 80, 60, {{400, 300}, {300, 400}}, {{80, 60}, {80, 106}}},
        RunCase{
            unPercent, true, ptByWidth, 50, 50, {{400, 300}, {100, 80}}, {{200, 150}, {50, 40}}},
        RunCase{unPixels, true, ptByHeight, 80, 30, {{400, 300}, {300, 400}}, {{40, 30}, {22, 30}}},
        RunCase{unPixels, false, ptByWidth, 17, 9, {{40, 30}}, {{17, 9}}}));

// 360 x 250 thumbnails: every one 360 wide, the height from its proportions.
TEST_F(Resize, ThumbnailModeTakesTheSettingsSizeAndStartsItself) {
  settings_.ThumbWidth = 360;
  settings_.ThumbHeight = 250;
  WriteSettings();
  const std::string a = MakeSource("a.jpg", 4000, 3000);
  auto d = Open({a}, true);
  // Thumbnail mode takes the settings' 360 x 250 and asks to start the timer.
  EXPECT_EQ(after_, TResizeDialog::TAfterShow::StartTimer);
  EXPECT_EQ(d->Width(), 360);
  EXPECT_EQ(d->Height(), 250);
  d->Edit1Change(100);  // the handlers are off for good
  EXPECT_EQ(d->Height(), 250);
  d->Edit1Change(360);
  d->Run();
  const auto out = Load(files_.File("a обработано.bmp"));
  EXPECT_EQ(out->Width(), 360);
  // 270 = 3000 x 360 / 4000: the height follows the image, not the 250 field.
  EXPECT_EQ(out->Height(), 270);
}

// A row 0, 100, 200, 50 halved: nearest sampling takes columns 0 and 2,
// the fast linear filter averages columns 0..2 and then takes column 2.
struct FilterCase {
  int settingIndex;
  uint8_t first, second;
};
class Filter : public Resize, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filter, RunsWithTheSelectedMethodOrNearestWithoutOne) {
  const auto c = GetParam();
  settings_.ResampleFilterIndex = c.settingIndex;
  WriteSettings();
  TIEBitmap row(4, 1, ieRGB24);
  const uint8_t v[4] = {0, 100, 200, 50};
  // Each pixel's three bytes get one grey value, so the green channel alone tells the filters
  // apart. The file is written with TImageIO because MakeSource would fill a pattern.
  for (int x = 0; x < 4; ++x) std::memset(row.Scanline(0) + 3 * x, v[x], 3);
  const std::string a = files_.File("row.bmp");
  {
    TImageIO io;
    io.AttachBitmap(&row);
    io.SaveBmpFile(a);
  }
  auto d = Open({a}, false);
  d->Edit1Change(2);
  d->Run();
  const auto out = Load(files_.File("row обработано.bmp"));
  ASSERT_EQ(out->Width(), 2);
  EXPECT_EQ(out->PixelAsRGB(0, 0).g, c.first);
  EXPECT_EQ(out->PixelAsRGB(1, 0).g, c.second);
}
// Index 0 takes the same columns as the out-of-range 9, while index 1 gives the averaged 100.
INSTANTIATE_TEST_SUITE_P(Cases, Filter,
                         ::testing::Values(FilterCase{9, 0, 200}, FilterCase{0, 0, 200},
                                           FilterCase{1, 100, 200}));

TEST_F(Resize, ProgressStepsThreeTimesPerFileAndCaptionsEachFile) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  const std::string b = MakeSource("b.bmp", 8, 6);
  auto d = Open({a, b}, false);
  std::vector<std::pair<int, std::string>> seen;
  d->OnChange = [&] { seen.emplace_back(d->PBS.Position(), d->Caption); };
  d->Run();
  // Two files times three steps make 6. The last change resets the bar to 0, and the one before
  // shows 6 with the caption for file 2 of 2.
  EXPECT_EQ(d->PBS.Max(), 6);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.back().first, 0);
  EXPECT_EQ(seen[seen.size() - 2].first, 6);
  EXPECT_EQ(seen[seen.size() - 2].second, "Изменение размера 2 из 2 фото");
}

TEST_F(Resize, UnreadableFirstFileShowsTheErrorAndCloses) {
  const std::string a = files_.File("a.bmp");
  { std::ofstream(a) << "no image"; }
  // Thumbnail mode with an unreadable first file: FormShow returns Close and shows one error.
  Open({a}, true);
  EXPECT_EQ(after_, TResizeDialog::TAfterShow::Close);
  ASSERT_EQ(messages_.entries.size(), 1u);
  EXPECT_TRUE(messages_.entries[0].error);
}

TEST_F(Resize, UnreadableSettingsShowTheErrorAndStartNoThumbnailRun) {
  settings_.ResampleFilterIndex = 4;
  WriteSettings();
  // The settings just written are removed, so 4 is never read. ReFil is 0, thumbnail mode stays
  // idle and the width comes from the image.
  fs::remove(windir_.File("GeneralUs.cfg"));
  auto d = Open({MakeSource("a.bmp", 40, 30)}, true);
  EXPECT_EQ(after_, TResizeDialog::TAfterShow::Idle);
  EXPECT_EQ(d->ReFil, 0);
  EXPECT_EQ(d->Width(), 40);
  ASSERT_EQ(messages_.entries.size(), 1u);
  // A run still writes, with the factory format and no folder option.
  d->Run();
  // The factory format gives a .jpg.
  EXPECT_EQ(Outputs(files_.path(), {files_.File("a.bmp")}),
            std::vector<std::string>{"a обработано.jpg"});
}

TEST_F(Resize, FormatOutOfRangeWritesNothing) {
  settings_.OutputFormatIndex = 7;
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 8, 6);
  auto d = Open({a}, false);
  // Index 7 has no format, so Run writes nothing.
  d->Run();
  EXPECT_TRUE(Outputs(files_.path(), {a}).empty());
}

TEST_F(Resize, AFailureKeepsTheFilesWrittenSoFar) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  const std::string b = files_.File("b.bmp");
  { std::ofstream(b) << "no image"; }
  auto d = Open({a, b, a}, false);
  // Run throws at b, and the a output written before it stays.
  EXPECT_ANY_THROW(d->Run());
  EXPECT_EQ(Outputs(files_.path(), {a, b}), std::vector<std::string>{"a обработано.bmp"});
}

TEST_F(Resize, OutputsFollowTheFolderOption) {
  pvtest::TempDir out;
  settings_.SaveToFolder = true;
  settings_.OutputFolder = out.path();
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 8, 6);
  // With SaveToFolder on, the output goes to that folder instead of beside the source.
  Open({a}, false)->Run();
  EXPECT_EQ(Outputs(out.path()), std::vector<std::string>{"a обработано.bmp"});
}

}  // namespace
}  // namespace pv
