/*
 * Loads Windows-style shell context-menu handlers through dlopen and turns their menu into
 * file-manager entries. Selection reads every handler listed under the registry's "*" key, loads
 * its InprocServer32 library, initializes it with the chosen files and merges their items into one
 * popup, giving each handler its own block of command ids. Initialize must run before BuildMenu,
 * and BuildMenu before Owner or Invoke, because the id blocks exist only after BuildMenu. MenuTree
 * reads that popup back as MenuNode trees, which Install turns into Dolphin service menus,
 * Nautilus scripts and a Thunar uca.xml action. Install records every path it writes in a
 * manifest, and the next Install or Uninstall removes those paths through it.
 */
#include "host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/cp1251.h"
#include "platform/registry.h"
#include "platform/shellapi.h"
#include "platform/system.h"
#include "shell/imagetypes.h"

namespace pv::host {

namespace fs = std::filesystem;

namespace {

// Handlers registered for all file types are listed here; each subkey's default value holds a
// CLSID string.
constexpr const char* kHandlersKey = "*\\shellex\\ContextMenuHandlers";

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using PlainFn = HRESULT (*)();

// RTLD_LOCAL keeps each handler's symbols out of the global namespace. On failure, dlerror's text
// is printed and null is returned.
void* OpenLibrary(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::fprintf(stderr, "pixverb-shell: cannot load %s: %s\n", path.c_str(), dlerror());
  return handle;
}

// A file that cannot be opened yields an empty string, so a missing template becomes empty text
// instead of an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are created first; executable files get mode 755 so file managers can run the
// scripts.
void WriteFile(const std::string& path, const std::string& text, bool executable) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// An unset or empty HOME falls back to the current folder.
std::string Home() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : ".";
}

// An empty variable counts as unset, so the fallback applies in both cases.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Markers of the first installs; Thunar drops them when it rewrites the file.
constexpr const char* kThunarBegin = "<!-- pixverb begin -->";
constexpr const char* kThunarEnd = "<!-- pixverb end -->";
constexpr const char* kThunarId = "pixverb-lumvera";

}  // namespace

// The ../lib layout is tried before the program's own folder. A found library is made canonical so
// the registration records an absolute path. When neither exists, the ../lib path is returned
// anyway, so the load error names it.
std::string InstalledLibrary() {
  const std::string dir = GetProgramDirectory();
  for (const std::string& candidate : {dir + "../lib/libpixverb.so", dir + "libpixverb.so"}) {
    if (fs::exists(candidate)) return fs::canonical(candidate).string();
  }
  return dir + "../lib/libpixverb.so";
}

// The Windows directory is created before the library's entry point runs. The result is a process
// exit code: 0 on success, 1 for a load failure, a missing export or a failed HRESULT.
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
  // Each kept handler holds one IContextMenu reference; root_ is set only by BuildMenu.
  for (auto& h : handlers_) h.menu->Release();
  if (root_) DestroyMenu(root_);
}

// lastError starts as E_FAIL and changes only when a handler's Initialize fails, so callers get
// the last such failure, or E_FAIL when no handler got that far. Entries lacking a CLSID, a server
// path, a loadable library or the export are skipped without a message. found_ is set as soon as
// one library exports DllGetClassObject, even if no handler then loads.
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
    found_ = true;
    IClassFactory* factory = nullptr;
    if (FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory)
      continue;
    IShellExtInit* init = nullptr;
    const HRESULT created =
        factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init));
    // The factory is released right after CreateInstance; nothing else uses it.
    factory->Release();
    if (FAILED(created) || !init) continue;
    // All handlers share one data object, released once after the loop.
    const HRESULT hr = init->Initialize(nullptr, data, nullptr);
    if (FAILED(hr)) {
      lastError = hr;
      init->Release();
      continue;
    }
    IContextMenu* menu = nullptr;
    // A handler that initializes but has no IContextMenu is released and dropped.
    init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
    init->Release();
    if (menu) handlers_.push_back(Handler{menu, 0, 0});
  }
  data->Release();
  return !handlers_.empty();
}

// Each handler appends at the current end of the root with ids starting at next. The positive
// HRESULT it returns is the number of ids it used, so the next handler's block starts after it.
// For example, a first handler using 3 ids leaves the second starting at kIdCmdFirst + 3; a
// failure counts as 0.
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

