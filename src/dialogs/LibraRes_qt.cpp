#include "dialogs/LibraRes_qt.h"

#include <QVBoxLayout>

namespace pv {

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8("Обработка файлов"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  Prog = new QProgressBar(this);
  Prog->setObjectName("Prog");
  Prog->setRange(0, 100);
  Prog->setValue(0);
  Prog->setTextVisible(false);
  layout->addWidget(Prog);
  layout->addStretch();
  resize(448, 187);
}

TForm1::~TForm1() = default;

void TForm1::SetOuterHeight(int height) {
  setFixedHeight(height);
}

void TForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!initialised_) {
    initialised_ = true;
    FormShow();
  }
}

void TForm1::FormShow() {
  // The progress window of a quick run is driven by the run itself.
  if (height() <= 80) return;
  Prog->setMaximum(Spisok.count);
}

}  // namespace pv
