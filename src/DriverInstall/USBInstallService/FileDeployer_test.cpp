// The file deployer's folders and flags, its copies onto a real file tree under the test's
// machine root, the landing page files of the built medium, and the port-in-use test.
#include "FileDeployer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace fs = std::filesystem;

namespace {

// Turns a Windows path into the host path under the machine root, so that the tests can prepare
// and check files with the standard library.
std::string Host(const std::u16string& windowsPath) { return win32::MapPath(std::u16string_view(windowsPath)); }

// Creates the parent folders too, so a test can name a deep path directly.
void Write(const std::u16string& windowsPath, const std::string& text) {
  fs::create_directories(fs::path(Host(windowsPath)).parent_path());
  std::ofstream(Host(windowsPath), std::ios::binary) << text;
}

std::string Read(const std::u16string& windowsPath) {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The stream's state tells a file that could not be opened from an empty one, which reads as "".
  return in ? text.str() : "<missing>";
}

// Writes the version numbers to the registry, from where the next deployer built is expected to
// pick them up. The ASSERT leaves this helper alone and does not end the calling test.
void SetVersion(DWORD major, DWORD minor) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
  RegSetValueExW(key, u"CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
  RegCloseKey(key);
}

// The expected values come from the same system calls that the constructor uses, so the test does
// not depend on where the machine root puts the folders.
TEST(FileDeployer, FoldersOfAFreshMachineRoot) {
  const CFileDeployer deployer;
  WCHAR cwd[MAX_PATH] = {};
  ASSERT_TRUE(_wgetcwd(cwd, MAX_PATH));
  EXPECT_EQ(deployer.m_workingFolder, cwd);
  WCHAR folder[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  EXPECT_EQ(deployer.m_commonAppDataFolder, folder);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  EXPECT_EQ(deployer.m_system32Folder, folder);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  EXPECT_EQ(deployer.m_fontsFolder, folder);
  DWORD needed = 0;
  ASSERT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed));
  EXPECT_EQ(deployer.m_driverDirectory, std::u16string(folder) + u"\\3");
  EXPECT_EQ(deployer.m_installMode, 0);
  EXPECT_EQ(deployer.m_is64Bit, 1);
  EXPECT_EQ(deployer.m_magstripeFontFiles,
            (std::vector<std::u16string>{u"VLQ07_T1.ttf", u"VLQ07_T2.ttf", u"VLQ07_T3.ttf", u"VLQ07_JIS.ttf"}));
  EXPECT_EQ(deployer.m_legacyMagstripeFontNames.back(), u"Track NTT - Magnetic stripe");
}

TEST(FileDeployer, SystemFlagsOfTheMachinesVersion) {
  struct Case {
    DWORD major, minor;
    BYTE windows10, windows8, other;
  };
  // The cases sit on the edges of the constructor's ranges: 6.2 is the lowest version counted as
  // Windows 8 and 6.1 lies just below it, while 10.1 shows that a major version of 10 is not
  // enough.
  const Case cases[] = {{10, 0, 1, 0, 0}, {10, 1, 0, 0, 1}, {6, 3, 0, 1, 0}, {6, 2, 0, 1, 0}, {6, 1, 0, 0, 1}};
  for (const Case& c : cases) {
    SetVersion(c.major, c.minor);
    // The flags are set at construction, so each version needs a new object.
    const CFileDeployer deployer;
    EXPECT_EQ(deployer.m_isWindows10, c.windows10) << c.major << "." << c.minor;
    EXPECT_EQ(deployer.m_isWindows8, c.windows8) << c.major << "." << c.minor;
    EXPECT_EQ(deployer.m_isOtherWindows, c.other) << c.major << "." << c.minor;
  }
}

TEST(FileDeployer, AnUnavailableFolderFailsTheConstruction) {
  // One folder at a time is made unavailable. With the fonts folder the three lookups before it
  // succeed, which shows that the last one in the chain is checked as well.
  for (int csidl : {CSIDL_FONTS, CSIDL_COMMON_APPDATA, CSIDL_SYSTEM}) {
    win32::SetFolderUnavailable(csidl, true);
    WCHAR folder[MAX_PATH] = {};
    // The expected code is read while the folder is unavailable, so the test compares against the
    // actual failure and not a fixed number.
    const HRESULT expected = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder);
    ASSERT_TRUE(FAILED(expected));
    try {
      CFileDeployer deployer;
      // ADD_FAILURE does not leave the test, so the folder is still made available again below.
      ADD_FAILURE() << "constructed without folder " << csidl;
    } catch (std::int32_t hr) {
      EXPECT_EQ(hr, expected) << csidl;
    }
    // Without this reset the next round could fail because of this folder and not its own.
    win32::SetFolderUnavailable(csidl, false);
  }
}

