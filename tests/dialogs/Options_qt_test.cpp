/*
 * Drives the image adjustment dialog TForm2 through its four pages, each opened by its own command
 * offset. The parameterised test checks, for each page, the size, texts, which tab is visible,
 * slider ranges and defaults, and the first preview, then saves a screenshot. The run tests check
 * that many slider moves make one preview update that reapplies the operation to the full-size
 * source, and that OK writes each image in turn with the page's operation. They also check that a
 * missing settings file reports one error while the dialog still writes its output. Expected
 * pixels come from the source bitmap or from running TImageProc with the dialog's default values.
 */
#include "dialogs/Options_qt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <filesystem>

#include "imagedialog_fixture.h"
#include "imageproc/imageprocessor.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The parameter is the page index, from 0 to 3 through Range(0, 4).
class Form2Qt : public ImageDialogTest, public ::testing::WithParamInterface<int> {};

// The tab texts, in page order.
const char* const kPageTabs[4] = {"Яркость и контраст", "Цветовой баланс", "Улучшение",
                                  "Колоризация"};
// The sliders of each page, by control name, with their label texts.
const std::vector<std::pair<const char*, const char*>> kPageSliders[4] = {
    {{"Brid", "Яркость"}, {"Contr", "Контраст"}},
    {{"Red", "Красный"}, {"Green", "Зелёный"}, {"Blue", "Синий"}},
    {{"Kim", "Качество"}, {"Ula", "Улучшение"}},
    {{"CHue", "Оттенок"}, {"CSat", "Насыщенность"}, {"CLum", "Светлота"}},
};

TEST_P(Form2Qt, ControlsAndTextsOfEachPage) {
  const int page = GetParam();
  const std::string a = MakeScene("a.bmp", 642, 428), b = MakeScene("b.bmp", 300, 200);
  // The command offsets, in page order; the parameter picks the one the dialog is opened with.
  const UINT offsets[4] = {cmdBrightnessContrast, cmdColorBalance, cmdAutoEnhance, cmdColorize};
  ASSERT_TRUE(OpenOptionsDialog(offsets[page], Select({a, b})));
  TForm2* form = nullptr;
  // Finds the visible TForm2 among the top-level widgets; if there were several, the last one
  // would win.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TForm2*>(w); f && f->isVisible()) form = f;
  ASSERT_NE(form, nullptr);
  QPointer<TForm2> guard(form);
  EXPECT_EQ(form->size(), QSize(353, 449));
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Обработка изображения 1 из 2"));
  EXPECT_EQ(form->findChild<QWidget*>("IMV")->size(), QSize(305, 217));
  EXPECT_EQ(form->PB->orientation(), Qt::Vertical);
  EXPECT_EQ(form->PB->maximum(), 2);
  EXPECT_EQ(form->Button1->text(), QString::fromUtf8("ОК"));
  EXPECT_EQ(form->Button2->text(), QString::fromUtf8("Отменить"));
  EXPECT_EQ(form->Button4->text(), QString::fromUtf8("Обработать все"));
  EXPECT_EQ(form->Button3->text(), QString::fromUtf8("Улучшить изображение"));
  EXPECT_TRUE(form->Button4->isEnabled());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(form->VIDPC->tabText(i), QString::fromUtf8(kPageTabs[i]));
    // Only the tab of the opened page is visible, yet the sliders of every page exist and are
    // checked.
    EXPECT_EQ(form->VIDPC->isTabVisible(i), i == page) << i;
    for (auto [name, label] : kPageSliders[i]) {
      auto* slider = form->findChild<QSlider*>(name);
      ASSERT_NE(slider, nullptr) << name;
      // Each slider's label is named "L" plus the slider's name, for example LBrid for Brid.
      EXPECT_EQ(form->findChild<QLabel*>(QString("L") + name)->text(), QString::fromUtf8(label));
    }
  }
  EXPECT_EQ(form->VIDPC->currentIndex(), page);
  EXPECT_EQ(form->Brid->maximum(), 512);
  EXPECT_EQ(form->Contr->minimum(), -100);
  EXPECT_EQ(form->Red->minimum(), -255);
  EXPECT_EQ(form->Kim->value(), 60);
  EXPECT_EQ(form->Ula->value(), 2);
  // Together with CLum, these are the colorize defaults that the run test below reproduces as
  // Colorize(180, 99, 1.0).
  EXPECT_EQ(form->CHue->value(), 180);
  EXPECT_EQ(form->CSat->value(), 99);
  EXPECT_EQ(form->CLum->value(), 1);
  // The first preview: 321 pixels wide, unadjusted.
  EXPECT_EQ(form->Model().IMV.IEBitmap()->Width(), 321);
  // A moved slider on the shown page, so the screenshot shows the page at work.
  const char* moved[4] = {"Brid", "Red", nullptr, "CHue"};
  // Page 3 moves CHue to 200 and pages 0 and 1 move their slider to 60; page 2 has no slider in
  // the list and presses its enhance button instead.
  if (moved[page]) form->findChild<QSlider*>(moved[page])->setValue(page == 3 ? 200 : 60);
  if (page == 2) form->Button3->click();
  form->FlushPreview();
  Screenshot(*form, "Form2_page" + std::to_string(page) + ".png");
  // Button2 cancels, so the form is deleted and no message is recorded.
  form->Button2->click();
  DeleteClosed();
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(messages_.entries.empty());
}
INSTANTIATE_TEST_SUITE_P(Pages, Form2Qt, ::testing::Range(0, 4));