// Finds the block [first, first + count) containing id and reports the position inside it.
Handler* Selection::Owner(UINT id, UINT& offset) {
  for (auto& h : handlers_) {
    if (id >= h.first && id < h.first + h.count) {
      offset = id - h.first;
      return &h;
    }
  }
  return nullptr;
}

// An id outside every block goes to the first handler, with its offset taken from kIdCmdFirst.
// MAKEINTRESOURCEA passes the offset as a command number, not a verb string.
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

// Each level indents two spaces. Item texts are CP1251 converted to UTF-8, and commands add a tab
// and their id minus first.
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

namespace {

// Popups recurse with the same first, so every offset is relative to the whole menu's first id,
// not the popup's.
std::vector<MenuNode> ReadTree(HMENU menu, UINT first) {
  std::vector<MenuNode> out;
  for (const TMenuItem& item : MenuItems(menu)) {
    MenuNode node;
    if (item.IsSeparator()) {
      node.kind = MenuNode::Separator;
    } else if (item.IsPopup()) {
      node.kind = MenuNode::Popup;
      node.text = Cp1251ToUtf8(item.text);
      node.children = ReadTree(item.popup, first);
    } else {
      node.text = Cp1251ToUtf8(item.text);
      node.offset = item.id - first;
    }
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace

std::vector<MenuNode> MenuTree(HMENU menu, UINT first) {
  return ReadTree(menu, first);
}

// A selection over kMaxSelection gets the count message; any other refusal is blamed on the file
// type.
std::string RefusalText(const std::vector<std::string>& files) {
  if (files.size() > static_cast<size_t>(kMaxSelection))
    return "Lumvera обрабатывает не более 69 файлов за раз.";
  return "Lumvera работает только с изображениями BMP, JPEG, GIF, PNG, PSD, ICO, JPEG 2000 и "
         "TIFF.";
}

std::string NotRegisteredText() {
  return "pixverb-shell: the Lumvera extension is not registered; run \"pixverb-shell install\" "
         "(or \"pixverb-shell register\") first";
}

// lexically_normal drops "." and ".." without touching the disk. A path that fs::absolute cannot
// resolve is kept as given.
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
  // Every quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Applies the desktop-entry string escapes: backslash, newline, tab and carriage return.
std::string DesktopString(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string DesktopExecArg(const std::string& s) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string arg;
  if (s.find_first_of(kReserved) == std::string::npos) {
    arg = s;
  } else {
    arg = "\"";
    for (char c : s) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += "\"";
  }
  std::string percent;
  for (char c : arg) {
    percent += c;
    if (c == '%') percent += '%';
  }
  // The string escapes come first when the value is read, so they go on last.
  return DesktopString(percent);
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

// Replaces each @KEY@ whose key is in values; replacement text is not scanned again. When the text
// between two @ is not a key, the first @ is kept and the search resumes at the second. For
// example, "a@b@EXEC@" with EXEC=x gives "a@bx". An unpaired @ is copied as is.
std::string FillTemplate(const std::string& text,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t at = text.find('@', from);
    if (at == std::string::npos) break;
    const size_t end = text.find('@', at + 1);
    if (end == std::string::npos) break;
    const std::string key = text.substr(at + 1, end - at - 1);
    const auto value =
        std::find_if(values.begin(), values.end(), [&](const auto& kv) { return kv.first == key; });
    if (value == values.end()) {
      // Not a key: keep the '@' and look again after it.
      out.append(text, from, at + 1 - from);
      from = at + 1;
      continue;
    }
    out.append(text, from, at - from).append(value->second);
    from = end + 1;
  }
  return out.append(text, from, std::string::npos);
}

std::string FillTemplate(const std::string& text, const std::string& exec) {
  return FillTemplate(text, {{"EXEC", exec}});
}

// Each MIME type appears once, in first-seen order, with a ';' after each as desktop lists
// require.
std::string MimeTypeList() {
  std::string out;
  std::set<std::string> seen;
  for (const TAcceptedType& t : kAcceptedTypes)
    if (seen.insert(t.mimeType).second) out += std::string(t.mimeType) + ";";
  return out;
}

// Builds every upper/lower-case mix of each extension's capitals; a clear mask bit lowers that
// letter (+32 in ASCII). Two capitals give four patterns, and an extension with none gives one.
// Patterns are joined by ';'.
std::string ThunarPatterns() {
  std::string out;
  for (const TAcceptedType& t : kAcceptedTypes) {
    const std::string ext = t.extension;
    std::vector<size_t> letters;
    for (size_t i = 0; i < ext.size(); ++i)
      if (ext[i] >= 'A' && ext[i] <= 'Z') letters.push_back(i);
    for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
      std::string variant = ext;
      for (size_t b = 0; b < letters.size(); ++b)
        if (!(mask & (1u << b))) variant[letters[b]] = static_cast<char>(variant[letters[b]] + 32);
      if (!out.empty()) out += ';';
      out += "*" + variant;
    }
  }
  return out;
}

namespace {

// Offset 3 gives "lumvera3".
std::string ActionId(UINT offset) {
  return "lumvera" + std::to_string(offset);
}

// The commands of a submenu for Dolphin, deeper submenus flattened into
// it. Dolphin shows no separators in service menus.
void DolphinItems(const std::vector<MenuNode>& nodes, std::vector<const MenuNode*>& out) {
  for (const MenuNode& n : nodes) {
    if (n.kind == MenuNode::Popup)
      DolphinItems(n.children, out);
    else if (n.kind == MenuNode::Command)
      out.push_back(&n);
  }
}

// The file is the head template, followed by one action group per command. ACTIONS lists the ids
// with ';' after each, and the X-KDE-Submenu line is left out for top-level commands.
EntryFile DolphinFile(const std::string& name, const std::string& submenu,
                      const std::vector<const MenuNode*>& items, const std::string& exe,
                      const std::string& templates) {
  const std::string head = ReadFile(templates + "pixverb-dolphin.desktop.in");
  const std::string action = ReadFile(templates + "pixverb-dolphin-action.desktop.in");
  std::string actions, groups;
  for (const MenuNode* n : items) {
    actions += ActionId(n->offset) + ";";
    groups += FillTemplate(action, {{"ID", ActionId(n->offset)},
                                    {"NAME", DesktopString(n->text)},
                                    {"EXEC", DesktopExecArg(exe)},
                                    {"OFFSET", std::to_string(n->offset)}});
  }
  const std::string submenuLine =
      submenu.empty() ? "" : "X-KDE-Submenu=" + DesktopString(submenu) + "\n";
  return EntryFile{name, FillTemplate(head, {{"MIMETYPES", MimeTypeList()},
                                             {"SUBMENU", submenuLine},
                                             {"EXEC", DesktopExecArg(exe)},
                                             {"ACTIONS", actions}}) +
                             groups};
}

// A menu text as a file name: no '/', no leading dot, never empty.
std::string ScriptName(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '/' || c == '\0') ? '-' : c;
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? "Lumvera" : out;
}

// Popups become subfolders named after their text; each command becomes a script filled with the
// quoted exec and its offset.
void NautilusNodes(const std::vector<MenuNode>& nodes, const std::string& folder,
                   const std::string& script, const std::string& exec,
                   std::vector<EntryFile>& out) {
  for (const MenuNode& n : nodes) {
    if (n.kind == MenuNode::Popup)
      NautilusNodes(n.children, folder + ScriptName(n.text) + "/", script, exec, out);
    else if (n.kind == MenuNode::Command)
      out.push_back(
          EntryFile{folder + ScriptName(n.text),
                    FillTemplate(script, {{"EXEC", exec}, {"OFFSET", std::to_string(n.offset)}})});
  }
}

}  // namespace

// One file per top-level popup, numbered in tree order, then one more for top-level commands,
// which has no submenu. The tree [popup A, command B, popup C] gives pixverb-1 (A), pixverb-2 (C)
// and pixverb-3 (B). Separators are dropped.
std::vector<EntryFile> DolphinMenus(const std::vector<MenuNode>& tree, const std::string& exe,
                                    const std::string& templates) {
  std::vector<EntryFile> out;
  std::vector<const MenuNode*> topCommands;
  int index = 0;
  for (const MenuNode& n : tree) {
    if (n.kind == MenuNode::Popup) {
      std::vector<const MenuNode*> items;
      DolphinItems(n.children, items);
      out.push_back(DolphinFile("pixverb-" + std::to_string(++index) + ".desktop", n.text, items,
                                exe, templates));
    } else if (n.kind == MenuNode::Command) {
      topCommands.push_back(&n);
    }
  }
  if (!topCommands.empty())
    out.push_back(DolphinFile("pixverb-" + std::to_string(++index) + ".desktop", "", topCommands,
                              exe, templates));
  return out;
}

// The program path is shell-quoted once and shared by every script.
std::vector<EntryFile> NautilusScripts(const std::vector<MenuNode>& tree, const std::string& exe,
                                       const std::string& templates) {
  std::vector<EntryFile> out;
  NautilusNodes(tree, "", ReadFile(templates + "pixverb-nautilus.sh.in"), ShellQuote(exe), out);
  return out;
}

namespace {

// One element of Thunar's list: where it starts and ends (after "</action>").
struct ActionSpan {
  // end is one past "</action>"; ours is true when the unique-id equals kThunarId.
  size_t begin, end;
  bool ours;
};

// All-whitespace input returns an empty string.
std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The <action> elements outside comments, each marked when its unique-id
// is ours.
std::vector<ActionSpan> ThunarActions(const std::string& xml) {
  std::vector<ActionSpan> spans;
  size_t at = 0;
  while (at < xml.size()) {
    const size_t comment = xml.find("<!--", at);
    const size_t open = xml.find("<action", at);
    if (open == std::string::npos) break;
    // A comment that comes before the next "<action" is skipped whole, so commented-out actions
    // are never matched. An unclosed comment ends the scan.
    if (comment != std::string::npos && comment < open) {
      const size_t close = xml.find("-->", comment + 4);
      if (close == std::string::npos) break;
      at = close + 3;
      continue;
    }
    // 7 is the length of "<action"; the next character must end the tag name, or "<actions>" would
    // match.
    const char after = open + 7 < xml.size() ? xml[open + 7] : '\0';
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r') {
      at = open + 7;  // "<actions>" and the like
      continue;
    }
    const size_t close = xml.find("</action>", open);
    if (close == std::string::npos) break;
    // 9 is the length of "</action>".
    const size_t end = close + 9;
    const std::string body = xml.substr(open, end - open);
    bool ours = false;
    // 11 is the length of "<unique-id>"; an element without a complete unique-id is counted but
    // not ours.
    const size_t id = body.find("<unique-id>");
    if (id != std::string::npos) {
      const size_t idEnd = body.find("</unique-id>", id);
      if (idEnd != std::string::npos)
        ours = Trimmed(body.substr(id + 11, idEnd - id - 11)) == kThunarId;
    }
    spans.push_back({open, end, ours});
    at = end;
  }
  return spans;
}

// Erases [begin, end) and, when it stood alone on its lines, the indent
// before it and the line break after it.
void EraseElement(std::string& xml, size_t begin, size_t end) {
  // For "  <action>…</action>\r\n" standing alone, the indent and the CRLF go too, so no blank
  // line is left behind.
  size_t lineStart = begin;
  while (lineStart > 0 && (xml[lineStart - 1] == ' ' || xml[lineStart - 1] == '\t')) --lineStart;
  size_t lineEnd = end;
  while (lineEnd < xml.size() && (xml[lineEnd] == ' ' || xml[lineEnd] == '\t')) ++lineEnd;
  const bool ownLine = (lineStart == 0 || xml[lineStart - 1] == '\n') &&
                       (lineEnd == xml.size() || xml[lineEnd] == '\n' || xml[lineEnd] == '\r');
  if (ownLine) {
    begin = lineStart;
    end = lineEnd;
    if (end < xml.size() && xml[end] == '\r') ++end;
    if (end < xml.size() && xml[end] == '\n') ++end;
  }
  xml.erase(begin, end - begin);
}

std::string WithoutMarkers(const std::string& ucaXml) {
  std::string text = ucaXml;
  // Only the first occurrence of each marker is removed.
  for (const char* marker : {kThunarBegin, kThunarEnd}) {
    const auto at = text.find(marker);
    if (at != std::string::npos) EraseElement(text, at, at + std::strlen(marker));
  }
  return text;
}

}  // namespace

