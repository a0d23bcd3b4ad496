/*
 * Tests deferred deletion from both sides: the exact registry data that MoveFileExW leaves, and
 * the files that remain once ApplyPendingFileRenameOperations has played the part of the next
 * start. PendingValue reads the raw value back with its embedded terminators, so the list's layout
 * is compared unit by unit. The tests share the machine's registry and files, and the first one
 * needs the pending value to be absent when it starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/Files.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace pending_files_test {

constexpr char16_t kKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The value's bytes as UTF-16 units, or "<none>" when it does not exist.
std::u16string PendingValue() {
  BYTE data[4096] = {};
  DWORD type = 0, size = sizeof data;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
  const LSTATUS status = RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return u"<none>";
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // The length comes from the byte count, not from a terminator, so embedded and trailing zeros
  // become part of the string.
  return std::u16string(reinterpret_cast<const char16_t*>(data), size / 2);
}

// The assertion needs a function returning void, and its failure leaves only this helper, not the
// calling test. The handle is closed at once because it was opened without sharing, which would
// get in the way of a later deletion.
void MakeFile(const char16_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// A literal's units, its embedded terminators included (not the one the compiler adds).
template <std::size_t N>
std::u16string Units(const char16_t (&text)[N]) {
  return std::u16string(text, N - 1);
}

// True for folders as well as files.
bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace pending_files_test

TEST(PendingFileOperations, DeletionsAreRecordedAsWindowsWritesThem) {
  using pending_files_test::PendingValue;
  EXPECT_EQ(PendingValue(), u"<none>");
  ASSERT_TRUE(MoveFileExW(u"C:\\Windows\\System32\\a.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // The three zeros end the path, form the empty target and end the list.
  EXPECT_EQ(PendingValue(), pending_files_test::Units(u"\\??\\C:\\Windows\\System32\\a.dll\0\0\0"));
  ASSERT_TRUE(MoveFileExW(u"C:\\Old", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Appending moves the list's end: two zeros now separate the pairs, and the three-zero ending
  // follows the last one.
  EXPECT_EQ(PendingValue(), pending_files_test::Units(u"\\??\\C:\\Windows\\System32\\a.dll\0\0\\??\\C:\\Old\0\0\0"));
  // A relative path is kept as the path it names from the current folder.
  WCHAR folder[MAX_PATH] = {};
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  ASSERT_TRUE(MoveFileExW(u"rel.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Searched for rather than compared whole, since the two earlier entries are still in front of
  // it.
  EXPECT_NE(PendingValue().find(u"\\??\\" + std::u16string(folder, length) + u"/rel.txt"), std::u16string::npos);
  // A delayed rename is not kept, and nothing else is written.
  EXPECT_FALSE(MoveFileExW(u"C:\\a", u"C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(MoveFileExW(nullptr, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PendingFileOperations, TheNextStartDeletesFilesAndEmptyFoldersOnly) {
  using pending_files_test::Exists;
  using pending_files_test::MakeFile;
  // The result is not checked, so a root folder that already exists does not stop the test.
  CreateDirectoryW(u"C:\\", nullptr);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Empty", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Full", nullptr));
  MakeFile(u"C:\\Full\\keep.txt");
  MakeFile(u"C:\\held.dll");
  SetFileAttributesW(u"C:\\held.dll", FILE_ATTRIBUTE_READONLY);
  // Each path takes a different course through the deletion: a read-only file, an empty folder, a
  // folder with a file in it and a path that does not exist.
  for (const char16_t* path : {u"C:\\held.dll", u"C:\\Empty", u"C:\\Full", u"C:\\never-there.txt"})
    ASSERT_TRUE(MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(Exists(u"C:\\held.dll")) << "nothing happens before the start";

  const std::vector<std::u16string> failed = win32::ApplyPendingFileRenameOperations();
  EXPECT_FALSE(Exists(u"C:\\held.dll")) << "a read-only file goes too";
  EXPECT_FALSE(Exists(u"C:\\Empty"));
  EXPECT_TRUE(Exists(u"C:\\Full\\keep.txt")) << "a folder that still holds files stays";
  // Failures are returned without the NT prefix, in the form the caller first passed.
  EXPECT_EQ(failed, std::vector<std::u16string>{u"C:\\Full"}) << "a missing file is no failure";
  EXPECT_EQ(pending_files_test::PendingValue(), u"<none>") << "the value is deleted";
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, pending_files_test::kKey, 0, KEY_READ, &key), ERROR_SUCCESS)
      << "and the key that held only the value";
  // With the key gone, the second call returns at its failed open.
  EXPECT_TRUE(win32::ApplyPendingFileRenameOperations().empty()) << "a second start has nothing to do";
}

TEST(PendingFileOperations, ValuesOfAnyShapeAreReadSafely) {
  // The first row gives one string without a partner, so no pair is applied. The second gives four
  // empty strings, two pairs whose empty sources are skipped. The third is turned away by its
  // type, and the fourth is one well-formed deletion.
  struct Case {
    std::u16string data;
    DWORD type;
  } const cases[] = {
      {pending_files_test::Units(u"\\??\\C:\\x.txt"), REG_MULTI_SZ},  // no terminators at all
      {pending_files_test::Units(u"\0\0\0\0"), REG_MULTI_SZ},         // empty paths
      {pending_files_test::Units(u"C:\\x.txt\0\0"), REG_SZ},          // another type is not applied
      {pending_files_test::Units(u"\\??\\C:\\x.txt\0\0\0"), REG_MULTI_SZ},
  };
  CreateDirectoryW(u"C:\\", nullptr);
  // Another value of the key keeps it.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, pending_files_test::kKey, u"BootExecute", REG_SZ, u"x", 4),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    pending_files_test::MakeFile(u"C:\\x.txt");
    // The size covers exactly the units of the row, with no terminator added, so the malformed
    // shapes reach the registry as written.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, pending_files_test::kKey, u"PendingFileRenameOperations", c.type,
                              c.data.data(), static_cast<DWORD>(c.data.size() * 2)),
              ERROR_SUCCESS);
    win32::ApplyPendingFileRenameOperations();
    // The value goes in every row, whether or not its contents were applied.
    EXPECT_EQ(pending_files_test::PendingValue(), u"<none>");
    // Clears away the file where the row left it in place, so that each row starts alike.
    DeleteFileW(u"C:\\x.txt");
  }
  HKEY key = nullptr;
  // BootExecute still counts as a value after the pending one is deleted, so the key is not taken
  // for empty.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, pending_files_test::kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}
