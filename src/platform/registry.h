// The registry: HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE kept in one
// REGEDIT4-style text file, "registry.reg" in the Windows directory. Every
// change reads the file, applies the change and replaces the file
// atomically under an advisory lock, so two processes never lose each
// other's keys. Key names compare without regard to ASCII case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pv {

enum class HKEY { HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE };
constexpr HKEY HKEY_CLASSES_ROOT = HKEY::HKEY_CLASSES_ROOT;
constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::HKEY_LOCAL_MACHINE;

// Path of the registry file.
std::string RegistryFilePath();

// All calls answer false when the file cannot be read or written.
bool RegCreateKey(HKEY root, const std::string& path);
// name "" is the default value; creates the key when missing.
bool RegSetString(HKEY root, const std::string& path, const std::string& name,
                  const std::string& value);
std::optional<std::string> RegGetString(HKEY root, const std::string& path,
                                        const std::string& name);
bool RegKeyExists(HKEY root, const std::string& path);
// Names of the direct subkeys.
std::vector<std::string> RegSubKeys(HKEY root, const std::string& path);
// Deletes a key that has no subkeys; false when it has some or is missing.
bool RegDeleteKey(HKEY root, const std::string& path);
// Deletes a key with all its subkeys; true also when it was missing.
bool RegDeleteTree(HKEY root, const std::string& path);

}  // namespace pv
