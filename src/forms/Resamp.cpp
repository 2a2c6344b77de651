/*
 * Backs the resize and thumbnail dialog. FormShow loads the first selected file into the hidden
 * view SIVE to get the aspect ratio and the starting sizes, then reads the general settings. The
 * Edit and Edc handlers keep the two size fields coupled and convert them between pixels and
 * percent. Run loads each selected file, turns the fields into a target with ResampleTarget,
 * resamples and saves the result. io_ and proc_ are both attached to SIVE, so the image a load
 * puts there is the one that gets resampled and saved. OnChange fires after each caption or
 * progress change.
 */
#include "forms/Resamp.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "forms/dialogsettings.h"
#include "imageio/imagefileio.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "shell/dispatch.h"

namespace pv {

// Entries have the same order and texts as the settings program's method list, so a stored
// ResampleFilterIndex picks the same filter here as it does there.
const TReFilEntry kReFil[kReFilCount] = {
    {"Быстро :: без фильтрации", rfNone},
    {"Быстро :: линейная ускоренная", rfFastLinear},
    {"Быстро :: линейная интерполяция", rfLinear},
    {"Качество :: фильтр Гермита", rfHermite},
    {"Качество :: фильтр Белла", rfBell},
    {"Качество :: фильтр Митчелла", rfMitchell},
    {"Качество :: билинейная интерполяция", rfBilinear},
    {"Качество :: бикубическая интерполяция", rfBicubic},
    {"Качество :: сплайн - интерполяция", rfBSpline},
};

namespace {

// What the 16-bit up-down control would hold.
int SizeField(double v) {
  // The negated comparison also catches NaN. Examples: 0.4 becomes 1 and 25000 becomes 19000.
  if (!(v >= kSizeMin)) return kSizeMin;  // also NaN
  // Values in range are truncated, not rounded: 360.7 becomes 360.
  return v > kSizeMax ? kSizeMax : static_cast<int>(v);
}

int Percent(int64_t size, int field) {
  // The product is taken in 64 bits before dividing, so large sizes cannot overflow int. Example:
  // Wk 1025 at 50 % gives 512.5, which rounds to the even 512.
  return static_cast<int>(RoundHalfEven(double(size * field) / 100.0));
}

}  // namespace

double RoundHalfEven(double v) {
  // The default floating-point environment rounds to nearest, ties to even.
  return std::nearbyint(v);
}

// Percent fields are applied to each image's own size, so one percentage gives each file of a
// batch its own target. Example: percent units, width field 50, Wk 800 and keep by width give
// {400, -1}.
TResampleTarget ResampleTarget(TUnits units, bool keepProportions, TPropTy propTy, int widthField,
                               int heightField, int Wk, int Hk) {
  const bool pixels = units == unPixels;
  const int w = pixels ? widthField : Percent(Wk, widthField);
  const int h = pixels ? heightField : Percent(Hk, heightField);
  if (!keepProportions) return {w, h};
  return propTy == ptByWidth ? TResampleTarget{w, -1} : TResampleTarget{-1, h};
}

std::string ResizeCaption(int k, int count) {
  return "Изменение размера " + std::to_string(k + 1) + " из " + std::to_string(count) + " фото";
}

// Both the loader and the processor work on SIVE, so whatever LoadOrFail reads is what
// proc_.Resample changes and SaveAs writes.
TResizeDialog::TResizeDialog() : io_(std::make_unique<TImageIO>()) {
  io_->AttachView(&SIVE);
  proc_.SetAttachedView(&SIVE);
  // Nothing here undoes: a snapshot would cost a full copy per file.
  proc_.AutoUndo = false;
}

TResizeDialog::~TResizeDialog() = default;

TResizeDialog::TAfterShow TResizeDialog::FormShow() {
  // The first image gives the aspect ratio and the starting sizes; without
  // one there is nothing sensible to show.
  try {
    if (Spisok.count < 1) throw Exception("No file selected");
    LoadOrFail(*io_, Spisok.paths[0]);
    // A load that ends with an empty bitmap is treated like a read failure, so aspect_ is never
    // computed from an empty image here.
    if (SIVE.IEBitmap()->IsEmpty()) throw Exception("Cannot read image " + Spisok.paths[0]);
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
    return TAfterShow::Close;
  }
  SIVE.Update();
  units_ = unitsInEffect_ = unPixels;
  PropTy = ptByWidth;
  ReFil = 0;
  const TIEBitmap& image = *SIVE.IEBitmap();
  aspect_ = double(image.Width()) / image.Height();
  // The image's own size is clamped into the up-down range, so a 25000-pixel side shows as 19000.
  width_ = SizeField(image.Width());
  height_ = SizeField(image.Height());
  Caption = ResizeCaption(0, Spisok.count);
  const auto settings = ReadDialogSettings();
  // ReadDialogSettings has already shown the error box. Here the run uses the factory settings,
  // ReFil stays 0 and no thumbnail timer starts.
  if (!settings) {
    Settings = FactorySettings();
    return TAfterShow::Idle;
  }
  Settings = *settings;
  const int index = Settings.ResampleFilterIndex;
  // A stored index outside the nine entries selects nothing, and Run then keeps its default filter
  // rfNone.
  ReFil = index >= 0 && index < kReFilCount ? index : -1;
  // With "ОК" enabled this is the ordinary resize dialog, which keeps the image's own size in the
  // fields.
  if (OkEnabled) return TAfterShow::Idle;
  // In thumbnail mode the handlers stop coupling for the rest of the dialog's life. Width and
  // height both come from the settings and must not be recomputed from the image's aspect ratio.
  sizeHandlersOff_ = true;
  width_ = SizeField(Settings.ThumbWidth);
  height_ = SizeField(Settings.ThumbHeight);
  return TAfterShow::StartTimer;
}

// With keep ticked and pixel units the height follows the width through the aspect ratio. Example:
// a 1200 x 800 image (aspect 1.5) with width 300 gives height 200. In percent units both fields
// hold the same number. While aspect_ is still 0 the height is left alone.
void TResizeDialog::Edit1Change(int value) {
  width_ = SizeField(value);
  if (sizeHandlersOff_ || !keep_) return;
  if (units_ == unPixels && aspect_ > 0)
    height_ = SizeField(RoundHalfEven(width_ / aspect_));
  else if (units_ == unPercent)
    height_ = width_;
}

// The mirror of Edit1Change: with aspect 1.5, a height of 200 gives a width of 300.
void TResizeDialog::Edit2Change(int value) {
  height_ = SizeField(value);
  if (sizeHandlersOff_ || !keep_) return;
  if (units_ == unPixels && aspect_ > 0)
    width_ = SizeField(RoundHalfEven(height_ * aspect_));
  else if (units_ == unPercent)
    width_ = height_;
}

void TResizeDialog::KPRClick(bool ticked) {
  keep_ = ticked;
}

// Only a change away from unitsInEffect_ converts the fields, so picking the same units twice does
// not convert them twice. Example: with the view's image 800 wide, 400 px becomes 50 % and 50 %
// becomes 400 px again. The conversion uses the image now in the view.
void TResizeDialog::EdcChange(TUnits units) {
  units_ = units;
  if (units == unitsInEffect_) return;
  const TIEBitmap& image = *SIVE.IEBitmap();
  const int W = image.Width(), H = image.Height();
  if (units == unPercent) {
    width_ = SizeField(W > 0 ? RoundHalfEven(width_ * 100.0 / W) : 0);
    height_ = SizeField(H > 0 ? RoundHalfEven(height_ * 100.0 / H) : 0);
  } else {
    // The 64-bit product keeps width times percent from overflowing before the division.
    width_ = SizeField(RoundHalfEven(double(int64_t(W) * width_) / 100));
    height_ = SizeField(RoundHalfEven(double(int64_t(H) * height_) / 100));
  }
  unitsInEffect_ = units;
}

void TResizeDialog::Run() {
  const std::string prefix = WindowsPrefix();
  const int format = Settings.OutputFormatIndex;
  // Each file takes three steps: after loading, after its output path is built, and after the
  // resample and save.
  PBS.SetMax(3 * Spisok.count);
  PBS.SetPosition(0);
  Changed();
  // Declared outside the loop, so it keeps rfNone whenever ReFil is outside the table.
  TResampleFilter filter = rfNone;
  for (int k = 0; k < Spisok.count; ++k) {
    const std::string& path = Spisok.paths[k];
    Caption = ResizeCaption(k, Spisok.count);
    if (ReFil >= 0 && ReFil < kReFilCount) filter = kReFil[ReFil].filter;
    // The parameter file is read before each load, so the suffix comes from the file rather than
    // from whatever the previous image's reader left in the parameters.
    io_->Params().LoadParamFile(prefix + "Formats.lvs");
    const std::string suffix = " " + io_->Params().TiffImageDescription;
    LoadOrFail(*io_, path);
    const TIEBitmap& image = *SIVE.IEBitmap();
    const TResampleTarget t =
        ResampleTarget(units_, keep_, PropTy, width_, height_, image.Width(), image.Height());
    PBS.StepIt();
    const std::string out = BuildOutputPath(path, suffix, Settings, format);
    PBS.StepIt();
    Changed();
    // A side of -1 from ResampleTarget is left for the processor to derive from the other side.
    proc_.Resample(t.w, t.h, filter);
    // An empty path means no file is written for this image; the progress still advances.
    if (!out.empty()) {
      // Raises before anything is written when the target is too long or would replace a selected
      // source.
      CheckOutputPath(out, Spisok);
      SaveAs(*io_, out, format);
    }
    PBS.StepIt();
    Changed();
    // Lets the user interface repaint between files during a long batch.
    ProcessMessages();
  }
  // The bar returns to zero once every file is done. It does not when the run raised part way.
  PBS.SetPosition(0);
  Changed();
}

}  // namespace pv
