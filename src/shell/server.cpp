/*
 * Registers, unregisters and serves the context menu's in-process class. Registration writes the
 * class key with the library path and the apartment threading model, a handler entry named by the
 * class description under the all-files shellex key, and an approved-list value. Removal deletes
 * the handler entry, then each parent key only if it is left empty, then the class tree. The
 * registry steps are chained with &&, so the first failure skips the rest and yields E_FAIL.
 * DllGetClassObject hands out the one static factory for this class id only, and DllCanUnloadNow
 * allows unloading only when no objects or locks are counted.
 */
#include "shell/server.h"

#include <dlfcn.h>

#include <string>

#include "platform/registry.h"
#include "shell/ContextM.h"

namespace pv {
namespace {

constexpr const char* kHandlersKey = "*\\shellex\\ContextMenuHandlers";
constexpr const char* kApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// The one factory of the server, made when the library is loaded.
TContextMenuFactory gFactory;
TContextMenuFactory& Factory() {
  return gFactory;
}

std::string ClassKey() {
  return "CLSID\\" + GuidToString(CLSID_LumveraShell);
}

// Asks the loader which loaded object contains DllRegisterServer, so the path is this library's
// and not the host process's. realpath makes it absolute; if realpath fails, the loader's name is
// kept as it is. An empty result means dladdr found nothing.
std::string ThisLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) && info.dli_fname) {
    char resolved[4096];
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
  }
  return "";
}

}  // namespace

HRESULT RegisterServer(const std::string& libraryPath) {
  const std::string clsid = GuidToString(CLSID_LumveraShell);
  bool ok = RegSetString(HKEY_CLASSES_ROOT, ClassKey(), "", kClassDescription);
  ok = ok && RegSetString(HKEY_CLASSES_ROOT, ClassKey() + "\\InprocServer32", "", libraryPath);
  ok = ok && RegSetString(HKEY_CLASSES_ROOT, ClassKey() + "\\InprocServer32", "ThreadingModel",
                          "Apartment");
  ok = ok && RegCreateKey(HKEY_CLASSES_ROOT, "*\\shellex");
  ok = ok && RegCreateKey(HKEY_CLASSES_ROOT, kHandlersKey);
  // The entry's name is the class description and its default value is the class id, which links
  // the all-files handler list to the class key written above.
  ok = ok && RegSetString(HKEY_CLASSES_ROOT, std::string(kHandlersKey) + "\\" + kClassDescription,
                          "", clsid);
  // Under the machine-wide root the class id is the value name and the description is its data.
  ok = ok && RegSetString(HKEY_LOCAL_MACHINE, kApprovedKey, clsid, kClassDescription);
  return ok ? S_OK : E_FAIL;
}

HRESULT UnregisterServer() {
  bool ok = true;
  const std::string handler = std::string(kHandlersKey) + "\\" + kClassDescription;
  // This runs in the reverse order of registration: the handler entry goes first, so that its
  // parents can then be found empty.
  if (RegKeyExists(HKEY_CLASSES_ROOT, handler)) ok = RegDeleteKey(HKEY_CLASSES_ROOT, handler);
  // Parents go only when nothing else lives in them.
  if (ok && RegKeyExists(HKEY_CLASSES_ROOT, kHandlersKey) &&
      RegSubKeys(HKEY_CLASSES_ROOT, kHandlersKey).empty())
    ok = RegDeleteKey(HKEY_CLASSES_ROOT, kHandlersKey);
  if (ok && RegKeyExists(HKEY_CLASSES_ROOT, "*\\shellex") &&
      RegSubKeys(HKEY_CLASSES_ROOT, "*\\shellex").empty())
    ok = RegDeleteKey(HKEY_CLASSES_ROOT, "*\\shellex");
  // This runs only if every step above succeeded, and it removes the class key with all its
  // subkeys, InprocServer32 included.
  ok = ok && RegDeleteTree(HKEY_CLASSES_ROOT, ClassKey());
  return ok ? S_OK : E_FAIL;
}

}  // namespace pv

using namespace pv;

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
  if (!out) return E_POINTER;
  // For any other class the out pointer is cleared, so the caller never reads a leftover value.
  if (!(clsid == CLSID_LumveraShell)) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return Factory().QueryInterface(iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return ComServer::Objects() > 0 || ComServer::Locks() > 0 ? S_FALSE : S_OK;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = ThisLibraryPath();
  return path.empty() ? E_FAIL : RegisterServer(path);
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return UnregisterServer();
}

}  // extern "C"
