/*
 * Holds the image a view shows, either a buffer (its own or the caller's) or only a caller's
 * platform bitmap, and tells registered parties when that object changes. Image setters and the
 * destructor send ImageReplaced or Destroying through Notify. Update only counts and forwards
 * repaint requests. Handlers are kept under integer handles that start at 1 and are never reused.
 */
#include "imageproc/imageview.h"

#include <algorithm>
#include <utility>

namespace pv {

TImageView::TImageView() : own_(std::make_unique<TIEBitmap>()), image_(own_.get()) {}

TImageView::~TImageView() {
  // Bound processors drop their pointers here, before the members go away.
  Notify(TViewChange::Destroying);
}

void TImageView::SetIEBitmap(TIEBitmap* image) {
  bitmap_ = nullptr;
  if (image) {
    own_.reset();
    image_ = image;
  } else {
    own_ = std::make_unique<TIEBitmap>();
    image_ = own_.get();
  }
  Notify(TViewChange::ImageReplaced);
}

void TImageView::SetBitmap(TBitmap* bitmap) {
  if (!bitmap) {
    SetIEBitmap(nullptr);
    return;
  }
  own_.reset();
  // While a platform bitmap is shown, IEBitmap() answers null.
  image_ = nullptr;
  bitmap_ = bitmap;
  Notify(TViewChange::ImageReplaced);
}

void TImageView::Update() {
  ++updateCount_;
  if (OnUpdate) OnUpdate(*this);
}

int TImageView::AddChangeHandler(TChangeHandler handler) {
  const int handle = nextHandle_++;
  handlers_.emplace_back(handle, std::move(handler));
  return handle;
}

void TImageView::RemoveChangeHandler(int handle) {
  std::erase_if(handlers_, [handle](const auto& h) { return h.first == handle; });
}

void TImageView::Notify(TViewChange change) {
  // A handler may unregister itself (or others) while being told.
  const auto snapshot = handlers_;
  for (const auto& [handle, fn] : snapshot) {
    const bool still = std::any_of(handlers_.begin(), handlers_.end(),
                                   [h = handle](const auto& e) { return e.first == h; });
    if (still && fn) fn(*this, change);
  }
}

}  // namespace pv
