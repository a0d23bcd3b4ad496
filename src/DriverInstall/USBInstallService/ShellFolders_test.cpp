// Shell folders with their fallbacks, shortcuts saved and loaded back, and the file checks.
#include "ShellFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "com/ComPtr.h"
#include "system/shlobj.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

// Gives the host file that stands behind a Windows path, so that a check can go through
// std::filesystem instead of the functions under test.
std::string OnHost(const std::u16string& windowsPath) { return win32::MapPath(std::u16string_view(windowsPath)); }

TEST(ShellFolders, TheStartMenuFolderAndItsFallback) {
  WCHAR startMenu[MAX_PATH] = {};
  ASSERT_TRUE(GetCommonStartMenuFolder(startMenu));
  std::u16string path(startMenu);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), u'\\');
  EXPECT_TRUE(std::filesystem::is_directory(OnHost(path))) << "created";

  // With the common Start menu marked unavailable, the same call has to succeed through its
  // fallback. The desktop is asked for separately to show which folder that is.
  win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, true);
  WCHAR fallback[MAX_PATH] = {};
  ASSERT_TRUE(GetCommonStartMenuFolder(fallback));
  WCHAR desktop[MAX_PATH] = {};
  ASSERT_TRUE(GetSpecialFolderPath(desktop, CSIDL_DESKTOP, CSIDL_DESKTOP));
  // GetSpecialFolderPath gives the folder without a closing backslash and GetCommonStartMenuFolder
  // adds one, so the expected text needs it appended. Callers rely on this when they append a file
  // name directly, as the shortcut test does.
  EXPECT_EQ(std::u16string(fallback), std::u16string(desktop) + u"\\");
  EXPECT_TRUE(std::filesystem::is_directory(OnHost(fallback)));
  // The folder is made available again before the remaining checks, and so that the switch does
  // not outlast this test.
  win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, false);

  WCHAR dashboard[MAX_PATH] = {};
  EXPECT_TRUE(GetSpecialFolderPath(dashboard, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY));
  EXPECT_FALSE(std::u16string(dashboard).empty());
  WCHAR none[MAX_PATH] = {};
  EXPECT_FALSE(GetSpecialFolderPath(none, 0x7FFF, 0x7FFE)) << "neither folder exists";
}

TEST(ShellFolders, AShortcutSavedLoadsBackTheSame) {
  WCHAR folder[MAX_PATH] = {};
  ASSERT_TRUE(GetCommonStartMenuFolder(folder));
  const std::u16string link = std::u16string(folder) + u"Printer Dashboard.LNK";
  // The shortcut is saved before this test initialises COM, so CreateShellLink cannot count on its
  // caller for that.
  CreateShellLink(u"C:\\Windows\\system32\\spool\\DRIVERS\\x64\\3\\vlq07PrinterToolBox.exe", link.c_str(),
                  u"Printer Dashboard");
  ASSERT_TRUE(std::filesystem::exists(OnHost(link)));

  // COM is needed here for the test's own loading. The inner block ends before CoUninitialize so
  // that both interface pointers are released while COM is still up.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    CComPtr<IShellLinkW> loaded;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&loaded)),
              S_OK);
    CComPtr<IPersistFile> file;
    ASSERT_EQ(loaded->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    ASSERT_EQ(file->Load(link.c_str(), 0), S_OK);
    WCHAR text[MAX_PATH] = {};
    loaded->GetPath(text, MAX_PATH, nullptr, 0);
    EXPECT_EQ(std::u16string(text), u"C:\\Windows\\system32\\spool\\DRIVERS\\x64\\3\\vlq07PrinterToolBox.exe");
    loaded->GetDescription(text, MAX_PATH);
    EXPECT_EQ(std::u16string(text), u"Printer Dashboard");
    loaded->GetArguments(text, MAX_PATH);
    // No arguments are passed to CreateShellLink, yet the saved link holds a single space, not an
    // empty text.
    EXPECT_EQ(std::u16string(text), u" ");
    int show = 0;
    loaded->GetShowCmd(&show);
    EXPECT_EQ(show, SW_SHOWNORMAL);
  }
  CoUninitialize();

  const std::u16string missing = std::u16string(folder) + u"No Such Folder\\Printer Dashboard.LNK";
  CreateShellLink(u"C:\\x.exe", missing.c_str(), u"Printer Dashboard");
  EXPECT_FALSE(std::filesystem::exists(OnHost(missing))) << "no file, no error";
}

TEST(ShellFolders, FilesOfADriversList) {
  const std::u16string folder = u"c:\\DriverFiles";
  std::filesystem::create_directories(OnHost(folder));
  // The stream is a temporary that closes at the end of the statement, so the one-byte file is on
  // disk before the checks run.
  std::ofstream(OnHost(folder + u"\\vlq07drv.gpd")) << "x";
  struct Case {
    const char16_t* path;
    bool present;
  };
  // Null and empty paths count as present, because an entry that names no file has nothing to
  // miss. A folder does not pass for a file.
  const Case cases[] = {
      {nullptr, true},
      {u"", true},
      {u"c:\\DriverFiles\\vlq07drv.gpd", true},
      {u"c:\\DriverFiles", false},  // a folder
      {u"c:\\DriverFiles\\missing.dll", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileExistsOrEmpty(c.path, u"Help file"), c.present) << (c.path ? win32::Utf16ToUtf8(c.path) : "null");
}

}  // namespace
