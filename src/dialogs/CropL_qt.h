// TCropLa of module CropL: the crop dialog. The model in forms/CropL.h does
// the work; this form mirrors its controls, shows the dimmed image with the
// rubber band (TCropViewWidget) and reports progress and errors.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "dialogs/cropview_qt.h"
#include "forms/CropL.h"
#include "platform/wintypes.h"
#include "shell/ContextM.h"

namespace pv {

class TCropLa : public QDialog {
  Q_OBJECT

 public:
  explicit TCropLa(const TSelectionList& selection, QWidget* parent = nullptr);
  ~TCropLa() override;

  TCropLaModel& Model() { return model_; }

  QProgressBar* CPB = nullptr;
  TCropViewWidget* Cropos = nullptr;
  QComboBox* CropsP = nullptr;
  QCheckBox* Obrat = nullptr;
  QPushButton* Button2 = nullptr;  // "OK"
  QPushButton* Button1 = nullptr;  // "Обработать всё"
  QPushButton* Button4 = nullptr;  // "Отменить", also Escape

  void Button2Click();
  void Button1Click();
  void Button4Click();
  void CropsPChange();
  void ObratClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape.
  void reject() override;

 private:
  void FormShow();
  void FormClose();
  void ShowState();

  TCropLaModel model_;
  bool initialised_ = false;
  bool closed_ = false;
};

// Opens TCropLa modeless for offset 13; false for any other offset or
// without a QApplication.
bool OpenCropDialog(UINT offset, const TSelectionList& selection);

}  // namespace pv
