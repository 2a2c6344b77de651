// The crop dialog's view: the image of the model's view shown dimmed, the
// selected area shown brightened, and a rubber band with handles on its
// edges and corners that moves or resizes the area with the mouse (the
// model applies the proportion rule). Built on the shared image view
// widget: the dimming works on its display image, so a repaint never
// touches the full-size image.
#pragma once

#include <QImage>

#include "dialogs/imageview_qt.h"
#include "forms/CropL.h"

namespace pv {

class TCropViewWidget : public TImageViewWidget {
  Q_OBJECT

 public:
  explicit TCropViewWidget(QWidget* parent = nullptr);

  // The model whose view, selection and drag this widget shows and drives.
  void SetModel(TCropLaModel* model);

  // The selection in widget coordinates.
  QRectF SelectionRect() const;
  // Grab distance of a handle, in screen pixels.
  static constexpr double kHandleTolerance = 5;

 signals:
  void SelectionChanged();

 protected:
  void PaintOverlay(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void BuildDimmed();
  void UpdateCursor(const QPointF& at);

  TCropLaModel* model_ = nullptr;
  QImage dimmed_, bright_;
  int64_t dimmedFor_ = -1;
};

}  // namespace pv
