// The Toolhelp snapshot over /proc. A process's program is the file /proc/<pid>/exe points to,
// or, where that cannot be read (another user's process), the first word of its command line;
// never /proc/<pid>/comm, which the kernel cuts at 15 characters. The snapshot lists the
// processes of this machine: those that run under the same machine root (VLQ07_ROOT in their
// environment, or none, as this process has it), so that programs of another machine root on the
// same host (another test, another installation) are not seen as running here.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "system/Processes.h"
#include "win32/WinError.h"

namespace {

struct Entry {
  DWORD pid = 0;
  DWORD parent = 0;
  std::u16string exe;
};

class SnapshotObject final : public win32::KernelObject {
 public:
  std::vector<Entry> entries;
  std::size_t next = 0;
};

std::string ProgramFile(const std::string& pidText) {
  char buffer[4096];
  const ssize_t n = ::readlink(("/proc/" + pidText + "/exe").c_str(), buffer, sizeof buffer - 1);
  std::string path;
  if (n > 0) {
    path.assign(buffer, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
  } else {
    std::ifstream in("/proc/" + pidText + "/cmdline", std::ios::binary);
    std::getline(in, path, '\0');
  }
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

DWORD ParentOf(const std::string& pidText) {
  std::ifstream in("/proc/" + pidText + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses; the last ')' ends it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  return static_cast<DWORD>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
}

BOOL Fill(const Entry& e, LPPROCESSENTRY32W out) {
  if (!out || out->dwSize < sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  out->cntUsage = 0;
  out->th32ProcessID = e.pid;
  out->th32DefaultHeapID = 0;
  out->th32ModuleID = 0;
  out->cntThreads = 1;
  out->th32ParentProcessID = e.parent;
  out->pcPriClassBase = 8;
  out->dwFlags = 0;
  const std::size_t n = std::min<std::size_t>(e.exe.size(), MAX_PATH - 1);
  std::copy(e.exe.begin(), e.exe.begin() + static_cast<std::ptrdiff_t>(n), out->szExeFile);
  out->szExeFile[n] = 0;
  return TRUE;
}

// The VLQ07_ROOT of a process's environment; false when its environment cannot be read.
bool MachineRootOf(const std::string& pidText, std::string& root, bool& set) {
  std::ifstream in("/proc/" + pidText + "/environ", std::ios::binary);
  if (!in) return false;
  set = false;
  static const std::string kName = "VLQ07_ROOT=";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.compare(0, kName.size(), kName) == 0) {
      root = entry.substr(kName.size());
      set = true;
    }
  }
  return true;
}

bool OnThisMachine(const std::string& pidText) {
  const char* own = std::getenv("VLQ07_ROOT");
  const bool ownSet = own && *own;
  std::string root;
  bool set = false;
  // A process whose environment cannot be read (another user's) belongs to the default machine.
  if (!MachineRootOf(pidText, root, set)) return !ownSet;
  if (set && root.empty()) set = false;
  return set == ownSet && (!set || root == own);
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  if (!(dwFlags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<SnapshotObject>();
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string file = ProgramFile(name);
    if (file.empty() || !OnThisMachine(name)) continue;
    snapshot->entries.push_back(
        {static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10)), ParentOf(name), sys::WindowsProgramName(file)});
  }
  ::closedir(dir);
  HANDLE handle = win32::InsertHandle(snapshot);
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
  auto snapshot = win32::ReferenceHandleAs<SnapshotObject>(hSnapshot);
  if (!snapshot) return FALSE;
  snapshot->next = 0;
  return Process32NextW(hSnapshot, lppe);
}

BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
  auto snapshot = win32::ReferenceHandleAs<SnapshotObject>(hSnapshot);
  if (!snapshot) return FALSE;
  if (snapshot->next >= snapshot->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return Fill(snapshot->entries[snapshot->next++], lppe);
}
