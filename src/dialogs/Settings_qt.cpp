/*
 * Builds the settings window: a three-page tab widget for image formats, processing defaults and
 * program information, over a TSettingsModel that holds every value. Each control writes its
 * change into the model. The paired slider and text edits go through the model's TSliderEdit,
 * after which ShowModel rewrites all controls with signals blocked. On the first show the user's
 * parameter and general files are loaded; "Восстановить" loads the factory ones, and "ОК" saves
 * and closes only when the save succeeds. AutoTest drives the same controls from a name=value
 * script. The file also supplies the message sink, which shows message boxes or prints to stderr
 * when no display is present.
 */
#include "dialogs/Settings_qt.h"

#include <unistd.h>

#include <limits.h>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTextStream>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/shellapi.h"
#include "platform/system.h"

#ifndef PIXVERB_PROJECT_URL
// Empty unless the build defines it; WebLabelClick then opens the help file instead.
#define PIXVERB_PROJECT_URL ""
#endif

namespace pv::settings {
namespace {

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// The value returned by ResolveColor is read with red in the low byte. For example, 0x00102030
// gives red 0x30, green 0x20 and blue 0x10.
QColor ToQColor(uint32_t bgr) {
  const uint32_t c = ResolveColor(static_cast<int32_t>(bgr));
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Reverses ToQColor's byte order, so red 0x30, green 0x20 and blue 0x10 give 0x00102030; alpha is
// dropped.
uint32_t FromQColor(const QColor& c) {
  return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

// Takes the range and start position from the model pair when the form is built; later positions
// come from ShowModel.
QSlider* MakeSlider(const TSliderEdit& pair, const char* name, QWidget* parent) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setRange(pair.Min(), pair.Max());
  s->setValue(pair.Position());
  return s;
}

QLineEdit* MakeEdit(const std::string& text, const char* name, QWidget* parent) {
  auto* e = new QLineEdit(Q(text), parent);
  e->setObjectName(name);
  e->setFixedWidth(48);
  return e;
}

QSpinBox* MakeUpDown(int min, int max, int value, const char* name, const char* editName,
                     QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(min, max);
  s->setValue(value);
  s->setFixedWidth(72);
  // The spin box's inner line edit gets the second name, so lookups by name, such as AutoTest's,
  // reach the editor itself. If no line edit is found, the rename is skipped.
  if (auto* edit = s->findChild<QLineEdit*>()) edit->setObjectName(editName);
  return s;
}

// texts must hold at least count entries; the combo indices follow their order.
QComboBox* MakeList(const char* const* texts, int count, const char* name, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  for (int i = 0; i < count; ++i) c->addItem(QString::fromUtf8(texts[i]));
  return c;
}

QCheckBox* MakeCheck(const char* text, const char* name, QWidget* parent) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setObjectName(name);
  return c;
}

// Plain text, so the texts are never read as rich-text markup.
QLabel* MakeLabel(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Message boxes need a QApplication. The offscreen and minimal platforms count as having no
// display, so runs on them print instead.
bool HaveDisplay() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::platformName() != "offscreen" &&
         QGuiApplication::platformName() != "minimal";
}

}  // namespace

// A line edit with a browse button. textChanged is forwarded, so the form sees both typed and
// browsed paths.
TsDirectoryEdit::TsDirectoryEdit(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  Edit = new QLineEdit(this);
  Edit->setObjectName("PrDirEdit");
  Browse = new QToolButton(this);
  Browse->setObjectName("PrDirBrowse");
  Browse->setText("...");
  row->addWidget(Edit);
  row->addWidget(Browse);
  connect(Edit, &QLineEdit::textChanged, this, &TsDirectoryEdit::textChanged);
  connect(Browse, &QToolButton::clicked, this, &TsDirectoryEdit::BrowseClick);
  // Held in a function object so the folder dialog can be swapped out; an empty result from the
  // dialog, meaning it was cancelled, becomes nullopt.
  PickFolder = [this](const QString& start) -> std::optional<QString> {
    const QString dir =
        QFileDialog::getExistingDirectory(this, QString::fromUtf8("Обзор папок"), start);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
  };
}

void TsDirectoryEdit::BrowseClick() {
  // Browsing starts at the folder shown, else at the desktop.
  QString start = Edit->text();
  if (start.isEmpty() || !QFileInfo(start).isDir()) {
    start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QFileInfo(start).isDir()) start = QDir::homePath();
  }
  // The chosen path is shown with native separators; setText emits textChanged, which the form
  // passes on to the model.
  if (const auto dir = PickFolder(start)) Edit->setText(QDir::toNativeSeparators(*dir));
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(600, 393);
  // The icon is used only if the file exists in the program data directory; the same path feeds
  // the image on the third page.
  const QString icon = Q(GetProgramDataDirectory()) + "lumvera.png";
  if (QFile::exists(icon)) setWindowIcon(QIcon(icon));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  outer->addWidget(PageControl1);

