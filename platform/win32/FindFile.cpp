// FindFirstFileW, FindNextFileW and FindClose (declared in win32/Files.h).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/FileInfo.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// A listing taken by FindFirstFileW; a find handle names one.
class FindState final : public win32::KernelObject {
 public:
  // The listing is complete before the handle exists, so later changes to the folder do not show
  // in a running search.
  explicit FindState(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}
  // At the end out is left untouched and the position stays put, so further calls keep failing.
  bool Next(WIN32_FIND_DATAW& out) {
    if (next_ >= entries_.size()) return false;
    out = entries_[next_++];
    return true;
  }

 private:
  std::vector<WIN32_FIND_DATAW> entries_;
  std::size_t next_ = 0;
};

// '*' and '?' without regard to case.
bool Glob(std::u16string_view name, std::u16string_view pattern) {
  // star is the place of the last '*' met, and mark is where the name goes on after the part this
  // '*' has taken.
  std::size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || win32::FoldCase(pattern[p]) == win32::FoldCase(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // The '*' takes nothing at first and grows only when the rest does not fit.
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // Lets the last '*' take one more character and tries again behind it. For "abab" and "*ab"
      // the first "ab" uses up the pattern too early; after two steps mark is 2 and the second
      // "ab" fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// The Windows rule on top: a pattern ending in ".*" also matches a name without a dot ("*.*"
// matches every name).
bool Matches(std::u16string_view name, std::u16string_view pattern) {
  if (Glob(name, pattern)) return true;
  // For "README" and "*.*" the plain match fails for want of a dot; without the ".*" the pattern
  // is "*", which fits.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         name.find(u'.') == std::u16string_view::npos && Glob(name, pattern.substr(0, pattern.size() - 2));
}

bool IsDriveRoot(std::u16string_view folder) {
  // Takes "c:", "c:\" and "c:/".
  return (folder.size() == 2 || (folder.size() == 3 && (folder[2] == u'\\' || folder[2] == u'/'))) && folder[1] == u':';
}

// NTFS lists names in the order of their capitals; "." and ".." come first.
bool ListedBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  const std::u16string_view x(a.cFileName), y(b.cFileName);
  const bool dotsX = x == u"." || x == u"..", dotsY = y == u"." || y == u"..";
  // Falls through when both are dot entries, and the shorter "." then comes first by length.
  if (dotsX != dotsY) return dotsX;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const WCHAR cx = win32::UpperCase(x[i]), cy = win32::UpperCase(y[i]);
    if (cx != cy) return cx < cy;
  }
  return x.size() < y.size();
}

WIN32_FIND_DATAW Describe(const std::u16string& name, const std::string& path) {
  WIN32_FIND_DATAW data{};
  struct stat link {};
  struct stat st {};
  const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // stat follows a link, so a link normally shows the size and times of its target.
  if (::stat(path.c_str(), &st) != 0) st = link;  // a dangling link describes itself
  data.dwFileAttributes = win32::FileAttributesOf(st, isLink);
  data.ftCreationTime = win32::ToFileTime(st.st_ctim);
  data.ftLastAccessTime = win32::ToFileTime(st.st_atim);
  data.ftLastWriteTime = win32::ToFileTime(st.st_mtim);
  const auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  // Copies the terminator too. The name must be shorter than MAX_PATH, which the caller checks.
  std::memcpy(data.cFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return data;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view full(lpFileName);
  const std::size_t sep = full.find_last_of(u"\\/");
  // The folder keeps its separator, so "c:\*" still gives "c:\" and is known as a drive root.
  std::u16string_view folder = sep == std::u16string_view::npos ? std::u16string_view() : full.substr(0, sep + 1);
  std::u16string_view pattern = sep == std::u16string_view::npos ? full : full.substr(sep + 1);
  if (sep == std::u16string_view::npos && full.size() >= 2 && full[1] == u':') {  // "c:*.txt"
    folder = full.substr(0, 2);
    pattern = full.substr(2);
  }
  // The path is empty or ends in a separator or a drive colon, so it names no entry.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string dir = folder.empty() ? std::string(".") : win32::MapPath(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  // The deleter closes the directory on each way out.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32::PathError(errno, dir));
    return INVALID_HANDLE_VALUE;
  }
  const bool driveRoot = IsDriveRoot(folder);
  std::vector<WIN32_FIND_DATAW> entries;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::u16string name = win32::Utf8ToUtf16(e->d_name);
    // cFileName has no room for such a name and its terminator, so the entry is left out.
    if (name.size() >= MAX_PATH) continue;
    if (driveRoot && (name == u"." || name == u"..")) continue;
    if (!Matches(name, pattern)) continue;
    // The path takes the raw bytes from the directory, not the converted name, so stat looks up
    // exactly this entry.
    entries.push_back(Describe(name, dir + "/" + e->d_name));
  }
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir gives its entries in no set order.
  std::sort(entries.begin(), entries.end(), ListedBefore);
  auto state = std::make_shared<FindState>(std::move(entries));
  // The list is not empty here, so this succeeds, and FindNextFileW goes on with the second entry.
  state->Next(*lpFindFileData);
  HANDLE handle = win32::InsertHandle(state);
  // Callers test for INVALID_HANDLE_VALUE, so a null handle is turned into it.
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto state = win32::ReferenceHandleAs<FindState>(hFindFile);
  if (!state) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!state->Next(*lpFindFileData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // Checks the kind of the handle first, since CloseHandle would close a file or an event just as
  // well.
  if (!win32::ReferenceHandleAs<FindState>(hFindFile)) return FALSE;
  return CloseHandle(hFindFile);
}