std::string ThunarWithoutAction(const std::string& ucaXml) {
  std::string xml = ucaXml;
  const auto spans = ThunarActions(xml);
  // Spans are erased from last to first, so the offsets of the spans not yet erased stay valid.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (it->ours) EraseElement(xml, it->begin, it->end);
  return WithoutMarkers(xml);
}

std::string ThunarWithAction(const std::string& ucaXml, const std::string& action) {
  std::string element = action;
  while (!element.empty() && (element.back() == '\n' || element.back() == '\r')) element.pop_back();
  std::string xml = ucaXml;
  const auto spans = ThunarActions(xml);
  const auto first =
      std::find_if(spans.begin(), spans.end(), [](const ActionSpan& a) { return a.ours; });
  // Later duplicates are erased from the back before the first is replaced. All of them lie after
  // it, so first's offsets still hold.
  if (first != spans.end()) {
    // In its place; any later copy (an earlier install's duplicate) goes.
    for (auto it = spans.rbegin(); it != spans.rend() && &*it != &*first; ++it)
      if (it->ours) EraseElement(xml, it->begin, it->end);
    xml.replace(first->begin, first->end - first->begin, element);
    return WithoutMarkers(xml);
  }
  // With no existing action, the new one goes before the last "</actions>". Markers are removed
  // before that search so the offset is taken from the final text.
  xml = WithoutMarkers(xml);
  const auto close = xml.rfind("</actions>");
  if (close == std::string::npos)
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + element + "\n</actions>\n";
  xml.insert(close, element + "\n");
  return xml;
}

