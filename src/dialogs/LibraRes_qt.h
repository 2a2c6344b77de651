// TForm1 of module LibraRes: the file processing dialog. Shown 77 pixels
// high it is the quick runs' progress window: only its progress bar shows
// and it skips its dialog initialisation.
#pragma once

#include <QDialog>
#include <QProgressBar>
#include <memory>

#include "imageproc/imageview.h"
#include "shell/ContextM.h"

namespace pv {

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QProgressBar* Prog = nullptr;
  // Hidden view: the working image of the quick effect runs.
  TImageView IEN;
  // The dialog's own copy of the selection.
  TSelectionList Spisok;

  // Outer height; 80 or less is the progress-window case.
  void SetOuterHeight(int height);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  bool initialised_ = false;
};

}  // namespace pv
