// pixverb-shell: the host that stands in for Explorer. It registers the
// extension library, finds the context-menu handler through the registry,
// hands it a selection, shows the menu it builds and invokes the chosen
// entry. Linux file managers call it (see "install").
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "platform/cp1251.h"
#include "platform/shellapi.h"
#include "platform/system.h"

using namespace pv;

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: pixverb-shell COMMAND [ARGS]\n"
               "  register [LIBRARY]      register the extension (default: the installed library)\n"
               "  unregister [LIBRARY]    remove its registration\n"
               "  menu FILE...            print the context menu for the selection\n"
               "  invoke OFFSET FILE...   run the menu command with that offset\n"
               "  popup FILE...           show the menu at the pointer and run the choice\n"
               "  install                 register, seed the settings, add file-manager entries\n"
               "  uninstall               undo install (settings files are kept)\n"
               "The registry and settings live in $WINDIR (else ~/.config/lumvera).\n");
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The platform plugins to try, in order: Wayland falls back to X11
// (XWayland) when its plugin is missing or cannot connect, and the
// offscreen platform serves machines without a usable display (where the
// pop-up then refuses at once, as nobody could see it).
std::string PlatformList() {
  std::string list;
  if (Set("WAYLAND_DISPLAY")) list += "wayland;";
  if (Set("DISPLAY")) list += "xcb;";
  return list + "offscreen";
}

// Qt's notes that say nothing to a user of a headless run.
QtMessageHandler gQtHandler = nullptr;
void QuietHeadlessNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && (text.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set") ||
                               text.startsWith("This plugin does not support")))
    return;
  if (gQtHandler) gQtHandler(type, context, text);
}

bool Headless() {
  const QString name = QGuiApplication::platformName();
  return name == "offscreen" || name == "minimal";
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
  if (!Set("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", PlatformList().c_str(), 1);
  gQtHandler = qInstallMessageHandler(&QuietHeadlessNotes);
  auto app = std::make_unique<QApplication>(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  // The interface is Russian, the toolkit's own buttons too.
  auto* translator = new QTranslator(app.get());
  if (translator->load(QLocale(QLocale::Russian), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  return app;
}

// A short message on screen when there is one; always on stderr.
void Tell(const std::string& text, bool onScreen) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (onScreen && QCoreApplication::instance() && !Headless())
    QMessageBox::warning(nullptr, QStringLiteral("Lumvera"), QString::fromStdString(text));
}

// The settings files every command reads; a missing one is named.
void CheckSettingsFiles() {
  for (const char* name : {"GeneralUs.cfg", "Formats.lvs"}) {
    const std::string path = WindowsDirectory() + "/" + name;
    if (!std::filesystem::exists(path))
      std::fprintf(stderr,
                   "pixverb-shell: %s is missing; \"pixverb-shell install\" seeds it from the "
                   "factory defaults\n",
                   path.c_str());
  }
}

// Runs the UI until no window of the extension is open.
void RunUntilWindowsClosed() {
  auto anyOpen = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) return true;
    return false;
  };
  QApplication::processEvents();
  while (anyOpen()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// A real pop-up menu at the pointer; the chosen identifier, 0 for none.
UINT PopupMenu(HMENU menu) {
  std::function<void(QMenu*, HMENU)> build = [&](QMenu* q, HMENU m) {
    for (const TMenuItem& item : MenuItems(m)) {
      if (item.IsSeparator()) {
        q->addSeparator();
      } else if (item.IsPopup()) {
        build(q->addMenu(QString::fromStdString(Cp1251ToUtf8(item.text))), item.popup);
      } else {
        QAction* a = q->addAction(QString::fromStdString(Cp1251ToUtf8(item.text)));
        a->setData(static_cast<qulonglong>(item.id));
      }
    }
  };
  QMenu popup;
  build(&popup, menu);
  QAction* chosen = popup.exec(QCursor::pos());
  return chosen ? static_cast<UINT>(chosen->data().toULongLong()) : 0;
}

enum class Mode { Print, Invoke, Popup };

int MenuCommand(const std::vector<std::string>& files, Mode mode, UINT offset, int argc,
                char** argv) {
  std::unique_ptr<QApplication> app;
  if (mode != Mode::Print) {
    app = MakeApplication(argc, argv);
    if (mode == Mode::Popup && Headless()) {
      std::fprintf(stderr,
                   "pixverb-shell: the pop-up menu needs a display (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is usable); use \"pixverb-shell menu\" and \"pixverb-shell "
                   "invoke\" instead\n");
      return 1;
    }
  }
  host::Selection sel;
  HRESULT error;
  if (!sel.Initialize(files, error)) {
    if (!sel.HandlerFound()) {
      Tell(host::NotRegisteredText(), mode != Mode::Print);
      return 1;
    }
    Tell(host::RefusalText(files), mode != Mode::Print);
    return 1;
  }
  HMENU menu = sel.BuildMenu();
  if (mode == Mode::Print) {
    std::fputs(host::MenuText(menu, host::kIdCmdFirst).c_str(), stdout);
    return 0;
  }
  const UINT id = mode == Mode::Invoke ? host::kIdCmdFirst + offset : PopupMenu(menu);
  if (id == 0) return 0;
  CheckSettingsFiles();
  const HRESULT hr = sel.Invoke(id);
  RunUntilWindowsClosed();
  // The reason is already on stderr and in the log.
  return FAILED(hr) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string cmd = argv[1];
  try {
    if (cmd == "register" || cmd == "unregister")
      return host::RegisterLibrary(argc > 2 ? argv[2] : host::InstalledLibrary(),
                                   cmd == "unregister");
    if (cmd == "install")
      return host::Install(std::filesystem::canonical("/proc/self/exe").string(),
                           host::InstalledLibrary(), GetProgramDataDirectory(),
                           host::DefaultInstallPaths());
    if (cmd == "uninstall")
      return host::Uninstall(host::InstalledLibrary(), host::DefaultInstallPaths());
    if (cmd == "menu" && argc >= 3)
      return MenuCommand(host::AbsolutePaths({argv + 2, argv + argc}), Mode::Print, 0, argc, argv);
    if (cmd == "popup" && argc >= 3)
      return MenuCommand(host::AbsolutePaths({argv + 2, argv + argc}), Mode::Popup, 0, argc, argv);
    if (cmd == "invoke" && argc >= 4) {
      char* end = nullptr;
      const unsigned long offset = std::strtoul(argv[2], &end, 10);
      if (!end || *end || offset > 0xFFFF) {
        std::fprintf(stderr, "pixverb-shell: bad offset %s\n", argv[2]);
        return 2;
      }
      return MenuCommand(host::AbsolutePaths({argv + 3, argv + argc}), Mode::Invoke,
                         static_cast<UINT>(offset), argc, argv);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pixverb-shell: %s\n", e.what());
    return 1;
  }
  Usage(stderr);
  return 2;
}
