// The settings window under the offscreen platform: its controls, and the
// clicks that write, restore and refuse.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "dialogs/Settings_qt.h"
#include "imageio/ioparams.h"
#include "shell/dispatch.h"
#include "windir_scope.h"

namespace pv::settings {
namespace {

// Reads a whole file as bytes so it can be compared before and after a click. A file that cannot
// be opened yields an empty string.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Builds QStrings from the UTF-8 source literals explicitly, so Cyrillic comparisons do not depend
// on how narrow literals are converted.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Finds a named child of type T. A missing child is recorded as a non-fatal failure naming it, and
// null is returned, so the caller can ASSERT before using it.
template <typename T>
T* Child(QWidget& form, const char* name) {
  T* w = form.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Each test gets its own directory from WindirScope, where Formats.lvs and GeneralUs.cfg are read
// and written. It also gets a recorder that captures messages while scope_ lives, and a fresh
// TForm1. The members are declared in this order so the directory and sink exist before form_ is
// built and outlive it, because members are destroyed in reverse order.
class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenDocument is replaced so that help and site links only record the requested file, which
    // the help test then checks.
    form_.OpenDocument = [this](const std::string& file, const std::string&) {
      opened_.push_back(file);
    };
  }
  // The factory files as the user's.
  void SeedFactoryFiles() {
    // Copies the factory files in under the user file names, so the test starts from existing user
    // settings rather than missing files.
    std::filesystem::copy_file(FactoryFiles().params, windir_.File("Formats.lvs"));
    std::filesystem::copy_file(FactoryFiles().general, windir_.File("GeneralUs.cfg"));
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Passing true returns the texts of error messages, and passing false returns the texts of
  // ordinary ones, in the order they were posted.
  std::vector<std::string> Texts(bool errors) const {
    std::vector<std::string> out;
    for (const auto& e : recorder_.entries)
      if (e.error == errors) out.push_back(e.text);
    return out;
  }

  pvtest::WindirScope windir_;
  RecordingMessageSink recorder_;
  // Declared after recorder_, so it is initialised with a sink that already exists.
  ScopedMessageSink scope_{&recorder_};
  TForm1 form_;
  std::vector<std::string> opened_;
};

// A slider and the text edit that mirrors it, with the expected range and start value.
struct SliderCase {
  const char* slider;
  const char* edit;
  int min, max, value;
};
// A combo box, its expected current entry and every item text in order.
struct ListCase {
  const char* name;
  int entry;
  std::vector<const char*> texts;
};

TEST_F(SettingsWindow, ControlsTextsRangesAndStartValues) {
  EXPECT_EQ(form_.windowTitle(), U("Lumvera :: Настройки программы"));
  EXPECT_EQ(form_.size(), QSize(600, 393));
  EXPECT_EQ(form_.minimumSize(), form_.maximumSize());
  // The window offers no maximise button, consistent with its fixed size.
  EXPECT_FALSE(form_.windowFlags() & Qt::WindowMaximizeButtonHint);
  ASSERT_EQ(form_.PageControl1->count(), 3);
  EXPECT_EQ(form_.PageControl1->tabText(0), U("Форматы"));
  EXPECT_EQ(form_.PageControl1->tabText(1), U("Обработка и сохранение"));
  EXPECT_EQ(form_.PageControl1->tabText(2), U("О программе"));

  // Each slider starts in step with its edit, which shows the same number.
  for (const SliderCase& c :
       {SliderCase{"TJK", "JK", 1, 100, 80}, SliderCase{"TJK2", "JK2", 1, 100, 80},
        SliderCase{"TPNC", "PNC", 0, 9, 0}}) {
    auto* s = Child<QSlider>(form_, c.slider);
    auto* e = Child<QLineEdit>(form_, c.edit);
    ASSERT_TRUE(s && e);
    EXPECT_EQ(s->minimum(), c.min) << c.slider;
    EXPECT_EQ(s->maximum(), c.max) << c.slider;
    EXPECT_EQ(s->value(), c.value) << c.slider;
    EXPECT_EQ(e->text(), QString::number(c.value)) << c.edit;
  }
  for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"ExifDel", "Удалять информацию, хранящуюся в EXIF"},
           {"JK_PR", "Использовать прогрессивное кодирование"},
           {"JK_optimal", "Применять оптимальный алгоритм сжатия JPEG"},
           {"JK_AUO", "Автоматически ориентировать вертикальные фото"},
           {"SaveCur", "Сохранять в указанной папке"}}) {
    auto* box = Child<QCheckBox>(form_, name);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), U(text));
    EXPECT_FALSE(box->isChecked()) << name;
  }
  // The expected current entries are the defaults before anything is loaded, for example
  // SaveFormas on JPEG.
  const std::vector<ListCase> lists = {
      {"TFC",
       0,
       {"Без сжатия", "Алгоритм Хаффмана", "Алгоритм JPEG", "Алгоритм LZW",
        "Алгоритм Group 3 CCITT"}},
      {"ReFil",
       1,
       {"Быстро :: без фильтрации", "Быстро :: линейная ускоренная",
        "Быстро :: линейная интерполяция", "Качество :: фильтр Гермита", "Качество :: фильтр Белла",
        "Качество :: фильтр Митчелла", "Качество :: билинейная интерполяция",
        "Качество :: бикубическая интерполяция", "Качество :: сплайн - интерполяция"}},
      {"ShadSize", 0, {"Небольшая", "Средняя", "Большая", "Огромная"}},
      {"SaveFormas",
       1,
       {"BMP (*.bmp)", "JPEG (*.jpg)", "JPEG 2000 (*.j2k)", "PNG (*.png)", "GIF (*.gif)",
        "TIFF (*.tif)", "PCX (*.pcx)"}}};
  for (const ListCase& c : lists) {
    auto* list = Child<QComboBox>(form_, c.name);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), static_cast<int>(c.texts.size())) << c.name;
    for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->itemText(i), U(c.texts[i]));
    EXPECT_EQ(list->currentIndex(), c.entry) << c.name;
  }
  // ShadSize exists but is hidden.
  EXPECT_TRUE(form_.ShadSize->isHidden());

  // Here the slider field names a QSpinBox, and the edit field names the line edit inside it,
  // found as a child of the spin box.
  for (const SliderCase& c :
       {SliderCase{"EM_W", "Edit1", 1, 2000, 360}, SliderCase{"EM_H", "Edit2", 1, 2000, 250},
        SliderCase{"BorderW", "Edit3", 1, 50, 10}}) {
    auto* spin = Child<QSpinBox>(form_, c.slider);
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->minimum(), c.min);
    EXPECT_EQ(spin->maximum(), c.max);
    EXPECT_EQ(spin->value(), c.value);
    auto* edit = spin->findChild<QLineEdit*>(c.edit);
    ASSERT_NE(edit, nullptr) << c.edit;
    EXPECT_EQ(edit->text(), QString::number(c.value));
  }
  // The background colour swatch starts white.
  EXPECT_EQ(form_.BCL->palette().color(QPalette::Window), QColor(255, 255, 255));
  EXPECT_EQ(Child<QLineEdit>(form_, "Suffics")->text(), U("обработано"));
  auto* folder = Child<TsDirectoryEdit>(form_, "PrDir");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->text().isEmpty());
  // The folder field is disabled because SaveCur starts unchecked, and it accepts at most 255
  // characters.
  EXPECT_FALSE(folder->isEnabled());
  EXPECT_EQ(folder->Edit->maxLength(), 255);

  EXPECT_EQ(Child<QLabel>(form_, "Version")->text(), U("Lumvera 1.27"));
  const char* description[] = {
      "Lumvera -  контекстный  графический редактор,  расширяющий стандартные",
      "функции  оболочки  Windows.  Для  обработки одного  или  нескольких  файлов",
      "достаточно  выделить их и   нажать  правую  кнопку мыши. После этого в меню",
      "будут доступны возможности конвертации, обработки и оформления графики. "};
  for (int i = 0; i < 4; ++i) {
    // The four description labels are named Description1 to Description4.
    auto* line = Child<QLabel>(form_, QString("Description%1").arg(i + 1).toUtf8().constData());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), U(description[i]));
  }
  EXPECT_TRUE(form_.WebLabel->text().contains(U(">Сайт программы<")));
  EXPECT_EQ(form_.Button1->text(), U("ОК"));
  EXPECT_EQ(form_.Button2->text(), U("Восстановить"));
  EXPECT_EQ(form_.Button3->text(), U("Справка"));
  EXPECT_EQ(form_.Button4->text(), U("Закрыть без сохранения"));
}