// The defaults file is the first uca.xml found along XDG_CONFIG_DIRS; if none exists, it is the
// /etc/xdg path even though that file is missing.
InstallPaths DefaultInstallPaths() {
  const std::string data = EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
  const std::string config = EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
  std::string defaults = "/etc/xdg/Thunar/uca.xml";
  std::istringstream dirs(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && fs::exists(dir + "/Thunar/uca.xml")) {
      defaults = dir + "/Thunar/uca.xml";
      break;
    }
  }
  return InstallPaths{data + "/kio/servicemenus", data + "/nautilus/scripts",
                      config + "/Thunar/uca.xml", data + "/lumvera/installed", defaults};
}

namespace {

constexpr const char* kThunarCreated = "thunar-list-created";

// The manifest line that records that install, not the user, created uca.xml.
bool ThunarCreated(const std::string& manifest) {
  std::istringstream in(ReadFile(manifest));
  for (std::string line; std::getline(in, line);)
    if (line == kThunarCreated) return true;
  return false;
}

// Only lines starting with '/' are paths, so the header comment and the Thunar marker line are
// skipped.
std::vector<std::string> ReadManifest(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '/') lines.push_back(line);
  return lines;
}

// Removes the files a manifest lists, then the folders it lists once they
// are empty (deepest first); a user's file put in one of them keeps it.
void RemoveListed(const std::vector<std::string>& listed) {
  std::vector<std::string> folders;
  for (const std::string& p : listed) {
    std::error_code ec;
    // symlink_status keeps a link to a folder from being followed; the link is removed as a file.
    if (fs::is_directory(fs::symlink_status(p, ec)))
      folders.push_back(p);
    else
      fs::remove(p, ec);
  }
  // Longest paths first puts children before their parents, so a folder emptied in this pass can
  // still go.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& f : folders) {
    std::error_code ec;
    if (fs::is_empty(f, ec) && !ec) fs::remove(f, ec);
  }
}