  // Page "Форматы".
  auto* formats = new QWidget;
  formats->setObjectName("TabSheet1");
  auto* fg = new QGridLayout(formats);
  fg->setVerticalSpacing(6);
  TJK = MakeSlider(model_.JK, "TJK", formats);
  JK = MakeEdit(model_.JK.Text(), "JK", formats);
  TJK2 = MakeSlider(model_.JK2, "TJK2", formats);
  JK2 = MakeEdit(model_.JK2.Text(), "JK2", formats);
  TPNC = MakeSlider(model_.PNC, "TPNC", formats);
  PNC = MakeEdit(model_.PNC.Text(), "PNC", formats);
  ExifDel = MakeCheck("Удалять информацию, хранящуюся в EXIF", "ExifDel", formats);
  JK_PR = MakeCheck("Использовать прогрессивное кодирование", "JK_PR", formats);
  JK_optimal = MakeCheck("Применять оптимальный алгоритм сжатия JPEG", "JK_optimal", formats);
  JK_AUO = MakeCheck("Автоматически ориентировать вертикальные фото", "JK_AUO", formats);
  TFC = MakeList(kTiffCompressionTexts, kTiffCompressionCount, "TFC", formats);
  TFC->setCurrentIndex(model_.TFC);
  // row counts grid rows. Each row++ after a row's last widget moves on to the next row, and the
  // full-width check boxes span 3 columns.
  int row = 0;
  fg->addWidget(MakeLabel("Качество сжатия JPEG", formats), row, 0);
  fg->addWidget(TJK, row, 1);
  fg->addWidget(JK, row++, 2);
  fg->addWidget(ExifDel, row++, 0, 1, 3);
  fg->addWidget(JK_PR, row++, 0, 1, 3);
  fg->addWidget(JK_optimal, row++, 0, 1, 3);
  fg->addWidget(JK_AUO, row++, 0, 1, 3);
  fg->addWidget(MakeLabel("Качество JPEG 2000", formats), row, 0);
  fg->addWidget(TJK2, row, 1);
  fg->addWidget(JK2, row++, 2);
  fg->addWidget(MakeLabel("Качество сжатия PNG", formats), row, 0);
  fg->addWidget(TPNC, row, 1);
  fg->addWidget(PNC, row++, 2);
  fg->addWidget(MakeLabel("Тип компрессии TIFF", formats), row, 0);
  fg->addWidget(TFC, row++, 1, 1, 2);
  // The stretch row after the last control keeps the rows packed at the top.
  fg->setRowStretch(row, 1);
  PageControl1->addTab(formats, QString::fromUtf8("Форматы"));

  // Page "Обработка и сохранение".
  auto* processing = new QWidget;
  processing->setObjectName("TabSheet2");
  auto* pg = new QGridLayout(processing);
  pg->setVerticalSpacing(5);
  // Their inner editors are named Edit1 and Edit2, so those names find the line edits rather than
  // the spin boxes.
  EM_W = MakeUpDown(1, 2000, model_.EM_W, "EM_W", "Edit1", processing);
  EM_H = MakeUpDown(1, 2000, model_.EM_H, "EM_H", "Edit2", processing);
  ReFil = MakeList(kResampleMethodTexts, kResampleMethodCount, "ReFil", processing);
  ReFil->setCurrentIndex(model_.ReFil);
  ShadSize = MakeList(kShadowSizeTexts, kShadowSizeCount, "ShadSize", processing);
  ShadSize->setCurrentIndex(model_.ShadSize);
  // Hidden here; its signal and ShowModel still keep its index in step with the model.
  ShadSize->setVisible(false);
  // A plain sunken frame used as a colour swatch. Auto-fill makes it paint its palette's Window
  // colour, which ShowColor sets.
  BCL = new QFrame(processing);
  BCL->setObjectName("BCL");
  BCL->setFrameShape(QFrame::Panel);
  BCL->setFrameShadow(QFrame::Sunken);
  BCL->setFixedSize(60, 22);
  BCL->setAutoFillBackground(true);
  SpeedButton1 = new QToolButton(processing);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setText("...");
  SpeedButton1->setAutoRaise(true);
  BorderW = MakeUpDown(1, 50, model_.BorderW, "BorderW", "Edit3", processing);
  Suffics = new QLineEdit(Q(model_.Suffics), processing);
  Suffics->setObjectName("Suffics");
  SaveFormas = MakeList(kSaveFormatTexts, kSaveFormatCount, "SaveFormas", processing);
  SaveFormas->setCurrentIndex(model_.SaveFormas);
  SaveCur = MakeCheck("Сохранять в указанной папке", "SaveCur", processing);
  PrDir = new TsDirectoryEdit(processing);
  PrDir->setObjectName("PrDir");
  PrDir->setMaxLength(TSettingsModel::kPrDirMaxLength);
  // Editable only when the model allows it; SaveCurClick and ShowModel keep this up to date.
  PrDir->setEnabled(model_.PrDirEnabled());

