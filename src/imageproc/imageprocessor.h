// TImageProc: the processor through which the rest of the system changes an
// image. It is bound to one image buffer (its own, a view's, or one wrapping a
// platform bitmap) and every image operation is one of its methods. The frame
// here gives each operation the same steps: prepare the image (re-wrap,
// format check with automatic conversion), take the undo snapshot, do the
// pixel work reporting progress, finish (refresh, final progress, finish
// notification).
//
// Families of operations live in their own files: point colour operations in
// pointops.cpp, resampling in resample.cpp, neighbourhood filters in
// filters.cpp, shadow in shadow.cpp, enhancement in enhance.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imageproc/iebitmap.h"

namespace pv {

class TBitmap;
class TImageView;
class TImageProc;
enum class TViewChange : uint8_t;

enum TResampleFilter : uint8_t {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
  rfProjectBW = 12,
  rfProjectWB = 13,
};
constexpr int kResampleFilterCount = 14;

// Progress of pixel routines that also run outside the frame: whole
// percentages. An empty function reports nothing.
using TIEProgressFunc = std::function<void(int per)>;

using TIEProgressEvent = std::function<void(TImageProc* Sender, int per)>;
using TIENotifyEvent = std::function<void(TImageProc* Sender)>;

// A set of pixel formats (values 0 ... 15); the empty set means any format.
class TIEPixelFormatSet {
 public:
  constexpr TIEPixelFormatSet() = default;
  constexpr TIEPixelFormatSet(std::initializer_list<TIEBitmapFormat> formats) {
    for (auto f : formats) bits_ |= uint16_t(1u << (f & 15));
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(TIEBitmapFormat f) const { return (bits_ >> (f & 15)) & 1; }
  constexpr TIEPixelFormatSet With(TIEBitmapFormat f) const {
    TIEPixelFormatSet s = *this;
    s.bits_ |= uint16_t(1u << (f & 15));
    return s;
  }

 private:
  uint16_t bits_ = 0;
};

// The general floating-point text of the platform: up to 15 significant
// digits, no trailing zeros (4.0 -> "4", 1e20 -> "1E20").
std::string IEFloatToStr(double value);

class TImageProc {
 public:
  // Unbound, with its own empty buffer.
  TImageProc();
  ~TImageProc();
  TImageProc(const TImageProc&) = delete;
  TImageProc& operator=(const TImageProc&) = delete;

  // ---- binding
  TImageView* AttachedView() const { return view_; }
  // Binds to a view's buffer (or wraps the view's platform bitmap); null
  // unbinds and gives the processor a fresh own buffer.
  void SetAttachedView(TImageView* view);
  // A platform picture control's bitmap; the processor wraps it.
  TBitmap* AttachedTImage() const { return view_ ? nullptr : tImage_; }
  void SetAttachedTImage(TBitmap* bitmap);
  // The image the operations act on.
  TIEBitmap& IEBitmap() { return *image_; }

  // ---- properties
  bool AutoUndo = true;
  bool AutoConvertFormat = true;
  int32_t UndoLimit() const { return undoLimit_; }
  // At least 1.
  void SetUndoLimit(int32_t limit);
  // The bound view's background when bound, else the processor's own.
  int32_t Background() const;
  void SetBackground(int32_t color);

  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;

  // ---- undo
  // Stores a snapshot of the image (at least 2 x 2) under a caption,
  // dropping the oldest ones beyond UndoLimit.
  void SaveUndoCaptioned(const std::string& caption);
  // Restores the latest snapshot, which stays in the list.
  void Undo();
  int UndoCount() const { return static_cast<int>(undo_.size()); }
  // Caption of snapshot i, 0 = oldest.
  const std::string& UndoCaption(int index) const { return undoCaptions_.at(index); }
  // The snapshot itself (for inspection), 0 = oldest.
  const TIEBitmap& UndoSnapshot(int index) const { return *undo_.at(index); }
  void ClearUndo();

  // ---- point colour operations (pointops.cpp)
  void ConvertToGray();
  void Negative();
  void IntensityRGBall(int32_t r, int32_t g, int32_t b);
  void Colorize(int32_t hue, int32_t saturation, double luminosity);
  void AdjustBrightnessContrastSaturation(int32_t brightness, int32_t contrast, int32_t saturation);

  // ---- geometry (resample.cpp)
  // -1 keeps the aspect from the other side, 0 keeps the size, a negative
  // value counts as its magnitude.
  void Resample(int32_t width, int32_t height, TResampleFilter filter);
  // Canvas change without scaling; new area in Background.
  void ImageResize(int32_t newWidth, int32_t newHeight, uint8_t horizontalAlign = 0,
                   uint8_t verticalAlign = 0);
  // Inclusive corners.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Fills the image with Background.
  void Clear();

  // ---- neighbourhood filters (filters.cpp)
  void Blur(double radius);
  void AutoSharp(int32_t intensity, double rate);
  // ---- shadow (shadow.cpp)
  void AddSoftShadow(double radius, int32_t offsetX, int32_t offsetY, bool adaptSize,
                     int32_t shadowColour);
  // ---- enhancement (enhance.cpp)
  void AutoImageEnhance1(int32_t size, int32_t slopeAngle, int32_t limitPercent,
                         int32_t neighbourhood);

 private:
  // Shared steps of every operation, for the family files.
  //
  // Re-wraps a platform bitmap and brings the image into an accepted format
  // (converting when AutoConvertFormat is on). False: the operation must do
  // nothing and send nothing.
  bool PrepareImage(TIEPixelFormatSet accepted);
  // PrepareImage, then the undo snapshot when AutoUndo is on.
  bool BeginOperation(TIEPixelFormatSet accepted, const std::string& caption);
  // Drops a wrapped bitmap's alpha, refreshes the view, reports 100 and finish.
  void FinishOperation();
  void DoProgress(int per) {
    if (OnProgress) OnProgress(this, per);
  }
  // DoProgress as a function for routines outside the class (empty when no
  // handler is assigned, so they skip computing percentages).
  TIEProgressFunc ProgressFunc();

  void Rebind();
  void ViewChanged(TImageView& view, TViewChange change);
  void UseOwnBuffer();

  TIEBitmap* image_ = nullptr;
  std::unique_ptr<TIEBitmap> own_;
  TBitmap* wrapped_ = nullptr;
  TImageView* view_ = nullptr;
  int viewHandle_ = 0;
  TBitmap* tImage_ = nullptr;
  std::vector<std::unique_ptr<TIEBitmap>> undo_;
  std::vector<std::string> undoCaptions_;
  int32_t background_ = 0;
  TIEBitmapLocation undoLocation_ = ieTempFile;
  int32_t undoLimit_ = 1;
};

// The format the frame converts an image of `current` to for an operation
// accepting `accepted`: the first accepted entry of the preference row, else
// the first accepted of 9, 8, ..., 0. Returns `current` when accepted.
TIEBitmapFormat IEPreferredFormat(TIEBitmapFormat current, TIEPixelFormatSet accepted);

}  // namespace pv
