// The uninstaller's removal of services, system files, data folders, shortcuts, the sibling
// product's leftovers and its fonts, over the machine root's services, files and registry.
#include "SystemRemoval.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UninstallTrace_testhelper.h"
#include "system/FakeDevices.h"
#include "system/winsvc.h"
#include "trace/TraceCapture.h"
#include "win32/Files.h"
#include "win32/FontResources.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace system_removal_test {

using namespace uninstall;

namespace fs = std::filesystem;

// Windows keeps the deletions registered for the next start in a value of this key, and
// PendingDeletions reads them back from here.
constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The Linux path of a Windows path under the machine root.
std::string Real(const std::u16string& windowsPath) { return win32::MapPath(windowsPath); }

// std::ofstream creates no folders, so the parents are made first; a test can thus name a file in
// a folder that does not exist yet. The byte written has no meaning for the checks.
void WriteFile(const std::u16string& windowsPath) {
  const fs::path path = Real(windowsPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

bool Exists(const std::u16string& windowsPath) { return fs::exists(Real(windowsPath)); }

// CSIDL_FLAG_CREATE has the folder made if it is missing, so a test can put files into it at once.
// A failure is reported but does not stop the test, as EXPECT_EQ is not fatal.
std::u16string Folder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK) << csidl;
  return path;
}

std::u16string SystemFolder() {
  WCHAR path[MAX_PATH] = {};
  GetSystemDirectoryW(path, MAX_PATH);
  return path;
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// RegSetKeyValueW creates the missing keys on the path, so one call builds a whole branch. The
// size counts the terminator and is in bytes: "1" is stored as 4 bytes. On failure the assertion
// leaves only this helper, not the calling test.
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

// The paths registered for deletion at the next start, in order (the source names of
// "PendingFileRenameOperations", each followed by its empty target).
std::vector<std::u16string> PendingDeletions() {
  std::vector<std::u16string> paths;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS) return paths;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    // One unit more than the stored data, left at zero, ends the last name even if the list lacks
    // its terminator.
    std::vector<char16_t> data(size / 2 + 1, u'\0');
    RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < size / 2;) {
      std::u16string name(data.data() + i);
      names.push_back(name);
      i += name.size() + 1;
    }
    // Each path is recorded as "\??\" + the path.
    for (std::size_t i = 0; i + 1 < names.size(); i += 2)
      paths.push_back(names[i].rfind(u"\\??\\", 0) == 0 ? names[i].substr(4) : names[i]);
  }
  RegCloseKey(key);
  return paths;
}

bool PendingHolds(const std::u16string& text) {
  for (const std::u16string& path : PendingDeletions())
    if (path.find(text) != std::u16string::npos) return true;
  return false;
}

