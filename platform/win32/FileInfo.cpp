/*
 * Translates what stat and errno say about a Linux file into Win32 attributes, FILETIME values and
 * error codes.
 */
#include "win32/FileInfo.h"

#include <cerrno>

#include "win32/Clock.h"
#include "win32/Errno.h"
#include "win32/Files.h"
#include "win32/WinError.h"

namespace win32 {

DWORD FileAttributesOf(const struct stat& st, bool isLink) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

FILETIME ToFileTime(const struct timespec& t) {
  // FILETIME counts units of 100 ns, so 1500 ns add 15 ticks; the epoch constant then shifts the
  // count from the Unix start to the FILETIME one.
  const auto ticks =
      static_cast<ULONGLONG>(static_cast<long long>(t.tv_sec) * static_cast<long long>(kFileTimeTicksPerSecond) +
                             t.tv_nsec / 100 + static_cast<long long>(kFileTimeUnixEpoch));
  return UInt64ToFileTime(ticks);
}

DWORD PathError(int error, const std::string& mappedPath) {
  if (error != ENOENT && error != ENOTDIR) return Win32ErrorFromErrno(error);
  // Finds the parent folder by text: "/a/b/" loses its trailing slash and gives "/a", "/b" gives
  // "/", and "b" gives ".".
  std::string folder = mappedPath;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  struct stat st {};
  const bool folderExists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return folderExists && error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

void SetLastPathError(const std::string& mappedPath) { SetLastError(PathError(errno, mappedPath)); }

}  // namespace win32
