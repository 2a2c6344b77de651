/*
 * Tests the Qt file-processing dialog TForm1 by opening it the way the context menu does: the test
 * fills the selection list, dispatches a menu command, and picks up the form that the command
 * opened. TearDown deletes every top-level widget, so a dialog left open by one test cannot carry
 * over into the next. The cases cover the controls and their start state, a processing click that
 * writes "обработано" copies and then closes, Cancel, a bad file that leaves the dialog open with
 * one error, direct construction as a progress window, and loading Qt's Russian texts.
 */
#include "dialogs/LibraRes_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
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

class Form1Qt : public FormFixture {
 protected:
  // Failure tests leave their dialog open on purpose, so every window is freed here rather than
  // inside each test.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
  }
  // Opened as the menu does.
  QPointer<TForm1> OpenFromMenu(UINT offset, const std::vector<std::string>& paths) {
    // The selection is filled before the command is dispatched, in the same order the menu uses.
    // The returned QPointer becomes null when Qt destroys the form, and that is how later checks
    // see that the dialog closed.
    SelectionList() = Select(paths);
    DispatchCommand(offset);
    return pvtest::OpenForm<TForm1>();
  }
};

TEST_F(Form1Qt, ShowsTheControlsWithTheirTexts) {
  // Saving a non-default format index before opening lets the test confirm that SFormat takes its
  // start entry from the settings file.
  settings_.OutputFormatIndex = 3;
  WriteSettings();
  const std::string a = MakeSource("a.bmp", 8, 6);
  QPointer<TForm1> form = OpenFromMenu(cmdAddShadow, {a});
  ASSERT_TRUE(form);
  EXPECT_EQ(form->windowTitle(), "Обработка файлов");
  EXPECT_EQ(form->size(), QSize(448, 187));
  // A minimum size equal to the maximum size means the user cannot resize the dialog.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  for (const char* name : {"Prog", "SFormat", "ToDir", "PShada", "PBorda", "Button1", "Button2"})
    EXPECT_TRUE(form->findChild<QWidget*>(name)) << name;
  EXPECT_EQ(form->findChild<QPushButton*>("Button1")->text(), "Обработать");
  EXPECT_EQ(form->findChild<QPushButton*>("Button2")->text(), "Отмена");
  EXPECT_EQ(form->PShada->text(), "Добавить тень");
  EXPECT_EQ(form->PBorda->text(), "Добавить границы");
  EXPECT_EQ(form->Label1->text(), "Формат сохраняемого файла");
  EXPECT_EQ(form->Label2->text(), "Папка для сохранения");
  EXPECT_EQ(form->GroupBox1->title(), "Дополнительно");
  ASSERT_EQ(form->SFormat->count(), 7);
  EXPECT_EQ(form->SFormat->itemText(2), "JPEG 2000 (*.j2k)");
  // Primed by the command, then initialised from the settings.
  EXPECT_TRUE(form->PShada->isChecked());
  // cmdAddShadow checks only the shadow box. The border box stays clear.
  EXPECT_FALSE(form->PBorda->isChecked());
  EXPECT_EQ(form->SFormat->currentIndex(), 3);
  // The target folder starts as the sources' own folder with a trailing slash.
  EXPECT_EQ(form->ToDir->text().toStdString(), files_.path() + "/");
  // With one selected file, the progress bar's maximum is 1.
  EXPECT_EQ(form->Prog->maximum(), 1);
  EXPECT_FALSE(form->IENView->isVisible());
  pvtest::Screenshot(*form, "LibraRes.png");
}

TEST_F(Form1Qt, ProcessWritesTheFilesAndCloses) {
  const std::string a = MakeSource("a.bmp", 30, 20);
  const std::string b = MakeSource("b.bmp", 30, 20);
  QPointer<TForm1> form = OpenFromMenu(cmdAddBorder, {a, b});
  ASSERT_TRUE(form);
  // Index 3 is the PNG entry, which is why the expected outputs end in .png.
  form->SFormat->setCurrentIndex(3);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // Processing closes the dialog and frees it. WaitFor polls until the QPointer turns null.
  EXPECT_TRUE(pvtest::WaitFor([&] { return form.isNull(); }));  // closed and freed
  EXPECT_EQ(Outputs(files_.path(), {a, b}),
            (std::vector<std::string>{"a обработано.png", "b обработано.png"}));
  const auto out = Load(files_.File("a обработано.png"));
  EXPECT_EQ(out->Width(), 30 + 2 * 6);  // factory width 10: b = Round(30 x 0.2)
}

TEST_F(Form1Qt, CancelWritesNothing) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  // This command opens the dialog with both extra options cleared.
  QPointer<TForm1> form = OpenFromMenu(cmdChooseFolderFormat, {a});
  ASSERT_TRUE(form);
  EXPECT_FALSE(form->PShada->isChecked());
  EXPECT_FALSE(form->PBorda->isChecked());
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_TRUE(pvtest::WaitFor([&] { return form.isNull(); }));
  // An empty list means that no processed file appeared beside the source.
  EXPECT_TRUE(Outputs(files_.path(), {a}).empty());
}

TEST_F(Form1Qt, AFailureShowsTheErrorAndKeepsTheDialogOpen) {
  const std::string a = MakeSource("a.bmp", 8, 6);
  const std::string b = files_.File("b.bmp");
  { std::ofstream(b) << "no image"; }
  QPointer<TForm1> form = OpenFromMenu(cmdChooseFolderFormat, {a, b});
  ASSERT_TRUE(form);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // Processing pending events lets a deferred close take effect, so the checks below would notice
  // a dialog that closed late.
  QCoreApplication::processEvents();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isVisible());
  // The process button is enabled again, so the user can retry after the error.
  EXPECT_TRUE(form->Button1->isEnabled());
  ASSERT_EQ(messages_.entries.size(), 1u);
  EXPECT_TRUE(messages_.entries[0].error);
  // a's output, written before b failed, stays on disk. No output appears for b.
  EXPECT_EQ(Outputs(files_.path(), {a, b}), std::vector<std::string>{"a обработано.bmp"});
}

TEST_F(Form1Qt, AsProgressWindowItSkipsTheDialogInitialisation) {
  // Built directly with Spisok filled and no menu command. After show, the folder field stays
  // empty, no message is posted, and the progress bar is visible.
  TForm1 form;
  form.Spisok() = Select({files_.File("a.bmp")});
  form.SetOuterHeight(77);
  form.show();
  EXPECT_TRUE(form.ToDir->text().isEmpty());
  EXPECT_TRUE(form.Prog->isVisible());
  EXPECT_TRUE(messages_.entries.empty());
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Message boxes take their button texts from Qt's own Russian translation.
TEST_F(Form1Qt, OpeningADialogLoadsQtsRussianTexts) {
  const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm";
  // The check relies on Qt's Russian qtbase catalogue, so the test is skipped when that file is
  // missing from Qt's translations directory.
  if (!QFile::exists(qm)) GTEST_SKIP() << "qt6-translations-l10n is not installed";
  ASSERT_TRUE(OpenFromMenu(cmdChooseFolderFormat, {MakeSource("a.bmp", 8, 6)}));
  // "QPlatformTheme" is the context Qt uses for standard button texts. Once a dialog has opened,
  // its "Cancel" translates to Russian.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Отмена");
}

}  // namespace
}  // namespace pv