TEST_F(SettingsWindow, StartLoadsTheUserFiles) {
  TSettingsModel custom;
  custom.JK.SetPosition(33);
  custom.JK2.SetPosition(37);
  custom.TFC = 2;
  custom.Suffics = "копия";
  custom.SaveFormas = 3;
  custom.SetSaveCur(true);
  custom.SetPrDir("/tmp/Выход");
  custom.BCL = 0x00336699;
  // The custom values are saved under the user file names before show, so showing the window must
  // load them without posting any message.
  custom.Save(UserFiles());
  form_.show();
  EXPECT_TRUE(recorder_.entries.empty());
  EXPECT_EQ(form_.TJK->value(), 33);
  EXPECT_EQ(form_.JK->text(), "33");
  EXPECT_EQ(form_.TJK2->value(), 37);
  EXPECT_EQ(form_.JK2->text(), "37");
  EXPECT_EQ(form_.TFC->currentIndex(), 2);
  EXPECT_EQ(form_.Suffics->text(), U("копия"));
  EXPECT_EQ(form_.SaveFormas->currentIndex(), 3);
  EXPECT_TRUE(form_.SaveCur->isChecked());
  EXPECT_TRUE(form_.PrDir->isEnabled());
  EXPECT_EQ(form_.PrDir->text(), U("/tmp/Выход"));
  // BCL 0x00336699 appears as red 0x99, green 0x66 and blue 0x33: the low byte is red, as in a
  // Windows COLORREF.
  EXPECT_EQ(form_.BCL->palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
}

TEST_F(SettingsWindow, MissingFilesShowErrorsThenOkCreatesBoth) {
  form_.show();
  // With neither user file present, showing posts two errors and the controls fall back to their
  // defaults, for example TJK2 at 80.
  EXPECT_EQ(Texts(true).size(), 2u);
  EXPECT_EQ(form_.TJK2->value(), 80);
  Click(form_.Button1);
  EXPECT_EQ(Texts(false), std::vector<std::string>{"Настройки успешно сохранены!"});
  // OK then creates both files. The general file matches the factory file byte for byte.
  EXPECT_EQ(Bytes(windir_.File("GeneralUs.cfg")), Bytes(FactoryFiles().general));
  EXPECT_FALSE(Bytes(windir_.File("Formats.lvs")).empty());
}

TEST_F(SettingsWindow, SliderAndEditFollowEachOther) {
  // Text above the range clamps the slider to 100, and the edit is rewritten to match it.
  form_.JK->setText("150");
  EXPECT_EQ(form_.TJK->value(), 100);
  EXPECT_EQ(form_.JK->text(), "100");
  // Text that is not a number leaves both the slider and the text as they are.
  form_.JK->setText("abc");
  EXPECT_EQ(form_.TJK->value(), 100);
  EXPECT_EQ(form_.JK->text(), "abc");
  form_.TJK2->setValue(37);
  EXPECT_EQ(form_.JK2->text(), "37");
  form_.PNC->clear();
  // Typed key by key, "1" is accepted, then "12" exceeds the maximum of 9, so the slider goes to 9
  // and the edit is rewritten to "9".
  QTest::keyClicks(form_.PNC, "12");
  EXPECT_EQ(form_.TPNC->value(), 9);
  EXPECT_EQ(form_.PNC->text(), "9");
  form_.SaveCur->setChecked(true);
  // Checking SaveCur enables the folder field, and clearing it disables the field again.
  EXPECT_TRUE(form_.PrDir->isEnabled());
  form_.SaveCur->setChecked(false);
  EXPECT_FALSE(form_.PrDir->isEnabled());
}

TEST_F(SettingsWindow, OkWritesBothFilesAndShowsTheMessage) {
  SeedFactoryFiles();
  form_.show();
  form_.TJK2->setValue(37);
  form_.SaveFormas->setCurrentIndex(3);
  form_.TFC->setCurrentIndex(3);
  form_.EM_W->setValue(640);
  Click(form_.Button1);
  EXPECT_EQ(Texts(false), std::vector<std::string>{"Настройки успешно сохранены!"});
  EXPECT_TRUE(Texts(true).empty());
  // A successful save hides the window.
  EXPECT_FALSE(form_.isVisible());
  TIOParamsVals p;
  p.LoadParamFile(windir_.File("Formats.lvs"));
  // The stored values follow from the controls: TJK2 37 becomes the rate 0.37, TFC entry 3 (LZW)
  // becomes TIFF compression 5, the suffix becomes the TIFF description, and EM_W becomes the
  // thumbnail width.
  EXPECT_EQ(p.J2000Rate, 0.37);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_EQ(p.TiffImageDescription, "обработано");
  const GeneralSettings g = ReadGeneralSettings(windir_.File("GeneralUs.cfg"));
  EXPECT_EQ(g.OutputFormatIndex, 3);
  EXPECT_EQ(g.ThumbWidth, 640);
}

TEST_F(SettingsWindow, ReadOnlyWindowsDirectoryKeepsTheOldFilesAndTheWindow) {
  SeedFactoryFiles();
  const std::string params = Bytes(windir_.File("Formats.lvs"));
  const std::string general = Bytes(windir_.File("GeneralUs.cfg"));
  form_.show();
  form_.SaveFormas->setCurrentIndex(3);
  // Removing all write permission on the directory makes writing either user file fail.
  ASSERT_EQ(::chmod(windir_.path().c_str(), 0555), 0);
  // Root writes anywhere; checks run as an ordinary user for the click.
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  // setfsuid with an invalid id changes nothing and returns the current one, so reading back 65534
  // confirms that the switch took effect.
  const bool dropped = !root || ::setfsuid(static_cast<uid_t>(-1)) == 65534;
  if (dropped) Click(form_.Button1);
  // The uid and the permissions are restored before any assertion or skip, so the directory can
  // still be cleaned up afterwards.
  if (root) ::setfsuid(0);
  ::chmod(windir_.path().c_str(), 0755);
  if (!dropped) GTEST_SKIP() << "cannot act as an ordinary user here";
  ASSERT_EQ(Texts(true).size(), 1u);
  // The single error names Formats.lvs, and the window stays open so the user can retry.
  EXPECT_NE(Texts(true)[0].find("Formats.lvs"), std::string::npos) << Texts(true)[0];
  EXPECT_TRUE(Texts(false).empty());
  EXPECT_TRUE(form_.isVisible());
  EXPECT_EQ(Bytes(windir_.File("Formats.lvs")), params);
  EXPECT_EQ(Bytes(windir_.File("GeneralUs.cfg")), general);
  // Only the two original files remain, so the refused save left no extra file behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(windir_.path()))
    ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(SettingsWindow, RestoreThenCloseChangesNothing) {
  TSettingsModel custom;
  custom.JK2.SetPosition(12);
  custom.PNC.SetPosition(2);
  custom.SaveFormas = 5;
  custom.Save(UserFiles());
  const std::string params = Bytes(windir_.File("Formats.lvs"));
  const std::string general = Bytes(windir_.File("GeneralUs.cfg"));
  form_.show();
  EXPECT_EQ(form_.TJK2->value(), 12);
  // Restore loads the factory values into the controls without writing anything.
  Click(form_.Button2);
  EXPECT_EQ(form_.TJK2->value(), 100);  // Default.lvs holds the rate 1.0
  EXPECT_EQ(form_.TPNC->value(), 5);
  EXPECT_EQ(form_.SaveFormas->currentIndex(), 1);
  // Closing without saving posts no message and leaves both files byte-identical.
  Click(form_.Button4);
  EXPECT_FALSE(form_.isVisible());
  EXPECT_TRUE(recorder_.entries.empty());
  EXPECT_EQ(Bytes(windir_.File("Formats.lvs")), params);
  EXPECT_EQ(Bytes(windir_.File("GeneralUs.cfg")), general);
}

TEST_F(SettingsWindow, TextsCodePage1251CannotHoldAreRefused) {
  form_.show();
  // Messages from showing, such as the missing-file errors, are cleared so that only the refusal
  // is counted.
  recorder_.entries.clear();
  // These characters have no Windows-1251 form, so the save is refused with a message naming the
  // field's label. Neither file is created, and the window stays open.
  form_.Suffics->setText(U("日本"));
  Click(form_.Button1);
  ASSERT_EQ(recorder_.entries.size(), 1u);
  EXPECT_NE(recorder_.entries[0].text.find("«Добавлять к названию изображений»"),
            std::string::npos);
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(std::filesystem::exists(windir_.File("Formats.lvs")));
  EXPECT_FALSE(std::filesystem::exists(windir_.File("GeneralUs.cfg")));
}

TEST_F(SettingsWindow, ColourDialogAndFolderBrowse) {
  std::vector<uint32_t> starts;
  // Each call records the colour it was opened with. The second call starts from the colour the
  // first one chose.
  form_.PickColor = [&](uint32_t start) -> std::optional<uint32_t> {
    starts.push_back(start);
    return 0x00336699;
  };
  form_.SpeedButton1->click();
  form_.PickColor = [&](uint32_t start) -> std::optional<uint32_t> {
    starts.push_back(start);
    return std::nullopt;  // cancelled
  };
  // A cancelled pick returns nullopt, which leaves both the swatch and the model on the earlier
  // colour.
  form_.SpeedButton1->click();
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 0x00336699}));
  EXPECT_EQ(form_.BCL->palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
  EXPECT_EQ(form_.Model().BCL, 0x00336699u);

  // SaveCur is checked first so the folder field is enabled. PickFolder is replaced so Browse
  // returns a fixed path, and that path reaches both the field and the model.
  form_.SaveCur->setChecked(true);
  form_.PrDir->PickFolder = [](const QString&) -> std::optional<QString> { return U("/tmp/Фото"); };
  form_.PrDir->Browse->click();
  EXPECT_EQ(form_.PrDir->text(), U("/tmp/Фото"));
  EXPECT_EQ(form_.Model().PrDir(), "/tmp/Фото");
}

