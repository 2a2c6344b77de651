/*
 * Checks the options dialog's model. PageOperation turns a page index and the slider values into a
 * TPageOperation of four integer arguments and a luminosity. kForm2Sliders holds each slider's
 * range and start, and TForm2Model is driven as the dialog would be: FormShow, then
 * LoadFirstPreview, then slider changes, FlushPreview and the buttons, in that order. Form2Run
 * works out what a written file should hold by loading the source and applying the same operation
 * on a separate TImageProc. It then compares that with the file byte for byte.
 */
#include "forms/Options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "forms_fixture.h"
#include "imageproc/imageprocessor.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using C = TForm2Control;

// ---- the page operations and their arguments

struct OperationCase {
  const char* name;
  int page;
  // The sliders moved before the call; for controls left out, the Untouched cases expect each
  // slider's start value from kForm2Sliders.
  std::vector<std::pair<C, int>> moves;
  TPageOperation expected;
};

// Builds an expected operation; d and lum default to zero, so pages 0 and 1, which use three
// arguments, can be written with three.
TPageOperation Op(int page, int a, int b, int c, int d = 0, double lum = 0) {
  TPageOperation op;
  op.page = page;
  op.args[0] = a;
  op.args[1] = b;
  op.args[2] = c;
  op.args[3] = d;
  op.luminosity = lum;
  return op;
}

class PageOperations : public ::testing::TestWithParam<OperationCase> {};

TEST_P(PageOperations, TakeTheSliderValues) {
  const OperationCase& c = GetParam();
  TForm2Values values;
  // Only the listed controls are set; the rest keep whatever TForm2Values gives them.
  for (auto [control, value] : c.moves) values[control] = value;
  EXPECT_EQ(PageOperation(c.page, values), c.expected);
}

