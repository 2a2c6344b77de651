// TFResam of module Resamp, the resize and thumbnail dialog: its
// toolkit-free part (control values, the coupling of the size fields, the
// run). With "ОК" disabled the dialog is in thumbnail mode: it takes the
// thumbnail size from the settings and runs by itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/generalsettings.h"
#include "forms/LibraRes.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "shell/ContextM.h"

namespace pv {

class TImageIO;

// The nine ReFil entries and the filter each one stands for.
struct TReFilEntry {
  const char* text;
  TResampleFilter filter;
};
inline constexpr int kReFilCount = 9;
extern const TReFilEntry kReFil[kReFilCount];

// The size fields' up-down range.
inline constexpr int kSizeMin = 1, kSizeMax = 19000;

enum TUnits { unPixels = 0, unPercent = 1 };
enum TPropTy { ptByWidth = 0, ptByHeight = 1 };

// Nearest integer, halves to the even neighbour.
double RoundHalfEven(double v);

// Target (w, h) for one image of Wk x Hk; -1 follows the other side.
struct TResampleTarget {
  int w, h;
};
TResampleTarget ResampleTarget(TUnits units, bool keepProportions, TPropTy propTy, int widthField,
                               int heightField, int Wk, int Hk);

class TResizeDialog {
 public:
  TResizeDialog();
  ~TResizeDialog();
  TResizeDialog(const TResizeDialog&) = delete;
  TResizeDialog& operator=(const TResizeDialog&) = delete;

  TSelectionList Spisok;
  // The hidden view holding the image being processed.
  TImageView SIVE;
  TProgressBarModel PBS;
  std::string Caption = "Изменение размера";
  // Edit1/WIM and Edit2/HIM.
  int Width() const { return width_; }
  int Height() const { return height_; }
  TUnits Edc() const { return units_; }
  bool KPR() const { return keep_; }
  TPropTy PropTy = ptByWidth;
  bool PropTyEnabled() const { return keep_; }
  // Selected method; -1: none.
  int ReFil = 0;
  // False: thumbnail mode.
  bool OkEnabled = true;
  double AspectRatio() const { return aspect_; }
  // Settings used by the run (the factory defaults when the record was
  // unreadable at initialisation).
  GeneralSettings Settings = GeneralSettings::FactoryDefaults();

  // Called whenever the caption or the progress bar changed during a run.
  std::function<void()> OnChange;

  // What the form does after initialising.
  enum class TAfterShow { Idle, StartTimer, Close };
  // Initialisation on first showing. A first file that cannot be read (or
  // is empty) shows the error box and asks the form to close; an
  // unreadable settings record shows it and leaves method entry 0, with no
  // thumbnail run.
  TAfterShow FormShow();

  // The controls' change handlers (values clamped into the up-down range).
  void Edit1Change(int value);
  void Edit2Change(int value);
  void KPRClick(bool ticked);
  void EdcChange(TUnits units);

  // "ОК", or the timer in thumbnail mode. Raises at the first failure;
  // the files written before it stay.
  void Run();

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::unique_ptr<TImageIO> io_;
  TImageProc proc_;
  int width_ = 1, height_ = 1;
  TUnits units_ = unPixels;
  TUnits unitsInEffect_ = unPixels;
  bool keep_ = true;
  double aspect_ = 0;
  bool sizeHandlersOff_ = false;
};

// The caption of the run at file k (0-based) of count.
std::string ResizeCaption(int k, int count);

}  // namespace pv