TEST(FileDeployer, ARetriedCopyOverAReadOnlyTarget) {
  // With this clock a Sleep moves the time on without real waiting, so the tick count shows how
  // long the copy paused.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  Write(u"c:\\from\\a.txt", "new");
  Write(u"c:\\to\\a.txt", "old");
  // The read-only flag makes the first attempt fail; the second clears it and copies, and the 500
  // ms pause follows.
  ASSERT_TRUE(SetFileAttributesW(u"c:\\to\\a.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(CopyFileWithRetry(u"c:\\from\\a.txt", u"c:\\to\\a.txt"));
  EXPECT_EQ(Read(u"c:\\to\\a.txt"), "new");
  EXPECT_EQ(clock.TickCount64(), 500u) << "the pause after the second attempt";

  EXPECT_TRUE(CopyFileWithRetry(u"c:\\from\\a.txt", u"c:\\to\\b.txt"));
  EXPECT_EQ(clock.TickCount64(), 500u) << "no pause when the first attempt copies";
  // A missing source fails all three attempts, but the pause lies between the second and the
  // third, so the clock goes from 500 to 1000.
  EXPECT_FALSE(CopyFileWithRetry(u"c:\\from\\missing.txt", u"c:\\to\\c.txt"));
  EXPECT_EQ(clock.TickCount64(), 1000u) << "three attempts, one pause";
  EXPECT_EQ(Read(u"c:\\to\\c.txt"), "<missing>");
}

TEST(FileDeployer, FoldersCopiedIntoExistingOnes) {
  CFileDeployer deployer;
  Write(u"c:\\src\\same.txt", "new");
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end.
  Write(u"c:\\src\\sub\\deep\\x.bin", std::string("\0\1\2", 3));
  Write(u"c:\\dst\\same.txt", "old");
  Write(u"c:\\dst\\other.txt", "kept");
  EXPECT_TRUE(deployer.CopyFolder(u"c:\\src", u"c:\\dst"));
  EXPECT_EQ(Read(u"c:\\dst\\same.txt"), "new");
  EXPECT_EQ(Read(u"c:\\dst\\other.txt"), "kept");
  EXPECT_EQ(Read(u"c:\\dst\\sub\\deep\\x.bin"), std::string("\0\1\2", 3));

  fs::create_directories(Host(u"c:\\empty"));
  EXPECT_TRUE(deployer.CopyFolder(u"c:\\empty", u"c:\\fresh"));
  EXPECT_TRUE(fs::is_directory(Host(u"c:\\fresh")));
  // The target is created before the source is read, so the false comes from the failed search and
  // not from the target.
  EXPECT_FALSE(deployer.CopyFolder(u"c:\\no such source", u"c:\\fresh2"));
  EXPECT_FALSE(deployer.CopyFolder(u"c:\\src", u"c:\\no\\such\\parent")) << "only the last level is made";
}

TEST(FileDeployer, TheLandingPageFilesOfTheBuiltMedium) {
  const std::string medium = VLQ07_MEDIUM_DIR;
  // The old directory is kept as a value, because the buffer it was read into ends with the
  // lambda.
  const std::u16string previous = [] {
    WCHAR cwd[MAX_PATH] = {};
    return std::u16string(_wgetcwd(cwd, MAX_PATH) ? cwd : u"");
  }();
  ASSERT_TRUE(SetCurrentDirectoryW(win32::Utf8ToUtf16(medium).c_str()));
  CFileDeployer deployer;
  // The deployer has already stored the medium's path, so the directory can be put back before the
  // copies run.
  SetCurrentDirectoryW(previous.c_str());
  const std::u16string dataFolder = deployer.m_commonAppDataFolder + u"\\Mirelda\\Orvanta";
  // The target's parent is not there yet, and CopyFolder does not create missing parents.
  EXPECT_FALSE(deployer.CopyLandingPageFiles()) << "the data folder must exist already";
  fs::create_directories(Host(dataFolder));
  EXPECT_TRUE(deployer.CopyLandingPageFiles());
  const fs::path target = Host(dataFolder + u"\\USBLandingPage");
  std::size_t files = 0;
  // Walks the source and looks for each file at the same relative path in the target, so a lost
  // subfolder would show up.
  for (const auto& entry : fs::recursive_directory_iterator(medium + "/static")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_TRUE(fs::exists(target / fs::relative(entry.path(), medium + "/static"))) << entry.path();
  }
  // Guards against an empty "static" folder, with which the loop would check nothing and the test
  // would still pass.
  EXPECT_GT(files, 0u);
}

TEST(FileDeployer, PortsInUseByQueues) {
  EXPECT_FALSE(IsPortInUse(u"VLQ07 USB Port")) << "no queue";
  // Without queues the size query asks for no bytes, so the function returns before comparing
  // names, and even the empty name gives false.
  EXPECT_FALSE(IsPortInUse(u"")) << "no queue";
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
  for (const char16_t* port : {u"VLQ07 USB Port (Copy 1)", u"USB001", u"vlq07 usb port"})
    ASSERT_EQ(spooler::AddLocalPort(port), ERROR_SUCCESS);
  // The lambda returns nothing, as ASSERT_EQ needs in order to leave it on failure.
  auto queue = [](const char16_t* name, const char16_t* ports) {
    spooler::PrinterRecord printer;
    printer.name = name;
    printer.ports = ports;
    printer.driver = u"Orvanta";
    ASSERT_EQ(spooler::SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
  };
  queue(u"Lower", u"vlq07 usb port");
  EXPECT_FALSE(IsPortInUse(u"VLQ07 USB Port")) << "letter case counts";
  EXPECT_TRUE(IsPortInUse(u"")) << "an empty name matches any queue";
  queue(u"Copy", u"VLQ07 USB Port (Copy 1)");
  EXPECT_TRUE(IsPortInUse(u"VLQ07 USB Port"));
  // The copy queue has to go first; otherwise it would satisfy the next check and the pooled queue
  // would prove nothing.
  spooler::SpoolerStore::DeletePrinter(u"Copy");
  queue(u"Pooled", u"USB001,VLQ07 USB Port (Copy 1)");
  EXPECT_TRUE(IsPortInUse(u"VLQ07 USB Port"));
  EXPECT_FALSE(IsPortInUse(u"USB002"));
}

}  // namespace
