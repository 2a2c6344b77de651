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
};

// The menu as text: one line per item, two spaces of indent per level,
// "-" for a separator, "text\toffset" for a command (UTF-8).
std::string MenuText(HMENU menu, UINT first);

// Absolute, normalised forms of command-line paths.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// File-manager entries

// Quotes a string for a POSIX shell command line.
std::string ShellQuote(const std::string& s);
std::string XmlEscape(const std::string& s);
// Replaces every "@EXEC@" in a template.
std::string FillTemplate(const std::string& text, const std::string& exec);

// Thunar's action list with our action added (an earlier one of ours is
// replaced); other actions stay byte for byte. An empty or foreign text
// starts a new list.
std::string ThunarWithAction(const std::string& ucaXml, const std::string& action);
// Thunar's action list without our action; other actions stay.
std::string ThunarWithoutAction(const std::string& ucaXml);

struct InstallPaths {
  std::string dolphin;   // service menu file
  std::string nautilus;  // script
  std::string thunar;    // uca.xml
};
// From $XDG_DATA_HOME / $XDG_CONFIG_HOME, else under $HOME.
InstallPaths DefaultInstallPaths();

// Registers the library, seeds "Formats.lvs" and "GeneralUs.cfg" in the
// Windows directory from the factory files in dataDir when missing, and
// writes the entries from the templates in dataDir/desktop, calling exe.
int Install(const std::string& exe, const std::string& library, const std::string& dataDir,
            const InstallPaths& paths);
// Undoes Install; settings files are kept.
int Uninstall(const std::string& library, const InstallPaths& paths);

}  // namespace pv::host
