/*
 * Builds the file-processing dialog TForm1 and two helpers it uses. The form copies its controls
 * into the model (FromControls), lets the model run, and copies the model state back (ToControls).
 * A progress callback updates the bar and repaints during the run. At an outer height of
 * kProgressWindowMaxHeight or less, the form acts as a bare progress window and skips the model's
 * FormShow. The running_ flag blocks a second run and any close while model_.Run is on the stack.
 */
#include "dialogs/LibraRes_qt.h"

#include <vector>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QScreen>
#include <QStandardPaths>
#include <exception>

#include "dialogs/imageview_qt.h"
#include "platform/messages.h"

namespace pv {

namespace {
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}
}  // namespace

// Moves the window so its centre lies on the centre of the screen's available area. Without a
// screen it does nothing.
void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  window->move(area.center() - window->rect().center());
}

// Disables each button while run executes, then restores each one to the state it had before, not
// simply to enabled. A std::exception is shown in an error box and makes the result false; true
// means run returned normally.
bool RunWithButtonsDisabled(std::initializer_list<QWidget*> buttons,
                            const std::function<void()>& run) {
  std::vector<bool> enabled;
  for (QWidget* b : buttons) {
    // Both loops walk the same initializer_list, so enabled[i] matches the i-th button when states
    // are restored.
    enabled.push_back(b->isEnabled());
    b->setEnabled(false);
  }
  bool done = false;
  try {
    run();
    done = true;
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  size_t i = 0;
  for (QWidget* b : buttons) b->setEnabled(enabled[i++]);
  return done;
}

// Client area 448 x 187; the progress bar across the top is all that is
// left visible at an outer height of 77.
TForm1::TForm1(QWidget* parent) : QDialog(parent) {
  setObjectName("Form1");
  setWindowTitle(U("Обработка файлов"));
  // Closing only hides this form; it is not deleted on close.
  setAttribute(Qt::WA_DeleteOnClose, false);

  Prog = new QProgressBar(this);
  Prog->setObjectName("Prog");
  Prog->setGeometry(8, 8, 432, 18);
  Prog->setRange(0, 100);
  Prog->setValue(0);
  Prog->setTextVisible(false);

  Label1 = new QLabel(U("Формат сохраняемого файла"), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(8, 36, 200, 16);
  SFormat = new QComboBox(this);
  SFormat->setObjectName("SFormat");
  SFormat->setGeometry(8, 54, 200, 24);
  for (const char* item : kSFormatItems) SFormat->addItem(U(item));

  Label2 = new QLabel(U("Папка для сохранения"), this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(220, 36, 220, 16);
  ToDir = new QLineEdit(this);
  ToDir->setObjectName("ToDir");
  ToDir->setGeometry(220, 54, 194, 24);
  // The limit is 255 characters as typed; ToControls can widen it for a longer stored folder.
  ToDir->setMaxLength(255);
  ToDirBrowse = new QToolButton(this);
  ToDirBrowse->setObjectName("ToDirBrowse");
  ToDirBrowse->setText("...");
  ToDirBrowse->setGeometry(416, 54, 24, 24);
  connect(ToDirBrowse, &QToolButton::clicked, this, &TForm1::BrowseClick);

  GroupBox1 = new QGroupBox(U("Дополнительно"), this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 86, 432, 54);
  PShada = new QCheckBox(U("Добавить тень"), GroupBox1);
  PShada->setObjectName("PShada");
  PShada->setGeometry(10, 24, 200, 20);
  PBorda = new QCheckBox(U("Добавить границы"), GroupBox1);
  PBorda->setObjectName("PBorda");
  PBorda->setGeometry(220, 24, 200, 20);

  Button1 = new QPushButton(U("Обработать"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(264, 152, 86, 26);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  Button2 = new QPushButton(U("Отмена"), this);
  Button2->setObjectName("Button2");
  Button2->setGeometry(356, 152, 84, 26);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  IENView = new TImageViewWidget(this);
  IENView->setObjectName("IEN");
  IENView->hide();
  IENView->SetView(&IEN);

  // Fixed at 448 x 187; SetOuterHeight can lower the height afterwards.
  setFixedSize(448, 187);
  // The model calls this on progress, and the bar takes the model's current maximum and position
  // each time.
  model_.OnProgress = [this] {
    Prog->setMaximum(model_.Prog.Max());
    Prog->setValue(model_.Prog.Position());
    // Keep the window painted during the run; user input waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
}

TForm1::~TForm1() = default;

void TForm1::SetOuterHeight(int height) {
  // The mode is recorded from the requested height, so a later FormShow skips the model even
  // before the resize is applied.
  progressWindow_ = height <= kProgressWindowMaxHeight;
  setFixedHeight(height);
}

void TForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!initialised_) {
    initialised_ = true;
    // Centring and model setup happen only on the first show.
    CentreOnScreen(this);
    FormShow();
  }
}

void TForm1::FormShow() {
  // The progress window of a quick run is driven by the run itself.
  if (progressWindow_ || height() <= kProgressWindowMaxHeight) return;
  // Values placed on the controls before showing reach the model first; the model's FormShow may
  // then change them, and ToControls displays the result.
  FromControls();  // the command handler's presets
  model_.FormShow();
  ToControls();
}

void TForm1::ToControls() {
  Prog->setMaximum(model_.Prog.Max());
  Prog->setValue(model_.Prog.Position());
  SFormat->setCurrentIndex(model_.SFormat);
  const QString dir = QString::fromStdString(model_.ToDir);
  // A longer folder is shown whole rather than cut to another folder.
  ToDir->setMaxLength(std::max(255, static_cast<int>(dir.size())));
  ToDir->setText(dir);
  PShada->setChecked(model_.PShada);
  PBorda->setChecked(model_.PBorda);
}

void TForm1::FromControls() {
  // currentIndex is -1 when nothing is selected, and that value reaches the model unchanged.
  model_.SFormat = SFormat->currentIndex();
  model_.ToDir = ToDir->text().toStdString();
  model_.PShada = PShada->isChecked();
  model_.PBorda = PBorda->isChecked();
}

void TForm1::BrowseClick() {
  // The browser opens at the desktop when the field is empty, otherwise at the typed folder.
  const QString start = ToDir->text().isEmpty()
                            ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                            : ToDir->text();
  const QString dir = QFileDialog::getExistingDirectory(this, Label2->text(), start);
  // A cancelled browser returns an empty string and leaves the field unchanged.
  if (!dir.isEmpty()) ToDir->setText(dir);
}

void TForm1::Button1Click() {
  // Ignores a click that arrives while a run is already on the stack.
  if (running_) return;
  // The controls are read once before the run; edits made during it do not reach the model.
  FromControls();
  running_ = true;
  // Both buttons stay disabled during the run and return to their earlier states afterwards.
  const bool done = RunWithButtonsDisabled({Button1, Button2}, [this] { model_.Run(); });
  running_ = false;
  // A failure keeps the dialog open with the files written so far.
  if (done) close();
}

void TForm1::Button2Click() {
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing in the middle of a run would free the form under it.
  if (running_) {
    event->ignore();
    return;
  }
  // Not QDialog's: it would call reject(), which closes.
  QWidget::closeEvent(event);
}

void TForm1::reject() {
  // Escape is ignored during a run; otherwise it closes like the cancel button.
  if (!running_) close();
}

}  // namespace pv
