// TImageViewWidget: the one image view of every dialog. It paints the image
// of a TImageView fitted into the widget (both ways, aspect kept) and
// centred on the view's background colour, and repaints when the view
// reports a change.
//
// The image is never copied whole, neither per repaint nor per change: when
// the view changes (or the widget is resized) its rows are read one at a
// time through Scanline and area-averaged into a display image of the
// shown size, with an alpha channel composed onto the background; repaints
// only draw that display image. An image smaller than the widget is kept at
// its own size and enlarged by the painter. Any pixel format and buffers in
// a temporary file are shown the same way.
//
// For dialogs that draw over the image (the crop view's dim and rubber
// band): override PaintOverlay, and map with ImageRect / WidgetToImage /
// ImageToWidget.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace pv {

class TImageView;

class TImageViewWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TImageViewWidget(QWidget* parent = nullptr);
  ~TImageViewWidget() override;

  // Shows the view's image (null shows only the background). The widget
  // follows image replacement and forgets a view that is destroyed.
  void SetView(TImageView* view);
  TImageView* View() const { return view_; }

  // The image's rectangle in widget coordinates; empty without an image.
  QRectF ImageRect() const;
  // Widget pixels per image pixel (0 without an image).
  double Scale() const;
  // Mappings between widget and image coordinates (image pixel (0, 0) is
  // the top-left corner of ImageRect).
  QPointF WidgetToImage(const QPointF& point) const;
  QPointF ImageToWidget(const QPointF& point) const;

  // Drops the display image and repaints; called on every change of the
  // view. Call it after changing the image without telling the view.
  void Refresh();

  // The scaled image last painted (empty before the first paint): what
  // the user sees, for tests.
  const QImage& DisplayImage() const { return display_; }
  // Display images built so far: changes, not repaints, build them.
  int64_t DisplayBuilds() const { return displayBuilds_; }

  QSize sizeHint() const override { return {200, 150}; }

 signals:
  // The view's image changed or was replaced.
  void ImageChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Drawn after the image, in widget coordinates.
  virtual void PaintOverlay(QPainter& painter);

 private:
  void Detach();
  void BuildDisplay();

  TImageView* view_ = nullptr;
  int changeHandle_ = 0;
  std::function<void(TImageView&)> previousUpdate_;
  QImage display_;
  bool displayValid_ = false;
  QSize displayFor_;
  int64_t displayBuilds_ = 0;
};

}  // namespace pv
