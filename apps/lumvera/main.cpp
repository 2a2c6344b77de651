// Lumvera, the settings program: the application object titled "Lumvera"
// with the settings window as its main window.
//
// Test hook: when LUMVERA_AUTOTEST names a file, the program applies the
// "objectName=value" lines of that file (when it exists) to the controls
// once the window is loaded, presses "ОК", writes its working folder and
// the outcome to that name + ".out" and ends. It changes nothing a user
// could not change with the same clicks.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "dialogs/Settings_qt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Lumvera");
  pv::settings::TLumveraMessageSink sink;
  pv::ScopedMessageSink messages(&sink);
  pv::settings::TForm1 form;
  form.show();
  if (const char* script = std::getenv("LUMVERA_AUTOTEST"); script && *script) {
    const QString path = QString::fromLocal8Bit(script);
    QTimer::singleShot(0, &form, [&form, path] { form.AutoTest(path); });
  }
  return app.exec();
}
