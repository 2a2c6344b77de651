#include "dialogs/imageview_qt.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/system.h"

namespace pv {

namespace {

QColor ToQColor(int32_t color) {
  const uint32_t c = ResolveColor(color);
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Source index range [first, last) of destination cell i out of n over a
// source of m: every source index falls in exactly one cell when m >= n.
struct TSpan {
  int first, last;
};
std::vector<TSpan> Spans(int m, int n) {
  std::vector<TSpan> spans(n);
  for (int i = 0; i < n; ++i) {
    const int first = static_cast<int>(int64_t(i) * m / n);
    const int last = static_cast<int>(int64_t(i + 1) * m / n);
    spans[i] = {first, std::max(last, first + 1)};
  }
  return spans;
}

}  // namespace

TImageViewWidget::TImageViewWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TImageViewWidget::~TImageViewWidget() {
  Detach();
}

void TImageViewWidget::Detach() {
  if (!view_) return;
  view_->RemoveChangeHandler(changeHandle_);
  view_->OnUpdate = previousUpdate_;
  previousUpdate_ = nullptr;
  view_ = nullptr;
  changeHandle_ = 0;
}

void TImageViewWidget::SetView(TImageView* view) {
  if (view == view_) return;
  Detach();
  view_ = view;
  if (view_) {
    changeHandle_ = view_->AddChangeHandler([this](TImageView&, TViewChange change) {
      if (change == TViewChange::Destroying) {
        // The view is half gone: drop it without touching its members.
        view_ = nullptr;
        changeHandle_ = 0;
        previousUpdate_ = nullptr;
      }
      Refresh();
    });
    // The view has one update slot; keep whoever held it before.
    previousUpdate_ = view_->OnUpdate;
    view_->OnUpdate = [this](TImageView& v) {
      if (previousUpdate_) previousUpdate_(v);
      Refresh();
    };
  }
  Refresh();
}

void TImageViewWidget::Refresh() {
  displayValid_ = false;
  update();
  emit ImageChanged();
}

QRectF TImageViewWidget::ImageRect() const {
  const TIEBitmap* image = view_ ? view_->IEBitmap() : nullptr;
  if (!image || image->IsEmpty() || width() <= 0 || height() <= 0) return {};
  const double scale = Scale();
  const double w = image->Width() * scale, h = image->Height() * scale;
  return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

double TImageViewWidget::Scale() const {
  const TIEBitmap* image = view_ ? view_->IEBitmap() : nullptr;
  if (!image || image->IsEmpty()) return 0;
  return std::min(double(width()) / image->Width(), double(height()) / image->Height());
}

QPointF TImageViewWidget::WidgetToImage(const QPointF& point) const {
  const double scale = Scale();
  if (scale <= 0) return {};
  const QRectF r = ImageRect();
  return (point - r.topLeft()) / scale;
}

QPointF TImageViewWidget::ImageToWidget(const QPointF& point) const {
  return ImageRect().topLeft() + point * Scale();
}

// Area average of the image into the shown size (or a plain copy of an
// image no larger than the widget, which the painter then enlarges). Rows
// are read one at a time through Scanline, so a 12-megapixel buffer or one
// in a temporary file is never duplicated; an alpha channel is composed
// onto the view's background here.
void TImageViewWidget::BuildDisplay() {
  displayValid_ = true;
  displayFor_ = size();
  display_ = QImage();
  TIEBitmap* image = view_ ? view_->IEBitmap() : nullptr;
  const QRectF target = ImageRect();
  if (!image || image->IsEmpty() || target.isEmpty()) return;
  const int sw = image->Width(), sh = image->Height();
  const int dw = std::clamp(static_cast<int>(std::lround(target.width())), 1, sw);
  const int dh = std::clamp(static_cast<int>(std::lround(target.height())), 1, sh);
  const uint32_t bg = ResolveColor(view_->Background());
  const uint32_t bgc[3] = {(bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF};  // b, g, r
  const auto columns = Spans(sw, dw);
  const auto rows = Spans(sh, dh);
  TIEBitmap* alpha = image->AlphaChannelIfAny();
  std::vector<TRGB> row(sw);
  std::vector<uint8_t> alphaRow(sw, 255);
  std::vector<uint64_t> sums(size_t(dw) * 4);
  QImage out(dw, dh, QImage::Format_RGB32);
  for (int y = 0; y < dh; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = rows[y].first; sy < rows[y].last; ++sy) {
      image->RowAsRGB(sy, row.data());
      if (alpha) std::copy_n(alpha->Scanline(sy), sw, alphaRow.begin());
      for (int x = 0; x < dw; ++x) {
        uint64_t* s = &sums[size_t(x) * 4];
        for (int sx = columns[x].first; sx < columns[x].last; ++sx) {
          const uint32_t a = alphaRow[sx];
          s[0] += uint32_t(row[sx].b) * a;
          s[1] += uint32_t(row[sx].g) * a;
          s[2] += uint32_t(row[sx].r) * a;
          s[3] += a;
        }
      }
    }
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const uint64_t rowCount = rows[y].last - rows[y].first;
    for (int x = 0; x < dw; ++x) {
      const uint64_t* s = &sums[size_t(x) * 4];
      const uint64_t n = rowCount * (columns[x].last - columns[x].first) * 255;
      uint32_t c[3];
      for (int k = 0; k < 3; ++k) c[k] = uint32_t((s[k] + bgc[k] * (n - s[3]) + n / 2) / n);
      line[x] = qRgb(int(c[2]), int(c[1]), int(c[0]));
    }
  }
  display_ = std::move(out);
  ++displayBuilds_;
}

void TImageViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), view_ ? ToQColor(view_->Background()) : palette().window().color());
  if (!displayValid_ || displayFor_ != size()) BuildDisplay();
  if (!display_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ImageRect(), display_);
  }
  PaintOverlay(painter);
}

void TImageViewWidget::PaintOverlay(QPainter&) {}

}  // namespace pv
