/*
 * The crop dialog's logic without a toolkit: pure helpers turn a float selection rectangle into
 * hit handles, drag results, proportioned heights and integer corners, and TCropLaModel drives
 * them against the view LSI. A drag records its start rectangle and point in BeginDrag, and each
 * DragTo recomputes the rectangle from that start, so deltas never accumulate. OK clamps and
 * rounds the rectangle to corners for the current image, crops, writes and loads the next file.
 * "Process all" turns the rectangle into fractions once and maps them onto each remaining image's
 * size. The dim and bright tables are built once on first use.
 */
#include "forms/CropL.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "forms/dialogrun.h"
#include "forms/dialogsettings.h"

namespace pv {

const std::array<TCropProportion, kCropProportionCount> kCropProportions = {{
    {"Любые", 0.0},
    {"Равные стороны", 1.0},
    {"Пропорции 2:3", 1.5},
    {"Монитор 4:3", 1.33},
    {"Фото 9:13", 1.44444},
    {"Фото 10:15", 1.5},
    {"Фото 15:21", 1.4},
    {"Фото 20:30", 1.5},
    {"Видео 720:576", 1.25},
    {"Золотое сечение", 1.618},
}};

// std::nearbyint follows the current rounding mode, e.g. 2.5 gives 2 and 3.5 gives 4; NaN fails
// the first comparison and maps to INT32_MIN, and values past either limit saturate.
int32_t RoundHalfEven32(double value) {
  // The default rounding mode is to nearest, ties to even.
  const double r = std::nearbyint(value);
  if (!(r >= INT32_MIN)) return INT32_MIN;
  if (r > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r);
}

TCropRect ApplyProportion(const TCropRect& rect, int entry, bool portrait, bool resizing,
                          bool buttonsHeld) {
  // Moves, released buttons, entry 0 ("free") and out-of-range entries leave the rectangle as the
  // drag made it.
  if (!resizing || !buttonsHeld || entry <= 0 || entry >= kCropProportionCount) return rect;
  double r = kCropProportions[size_t(entry)].ratio;
  if (portrait) r = 1 / r;
  TCropRect out = rect;
  // Only the bottom edge is adjusted, from the absolute width. For example, width 300 with entry 3
  // (1.33) gives 300 / 1.33 = 225.56, so bottom = top + 226; with portrait it gives 300 * 1.33 =
  // 399.
  out.bottom = static_cast<float>(
      double(rect.top) + RoundHalfEven32(std::fabs(double(rect.right) - double(rect.left)) / r));
  return out;
}

TCropHandle HitHandle(const TCropRect& rect, float x, float y, float tolerance) {
  const bool nearLeft = std::fabs(x - rect.left) <= tolerance;
  const bool nearRight = std::fabs(x - rect.right) <= tolerance;
  const bool nearTop = std::fabs(y - rect.top) <= tolerance;
  const bool nearBottom = std::fabs(y - rect.bottom) <= tolerance;
  // The tolerance also widens the outer box, so a point just outside an edge still grabs it, and
  // anything beyond that box grabs nothing.
  const bool withinX = x >= rect.left - tolerance && x <= rect.right + tolerance;
  const bool withinY = y >= rect.top - tolerance && y <= rect.bottom + tolerance;
  if (!withinX || !withinY) return TCropHandle::None;
  // Order matters: corners are tested before edges. On a rectangle narrower than twice the
  // tolerance, a point can be near both sides, and Left is tested first so it wins.
  if (nearTop && nearLeft) return TCropHandle::TopLeft;
  if (nearTop && nearRight) return TCropHandle::TopRight;
  if (nearBottom && nearLeft) return TCropHandle::BottomLeft;
  if (nearBottom && nearRight) return TCropHandle::BottomRight;
  if (nearLeft) return TCropHandle::Left;
  if (nearRight) return TCropHandle::Right;
  if (nearTop) return TCropHandle::Top;
  if (nearBottom) return TCropHandle::Bottom;
  return TCropHandle::Move;
}

TCropRect DragRect(const TCropRect& start, TCropHandle handle, float dx, float dy) {
  TCropRect r = start;
  // Each edge is computed from the start rectangle and limited by the opposite edge of start. For
  // example, left 10 and right 50 dragged by dx = 60 stops at min(70, 49) = 49.
  const auto moveLeft = [&] { r.left = std::min(start.left + dx, start.right - 1); };
  const auto moveRight = [&] { r.right = std::max(start.right + dx, start.left + 1); };
  const auto moveTop = [&] { r.top = std::min(start.top + dy, start.bottom - 1); };
  const auto moveBottom = [&] { r.bottom = std::max(start.bottom + dy, start.top + 1); };
  switch (handle) {
    case TCropHandle::None:
      break;
    case TCropHandle::Move:
      // A move is not limited to the image; ClampAndRound deals with that when cropping.
      r = {start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
      break;
    case TCropHandle::Left:
      moveLeft();
      break;
    case TCropHandle::Right:
      moveRight();
      break;
    case TCropHandle::Top:
      moveTop();
      break;
    case TCropHandle::Bottom:
      moveBottom();
      break;
    case TCropHandle::TopLeft:
      moveTop();
      moveLeft();
      break;
    case TCropHandle::TopRight:
      moveTop();
      moveRight();
      break;
    case TCropHandle::BottomLeft:
      moveBottom();
      moveLeft();
      break;
    case TCropHandle::BottomRight:
      moveBottom();
      moveRight();
      break;
  }
  return r;
}

namespace {

// OK's steps 1 and 2, as the rule gives them.
TCropCorners ClampRoundRule(const TCropRect& rect, int width, int height) {
  // Clamping happens before rounding, so a right edge of 640.4 on a 640-wide image becomes 640,
  // not 640.4 rounded.
  const double left = std::max(double(rect.left), 0.0);
  const double top = std::max(double(rect.top), 0.0);
  const double right = std::min(double(rect.right), double(width));
  const double bottom = std::min(double(rect.bottom), double(height));
  return {RoundHalfEven32(left), RoundHalfEven32(top), RoundHalfEven32(right),
          RoundHalfEven32(bottom)};
}

TCropCorners KeepInside(TCropCorners c, int width, int height) {
  // Only the far corners are limited, e.g. x2 = 640 on width 640 becomes 639; the near corners
  // keep their values.
  c.x2 = std::min(c.x2, width - 1);
  c.y2 = std::min(c.y2, height - 1);
  return c;
}

}  // namespace

TCropCorners ClampAndRound(const TCropRect& rect, int width, int height) {
  return KeepInside(ClampRoundRule(rect, width, height), width, height);
}

TCropFractions RelativeRect(const TCropRect& rect, int width, int height) {
  // The fractions come from the clamped, rounded corners without KeepInside, so a rectangle
  // reaching the far edge gives fx2 = 1.0. For example, 50..750 on width 800 gives 0.0625 and
  // 0.9375.
  const TCropCorners c = ClampRoundRule(rect, width, height);
  if (width <= 0 || height <= 0) return {};
  return {static_cast<float>(c.x1) / static_cast<float>(width),
          static_cast<float>(c.y1) / static_cast<float>(height),
          static_cast<float>(c.x2) / static_cast<float>(width),
          static_cast<float>(c.y2) / static_cast<float>(height)};
}

TCropCorners CornersFor(const TCropFractions& f, int width, int height) {
  const double w = width, h = height;
  TCropCorners c;
  // The near corner is scaled directly, e.g. 0.0625 on width 1600 gives x1 = 100. x2 adds the
  // rounded scaled width, 1400, giving 1500, and a fraction of 1.0 gives 1600, which KeepInside
  // lowers to 1599.
  c.x1 = RoundHalfEven32(w * f.fx1);
  c.y1 = RoundHalfEven32(h * f.fy1);
  c.x2 = c.x1 + RoundHalfEven32(std::fabs(w * f.fx2 - w * f.fx1));
  c.y2 = c.y1 + RoundHalfEven32(std::fabs(h * f.fy2) - h * f.fy1);
  return KeepInside(c, width, height);
}

uint8_t DimValue(uint8_t c) {
  // Integer division truncates toward zero, e.g. c = 255 gives 255 - 130 = 125.
  return static_cast<uint8_t>(std::clamp(c + (-130 * c) / 255, 0, 255));
}

uint8_t BrightValue(uint8_t dimmed) {
  // Applied to the dimmed value, e.g. 125 + 23750 / 255 = 125 + 93 = 218, so a full channel does
  // not return to 255.
  return static_cast<uint8_t>(std::clamp(dimmed + (190 * dimmed) / 255, 0, 255));
}

TDimTables::TDimTables() {
  for (int c = 0; c < 256; ++c) {
    dim[size_t(c)] = DimValue(uint8_t(c));
    bright[size_t(c)] = BrightValue(uint8_t(c));
  }
}

const TDimTables& DimTables() {
  // A function-local static, built once on the first call, with thread-safe initialisation.
  static const TDimTables tables;
  return tables;
}

TCropLaModel::TCropLaModel(const TSelectionList& selection) : selection_(selection) {
  // With the count clamped to the slot count, paths[i] for any i below count stays inside the
  // selection's array.
  selection_.count = std::clamp(selection_.count, 0, TSelectionList::kSlots);
  io_.AttachView(&LSI);
  proc_.SetAttachedView(&LSI);
  // A failed step reloads the file instead of restoring a snapshot.
  proc_.AutoUndo = false;
}

int TCropLaModel::ImageWidth() const {
  const TIEBitmap* image = LSI.IEBitmap();
  // 0 with no bitmap or an empty one, which makes the later rectangle and corner arithmetic all
  // zeros.
  return image && !image->IsEmpty() ? image->Width() : 0;
}

int TCropLaModel::ImageHeight() const {
  const TIEBitmap* image = LSI.IEBitmap();
  return image && !image->IsEmpty() ? image->Height() : 0;
}

std::string TCropLaModel::Caption() const {
  return "Обрезка изображения " + std::to_string(p_ + 1) + " из " +
         std::to_string(selection_.count);
}

bool TCropLaModel::FormShow() {
  p_ = 0;
  progress_ = 0;
  // A first file that cannot be read leaves an empty display; the rest of
  // the initialisation still happens, then the failure is reported.
  std::exception_ptr failure;
  if (selection_.count > 0) {
    try {
      LoadImageOrFail(io_, selection_.paths[0]);
    } catch (...) {
      failure = std::current_exception();
    }
    LSI.Update();
  }
  const float w = float(ImageWidth()), h = float(ImageHeight());
  // The rectangle starts inset by a seventeenth on each side, e.g. 100..1600 on a 1700-pixel side.
  rect_ = {w / 17, h / 17, w - w / 17, h - h / 17};
  hasSelection_ = true;
  const auto settings = ReadDialogSettings();
  settings_ = settings ? *settings : FactorySettings();
  // The load failure is raised only after the rectangle and settings are set, so the return value
  // is reached only when the first file loaded.
  if (failure) std::rethrow_exception(failure);
  return settings.has_value();
}

TCropHandle TCropLaModel::BeginDrag(float x, float y, float tolerance) {
  // Without a selection the drag holds None, and DragTo ignores it.
  dragHandle_ = hasSelection_ ? HitHandle(rect_, x, y, tolerance) : TCropHandle::None;
  dragStart_ = rect_;
  dragX_ = x;
  dragY_ = y;
  return dragHandle_;
}

void TCropLaModel::DragTo(float x, float y, bool buttonsHeld) {
  if (dragHandle_ == TCropHandle::None) return;
  const TCropRect r = DragRect(dragStart_, dragHandle_, x - dragX_, y - dragY_);
  // Proportion applies only to resizes; a Move keeps whatever shape the rectangle had.
  rect_ = ApplyProportion(r, proportion_, portrait_, dragHandle_ != TCropHandle::Move, buttonsHeld);
}

void TCropLaModel::CropAndWrite(int index, const TCropCorners& c) {
  const std::string& path = selection_.paths[index];
  proc_.Crop(c.x1, c.y1, c.x2, c.y2);
  // The corners are recorded before writing, so a failed write still appears in Crops(). Only
  // non-empty result paths are added to written_.
  crops_.push_back(c);
  const std::string suffix = LoadSuffix(io_);
  const std::string out = WriteResult(io_, path, suffix, settings_, selection_);
  if (!out.empty()) written_.push_back(out);
}

bool TCropLaModel::Button2Click() {
  // Past the last file, OK only asks to close.
  if (p_ >= selection_.count) return true;
  const TCropCorners c = ClampAndRound(rect_, ImageWidth(), ImageHeight());
  try {
    CropAndWrite(p_, c);
  } catch (...) {
    // The shown image must stay the one in the view, uncropped, so that a
    // second try crops the same image again.
    try {
      LoadImageOrFail(io_, selection_.paths[p_]);
      LSI.Update();
    } catch (...) {
    }
    // A reload that also fails is swallowed, so the caller sees the crop or write error.
    throw;
  }
  ++p_;
  progress_ = std::min(progress_ + 1, selection_.count);
  // After the last file nothing is loaded, and the dialog closes with the cropped image still in
  // LSI.
  if (p_ >= selection_.count) return true;
  LoadImageOrFail(io_, selection_.paths[p_]);
  LSI.Update();
  return false;
}

void TCropLaModel::Button1Click() {
  // The fractions are taken once from the current image. The loop reloads each file from p_ on,
  // including the shown one, so its crop starts from the file as stored.
  const TCropFractions f = RelativeRect(rect_, ImageWidth(), ImageHeight());
  for (int i = p_; i < selection_.count; ++i) {
    // An exception stops the loop; files written before it stay written, and p_ does not move.
    LoadImageOrFail(io_, selection_.paths[i]);
    CropAndWrite(i, CornersFor(f, ImageWidth(), ImageHeight()));
    progress_ = std::min(progress_ + 1, selection_.count);
  }
}

void TCropLaModel::FormClose() {
  hasSelection_ = false;
  dragHandle_ = TCropHandle::None;
  // Reallocating to 0 x 0 empties the bitmap, so ImageWidth and ImageHeight then return 0.
  LSI.IEBitmap()->Allocate(0, 0, ieNone);
  LSI.Update();
}

}  // namespace pv
