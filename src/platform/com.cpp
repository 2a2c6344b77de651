/*
 * Provides the COM interface identifiers, a heap drop list of ANSI paths with readers for it, and
 * a data object that hands out that list. CreateDropList lays out a header followed by
 * zero-terminated paths; DragQueryFileA walks that layout through NthPath.
 * DropListDataObject::GetData builds a fresh list on each call and gives the caller ownership
 * through the medium, which ReleaseStgMedium frees.
 */
#include "platform/com.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pv {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

struct DROPFILES {
  DWORD pFiles;  // offset of the file list
  int32_t x, y;
  BOOL fNC;
  BOOL fWide;
};

// Walks the zero-terminated list; index UINT max counts.
const char* NthPath(HDROP drop, UINT index, UINT* count) {
  const auto* base = static_cast<const char*>(drop);
  const auto* header = static_cast<const DROPFILES*>(drop);
  const char* p = base + header->pFiles;
  UINT i = 0;
  // The list ends at an empty string; a missing index falls through and reports how many paths
  // were seen.
  while (*p) {
    if (i == index) return p;
    p += std::strlen(p) + 1;
    ++i;
  }
  if (count) *count = i;
  return nullptr;
}

class DropListDataObject final : public TComObject<IDataObject> {
 public:
  explicit DropListDataObject(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
      *out = static_cast<IDataObject*>(this);
      // A successful query adds a reference that the caller must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL) ||
        format->dwAspect != DVASPECT_CONTENT)
      return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    // Each call allocates a new block; the caller frees it with ReleaseStgMedium.
    medium->hGlobal = CreateDropList(paths_);
    medium->pUnkForRelease = nullptr;
    return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace

HDROP CreateDropList(const std::vector<std::string>& paths) {
  // The extra byte is the empty string that ends the list.
  size_t size = sizeof(DROPFILES) + 1;
  for (const auto& p : paths) size += p.size() + 1;
  // calloc zeroes the header fields other than pFiles, so fWide is 0 and the paths are read as
  // ANSI, and it zeroes the final terminator.
  auto* block = static_cast<char*>(std::calloc(size, 1));
  if (!block) return nullptr;
  auto* header = reinterpret_cast<DROPFILES*>(block);
  header->pFiles = sizeof(DROPFILES);
  char* p = block + sizeof(DROPFILES);
  for (const auto& s : paths) {
    std::memcpy(p, s.c_str(), s.size() + 1);
    p += s.size() + 1;
  }
  return block;
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT cch) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFFu) {
    UINT count = 0;
    NthPath(drop, index, &count);
    return count;
  }
  const char* path = NthPath(drop, index, nullptr);
  if (!path) return 0;
  const size_t len = std::strlen(path);
  if (!buffer) return static_cast<UINT>(len);
  if (cch == 0) return 0;
  // With a 10-character path and cch 5, four characters and a zero are written and 4 is returned.
  const size_t n = len < cch - 1 ? len : cch - 1;
  std::memcpy(buffer, path, n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // A medium with a release object is handed back to that object instead of being freed here.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL) {
    std::free(medium->hGlobal);
  }
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
  medium->tymed = 0;
}

IDataObject* CreateDropListDataObject(const std::vector<std::string>& paths) {
  // The object starts with one reference, which the caller owns.
  return new DropListDataObject(paths);
}

}  // namespace pv
