/*
 * Stores the registry keys as a flat list in a text file. Each call locks, loads the whole file,
 * runs its operation on the in-memory Hive, and saves only when the operation reports a change.
 * Key paths are full strings that start with the root name, and lookups compare them upper-cased,
 * so a key keeps the spelling it was first written with. Subkeys are found by prefix on those full
 * paths, not through a tree. Reads take the same exclusive lock as writes.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/fileutil.h"
#include "platform/shellapi.h"

namespace pv {
namespace {

// ASCII only, so non-ASCII bytes in names must match exactly.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const char* RootName(HKEY root) {
  return root == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
}

struct Key {
  std::string name;  // full path as first written, "HKEY_...\a\b"
  std::vector<std::pair<std::string, std::string>> values;
};

// Keys in file order, found by upper-cased full path.
struct Hive {
  std::vector<Key> keys;
  Key* Find(const std::string& full) {
    const std::string u = Upper(full);
    for (auto& k : keys)
      if (Upper(k.name) == u) return &k;
    return nullptr;
  }
  Key& Ensure(const std::string& full) {
    // Parents first, as regedit does.
    const auto slash = full.rfind('\\');
    // Recurses only when the path has at least two backslashes, so the bare root name is never
    // added as a parent. For HKEY_CLASSES_ROOT\a\b it ensures HKEY_CLASSES_ROOT\a first, and the
    // recursion stops there.
    if (slash != std::string::npos && full.find('\\') != slash) Ensure(full.substr(0, slash));
    if (Key* k = Find(full)) return *k;
    // Appending may move the vector, so a Key pointer or reference is good only until the next new
    // key is added.
    keys.push_back(Key{full, {}});
    return keys.back();
  }
};

// Backslash and quote are the only bytes escaped, matching Unquote, which takes the byte after any
// backslash literally. A value a"b is written as a\"b and read back as a"b.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Reads a quoted string starting at s[i] == '"'; i ends after the closing quote.
bool Unquote(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  out.clear();
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      ++i;
      return true;
    } else {
      out += s[i];
    }
  }
  // An unterminated string fails, and Load then drops that line.
  return false;
}

bool Load(Hive& hive) {
  std::ifstream in(RegistryFilePath(), std::ios::binary);
  if (!in) return true;  // no file yet: an empty registry
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    // Strips a trailing CR so that a file with CRLF line endings still parses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == "REGEDIT4") continue;
    // A header selects the key that the following value lines fill, creating it if needed. A
    // repeated header merges into the earlier key because Ensure finds it.
    if (line.front() == '[' && line.back() == ']') {
      current = &hive.Ensure(line.substr(1, line.size() - 2));
      continue;
    }
    // Value lines that come before any header are dropped.
    if (!current) continue;
    std::string name, value;
    size_t i = 0;
    // A line starting with @ is the default value. It is stored with an empty name, which Save
    // writes back as @.
    if (line[0] == '@') {
      i = 1;
    } else if (!Unquote(line, i, name)) {
      continue;
    }
    // Anything other than = right after the name, including a space, drops the line.
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    if (!Unquote(line, i, value)) continue;
    // Duplicate names stay as separate pairs. RegGetString then returns the last one, and
    // RegSetString updates the first.
    current->values.emplace_back(name, value);
  }
  return true;
}

bool Save(const Hive& hive) {
  const std::string path = RegistryFilePath();
  std::ostringstream out;
  {
    // Each key gets a blank line before its header, and Load skips blank lines.
    out << "REGEDIT4\n";
    for (const auto& k : hive.keys) {
      out << "\n[" << k.name << "]\n";
      for (const auto& [name, value] : k.values) {
        if (name.empty())
          out << "@=\"" << Escape(value) << "\"\n";
        else
          out << '"' << Escape(name) << "\"=\"" << Escape(value) << "\"\n";
      }
    }
  }
  const std::string text = out.str();
  // Goes through ReplaceFileContents, so a failed write leaves the previous registry whole. With a
  // null error, the reason is not kept.
  return ReplaceFileContents(path, text.data(), text.size(), nullptr);
}

// Runs fn on the loaded hive under the lock; saves when fn asks for it.
bool WithHive(const std::function<bool(Hive&, bool& changed)>& fn) {
  const std::string lockPath = RegistryFilePath() + ".lock";
  // The lock lives in its own file because the registry file is replaced by a rename. A lock on
  // the old registry file would not be seen by a process that opens the new one.
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  Hive hive;
  bool ok = Load(hive);
  bool changed = false;
  // When fn returns false, the save is skipped and the call returns false, even if fn set changed.
  if (ok) ok = fn(hive, changed);
  if (ok && changed) ok = Save(hive);
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

std::string Full(HKEY root, const std::string& path) {
  // An empty path names the root itself: Full(HKEY_LOCAL_MACHINE, "") is HKEY_LOCAL_MACHINE.
  return path.empty() ? RootName(root) : std::string(RootName(root)) + "\\" + path;
}

bool IsChildOf(const std::string& candidate, const std::string& parent) {
  // Appending the backslash keeps siblings with a common prefix apart: HKEY_CLASSES_ROOT\ab is not
  // a child of HKEY_CLASSES_ROOT\a. A key at any depth below counts as a child.
  const std::string c = Upper(candidate), p = Upper(parent) + "\\";
  return c.size() > p.size() && c.compare(0, p.size(), p) == 0;
}

}  // namespace

std::string RegistryFilePath() {
  return WindowsDirectory() + "/registry.reg";
}

bool RegCreateKey(HKEY root, const std::string& path) {
  return WithHive([&](Hive& h, bool& changed) {
    // changed is set only when the key was missing, so creating an existing key leaves the file
    // untouched.
    if (!h.Find(Full(root, path))) {
      h.Ensure(Full(root, path));
      changed = true;
    }
    return true;
  });
}

bool RegSetString(HKEY root, const std::string& path, const std::string& name,
                  const std::string& value) {
  return WithHive([&](Hive& h, bool& changed) {
    Key& k = h.Ensure(Full(root, path));
    for (auto& [n, v] : k.values) {
      if (Upper(n) == Upper(name)) {
        // Setting a value to the text it already has leaves changed false, so the file is not
        // rewritten. The name keeps its first spelling.
        changed = v != value;
        v = value;
        return true;
      }
    }
    k.values.emplace_back(name, value);
    changed = true;
    return true;
  });
}

std::optional<std::string> RegGetString(HKEY root, const std::string& path,
                                        const std::string& name) {
  std::optional<std::string> result;
  // A missing key or name leaves result empty. A file that cannot be read also gives an empty
  // result.
  WithHive([&](Hive& h, bool&) {
    if (Key* k = h.Find(Full(root, path)))
      for (const auto& [n, v] : k->values)
        if (Upper(n) == Upper(name)) result = v;
    return true;
  });
  return result;
}

bool RegKeyExists(HKEY root, const std::string& path) {
  bool found = false;
  WithHive([&](Hive& h, bool&) {
    found = h.Find(Full(root, path)) != nullptr;
    return true;
  });
  return found;
}

std::vector<std::string> RegSubKeys(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  const std::string parent = Full(root, path);
  WithHive([&](Hive& h, bool&) {
    for (const auto& k : h.keys) {
      // Direct children only: no backslash may follow the parent prefix. The substring cuts by
      // length, so the returned name keeps the stored spelling.
      if (IsChildOf(k.name, parent) && k.name.find('\\', parent.size() + 1) == std::string::npos)
        names.push_back(k.name.substr(parent.size() + 1));
    }
    return true;
  });
  return names;
}

bool RegDeleteKey(HKEY root, const std::string& path) {
  const std::string full = Full(root, path);
  return WithHive([&](Hive& h, bool& changed) {
    Key* k = h.Find(full);
    // A missing key, or any key below it, makes fn fail. Nothing is saved then, and the call
    // answers false.
    if (!k) return false;
    for (const auto& other : h.keys)
      if (IsChildOf(other.name, full)) return false;
    // k points into keys, and no key was added since Find, so its offset from data() is its index.
    h.keys.erase(h.keys.begin() + (k - h.keys.data()));
    changed = true;
    return true;
  });
}

bool RegDeleteTree(HKEY root, const std::string& path) {
  const std::string full = Full(root, path);
  return WithHive([&](Hive& h, bool& changed) {
    const auto before = h.keys.size();
    // Removes the key and every key below it. If the key is missing, the size is unchanged,
    // nothing is saved, and the call still succeeds.
    std::erase_if(h.keys, [&](const Key& k) {
      return Upper(k.name) == Upper(full) || IsChildOf(k.name, full);
    });
    changed = h.keys.size() != before;
    return true;
  });
}

}  // namespace pv
