// pixverb-shell: the host that stands in for Explorer. It registers the
// extension library, finds the context-menu handler through the registry,
// hands it a selection, shows the menu it builds and invokes the chosen
// entry. Linux file managers call it (see "install").
#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/cp1251.h"
#include "platform/registry.h"
#include "platform/shellapi.h"
#include "platform/system.h"

using namespace pv;
namespace fs = std::filesystem;

namespace {

constexpr UINT kIdCmdFirst = 1;
constexpr const char* kHandlersKey = "*\\shellex\\ContextMenuHandlers";

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using PlainFn = HRESULT (*)();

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

std::string InstalledLibrary() {
  const std::string dir = GetProgramDirectory();
  for (const std::string& candidate : {dir + "../lib/libpixverb.so", dir + "libpixverb.so"}) {
    if (fs::exists(candidate)) return fs::canonical(candidate).string();
  }
  return dir + "../lib/libpixverb.so";
}

void* OpenLibrary(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::fprintf(stderr, "pixverb-shell: cannot load %s: %s\n", path.c_str(), dlerror());
  return handle;
}

int RegisterCommand(const std::string& library, bool unregister) {
  fs::create_directories(WindowsDirectory());
  void* lib = OpenLibrary(library);
  if (!lib) return 1;
  auto fn = reinterpret_cast<PlainFn>(
      dlsym(lib, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  if (!fn) {
    std::fprintf(stderr, "pixverb-shell: %s has no server entry points\n", library.c_str());
    return 1;
  }
  const HRESULT hr = fn();
  if (FAILED(hr)) {
    std::fprintf(stderr, "pixverb-shell: %s failed: 0x%08X\n",
                 unregister ? "unregister" : "register", static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}

// One context-menu handler found through the registry and initialised.
struct Handler {
  IContextMenu* menu = nullptr;
  UINT first = 0;
  UINT count = 0;
};

// Host state of one right-click.
class Selection {
 public:
  ~Selection() {
    for (auto& h : handlers_) h.menu->Release();
    if (root_) DestroyMenu(root_);
  }

  // Asks every registered handler; false when none accepted the selection.
  bool Initialize(const std::vector<std::string>& files, HRESULT& lastError) {
    lastError = E_FAIL;
    IDataObject* data = CreateDropListDataObject(files);
    for (const std::string& name : RegSubKeys(HKEY_CLASSES_ROOT, kHandlersKey)) {
      const auto clsidText =
          RegGetString(HKEY_CLASSES_ROOT, std::string(kHandlersKey) + "\\" + name, "");
      CLSID clsid;
      if (!clsidText || !StringToGuid(*clsidText, clsid)) continue;
      const auto path =
          RegGetString(HKEY_CLASSES_ROOT, "CLSID\\" + *clsidText + "\\InprocServer32", "");
      if (!path) continue;
      void* lib = OpenLibrary(*path);
      if (!lib) continue;
      auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
      if (!get) continue;
      IClassFactory* factory = nullptr;
      if (FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory)
        continue;
      IShellExtInit* init = nullptr;
      const HRESULT created =
          factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init));
      factory->Release();
      if (FAILED(created) || !init) continue;
      const HRESULT hr = init->Initialize(nullptr, data, nullptr);
      if (FAILED(hr)) {
        lastError = hr;
        init->Release();
        continue;
      }
      IContextMenu* menu = nullptr;
      init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
      init->Release();
      if (menu) handlers_.push_back(Handler{menu, 0, 0});
    }
    data->Release();
    return !handlers_.empty();
  }

  HMENU BuildMenu() {
    root_ = CreatePopupMenu();
    UINT next = kIdCmdFirst;
    for (auto& h : handlers_) {
      h.first = next;
      const HRESULT n = h.menu->QueryContextMenu(root_, static_cast<UINT>(GetMenuItemCount(root_)),
                                                 next, 0x7FFF, CMF_NORMAL);
      h.count = n > 0 ? static_cast<UINT>(n) : 0;
      next += h.count;
    }
    return root_;
  }

  // The handler that owns an identifier, and the offset within it.
  Handler* Owner(UINT id, UINT& offset) {
    for (auto& h : handlers_) {
      if (id >= h.first && id < h.first + h.count) {
        offset = id - h.first;
        return &h;
      }
    }
    return nullptr;
  }

  Handler* First() { return handlers_.empty() ? nullptr : &handlers_.front(); }

 private:
  std::vector<Handler> handlers_;
  HMENU root_ = nullptr;
};

void PrintMenu(HMENU menu, int depth, const Selection& sel, UINT first) {
  for (const TMenuItem& item : MenuItems(menu)) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (item.IsSeparator()) {
      std::printf("%s-\n", indent.c_str());
    } else if (item.IsPopup()) {
      std::printf("%s%s\n", indent.c_str(), Cp1251ToUtf8(item.text).c_str());
      PrintMenu(item.popup, depth + 1, sel, first);
    } else {
      std::printf("%s%s\t%u\n", indent.c_str(), Cp1251ToUtf8(item.text).c_str(),
                  static_cast<unsigned>(item.id - first));
    }
  }
}

std::vector<std::string> Absolute(char** begin, char** end) {
  std::vector<std::string> out;
  for (char** p = begin; p != end; ++p) {
    std::error_code ec;
    const fs::path abs = fs::absolute(*p, ec);
    out.push_back(ec ? std::string(*p) : abs.lexically_normal().string());
  }
  return out;
}

// Headless machines get Qt's offscreen platform.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if ((!display || !*display) && (!wayland || !*wayland) && (!qpa || !*qpa))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto app = std::make_unique<QApplication>(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  return app;
}

// Runs the UI until no window of the extension is open.
void RunUntilWindowsClosed(QApplication& app) {
  auto anyOpen = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) return true;
    return false;
  };
  QApplication::processEvents();
  while (anyOpen()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  (void)app;
}

