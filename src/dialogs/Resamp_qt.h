// TFResam of module Resamp: the resize and thumbnail dialog. The controls
// mirror the model (forms/Resamp.h), which decides everything; with "ОК"
// disabled before it is shown the dialog makes thumbnails by itself.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "forms/Resamp.h"

namespace pv {

class TImageViewWidget;

class TFResam : public QDialog {
  Q_OBJECT

 public:
  explicit TFResam(QWidget* parent = nullptr);
  ~TFResam() override;

  QLabel* Label1 = nullptr;  // "Ширина"
  // The edit and its up-down are one spin box (1 to 19000); WIM and HIM
  // name the same widgets as Edit1 and Edit2.
  QSpinBox* Edit1 = nullptr;
  QSpinBox*& WIM = Edit1;
  QLabel* Label2 = nullptr;  // "Высота"
  QSpinBox* Edit2 = nullptr;
  QSpinBox*& HIM = Edit2;
  QComboBox* Edc = nullptr;
  QCheckBox* KPR = nullptr;
  QComboBox* PropTy = nullptr;
  QLabel* Label3 = nullptr;  // "Метод ресэмплинга"
  QComboBox* ReFil = nullptr;
  QPushButton* Button1 = nullptr;    // "ОК"
  QPushButton* Button2 = nullptr;    // "Отменить"
  TImageViewWidget* SIVE = nullptr;  // hidden
  QProgressBar* PBS = nullptr;
  QTimer* Timer1 = nullptr;

  TResizeDialog& Model() { return model_; }
  TSelectionList& Spisok() { return model_.Spisok; }
  bool Running() const { return running_; }

 public slots:
  void Button1Click();
  void Button2Click();
  void Timer1Timer();
  void Edit1Change(int value);
  void Edit2Change(int value);
  void EdcChange(int index);
  void KPRClick(bool ticked);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape closes like "Отмена", never in the middle of a run.
  void reject() override;

 private:
  void FormShow();
  void ToControls();
  // Runs the model; true when every file was written.
  bool RunAll();

  TResizeDialog model_;
  bool initialised_ = false;
  bool running_ = false;
  bool syncing_ = false;
};

}  // namespace pv