// Creates the folders up to a file, noting each one created.
void MakeFolders(const fs::path& folder, std::vector<std::string>& created) {
  // The recursion creates the outermost missing folder first. If only a exists, a/b and then a/b/c
  // are created and listed in that order.
  if (folder.empty() || fs::exists(folder)) return;
  MakeFolders(folder.parent_path(), created);
  fs::create_directory(folder);
  created.push_back(folder.string());
}

// The entries of the first installs, which kept no list: known by their
// place and their text.
void RemoveFirstInstallEntries(const InstallPaths& paths) {
  // A file is removed only when it contains both its mark and " popup "; anything else at these
  // paths is left alone.
  const std::pair<std::string, const char*> first[] = {
      {paths.dolphin + "/pixverb.desktop", "[Desktop Action pixverb]"},
      {paths.nautilus + "/Lumvera", "# Installed by pixverb-shell install.\n"}};
  for (const auto& [path, mark] : first) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    const std::string text = ReadFile(path);
    if (text.find(mark) != std::string::npos && text.find(" popup ") != std::string::npos)
      fs::remove(path, ec);
  }
}

// The handler's menu for an accepted file, read back through the registry
// as a file manager's call gets it.
bool ReadHandlerMenu(std::vector<MenuNode>& tree) {
  Selection sel;
  HRESULT error = S_OK;
  // The handlers are initialized with one .bmp path, so the menu comes out as it would for an
  // accepted image.
  if (!sel.Initialize({"/lumvera/menu.bmp"}, error)) return false;
  tree = MenuTree(sel.BuildMenu(), kIdCmdFirst);
  return !tree.empty();
}

}  // namespace