int Invoke(Selection& sel, UINT id) {
  UINT offset = 0;
  Handler* h = sel.Owner(id, offset);
  if (!h) {
    // An offset with no item still goes to the extension, as a verb would.
    h = sel.First();
    offset = id - kIdCmdFirst;
  }
  CMINVOKECOMMANDINFO info;
  info.lpVerb = MAKEINTRESOURCEA(offset);
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  h->menu->InvokeCommand(&info);
  return 0;
}

int MenuCommand(const std::vector<std::string>& files, int mode, UINT offset, int argc,
                char** argv) {
  std::unique_ptr<QApplication> app;
  if (mode != 0) app = MakeApplication(argc, argv);
  Selection sel;
  HRESULT error;
  if (!sel.Initialize(files, error)) {
    std::fprintf(stderr, "0x%08X\n", static_cast<unsigned>(error));
    return 1;
  }
  HMENU menu = sel.BuildMenu();
  if (mode == 0) {
    PrintMenu(menu, 0, sel, kIdCmdFirst);
    return 0;
  }
  if (mode == 1) {
    Invoke(sel, kIdCmdFirst + offset);
    RunUntilWindowsClosed(*app);
    return 0;
  }
  // Pop-up: a real menu at the pointer.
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
  if (!chosen) return 0;
  Invoke(sel, static_cast<UINT>(chosen->data().toULongLong()));
  RunUntilWindowsClosed(*app);
  return 0;
}

// ---------------------------------------------------------------------------
// install / uninstall

std::string Home() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : ".";
}

std::string DataHome() {
  const char* x = std::getenv("XDG_DATA_HOME");
  return x && *x ? x : Home() + "/.local/share";
}

std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  return x && *x ? x : Home() + "/.config";
}

// Quotes a path for a POSIX shell script or a .desktop Exec line.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr const char* kThunarBegin = "<!-- pixverb begin -->";
constexpr const char* kThunarEnd = "<!-- pixverb end -->";

void WriteFile(const std::string& path, const std::string& text, bool executable) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void RemoveThunarAction(const std::string& uca) {
  std::string text = ReadFile(uca);
  const auto b = text.find(kThunarBegin);
  const auto e = text.find(kThunarEnd);
  if (b == std::string::npos || e == std::string::npos || e < b) return;
  text.erase(b, e + std::strlen(kThunarEnd) - b);
  WriteFile(uca, text, false);
}

