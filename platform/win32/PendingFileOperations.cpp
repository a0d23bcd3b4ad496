/*
 * Keeps the list of file operations put off until the next start in one REG_MULTI_SZ registry
 * value. The list is flat: a source path, then its target, with an empty target meaning deletion.
 * RecordPendingDeletion reads the list, appends one pair and writes the whole value back;
 * ApplyPendingFileRenameOperations carries out the pairs in order, removes the value and returns
 * the sources that failed. Both read through ReadPending and SplitPairs, which also take lists
 * with missing terminators.
 */
#include <cstring>
#include <string>
#include <vector>

#include "win32/Files.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kSessionManagerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";
// Four characters once the escapes are read, which is the count WithoutNtPrefix erases.
constexpr char16_t kNtPrefix[] = u"\\??\\";

// The strings of a REG_MULTI_SZ, the empty ones kept (they are the deletions' new names); the
// final empty string that ends the list is not one of them.
std::vector<std::u16string> SplitPairs(const std::u16string& data) {
  // For "A\0\0\0" the loop gives "A", "" and "": an odd count with an empty last string, which is
  // dropped to leave one pair. A bare "A" is also odd but not empty, so it stays without a
  // partner.
  std::vector<std::u16string> strings;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find(u'\0', start);
    if (end == std::u16string::npos) end = data.size();
    strings.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  // The list's end: one empty string after the last pair.
  if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
  return strings;
}

// Asks first for the type and size, then for the data. A missing value and a value of another type
// both give false.
bool ReadPending(HKEY key, std::u16string& data) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_MULTI_SZ) return false;
  // The size is in bytes and may be odd, so the buffer is rounded up: 5 bytes need 3 units. The
  // resize after the read cuts back to whole units, here 2.
  data.assign((size + 1) / sizeof(char16_t), u'\0');
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  data.resize(size / sizeof(char16_t));
  return true;
}

std::u16string WithoutNtPrefix(std::u16string path) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (path.rfind(kNtPrefix, 0) == 0) path.erase(0, 4);
  return path;
}

// True means that the operation was done or that there was nothing to delete.
bool ApplyPendingPair(const std::u16string& source, const std::u16string& target) {
  const std::u16string path = WithoutNtPrefix(source);
  if (target.empty()) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    // RemoveDirectoryW refuses a folder that still has contents, so such a folder is reported as
    // failed and keeps its files.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != FALSE;
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
  }
  const bool replace = target[0] == u'!';
  const std::u16string to = WithoutNtPrefix(replace ? target.substr(1) : target);
  return MoveFileExW(path.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) !=
         FALSE;
}

}  // namespace

namespace win32 {

BOOL RecordPendingDeletion(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  std::u16string data;
  std::vector<std::u16string> strings;
  // When nothing can be read the list starts empty, and the write below replaces whatever the
  // value held.
  if (ReadPending(key, data)) strings = SplitPairs(data);
  if (strings.size() % 2 == 1) strings.emplace_back();  // a list cut short: the last path was a deletion
  std::u16string entry = path;
  // A relative path is kept as the full path it names now, as Windows keeps it.
  const bool absolute = entry.rfind(kNtPrefix, 0) == 0 || entry[0] == u'\\' || entry[0] == u'/' ||
                        (entry.size() >= 2 && entry[1] == u':');
  if (!absolute) {
    WCHAR folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    if (length > 0 && length < MAX_PATH) entry = std::u16string(folder, length) + u"/" + entry;
  }
  if (entry.rfind(kNtPrefix, 0) != 0) entry = kNtPrefix + entry;
  // The list has an even length here, so the path lands on an even index, where the apply loop
  // looks for sources, and the empty string after it marks a deletion.
  strings.push_back(entry);
  strings.emplace_back();
  data.clear();
  for (const std::u16string& text : strings) {
    data += text;
    data += u'\0';
  }
  // Ends the list. A single deletion thus closes with three terminators: the path's, the empty
  // target's and this one.
  data += u'\0';
  status = RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(char16_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  return TRUE;
}

std::vector<std::u16string> ApplyPendingFileRenameOperations() {
  std::vector<std::u16string> failed;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
    return failed;
  std::u16string data;
  if (ReadPending(key, data)) {
    const std::vector<std::u16string> strings = SplitPairs(data);
    // A last string without a partner is not applied: with one string, 0 + 1 < 1 is false.
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
      if (strings[i].empty()) continue;
      if (!ApplyPendingPair(strings[i], strings[i + 1])) failed.push_back(WithoutNtPrefix(strings[i]));
    }
  }
  // Removed whatever the outcome, so a failed pair is not tried again at the next start.
  RegDeleteValueW(key, kPendingValue);
  DWORD subkeys = 0, values = 0;
  // Counted after the value is deleted; a remaining subkey or value, or a failed query, keeps the
  // key.
  const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                     subkeys == 0 && values == 0;
  RegCloseKey(key);
  // The key that only held the value goes with it, so a machine is as it was before.
  if (empty) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSessionManagerKey);
  return failed;
}

}  // namespace win32
