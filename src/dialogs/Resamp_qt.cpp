/*
 * Connects the resize dialog to its TResizeDialog model. Each control change goes into the model,
 * and ToControls then writes the whole model back with signals blocked and syncing_ set, so these
 * writes never come back in as changes. The model's OnChange hook updates the caption and progress
 * during a run. On the first show, FormShow lets the model choose between closing at once,
 * starting Timer1 for an automatic run, or waiting for the user. RunAll refuses to start a second
 * run, and closeEvent and reject refuse to close while a run is active.
 */
#include "dialogs/Resamp_qt.h"

#include <QCloseEvent>
#include <QSignalBlocker>
#include <exception>

#include "dialogs/LibraRes_qt.h"
#include "dialogs/imageview_qt.h"
#include "platform/messages.h"

namespace pv {

namespace {
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}
}  // namespace

TFResam::TFResam(QWidget* parent) : QDialog(parent) {
  setObjectName("FResam");
  setWindowTitle(U("Изменение размера"));

  Label1 = new QLabel(U("Ширина"), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(8, 8, 100, 16);
  Edit1 = new QSpinBox(this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(8, 26, 100, 24);
  Label2 = new QLabel(U("Высота"), this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(116, 8, 100, 16);
  Edit2 = new QSpinBox(this);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(116, 26, 100, 24);
  // Both boxes take kSizeMin..kSizeMax and show 1 until ToControls loads the model's values.
  for (QSpinBox* box : {Edit1, Edit2}) {
    box->setRange(kSizeMin, kSizeMax);
    box->setValue(1);
  }
  Edc = new QComboBox(this);
  Edc->setObjectName("Edc");
  Edc->setGeometry(224, 26, 98, 24);
  // EdcChange reads index 1 as percent and any other index as pixels.
  Edc->addItems({U("Точек"), U("Процентов")});

  KPR = new QCheckBox(U("Сохранять пропорции"), this);
  KPR->setObjectName("KPR");
  KPR->setGeometry(8, 60, 180, 20);
  KPR->setChecked(true);
  PropTy = new QComboBox(this);
  PropTy->setObjectName("PropTy");
  PropTy->setGeometry(192, 58, 130, 24);
  PropTy->addItems({U("По ширине"), U("По высоте")});

  Label3 = new QLabel(U("Метод ресэмплинга"), this);
  Label3->setObjectName("Label3");
  Label3->setGeometry(8, 92, 314, 16);
  ReFil = new QComboBox(this);
  ReFil->setObjectName("ReFil");
  ReFil->setGeometry(8, 110, 314, 24);
  // The entries follow kReFil's order, so the combo index is the value stored in model_.ReFil.
  for (const TReFilEntry& e : kReFil) ReFil->addItem(U(e.text));

  PBS = new QProgressBar(this);
  PBS->setObjectName("PBS");
  PBS->setGeometry(8, 144, 314, 16);
  PBS->setRange(0, 100);
  PBS->setValue(0);
  PBS->setTextVisible(false);

  Button1 = new QPushButton(U("ОК"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(150, 170, 84, 26);
  Button1->setDefault(true);
  Button2 = new QPushButton(U("Отменить"), this);
  Button2->setObjectName("Button2");
  Button2->setGeometry(238, 170, 84, 26);

  SIVE = new TImageViewWidget(this);
  SIVE->setObjectName("SIVE");
  SIVE->hide();
  // Hidden; it only attaches the model's SIVE view to a widget.
  SIVE->SetView(&model_.SIVE);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // Only FormShow starts the timer, and its first tick stops it, so it fires once, 100 ms after
  // the show.
  Timer1->setInterval(100);

  setFixedSize(330, 204);

  connect(Button1, &QPushButton::clicked, this, &TFResam::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TFResam::Button2Click);
  connect(Timer1, &QTimer::timeout, this, &TFResam::Timer1Timer);
  connect(Edit1, &QSpinBox::valueChanged, this, &TFResam::Edit1Change);
  connect(Edit2, &QSpinBox::valueChanged, this, &TFResam::Edit2Change);
  connect(Edc, &QComboBox::currentIndexChanged, this, &TFResam::EdcChange);
  connect(KPR, &QCheckBox::toggled, this, &TFResam::KPRClick);
  // These two store the index directly, without a ToControls round trip; syncing_ drops the echoes
  // of ToControls' own writes.
  connect(PropTy, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!syncing_) model_.PropTy = index == 1 ? ptByHeight : ptByWidth;
  });
  connect(ReFil, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!syncing_) model_.ReFil = index;
  });
  // Called by the model to push the caption and progress without rewriting the other controls.
  model_.OnChange = [this] {
    setWindowTitle(QString::fromStdString(model_.Caption));
    PBS->setMaximum(model_.PBS.Max());
    PBS->setValue(model_.PBS.Position());
  };
}

TFResam::~TFResam() = default;

void TFResam::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!initialised_) {
    initialised_ = true;
    // Done on the first show only. Centring comes before FormShow, which may close the dialog or
    // start the automatic run.
    CentreOnScreen(this);
    FormShow();
  }
}