// The cases fix the mapping per page. Page 3 takes CHue, CSat and CLum as luminosity, so 7 becomes
// 7.0. Page 2 puts Kim first and Ula fourth around a fixed 20 and 25. Page 1 negates Red, Green
// and Blue, so Red -255 becomes 255 and Blue 255 becomes -255. Page 0 passes Brid and Contr
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Form2, PageOperations,
    ::testing::Values(
        OperationCase{"ColorizeUntouched", 3, {}, Op(3, 180, 99, 0, 0, 1.0)},
        OperationCase{"ColorizeMoved",
                      3,
                      {{C::CHue, 40}, {C::CSat, 50}, {C::CLum, 7}},
                      Op(3, 40, 50, 0, 0, 7.0)},
        OperationCase{"EnhanceUntouched", 2, {}, Op(2, 60, 20, 25, 2)},
        OperationCase{"EnhanceMoved", 2, {{C::Kim, 80}, {C::Ula, 10}}, Op(2, 80, 20, 25, 10)},
        OperationCase{"RedPlus100", 1, {{C::Red, 100}}, Op(1, -100, 0, 0)},
        OperationCase{"BalanceSignsInverted",
                      1,
                      {{C::Red, -255}, {C::Green, 30}, {C::Blue, 255}},
                      Op(1, 255, -30, -255)},
        OperationCase{
            "BrightnessContrast", 0, {{C::Brid, 512}, {C::Contr, -100}}, Op(0, 512, -100, 0)},
        OperationCase{"BrightnessUntouched", 0, {}, Op(0, 0, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Spot-checks a few ranges and starts, then checks every slider's start against its own min and
// max.
TEST(Form2Sliders, RangesAndStarts) {
  EXPECT_EQ(kForm2Sliders[size_t(C::Brid)].max, 512);
  EXPECT_EQ(kForm2Sliders[size_t(C::Contr)].min, -100);
  EXPECT_EQ(kForm2Sliders[size_t(C::Kim)].start, 60);
  EXPECT_EQ(kForm2Sliders[size_t(C::Ula)].start, 2);
  EXPECT_EQ(kForm2Sliders[size_t(C::CHue)].start, 180);
  EXPECT_EQ(kForm2Sliders[size_t(C::CSat)].start, 99);
  EXPECT_EQ(kForm2Sliders[size_t(C::CLum)].start, 1);
  for (const TSliderInfo& s : kForm2Sliders) {
    EXPECT_LE(s.min, s.start) << s.name;
    EXPECT_LE(s.start, s.max) << s.name;
  }
}

// ---- the runs over the files

class Form2Run : public FormRun {
 protected:
  // What the page operation does to a file, through a processor of its own.
  void Expected(const std::string& source, const TPageOperation& op, TIEBitmap& out) {
    // Loads the source, copies it into the processor's own bitmap with AutoUndo off, applies the
    // operation there and copies the result back into out.
    Load(source, out);
    TImageProc proc;
    proc.AutoUndo = false;
    TIEBitmap& own = proc.IEBitmap();
    own.Assign(out);
    op.ApplyTo(proc);
    out.Assign(own);
  }
  // Both sides come from files at full size, so the written output is compared with the source
  // after the operation.
  void ExpectWritten(const std::string& file, const std::string& source, const TPageOperation& op) {
    TIEBitmap got, want;
    Load(file, got);
    Expected(source, op, want);
    EXPECT_TRUE(SamePixels(got, want)) << file;
  }
};

// Colorize page with no slider moved: OK writes the starts 180, 99 and luminosity 1.0.
TEST_F(Form2Run, ColorizeUntouchedWritesTheDefaults) {
  const std::string a = MakeSource("a.bmp", 20, 10);
  TForm2Model form(Select({a}), 3);
  EXPECT_TRUE(form.FormShow());
  form.LoadFirstPreview();
  EXPECT_TRUE(form.Button1Click());
  ExpectWritten(Out("a"), a, Op(3, 180, 99, 0, 0, 1.0));
}

// The parameter chooses whether Button3Click shows the enhancement before OK.
class Form2Enhance : public Form2Run, public ::testing::WithParamInterface<bool> {};

// Either way the file gets the starts 60 and 2 around the fixed 20 and 25.
TEST_P(Form2Enhance, OkAppliesTheStartValuesWhetherOrNotShown) {
  const std::string a = MakeSource("a.bmp", 70, 20);
  TForm2Model form(Select({a}), 2);
  form.FormShow();
  form.LoadFirstPreview();
  if (GetParam()) form.Button3Click();
  EXPECT_TRUE(form.Button1Click());
  ExpectWritten(Out("a"), a, Op(2, 60, 20, 25, 2));
}
INSTANTIATE_TEST_SUITE_P(Form2, Form2Enhance, ::testing::Bool());

TEST_F(Form2Run, RedPlus100ReachesTheOperationInverted) {
  const std::string a = MakeSource("a.bmp", 12, 9);
  TForm2Model form(Select({a}), 1);
  form.FormShow();
  form.LoadFirstPreview();
  form.ControlChanged(C::Red, 100);
  form.FlushPreview();
  // The preview processor's last undo entry names the call and its arguments, so it shows that Red
  // 100 arrived as -100.
  EXPECT_EQ(form.PreviewProc().UndoCaption(form.PreviewProc().UndoCount() - 1),
            "IntensityRGBall -100,0,0");
  EXPECT_TRUE(form.Button1Click());
  ExpectWritten(Out("a"), a, Op(1, -100, 0, 0));
}

// With one file, process-all stays disabled, the caption counts 1 of 1 and the bar's end is 1. OK
// returns true once the file is written.
TEST_F(Form2Run, OneFileOkWritesAndCloses) {
  const std::string a = MakeSource("a.bmp", 8, 8);
  TForm2Model form(Select({a}), 0);
  form.FormShow();
  EXPECT_FALSE(form.ProcessAllEnabled());
  EXPECT_EQ(form.Caption(), "Обработка изображения 1 из 1");
  EXPECT_EQ(form.ProgressMax(), 1);
  form.LoadFirstPreview();
  EXPECT_TRUE(form.Button1Click());
  EXPECT_EQ(form.ProgressPosition(), 1);
  EXPECT_EQ(form.Written(), std::vector<std::string>{Out("a")});
}

TEST_F(Form2Run, OkThenProcessAllWritesEveryImageAndTheFirstAgain) {
  const std::string a = MakeSource("a.bmp", 30, 20, 1), b = MakeSource("b.bmp", 20, 30, 2),
                    c = MakeSource("c.bmp", 25, 25, 3);
  TForm2Model form(Select({a, b, c}), 0);
  form.FormShow();
  EXPECT_TRUE(form.ProcessAllEnabled());
  form.LoadFirstPreview();
  form.ControlChanged(C::Brid, 40);
  form.FlushPreview();
  // OK on the first of three images writes it and returns false, moving the caption on to image 2
  // of 3.
  EXPECT_FALSE(form.Button1Click());
  EXPECT_EQ(form.Caption(), "Обработка изображения 2 из 3");
  // The first output is replaced by the second run with other values.
  form.ControlChanged(C::Contr, 30);
  // Button4Click writes all three with Brid 40 and Contr 30, a included. Written therefore lists a
  // twice, and only the later values remain in its file.
  form.Button4Click();
  EXPECT_EQ(form.Written(), (std::vector<std::string>{Out("a"), Out("a"), Out("b"), Out("c")}));
  ExpectWritten(Out("a"), a, Op(0, 40, 30, 0));
  ExpectWritten(Out("b"), b, Op(0, 40, 30, 0));
  ExpectWritten(Out("c"), c, Op(0, 40, 30, 0));
  EXPECT_EQ(form.ProgressPosition(), 3);
}

TEST_F(Form2Run, FirstMoveBringsBackTheFullSizeImage) {
  const std::string a = MakeSource("a.bmp", 642, 100, 1), b = MakeSource("b.bmp", 963, 150, 2);
  TForm2Model form(Select({a, b}), 1);
  form.FormShow();
  form.LoadFirstPreview();
  // The first preview: scaled to 321 wide, unadjusted.
  EXPECT_EQ(form.IMV.IEBitmap()->Width(), 321);
  // 100 x 321 / 642 = 50.
  EXPECT_EQ(form.IMV.IEBitmap()->Height(), 50);
  form.ControlChanged(C::Green, -20);
  form.FlushPreview();
  TIEBitmap want;
  // Expected works from the whole 642-wide source, so after the first move the preview is full
  // size again; Green -20 reaches page 1 as 20.
  Expected(a, Op(1, 0, 20, 0), want);
  EXPECT_TRUE(SamePixels(*form.IMV.IEBitmap(), want));
  // The next image is shown at 321 and adjusted with the current values.
  EXPECT_FALSE(form.Button1Click());
  EXPECT_EQ(form.IMV.IEBitmap()->Width(), 321);
  TIEBitmap scaled;
  Load(b, scaled);
  {
    TImageProc proc;
    proc.IEBitmap().Assign(scaled);
    // -1 leaves the height to the proportions: 150 x 321 / 963 = 50.
    proc.Resample(321, -1, rfFastLinear);
    proc.IntensityRGBall(0, 20, 0);
    scaled.Assign(proc.IEBitmap());
  }
  EXPECT_TRUE(SamePixels(*form.IMV.IEBitmap(), scaled));
  // And later moves stay at 321.
  form.ControlChanged(C::Green, 0);
  form.FlushPreview();
  EXPECT_EQ(form.IMV.IEBitmap()->Width(), 321);
}

TEST_F(Form2Run, EnhancementSlidersUndoTheShownEnhancement) {
  const std::string a = MakeSource("a.bmp", 64, 16);
  TForm2Model form(Select({a}), 2);
  form.FormShow();
  form.LoadFirstPreview();
  // Button3Click shows the image enhanced with the starts 60, 20, 25 and 2.
  form.Button3Click();
  TIEBitmap enhanced, plain;
  Expected(a, Op(2, 60, 20, 25, 2), enhanced);
  Load(a, plain);
  EXPECT_TRUE(SamePixels(*form.IMV.IEBitmap(), enhanced));
  form.ControlChanged(C::Kim, 70);
  // Moving Kim queues a page-1 operation with zero arguments, which shows the unenhanced image,
  // while the slider itself keeps 70.
  EXPECT_EQ(form.PendingPreview(), Op(1, 0, 0, 0));
  form.FlushPreview();
  EXPECT_TRUE(SamePixels(*form.IMV.IEBitmap(), plain));
  EXPECT_EQ(form.Values()[C::Kim], 70);
}

TEST_F(Form2Run, ColorizeSlidersActOnlyOnTheirPage) {
  const std::string a = MakeSource("a.bmp", 8, 8);
  TForm2Model other(Select({a}), 0);
  // The page-0 form queues nothing for CHue. On page 3 the move is queued with hue 10 and the
  // other starts, even without FormShow.
  other.ControlChanged(C::CHue, 10);
  EXPECT_FALSE(other.PreviewPending());
  TForm2Model own(Select({a}), 3);
  own.ControlChanged(C::CHue, 10);
  EXPECT_EQ(own.PendingPreview(), Op(3, 10, 99, 0, 0, 1.0));
}

// Slider moves between two updates cost one update, with the latest values.
TEST_F(Form2Run, MovesAreCoalesced) {
  const std::string a = MakeSource("a.bmp", 40, 30);
  TForm2Model form(Select({a}), 0);
  form.FormShow();
  form.LoadFirstPreview();
  // The 51 moves leave one pending update. The second FlushPreview finds nothing and adds none, so
  // the count is one and the image carries 50 and -10.
  for (int v = 1; v <= 50; ++v) form.ControlChanged(C::Brid, v);
  form.ControlChanged(C::Contr, -10);
  form.FlushPreview();
  form.FlushPreview();
  EXPECT_EQ(form.PreviewUpdates(), 1);
  TIEBitmap want;
  Expected(a, Op(0, 50, -10, 0), want);
  EXPECT_TRUE(SamePixels(*form.IMV.IEBitmap(), want));
}

TEST_F(Form2Run, UnreadableSettingsFallBackToTheFactoryValues) {
  // Without the settings file, FormShow returns false and the factory defaults apply.
  fs::remove(windir_.File("GeneralUs.cfg"));
  const std::string a = MakeSource("a.bmp", 8, 8);
  TForm2Model form(Select({a}), 0);
  EXPECT_FALSE(form.FormShow());
  EXPECT_EQ(form.Settings().OutputFormatIndex,
            GeneralSettings::FactoryDefaults().OutputFormatIndex);
  form.LoadFirstPreview();
  EXPECT_TRUE(form.Button1Click());
  // The factory output format writes a .jpg, named with the suffix from the parameter file written
  // in SetUp.
  EXPECT_TRUE(fs::exists(files_.File("a обработано.jpg")));
}

TEST_F(Form2Run, AnUnreadableFileIsAFailureAndWritesNothing) {
  // The file starts with the BMP signature but holds no image.
  const std::string a = files_.File("broken.bmp");
  { std::ofstream(a) << "BMnot an image"; }
  TForm2Model form(Select({a}), 0);
  form.FormShow();
  // OK throws, and no output file is left.
  EXPECT_ANY_THROW(form.Button1Click());
  EXPECT_FALSE(fs::exists(Out("broken")));
}

TEST_F(Form2Run, FormatOutsideTheTableWritesNothing) {
  // Index 7 lies outside the format table: process-all writes nothing, yet the bar still reaches
  // 2.
  settings_.OutputFormatIndex = 7;
  WriteGeneralSettings(windir_.File("GeneralUs.cfg"), settings_);
  const std::string a = MakeSource("a.bmp", 8, 8), b = MakeSource("b.bmp", 8, 8);
  TForm2Model form(Select({a, b}), 0);
  form.FormShow();
  form.Button4Click();
  EXPECT_TRUE(form.Written().empty());
  EXPECT_EQ(form.ProgressPosition(), 2);
}

}  // namespace
}  // namespace pv
