// The shell extension object: takes the selection from the host, builds the
// menu, answers help and verb texts and runs the chosen entry.
#pragma once

#include <array>
#include <string>

#include "platform/com.h"

namespace pv {

// {B9881F72-C339-70D7-9335-0017493E00F1}
extern const CLSID CLSID_LumveraShell;
inline constexpr const char* kClassDescription = "Lumvera Shell";

// The process-wide selection: 71 slots and a count; at most 69 accepted.
struct TSelectionList {
  static constexpr int kSlots = 71;
  std::array<std::string, kSlots> paths;
  int32_t count = 0;
};
TSelectionList& SelectionList();

// Characters of a UTF-8 path (the Windows limit counts characters).
size_t PathCharacters(const std::string& path);

// Extension check of a path: the part from the last '.' of the file name,
// upper-cased in ASCII, against the eleven accepted extensions.
bool IsAcceptedExtension(const std::string& path);

// Command offsets (identifier - idCmdFirst).
enum TCommandOffset : UINT {
  cmdSeparator = 0,
  cmdConvertFirst = 1,  // 1..7: output format index + 1
  cmdConvertLast = 7,
  cmdChooseFolderFormat = 8,
  cmdBrightnessContrast = 9,
  cmdColorBalance = 10,
  cmdResize = 11,
  cmdCrop = 13,
  cmdAutoEnhance = 14,
  cmdAddBorder = 15,
  cmdSharpen = 16,
  cmdAddShadow = 17,
  cmdThumbnails = 18,
  cmdGray = 19,
  cmdNegative = 20,
  cmdSepia = 21,
  cmdBlur = 22,
  cmdColorize = 23,
  cmdSettings = 27,
};
inline constexpr UINT kReservedCommandCount = 29;

class TContextMenu final : public TComObject<IShellExtInit, IContextMenu> {
 public:
  TContextMenu();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT Initialize(const void* pidlFolder, IDataObject* lpdobj, void* hkeyProgID) override;
  HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                           UINT uFlags) override;
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pwReserved, LPSTR pszName,
                           UINT cchMax) override;

 private:
  // MAX_PATH characters of up to four UTF-8 bytes each, and the zero.
  std::array<char, 4 * MAX_PATH + 1> fileName_{};
};

// Lives as long as the library: the host's references never free it, and
// it does not count as a live object for DllCanUnloadNow.
class TContextMenuFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT LockServer(BOOL lock) override;
};

}  // namespace pv
