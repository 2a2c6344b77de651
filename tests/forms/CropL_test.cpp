/*
 * Tests the crop tool's logic without a window. The pure functions are checked with parameterised
 * tables: the proportion rule that sets a rectangle's height from its width, handle hit-testing
 * and dragging, clamping float rectangles to inclusive pixel corners, carrying a rectangle to
 * other images as fractions, and the dimming lookup tables. TCropLaModel is driven in the order a
 * form would use it: FormShow first, then SetSelected or BeginDrag and DragTo, then Button1Click
 * to crop every image or Button2Click to crop the current one and move to the next. CropRun checks
 * each output by comparing every pixel row with the chosen region of its source.
 */
#include "forms/CropL.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "forms_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// ---- the proportion rule

struct ProportionCase {
  const char* name;
  // An index into kCropProportions. Portrait turns the ratio around, so the height becomes longer
  // than the width.
  int entry;
  bool portrait;
  float width;
  float height;  // expected
};

class Proportion : public ::testing::TestWithParam<ProportionCase> {};

TEST_P(Proportion, HeightFollowsTheWidth) {
  const ProportionCase& c = GetParam();
  // The rectangle starts 40 high, and the expected height replaces bottom minus top while left and
  // right stay put. Portrait multiplies by the ratio instead of dividing: 400 x 1.618 = 647.2
  // gives 647, whereas landscape 10x15 gives 400 / 1.5 = 266.67, or 267. Ties round to even.
  const TCropRect r =
      ApplyProportion({100, 50, 100 + c.width, 90}, c.entry, c.portrait, true, true);
  EXPECT_EQ(r.bottom - r.top, c.height);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right, 100 + c.width);
}

// Heights worked out by hand: 400 / 1.33 = 300.75, 400 * 1.5 = 600,
// 400 / 1.44444 = 276.92, 400 / 1.618 = 247.2, 400 / 1.25 = 320,
// 50 / 1.25 = 40, 10 / 4 ... and one tie: 3 / 1.5 = 2 exactly.
INSTANTIATE_TEST_SUITE_P(
    CropL, Proportion,
    ::testing::Values(ProportionCase{"Free", 0, false, 400, 40},
                      ProportionCase{"Square", 1, false, 400, 400},
                      ProportionCase{"Monitor", 3, false, 400, 301},
                      ProportionCase{"Photo10x15Portrait", 5, true, 400, 600},
                      ProportionCase{"Photo10x15", 5, false, 400, 267},
                      ProportionCase{"Photo9x13", 4, false, 400, 277},
                      ProportionCase{"Golden", 9, false, 400, 247},
                      ProportionCase{"GoldenPortrait", 9, true, 400, 647},
                      ProportionCase{"Video", 8, false, 400, 320},
                      ProportionCase{"Photo15x21", 6, false, 7, 5},     // 5.0
                      ProportionCase{"TieToEven", 1, false, 2.5f, 2},   // 2.5 -> 2
                      ProportionCase{"TieToEvenUp", 1, false, 3.5f, 4}  // 3.5 -> 4
                      ),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CropProportions, TableHoldsTheStoredDecimals) {
  // The ratios are stored as decimals such as 1.33 rather than 4/3, which is why Monitor gives 301
  // and not 300.
  EXPECT_EQ(kCropProportions[3].ratio, 1.33);
  EXPECT_EQ(kCropProportions[4].ratio, 1.44444);
  EXPECT_EQ(kCropProportions[9].ratio, 1.618);
  EXPECT_STREQ(kCropProportions[0].text, "Любые");
  EXPECT_STREQ(kCropProportions[8].text, "Видео 720:576");
}

TEST(CropProportions, OnlyResizingWithAButtonHeldFollowsTheRule) {
  const TCropRect r{0, 0, 400, 100};
  // The rule applies only when both trailing flags are true. A 400-wide square then ends at bottom
  // 400.
  EXPECT_EQ(ApplyProportion(r, 1, false, false, true), r);
  EXPECT_EQ(ApplyProportion(r, 1, false, true, false), r);
  EXPECT_EQ(ApplyProportion(r, 1, false, true, true).bottom, 400);
}

