#include "win32/MachineRoot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "win32/WideText.h"

namespace win32 {

std::string MachineRoot() {
  if (const char* root = std::getenv("VLQ07_ROOT"); root && *root) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/state";
  } else {
    base = "/tmp";
  }
  return base + "/vlq07";
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string MachineFolder(std::string_view name) {
  std::string folder = MachineRoot() + "/" + std::string(name);
  CreateFolders(folder);
  return folder;
}

namespace {

// Windows's reserved device name NUL: "nul", "nul:" or "nul.<anything>" as a path's last element,
// in any case and in any folder, names the null device.
bool IsNullDevice(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.size() >= 2 && std::isalpha(static_cast<unsigned char>(last[0])) && last[1] == ':' &&
      slash == std::string::npos)
    last = last.substr(2);
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (last.size() < 3 || last.compare(0, 3, "nul") != 0) return false;
  return last.size() == 3 || last == "nul:" || last[3] == '.';
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool EqualLetters(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return !a[i] && i == b.size();
}

// The entry of `folder` whose name differs from `name` only in letter case (the smallest such
// name when there are several); empty when there is none.
std::string EntryIgnoringCase(const std::string& folder, const std::string& name) {
  std::string found;
  if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (EqualLetters(entry->d_name, name) && (found.empty() || found > entry->d_name)) found = entry->d_name;
    ::closedir(dir);
  }
  return found;
}

// Windows names ignore letter case: a path that does not exist as given is resolved component
// by component, each the exact name when there is one, else an entry differing in case; from the
// first component found neither way the rest is kept as given (a file about to be created).
std::string ResolveCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::string resolved = path[0] == '/' ? "" : ".";
  std::size_t at = path[0] == '/' ? 1 : 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    const std::string folder = resolved.empty() ? "/" : resolved;
    std::string next = (resolved == "/" ? "" : resolved) + "/" + part;
    if (!part.empty() && part != "." && part != ".." && !Exists(next)) {
      const std::string entry = EntryIgnoringCase(folder, part);
      if (entry.empty()) {
        resolved = next + path.substr(end);
        break;
      }
      next = (resolved == "/" ? "" : resolved) + "/" + entry;
    }
    resolved = next;
    at = end + 1;
  }
  if (path[0] != '/') resolved = resolved.substr(2);  // the "./" a relative path began with
  return resolved;
}

}  // namespace

std::string MapPath(std::string_view p) {
  std::string path(p);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!p.starts_with('/') && IsNullDevice(path)) return "/dev/null";
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    std::string rest = path.substr(2);
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    std::string mapped = MachineRoot() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    if (!rest.empty()) mapped += "/" + rest;
    return ResolveCase(mapped);
  }
  return ResolveCase(path);
}

std::string MapPath(std::u16string_view windowsPath) { return MapPath(Utf16ToUtf8(windowsPath)); }

}  // namespace win32
