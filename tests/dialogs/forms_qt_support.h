// Helpers of the Qt form tests.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace pvtest {

// Runs the event loop until done() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Outside exec() a closed form's deleteLater needs asking for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Saves what the widget shows into the screenshot folder.
inline void Screenshot(QWidget& widget, const QString& name) {
  widget.grab().save(QString(PIXVERB_SCREENSHOTS) + "/" + name);
}

// The one top-level widget of type T that is visible, else null.
template <class T>
T* OpenForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<T*>(w); f && f->isVisible()) return f;
  return nullptr;
}

}  // namespace pvtest
