// TCropLa of module CropL, the crop dialog: its toolkit-free part. The
// current image lives at full size in the hidden view LSI; the user places
// a selection rectangle over it (in image pixels), optionally held to one
// of ten proportions, and crops image by image ("OK") or the rest with the
// same relative rectangle ("Обработать всё").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/generalsettings.h"
#include "imageio/imagefileio.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "shell/ContextM.h"

namespace pv {

// The entries of CropsP: text (UTF-8) and the ratio of width to height
// (0: free). The ratios are these decimals, not the fractions they stand for.
struct TCropProportion {
  const char* text;
  double ratio;
};
inline constexpr int kCropProportionCount = 10;
extern const std::array<TCropProportion, kCropProportionCount> kCropProportions;

// The selected area in displayed-image pixels, single precision.
struct TCropRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  bool operator==(const TCropRect&) const = default;
};

// Integer corners handed to Crop.
struct TCropCorners {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const TCropCorners&) const = default;
};

// Where a drag grabs the rectangle.
enum class TCropHandle : uint8_t {
  None,
  Move,  // inside: moved as a whole
  Left,
  Top,
  Right,
  Bottom,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};

// Round to nearest, halves to the even neighbour.
int32_t RoundHalfEven32(double value);

// The proportion rule, called while the rectangle is dragged: when it is
// being resized (not moved) with a button or modifier held and the entry is
// not "Любые", the bottom edge becomes top + round(|width| / r), with 1 / r
// when portrait is ticked.
TCropRect ApplyProportion(const TCropRect& rect, int entry, bool portrait, bool resizing,
                          bool buttonsHeld);

// The handle under an image point; tolerance in image pixels (the caller
// converts its screen tolerance). Corners win over edges, edges over Move.
TCropHandle HitHandle(const TCropRect& rect, float x, float y, float tolerance);

// The rectangle after dragging handle h by (dx, dy) image pixels from
// start: a move keeps the size; a resize keeps width and height at least 1
// (an edge dragged past the opposite one stops there).
TCropRect DragRect(const TCropRect& start, TCropHandle handle, float dx, float dy);

// OK's steps 1 and 2: clamped to 0..W, 0..H and rounded. The far corners
// are then kept inside the image (W - 1, H - 1): Crop's corners are
// inclusive, and a corner on the far edge would take a column or row from
// outside the image.
TCropCorners ClampAndRound(const TCropRect& rect, int width, int height);

// Fractions of the rectangle on the shown image of W x H.
struct TCropFractions {
  float fx1 = 0, fy1 = 0, fx2 = 0, fy2 = 0;
};
TCropFractions RelativeRect(const TCropRect& rect, int width, int height);
// The corners the fractions give on an image of Wi x Hi, far corners kept
// inside the image as in ClampAndRound.
TCropCorners CornersFor(const TCropFractions& f, int width, int height);

// Dimming of the display: outside the selection c + (-130 c) / 255, inside
// (of the dimmed value) c + (190 c) / 255, truncated, clamped.
uint8_t DimValue(uint8_t c);
uint8_t BrightValue(uint8_t dimmed);
struct TDimTables {
  std::array<uint8_t, 256> dim, bright;
  TDimTables();
};
const TDimTables& DimTables();

class TCropLaModel {
 public:
  explicit TCropLaModel(const TSelectionList& selection);
  TCropLaModel(const TCropLaModel&) = delete;
  TCropLaModel& operator=(const TCropLaModel&) = delete;

  // The current image at full size; the display shows it dimmed.
  TImageView LSI;

  int Count() const { return selection_.count; }
  int Position() const { return p_; }
  const GeneralSettings& Settings() const { return settings_; }

  // First showing: loads the first file, places the rectangle, reads the
  // settings. An unreadable settings record shows the error box and
  // the factory defaults stand in; false then.
  bool FormShow();

  // "Обрезка изображения p+1 из N", UTF-8.
  std::string Caption() const;
  bool ProcessAllEnabled() const { return selection_.count > 1; }
  int ProgressMax() const { return selection_.count; }
  int ProgressPosition() const { return progress_; }
  int ImageWidth() const;
  int ImageHeight() const;

  const TCropRect& Selected() const { return rect_; }
  void SetSelected(const TCropRect& rect) {
    rect_ = rect;
    hasSelection_ = true;
  }
  bool HasSelection() const { return hasSelection_; }

  // CropsP and Obrat.
  int Proportion() const { return proportion_; }
  void SetProportion(int entry) { proportion_ = entry; }
  bool Portrait() const { return portrait_; }
  void SetPortrait(bool portrait) { portrait_ = portrait; }

  // A drag of the rubber band: start grabs a handle at an image point;
  // DragTo moves it (the proportion rule applies while resizing); EndDrag
  // lets go.
  TCropHandle BeginDrag(float x, float y, float tolerance);
  void DragTo(float x, float y, bool buttonsHeld = true);
  void EndDrag() { dragHandle_ = TCropHandle::None; }
  TCropHandle DragHandle() const { return dragHandle_; }

  // "OK": crops the current image, writes it, steps on; true when the dialog
  // is to close.
  bool Button2Click();
  // "Обработать всё": the rest with the relative rectangle; the dialog
  // closes.
  void Button1Click();
  // Closing: the display is emptied and the selection removed.
  void FormClose();

  const std::vector<std::string>& Written() const { return written_; }
  // The corners of every Crop so far, in order (for tests).
  const std::vector<TCropCorners>& Crops() const { return crops_; }

 private:
  void CropAndWrite(int index, const TCropCorners& c);

  TSelectionList selection_;
  int p_ = 0;
  int progress_ = 0;
  int proportion_ = 0;
  bool portrait_ = false;
  bool hasSelection_ = false;
  TCropRect rect_;
  TCropHandle dragHandle_ = TCropHandle::None;
  TCropRect dragStart_;
  float dragX_ = 0, dragY_ = 0;
  GeneralSettings settings_ = GeneralSettings::FactoryDefaults();
  TImageIO io_;
  TImageProc proc_;
  std::vector<std::string> written_;
  std::vector<TCropCorners> crops_;
};

}  // namespace pv