// Registers a service without starting it, so the program path need not exist. Windows drops a
// deleted service only when its last handle is closed, so both handles are closed before a test
// deletes it.
void CreateService(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service =
      CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, u"C:\\nothing.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

bool ServiceExists(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// No file is written for the proxy program, so StopAndDeleteServices takes the warning branch and
// runs no "-u" command. Values are set in subkeys of the install service's key and the maker's
// key, so those keys can vanish only if whole trees are deleted; "SOFTWARE\Other" shows that a
// neighbour stays.
TEST(SystemRemoval, WithoutTheProxyProgramOnlyTheFourScCommandsRunInOrder) {
  CreateService(u"OrvantaUSBInstall");
  CreateService(u"OrvantaUSBWatcher");
  SetText(u"SYSTEM\\CurrentControlSet\\Services\\OrvantaUSBInstall\\Parameters", u"x", u"1");
  SetText(u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\SN1", u"ProxyURL", u"http://sn1.localhost:8631");
  SetText(u"SOFTWARE\\Other", u"x", u"1");
  trace::TraceCapture capture;
  StopAndDeleteServices();
  EXPECT_EQ(uninstall_test::CommandsRun(capture),
            (std::vector<std::string>{"/C sc stop OrvantaUSBInstall", "/C sc delete OrvantaUSBInstall",
                                      "/C sc stop OrvantaUSBWatcher", "/C sc delete OrvantaUSBWatcher"}));
  EXPECT_FALSE(ServiceExists(u"OrvantaUSBInstall"));
  EXPECT_FALSE(ServiceExists(u"OrvantaUSBWatcher"));
  EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\OrvantaUSBInstall"));
  EXPECT_FALSE(KeyExists(u"SOFTWARE\\Mirelda")) << "every setting under the maker's key goes";
  EXPECT_TRUE(KeyExists(u"SOFTWARE\\Other"));
}

TEST(SystemRemoval, SystemFilesGoAndOneHeldOpenIsLeftForTheNextStartWithoutTheRestartFlag) {
  const std::u16string system = SystemFolder() + u"\\";
  const std::u16string files[] = {system + u"vlq07coi.dll", system + u"drivers\\vlq07coi.dll",
                                  system + u"drivers\\vlq07bdblan.sys", system + u"drivers\\vlq07USBInstallSvc.exe"};
  for (const auto& f : files) WriteFile(f);
  fs::permissions(Real(files[1]), fs::perms::owner_read, fs::perm_options::replace);  // read-only goes too
  // The share mode lacks FILE_SHARE_DELETE, so deleting this file fails while the handle is open,
  // which leads to the fallback for the next start.
  HANDLE held = CreateFileW(files[2].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DeleteSystemFiles();  // "vlq07mDNSResponder.exe" is missing: traced, the next file follows
  CloseHandle(held);
  EXPECT_FALSE(Exists(files[0]));
  EXPECT_FALSE(Exists(files[1]));
  EXPECT_TRUE(Exists(files[2]));
  EXPECT_FALSE(Exists(files[3]));
  // The whole list is compared: the missing file must not be registered, only the one held open.
  EXPECT_EQ(PendingDeletions(), (std::vector<std::u16string>{files[2]}));
}

TEST(SystemRemoval, TheSiblingsUsbLanKeyAsksForARestartAndItsDevicesGo) {
  int restart = 0;
  RemoveSiblingUsbLanService(&restart);
  EXPECT_EQ(restart, 0) << "no sibling product: no restart";

  // The value sits in a subkey, so the service key can go only by a recursive deletion. The three
  // devices differ from the wanted description or state in one point each: the first has a suffix,
  // the second is in lower case, the third is not present.
  SetText(u"SYSTEM\\CurrentControlSet\\Services\\TessalyUSBLan\\Enum", u"0", u"x");
  sys::AddFakeDevice(sys::FakeDevice("USB\\VID_2B4C&PID_0300\\SN1", "Orvanta High Speed USB Connection #2"));
  sys::AddFakeDevice(sys::FakeDevice("USB\\VID_2B4C&PID_0301\\SN2", "orvanta high speed usb connection"));
  sys::DeviceRecord absent = sys::FakeDevice("USB\\VID_2B4C&PID_0302\\SN3", "Orvanta High Speed USB Connection");
  absent.present = false;
  sys::AddFakeDevice(absent);
  RemoveSiblingUsbLanService(&restart);
  EXPECT_EQ(restart, 1);
  EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\TessalyUSBLan"));
  EXPECT_FALSE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0300\\SN1"));
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0301\\SN2")) << "the description compares with case";
  EXPECT_TRUE(sys::HasFakeDevice("USB\\VID_2B4C&PID_0302\\SN3")) << "only present devices are listed";
}

TEST(SystemRemoval, TheDataFolderGoesWithItsContentsAndTheMakerFolderWhenEmpty) {
  const std::u16string data = Folder(CSIDL_COMMON_APPDATA) + u"\\Mirelda\\Orvanta";
  WriteFile(data + u"\\PrinterSettings.ini");
  WriteFile(data + u"\\network\\deep\\file.bin");
  RemoveDataFolder();
  EXPECT_FALSE(Exists(data));
  EXPECT_FALSE(Exists(Folder(CSIDL_COMMON_APPDATA) + u"\\Mirelda"));

  // In this second round a file in the sibling's folder keeps the maker folder from being empty,
  // so removing that folder fails and the neighbour's data must survive.
  WriteFile(data + u"\\x.ini");
  WriteFile(Folder(CSIDL_COMMON_APPDATA) + u"\\Mirelda\\Tessaly\\keep.txt");
  RemoveDataFolder();
  EXPECT_FALSE(Exists(data));
  EXPECT_TRUE(Exists(Folder(CSIDL_COMMON_APPDATA) + u"\\Mirelda\\Tessaly\\keep.txt"));
}

TEST(SystemRemoval, TheSiblingsStartMenuFolderIsTheBrandFolderWhereItExists) {
  const std::u16string start = Folder(CSIDL_COMMON_STARTMENU);
  std::u16string path = start;
  EXPECT_EQ(GetSiblingStartMenuFolder(path), 0);
  EXPECT_EQ(path, start + u"\\Tessalys");
  fs::create_directories(Real(start + u"\\Selvane Printers"));
  path = start;
  EXPECT_EQ(GetSiblingStartMenuFolder(path), 0);
  EXPECT_EQ(path, start + u"\\Selvane Printers");
  // This path has 3 + 250 = 253 characters. With the 9 of "\Tessalys" it comes to 262, over the
  // limit, so the function returns before it writes to the path.
  path = u"C:\\" + std::u16string(250, u'a');
  EXPECT_NE(GetSiblingStartMenuFolder(path), 0) << "a path over 259 characters";
  EXPECT_EQ(path.size(), 253u) << "and the path is left as it was";
}

TEST(SystemRemoval, ShortcutsGoFromTheDesktopsAndTheSiblingsFoldersWaitForTheNextStart) {
  const std::u16string start = Folder(CSIDL_COMMON_STARTMENU);
  // Writing this file also creates the brand folder, which makes GetSiblingStartMenuFolder choose
  // it over "\Tessalys".
  WriteFile(start + u"\\Selvane Printers\\Tessaly Help.lnk");  // not empty: stays for now
  WriteFile(start + u"\\Orvanta\\Orvanta Uninstall.lnk");
  const std::u16string desktop = Folder(CSIDL_COMMON_DESKTOPDIRECTORY);
  WriteFile(desktop + u"\\Printer Dashboard.LNK");
  WriteFile(desktop + u"\\Tessaly Info.lnk");
  WriteFile(desktop + u"\\Mirelda Tessaly.lnk");
  WriteFile(start + u"\\Printer Dashboard.LNK");
  RemoveShortcutsAndFolders();
  EXPECT_FALSE(Exists(desktop + u"\\Printer Dashboard.LNK"));
  EXPECT_TRUE(Exists(start + u"\\Printer Dashboard.LNK")) << "the dashboard shortcut goes from the desktop only";
  EXPECT_TRUE(Exists(start + u"\\Selvane Printers\\Tessaly Help.lnk"));
  EXPECT_TRUE(Exists(start + u"\\Orvanta\\Orvanta Uninstall.lnk")) << "the product's own Start-menu folder stays";
  // The all-users desktop is %PUBLIC%\Desktop.
  EXPECT_FALSE(Exists(desktop + u"\\Tessaly Info.lnk"));
  EXPECT_FALSE(Exists(desktop + u"\\Mirelda Tessaly.lnk"));
  EXPECT_TRUE(PendingHolds(u"\\Selvane Printers"));
  EXPECT_TRUE(PendingHolds(u"\\Mirelda\\Tessaly\\zmt04uninst.exe"));
  EXPECT_TRUE(PendingHolds(u"\\Mirelda\\Tessaly\\"));
}

TEST(SystemRemoval, DeleteFileInEnvFolderNeedsTheVariable) {
  EXPECT_EQ(DeleteFileInEnvFolder(u"\\x.lnk", u"VLQ07_NOT_SET_ANYWHERE"), static_cast<int>(ERROR_ENVVAR_NOT_FOUND));
  WriteFile(Folder(CSIDL_COMMON_DESKTOPDIRECTORY) + u"\\x.lnk");
  // The first call deletes the file; the second, with the same arguments, returns the error that
  // DeleteFileW leaves for a missing file.
  EXPECT_EQ(DeleteFileInEnvFolder(u"\\Desktop\\x.lnk", u"PUBLIC"), 0);
  EXPECT_NE(DeleteFileInEnvFolder(u"\\Desktop\\x.lnk", u"PUBLIC"), 0) << "already gone";
}

TEST(SystemRemoval, FontsGoAndTheChangeIsBroadcastOnlyWhenTheLastFontsStepSucceeded) {
  const std::u16string fonts = Folder(CSIDL_FONTS);
  // Counts the font-change lines in the whole journal, which this test does not empty between its
  // two runs. The count therefore stays at 1 if the second run sends nothing.
  const auto broadcasts = [] {
    int n = 0;
    for (const std::string& line : sys::JournalLines()) n += line.find("WM_FONTCHANGE") != std::string::npos;
    return n;
  };
  for (const char16_t* name : {u"ZMT04_T1.ttf", u"ZMT04_T2.ttf", u"ZMT04_T3.ttf", u"ZMT04_JIS.ttf"})
    WriteFile(fonts + u"\\" + name);
  // One font is loaded as well as present, so that both the release and the deletion have
  // something to do; the others are only written as files.
  ASSERT_TRUE(AddFontResourceW(u"ZMT04_T1.ttf"));
  RemoveMagstripeFonts();
  for (const char16_t* name : {u"ZMT04_T1.ttf", u"ZMT04_T2.ttf", u"ZMT04_T3.ttf", u"ZMT04_JIS.ttf"})
    EXPECT_FALSE(Exists(fonts + u"\\" + name)) << win32::Utf16ToUtf8(name);
  EXPECT_EQ(broadcasts(), 1);

  // The last font held open: its deletion fails, so nothing is broadcast.
  WriteFile(fonts + u"\\ZMT04_JIS.ttf");
  const std::u16string last = fonts + u"\\ZMT04_JIS.ttf";
  // The other three files are gone by now and only the last font's outcome counts. Without
  // FILE_SHARE_DELETE its file cannot be deleted while this handle is open.
  HANDLE held = CreateFileW(last.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  trace::TraceCapture capture;
  RemoveMagstripeFonts();
  CloseHandle(held);
  EXPECT_TRUE(Exists(last));
  EXPECT_TRUE(capture.Contains("cannot delete"));
  EXPECT_EQ(broadcasts(), 1);
}

}  // namespace system_removal_test
