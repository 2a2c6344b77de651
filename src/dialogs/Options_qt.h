// TForm2 of module Options: the image adjustment dialog. The model in
// forms/Options.h does the work; this form mirrors its controls, forwards
// slider moves (coalesced, so that only the latest value is computed) and
// shows progress and errors.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <array>

#include "dialogs/imageview_qt.h"
#include "forms/Options.h"
#include "platform/wintypes.h"
#include "shell/ContextM.h"

namespace pv {

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  // page 0..3 as chosen by the menu entry.
  TForm2(const TSelectionList& selection, int page, QWidget* parent = nullptr);
  ~TForm2() override;

  TForm2Model& Model() { return model_; }

  TImageViewWidget* IMV = nullptr;
  QProgressBar* PB = nullptr;
  QTabWidget* VIDPC = nullptr;
  QSlider* Brid = nullptr;
  QSlider* Contr = nullptr;
  QSlider* Red = nullptr;
  QSlider* Green = nullptr;
  QSlider* Blue = nullptr;
  QSlider* Kim = nullptr;
  QSlider* Ula = nullptr;
  QSlider* CHue = nullptr;
  QSlider* CSat = nullptr;
  QSlider* CLum = nullptr;
  QPushButton* Button1 = nullptr;  // "ОК"
  QPushButton* Button2 = nullptr;  // "Отменить"
  QPushButton* Button3 = nullptr;  // "Улучшить изображение"
  QPushButton* Button4 = nullptr;  // "Обработать все"

  QSlider* Slider(TForm2Control control) const { return sliders_[size_t(control)]; }

  // The command handler's steps after showing (first image into the preview).
  void LoadFirstPreview();

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  // Computes a pending preview now instead of at the next turn of the loop.
  void FlushPreview();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void SliderChange(TForm2Control control, int value);
  void ShowState();

  TForm2Model model_;
  std::array<QSlider*, kForm2ControlCount> sliders_{};
  QTimer previewTimer_;
  bool initialised_ = false;
};

// Opens TForm2 modeless on its page for the offsets 9, 10, 14 and 23; false
// for any other offset or without a QApplication.
bool OpenOptionsDialog(UINT offset, const TSelectionList& selection);

}  // namespace pv
