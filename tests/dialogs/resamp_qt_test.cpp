/*
 * Tests the Qt resize dialog TFResam, opened by dispatching cmdResize or cmdThumbnails over
 * selected files as the menu would. The fixture follows the same pattern as the other dialog
 * tests: after each test it deletes all top-level widgets, and it returns a QPointer that becomes
 * null once the form is freed. The cases check texts and start values taken from the settings and
 * from the first image, the linked width and height fields, OK and Cancel, and thumbnail mode,
 * which runs on Timer1 without a click and closes by itself. They also check two failure paths: a
 * bad later file keeps the dialog open, while a bad first file closes it.
 */
#include "dialogs/Resamp_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "dialogs/imageview_qt.h"
#include "form_fixture.h"
#include "forms_qt_support.h"
#include "shell/dispatch.h"

namespace pv {
namespace {

using pvtest::FormFixture;

class FResamQt : public FormFixture {
 protected:
  // Dialogs left open by the failure tests are freed here, so later tests start with no windows.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
  }
  QPointer<TFResam> OpenFromMenu(UINT offset, const std::vector<std::string>& paths) {
    // The selection must be in place before the command runs, mirroring the menu.
    SelectionList() = Select(paths);
    DispatchCommand(offset);
    return pvtest::OpenForm<TFResam>();
  }
};

TEST_F(FResamQt, ShowsTheControlsWithTheirTexts) {
  // Filter index 7 is saved first, so ReFil's current entry shows that it was read from the
  // settings file.
  settings_.ResampleFilterIndex = 7;
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 40, 30);
  // Selecting the same file twice gives two entries, which makes the caption read "1 из 2".
  QPointer<TFResam> form = OpenFromMenu(cmdResize, {a, a});
  ASSERT_TRUE(form);
  EXPECT_EQ(form->windowTitle(), "Изменение размера 1 из 2 фото");
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  for (const char* name :
       {"Edit1", "Edit2", "Edc", "KPR", "PropTy", "ReFil", "Button1", "Button2", "SIVE", "PBS"})
    EXPECT_TRUE(form->findChild<QWidget*>(name)) << name;
  // Timer1 is a QTimer and not a widget, so it is looked up separately from the controls.
  EXPECT_TRUE(form->findChild<QTimer*>("Timer1"));
  EXPECT_EQ(form->Button1->text(), "ОК");
  EXPECT_EQ(form->Button2->text(), "Отменить");
  EXPECT_EQ(form->Label1->text(), "Ширина");
  EXPECT_EQ(form->Label2->text(), "Высота");
  EXPECT_EQ(form->Label3->text(), "Метод ресэмплинга");
  EXPECT_EQ(form->KPR->text(), "Сохранять пропорции");
  EXPECT_EQ(form->Edc->itemText(1), "Процентов");
  EXPECT_EQ(form->PropTy->itemText(0), "По ширине");
  ASSERT_EQ(form->ReFil->count(), 9);
  EXPECT_EQ(form->ReFil->itemText(8), "Качество :: сплайн - интерполяция");
  EXPECT_EQ(form->ReFil->currentIndex(), 7);
  // Edit1 accepts up to 19000, and both fields start at the first image's size of 40 x 30.
  EXPECT_EQ(form->Edit1->maximum(), 19000);
  EXPECT_EQ(form->Edit1->value(), 40);
  EXPECT_EQ(form->Edit2->value(), 30);
  EXPECT_FALSE(form->SIVE->isVisible());
  pvtest::Screenshot(*form, "Resamp.png");
}

TEST_F(FResamQt, TheSizeFieldsFollowEachOther) {
  QPointer<TFResam> form = OpenFromMenu(cmdResize, {MakeSource("a.bmp", 1000, 333)});
  ASSERT_TRUE(form);
  form->Edit1->setValue(100);
  // With proportions kept on a 1000 x 333 image, width 100 gives 333 x 100 / 1000 = 33.3, shown as
  // 33.
  EXPECT_EQ(form->Edit2->value(), 33);
  // Clearing KPR disables the PropTy list and unlinks the fields, so width 500 leaves the height
  // at 33.
  form->KPR->setChecked(false);
  EXPECT_FALSE(form->PropTy->isEnabled());
  form->Edit1->setValue(500);
  EXPECT_EQ(form->Edit2->value(), 33);
  form->KPR->setChecked(true);
  // Checking KPR again does not recompute the height. Switching units to percent then converts
  // both fields: 500 of 1000 gives 50, and 33 of 333 gives 9.9, shown as 10.
  form->Edc->setCurrentIndex(1);
  EXPECT_EQ(form->Edit1->value(), 50);
  EXPECT_EQ(form->Edit2->value(), 10);
}

