/*
 * Checks the folder calls against the test machine root: the Windows path each returns, the local
 * directory it maps to, and what unknown folders and short buffers give. The two helpers split the
 * work, one making the call and the other looking at the disk afterwards.
 */
#include "win32/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace {

bool IsFolderUnderTheRoot(const std::u16string& windowsPath, const std::string& expectedLocal) {
  const std::string local = win32::MapPath(windowsPath);
  struct stat st {};
  // The mapping must be exact and the directory must really exist, so a right path without a
  // created folder still fails.
  return local == testsupport::TestMachineRoot() + expectedLocal && ::stat(local.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

std::u16string FolderPath(int csidl) {
  WCHAR path[MAX_PATH] = {u'x'};
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  // S_FALSE, a path whose folder could not be created, also counts as a failure here.
  return hr == S_OK ? std::u16string(path) : u"<fail>";
}

}  // namespace

TEST(KnownFolders, SystemFoldersAreWindowsPathsMappedUnderTheRoot) {
  const struct {
    int csidl;
    const char16_t* path;
    const char* local;
  } cases[] = {
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData", "/c/ProgramData"},
      {CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, u"C:\\ProgramData", "/c/ProgramData"},
      {CSIDL_WINDOWS, u"C:\\Windows", "/c/Windows"},
      {CSIDL_SYSTEM, u"C:\\Windows\\System32", "/c/Windows/System32"},
      {CSIDL_FONTS, u"C:\\Windows\\Fonts", "/c/Windows/Fonts"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files", "/c/Program Files"},
      {CSIDL_COMMON_STARTMENU, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
       "/c/ProgramData/Microsoft/Windows/Start Menu"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Users\\Public\\Desktop", "/c/Users/Public/Desktop"},
  };
  for (const auto& c : cases) {
    // This call creates the folder that the next line looks for, so the two cannot be swapped.
    EXPECT_EQ(FolderPath(c.csidl), c.path);
    EXPECT_TRUE(IsFolderUnderTheRoot(c.path, c.local)) << c.local;
  }
  // The buffer starts with a character so that the check for an emptied path proves something.
  WCHAR path[MAX_PATH] = {u'x'};
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x00FE, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  EXPECT_EQ(path[0], 0);
}

TEST(KnownFolders, UserFoldersAreUnderTheUsersProfile) {
  const std::u16string profile = FolderPath(CSIDL_PROFILE);
  ASSERT_EQ(profile.rfind(u"C:\\Users\\", 0), 0u);
  // The prefix "C:\Users\" has 9 characters, so more than 9 means that a user name follows.
  EXPECT_GT(profile.size(), 9u);
  EXPECT_EQ(FolderPath(CSIDL_APPDATA), profile + u"\\AppData\\Roaming");
  EXPECT_EQ(FolderPath(CSIDL_LOCAL_APPDATA), profile + u"\\AppData\\Local");
  EXPECT_EQ(FolderPath(CSIDL_DESKTOPDIRECTORY), profile + u"\\Desktop");

  PWSTR downloads = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads), S_OK);
  ASSERT_NE(downloads, nullptr);
  EXPECT_EQ(std::u16string(downloads), profile + u"\\Downloads");
  struct stat st {};
  EXPECT_EQ(::stat(win32::MapPath(std::u16string_view(downloads)).c_str(), &st), 0);
  std::free(downloads);  // what CoTaskMemFree does

  PWSTR data = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data), S_OK);
  EXPECT_EQ(std::u16string(data), u"C:\\ProgramData");
  std::free(data);

  const KNOWNFOLDERID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // A non-null start value shows that the failing call itself resets the pointer.
  PWSTR none = reinterpret_cast<PWSTR>(1);
  EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &none), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(none, nullptr);
}

TEST(KnownFolders, SystemAndWindowsDirectorySizeProtocol) {
  WCHAR buffer[MAX_PATH];
  // 5 characters are too few, so the size needed comes back instead of the length.
  EXPECT_EQ(GetSystemDirectoryW(buffer, 5), 20u);  // 19 characters and the terminator
  ASSERT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\System32");
  ASSERT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
}
