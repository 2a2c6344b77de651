// The host's toolkit-free part: loading and registering the extension
// library, one right-click's selection with its handlers and menu, the
// menu read-back as text, and the file-manager entries that install writes.
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/menus.h"
#include "platform/wintypes.h"

namespace pv::host {

// Menu identifiers start here; an entry's offset is its identifier minus this.
constexpr UINT kIdCmdFirst = 1;

// The installed extension library: bin/../lib/libpixverb.so, else beside
// the program.
std::string InstalledLibrary();

// Calls DllRegisterServer or DllUnregisterServer of the library; 0 on
// success, else 1 with the reason on stderr.
int RegisterLibrary(const std::string& library, bool unregister);

// One context-menu handler found through the registry and initialised.
struct Handler {
  IContextMenu* menu = nullptr;
  UINT first = 0;
  UINT count = 0;
};

// Host state of one right-click.
class Selection {
 public:
  Selection() = default;
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection();

  // Asks every registered handler; false when none accepted the selection,
  // with the last handler's failure in lastError.
  bool Initialize(const std::vector<std::string>& files, HRESULT& lastError);
  // Whether any context-menu handler was registered and could be loaded.
  bool HandlerFound() const { return found_; }
  // Lets every handler insert its items; identifiers from kIdCmdFirst.
  HMENU BuildMenu();
  // The handler that owns an identifier, and the offset within it.
  Handler* Owner(UINT id, UINT& offset);
  Handler* First() { return handlers_.empty() ? nullptr : &handlers_.front(); }
  // Sends an identifier to its handler; an identifier with no item still
  // goes to the first handler, as a verb would.
  HRESULT Invoke(UINT id);

 private:
  std::vector<Handler> handlers_;
  HMENU root_ = nullptr;
  bool found_ = false;
};

// The menu as text: one line per item, two spaces of indent per level,
// "-" for a separator, "text\toffset" for a command (UTF-8).
std::string MenuText(HMENU menu, UINT first);

// The menu read back as a tree, texts in UTF-8.
struct MenuNode {
  enum Kind { Command, Separator, Popup } kind = Command;
  std::string text;
  UINT offset = 0;
  std::vector<MenuNode> children;
};
std::vector<MenuNode> MenuTree(HMENU menu, UINT first);

// Why a selection gets no menu, in the words shown to the user: more than
// 69 files, or a file that is not an image of a supported type.
std::string RefusalText(const std::vector<std::string>& files);
// Said when no handler is registered: how to register one.
std::string NotRegisteredText();

// Absolute, normalised forms of command-line paths.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// File-manager entries

// Quotes a string for a POSIX shell command line.
std::string ShellQuote(const std::string& s);
// Quotes one argument of a Desktop Entry Exec value: double quotes when it
// holds a reserved character, '%' doubled, and the string escapes applied.
std::string DesktopExecArg(const std::string& s);
// Escapes a Desktop Entry string value (backslash, newline, tab, return).
std::string DesktopString(const std::string& s);
std::string XmlEscape(const std::string& s);
// Replaces every "@EXEC@" in a template.
std::string FillTemplate(const std::string& text, const std::string& exec);
// Replaces every "@KEY@" of the table.
std::string FillTemplate(const std::string& text,
                         const std::vector<std::pair<std::string, std::string>>& values);

// The accepted types' MIME types, each once, ';'-terminated.
std::string MimeTypeList();
// Thunar's patterns for the accepted extensions in every letter case (its
// patterns are matched case-sensitively), ';'-separated.
std::string ThunarPatterns();

// A file install writes: a path relative to an entry folder and its text.
struct EntryFile {
  std::string path;
  std::string text;
};
// Dolphin service menus for a menu tree: one file per submenu of the top
// level (X-KDE-Submenu), one for the top-level commands. Dolphin nests no
// deeper and shows no separators, so a deeper submenu's items follow in
// its parent.
std::vector<EntryFile> DolphinMenus(const std::vector<MenuNode>& tree, const std::string& exe,
                                    const std::string& templates);
// Nautilus scripts for a menu tree: a folder per submenu, a script per
// command; separators have no place there.
std::vector<EntryFile> NautilusScripts(const std::vector<MenuNode>& tree, const std::string& exe,
                                       const std::string& templates);

// Thunar's action list with our action added, or put in the place of an
// earlier one of ours (found by its unique-id, so Thunar's own rewrites of
// the file do not matter); other actions stay byte for byte. An empty or
// foreign text starts a new list.
std::string ThunarWithAction(const std::string& ucaXml, const std::string& action);
// Thunar's action list without our action; other actions stay.
std::string ThunarWithoutAction(const std::string& ucaXml);

struct InstallPaths {
  std::string dolphin;   // service menu folder
  std::string nautilus;  // scripts folder
  std::string thunar;    // uca.xml
  std::string manifest;  // what install wrote, for uninstall
  // Thunar's system-wide list, which it reads while the user has none; a
  // new user list starts from it so that its actions stay.
  std::string thunarDefaults;
};
// From $XDG_DATA_HOME / $XDG_CONFIG_HOME / $XDG_CONFIG_DIRS, else under
// $HOME and /etc/xdg.
InstallPaths DefaultInstallPaths();

// Registers the library, seeds "Formats.lvs" and "GeneralUs.cfg" in the
// Windows directory from the factory files in dataDir when missing, and
// writes the entries from the templates in dataDir/desktop, calling exe:
// the handler's own menu tree for Dolphin and Nautilus, the pop-up for
// Thunar. What an earlier install wrote is replaced; a file of the user's
// in the way is left alone.
int Install(const std::string& exe, const std::string& library, const std::string& dataDir,
            const InstallPaths& paths);
// Removes exactly what Install wrote; settings files are kept.
int Uninstall(const std::string& library, const InstallPaths& paths);

}  // namespace pv::host
