#include "host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/cp1251.h"
#include "platform/registry.h"
#include "platform/shellapi.h"
#include "platform/system.h"

namespace pv::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHandlersKey = "*\\shellex\\ContextMenuHandlers";

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using PlainFn = HRESULT (*)();

void* OpenLibrary(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::fprintf(stderr, "pixverb-shell: cannot load %s: %s\n", path.c_str(), dlerror());
  return handle;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text, bool executable) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string Home() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : ".";
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

constexpr const char* kThunarBegin = "<!-- pixverb begin -->";
constexpr const char* kThunarEnd = "<!-- pixverb end -->";

}  // namespace

std::string InstalledLibrary() {
  const std::string dir = GetProgramDirectory();
  for (const std::string& candidate : {dir + "../lib/libpixverb.so", dir + "libpixverb.so"}) {
    if (fs::exists(candidate)) return fs::canonical(candidate).string();
  }
  return dir + "../lib/libpixverb.so";
}

int RegisterLibrary(const std::string& library, bool unregister) {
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

// ---------------------------------------------------------------------------
// Selection

Selection::~Selection() {
  for (auto& h : handlers_) h.menu->Release();
  if (root_) DestroyMenu(root_);
}

bool Selection::Initialize(const std::vector<std::string>& files, HRESULT& lastError) {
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

HMENU Selection::BuildMenu() {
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

Handler* Selection::Owner(UINT id, UINT& offset) {
  for (auto& h : handlers_) {
    if (id >= h.first && id < h.first + h.count) {
      offset = id - h.first;
      return &h;
    }
  }
  return nullptr;
}

HRESULT Selection::Invoke(UINT id) {
  UINT offset = 0;
  Handler* h = Owner(id, offset);
  if (!h) {
    h = First();
    if (!h) return E_FAIL;
    offset = id - kIdCmdFirst;
  }
  CMINVOKECOMMANDINFO info;
  info.lpVerb = MAKEINTRESOURCEA(offset);
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  return h->menu->InvokeCommand(&info);
}

namespace {

void AppendMenuText(HMENU menu, int depth, UINT first, std::string& out) {
  for (const TMenuItem& item : MenuItems(menu)) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (item.IsSeparator()) {
      out += "-\n";
    } else if (item.IsPopup()) {
      out += Cp1251ToUtf8(item.text) + "\n";
      AppendMenuText(item.popup, depth + 1, first, out);
    } else {
      out += Cp1251ToUtf8(item.text) + "\t" + std::to_string(item.id - first) + "\n";
    }
  }
}

}  // namespace

std::string MenuText(HMENU menu, UINT first) {
  std::string out;
  AppendMenuText(menu, 0, first, out);
  return out;
}

std::vector<std::string> AbsolutePaths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& p : args) {
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    out.push_back(ec ? p : abs.lexically_normal().string());
  }
  return out;
}

// ---------------------------------------------------------------------------
// File-manager entries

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

std::string FillTemplate(const std::string& text, const std::string& exec) {
  static const std::string kKey = "@EXEC@";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(kKey, from)) != std::string::npos; from = at + kKey.size())
    out.append(text, from, at - from).append(exec);
  return out.append(text, from, std::string::npos);
}

std::string ThunarWithoutAction(const std::string& ucaXml) {
  std::string text = ucaXml;
  const auto b = text.find(kThunarBegin);
  const auto e = text.find(kThunarEnd);
  if (b == std::string::npos || e == std::string::npos || e < b) return text;
  size_t end = e + std::strlen(kThunarEnd);
  if (end < text.size() && text[end] == '\n') ++end;
  text.erase(b, end - b);
  return text;
}

std::string ThunarWithAction(const std::string& ucaXml, const std::string& action) {
  std::string xml = ThunarWithoutAction(ucaXml);
  if (xml.find("</actions>") == std::string::npos)
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
  std::string block = std::string(kThunarBegin) + "\n" + action;
  if (block.back() != '\n') block += '\n';
  block += std::string(kThunarEnd) + "\n";
  xml.insert(xml.rfind("</actions>"), block);
  return xml;
}

InstallPaths DefaultInstallPaths() {
  const std::string data = EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
  const std::string config = EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
  return InstallPaths{data + "/kio/servicemenus/pixverb.desktop",
                      data + "/nautilus/scripts/Lumvera", config + "/Thunar/uca.xml"};
}

int Install(const std::string& exe, const std::string& library, const std::string& dataDir,
            const InstallPaths& paths) {
  const int reg = RegisterLibrary(library, false);
  if (reg != 0) return reg;
  const std::string windir = WindowsDirectory();
  fs::create_directories(windir);
  const std::pair<const char*, const char*> seeds[] = {{"Default.lvs", "Formats.lvs"},
                                                       {"GeneralDef.cfg", "GeneralUs.cfg"}};
  for (const auto& [from, to] : seeds) {
    const std::string target = windir + "/" + to;
    if (fs::exists(target)) continue;
    std::error_code ec;
    fs::copy_file(dataDir + from, target, ec);
    if (ec) {
      std::fprintf(stderr, "pixverb-shell: cannot seed %s from %s%s: %s\n", target.c_str(),
                   dataDir.c_str(), from, ec.message().c_str());
      return 1;
    }
  }
  const std::string templates = dataDir + "desktop/";
  const std::string q = ShellQuote(exe);
  WriteFile(paths.dolphin, FillTemplate(ReadFile(templates + "pixverb-dolphin.desktop.in"), q),
            true);
  WriteFile(paths.nautilus, FillTemplate(ReadFile(templates + "pixverb-nautilus.sh.in"), q), true);
  const std::string action =
      FillTemplate(ReadFile(templates + "pixverb-thunar.xml.in"), XmlEscape(q));
  WriteFile(paths.thunar, ThunarWithAction(ReadFile(paths.thunar), action), false);
  std::printf("Registered %s\nWindows directory %s\n", library.c_str(), windir.c_str());
  return 0;
}

int Uninstall(const std::string& library, const InstallPaths& paths) {
  const int reg = RegisterLibrary(library, true);
  std::error_code ec;
  fs::remove(paths.dolphin, ec);
  fs::remove(paths.nautilus, ec);
  if (fs::exists(paths.thunar))
    WriteFile(paths.thunar, ThunarWithoutAction(ReadFile(paths.thunar)), false);
  return reg;
}

}  // namespace pv::host
