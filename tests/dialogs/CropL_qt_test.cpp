/*
 * Drives the crop dialog TCropLa through real widgets. One test opens it from the crop command and
 * checks its controls, texts and starting selection. Another checks how the view paints inside and
 * outside the selection. The others drag a handle and the selection's inside under different
 * proportion choices, and press OK to write each cropped image and step to the next. Mouse events
 * are sent synchronously, selections are set with exact image coordinates through Model(), and
 * since closed forms delete themselves later, DeleteClosed flushes the deferred deletes and
 * QPointer guards report whether a form is gone.
 */
#include "dialogs/CropL_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <filesystem>

#include "imagedialog_fixture.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

class CropLaQt : public ImageDialogTest {
 protected:
  // Maps the widget position to a global one and sends the event synchronously, so the widget's
  // handlers have run by the time Send returns. The changing button is always LeftButton, and
  // buttons is the held state, which is empty only on release.
  static void Send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Press at from, move through to, release there.
  static void Drag(QWidget* w, QPointF from, QPointF to) {
    Send(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A move through the midpoint first gives the widget an intermediate position, as a real drag
    // would, before it reaches the end point.
    Send(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    Send(w, QEvent::MouseMove, to, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
};

TEST_F(CropLaQt, ControlsAndTexts) {
  const std::string a = MakeScene("a.bmp", 600, 400), b = MakeScene("b.bmp", 400, 600);
  // The resize command does not open this dialog, so OpenCropDialog returns false; the crop
  // command with two files opens it.
  ASSERT_FALSE(OpenCropDialog(cmdResize, Select({a})));
  ASSERT_TRUE(OpenCropDialog(cmdCrop, Select({a, b})));
  TCropLa* form = nullptr;
  // Finds the visible TCropLa among the top-level widgets; if there were several, the last one
  // would win.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TCropLa*>(w); f && f->isVisible()) form = f;
  ASSERT_NE(form, nullptr);
  // The QPointer clears itself once the form is deleted, which the Escape step below relies on.
  QPointer<TCropLa> guard(form);
  EXPECT_EQ(form->size(), QSize(746, 418));
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Обрезка изображения 1 из 2"));
  EXPECT_EQ(form->CPB->orientation(), Qt::Vertical);
  // The progress bar's maximum equals the number of selected files, two here.
  EXPECT_EQ(form->CPB->maximum(), 2);
  ASSERT_EQ(form->CropsP->count(), 10);
  const char* texts[10] = {"Любые",         "Равные стороны", "Пропорции 2:3", "Монитор 4:3",
                           "Фото 9:13",     "Фото 10:15",     "Фото 15:21",    "Фото 20:30",
                           "Видео 720:576", "Золотое сечение"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(form->CropsP->itemText(i), QString::fromUtf8(texts[i]));
  EXPECT_EQ(form->CropsP->currentIndex(), 0);
  EXPECT_EQ(form->Obrat->text(), QString::fromUtf8("Портрет"));
  EXPECT_EQ(form->Button2->text(), "OK");
  EXPECT_EQ(form->Button2->toolTip(),
            QString::fromUtf8("Обрезать данное изображение и перейти к следующему"));
  EXPECT_EQ(form->Button1->text(), QString::fromUtf8("Обработать всё"));
  EXPECT_EQ(form->Button1->toolTip(),
            QString::fromUtf8("Обработка всех изображений без предварительного просмотра"));
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(form->Button4->text(), QString::fromUtf8("Отменить"));
  EXPECT_EQ(form->findChild<QWidget*>("Cropos"), form->Cropos);
  // The initial rectangle: W/17 in from every side.
  EXPECT_FLOAT_EQ(form->Model().Selected().left, 600.0f / 17);
  // For the 600 x 400 image, left is 600 / 17 ≈ 35.3 and bottom is 400 − 400 / 17 ≈ 376.5.
  EXPECT_FLOAT_EQ(form->Model().Selected().bottom, 400 - 400.0f / 17);
  Screenshot(*form, "CropLa.png");
  // Escape is "Отменить": closed, nothing written.
  QTest::keyClick(form, Qt::Key_Escape);
  DeleteClosed();
  EXPECT_TRUE(guard.isNull());
  // Out("a") is the path a file would be written to, so its absence shows that the cancel wrote
  // nothing.
  EXPECT_FALSE(fs::exists(Out("a")));
}

TEST_F(CropLaQt, DimmedOutsideBrightInside) {
  const std::string a = MakeFlat("a.bmp", 170, 100, 0xFFFFFF);
  QPointer<TCropLa> form = new TCropLa(Select({a}));
  form->show();
  // With a single file, the process-all button is disabled.
  EXPECT_FALSE(form->Button1->isEnabled());
  const QImage shot = form->Cropos->grab().toImage();
  const QRectF image = form->Cropos->ImageRect();
  const QRectF sel = form->Cropos->SelectionRect();
  ASSERT_FALSE(sel.isEmpty());
  // Two pixels in from the image's top-left corner lies outside the initial selection, which
  // starts 170 / 17 = 10 pixels in horizontally.
  const QPoint outside = (image.topLeft() + QPointF(2, 2)).toPoint();
  const QPoint inside = sel.center().toPoint();
  EXPECT_EQ(shot.pixel(outside) & 0xFFFFFF, 0x7D7D7Du);  // 125
  EXPECT_EQ(shot.pixel(inside) & 0xFFFFFF, 0xDADADAu);   // 218
  form->close();
  DeleteClosed();
}

TEST_F(CropLaQt, DragOnAHandleResizesByTheProportionRule) {
  const std::string a = MakeScene("a.bmp", 1000, 800);
  QPointer<TCropLa> form = new TCropLa(Select({a}));
  form->show();
  form->CropsP->setCurrentIndex(1);  // "Равные стороны"
  form->Model().SetSelected({100, 100, 300, 200});
  TCropViewWidget* view = form->Cropos;
  // With the selection from (100, 100) to (300, 200), the point (300, 150) is the middle of its
  // right edge, so this drag grabs that handle.
  const QPointF right = view->ImageToWidget(QPointF(300, 150));
  const QPointF to = view->ImageToWidget(QPointF(500, 160));
  Drag(view, right, to);
  const TCropRect r = form->Model().Selected();
  EXPECT_NEAR(r.right, 500, 1.5);  // one screen pixel is 2.5 image pixels
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 100);
  // Under equal sides, the height follows the rounded width with the top held, so a right edge
  // near 500 brings the bottom near 100 + 400 = 500.
  EXPECT_EQ(r.bottom - r.top, std::nearbyint(r.right - r.left));
  // "Монитор 4:3" with a drag inside: moved, not resized.
  form->CropsP->setCurrentIndex(3);
  const TCropRect before = form->Model().Selected();
  // (250, 250) lies inside the roughly 400 x 400 selection, so this drag moves it 100 image pixels
  // right and 50 down.
  Drag(view, view->ImageToWidget(QPointF(250, 250)), view->ImageToWidget(QPointF(350, 300)));
  const TCropRect after = form->Model().Selected();
  EXPECT_EQ(after.Width(), before.Width());
  EXPECT_EQ(after.Height(), before.Height());
  EXPECT_NEAR(after.left - before.left, 100, 1.5);
  // Through the bottom-right corner with "Фото 10:15" and "Портрет".
  form->CropsP->setCurrentIndex(5);
  form->Obrat->setChecked(true);
  form->Model().SetSelected({100, 100, 300, 200});
  // (300, 200) is the bottom-right corner of the reset selection; with portrait 10:15, the height
  // stays 1.5 times the width.
  Drag(view, view->ImageToWidget(QPointF(300, 200)), view->ImageToWidget(QPointF(500, 300)));
  const TCropRect p = form->Model().Selected();
  EXPECT_EQ(p.bottom - p.top, std::nearbyint((p.right - p.left) * 1.5));
  form->close();
  DeleteClosed();
}

TEST_F(CropLaQt, OkWritesTheCropAndSteps) {
  const std::string a = MakeScene("a.bmp", 340, 200), b = MakeScene("b.bmp", 200, 340);
  QPointer<TCropLa> form = new TCropLa(Select({a, b}));
  form->show();
  form->Model().SetSelected({20, 10, 120, 110});
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Обрезка изображения 2 из 2"));
  EXPECT_EQ(form->CPB->value(), 1);
  TIEBitmap got;
  Load(Out("a"), got);
  // Right and bottom are inclusive, so 120 − 20 + 1 = 101 and 110 − 10 + 1 = 101.
  EXPECT_EQ(got.Width(), 101);
  EXPECT_EQ(got.Height(), 101);
  // OK on the last image writes it and closes the form.
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  DeleteClosed();
  EXPECT_TRUE(form.isNull());
  Load(Out("b"), got);
  // The second image also comes out 101 wide, so the same selection applies to it.
  EXPECT_EQ(got.Width(), 101);
}

}  // namespace
}  // namespace pv