void TFResam::FormShow() {
  // Must be read before model_.FormShow, which uses it to choose what follows the show.
  model_.OkEnabled = Button1->isEnabled();
  const auto after = model_.FormShow();
  ToControls();
  // The close is queued on a zero timer, so showEvent finishes before the dialog closes.
  if (after == TResizeDialog::TAfterShow::Close)
    QTimer::singleShot(0, this, &QWidget::close);
  else if (after == TResizeDialog::TAfterShow::StartTimer)
    Timer1->start();
}

void TFResam::ToControls() {
  // syncing_ makes every handler return early while the controls are written, and the blockers
  // keep the writes from emitting at all.
  syncing_ = true;
  const QSignalBlocker b1(Edit1), b2(Edit2), b3(Edc), b4(KPR), b5(PropTy), b6(ReFil);
  Edit1->setValue(model_.Width());
  Edit2->setValue(model_.Height());
  Edc->setCurrentIndex(model_.Edc());
  KPR->setChecked(model_.KPR());
  PropTy->setCurrentIndex(model_.PropTy);
  PropTy->setEnabled(model_.PropTyEnabled());
  ReFil->setCurrentIndex(model_.ReFil);
  setWindowTitle(QString::fromStdString(model_.Caption));
  syncing_ = false;
}

void TFResam::Edit1Change(int value) {
  if (syncing_) return;
  // After the change the whole model is written back, so any value the model derived from this one
  // is shown at once.
  model_.Edit1Change(value);
  ToControls();
}

void TFResam::Edit2Change(int value) {
  if (syncing_) return;
  model_.Edit2Change(value);
  ToControls();
}

void TFResam::EdcChange(int index) {
  if (syncing_) return;
  model_.EdcChange(index == 1 ? unPercent : unPixels);
  ToControls();
}

void TFResam::KPRClick(bool ticked) {
  if (syncing_) return;
  model_.KPRClick(ticked);
  ToControls();
}

bool TFResam::RunAll() {
  // running_ stops a second run from starting while the first one processes events; for example, a
  // timer tick during a click-started run returns false at once. It is cleared after either
  // outcome, because RunWithButtonsDisabled reports failure by returning.
  if (running_) return false;
  running_ = true;
  const bool done = RunWithButtonsDisabled({Button1, Button2}, [this] { model_.Run(); });
  running_ = false;
  return done;
}

void TFResam::Button1Click() {
  // A failure keeps the dialog open with the files written so far.
  if (RunAll()) close();
}

void TFResam::Timer1Timer() {
  // Stopped first, so the timer cannot fire again while the run processes events.
  Timer1->stop();
  if (RunAll()) close();
}

void TFResam::Button2Click() {
  close();
}

void TFResam::closeEvent(QCloseEvent* event) {
  // The run processes window messages; a close then would free the form
  // under it.
  if (running_) {
    event->ignore();
    return;
  }
  // Stopping the timer here keeps a pending automatic run from firing after the dialog has closed.
  Timer1->stop();
  // Not QDialog's: it would call reject(), which closes.
  QWidget::closeEvent(event);
}

void TFResam::reject() {
  // While a run is active Escape does nothing; otherwise it goes through closeEvent, like the
  // close button.
  if (!running_) close();
}

}  // namespace pv
