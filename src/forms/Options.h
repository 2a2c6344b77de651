// TForm2 of module Options, the image adjustment dialog: its toolkit-free
// part. One of four pages (brightness and contrast, colour balance,
// automatic enhancement, colourisation) is chosen by the menu entry; the
// preview view IMV shows the first image scaled to 321 pixels wide, the
// hidden view RIM holds each image at full size for writing.
#pragma once

#include <array>
#include <string>

#include "config/generalsettings.h"
#include "imageio/imagefileio.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "shell/ContextM.h"

namespace pv {

// The sliders of the four pages, in this order.
enum class TForm2Control { Brid, Contr, Red, Green, Blue, Kim, Ula, CHue, CSat, CLum };
inline constexpr int kForm2ControlCount = 10;

struct TSliderInfo {
  const char* name;   // control name
  const char* label;  // UTF-8
  int page;
  int min, max, start;
};
// Indexed by TForm2Control.
extern const std::array<TSliderInfo, kForm2ControlCount> kForm2Sliders;
// Tab texts of the four pages, UTF-8.
extern const std::array<const char*, 4> kForm2PageTexts;

// Pages: 0 brightness and contrast, 1 colour balance, 2 enhancement,
// 3 colourisation.
inline constexpr int kForm2PageCount = 4;

// Width of the preview image.
inline constexpr int kPreviewWidth = 321;

// An operation a page applies, with its arguments.
struct TPageOperation {
  int page = -1;  // -1: none
  int args[4] = {0, 0, 0, 0};
  double luminosity = 0;  // page 3's third argument

  void ApplyTo(TImageProc& proc) const;
  bool operator==(const TPageOperation&) const = default;
};

// The slider values of the whole form.
struct TForm2Values {
  std::array<int, kForm2ControlCount> v{};
  TForm2Values();
  int operator[](TForm2Control c) const { return v[size_t(c)]; }
  int& operator[](TForm2Control c) { return v[size_t(c)]; }
};

// The operation of a page with the given slider values: colour balance with
// the signs inverted, enhancement as (Kim, 20, 25, Ula), colourisation with
// the luminosity as a real number.
TPageOperation PageOperation(int page, const TForm2Values& values);

class TForm2Model {
 public:
  // page: 0..3, chosen by the menu entry.
  TForm2Model(const TSelectionList& selection, int page);
  TForm2Model(const TForm2Model&) = delete;
  TForm2Model& operator=(const TForm2Model&) = delete;

  // The preview and the full-size view.
  TImageView IMV;
  TImageView RIM;

  int Page() const { return page_; }
  int Count() const { return selection_.count; }
  int Position() const { return p_; }
  const TSelectionList& Selection() const { return selection_; }
  const GeneralSettings& Settings() const { return settings_; }
  TImageProc& PreviewProc() { return imvProc_; }
  TImageIO& PreviewIO() { return imvIO_; }

  // "Обработка изображения p+1 из N", UTF-8.
  std::string Caption() const;
  bool ProcessAllEnabled() const { return selection_.count > 1; }
  bool TabVisible(int page) const { return page == page_; }
  // The progress bar: maximum N, position = files written.
  int ProgressMax() const { return selection_.count; }
  int ProgressPosition() const { return progress_; }

  // First showing. An unreadable settings record shows the error box and
  // the factory defaults stand in; false then.
  bool FormShow();
  // The command handler's steps after showing: the first file into the
  // preview, scaled to 321 pixels wide, unadjusted.
  void LoadFirstPreview();

  const TForm2Values& Values() const { return values_; }
  // A slider moved: keeps the value and marks the preview it asks for.
  // Only the latest request is kept, as each update starts from the undo
  // snapshot anyway; FlushPreview computes it.
  void ControlChanged(TForm2Control control, int value);
  // "Улучшить изображение": the enhancement in the preview, at once.
  void Button3Click();
  bool PreviewPending() const { return pending_.page >= 0; }
  // Undo, the pending operation, fit. Nothing when none is pending.
  void FlushPreview();
  // The operation the next flush applies (page -1: none).
  const TPageOperation& PendingPreview() const { return pending_; }
  int PreviewUpdates() const { return previewUpdates_; }

  // "ОК": writes the current image with the current values and steps to the
  // next; true when the dialog is to close (that was the last image).
  bool Button1Click();
  // "Обработать все": writes every image from the first; the dialog closes.
  void Button4Click();

  // Paths written so far, in order (for the caller's information and tests).
  const std::vector<std::string>& Written() const { return written_; }

 private:
  void LoadPreview(int index);
  void WriteFile(int index);

  TSelectionList selection_;
  int page_;
  int p_ = 0;
  int progress_ = 0;
  int previewUpdates_ = 0;
  TForm2Values values_;
  TPageOperation pending_;
  GeneralSettings settings_ = GeneralSettings::FactoryDefaults();
  TImageIO imvIO_;
  TImageProc imvProc_;
  TImageIO rimIO_;
  TImageProc rimProc_;
  std::vector<std::string> written_;
};

}  // namespace pv
