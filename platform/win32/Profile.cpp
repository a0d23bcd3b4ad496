#include "win32/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/MachineRoot.h"
#include "win32/ProfileFile.h"
#include "win32/WinError.h"

namespace {

// Profile files are small; a larger file is not read whole (reads see its beginning, writes refuse
// it, so that nothing past the limit is lost).
constexpr std::size_t kMaxFileSize = 32u << 20;

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// The Linux path of a profile file. A name without a folder is a file of the Windows folder.
std::string MapProfilePath(LPCWSTR fileName) {
  std::u16string name(fileName);
  if (name.find(u'\\') == std::u16string::npos && name.find(u'/') == std::u16string::npos)
    name = u"c:\\Windows\\" + name;
  return win32::MapPath(name);
}

// Reads the whole file; ERROR_FILE_NOT_FOUND when it does not exist. `complete` tells whether the
// whole file fitted below the size limit.
DWORD ReadWholeFile(const std::string& path, std::string& bytes, bool& complete) {
  bytes.clear();
  complete = true;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return e == EISDIR ? ERROR_ACCESS_DENIED : ErrorFromErrno(e);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxFileSize) {
      bytes.resize(kMaxFileSize);
      complete = false;
      break;
    }
  }
  ::close(fd);
  return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Holds the machine-wide write lock of one profile file: an flock on a lock file of the machine
// root's "locks" folder named from the file's absolute path (so the data folders hold only the
// profile files themselves).
class ProfileLock {
 public:
  explicit ProfileLock(const std::string& absolutePath) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : absolutePath) hash = (hash ^ c) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "/profile-%016llx.lock", static_cast<unsigned long long>(hash));
    std::string lockPath = win32::MachineFolder("locks") + name;
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~ProfileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes the bytes to a new file beside `path` and renames it over `path`, keeping the old file's
// permissions (a new file gets rw-r--r--).
DWORD ReplaceFile(const std::string& path, const std::string& bytes) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  std::string name = path.substr(dir.size() + 1);
  std::string temp = dir + "/." + name + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
    [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
  } else {
    ::fchmod(fd, 0644);
  }
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) e = errno;
    ::unlink(temp.c_str());
    return e == ENOSPC ? ERROR_WRITE_FAULT : ErrorFromErrno(e);
  }
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return ERROR_SUCCESS;
}

bool HasLineBreak(LPCWSTR s) {
  for (; s && *s; ++s)
    if (*s == u'\r' || *s == u'\n') return true;
  return false;
}

bool ValidSection(LPCWSTR s) {
  return !HasLineBreak(s) && std::u16string_view(s).find(u']') == std::u16string_view::npos;
}

bool ValidKey(LPCWSTR s) {
  std::u16string_view key(s);
  std::size_t first = key.find_first_not_of(u" \t");
  if (first != std::u16string_view::npos && (key[first] == u'[' || key[first] == u';')) return false;
  return !HasLineBreak(s) && key.find(u'=') == std::u16string_view::npos;
}

// Copies a NUL-separated list by the profile functions' rule (see Profile.h).
DWORD PutList(const std::vector<std::u16string>& names, LPWSTR out, DWORD size) {
  std::u16string list;
  for (const auto& n : names) {
    list += n;
    list += u'\0';
  }
  if (list.size() + 1 <= size) {
    std::memcpy(out, list.data(), list.size() * sizeof(WCHAR));
    out[list.size()] = u'\0';
    if (list.empty() && size >= 2) out[1] = u'\0';
    return static_cast<DWORD>(list.size());
  }
  if (size < 2) {
    out[0] = u'\0';
    return 0;
  }
  std::memcpy(out, list.data(), (size - 2) * sizeof(WCHAR));
  out[size - 2] = u'\0';
  out[size - 1] = u'\0';
  return size - 2;
}

DWORD PutText(std::u16string_view text, LPWSTR out, DWORD size) {
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  if (n) std::memcpy(out, text.data(), n * sizeof(WCHAR));
  out[n] = u'\0';
  return static_cast<DWORD>(n);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string bytes;
  bool complete = true;
  DWORD err = lpFileName ? ReadWholeFile(MapProfilePath(lpFileName), bytes, complete) : ERROR_INVALID_PARAMETER;
  win32::ProfileFile file = win32::ProfileFile::Parse(bytes);
  if (!lpAppName) {
    SetLastError(err);
    return PutList(file.Sections(), lpReturnedString, nSize);
  }
  if (!lpKeyName) {
    SetLastError(err);
    return PutList(file.Keys(lpAppName), lpReturnedString, nSize);
  }
  if (auto value = file.Value(lpAppName, lpKeyName)) {
    SetLastError(ERROR_SUCCESS);
    return PutText(*value, lpReturnedString, nSize);
  }
  // The default loses its trailing blanks, as on Windows.
  std::u16string_view fallback = lpDefault ? std::u16string_view(lpDefault) : std::u16string_view();
  while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
  SetLastError(err == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : err);
  return PutText(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  WCHAR text[64];
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  if (GetPrivateProfileStringW(lpAppName, lpKeyName, u"", text, ARRAYSIZE(text), lpFileName) == 0)
    return static_cast<UINT>(nDefault);
  const WCHAR* p = text;
  bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  // Unsigned arithmetic wraps like the 32-bit result instead of overflowing.
  UINT value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10u + static_cast<UINT>(*p - u'0');
  return negative ? 0u - value : value;
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpFileName || !*lpFileName || !lpAppName) {
    // All three names null asks Windows to flush its profile cache; there is none here.
    if (lpFileName && !lpAppName && !lpKeyName && !lpString) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ValidSection(lpAppName) || (lpKeyName && !ValidKey(lpKeyName)) || HasLineBreak(lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = MapProfilePath(lpFileName);
  std::string dir = path.substr(0, path.find_last_of('/'));
  char resolved[PATH_MAX];
  if (path.find('/') == std::string::npos || !::realpath(dir.c_str(), resolved)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string absolute = std::string(resolved) + path.substr(dir.size());
  ProfileLock lock(absolute);
  if (!lock.Held()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string bytes;
  bool complete = true;
  DWORD err = ReadWholeFile(absolute, bytes, complete);
  if (err == ERROR_SUCCESS && !complete) err = ERROR_NOT_ENOUGH_MEMORY;
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) {
    SetLastError(err);
    return FALSE;
  }
  win32::ProfileFile file = win32::ProfileFile::Parse(bytes);
  bool changed;
  if (!lpKeyName)
    changed = file.DeleteSection(lpAppName);
  else if (!lpString)
    changed = file.DeleteKey(lpAppName, lpKeyName);
  else
    changed = file.SetValue(lpAppName, lpKeyName, lpString);
  if (!changed) return TRUE;
  if ((err = ReplaceFile(absolute, file.Serialize())) != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}