int Install(const std::string& exe, const std::string& library, const std::string& dataDir,
            const InstallPaths& paths) {
  // Steps run in this order: register, seed settings, read the menu, remove earlier entries, write
  // new ones, update Thunar, write the manifest. Any failure before the entries are written
  // returns early.
  const int reg = RegisterLibrary(library, false);
  if (reg != 0) return reg;
  const std::string windir = WindowsDirectory();
  fs::create_directories(windir);
  // Seeds are copied only when the target is missing, so existing settings survive a reinstall.
  // dataDir is joined without a separator, so it must end in '/'.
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
  std::vector<MenuNode> tree;
  if (!ReadHandlerMenu(tree)) {
    std::fprintf(stderr, "pixverb-shell: the registered handler gave no menu\n");
    return 1;
  }

  // What an earlier install wrote goes first, so that entries the menu no
  // longer has do not stay.
  const std::vector<std::string> earlier = ReadManifest(paths.manifest);
  const bool earlierThunarCreated = ThunarCreated(paths.manifest);
  // After RemoveListed, a file still at a target path was not written by an earlier install, so it
  // is left untouched.
  const std::set<std::string> ours(earlier.begin(), earlier.end());
  RemoveListed(earlier);
  RemoveFirstInstallEntries(paths);

  const std::string templates = dataDir + "desktop/";
  std::vector<std::string> written;
  auto place = [&](const std::string& folder, const std::vector<EntryFile>& files) {
    for (const EntryFile& f : files) {
      const fs::path target = fs::path(folder) / f.path;
      if (fs::exists(target) && !ours.count(target.string())) {
        std::fprintf(stderr, "pixverb-shell: %s is not ours; left as it is\n", target.c_str());
        continue;
      }
      // The new folders are listed before the file, so Uninstall can remove them once they are
      // empty.
      MakeFolders(target.parent_path(), written);
      WriteFile(target.string(), f.text, true);
      written.push_back(target.string());
    }
  };
  place(paths.dolphin, DolphinMenus(tree, exe, templates));
  place(paths.nautilus, NautilusScripts(tree, exe, templates));
  const std::string action =
      FillTemplate(ReadFile(templates + "pixverb-thunar.xml.in"),
                   {{"EXEC", XmlEscape(ShellQuote(exe))}, {"PATTERNS", ThunarPatterns()}});
  // The created flag carries over from an earlier install, so a reinstall over its own list still
  // counts as created.
  const bool thunarCreated = !fs::exists(paths.thunar) || earlierThunarCreated;
  const std::string thunarBase =
      fs::exists(paths.thunar) ? ReadFile(paths.thunar) : ReadFile(paths.thunarDefaults);
  WriteFile(paths.thunar, ThunarWithAction(thunarBase, action), false);

  // The header line does not start with '/', so ReadManifest skips it.
  std::string manifest = "# Written by pixverb-shell install; uninstall removes these.\n";
  if (thunarCreated) manifest += std::string(kThunarCreated) + "\n";
  for (const std::string& p : written) manifest += p + "\n";
  WriteFile(paths.manifest, manifest, false);
  std::printf("Registered %s\nWindows directory %s\n", library.c_str(), windir.c_str());
  return 0;
}

int Uninstall(const std::string& library, const InstallPaths& paths) {
  // The unregister result is returned at the end, but cleanup continues even when it fails.
  const int reg = RegisterLibrary(library, true);
  RemoveListed(ReadManifest(paths.manifest));
  RemoveFirstInstallEntries(paths);
  // This must be read before the manifest is deleted on the next lines.
  const bool thunarCreated = ThunarCreated(paths.manifest);
  std::error_code ec;
  fs::remove(paths.manifest, ec);
  if (fs::exists(paths.thunar)) {
    const std::string left = ThunarWithoutAction(ReadFile(paths.thunar));
    // A list that install started and nobody changed since goes, so that
    // Thunar reads its system-wide list again.
    const std::string started = ThunarWithoutAction(
        ThunarWithAction(ReadFile(paths.thunarDefaults),
                         std::string("<action><unique-id>") + kThunarId + "</unique-id></action>"));
    // The comparison text is the defaults run through the same insert and remove, so both sides
    // share the same whitespace handling. A created list that matches it is deleted, and otherwise
    // the cleaned list is written back.
    if (thunarCreated && left == started)
      fs::remove(paths.thunar, ec);
    else
      WriteFile(paths.thunar, left, false);
  }
  return reg;
}

}  // namespace pv::host
