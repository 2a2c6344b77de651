// The in-process server's four entry points, with C linkage as the host
// looks them up.
#pragma once

#include <string>

#include "platform/wintypes.h"

extern "C" {
pv::HRESULT DllGetClassObject(const pv::CLSID& clsid, const pv::IID& iid, void** out);
pv::HRESULT DllCanUnloadNow();
pv::HRESULT DllRegisterServer();
pv::HRESULT DllUnregisterServer();
}

namespace pv {
// What DllRegisterServer writes as the library path; tests call the
// registration with a path of their choice.
HRESULT RegisterServer(const std::string& libraryPath);
HRESULT UnregisterServer();
}  // namespace pv
