/*
 * Draws the crop dialog's overlay and turns mouse input into drags on the crop model. A dimmed and
 * a brightened copy of the base widget's display image are rebuilt only when its build counter
 * moves. Each paint draws the dimmed copy over the whole image, the bright copy clipped to the
 * selection, then the rubber band. Mouse positions are mapped to image coordinates, and the handle
 * tolerance is divided by the scale so the grab distance stays in screen pixels.
 */
#include "dialogs/cropview_qt.h"

#include <QMouseEvent>
#include <QPainter>

namespace pv {

TCropViewWidget::TCropViewWidget(QWidget* parent) : TImageViewWidget(parent) {
  // Tracking delivers moves with no button held, so the cursor can follow the handle under the
  // pointer.
  setMouseTracking(true);
}

void TCropViewWidget::SetModel(TCropLaModel* model) {
  model_ = model;
  // A null model also detaches the view, leaving only the background.
  SetView(model ? &model->LSI : nullptr);
}

QRectF TCropViewWidget::SelectionRect() const {
  if (!model_ || !model_->HasSelection()) return {};
  const TCropRect& r = model_->Selected();
  return QRectF(ImageToWidget(QPointF(r.left, r.top)), ImageToWidget(QPointF(r.right, r.bottom)))
      .normalized();
}

// Both tables applied to the display image, once per display build.
void TCropViewWidget::BuildDimmed() {
  // Recorded before the null check, so an empty display is not rebuilt on every paint until the
  // counter changes.
  dimmedFor_ = DisplayBuilds();
  const QImage& display = DisplayImage();
  if (display.isNull()) {
    dimmed_ = bright_ = QImage();
    return;
  }
  const TDimTables& t = DimTables();
  dimmed_ = display.convertToFormat(QImage::Format_RGB32);
  bright_ = QImage(dimmed_.size(), QImage::Format_RGB32);
  for (int y = 0; y < dimmed_.height(); ++y) {
    auto* d = reinterpret_cast<QRgb*>(dimmed_.scanLine(y));
    auto* b = reinterpret_cast<QRgb*>(bright_.scanLine(y));
    for (int x = 0; x < dimmed_.width(); ++x) {
      // The bright table is applied to the dimmed values, not the originals: a channel of 200
      // becomes bright[dim[200]].
      const int r = t.dim[size_t(qRed(d[x]))], g = t.dim[size_t(qGreen(d[x]))],
                bl = t.dim[size_t(qBlue(d[x]))];
      d[x] = qRgb(r, g, bl);
      b[x] = qRgb(t.bright[size_t(r)], t.bright[size_t(g)], t.bright[size_t(bl)]);
    }
  }
}

void TCropViewWidget::PaintOverlay(QPainter& painter) {
  if (!model_) return;
  // The base paintEvent has already rebuilt the display for a resize or view change, bumping the
  // counter this compares against.
  if (dimmedFor_ != DisplayBuilds()) BuildDimmed();
  if (dimmed_.isNull()) return;
  // Nearest sampling where the display is enlarged.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRectF image = ImageRect();
  painter.drawImage(image, dimmed_);
  const QRectF sel = SelectionRect();
  if (sel.isEmpty()) return;
  painter.save();
  // Clipped to the image too, so the bright copy never spills past its edges.
  painter.setClipRect(sel.intersected(image));
  painter.drawImage(image, bright_);
  painter.restore();
  // The rubber band: a dashed frame and eight handles.
  painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(sel);
  const double cx = sel.center().x(), cy = sel.center().y();
  const QPointF handles[8] = {
      sel.topLeft(),     QPointF(cx, sel.top()),    sel.topRight(),   QPointF(sel.right(), cy),
      sel.bottomRight(), QPointF(cx, sel.bottom()), sel.bottomLeft(), QPointF(sel.left(), cy)};
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  // Each handle is a 6 by 6 square centred on its point.
  for (const QPointF& h : handles) painter.drawRect(QRectF(h - QPointF(3, 3), QSizeF(6, 6)));
}

void TCropViewWidget::UpdateCursor(const QPointF& at) {
  if (!model_ || Scale() <= 0) return unsetCursor();
  const QPointF p = WidgetToImage(at);
  switch (HitHandle(model_->Selected(), float(p.x()), float(p.y()),
                    float(kHandleTolerance / Scale()))) {
    case TCropHandle::Move:
      return setCursor(Qt::SizeAllCursor);
    case TCropHandle::Left:
    case TCropHandle::Right:
      return setCursor(Qt::SizeHorCursor);
    case TCropHandle::Top:
    case TCropHandle::Bottom:
      return setCursor(Qt::SizeVerCursor);
    case TCropHandle::TopLeft:
    case TCropHandle::BottomRight:
      return setCursor(Qt::SizeFDiagCursor);
    case TCropHandle::TopRight:
    case TCropHandle::BottomLeft:
      return setCursor(Qt::SizeBDiagCursor);
    case TCropHandle::None:
      return unsetCursor();
  }
}

void TCropViewWidget::mousePressEvent(QMouseEvent* event) {
  if (!model_ || Scale() <= 0 || event->button() != Qt::LeftButton) return;
  const QPointF p = WidgetToImage(event->position());
  model_->BeginDrag(float(p.x()), float(p.y()), float(kHandleTolerance / Scale()));
}

void TCropViewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!model_ || Scale() <= 0) return;
  // With no drag in progress a move only updates the cursor.
  if (model_->DragHandle() == TCropHandle::None) return UpdateCursor(event->position());
  const QPointF p = WidgetToImage(event->position());
  // Any pressed button or keyboard modifier counts as held.
  const bool held = event->buttons() != Qt::NoButton || event->modifiers() != Qt::NoModifier;
  model_->DragTo(float(p.x()), float(p.y()), held);
  update();
  // Emitted on every drag step, not only on release.
  emit SelectionChanged();
}

void TCropViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!model_ || event->button() != Qt::LeftButton) return;
  model_->EndDrag();
  UpdateCursor(event->position());
}

}  // namespace pv
