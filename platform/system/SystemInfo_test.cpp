/*
 * Exercises the system-information calls and the Windows path mapping on a machine folder that the
 * tests fill themselves. One test goes through the processor settings, one lays out drive folders
 * and looks for a file on the optical drive, and one copies a library and a program to Windows
 * paths, then loads and starts them with the folders in another letter case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "system/sysinfoapi.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Synchronization.h"
#include "win32/WideText.h"

namespace {

// Asks for the size first and then fills a buffer of exactly that size. Success returns the length
// without the final terminator, hence size - 1.
std::vector<std::u16string> DriveRoots() {
  const DWORD size = GetLogicalDriveStringsW(0, nullptr);
  std::vector<WCHAR> buffer(size);
  EXPECT_EQ(GetLogicalDriveStringsW(size, buffer.data()), size - 1);
  std::vector<std::u16string> roots;
  // Each root ends with a null, so the step is its length plus one, 4 for "C:\". A null where the
  // next root would begin ends the list.
  for (const WCHAR* at = buffer.data(); *at; at += roots.back().size() + 1) roots.emplace_back(at);
  return roots;
}

}  // namespace

TEST(SystemInfo, ProcessorFromTheMachineSetting) {
  const struct {
    std::string setting;
    WORD architecture;
  } cases[] = {{"", PROCESSOR_ARCHITECTURE_AMD64},
               {"AMD64", PROCESSOR_ARCHITECTURE_AMD64},
               {"x86", PROCESSOR_ARCHITECTURE_INTEL},
               {"IA64", PROCESSOR_ARCHITECTURE_IA64},
               {"ARM64", PROCESSOR_ARCHITECTURE_ARM64}};
  for (const auto& c : cases) {
    // The first case makes no setting and so sees the machine as it was; it has to stay ahead of
    // the cases that change it.
    if (!c.setting.empty()) sys::SetProcessorArchitecture(c.setting);
    SYSTEM_INFO native{}, info{};
    GetNativeSystemInfo(&native);
    GetSystemInfo(&info);
    EXPECT_EQ(native.wProcessorArchitecture, c.architecture) << c.setting;
    EXPECT_EQ(info.wProcessorArchitecture, c.architecture) << c.setting;
    EXPECT_GE(native.dwNumberOfProcessors, 1u);
  }
  // Puts AMD64 back, so that the last case's ARM64 does not reach later tests.
  sys::SetProcessorArchitecture("AMD64");
}

// The installers look for the medium on the optical drives: each drive root of type DRIVE_CDROM
// with "network\vlq07drv.inf".
TEST(SystemInfo, TheMediumFoundOnAnOpticalDrive) {
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath("C:\\Windows")));
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath("E:\\network")));
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath("D:\\Network")));
  std::ofstream(win32::MapPath("D:\\Network\\vlq07drv.inf")) << "[Version]\n";
  // The same file on E, which is not optical, shows that the drive type takes part in the choice
  // and not the file alone.
  std::ofstream(win32::MapPath("E:\\network\\vlq07drv.inf")) << "[Version]\n";
  sys::SetCdromDrives("d");
  EXPECT_EQ(DriveRoots(), (std::vector<std::u16string>{u"C:\\", u"D:\\", u"E:\\"}));
  const struct {
    const char16_t* root;
    UINT type;
  } types[] = {{u"C:\\", DRIVE_FIXED}, {u"d:\\", DRIVE_CDROM},       {u"D:", DRIVE_CDROM},
               {u"E:\\", DRIVE_FIXED}, {u"Q:\\", DRIVE_NO_ROOT_DIR}, {u"D:\\network", DRIVE_NO_ROOT_DIR},
               {nullptr, DRIVE_FIXED}};
  for (const auto& t : types) EXPECT_EQ(GetDriveTypeW(t.root), t.type) << (t.root ? win32::Utf16ToUtf8(t.root) : "");
  std::vector<std::u16string> found;
  for (const std::u16string& root : DriveRoots()) {
    struct _stat64 status {};
    if (GetDriveTypeW(root.c_str()) == DRIVE_CDROM && _wstat64((root + u"network\\vlq07drv.inf").c_str(), &status) == 0)
      found.push_back(root);
  }
  EXPECT_EQ(found, std::vector<std::u16string>{u"D:\\"});
  // A small buffer learns the size.
  WCHAR small[4];
  // Three roots of 4 characters each and the final terminator make 13.
  EXPECT_EQ(GetLogicalDriveStringsW(4, small), 13u);
  sys::SetCdromDrives("");
  // D still has its folder, so without its optical entry it counts as a fixed drive.
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_FIXED);
}

// Deliverables copied under their Windows names ("vlq07mon.dll", "vlq07USBInstallSvc.exe") are
// loaded and started by those names, in folders of any letter case.
TEST(SystemInfo, DeliverablesByTheirWindowsNames) {
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath("D:\\network\\AMD64")));
  const std::string module = win32::ModuleFilePath(u"vlq07RundllTest.dll");
  ASSERT_FALSE(module.empty());
  std::filesystem::copy_file(module, win32::MapPath("D:\\network\\AMD64\\vlq07mon.dll"),
                             std::filesystem::copy_options::overwrite_existing);
  // Folders and file name all differ in letter case from the copy, so the load succeeds only if
  // the whole path is matched without regard to case.
  HMODULE loaded = LoadLibraryW(u"d:\\network\\amd64\\VLQ07MON.DLL");
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(FreeLibrary(loaded));

  ASSERT_TRUE(win32::CreateFolders(win32::MapPath("D:\\amd64")));
  const std::string program = win32::MapPath("D:\\amd64\\vlq07USBInstallSvc.exe");
  // This program exits with 0 whatever its arguments are, which gives the exit code expected
  // below.
  std::filesystem::copy_file("/bin/true", program, std::filesystem::copy_options::overwrite_existing);
  // CreateProcessW may write to its command line, so the text is kept in a string of its own and
  // passed through data().
  std::u16string line = u"\"D:\\AMD64\\vlq07USBInstallSvc.exe\" -i";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  // Starts at 1 so that a value left unwritten cannot pass for success.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
