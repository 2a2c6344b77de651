/*
 * Builds the image adjustment dialog around a TForm2Model. The constructor lays out the preview, a
 * vertical progress bar, one tab page per entry of kForm2PageTexts, one labelled slider per
 * kForm2Sliders entry, and then the four buttons. Slider moves reach the model through
 * SliderChange; when the model reports a pending preview, a zero-interval single-shot timer calls
 * FlushPreview later. Each button handler stops that timer, calls the model and shows the error
 * box on an exception, and ShowState copies the caption and progress back. OpenOptionsDialog maps
 * a menu offset to a page and creates the dialog, which deletes itself when closed.
 */
#include "dialogs/Options_qt.h"

#include <QApplication>
#include <QScreen>

#include "platform/messages.h"

namespace pv {

namespace {

// Every caption and tab text is a UTF-8 literal and goes through here.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Fixed client size; all children are placed at absolute positions inside it. For example, the
// buttons at y 413 with height 28 end at 441, leaving 8 pixels below them.
constexpr int kClientWidth = 353, kClientHeight = 449;

}  // namespace

TForm2::TForm2(const TSelectionList& selection, int page, QWidget* parent)
    : QDialog(parent), model_(selection, page) {
  setObjectName("Form2");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(model_.Caption()));
  setFixedSize(kClientWidth, kClientHeight);

  IMV = new TImageViewWidget(this);
  IMV->setObjectName("IMV");
  IMV->setGeometry(8, 8, 305, 217);
  // The widget only displays the model's view; the destructor detaches it again.
  model_.IMV.SetBackground(0x00F0F0F0);
  IMV->SetView(&model_.IMV);

  PB = new QProgressBar(this);
  PB->setObjectName("PB");
  PB->setOrientation(Qt::Vertical);
  PB->setTextVisible(false);
  PB->setGeometry(321, 8, 24, 217);
  // A maximum of 0 would give Qt's busy indicator (range 0..0), so at least 1 is used. ShowState
  // applies the same floor.
  PB->setRange(0, 0 < model_.ProgressMax() ? model_.ProgressMax() : 1);
  PB->setValue(0);

  VIDPC = new QTabWidget(this);
  VIDPC->setObjectName("VIDPC");
  VIDPC->setGeometry(8, 233, 337, 170);
  // pages holds each tab's widget; rows counts the sliders already placed on each page, so the
  // next one goes 44 pixels lower.
  std::array<QWidget*, kForm2PageCount> pages{};
  std::array<int, kForm2PageCount> rows{};
  for (int i = 0; i < kForm2PageCount; ++i) {
    pages[size_t(i)] = new QWidget;
    pages[size_t(i)]->setObjectName(QString("TabSheet%1").arg(i + 1));
    VIDPC->addTab(pages[size_t(i)], U(kForm2PageTexts[size_t(i)]));
  }
  for (int c = 0; c < kForm2ControlCount; ++c) {
    const TSliderInfo& info = kForm2Sliders[size_t(c)];
    QWidget* host = pages[size_t(info.page)];
    // For example, the third slider of a page takes row 2, so its label sits at y = 6 + 88 = 94
    // and the slider at 112.
    const int y = 6 + 44 * rows[size_t(info.page)]++;
    auto* label = new QLabel(U(info.label), host);
    label->setObjectName(QString("L") + info.name);
    label->setGeometry(8, y, 310, 16);
    auto* slider = new QSlider(Qt::Horizontal, host);
    slider->setObjectName(info.name);
    slider->setRange(info.min, info.max);
    slider->setValue(info.start);
    slider->setGeometry(8, y + 18, 315, 22);
    // The loop index c doubles as the TForm2Control value, so kForm2Sliders must be in control
    // order. The lambda carries it, so one handler serves every slider.
    sliders_[size_t(c)] = slider;
    const auto control = static_cast<TForm2Control>(c);
    connect(slider, &QSlider::valueChanged, this,
            [this, control](int value) { SliderChange(control, value); });
  }
  // The named members alias the array entries 0 to 9 in kForm2Sliders order; Slider() reads the
  // same array.
  Brid = sliders_[0];
  Contr = sliders_[1];
  Red = sliders_[2];
  Green = sliders_[3];
  Blue = sliders_[4];
  Kim = sliders_[5];
  Ula = sliders_[6];
  CHue = sliders_[7];
  CSat = sliders_[8];
  CLum = sliders_[9];

