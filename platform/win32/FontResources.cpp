/*
 * Keeps loaded fonts as lines of one text file, a line per load, so a font loaded twice stands
 * there twice. Adding and removing turn the given name into a mapped path with FontPath, then edit
 * the lines inside WithTable, which locks, reads and replaces the file. IsLoadedFontFile reads the
 * same table under a shared lock and compares whole lines, so its argument must be in the same
 * mapped form.
 */
#include "win32/FontResources.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "win32/KnownFolders.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace {

std::string TablePath() { return win32::MachineFolder("system") + "/loaded-fonts"; }

// Runs `use` on the table's lines under a lock on the table (exclusive when it changes them),
// writing the lines back when it returns true.
bool WithTable(bool change, const std::function<bool(std::vector<std::string>&)>& use) {
  const std::string path = TablePath();
  // The lock has a file of its own because the rename below puts a new file in the table's place;
  // a lock held on the table would stay with the replaced one.
  const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  while (::flock(fd, change ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
  }
  bool ok = true;
  if (use(lines) && change) {
    // The new table is written beside the old one and renamed over it, so readers get a whole
    // table. The fixed temporary name relies on the exclusive lock.
    const std::string temp = path + ".tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      for (const std::string& line : lines) out << line << '\n';
      ok = static_cast<bool>(out);
    }
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  }
  ::close(fd);
  return ok;
}

// The font file a name stands for, as a path of this machine.
std::string FontPath(LPCWSTR name) {
  std::u16string path = name;
  // A bare "a.ttf" gets the font folder in front; a name with a slash, backslash or colon is
  // mapped as given.
  if (path.find_first_of(u"\\/:") == std::u16string::npos) {
    WCHAR folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, 0, folder);
    path = std::u16string(folder) + u"\\" + path;
  }
  return win32::MapPath(path);
}

}  // namespace

int AddFontResourceW(LPCWSTR lpFileName) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string path = FontPath(lpFileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (!WithTable(true, [&](std::vector<std::string>& lines) {
        lines.push_back(path);
        return true;
      })) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

BOOL RemoveFontResourceW(LPCWSTR lpFileName) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = FontPath(lpFileName);
  bool removed = false;
  WithTable(true, [&](std::vector<std::string>& lines) {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (*it != path) continue;
      // One line goes per call, so two loads leave one behind. Returning at once also matters
      // because erase invalidates the iterator.
      lines.erase(it);
      removed = true;
      return true;
    }
    return false;
  });
  if (!removed) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

namespace win32 {

bool IsLoadedFontFile(const std::string& mappedPath) {
  // No font ever loaded (no table, nor its folder made): nothing to lock.
  if (::access((win32::MachineRoot() + "/system/loaded-fonts").c_str(), F_OK) != 0) return false;
  bool loaded = false;
  WithTable(false, [&](std::vector<std::string>& lines) {
    for (const std::string& line : lines) loaded = loaded || line == mappedPath;
    return false;
  });
  return loaded;
}

}  // namespace win32
