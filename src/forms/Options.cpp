/*
 * Drives the image adjustment dialog: slider values live in one TForm2Values, initialised from
 * each slider's start, and PageOperation turns them into the arguments of one of four image
 * operations. Slider moves only record a pending preview operation; FlushPreview undoes the last
 * one on the preview view and applies the pending one. Writing loads each file at full size into
 * the second view and applies the chosen page's operation with the current values, so previews and
 * written files share only the values.
 */
#include "forms/Options.h"

#include <algorithm>

#include "forms/dialogrun.h"
#include "forms/dialogsettings.h"

namespace pv {

const std::array<TSliderInfo, kForm2ControlCount> kForm2Sliders = {{
    {"Brid", "Яркость", 0, 0, 512, 0},
    {"Contr", "Контраст", 0, -100, 100, 0},
    {"Red", "Красный", 1, -255, 255, 0},
    {"Green", "Зелёный", 1, -255, 255, 0},
    {"Blue", "Синий", 1, -255, 255, 0},
    {"Kim", "Качество", 2, 60, 80, 60},
    {"Ula", "Улучшение", 2, 1, 10, 2},
    {"CHue", "Оттенок", 3, 0, 359, 180},
    {"CSat", "Насыщенность", 3, 0, 99, 99},
    {"CLum", "Светлота", 3, 1, 10, 1},
}};

const std::array<const char*, 4> kForm2PageTexts = {"Яркость и контраст", "Цветовой баланс",
                                                    "Улучшение", "Колоризация"};

TForm2Values::TForm2Values() {
  // Each slider starts at its table value, e.g. CHue at 180 and Kim at 60.
  for (size_t i = 0; i < v.size(); ++i) v[i] = kForm2Sliders[i].start;
}

TPageOperation PageOperation(int page, const TForm2Values& values) {
  using C = TForm2Control;
  TPageOperation op;
  op.page = page;
  switch (page) {
    case 0:
      op.args[0] = values[C::Brid];
      op.args[1] = values[C::Contr];
      op.args[2] = 0;
      break;
    case 1:
      // The balance values are negated, e.g. Red 30 is passed as -30.
      op.args[0] = -values[C::Red];
      op.args[1] = -values[C::Green];
      op.args[2] = -values[C::Blue];
      break;
    case 2:
      op.args[0] = values[C::Kim];
      op.args[1] = 20;
      op.args[2] = 25;
      op.args[3] = values[C::Ula];
      break;
    case 3:
      op.args[0] = values[C::CHue];
      op.args[1] = values[C::CSat];
      op.luminosity = static_cast<double>(values[C::CLum]);
      break;
    default:
      // An unknown page yields page -1, which ApplyTo ignores and FlushPreview treats as nothing
      // pending.
      op.page = -1;
      break;
  }
  return op;
}

void TPageOperation::ApplyTo(TImageProc& proc) const {
  switch (page) {
    case 0:
      proc.AdjustBrightnessContrastSaturation(args[0], args[1], args[2]);
      break;
    case 1:
      proc.IntensityRGBall(args[0], args[1], args[2]);
      break;
    case 2:
      proc.AutoImageEnhance1(args[0], args[1], args[2], args[3]);
      break;
    case 3:
      proc.Colorize(args[0], args[1], luminosity);
      break;
    default:
      break;
  }
}

TForm2Model::TForm2Model(const TSelectionList& selection, int page)
    : selection_(selection), page_(page) {
  // Clamped so that paths[index] stays inside the selection's array for every index below the
  // count.
  selection_.count = std::clamp(selection_.count, 0, TSelectionList::kSlots);
  imvIO_.AttachView(&IMV);
  imvProc_.SetAttachedView(&IMV);
  rimIO_.AttachView(&RIM);
  rimProc_.SetAttachedView(&RIM);
  // The full-size image is never restored, so a snapshot per file would be
  // a full copy for nothing.
  rimProc_.AutoUndo = false;
}

std::string TForm2Model::Caption() const {
  return "Обработка изображения " + std::to_string(p_ + 1) + " из " +
         std::to_string(selection_.count);
}

bool TForm2Model::FormShow() {
  // Set on the preview processor only; the full-size processor keeps its own setting.
  imvProc_.AutoConvertFormat = true;
  p_ = 0;
  progress_ = 0;
  const auto settings = ReadDialogSettings();
  settings_ = settings ? *settings : FactorySettings();
  return settings.has_value();
}

void TForm2Model::LoadPreview(int index) {
  LoadImageOrFail(imvIO_, selection_.paths[index]);
  imvProc_.Resample(kPreviewWidth, -1, rfFastLinear);
  IMV.Update();
}

void TForm2Model::LoadFirstPreview() {
  if (selection_.count > 0) LoadPreview(0);
}

void TForm2Model::ControlChanged(TForm2Control control, int value) {
  const TSliderInfo& info = kForm2Sliders[size_t(control)];
  // Out-of-range values are clamped to the slider's limits, e.g. Kim 90 becomes 80.
  values_[control] = std::clamp(value, info.min, info.max);
  switch (control) {
    case TForm2Control::Brid:
    case TForm2Control::Contr:
      pending_ = PageOperation(0, values_);
      break;
    case TForm2Control::Red:
    case TForm2Control::Green:
    case TForm2Control::Blue:
    // The enhancement sliders ask for the colour-balance operation, which
    // with its sliders at 0 shows the image before the last operation.
    case TForm2Control::Kim:
    case TForm2Control::Ula:
      pending_ = PageOperation(1, values_);
      break;
    case TForm2Control::CHue:
    case TForm2Control::CSat:
    case TForm2Control::CLum:
      // Colourisation sliders request a preview only on page 3; elsewhere they only change the
      // value.
      if (page_ == 3) pending_ = PageOperation(3, values_);
      break;
  }
}

void TForm2Model::Button3Click() {
  pending_ = PageOperation(2, values_);
  FlushPreview();
}

void TForm2Model::FlushPreview() {
  if (pending_.page < 0) return;
  const TPageOperation op = pending_;
  // Pending is cleared before the work, so an operation that throws is not retried on the next
  // flush.
  pending_ = TPageOperation{};
  // Undoing first makes each preview start from the snapshot instead of stacking adjustments.
  imvProc_.Undo();
  op.ApplyTo(imvProc_);
  IMV.Update();
  ++previewUpdates_;
}

void TForm2Model::WriteFile(int index) {
  const std::string& path = selection_.paths[index];
  // The suffix is taken from rimIO_ before this file is loaded.
  const std::string suffix = LoadSuffix(rimIO_);
  LoadImageOrFail(rimIO_, path);
  // The written file gets the dialog page's operation, not the one last previewed.
  PageOperation(page_, values_).ApplyTo(rimProc_);
  const std::string out = WriteResult(rimIO_, path, suffix, settings_, selection_);
  if (!out.empty()) written_.push_back(out);
  progress_ = std::min(progress_ + 1, selection_.count);
}

bool TForm2Model::Button1Click() {
  if (p_ >= selection_.count) return true;
  WriteFile(p_);
  // On the last file nothing more is loaded, and p_ stays on it.
  if (p_ >= selection_.count - 1) return true;
  ++p_;
  LoadPreview(p_);
  // Applied directly, without Undo, to the freshly loaded preview.
  PageOperation(page_, values_).ApplyTo(imvProc_);
  IMV.Update();
  // The move that asked for an update before the step is now shown.
  pending_ = TPageOperation{};
  return false;
}

void TForm2Model::Button4Click() {
  // Writing starts from the first file whatever p_ is, so files already written by OK are written
  // again; progress stays capped at the count.
  for (int i = 0; i < selection_.count; ++i) WriteFile(i);
}

}  // namespace pv