// Moving never changes the size, whatever the proportion.
class MoveKeepsSize : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(MoveKeepsSize, ForEveryEntry) {
  TSelectionList none;
  TCropLaModel model(none);
  model.SetProportion(std::get<0>(GetParam()));
  model.SetPortrait(std::get<1>(GetParam()));
  const TCropRect start{10, 20, 110, 70};
  model.SetSelected(start);
  // (60, 45) lies inside the rectangle and beyond the 3-pixel tolerance of every edge, so the grab
  // is a move.
  ASSERT_EQ(model.BeginDrag(60, 45, 3), TCropHandle::Move);
  model.DragTo(83.5f, 12.25f);
  const TCropRect r = model.Selected();
  EXPECT_EQ(r.Width(), start.Width());
  EXPECT_EQ(r.Height(), start.Height());
  // The drag offset is (23.5, -32.75), so left goes from 10 to 33.5 and top from 20 to -12.75. The
  // rectangle is not clamped to the image while moving.
  EXPECT_EQ(r.left, 33.5f);
  EXPECT_EQ(r.top, -12.75f);
}
// Runs over every proportion index in both orientations.
INSTANTIATE_TEST_SUITE_P(CropL, MoveKeepsSize,
                         ::testing::Combine(::testing::Range(0, kCropProportionCount),
                                            ::testing::Bool()));

// ---- the rubber band's handles

struct HandleCase {
  const char* name;
  float x, y;
  TCropHandle handle;
  float dx, dy;
  // The handle expected at (x, y), the drag offset, and the resulting rectangle.
  TCropRect after;  // with "Любые"
};

class Handles : public ::testing::TestWithParam<HandleCase> {};

