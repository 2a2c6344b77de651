/*
 * Tests TImageViewWidget, the widget that displays a TImageView's bitmap. It checks fitting and
 * centring, with the scale and the coordinate mapping both ways, shrinking by area average, and
 * alpha composed onto the view's background. It also checks that the cached display image is
 * rebuilt only when the view's image changes, that a replaced bitmap is followed, that a destroyed
 * view is dropped, and that the view's own update handler is kept. Images are filled with solid
 * blocks so that single pixels of a grab can be checked exactly.
 */
#include "dialogs/imageview_qt.h"

#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "imageproc/iebitmap.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"

namespace pv {
namespace {

// Copies the three bytes of c into every pixel of the half-open rectangle [x1, x2) × [y1, y2).
void FillRect(TIEBitmap& image, int x1, int y1, int x2, int y2, TRGB c) {
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) std::memcpy(image.Scanline(y) + 3 * x, &c, 3);
}

// TRGB holds blue, green, red in memory, so kRed has 255 last, which matches a QRgb of 0xFF0000.
constexpr TRGB kRed{0, 0, 255}, kBlue{255, 0, 0}, kGreen{0, 255, 0}, kBlack{0, 0, 0};

QRgb At(const QImage& image, int x, int y) {
  // Masks off the alpha byte so only the colour is compared.
  return image.pixel(x, y) & 0xFFFFFF;
}

TEST(ImageViewWidget, FitsAndCentresAWideImage) {
  TImageView view;
  TIEBitmap& image = *view.IEBitmap();
  image.Allocate(400, 200, ieRGB24);
  FillRect(image, 0, 0, 200, 100, kRed);      // top left
  FillRect(image, 200, 0, 400, 100, kBlue);   // top right
  FillRect(image, 0, 100, 400, 200, kGreen);  // bottom
  view.SetBackground(0x000000);
  TImageViewWidget widget;
  widget.resize(200, 200);
  widget.SetView(&view);
  // A 400 x 200 image in a 200 x 200 widget is scaled by min(200 / 400, 200 / 200) = 0.5, giving
  // 200 x 100 centred from y 50 to y 150.
  EXPECT_EQ(widget.ImageRect(), QRectF(0, 50, 200, 100));
  EXPECT_DOUBLE_EQ(widget.Scale(), 0.5);
  const QImage shot = widget.grab().toImage();
  EXPECT_EQ(At(shot, 100, 10), 0x000000u);  // background above the image
  EXPECT_EQ(At(shot, 50, 70), 0xFF0000u);   // red, top left (not flipped)
  EXPECT_EQ(At(shot, 150, 70), 0x0000FFu);
  EXPECT_EQ(At(shot, 100, 130), 0x00FF00u);
  EXPECT_EQ(At(shot, 100, 190), 0x000000u);
  // Widget (100, 100) maps to ((100 − 0) / 0.5, (100 − 50) / 0.5) = (200, 100).
  EXPECT_EQ(widget.WidgetToImage(QPointF(100, 100)), QPointF(200, 100));
  // Image (400, 200) maps to (400 × 0.5, 200 × 0.5 + 50) = (200, 150).
  EXPECT_EQ(widget.ImageToWidget(QPointF(400, 200)), QPointF(200, 150));
}

// Area average: a 4 x 4 checker of black and white shown at 2 x 2 is grey
// in every cell; nearest sampling would give black or white.
TEST(ImageViewWidget, ShrinksByAveragingEveryPixel) {
  TImageView view;
  TIEBitmap& image = *view.IEBitmap();
  image.Allocate(4, 4, ieRGB24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      FillRect(image, x, y, x + 1, y + 1, (x + y) % 2 ? TRGB{255, 255, 255} : kBlack);
  TImageViewWidget widget;
  widget.resize(2, 2);
  widget.SetView(&view);
  widget.grab();
  ASSERT_EQ(widget.DisplayImage().size(), QSize(2, 2));
  // Each 2 x 2 block holds two black and two white pixels, so (0 + 0 + 255 + 255) / 4 = 127.5
  // becomes 0x80.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(At(widget.DisplayImage(), x, y), 0x808080u);
}

TEST(ImageViewWidget, ComposesAlphaOntoTheBackground) {
  TImageView view;
  TIEBitmap& image = *view.IEBitmap();
  image.Allocate(2, 1, ieRGB24);
  FillRect(image, 0, 0, 2, 1, kBlack);
  TIEBitmap& alpha = image.AlphaChannel();
  alpha.Scanline(0)[0] = 0;
  alpha.Scanline(0)[1] = 255;
  view.SetBackground(0xFFFFFF);
  TImageViewWidget widget;
  widget.resize(2, 1);
  widget.SetView(&view);
  widget.grab();
  // Alpha 0 shows the white background and alpha 255 shows the image's black.
  EXPECT_EQ(At(widget.DisplayImage(), 0, 0), 0xFFFFFFu);
  EXPECT_EQ(At(widget.DisplayImage(), 1, 0), 0x000000u);
}

TEST(ImageViewWidget, RebuildsOnChangeNotOnRepaint) {
  TImageView view;
  view.IEBitmap()->Allocate(40, 40, ieRGB24);
  FillRect(*view.IEBitmap(), 0, 0, 40, 40, kBlack);
  TImageViewWidget widget;
  widget.resize(20, 20);
  widget.SetView(&view);
  int changes = 0;
  QObject::connect(&widget, &TImageViewWidget::ImageChanged, [&] { ++changes; });
  widget.grab();
  widget.grab();
  // Two grabs make one build: a repaint reuses the cached display image.
  EXPECT_EQ(widget.DisplayBuilds(), 1);
  // An operation through a processor bound to the view refreshes it.
  TImageProc proc;
  proc.SetAttachedView(&view);
  // Negative turns the black image white, and the view's update reaches the widget as
  // ImageChanged.
  proc.Negative();
  EXPECT_GE(changes, 1);
  const QImage shot = widget.grab().toImage();
  // The change caused exactly one more build.
  EXPECT_EQ(widget.DisplayBuilds(), 2);
  EXPECT_EQ(At(shot, 10, 10), 0xFFFFFFu);
}

TEST(ImageViewWidget, FollowsReplacementAndForgetsADestroyedView) {
  TImageViewWidget widget;
  widget.resize(10, 10);
  TIEBitmap other(10, 10, ieRGB24);
  FillRect(other, 0, 0, 10, 10, kRed);
  {
    auto view = std::make_unique<TImageView>();
    widget.SetView(view.get());
    // The bitmap is replaced after SetView, and the widget still shows the new red one.
    view->SetIEBitmap(&other);
    EXPECT_EQ(At(widget.grab().toImage(), 5, 5), 0xFF0000u);
  }
  // After the view is destroyed, the widget holds no view and no image rectangle.
  EXPECT_EQ(widget.View(), nullptr);
  EXPECT_TRUE(widget.ImageRect().isEmpty());
  widget.grab();  // paints the bare background without touching the view
}

TEST(ImageViewWidget, KeepsTheViewsEarlierUpdateHandler) {
  TImageView view;
  int earlier = 0;
  view.OnUpdate = [&](TImageView&) { ++earlier; };
  {
    TImageViewWidget widget;
    widget.SetView(&view);
    view.Update();
    // The earlier handler still runs while the widget is attached, and it keeps running after the
    // widget is gone.
    EXPECT_EQ(earlier, 1);
  }
  view.Update();
  EXPECT_EQ(earlier, 2);
}

}  // namespace
}  // namespace pv
