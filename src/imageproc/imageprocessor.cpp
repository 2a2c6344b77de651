/*
 * Holds the shared frame of every image operation and the binding of the processor to its image.
 * The processor works on image_, which is its own buffer, a view's buffer, or its own buffer
 * wrapping a platform bitmap (wrapped_ set). Rebind picks among these after each binding change or
 * view notification, and ViewChanged falls back to an own buffer when the view is destroyed.
 * Operations call BeginOperation, which re-wraps, converts the format and takes an undo snapshot,
 * and then FinishOperation. Undo keeps whole-image copies in temporary files, capped by the undo
 * limit.
 */
#include "imageproc/imageprocessor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageproc/imageview.h"
#include "platform/dib.h"

namespace pv {

namespace {

// Conversion preference of the frame, per current format.
const std::vector<TIEBitmapFormat>& PreferenceRow(TIEBitmapFormat f) {
  // Row 0 is empty, so a format without a row gets no preferences and goes straight to the
  // fallback order.
  static const std::vector<TIEBitmapFormat> rows[kIEFormatCount] = {
      {},
      {ie8gray, ie16gray, ie32f, ieRGB24},
      {ieRGB24, ieCMYK, ieRGB48, ieCIELab},
      {ie16gray, ie32f, ieRGB24, ieCMYK, ieRGB48},
      {ie32f, ie8gray, ieRGB48, ieRGB24, ieCMYK},
      {ieCMYK, ieCIELab, ieRGB48, ie8pal, ie16gray, ie8gray},
      {ie16gray, ie8gray, ieRGB24, ieRGB48, ieCIELab},
      {ieRGB24, ieRGB48, ieCIELab, ie8gray},
      {ieRGB24, ieCMYK, ieCIELab, ie16gray},
      {ieRGB24, ieCMYK, ieRGB48, ie8gray},
  };
  // Out-of-range values use row 0.
  return rows[static_cast<unsigned>(f) < kIEFormatCount ? f : 0];
}

}  // namespace

std::string IEFloatToStr(double value) {
  char buf[64];
  // "%.15G" gives up to 15 significant digits and drops trailing zeros; only its exponent form is
  // reshaped below.
  std::snprintf(buf, sizeof buf, "%.15G", value);
  // The platform writes exponents without '+' and leading zeros: 1E20, 1E-5.
  char* e = std::strchr(buf, 'E');
  if (!e) return buf;
  const char* digits = e + 1;
  const bool negative = *digits == '-';
  if (*digits == '+' || *digits == '-') ++digits;
  while (*digits == '0' && digits[1] != '\0') ++digits;
  char out[sizeof buf + 2];
  *e = '\0';
  std::snprintf(out, sizeof out, "%sE%s%s", buf, negative ? "-" : "", digits);
  return out;
}

TIEBitmapFormat IEPreferredFormat(TIEBitmapFormat current, TIEPixelFormatSet accepted) {
  if (accepted.Empty() || accepted.Contains(current)) return current;
  for (TIEBitmapFormat f : PreferenceRow(current))
    if (accepted.Contains(f)) return f;
  // When nothing in the preference row is accepted, the highest-numbered accepted format wins.
  for (int f = 9; f >= 0; --f)
    if (accepted.Contains(static_cast<TIEBitmapFormat>(f))) return static_cast<TIEBitmapFormat>(f);
  return current;
}

// ---------------------------------------------------------------------------
// Lifetime and binding

TImageProc::TImageProc() {
  UseOwnBuffer();
}

TImageProc::~TImageProc() {
  // Unregisters so the view never calls into a destroyed processor.
  if (view_) view_->RemoveChangeHandler(viewHandle_);
}

void TImageProc::UseOwnBuffer() {
  wrapped_ = nullptr;
  own_ = std::make_unique<TIEBitmap>();
  image_ = own_.get();
}

void TImageProc::SetAttachedView(TImageView* view) {
  if (view == view_) return;
  if (view_) view_->RemoveChangeHandler(viewHandle_);
  view_ = nullptr;
  viewHandle_ = 0;
  tImage_ = nullptr;
  if (!view) {
    UseOwnBuffer();
    return;
  }
  view_ = view;
  viewHandle_ =
      view->AddChangeHandler([this](TImageView& v, TViewChange change) { ViewChanged(v, change); });
  Rebind();
}

void TImageProc::SetAttachedTImage(TBitmap* bitmap) {
  if (view_) {
    view_->RemoveChangeHandler(viewHandle_);
    view_ = nullptr;
    viewHandle_ = 0;
  }
  tImage_ = bitmap;
  Rebind();
}

// Takes the image from the current binding.
void TImageProc::Rebind() {
  TBitmap* platform = nullptr;
  if (view_) {
    if (TIEBitmap* b = view_->IEBitmap()) {
      // The view's buffer is used directly and any own buffer is dropped.
      own_.reset();
      wrapped_ = nullptr;
      image_ = b;
      return;
    }
    platform = view_->Bitmap();
  } else {
    platform = tImage_;
  }
  if (!platform) {
    // Keeps an existing own buffer that wraps nothing, so its contents survive; a wrapper is
    // replaced by a fresh empty buffer.
    if (!own_ || wrapped_) UseOwnBuffer();
    return;
  }
  // An own buffer that already wraps is reused and re-wrapped instead of being reallocated.
  if (!own_ || !wrapped_) own_ = std::make_unique<TIEBitmap>();
  own_->EncapsulateTBitmap(platform, false);
  wrapped_ = platform;
  image_ = own_.get();
}

void TImageProc::ViewChanged(TImageView& view, TViewChange change) {
  // Notifications from a view other than the bound one are ignored.
  if (&view != view_) return;
  if (change == TViewChange::Destroying) {
    view_ = nullptr;
    viewHandle_ = 0;
    UseOwnBuffer();
    return;
  }
  Rebind();
}

// ---------------------------------------------------------------------------
// Properties

void TImageProc::SetUndoLimit(int32_t limit) {
  // Values below 1 become 1.
  undoLimit_ = std::max(limit, 1);
}

int32_t TImageProc::Background() const {
  // Reads and writes go to the view while bound, so the two colours never diverge.
  return view_ ? view_->Background() : background_;
}

void TImageProc::SetBackground(int32_t color) {
  if (view_)
    view_->SetBackground(color);
  else
    background_ = color;
}

// ---------------------------------------------------------------------------
// Frame steps

bool TImageProc::PrepareImage(TIEPixelFormatSet accepted) {
  // The wrapped bitmap may have been replaced or resized since the last call.
  if (wrapped_) own_->EncapsulateTBitmap(wrapped_, false);
  const TIEBitmapFormat current = image_->PixelFormat();
  if (accepted.Empty() || accepted.Contains(current)) return true;
  if (!AutoConvertFormat) return false;
  const TIEBitmapFormat target = IEPreferredFormat(current, accepted);
  if (target != current) image_->SetPixelFormat(target);
  // A conversion the storage cannot do (a wrapped platform bitmap offers only
  // a few) leaves the old format: the pixel work must not read it as another.
  return accepted.Contains(image_->PixelFormat());
}

bool TImageProc::BeginOperation(TIEPixelFormatSet accepted, const std::string& caption) {
  if (!PrepareImage(accepted)) return false;
  if (AutoUndo) SaveUndoCaptioned(caption);
  return true;
}

void TImageProc::FinishOperation() {
  // A wrapped platform bitmap is given back without the alpha channel the operation may have
  // added.
  if (wrapped_) image_->RemoveAlphaChannel();
  if (view_) view_->Update();
  DoProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

TIEProgressFunc TImageProc::ProgressFunc() {
  if (!OnProgress) return {};
  // Only built when a handler exists, so routines given an empty function skip percentage work.
  return [this](int per) { DoProgress(per); };
}

// ---------------------------------------------------------------------------
// Undo

void TImageProc::SaveUndoCaptioned(const std::string& caption) {
  // Images narrower or shorter than 2 pixels are not stored, and the call does nothing.
  if (image_->Width() < 2 || image_->Height() < 2) return;
  // Old snapshots go first, so that at most UndoLimit copies are on disk.
  while (!undo_.empty() && static_cast<int32_t>(undo_.size()) >= undoLimit_) {
    undo_.erase(undo_.begin());
    undoCaptions_.erase(undoCaptions_.begin());
  }
  auto snapshot = std::make_unique<TIEBitmap>();
  // Size 0 sends every snapshot to a temporary file.
  snapshot->SetMinFileSize(0);
  snapshot->SetLocation(undoLocation_);
  snapshot->Assign(*image_);
  undo_.push_back(std::move(snapshot));
  undoCaptions_.push_back(caption);
}

void TImageProc::Undo() {
  // Re-wraps first so the restore lands in the platform bitmap's current pixels.
  if (wrapped_) own_->EncapsulateTBitmap(wrapped_, false);
  if (undo_.empty()) return;
  image_->Assign(*undo_.back());
  if (view_) view_->Update();
}

void TImageProc::ClearUndo() {
  undo_.clear();
  undoCaptions_.clear();
}

}  // namespace pv