TEST_F(SettingsWindow, HelpAndSiteOpenTheHelpPage) {
  Click(form_.Button3);
  // Emitting linkActivated directly stands in for a click on the site link. Both it and the help
  // button open HelpFile.
  emit form_.WebLabel->linkActivated("#");
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0], HelpFile());
  EXPECT_EQ(opened_[1], HelpFile());
  EXPECT_TRUE(std::filesystem::exists(HelpFile())) << HelpFile();
}

// A tiny 2 x 2 24-bit BMP, bottom-up, rows padded to 8 bytes.
void WriteBmp(const std::string& path) {
  std::string b = "BM";
  // BMP stores its numbers little-endian, so each value is appended least significant byte first.
  const auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto le16 = [&](uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  };
  // The fields go in header order. The total size is 70, made of 54 header bytes and 16 pixel
  // bytes, and the pixel data starts at 54.
  le32(70), le32(0), le32(54), le32(40), le32(2), le32(2), le16(1), le16(24), le32(0), le32(16);
  le32(2835), le32(2835), le32(0), le32(0);
  const unsigned char pixels[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  b.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  std::ofstream(path, std::ios::binary) << b;
}

TEST_F(SettingsWindow, ChoosingPngMakesTheNextSepiaRunWritePng) {
  SeedFactoryFiles();
  form_.show();
  form_.SaveFormas->setCurrentIndex(3);
  Click(form_.Button1);
  // The save must succeed first, because the sepia run below reads the output format from the
  // saved settings.
  ASSERT_EQ(Texts(false), std::vector<std::string>{"Настройки успешно сохранены!"});

  pvtest::TempDir images;
  const std::string source = images.File("кадр.bmp");
  WriteBmp(source);
  TSelectionList selection;
  // The selection is filled by hand, with the path in slot 0 and the count set to 1.
  selection.paths[0] = source;
  selection.count = 1;
  QuickEffectRun(selection, TQuickEffect::Sepia);
  const std::string png = Bytes(images.File("кадр обработано.png"));
  ASSERT_GE(png.size(), 8u) << "no PNG written";
  // The PNG signature proves the output really was written as PNG, and no JPEG copy exists.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_FALSE(std::filesystem::exists(images.File("кадр обработано.jpg")));
}

TEST_F(SettingsWindow, Screenshots) {
  SeedFactoryFiles();
  form_.show();
  // PIXVERB_SCREENSHOTS is a macro naming the target folder, which is created if it is missing.
  QDir().mkpath(PIXVERB_SCREENSHOTS);
  const char* names[] = {"lumvera-formats.png", "lumvera-processing.png", "lumvera-about.png"};
  for (int page = 0; page < 3; ++page) {
    form_.PageControl1->setCurrentIndex(page);
    const QPixmap shot = form_.grab();
    // Each tab is grabbed at the fixed window size and saved under its own name.
    EXPECT_EQ(shot.size(), QSize(600, 393));
    EXPECT_TRUE(shot.save(QString(PIXVERB_SCREENSHOTS) + "/" + names[page]));
  }
}

}  // namespace
}  // namespace pv::settings
