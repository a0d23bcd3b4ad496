#include "win32/MachineRoot.h"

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
    return mapped;
  }
  return path;
}

std::string MapPath(std::u16string_view windowsPath) { return MapPath(Utf16ToUtf8(windowsPath)); }

}  // namespace win32
