/*
 * Path joining, cleaning and splitting on Windows path text, plus two checks that ask the file
 * layer about a path. RootLength decides which leading part must survive, and the routines that
 * clean or shorten a path rely on it. PathAppendW goes through PathCombineW, which joins into a
 * separate string, cleans it with Canonical and writes it out with StorePath. The find routines
 * return pointers into the caller's own string.
 */
#include "win32/ShellPath.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Files.h"
#include "win32/WinError.h"

namespace {

bool HasDrive(std::u16string_view p) {
  return p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
}
bool IsUnc(std::u16string_view p) { return p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\'; }

// The root part of a path: "C:\", "C:", "\\server\share\" (UNC), "\" or nothing.
std::size_t RootLength(std::u16string_view p) {
  // "C:\a" gives 3 and "C:a" gives 2, as without the backslash the root is just the drive.
  if (HasDrive(p)) return p.size() > 2 && p[2] == u'\\' ? 3 : 2;
  if (IsUnc(p)) {
    // For "\\server\share\x" the backslashes found are at 8 and 14, so the root is 15 characters.
    // Without the second one the whole path is root.
    std::size_t server = p.find(u'\\', 2);
    if (server == std::u16string_view::npos) return p.size();
    std::size_t share = p.find(u'\\', server + 1);
    return share == std::u16string_view::npos ? p.size() : share + 1;
  }
  return !p.empty() && p[0] == u'\\' ? 1 : 0;
}

std::u16string Canonical(std::u16string_view path) {
  const std::size_t root = RootLength(path);
  std::vector<std::u16string_view> parts;
  std::u16string_view rest = path.substr(root);
  while (true) {
    const std::size_t sep = rest.find(u'\\');
    const std::u16string_view part = rest.substr(0, sep);
    if (part == u"..") {
      // With no part left to drop, ".." vanishes: "C:\a\..\..\x" becomes "C:\x".
      if (!parts.empty()) parts.pop_back();
    } else if (part != u".") {
      // Empty parts are kept, which preserves a trailing backslash: "C:\a\" splits into "a" and ""
      // and joins back unchanged.
      parts.push_back(part);
    }
    if (sep == std::u16string_view::npos) break;
    rest = rest.substr(sep + 1);
  }
  // A trailing "." or ".." leaves no trailing backslash; an empty last part is one.
  std::u16string out(path.substr(0, root));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'\\';
    out += parts[i];
  }
  // An empty path, or one that cancels out such as "a\..", becomes "\".
  if (out.empty()) out = u"\\";
  return out;
}

BOOL StorePath(LPWSTR dest, const std::u16string& text) {
  // Equal to MAX_PATH is already too long, since the terminator needs a place. Nothing is written
  // to dest on this path.
  if (text.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(dest, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

std::u16string_view View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace

LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile) {
  if (!pszDest) return nullptr;
  if (!pszDir && !pszFile) {
    pszDest[0] = 0;
    return nullptr;
  }
  // These view the caller's buffers. joined is a copy, so pszDest may be the same buffer as
  // pszDir.
  const std::u16string_view dir = View(pszDir), file = View(pszFile);
  std::u16string joined;
  if (!file.empty() && (HasDrive(file) || IsUnc(file))) {
    joined = file;
  } else if (!file.empty() && file[0] == u'\\') {
    // "C:\a" with "\x" gives "C:\x"; a dir without a drive adds nothing.
    joined = std::u16string(dir.substr(0, HasDrive(dir) ? 2 : 0)) + std::u16string(file);
  } else {
    joined = dir;
    // No separator when either side is empty, so "C:\a" with "" stays "C:\a" and "" with "b" stays
    // "b".
    if (!joined.empty() && !file.empty() && joined.back() != u'\\') joined += u'\\';
    joined += file;
  }
  if (!StorePath(pszDest, Canonical(joined))) {
    pszDest[0] = 0;
    return nullptr;
  }
  return pszDest;
}

BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
  if (!pszPath || !pszMore) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Otherwise PathCombineW would take "\x" as starting from the drive's root. A UNC path keeps its
  // backslashes and replaces pszPath.
  if (!IsUnc(pszMore))
    while (*pszMore == u'\\') ++pszMore;
  // PathCombineW empties its destination on failure, so the join goes to a local buffer and
  // pszPath stays unchanged.
  WCHAR joined[MAX_PATH];
  if (!PathCombineW(joined, pszPath, pszMore)) return FALSE;
  std::memcpy(pszPath, joined, (std::char_traits<char16_t>::length(joined) + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath) {
  if (!pszBuf || !pszPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return StorePath(pszBuf, Canonical(pszPath));
}

BOOL PathFileExistsW(LPCWSTR pszPath) { return pszPath && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES; }

BOOL PathIsDirectoryW(LPCWSTR pszPath) {
  const DWORD attributes = pszPath ? GetFileAttributesW(pszPath) : INVALID_FILE_ATTRIBUTES;
  // The invalid value has all bits set, the directory bit included, so it must be ruled out first.
  // The result is the attribute bit, not TRUE.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY
                                                                                          : 0;
}

BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
  if (!pszPath) return FALSE;
  const std::u16string_view path(pszPath);
  const std::size_t root = RootLength(path);
  std::size_t cut;
  const std::size_t last = path.rfind(u'\\');
  // A backslash inside the root is no separator: in "C:\a" it is at 2, below root 3, so the cut is
  // at 3 and leaves "C:\".
  if (last == std::u16string_view::npos || last < root) {
    cut = root;  // "C:\a" → "C:\", "a" → ""
  } else {
    cut = last;
  }
  // Nothing follows the cut: the path is empty or just a root.
  if (cut >= path.size()) return FALSE;
  pszPath[cut] = 0;
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
  if (!pszPath) return nullptr;
  LPCWSTR name = pszPath;
  for (LPCWSTR p = pszPath; *p; ++p) {
    // A separator counts when a part follows it, so the last backslash of "C:\a\" is passed over
    // and the name is "a\".
    if ((*p == u'\\' || *p == u':' || *p == u'/') && p[1] && p[1] != u'\\' && p[1] != u'/') name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR pszPath) {
  if (!pszPath) return nullptr;
  LPCWSTR dot = nullptr;
  LPCWSTR p = pszPath;
  for (; *p; ++p) {
    // A dot before a backslash or a space does not start the extension: "C:\a.d\b" has none.
    if (*p == u'\\' || *p == u' ')
      dot = nullptr;
    else if (*p == u'.')
      dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

LPWSTR PathAddBackslashW(LPWSTR pszPath) {
  if (!pszPath) return nullptr;
  std::size_t n = std::char_traits<char16_t>::length(pszPath);
  if (n > 0 && pszPath[n - 1] == u'\\') return pszPath + n;
  // Both the backslash and the terminator must fit, so n may be at most MAX_PATH - 2.
  if (n + 1 >= MAX_PATH) return nullptr;
  pszPath[n] = u'\\';
  pszPath[n + 1] = 0;
  return pszPath + n + 1;
}

LPWSTR PathRemoveBackslashW(LPWSTR pszPath) {
  if (!pszPath) return nullptr;
  const std::size_t n = std::char_traits<char16_t>::length(pszPath);
  if (n == 0) return pszPath;
  // "C:\" has length 3 and root 3, so it stays; "C:\a\" has 5 and 3, so its backslash goes and the
  // result points at the "a".
  if (pszPath[n - 1] == u'\\' && RootLength(std::u16string_view(pszPath, n)) < n) {
    pszPath[n - 1] = 0;
    return n >= 2 ? pszPath + n - 2 : pszPath;
  }
  return pszPath + n - 1;
}