class Form2QtRun : public ImageDialogTest {};

TEST_F(Form2QtRun, SliderMoveChangesThePreviewAsTheOperationSays) {
  const std::string a = MakeScene("a.bmp", 400, 300);
  // Page 1 is the colour balance page, whose Red slider is moved below.
  QPointer<TForm2> form = new TForm2(Select({a}), 1);
  form->show();
  form->LoadFirstPreview();
  // Many moves before the loop turns: one update, with the latest value.
  for (int v = 1; v <= 100; ++v) form->Red->setValue(v);
  // The updates are coalesced: none happens while setValue is called, and exactly one happens once
  // the event loop runs.
  EXPECT_EQ(form->Model().PreviewUpdates(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Model().PreviewUpdates(), 1);
  // The first move brings back the full-size image, with red lowered by 100.
  TIEBitmap source;
  Load(a, source);
  const TIEBitmap& shown = *form->Model().IMV.IEBitmap();
  ASSERT_EQ(shown.Width(), 400);
  // Samples every 37th row and every 41st column. The pixels are stored blue, green, red, so index
  // 2 is red; a Red value of 100 lowers it by 100, clamped at zero.
  for (int y = 0; y < 300; y += 37)
    for (int x = 0; x < 400; x += 41) {
      const uint8_t* s = source.Scanline(y) + 3 * x;
      const uint8_t* p = shown.Scanline(y) + 3 * x;
      EXPECT_EQ(p[2], std::max(0, s[2] - 100));
      EXPECT_EQ(p[1], s[1]);
      EXPECT_EQ(p[0], s[0]);
    }
  // And the widget shows it.
  const QImage display = form->IMV->grab().toImage();
  // (200, 40) lies in the sky of PaintScene; the tolerance of 3 allows for display scaling.
  const QPointF centre = form->IMV->ImageToWidget(QPointF(200, 40));  // sky
  const QRgb px = display.pixel(centre.toPoint());
  EXPECT_NEAR(qRed(px), std::max(0, source.Scanline(40)[3 * 200 + 2] - 100), 3);
  form->close();
  DeleteClosed();
}

TEST_F(Form2QtRun, OkStepsThroughAndWritesEachImage) {
  const std::string a = MakeScene("a.bmp", 60, 40), b = MakeScene("b.bmp", 40, 60);
  // Page 3 is colorize, checked below against a direct Colorize of the source.
  QPointer<TForm2> form = new TForm2(Select({a, b}), 3);
  form->show();
  form->LoadFirstPreview();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(fs::exists(Out("a")));
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Обработка изображения 2 из 2"));
  EXPECT_EQ(form->PB->value(), 1);
  // OK on the last image writes it and closes the form.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(fs::exists(Out("b")));
  DeleteClosed();
  EXPECT_TRUE(form.isNull());
  // Colorize(180, 99, 1.0) of the source.
  TIEBitmap got, want;
  Load(Out("b"), got);
  Load(b, want);
  TImageProc proc;
  proc.IEBitmap().Assign(want);
  proc.Colorize(180, 99, 1.0);
  ASSERT_EQ(got.Width(), 40);
  for (int y = 0; y < 60; ++y)
    ASSERT_EQ(std::memcmp(got.Scanline(y), proc.IEBitmap().Scanline(y), 120), 0) << y;
}

TEST_F(Form2QtRun, UnreadableSettingsShowTheErrorAndTheDialogWorks) {
  // With the settings file gone, reading it fails, which gives the one error message below.
  fs::remove(windir_.File("GeneralUs.cfg"));
  const std::string a = MakeScene("a.bmp", 30, 20);
  QPointer<TForm2> form = new TForm2(Select({a}), 0);
  form->show();
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.entries.size(), 1u);
  EXPECT_TRUE(messages_.entries[0].error);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // The output has a .jpg extension instead of the .bmp that the fixture's settings choose.
  EXPECT_TRUE(fs::exists(files_.File("a обработано.jpg")));
  DeleteClosed();
}

}  // namespace
}  // namespace pv