  auto* size = new QHBoxLayout;
  size->addWidget(EM_W);
  size->addWidget(MakeLabel("x", processing));
  size->addWidget(EM_H);
  size->addStretch(1);
  auto* colour = new QHBoxLayout;
  colour->addWidget(BCL);
  colour->addWidget(SpeedButton1);
  colour->addStretch(1);
  auto* width = new QHBoxLayout;
  width->addWidget(BorderW);
  width->addStretch(1);
  row = 0;
  pg->addWidget(MakeLabel("Размер миниатюры по умолчанию", processing), row, 0);
  pg->addLayout(size, row++, 1);
  pg->addWidget(MakeLabel("Метод ресэмплинга изображения", processing), row, 0);
  pg->addWidget(ReFil, row++, 1);
  pg->addWidget(MakeLabel("Цвет границ по умолчанию", processing), row, 0);
  pg->addLayout(colour, row++, 1);
  pg->addWidget(MakeLabel("Ширина границ по умолчанию", processing), row, 0);
  pg->addLayout(width, row++, 1);
  pg->addWidget(MakeLabel("Добавлять к названию изображений", processing), row, 0);
  pg->addWidget(Suffics, row++, 1);
  pg->addWidget(MakeLabel("Сохранять по умолчанию в формате", processing), row, 0);
  pg->addWidget(SaveFormas, row++, 1);
  pg->addWidget(SaveCur, row++, 0, 1, 2);
  pg->addWidget(PrDir, row++, 0, 1, 2);
  pg->addWidget(ShadSize, row, 0);
  pg->setRowStretch(row, 1);
  pg->setColumnStretch(1, 1);
  PageControl1->addTab(processing, QString::fromUtf8("Обработка и сохранение"));

