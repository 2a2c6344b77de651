// TImageView: the toolkit-free image view model. It holds the image buffer
// that a dialog's processor and front end work on, a background colour and
// change notification; the Qt dialogs display it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imageproc/iebitmap.h"

namespace pv {

class TBitmap;

// What a view tells the parties bound to it.
enum class TViewChange : uint8_t {
  ImageReplaced,  // IEBitmap() or Bitmap() now answers a different object
  Destroying,     // the view is going away; drop every reference to it
};

class TImageView {
 public:
  using TChangeHandler = std::function<void(TImageView& view, TViewChange change)>;
  using TUpdateHandler = std::function<void(TImageView& view)>;

  // Starts with its own empty image buffer.
  TImageView();
  ~TImageView();
  TImageView(const TImageView&) = delete;
  TImageView& operator=(const TImageView&) = delete;

  // The image buffer, or null while the view shows only a platform bitmap.
  TIEBitmap* IEBitmap() const { return image_; }
  // The platform bitmap shown instead of a buffer, else null.
  TBitmap* Bitmap() const { return bitmap_; }

  // Shows a buffer owned by the caller (null: back to a fresh own buffer).
  void SetIEBitmap(TIEBitmap* image);
  // Shows only a platform bitmap owned by the caller (null: back to a fresh
  // own buffer).
  void SetBitmap(TBitmap* bitmap);

  // Colour behind the image, 0x00BBGGRR or a system colour.
  int32_t Background() const { return background_; }
  void SetBackground(int32_t color) { background_ = color; }

  // Resolution told by the front end after a load.
  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  void SetDpi(int x, int y) {
    dpiX_ = x;
    dpiY_ = y;
  }

  // Asks for a repaint: the image has changed in place.
  void Update();
  // Number of Update calls so far (lets tests and previews see refreshes).
  int64_t UpdateCount() const { return updateCount_; }
  TUpdateHandler OnUpdate;

  // Registers for change notification; returns a handle for removal.
  int AddChangeHandler(TChangeHandler handler);
  void RemoveChangeHandler(int handle);

 private:
  void Notify(TViewChange change);

  std::unique_ptr<TIEBitmap> own_;
  TIEBitmap* image_ = nullptr;
  TBitmap* bitmap_ = nullptr;
  int32_t background_ = 0;
  int dpiX_ = 96, dpiY_ = 96;
  int64_t updateCount_ = 0;
  std::vector<std::pair<int, TChangeHandler>> handlers_;
  int nextHandle_ = 1;
};

}  // namespace pv