TEST_P(Handles, GrabAndDrag) {
  const HandleCase& c = GetParam();
  const TCropRect start{100, 100, 300, 200};
  // With a tolerance of 4, points within 4 pixels of a corner or an edge select it. (102, 98)
  // therefore grabs the top-left corner, while (50, 150) misses everything and nothing moves.
  EXPECT_EQ(HitHandle(start, c.x, c.y, 4), c.handle);
  EXPECT_EQ(DragRect(start, c.handle, c.dx, c.dy), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    CropL, Handles,
    ::testing::Values(
        HandleCase{"TopLeft", 102, 98, TCropHandle::TopLeft, -10, -20, {90, 80, 300, 200}},
        HandleCase{"BottomRight", 299, 203, TCropHandle::BottomRight, 5, 6, {100, 100, 305, 206}},
        HandleCase{"TopRight", 300, 100, TCropHandle::TopRight, 1, 1, {100, 101, 301, 200}},
        HandleCase{"BottomLeft", 100, 200, TCropHandle::BottomLeft, 1, 1, {101, 100, 300, 201}},
        HandleCase{"Left", 97, 150, TCropHandle::Left, 50, 0, {150, 100, 300, 200}},
        HandleCase{"Right", 303, 150, TCropHandle::Right, -30, 9, {100, 100, 270, 200}},
        HandleCase{"Top", 200, 104, TCropHandle::Top, 3, -4, {100, 96, 300, 200}},
        HandleCase{"Bottom", 200, 200, TCropHandle::Bottom, 0, 10, {100, 100, 300, 210}},
        HandleCase{"Inside", 200, 150, TCropHandle::Move, -100, -100, {0, 0, 200, 100}},
        HandleCase{"Outside", 50, 150, TCropHandle::None, 10, 10, {100, 100, 300, 200}},
        // An edge dragged past the opposite one stops one pixel short.
        HandleCase{"RightPastLeft", 300, 150, TCropHandle::Right, -500, 0, {100, 100, 101, 200}},
        HandleCase{"TopPastBottom", 200, 100, TCropHandle::Top, 0, 500, {100, 199, 300, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CropDrag, RightHandleWithSquareResizesByTheRule) {
  TSelectionList none;
  TCropLaModel model(none);
  model.SetProportion(1);
  model.SetSelected({100, 100, 300, 180});
  // The right edge is grabbed at x 300. Dragging it to 500 makes the width 400, and the square
  // rule sets the bottom at 100 + 400 = 500.
  ASSERT_EQ(model.BeginDrag(300, 140, 2), TCropHandle::Right);
  model.DragTo(500, 160);
  EXPECT_EQ(model.Selected(), (TCropRect{100, 100, 500, 500}));
  // A change of the list takes effect at the next resize.
  model.SetProportion(3);
  EXPECT_EQ(model.Selected().Height(), 400);
  model.DragTo(500, 150);
  // After the list change, the next drag applies 400 / 1.33 = 300.75, which rounds to 301.
  EXPECT_EQ(model.Selected().Height(), 301);
  model.SetPortrait(true);
  model.SetProportion(5);
  model.DragTo(500, 150);
  // With portrait set and entry 5 chosen, the next drag gives 400 x 1.5 = 600.
  EXPECT_EQ(model.Selected().Height(), 600);
}

// ---- clamping and the relative rectangle

struct ClampCase {
  const char* name;
  TCropRect rect;
  int w, h;
  // Inclusive integer pixel corners, within 0 to size minus 1.
  TCropCorners corners;
};

class Clamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamp, CornersInsideTheImage) {
  const ClampCase& c = GetParam();
  // Halves round to even (2.5 to 2, 3.5 to 4, 10.5 to 10, 11.5 to 12), and negative coordinates
  // clamp to 0.
  EXPECT_EQ(ClampAndRound(c.rect, c.w, c.h), c.corners);
}

INSTANTIATE_TEST_SUITE_P(
    CropL, Clamp,
    ::testing::Values(
        ClampCase{"Inside", {300, 200, 2700, 1800}, 3000, 2000, {300, 200, 2700, 1800}},
        ClampCase{"HalvesToEven", {2.5f, 3.5f, 10.5f, 11.5f}, 20, 20, {2, 4, 10, 12}},
        ClampCase{"PartlyLeftAbove", {-10, -5, 20, 20}, 30, 30, {0, 0, 20, 20}},
        // The far edge is one past the last pixel; Crop's
        // corners are inclusive.
        ClampCase{"PastFarEdges", {5, 5, 40, 41}, 30, 30, {5, 5, 29, 29}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RelativeCase {
  const char* name;
  int w, h;
  TCropCorners corners;
};

class Relative : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(Relative, FromTheFirstImage) {
  const RelativeCase& c = GetParam();
  // The rectangle becomes fractions of 3000 x 2000, such as 300 / 3000 = 0.1. Each axis is then
  // scaled on its own, so on 2000 x 3000 the left edge is 0.1 x 2000 = 200 and the top is 0.1 x
  // 3000 = 300.
  const TCropFractions f = RelativeRect({300, 200, 2700, 1800}, 3000, 2000);
  EXPECT_EQ(CornersFor(f, c.w, c.h), c.corners);
}

INSTANTIATE_TEST_SUITE_P(CropL, Relative,
                         ::testing::Values(RelativeCase{"Same", 3000, 2000, {300, 200, 2700, 1800}},
                                           RelativeCase{
                                               "Portrait", 2000, 3000, {200, 300, 1800, 2700}},
                                           RelativeCase{"Half", 1500, 1000, {150, 100, 1350, 900}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CropRelative, WholeImageStaysInsideEveryImage) {
  // A rectangle larger than the image clamps, so the far corners land on the last pixel of any
  // image size, for example 16 and 8 on a 17 x 9 image.
  const TCropFractions f = RelativeRect({-4, -4, 1000, 1000}, 300, 200);
  EXPECT_EQ(CornersFor(f, 300, 200), (TCropCorners{0, 0, 299, 199}));
  EXPECT_EQ(CornersFor(f, 17, 9), (TCropCorners{0, 0, 16, 8}));
}

// ---- the dimmed display

TEST(CropDim, WorkedValues) {
  // c + (-130 c) / 255 truncated: 255 -> 125, 100 -> 50 (-50.98 -> -50),
  // 1 -> 1 (-0.5 -> 0); inside c + (190 c) / 255: 125 -> 218, 50 -> 87.
  EXPECT_EQ(DimValue(255), 125);
  EXPECT_EQ(DimValue(100), 50);
  EXPECT_EQ(DimValue(1), 1);
  EXPECT_EQ(DimValue(0), 0);
  EXPECT_EQ(BrightValue(125), 218);
  EXPECT_EQ(BrightValue(50), 87);
  // Brightening the dimmed 255 gives 218, not 255, so the two steps do not undo each other.
  EXPECT_EQ(BrightValue(DimValue(255)), 218);
  // The tables hold the functions' values for every byte, and dimming never brightens a value.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(DimTables().dim[size_t(c)], DimValue(uint8_t(c)));
    EXPECT_EQ(DimTables().bright[size_t(c)], BrightValue(uint8_t(c)));
    EXPECT_LE(DimValue(uint8_t(c)), c);
  }
}

// ---- the runs over the files

class CropRun : public FormRun {
 protected:
  // The expected result: the corners' rectangle of the source, inclusive.
  void ExpectCrop(const std::string& file, const std::string& source, TCropCorners c) {
    TIEBitmap got, src;
    Load(file, got);
    Load(source, src);
    // The output must be exactly the size of the inclusive corners.
    ASSERT_EQ(got.Width(), c.x2 - c.x1 + 1) << file;
    ASSERT_EQ(got.Height(), c.y2 - c.y1 + 1) << file;
    // Each output row must match the source row shifted down by y1, starting 3 x x1 bytes in,
    // which assumes 3 bytes per pixel.
    for (int y = 0; y < got.Height(); ++y)
      ASSERT_EQ(std::memcmp(got.Scanline(y), src.Scanline(y + c.y1) + 3 * c.x1, 3 * got.Width()), 0)
          << file << " row " << y;
  }
};

TEST_F(CropRun, FirstShowingPlacesTheRectangle) {
  const std::string a = MakeSource("a.bmp", 170, 34);
  // The same file is listed twice, so the caption counts 2 images and processing everything is
  // offered.
  TCropLaModel form(Select({a, a}));
  EXPECT_TRUE(form.FormShow());
  // From a 170 x 34 image, the first rectangle is inset by 10 horizontally and 2 vertically on
  // each side.
  EXPECT_EQ(form.Selected(), (TCropRect{10, 2, 160, 32}));
  EXPECT_EQ(form.Caption(), "Обрезка изображения 1 из 2");
  EXPECT_TRUE(form.ProcessAllEnabled());
  EXPECT_EQ(form.ProgressMax(), 2);
}

TEST_F(CropRun, ThreeImagesAllAtOnce) {
  const std::string a = MakeSource("a.bmp", 300, 200, 1), b = MakeSource("b.bmp", 200, 300, 2),
                    c = MakeSource("c.bmp", 150, 100, 3);
  TCropLaModel form(Select({a, b, c}));
  form.FormShow();
  form.SetSelected({30, 20, 270, 180});
  // Crop all applies the rectangle as fractions of the first image: 200 x 300 gives {20, 30, 180,
  // 270} and 150 x 100 gives {15, 10, 135, 90}. Progress ends at 3.
  form.Button1Click();
  const std::vector<TCropCorners> want = {
      {30, 20, 270, 180}, {20, 30, 180, 270}, {15, 10, 135, 90}};
  EXPECT_EQ(form.Crops(), want);
  ExpectCrop(Out("a"), a, want[0]);
  ExpectCrop(Out("b"), b, want[1]);
  ExpectCrop(Out("c"), c, want[2]);
  EXPECT_EQ(form.ProgressPosition(), 3);
}

TEST_F(CropRun, OkThenAllUsesTheRectangleAsPlacedOnTheSecondImage) {
  const std::string a = MakeSource("a.bmp", 100, 80, 1), b = MakeSource("b.bmp", 200, 100, 2),
                    c = MakeSource("c.bmp", 100, 50, 3);
  TCropLaModel form(Select({a, b, c}));
  form.FormShow();
  form.SetSelected({10, 10, 60, 40});
  // OK on an image that is not the last crops it, moves to the next one and returns false.
  EXPECT_FALSE(form.Button2Click());
  EXPECT_EQ(form.Caption(), "Обрезка изображения 2 из 3");
  // The rectangle keeps its coordinates on the next image.
  EXPECT_EQ(form.Selected(), (TCropRect{10, 10, 60, 40}));
  EXPECT_EQ(form.ImageWidth(), 200);
  form.SetSelected({20, 10, 120, 60});
  form.Button1Click();
  // The remaining image c (100 x 50) takes b's fractions from 200 x 100: 20 / 200 = 0.1 gives 10,
  // 10 / 100 gives 5, 120 / 200 gives 60 and 60 / 100 gives 30.
  const std::vector<TCropCorners> want = {{10, 10, 60, 40}, {20, 10, 120, 60}, {10, 5, 60, 30}};
  EXPECT_EQ(form.Crops(), want);
  ExpectCrop(Out("a"), a, want[0]);
  ExpectCrop(Out("b"), b, want[1]);
  ExpectCrop(Out("c"), c, want[2]);
}

TEST_F(CropRun, OneImageOkWritesAndCloses) {
  const std::string a = MakeSource("a.bmp", 40, 30);
  TCropLaModel form(Select({a}));
  form.FormShow();
  // With a single image, processing all is not offered.
  EXPECT_FALSE(form.ProcessAllEnabled());
  form.SetSelected({-5, 3.4f, 100, 20.5f});
  // On the last image OK returns true. The corners clamp to {0, 3, 39, 20}: 3.4 becomes 3, the tie
  // 20.5 goes to even 20, and 100 becomes the last pixel 39.
  EXPECT_TRUE(form.Button2Click());
  ExpectCrop(Out("a"), a, {0, 3, 39, 20});
  EXPECT_EQ(form.Written(), std::vector<std::string>{Out("a")});
}

TEST_F(CropRun, AFailedWriteLeavesTheImageUncropped) {
  const std::string a = MakeSource("a.bmp", 40, 30), b = MakeSource("b.bmp", 20, 20);
  TCropLaModel form(Select({a, b}));
  form.FormShow();
  // Without the parameter file, saving throws. The model stays on image 0 with its size unchanged
  // and writes nothing.
  fs::remove(windir_.File("Formats.lvs"));
  form.SetSelected({5, 5, 15, 15});
  EXPECT_ANY_THROW(form.Button2Click());
  EXPECT_EQ(form.Position(), 0);
  EXPECT_EQ(form.ImageWidth(), 40);
  EXPECT_EQ(form.ImageHeight(), 30);
  EXPECT_FALSE(fs::exists(Out("a")));
  TIOParamsVals params;
  params.TiffImageDescription = "обработано";
  // Once the file is restored, the same OK crops a and moves on to b, so it returns false.
  params.SaveParamFile(windir_.File("Formats.lvs"));
  EXPECT_FALSE(form.Button2Click());
  ExpectCrop(Out("a"), a, {5, 5, 15, 15});
}

TEST_F(CropRun, ClosingEmptiesTheDisplay) {
  const std::string a = MakeSource("a.bmp", 40, 30);
  TCropLaModel form(Select({a}));
  form.FormShow();
  // Closing clears both the selection and the displayed image.
  form.FormClose();
  EXPECT_FALSE(form.HasSelection());
  EXPECT_EQ(form.ImageWidth(), 0);
}

}  // namespace
}  // namespace pv
