// TForm1 of module LibraRes: the file processing dialog. Shown 77 pixels
// high it is the quick runs' progress window: only its progress bar shows
// and it skips its dialog initialisation. The controls mirror the model
// (forms/LibraRes.h), which decides everything.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <initializer_list>

#include "forms/LibraRes.h"
#include "imageproc/imageview.h"

namespace pv {

class TImageViewWidget;

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QProgressBar* Prog = nullptr;
  QLabel* Label1 = nullptr;  // "Формат сохраняемого файла"
  QComboBox* SFormat = nullptr;
  QLabel* Label2 = nullptr;  // "Папка для сохранения"
  QLineEdit* ToDir = nullptr;
  QToolButton* ToDirBrowse = nullptr;
  QGroupBox* GroupBox1 = nullptr;  // "Дополнительно"
  QCheckBox* PShada = nullptr;
  QCheckBox* PBorda = nullptr;
  QPushButton* Button1 = nullptr;  // "Обработать"
  QPushButton* Button2 = nullptr;  // "Отмена"
  // Hidden view: the working image of the quick effect runs.
  TImageView IEN;
  TImageViewWidget* IENView = nullptr;

  // The form's state and run; Spisok is its copy of the selection.
  TFileProcessing& Model() { return model_; }
  TSelectionList& Spisok() { return model_.Spisok; }

  // Outer height; 80 or less is the progress-window case.
  void SetOuterHeight(int height);
  // True while "Обработать" is working.
  bool Running() const { return running_; }

 public slots:
  void Button1Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape closes like "Отмена", never in the middle of a run.
  void reject() override;

 private:
  void FormShow();
  void ToControls();
  void FromControls();
  void BrowseClick();

  TFileProcessing model_;
  bool initialised_ = false;
  bool running_ = false;
  bool progressWindow_ = false;
};

// Centres a top-level window on the screen it is on.
void CentreOnScreen(QWidget* window);

// A dialog's run over its files: the buttons are disabled while it works
// and get their own state back after; a failure shows the error box. True
// when the run finished.
bool RunWithButtonsDisabled(std::initializer_list<QWidget*> buttons,
                            const std::function<void()>& run);

}  // namespace pv
