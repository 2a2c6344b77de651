// Windows names, types and values that the shell extension and its host
// speak. Values are the documented ones.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace pv {

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BOOL = int32_t;
using LPSTR = char*;
using LPCSTR = const char*;
using UINT_PTR = uintptr_t;
using LPARAM = intptr_t;
using HWND = void*;
using HINSTANCE = void*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The failure codes become negative once cast from their unsigned hex form, so FAILED sees them as
// failures.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);

// Only the sign bit marks failure, so S_FALSE (1) and any other non-negative value count as
// success.
inline bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
  return hr < 0;
}

// Callers compare this against a character count (PathCharacters), not a byte count.
constexpr int MAX_PATH = 260;

// The fields take 4+2+2+8 = 16 bytes with no padding between them, which the memcmp in operator==
// relies on.
struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  friend bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const GUID& g);
// Parses the braced form; false when malformed.
bool StringToGuid(const std::string& text, GUID& out);

// Clipboard format, aspects, media.
constexpr uint16_t CF_HDROP = 15;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_HGLOBAL = 1;

// QueryContextMenu flags and GetCommandString types.
constexpr UINT CMF_NORMAL = 0x0;
// QueryContextMenu adds its items only when the low four flag bits are all clear or CMF_EXPLORE is
// among them.
constexpr UINT CMF_DEFAULTONLY = 0x1;
constexpr UINT CMF_VERBSONLY = 0x2;
constexpr UINT CMF_EXPLORE = 0x4;
// GetCommandString answers GCS_VERBA and GCS_HELPTEXTA; GCS_VALIDATEA falls through to
// E_INVALIDARG.
constexpr UINT GCS_VERBA = 0x0;
constexpr UINT GCS_HELPTEXTA = 0x1;
constexpr UINT GCS_VALIDATEA = 0x2;

// Menu item flags of InsertMenuA.
constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_BYCOMMAND = 0x0;
constexpr UINT MF_POPUP = 0x10;
constexpr UINT MF_SEPARATOR = 0x800;
// With MF_BYPOSITION the position argument is an index, and position 0xFFFFFFFF appends the item
// at the end of the menu.
constexpr UINT MF_BYPOSITION = 0x400;

constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOW = 5;

}  // namespace pv