int Install() {
  const std::string self = fs::canonical("/proc/self/exe").string();
  const int reg = RegisterCommand(InstalledLibrary(), false);
  if (reg != 0) return reg;
  const std::string windir = WindowsDirectory();
  fs::create_directories(windir);
  const std::string bin = GetProgramDataDirectory();
  const std::pair<const char*, const char*> seeds[] = {{"Default.lvs", "Formats.lvs"},
                                                       {"GeneralDef.cfg", "GeneralUs.cfg"}};
  for (const auto& [from, to] : seeds) {
    const std::string target = windir + "/" + to;
    if (fs::exists(target)) continue;
    std::error_code ec;
    fs::copy_file(bin + from, target, ec);
    if (ec) {
      std::fprintf(stderr, "pixverb-shell: cannot seed %s from %s%s: %s\n", target.c_str(),
                   bin.c_str(), from, ec.message().c_str());
      return 1;
    }
  }
  const std::string q = ShellQuote(self);
  // Dolphin: a service menu for any file, at most 69 of them.
  WriteFile(DataHome() + "/kio/servicemenus/pixverb.desktop",
            "[Desktop Entry]\nType=Service\nMimeType=application/octet-stream;image/*;\n"
            "Actions=pixverb\nX-KDE-Priority=TopLevel\nX-KDE-MaxNumberOfUrls=69\n\n"
            "[Desktop Action pixverb]\nName=Lumvera\nIcon=image-x-generic\nExec=" +
                q + " popup %F\n",
            true);
  // Nautilus: a script that hands the selection on.
  WriteFile(DataHome() + "/nautilus/scripts/Lumvera",
            "#!/bin/sh\n# Installed by pixverb-shell install.\nexec " + q + " popup \"$@\"\n",
            true);
  // Thunar: a custom action, kept between markers so uninstall finds it.
  const std::string uca = ConfigHome() + "/Thunar/uca.xml";
  RemoveThunarAction(uca);
  std::string xml = ReadFile(uca);
  if (xml.find("</actions>") == std::string::npos)
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
  const std::string action =
      std::string(kThunarBegin) +
      "\n<action><icon>image-x-generic</icon><name>Lumvera</name>"
      "<unique-id>pixverb-lumvera</unique-id><command>" +
      XmlEscape(q) +
      " popup %F</command><description>pixverb</description><patterns>*</patterns>"
      "<image-files/><other-files/></action>\n" +
      kThunarEnd + "\n";
  xml.insert(xml.rfind("</actions>"), action);
  WriteFile(uca, xml, false);
  std::printf("Registered %s\nWindows directory %s\n", InstalledLibrary().c_str(), windir.c_str());
  return 0;
}

int Uninstall() {
  const int reg = RegisterCommand(InstalledLibrary(), true);
  std::error_code ec;
  fs::remove(DataHome() + "/kio/servicemenus/pixverb.desktop", ec);
  fs::remove(DataHome() + "/nautilus/scripts/Lumvera", ec);
  RemoveThunarAction(ConfigHome() + "/Thunar/uca.xml");
  return reg;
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
      return RegisterCommand(argc > 2 ? argv[2] : InstalledLibrary(), cmd == "unregister");
    if (cmd == "install") return Install();
    if (cmd == "uninstall") return Uninstall();
    if (cmd == "menu" && argc >= 3)
      return MenuCommand(Absolute(argv + 2, argv + argc), 0, 0, argc, argv);
    if (cmd == "popup" && argc >= 3)
      return MenuCommand(Absolute(argv + 2, argv + argc), 2, 0, argc, argv);
    if (cmd == "invoke" && argc >= 4) {
      char* end = nullptr;
      const unsigned long offset = std::strtoul(argv[2], &end, 10);
      if (!end || *end || offset > 0xFFFF) {
        std::fprintf(stderr, "pixverb-shell: bad offset %s\n", argv[2]);
        return 2;
      }
      return MenuCommand(Absolute(argv + 3, argv + argc), 1, static_cast<UINT>(offset), argc, argv);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pixverb-shell: %s\n", e.what());
    return 1;
  }
  Usage(stderr);
  return 2;
}