  Button3 = new QPushButton(U("Улучшить изображение"), pages[2]);
  Button3->setObjectName("Button3");
  // Placed on the third page at y = 6 + 88 + 4 = 98, where a third slider row would start.
  Button3->setGeometry(8, 6 + 44 * 2 + 4, 180, 27);
  connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);

  Button1 = new QPushButton(U("ОК"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(8, 413, 105, 28);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  Button4 = new QPushButton(U("Обработать все"), this);
  Button4->setObjectName("Button4");
  Button4->setGeometry(124, 413, 105, 28);
  connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
  Button2 = new QPushButton(U("Отменить"), this);
  Button2->setObjectName("Button2");
  Button2->setGeometry(240, 413, 105, 28);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);

  // Moves that arrive while a preview is computed are merged: the timer
  // fires once, after the queued input, with the latest values.
  previewTimer_.setSingleShot(true);
  previewTimer_.setInterval(0);
  connect(&previewTimer_, &QTimer::timeout, this, &TForm2::FlushPreview);

  // Centres the dialog on its screen; without a screen it keeps the position Qt chooses.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TForm2::~TForm2() {
  // Members such as model_ are destroyed before the base class deletes the child widgets, so IMV
  // is detached here and never points into a destroyed model.
  IMV->SetView(nullptr);
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent runs on every show; the flag limits model setup to the first one.
  if (!initialised_) {
    initialised_ = true;
    FormShow();
  }
}

// The model's FormShow fills its state first; the caption, progress, button, tab visibility and
// page are then read from it.
void TForm2::FormShow() {
  model_.FormShow();
  ShowState();
  Button4->setEnabled(model_.ProcessAllEnabled());
  for (int i = 0; i < kForm2PageCount; ++i) VIDPC->setTabVisible(i, model_.TabVisible(i));
  VIDPC->setCurrentIndex(model_.Page());
}

void TForm2::ShowState() {
  setWindowTitle(QString::fromStdString(model_.Caption()));
  PB->setMaximum(std::max(1, model_.ProgressMax()));
  PB->setValue(model_.ProgressPosition());
}

// Called by OpenOptionsDialog after show(), so the dialog is already visible while the first image
// loads. A failure leaves it open with the error box.
void TForm2::LoadFirstPreview() {
  try {
    model_.LoadFirstPreview();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

void TForm2::SliderChange(TForm2Control control, int value) {
  model_.ControlChanged(control, value);
  // The model decides whether the move needs a new preview. Starting a single-shot timer that is
  // already running only rearms it, so a burst of moves gives one FlushPreview.
  if (model_.PreviewPending()) previewTimer_.start();
}

void TForm2::FlushPreview() {
  // Stopping the timer means that a direct call is not followed by a second run from a timer that
  // is already armed.
  previewTimer_.stop();
  try {
    model_.FlushPreview();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

void TForm2::Button3Click() {
  // Stopping the timer first means no queued slider preview runs after the model's own step.
  previewTimer_.stop();
  try {
    model_.Button3Click();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

void TForm2::Button1Click() {
  previewTimer_.stop();
  bool done = false;
  try {
    // ShowState runs on both paths, so the progress of a partial run is shown. The dialog closes
    // only when the model returns true; false keeps it open.
    done = model_.Button1Click();
  } catch (const std::exception& e) {
    ShowState();
    ShowErrorBox(e.what());
    return;
  }
  ShowState();
  if (done) close();
}

void TForm2::Button2Click() {
  close();
}

void TForm2::Button4Click() {
  previewTimer_.stop();
  try {
    // Unlike Button1Click, this closes whenever the model returns without an exception.
    model_.Button4Click();
  } catch (const std::exception& e) {
    ShowState();
    ShowErrorBox(e.what());
    return;
  }
  ShowState();
  close();
}

bool OpenOptionsDialog(UINT offset, const TSelectionList& selection) {
  int page = -1;
  // Only the four commands map to a page; any other offset returns false before any widget is
  // made.
  switch (offset) {
    case cmdBrightnessContrast:
      page = 0;
      break;
    case cmdColorBalance:
      page = 1;
      break;
    case cmdAutoEnhance:
      page = 2;
      break;
    case cmdColorize:
      page = 3;
      break;
    default:
      return false;
  }
  // Without a QApplication, for example in a core-only application, no widget may be created, so
  // it returns false.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  // The dialog has no parent and WA_DeleteOnClose, so it frees itself when closed and the pointer
  // is not kept.
  auto* form = new TForm2(selection, page);
  form->show();
  form->LoadFirstPreview();
  return true;
}

}  // namespace pv
