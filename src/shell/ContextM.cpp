/*
 * Implements the context-menu extension and its class factory. Initialize copies the host's
 * dropped-file list into the process-wide selection and fails when any path is too long or has an
 * unaccepted extension. QueryContextMenu builds the menus as idCmdFirst plus a TCommandOffset.
 * InvokeCommand hands the chosen offset to DispatchCommand, which reads that same selection. The
 * offset tables here and the dispatch switch must therefore agree.
 */
#include "shell/ContextM.h"

#include <algorithm>
#include <cstring>

#include "shell/dispatch.h"
#include "shell/imagetypes.h"

namespace pv {

const CLSID CLSID_LumveraShell = {
    0xB9881F72, 0xC339, 0x70D7, {0x93, 0x35, 0x00, 0x17, 0x49, 0x3E, 0x00, 0xF1}};

// This function-local static is shared by every menu object in the process, so each Initialize
// overwrites the previous selection.
TSelectionList& SelectionList() {
  static TSelectionList list;
  return list;
}

bool IsAcceptedExtension(const std::string& path) {
  // The file name starts after the last separator ('/' here, as '\' and ':' there).
  const auto slash = path.rfind('/');
  // The name is cut off first, so a dot in a folder name is never looked at. The extension is then
  // upper-cased in ASCII only: "a/Photo.jpg" gives ".JPG", and a name with no dot is refused.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::any_of(std::begin(kAcceptedTypes), std::end(kAcceptedTypes),
                     [&](const TAcceptedType& a) { return ext == a.extension; });
}

