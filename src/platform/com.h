// The COM pieces the shell extension and its host use: IUnknown and the
// interfaces of a context-menu handler, the drop list of a data object,
// and the server-wide object and lock count.
#pragma once

#include <atomic>

#include "platform/menus.h"
#include "platform/wintypes.h"

namespace pv {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

struct FORMATETC {
  uint16_t cfFormat = 0;
  void* ptd = nullptr;
  DWORD dwAspect = 0;
  int32_t lindex = -1;
  DWORD tymed = 0;
};

struct STGMEDIUM {
  DWORD tymed = 0;
  void* hGlobal = nullptr;
  IUnknown* pUnkForRelease = nullptr;
};

class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
};

class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(const void* pidlFolder, IDataObject* lpdobj, void* hkeyProgID) = 0;
};

struct CMINVOKECOMMANDINFO {
  DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
  DWORD fMask = 0;
  HWND hwnd = nullptr;
  LPCSTR lpVerb = nullptr;  // low word: command offset, when the high bits are 0
  LPCSTR lpParameters = nullptr;
  LPCSTR lpDirectory = nullptr;
  int nShow = SW_SHOWNORMAL;
  DWORD dwHotKey = 0;
  void* hIcon = nullptr;
};

inline LPCSTR MAKEINTRESOURCEA(UINT id) {
  return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id));
}

class IContextMenu : public IUnknown {
 public:
  virtual HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                   UINT uFlags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pwReserved, LPSTR pszName,
                                   UINT cchMax) = 0;
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IDataObject;
extern const IID IID_IShellExtInit;
extern const IID IID_IContextMenu;

// The drop list: a block laid out as on the platform (a DROPFILES header,
// then zero-terminated ANSI paths and a final zero), owned by the medium.
using HDROP = void*;
HDROP CreateDropList(const std::vector<std::string>& paths);
// Index 0xFFFFFFFF: the number of files. Null buffer: the length of path
// `index` without its zero. Else copies at most cch - 1 characters and a zero.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT cch);
void ReleaseStgMedium(STGMEDIUM* medium);

// A data object that offers a drop list of the given paths, as the file
// manager's selection does.
IDataObject* CreateDropListDataObject(const std::vector<std::string>& paths);

// Server-wide count of live objects and locks (DllCanUnloadNow).
class ComServer {
 public:
  static void ObjectCreated() { objects_.fetch_add(1); }
  static void ObjectDestroyed() { objects_.fetch_sub(1); }
  static void Lock(bool lock) { lock ? locks_.fetch_add(1) : locks_.fetch_sub(1); }
  static int Objects() { return objects_.load(); }
  static int Locks() { return locks_.load(); }

 private:
  static inline std::atomic<int> objects_{0};
  static inline std::atomic<int> locks_{0};
};

// Reference counting and the server count for the objects of this server.
template <typename... Interfaces>
class TComObject : public Interfaces... {
 public:
  TComObject() { ComServer::ObjectCreated(); }
  virtual ~TComObject() { ComServer::ObjectDestroyed(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace pv