TEST_F(FResamQt, OkWritesTheFilesAndCloses) {
  const std::string a = MakeSource("a.bmp", 40, 30);
  QPointer<TFResam> form = OpenFromMenu(cmdResize, {a});
  ASSERT_TRUE(form);
  // Width 20 with proportions kept gives a height of 30 x 20 / 40 = 15. The output keeps BMP and
  // gains the suffix.
  form->Edit1->setValue(20);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(pvtest::WaitFor([&] { return form.isNull(); }));
  const auto out = Load(files_.File("a обработано.bmp"));
  EXPECT_EQ(out->Width(), 20);
  EXPECT_EQ(out->Height(), 15);
}

TEST_F(FResamQt, CancelWritesNothing) {
  const std::string a = MakeSource("a.bmp", 40, 30);
  QPointer<TFResam> form = OpenFromMenu(cmdResize, {a});
  ASSERT_TRUE(form);
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_TRUE(pvtest::WaitFor([&] { return form.isNull(); }));
  EXPECT_TRUE(Outputs(files_.path(), {a}).empty());
}

TEST_F(FResamQt, ThumbnailModeStartsByItselfAndCloses) {
  // Thumbnail sizes are read from the settings file, so they are written before the command opens
  // the dialog.
  settings_.ThumbWidth = 36;
  settings_.ThumbHeight = 25;
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 400, 300);
  const std::string b = MakeSource("b.bmp", 300, 400);
  QPointer<TFResam> form = OpenFromMenu(cmdThumbnails, {a, b});
  ASSERT_TRUE(form);
  // A disabled OK button and a running timer show that the run starts without a click.
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_TRUE(pvtest::WaitFor([&] { return form.isNull(); }));
  const auto ta = Load(files_.File("a обработано.bmp"));
  const auto tb = Load(files_.File("b обработано.bmp"));
  // Both thumbnails come out 36 wide, with the height following the source's shape: 300 x 36 / 400
  // = 27, and 400 x 36 / 300 = 48.
  EXPECT_EQ(ta->Width(), 36);
  EXPECT_EQ(ta->Height(), 27);
  EXPECT_EQ(tb->Width(), 36);
  EXPECT_EQ(tb->Height(), 48);
}

TEST_F(FResamQt, AFailureShowsTheErrorAndKeepsTheDialogOpen) {
  const std::string a = MakeSource("a.bmp", 40, 30);
  const std::string b = files_.File("b.bmp");
  { std::ofstream(b) << "no image"; }
  QPointer<TFResam> form = OpenFromMenu(cmdThumbnails, {a, b});
  ASSERT_TRUE(form);
  // The test waits for the error message rather than for the form to close, because on this path
  // the dialog stays open.
  EXPECT_TRUE(pvtest::WaitFor([&] { return !messages_.entries.empty(); }));
  QCoreApplication::processEvents();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isVisible());
  // Cancel stays usable, so the user can still leave the dialog after the error.
  EXPECT_TRUE(form->Button2->isEnabled());
  // a's thumbnail, finished before b failed, is kept.
  EXPECT_EQ(Outputs(files_.path(), {a, b}), std::vector<std::string>{"a обработано.bmp"});
}

TEST_F(FResamQt, AnUnreadableFirstImageShowsTheErrorAndCloses) {
  const std::string a = files_.File("a.bmp");
  { std::ofstream(a) << "no image"; }
  QPointer<TFResam> form = OpenFromMenu(cmdResize, {a});
  ASSERT_TRUE(form);
  // When the very first image cannot be read, the dialog closes after posting exactly one message.
  EXPECT_TRUE(pvtest::WaitFor([&] { return form.isNull(); }));
  ASSERT_EQ(messages_.entries.size(), 1u);
}

}  // namespace
}  // namespace pv