size_t PathCharacters(const std::string& path) {
  size_t n = 0;
  for (char c : path)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

TContextMenu::TContextMenu() = default;

HRESULT TContextMenu::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IShellExtInit) {
    *out = static_cast<IShellExtInit*>(this);
  } else if (iid == IID_IContextMenu) {
    *out = static_cast<IContextMenu*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT TContextMenu::Initialize(const void*, IDataObject* lpdobj, void*) {
  if (!lpdobj) return E_INVALIDARG;
  // Asks for the file list as CF_HDROP in global memory, with lindex -1 meaning all of the data.
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium;
  const HRESULT got = lpdobj->GetData(&format, &medium);
  if (FAILED(got)) return got;

  TSelectionList& list = SelectionList();
  const HDROP drop = medium.hGlobal;
  // Index 0xFFFFFFFF makes DragQueryFileA return the number of files instead of copying a name.
  const UINT n = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
  // Fetches file i into the buffer; a path longer than the buffer holds is
  // refused rather than cut, since a cut path names another file.
  auto fetch = [&](UINT i) {
    // With a null buffer the call returns the name's length without the terminating zero. A length
    // equal to the buffer size would leave no room for that zero, hence the >= test.
    if (DragQueryFileA(drop, i, nullptr, 0) >= fileName_.size()) return false;
    DragQueryFileA(drop, i, fileName_.data(), static_cast<UINT>(fileName_.size()));
    // The buffer allows four bytes per character, so a name that fits in bytes can still exceed
    // MAX_PATH characters.
    if (PathCharacters(fileName_.data()) > MAX_PATH) return false;
    list.paths[i] = fileName_.data();
    return true;
  };

  HRESULT result = S_OK;
  // For a single file, count is set only after the fetch succeeds, and a failed fetch leaves the
  // selection empty.
  if (n == 1) {
    if (!fetch(0)) {
      list.count = 0;
      result = E_FAIL;
    } else {
      list.count = 1;
      result = IsAcceptedExtension(list.paths[0]) ? S_OK : E_FAIL;
    }
  } else {
    // Several files, or none: count is set to n before any path is read. With n == 0 the loop
    // never runs and the result stays S_OK.
    list.count = static_cast<int32_t>(n);
    if (n > static_cast<UINT>(kMaxSelection)) {
      fileName_[0] = '\0';
      result = E_FAIL;
    } else {
      for (UINT i = 0; i < n; ++i) {
        // The first failing path stops the loop and fails the whole call; the paths fetched before
        // it stay in the list.
        if (!fetch(i) || !IsAcceptedExtension(list.paths[i])) {
          result = E_FAIL;
          break;
        }
      }
    }
  }
  // Released on every path once GetData has succeeded, since this call owns the medium.
  ReleaseStgMedium(&medium);
  return result;
}

namespace {

// One menu item: offset is added to idCmdFirst, and a null text makes a separator.
struct MenuEntry {
  const char* text;  // code page 1251
  UINT offset;
};

// Texts in code page 1251 as the "A" menu calls carry them.
constexpr MenuEntry kProcess[] = {
    {"\xC0\xE2\xF2\xEE\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xEE\xE5 "
     "\xF3\xEB\xF3\xF7\xF8\xE5\xED\xE8\xE5",
     cmdAutoEnhance},
    {"\xDF\xF0\xEA\xEE\xF1\xF2\xFC \xE8 \xEA\xEE\xED\xF2\xF0\xE0\xF1\xF2\xED\xEE\xF1\xF2\xFC",
     cmdBrightnessContrast},
    {"\xCF\xEE\xE2\xFB\xF8\xE5\xED\xE8\xE5 \xF0\xE5\xE7\xEA\xEE\xF1\xF2\xE8", cmdSharpen},
    {"\xD6\xE2\xE5\xF2\xEE\xE2\xEE\xE9 \xE1\xE0\xEB\xE0\xED\xF1", cmdColorBalance},
    {nullptr, cmdSeparator},
    {"\xCE\xE1\xF0\xE5\xE7\xE0\xF2\xFC \xE8\xE7\xEE\xE1\xF0\xE0\xE6\xE5\xED\xE8\xE5", cmdCrop},
    {"\xD1\xEE\xE7\xE4\xE0\xF2\xFC \xEC\xE8\xED\xE8\xE0\xF2\xFE\xF0\xFB", cmdThumbnails},
    {"\xC4\xEE\xE1\xE0\xE2\xE8\xF2\xFC \xE3\xF0\xE0\xED\xE8\xF6\xFB", cmdAddBorder},
    {"\xC8\xE7\xEC\xE5\xED\xE8\xF2\xFC \xF0\xE0\xE7\xEC\xE5\xF0", cmdResize},
    {"\xC4\xEE\xE1\xE0\xE2\xE8\xF2\xFC \xF2\xE5\xED\xFC", cmdAddShadow},
    {nullptr, cmdSeparator},
};
constexpr MenuEntry kEffects[] = {
    {"\xCE\xF2\xF2\xE5\xED\xEA\xE8 \xF1\xE5\xF0\xEE\xE3\xEE", cmdGray},
    {"\xCD\xE5\xE3\xE0\xF2\xE8\xE2", cmdNegative},
    {"\xD1\xE5\xEF\xE8\xFF", cmdSepia},
    {nullptr, cmdSeparator},
    {"\xD0\xE0\xE7\xEC\xFB\xF2\xE8\xE5", cmdBlur},
    {"\xCA\xEE\xEB\xEE\xF0\xE8\xE7\xE0\xF6\xE8\xFF", cmdColorize},
};
constexpr MenuEntry kConvert[] = {
    {"BMP", 1},
    {"JPEG", 2},
    {"JPEG 2000", 3},
    {nullptr, cmdSeparator},
    {"PNG", 4},
    {"GIF", 5},
    {"TIFF", 6},
    {"PCX", 7},
    {nullptr, cmdSeparator},
    {"\xC2\xFB\xE1\xF0\xE0\xF2\xFC \xEF\xF3\xF2\xFC \xE8 \xF4\xEE\xF0\xEC\xE0\xF2",
     cmdChooseFolderFormat},
};
constexpr const char* kProcessText = "\xCE\xE1\xF0\xE0\xE1\xEE\xF2\xE0\xF2\xFC";
constexpr const char* kConvertText = "\xCA\xEE\xED\xE2\xE5\xF0\xF2\xE8\xF0\xEE\xE2\xE0\xF2\xFC";
constexpr const char* kEffectsText = "\xDD\xF4\xF4\xE5\xEA\xF2\xFB";
constexpr const char* kSettingsText = "\xCD\xE0\xF1\xF2\xF0\xEE\xE8\xF2\xFC Lumvera";
constexpr const char* kVerbText = "\xD2\xE5\xEA\xF1\xF2 \xEF\xF3\xED\xEA\xF2\xE0 \xEC\xE5\xED\xFE";

template <size_t N>
void Fill(HMENU menu, const MenuEntry (&entries)[N], UINT idCmdFirst) {
  // Appends the entries in table order. Every separator uses offset cmdSeparator, so all
  // separators share one identifier.
  for (const MenuEntry& e : entries) {
    if (e.text)
      InsertMenuA(menu, 0xFFFFFFFFu, MF_BYPOSITION | MF_STRING, idCmdFirst + e.offset, e.text);
    else
      InsertMenuA(menu, 0xFFFFFFFFu, MF_BYPOSITION | MF_SEPARATOR, idCmdFirst + cmdSeparator,
                  nullptr);
  }
}

void CopyText(const char* text, LPSTR out, UINT cchMax) {
  if (!out || cchMax == 0) return;
  // Copies at most cchMax - 1 bytes and always ends with a zero: cchMax 5 with a 7-byte text gives
  // 4 bytes and then the zero.
  const size_t n = std::min<size_t>(std::strlen(text), cchMax - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

HRESULT TContextMenu::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT,
                                       UINT uFlags) {
  // Default-only, verbs-only and similar requests get no items, and the return value 0 tells the
  // host none were added.
  if ((uFlags & 0xF) != CMF_NORMAL && !(uFlags & CMF_EXPLORE)) return 0;
  HMENU convert = CreateMenu();
  HMENU process = CreateMenu();
  HMENU effects = CreateMenu();
  Fill(convert, kConvert, idCmdFirst);
  Fill(effects, kEffects, idCmdFirst);
  Fill(process, kProcess, idCmdFirst);
  // The effects submenu becomes the last item of the process submenu, after that submenu's
  // trailing separator.
  InsertMenuA(process, 0xFFFFFFFFu, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(effects),
              kEffectsText);

  // The four top-level items take consecutive positions from indexMenu: process, convert,
  // settings, then a separator.
  InsertMenuA(hmenu, indexMenu, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(process),
              kProcessText);
  InsertMenuA(hmenu, indexMenu + 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(convert),
              kConvertText);
  InsertMenuA(hmenu, indexMenu + 2, MF_BYPOSITION | MF_STRING, idCmdFirst + cmdSettings,
              kSettingsText);
  InsertMenuA(hmenu, indexMenu + 3, MF_BYPOSITION | MF_SEPARATOR, idCmdFirst + cmdSeparator,
              nullptr);
  // The host reads this value as the number of identifiers used from idCmdFirst on. 29 covers
  // offsets 0 to 28, which includes cmdSettings at 27.
  return static_cast<HRESULT>(kReservedCommandCount);
}

HRESULT TContextMenu::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, LPSTR pszName,
                                       UINT cchMax) {
  // Every identifier gets the same verb text; help text is answered only for offset 0.
  if (uType == GCS_VERBA) {
    CopyText(kVerbText, pszName, cchMax);
    return S_OK;
  }
  if (uType == GCS_HELPTEXTA && idCmd == 0) {
    CopyText("Lumvera", pszName, cchMax);
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT TContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  if (!info) return E_INVALIDARG;
  const auto verb = reinterpret_cast<uintptr_t>(info->lpVerb);
  // Values above 0xFFFF are string pointers, while an identifier sits in the low word and goes to
  // DispatchCommand unchanged.
  if (verb >> 16) return S_OK;  // a verb string: nothing to do
  // A failed run says so: the host can tell its caller.
  return DispatchCommand(static_cast<UINT>(verb & 0xFFFF));
}

HRESULT TContextMenuFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT TContextMenuFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Aggregation is refused, and out has already been set to null for every failure path.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new TContextMenu;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT TContextMenuFactory::LockServer(BOOL lock) {
  // Forwarded to the server-wide lock; the factory itself keeps no count.
  ComServer::Lock(lock != 0);
  return S_OK;
}

}  // namespace pv