  // Page "О программе".
  auto* about = new QWidget;
  about->setObjectName("TabSheet3");
  auto* ag = new QVBoxLayout(about);
  auto* head = new QHBoxLayout;
  Image1 = new QLabel(about);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(64, 64);
  if (QFile::exists(icon))
    Image1->setPixmap(QPixmap(icon).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* version = MakeLabel("Lumvera 1.27", about);
  version->setObjectName("Version");
  QFont big = version->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  version->setFont(big);
  head->addWidget(Image1);
  head->addSpacing(12);
  head->addWidget(version);
  head->addStretch(1);
  ag->addLayout(head);
  ag->addSpacing(8);
  static const char* const kDescription[] = {
      "Lumvera -  контекстный  графический редактор,  расширяющий стандартные",
      "функции  оболочки  Windows.  Для  обработки одного  или  нескольких  файлов",
      "достаточно  выделить их и   нажать  правую  кнопку мыши. После этого в меню",
      "будут доступны возможности конвертации, обработки и оформления графики. "};
  int line = 1;
  for (const char* text : kDescription) {
    auto* l = MakeLabel(text, about);
    l->setObjectName(QString("Description%1").arg(line++));
    ag->addWidget(l);
  }
  ag->addSpacing(8);
  // The href is never read: linkActivated goes to WebLabelClick, which chooses what to open.
  WebLabel = new QLabel(QString::fromUtf8("<a href=\"#\">Сайт программы</a>"), about);
  WebLabel->setObjectName("WebLabel");
  WebLabel->setTextFormat(Qt::RichText);
  WebLabel->setCursor(Qt::PointingHandCursor);
  ag->addWidget(WebLabel);
  ag->addStretch(1);
  PageControl1->addTab(about, QString::fromUtf8("О программе"));

  // The four buttons.
  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton(QString::fromUtf8("ОК"), this);
  Button2 = new QPushButton(QString::fromUtf8("Восстановить"), this);
  Button3 = new QPushButton(QString::fromUtf8("Справка"), this);
  Button4 = new QPushButton(QString::fromUtf8("Закрыть без сохранения"), this);
  Button1->setObjectName("Button1");
  Button2->setObjectName("Button2");
  Button3->setObjectName("Button3");
  Button4->setObjectName("Button4");
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addWidget(Button3);
  buttons->addStretch(1);
  buttons->addWidget(Button4);
  outer->addLayout(buttons);

  // An invalid colour means the dialog was cancelled, and no colour is returned.
  PickColor = [this](uint32_t start) -> std::optional<uint32_t> {
    const QColor c = QColorDialog::getColor(ToQColor(start), this);
    if (!c.isValid()) return std::nullopt;
    return FromQColor(c);
  };
  OpenDocument = [](const std::string& file, const std::string& dir) {
    ShellExecuteA(nullptr, "open", file.c_str(), nullptr, dir.c_str(), 3);  // maximised
  };

  connect(TJK, &QSlider::valueChanged, this, &TForm1::TJKChange);
  connect(JK, &QLineEdit::textChanged, this, &TForm1::JKChange);
  connect(TJK2, &QSlider::valueChanged, this, &TForm1::TJK2Change);
  connect(JK2, &QLineEdit::textChanged, this, &TForm1::JK2Change);
  connect(TPNC, &QSlider::valueChanged, this, &TForm1::TPNCChange);
  connect(PNC, &QLineEdit::textChanged, this, &TForm1::PNCChange);
  // Checks, lists and the suffix are stored directly, while sizes, border width and folder go
  // through the model's setters. None of these handlers call ShowModel.
  connect(ExifDel, &QCheckBox::toggled, this, [this](bool on) { model_.ExifDel = on; });
  connect(JK_PR, &QCheckBox::toggled, this, [this](bool on) { model_.JK_PR = on; });
  connect(JK_optimal, &QCheckBox::toggled, this, [this](bool on) { model_.JK_optimal = on; });
  connect(JK_AUO, &QCheckBox::toggled, this, [this](bool on) { model_.JK_AUO = on; });
  connect(TFC, &QComboBox::currentIndexChanged, this, [this](int i) { model_.TFC = i; });
  connect(EM_W, &QSpinBox::valueChanged, this, [this](int v) { model_.SetEM_W(v); });
  connect(EM_H, &QSpinBox::valueChanged, this, [this](int v) { model_.SetEM_H(v); });
  connect(ReFil, &QComboBox::currentIndexChanged, this, [this](int i) { model_.ReFil = i; });
  connect(ShadSize, &QComboBox::currentIndexChanged, this, [this](int i) { model_.ShadSize = i; });
  connect(BorderW, &QSpinBox::valueChanged, this, [this](int v) { model_.SetBorderW(v); });
  connect(Suffics, &QLineEdit::textChanged, this,
          [this](const QString& t) { model_.Suffics = t.toStdString(); });
  connect(SaveFormas, &QComboBox::currentIndexChanged, this,
          [this](int i) { model_.SaveFormas = i; });
  connect(SaveCur, &QCheckBox::toggled, this, &TForm1::SaveCurClick);
  connect(PrDir, &TsDirectoryEdit::textChanged, this,
          [this](const QString& t) { model_.SetPrDir(t.toStdString()); });
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
  connect(WebLabel, &QLabel::linkActivated, this, &TForm1::WebLabelClick);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  // Sets the swatch once from the model's start value; ShowModel repeats this after each load.
  ShowColor();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Loaded once at start-up, not on every later activation, so that
  // coming back from another window never discards what was changed.
  if (!activated_) {
    activated_ = true;
    FormActivate();
  }
}

void TForm1::FormActivate() {
  LoadFiles(UserFilesSource());
}

void TForm1::LoadFiles(const TSettingsFiles& files) {
  // Each file on its own: an unreadable parameter file still shows the
  // record, so "ОК" does not write start values over a good record unseen.
  for (int step = 0; step < 2; ++step) {
    // Step 0 reads the parameters and step 1 the general file. ShowModel before the error box
    // shows whatever was loaded so far while the box is open.
    try {
      if (step == 0)
        model_.LoadParams(files.params);
      else
        model_.LoadGeneral(files.general);
    } catch (const std::exception& e) {
      ShowModel();
      ShowErrorBox(e.what());
    }
  }
  // Shown again after both steps. For example, when only the general file fails, the controls
  // still show the loaded parameters.
  ShowModel();
}

void TForm1::ShowModel() {
  const auto showPair = [](QSlider* slider, QLineEdit* edit, const TSliderEdit& pair) {
    const QSignalBlocker b1(slider), b2(edit);
    slider->setValue(pair.Position());
    // Replacing equal text would move the cursor to the end while the user types, so text is only
    // set when it differs. The blockers stop ShowModel from calling the change handlers again.
    if (edit->text() != Q(pair.Text())) edit->setText(Q(pair.Text()));
  };
  showPair(TJK, JK, model_.JK);
  showPair(TJK2, JK2, model_.JK2);
  showPair(TPNC, PNC, model_.PNC);
  const auto check = [](QCheckBox* box, bool on) {
    const QSignalBlocker b(box);
    box->setChecked(on);
  };
  check(ExifDel, model_.ExifDel);
  check(JK_PR, model_.JK_PR);
  check(JK_optimal, model_.JK_optimal);
  check(JK_AUO, model_.JK_AUO);
  check(SaveCur, model_.SaveCur());
  const auto list = [](QComboBox* box, int entry) {
    const QSignalBlocker b(box);
    box->setCurrentIndex(entry);
  };
  list(TFC, model_.TFC);
  list(ReFil, model_.ReFil);
  list(ShadSize, model_.ShadSize);
  list(SaveFormas, model_.SaveFormas);
  const auto upDown = [](QSpinBox* box, int value) {
    const QSignalBlocker b(box);
    box->setValue(value);
  };
  upDown(EM_W, model_.EM_W);
  upDown(EM_H, model_.EM_H);
  upDown(BorderW, model_.BorderW);
  {
    const QSignalBlocker b(Suffics);
    Suffics->setText(Q(model_.Suffics));
  }
  {
    const QSignalBlocker b(PrDir);
    PrDir->setText(Q(model_.PrDir()));
  }
  // Not blocked: changing the enabled state emits no value signal.
  PrDir->setEnabled(model_.PrDirEnabled());
  ShowColor();
}

void TForm1::ShowColor() {
  // Only the Window role changes; the rest of the palette is kept.
  QPalette p = BCL->palette();
  p.setColor(QPalette::Window, ToQColor(model_.BCL));
  BCL->setPalette(p);
}

// Each half of a pair writes into the shared TSliderEdit, then ShowModel shows both halves. Moving
// TJK updates the number in JK, and typing in JK moves TJK as far as the model accepts the text.
void TForm1::TJKChange() {
  model_.JK.SetPosition(TJK->value());
  ShowModel();
}
void TForm1::JKChange() {
  model_.JK.SetText(JK->text().toStdString());
  ShowModel();
}
void TForm1::TJK2Change() {
  model_.JK2.SetPosition(TJK2->value());
  ShowModel();
}
void TForm1::JK2Change() {
  model_.JK2.SetText(JK2->text().toStdString());
  ShowModel();
}
void TForm1::TPNCChange() {
  model_.PNC.SetPosition(TPNC->value());
  ShowModel();
}
void TForm1::PNCChange() {
  model_.PNC.SetText(PNC->text().toStdString());
  ShowModel();
}

// Only the folder's enabled state depends on this check, so no full ShowModel is needed.
void TForm1::SaveCurClick() {
  model_.SetSaveCur(SaveCur->isChecked());
  PrDir->setEnabled(model_.PrDirEnabled());
}

void TForm1::SpeedButton1Click() {
  // The dialog opens at the last colour picked in this form, not at the model's colour. A
  // cancelled dialog changes neither value.
  if (const auto colour = PickColor(lastDialogColor_)) {
    lastDialogColor_ = *colour;
    model_.BCL = *colour;
    ShowColor();
  }
}

// No save error leaves this method. An encoding error gets a warning box and any other exception
// the error box; both return false, so "ОК" keeps the form open. The confirmation appears only
// after a successful save.
bool TForm1::SaveSettings() {
  try {
    model_.Save(UserFilesSource());
  } catch (const EEncodingError& e) {
    Messages().MessageBox(e.what(), "Lumvera", MB_OK | MB_ICONWARNING);
    return false;
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
    return false;
  }
  Messages().MessageBox(kSavedText, "Lumvera", MB_OK | MB_ICONINFORMATION);
  return true;
}

void TForm1::Button1Click() {
  if (SaveSettings()) close();
}

void TForm1::Button2Click() {
  // Uses the same LoadFiles path as start-up, so each factory file can fail on its own.
  LoadFiles(FactoryFilesSource());
}

void TForm1::Button3Click() {
  OpenDocument(HelpFile(), GetProgramDataDirectory());
}

void TForm1::Button4Click() {
  close();
}

void TForm1::WebLabelClick() {
  const std::string url = PIXVERB_PROJECT_URL;
  // With no project link built in, the link opens the help file instead.
  if (url.empty())
    Button3Click();
  else
    OpenDocument(url, GetProgramDataDirectory());
}

// Each name=value line sets the control with that object name; for example, "SaveCur=1" ticks the
// box and "TFC=2" picks the third entry. The usual signals fire, so the model follows. Lines
// without '=', or with it first, are skipped, and unknown names are ignored.
void TForm1::AutoTest(const QString& scriptPath) {
  QFile script(scriptPath);
  if (script.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream in(&script);
    while (!in.atEnd()) {
      const QString line = in.readLine();
      const int eq = line.indexOf('=');
      if (eq <= 0) continue;
      const QString name = line.left(eq), value = line.mid(eq + 1);
      QObject* control = findChild<QObject*>(name);
      // The casts are tried in order, so a spin box's inner editor, found by its own name, goes to
      // the QLineEdit branch.
      if (auto* c = qobject_cast<QComboBox*>(control))
        c->setCurrentIndex(value.toInt());
      else if (auto* b = qobject_cast<QCheckBox*>(control))
        b->setChecked(value == "1");
      else if (auto* s = qobject_cast<QSpinBox*>(control))
        s->setValue(value.toInt());
      else if (auto* t = qobject_cast<QSlider*>(control))
        t->setValue(value.toInt());
      else if (auto* e = qobject_cast<QLineEdit*>(control))
        e->setText(value);
      else if (auto* d = qobject_cast<TsDirectoryEdit*>(control))
        d->setText(value);
    }
  }
  // The working folder is recorded even when the script could not be opened; an empty value means
  // getcwd failed.
  char cwd[PATH_MAX];
  const QString folder = ::getcwd(cwd, sizeof cwd) ? QString::fromLocal8Bit(cwd) : QString();
  const bool saved = SaveSettings();
  // The result goes to the script path plus ".out". QSaveFile makes the file appear only whole, on
  // commit, and saved=1 only when SaveSettings succeeded.
  QSaveFile out(scriptPath + ".out");
  if (out.open(QIODevice::WriteOnly)) {
    out.write((QStringLiteral("cwd=") + folder + "\nsaved=" + (saved ? "1" : "0") + "\n").toUtf8());
    out.commit();
  }
  close();
}

int TLumveraMessageSink::MessageBox(const std::string& text, const std::string& caption,
                                    UINT flags) {
  // Without a display the text goes to stderr and the call reports IDOK.
  if (!HaveDisplay()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return IDOK;
  }
  // The icon bits form one field: a warning (0x30) also has the error bit.
  const UINT kind = flags & 0xF0;
  // Only error, warning and everything else are told apart, so no icon bits show as information.
  // Since the box has just one button, the result is always IDOK.
  const auto icon = kind == MB_ICONERROR     ? QMessageBox::Critical
                    : kind == MB_ICONWARNING ? QMessageBox::Warning
                                             : QMessageBox::Information;
  QMessageBox box(icon, Q(caption), Q(text), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
  return IDOK;
}

void TLumveraMessageSink::ShowError(const std::string& text) {
  if (!HaveDisplay()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  // Parented to the active window, if there is one, so the box stays over it.
  QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Lumvera"), Q(text));
}

void TLumveraMessageSink::ProcessMessages() {
  // Handles the pending events once; without an application object it does nothing.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace pv::settings
