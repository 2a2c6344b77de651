/*
 * Builds the crop dialog's fixed-size layout and forwards control changes and button clicks to
 * TCropLaModel, which holds the selection and does the cropping. After each model step the form
 * pulls the caption and progress back through ShowState. The model's FormShow runs once, on the
 * first show event. Its FormClose also runs once, through the closed_ guard, however the window is
 * closed. OpenCropDialog creates the dialog modeless, and WA_DeleteOnClose frees it when it
 * closes.
 */
#include "dialogs/CropL_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QScreen>
#include <QTimer>

#include "platform/messages.h"

namespace pv {

namespace {

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Fixed client size; the child geometries below are laid out for it.
constexpr int kClientWidth = 746, kClientHeight = 418;

}  // namespace

TCropLa::TCropLa(const TSelectionList& selection, QWidget* parent)
    : QDialog(parent), model_(selection) {
  setObjectName("CropLa");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(U("Обрезка изображения"));
  setFixedSize(kClientWidth, kClientHeight);

  CPB = new QProgressBar(this);
  CPB->setObjectName("CPB");
  CPB->setOrientation(Qt::Vertical);
  CPB->setTextVisible(false);
  CPB->setGeometry(8, 8, 17, 402);
  // The range stays 0..1 until ShowState sets the model's maximum.
  CPB->setRange(0, 1);
  CPB->setValue(0);

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setGeometry(33, 8, 530, 402);
  Cropos = new TCropViewWidget(panel);
  Cropos->setObjectName("Cropos");
  Cropos->setGeometry(1, 1, 528, 400);
  model_.LSI.SetBackground(0x00404040);
  Cropos->SetModel(&model_);

  auto* label = new QLabel(U("Пропорции обрезки"), this);
  label->setObjectName("Label1");
  label->setGeometry(573, 8, 165, 16);
  CropsP = new QComboBox(this);
  CropsP->setObjectName("CropsP");
  for (const TCropProportion& p : kCropProportions) CropsP->addItem(U(p.text));
  CropsP->setCurrentIndex(0);
  CropsP->setGeometry(573, 26, 165, 24);
  connect(CropsP, &QComboBox::currentIndexChanged, this, &TCropLa::CropsPChange);
  Obrat = new QCheckBox(U("Портрет"), this);
  Obrat->setObjectName("Obrat");
  Obrat->setGeometry(573, 58, 165, 22);
  connect(Obrat, &QCheckBox::toggled, this, &TCropLa::ObratClick);

  Button2 = new QPushButton(U("OK"), this);
  Button2->setObjectName("Button2");
  Button2->setToolTip(U("Обрезать данное изображение и перейти к следующему"));
  Button2->setGeometry(573, 306, 165, 30);
  connect(Button2, &QPushButton::clicked, this, &TCropLa::Button2Click);
  Button1 = new QPushButton(U("Обработать всё"), this);
  Button1->setObjectName("Button1");
  Button1->setToolTip(U("Обработка всех изображений без предварительного просмотра"));
  Button1->setGeometry(573, 343, 165, 30);
  connect(Button1, &QPushButton::clicked, this, &TCropLa::Button1Click);
  Button4 = new QPushButton(U("Отменить"), this);
  Button4->setObjectName("Button4");
  Button4->setGeometry(573, 380, 165, 30);
  connect(Button4, &QPushButton::clicked, this, &TCropLa::Button4Click);

  // Centred on the current screen; without a screen the window keeps its default position.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TCropLa::~TCropLa() {
  // Detaches the view before model_ is destroyed. Cropos, a child widget, is freed later by the
  // QObject destructor and must not keep a pointer to a dead model.
  Cropos->SetModel(nullptr);
}

void TCropLa::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs only on the first show, so hiding and showing again does not restart the model.
  if (!initialised_) {
    initialised_ = true;
    FormShow();
  }
}

void TCropLa::FormShow() {
  try {
    model_.FormShow();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  Cropos->Refresh();
  Button1->setEnabled(model_.ProcessAllEnabled());
  ShowState();
}

void TCropLa::ShowState() {
  setWindowTitle(QString::fromStdString(model_.Caption()));
  // At least 1, so an empty model never gets a 0..0 range, which Qt draws as a busy indicator.
  CPB->setMaximum(std::max(1, model_.ProgressMax()));
  CPB->setValue(model_.ProgressPosition());
}

void TCropLa::CropsPChange() {
  model_.SetProportion(CropsP->currentIndex());
}

void TCropLa::ObratClick() {
  model_.SetPortrait(Obrat->isChecked());
}

void TCropLa::Button2Click() {
  bool done = false;
  try {
    // True when the model reports that its work is done; the dialog then closes.
    done = model_.Button2Click();
  } catch (const std::exception& e) {
    // The caption and progress are refreshed before the error box, so they show how far the model
    // got.
    ShowState();
    ShowErrorBox(e.what());
    return;
  }
  ShowState();
  Cropos->update();
  if (done) close();
}

void TCropLa::Button1Click() {
  try {
    model_.Button1Click();
  } catch (const std::exception& e) {
    ShowState();
    ShowErrorBox(e.what());
    return;
  }
  // Closes only after the model's call returns without an exception; on failure the dialog stays
  // open.
  close();
}

void TCropLa::Button4Click() {
  close();
}

void TCropLa::reject() {
  // Escape takes the same path as the cancel button, a plain close.
  Button4Click();
}

void TCropLa::FormClose() {
  // Guards against a second close event calling the model's FormClose twice.
  if (closed_) return;
  closed_ = true;
  model_.FormClose();
}

void TCropLa::closeEvent(QCloseEvent* event) {
  FormClose();
  // QDialog's own handler would ask reject(), which closes again.
  event->accept();
}

bool OpenCropDialog(UINT offset, const TSelectionList& selection) {
  // Only cmdCrop opens this dialog; any other offset returns false and nothing is created.
  if (offset != cmdCrop) return false;
  // Without a QApplication, as in a console process, no widget can be created, so it returns
  // false.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  // There is no parent and no kept pointer; WA_DeleteOnClose frees the dialog when it closes.
  auto* form = new TCropLa(selection);
  form->show();
  return true;
}

}  // namespace pv
