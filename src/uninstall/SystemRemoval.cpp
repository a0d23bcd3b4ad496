/*
 * Takes services, driver files, registry keys, shortcuts, folders and fonts off the machine in
 * separate steps that share no state: each finds its own folder or key and keeps nothing for the
 * next. The service step also runs the registry-key step, after the install service and before the
 * watcher service. System files that cannot go now, and the sibling's uninstaller and folders, are
 * handed to DeleteAtNextStart, so part of the result shows only after a restart. Those paths are
 * worked off in the order of registration, so a file has to be registered before the folder that
 * holds it.
 */
#include "SystemRemoval.h"

#include <vector>

#include "DataFolders.h"
#include "DriverRemoval.h"
#include "UninstallDiscovery.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "spooler/DevModeBroadcast.h"
#include "system/SetupAPI.h"
#include "system/shlobj.h"
#include "trace/Trace.h"
#include "win32/Environment.h"
#include "win32/Files.h"
#include "win32/FontResources.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace uninstall {

namespace {

constexpr char16_t kInstallService[] = u"OrvantaUSBInstall";
constexpr char16_t kWatcherService[] = u"OrvantaUSBWatcher";
constexpr char16_t kProxyProgram[] = u"vlq07XPSWinService.exe";
constexpr char16_t kSiblingUsbLanKey[] = u"SYSTEM\\CurrentControlSet\\Services\\TessalyUSBLan";
constexpr char16_t kUsbLanDescription[] = u"Orvanta High Speed USB Connection";
constexpr char16_t kDashboardShortcut[] = u"Printer Dashboard.LNK";
// Paths are built in buffers of this many characters, the terminator included.
constexpr std::size_t kShellPathLength = MAX_PATH;

// The folder of a CSIDL, or nothing (traced) when the shell cannot name it.
bool ShellFolder(int csidl, std::u16string& folder) {
  WCHAR path[MAX_PATH] = {};
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
  if (FAILED(hr)) {
    TRACE_ERROR("SHGetFolderPathW(0x%x) failed (0x%08x)", csidl, hr);
    return false;
  }
  folder = path;
  return true;
}

// The null target makes MoveFileExW record a deletion instead of a move. A folder goes at the next
// start only if it is empty by then. Recording needs administrator rights; a failure is traced but
// the caller is not told.
void DeleteAtNextStart(const std::u16string& path) {
  if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    TRACE_INFO(u"%s is deleted at the next start", path.c_str());
  else
    TRACE_ERROR(u"cannot register %s for deletion at the next start (%u)", path.c_str(), GetLastError());
}

// The value of an environment variable of at most 259 characters; false when it is not set or
// longer.
bool EnvironmentValue(const std::u16string& name, std::u16string& value) {
  WCHAR buffer[kShellPathLength] = {};
  const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer, kShellPathLength);
  // On success the call returns the length without the terminator, and for a short buffer the size
  // needed with it. A value of 259 characters gives 259 and passes; one of 260 gives 261 and is
  // refused. An empty value gives 0 and counts as not set.
  if (length == 0 || length >= kShellPathLength) return false;
  value.assign(buffer, length);
  return true;
}

// Deletes a file whose attributes can be read, normal attributes first. True when it went.
bool DeleteWithNormalAttributes(const std::u16string& path, DWORD attributes) {
  // DeleteFileW refuses a read-only file, so the attributes are reset first. A failed reset goes
  // unchecked, and the deletion alone decides the result.
  if (attributes != 0) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

void StopAndDeleteServices() {
  BSTR path = GetDriverFilePath(SysAllocString(kProxyProgram));
  if (path && PathFileExistsW(path)) {
    RunCmdCommand(u"/C " + std::u16string(path) + u" -u");
  } else {
    TRACE_WARNING("StopAndDeleteServices: the driver folder holds no %s", win32::Utf16ToUtf8(kProxyProgram).c_str());
  }
  SysFreeString(path);
  RunCmdCommand(std::u16string(u"/C sc stop ") + kInstallService);
  RunCmdCommand(std::u16string(u"/C sc delete ") + kInstallService);
  // The keys go after "sc delete" has asked the service manager to drop the install service.
  // Settings under the maker's key are gone for whatever runs after this line.
  DeleteServiceKeys();
  RunCmdCommand(std::u16string(u"/C sc stop ") + kWatcherService);
  RunCmdCommand(std::u16string(u"/C sc delete ") + kWatcherService);
}

void DeleteServiceKeys() {
  const struct {
    const char16_t* parent;
    const char16_t* subkey;
  } keys[] = {{u"SYSTEM\\CurrentControlSet\\Services", kInstallService}, {u"SOFTWARE", u"Mirelda"}};
  for (const auto& entry : keys) {
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.parent, 0, KEY_WRITE, &parent) != ERROR_SUCCESS) {
      TRACE_WARNING("DeleteServiceKeys: cannot open %s", win32::Utf16ToUtf8(entry.parent).c_str());
      continue;
    }
    const LSTATUS status = DeleteSubkeyTree(parent, entry.subkey);
    TRACE_INFO("DeleteServiceKeys: %s\\%s: %d", win32::Utf16ToUtf8(entry.parent).c_str(),
               win32::Utf16ToUtf8(entry.subkey).c_str(), status);
    RegCloseKey(parent);
  }
}

void DeleteSystemFiles() {
  WCHAR folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // GetSystemDirectoryW returns 0 on failure and the size needed when the buffer is too short, so
  // both end the step here. With an empty folder the paths below would start at the root of the
  // current drive.
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR("DeleteSystemFiles: no system folder (%u)", GetLastError());
    return;
  }
  const std::u16string system = std::u16string(folder, length) + u"\\";
  const std::u16string files[] = {system + u"vlq07coi.dll", system + u"drivers\\vlq07coi.dll",
                                  system + u"drivers\\vlq07bdblan.sys", system + u"drivers\\vlq07mDNSResponder.exe",
                                  system + u"drivers\\vlq07USBInstallSvc.exe"};
  for (const std::u16string& path : files) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      TRACE_INFO(u"DeleteSystemFiles: no %s", path.c_str());
      continue;
    }
    if (DeleteWithNormalAttributes(path, attributes)) {
      TRACE_INFO(u"DeleteSystemFiles: deleted %s", path.c_str());
    } else {
      TRACE_WARNING(u"DeleteSystemFiles: cannot delete %s (%u)", path.c_str(), GetLastError());
      DeleteAtNextStart(path);
    }
  }
}

void RemoveSiblingUsbLanService(int* restartNeeded) {
  HKEY key = nullptr;
  // The key is opened only to tell a missing key, which is normal without the sibling, from one
  // that cannot be opened. It is closed at once, as SHDeleteKeyW goes by path and takes the
  // subkeys along.
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSiblingUsbLanKey, 0, KEY_WRITE, &key);
  if (opened == ERROR_SUCCESS) {
    RegCloseKey(key);
    const LSTATUS deleted = SHDeleteKeyW(HKEY_LOCAL_MACHINE, kSiblingUsbLanKey);
    if (deleted == ERROR_SUCCESS) {
      TRACE_INFO("RemoveSiblingUsbLanService: deleted the TessalyUSBLan key; a restart is needed");
      // The flag is set but not cleared in this function, so an earlier request for a restart
      // survives; a null pointer is allowed.
      if (restartNeeded) *restartNeeded = 1;
    } else {
      TRACE_ERROR("RemoveSiblingUsbLanService: cannot delete the TessalyUSBLan key (%d)", deleted);
    }
  } else if (opened == ERROR_FILE_NOT_FOUND) {
    TRACE_INFO("RemoveSiblingUsbLanService: no TessalyUSBLan key");
  } else {
    TRACE_ERROR("RemoveSiblingUsbLanService: cannot open the TessalyUSBLan key (%d)", opened);
  }

  // This part runs whatever became of the key. DIGCF_ALLCLASSES is what permits the null class
  // GUID.
  HDEVINFO devices =
      SetupDiGetClassDevsExW(nullptr, u"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr, nullptr, nullptr);
  if (devices == INVALID_HANDLE_VALUE) {
    TRACE_ERROR("RemoveSiblingUsbLanService: cannot list the USB devices (%u)", GetLastError());
    return;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  DWORD index = 0;
  for (; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    // The first try has room for 256 bytes, which is 128 UTF-16 units. If 300 are needed, the
    // vector grows to 300 and the property is read again; any other error ends the loop and the
    // device is skipped.
    std::vector<BYTE> description(256);
    DWORD type = 0;
    DWORD needed = 0;
    BOOL read = FALSE;
    // The buffer grows until the description fits.
    while (!(read = SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_DEVICEDESC, &type, description.data(),
                                                      static_cast<DWORD>(description.size()), &needed)) &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > description.size())
      description.resize(needed);
    if (!read) continue;
    // Two zero bytes are added behind the data, because the text is built up to the first zero and
    // a registry string need not bring its own terminator.
    description.resize(description.size() + sizeof(WCHAR), 0);
    const std::u16string text(reinterpret_cast<const WCHAR*>(description.data()));
    if (text.find(kUsbLanDescription) == std::u16string::npos) continue;
    if (SetupDiCallClassInstaller(DIF_REMOVE, devices, &device))
      TRACE_INFO(u"RemoveSiblingUsbLanService: removed the device %s", text.c_str());
    else
      TRACE_ERROR(u"RemoveSiblingUsbLanService: cannot remove the device %s (%u)", text.c_str(), GetLastError());
  }
  // The loop ends in the same way at the end of the list and on a failure, so only the error code
  // tells them apart. It has to be read before another call changes it.
  if (GetLastError() != ERROR_NO_MORE_ITEMS)
    TRACE_ERROR("RemoveSiblingUsbLanService: the device list ended with %u", GetLastError());
  SetupDiDestroyDeviceInfoList(devices);
}

void RemoveDataFolder() {
  std::u16string folder;
  if (!ShellFolder(CSIDL_COMMON_APPDATA, folder)) return;
  folder += u"\\Mirelda\\Orvanta";
  DeleteFolderContents(folder);
  if (!RemoveDirectoryW(folder.c_str()))
    TRACE_ERROR(u"RemoveDataFolder: cannot remove %s (%u)", folder.c_str(), GetLastError());
  // Cutting at the last backslash turns "...\Mirelda\Orvanta" into "...\Mirelda". That folder is
  // not emptied first, so another product's data keeps it in place, which is traced as information
  // and not as an error.
  const std::u16string parent = folder.substr(0, folder.rfind(u'\\'));
  if (!RemoveDirectoryW(parent.c_str())) TRACE_INFO(u"RemoveDataFolder: %s stays (%u)", parent.c_str(), GetLastError());
}

int DeleteFileInEnvFolder(const std::u16string& relativePath, const std::u16string& variableName) {
  std::u16string root;
  if (!EnvironmentValue(variableName, root)) return static_cast<int>(ERROR_ENVVAR_NOT_FOUND);
  const std::u16string path = root + relativePath;
  if (path.size() >= kShellPathLength) return static_cast<int>(ERROR_INSUFFICIENT_BUFFER);
  if (DeleteFileW(path.c_str())) {
    TRACE_INFO(u"DeleteFileInEnvFolder: deleted %s", path.c_str());
    return 0;
  }
  // The error is saved before the trace, which could change it, because the caller gets it too.
  const DWORD error = GetLastError();
  TRACE_INFO(u"DeleteFileInEnvFolder: %s not deleted (%u)", path.c_str(), error);
  return static_cast<int>(error);
}

int GetSiblingStartMenuFolder(std::u16string& path) {
  const std::u16string brand = path + u"\\Selvane Printers";
  const DWORD attributes = GetFileAttributesW(brand.c_str());
  const bool isFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::u16string extended = isFolder ? brand : path + u"\\Tessalys";
  // The caller's path is replaced only once the result is known to fit, so after an error it still
  // holds the folder passed in.
  if (extended.size() >= kShellPathLength) return static_cast<int>(ERROR_INSUFFICIENT_BUFFER);
  path = extended;
  return 0;
}

void RemoveShortcutsAndFolders() {
  const bool preVista = !IsVistaOrLater();

  std::u16string startMenu;
  bool haveStartMenu = ShellFolder(CSIDL_COMMON_STARTMENU, startMenu) && GetSiblingStartMenuFolder(startMenu) == 0;
  if (haveStartMenu && !RemoveDirectoryW(startMenu.c_str()))
    TRACE_INFO(u"RemoveShortcutsAndFolders: %s stays for now (%u)", startMenu.c_str(), GetLastError());

  PIDLIST_ABSOLUTE desktop = nullptr;
  // The common desktop comes first and the user's own is the fallback. The shell allocates the
  // item list, which is why ILFree follows below whether or not a path came out of it.
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, &desktop)))
    SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &desktop);
  WCHAR desktopPath[MAX_PATH] = {};
  if (desktop && SHGetPathFromIDListW(desktop, desktopPath)) {
    const std::u16string shortcut = std::u16string(desktopPath) + u"\\" + kDashboardShortcut;
    if (PathFileExistsW(shortcut.c_str()) && !DeleteFileW(shortcut.c_str()))
      TRACE_ERROR(u"RemoveShortcutsAndFolders: cannot delete %s (%u)", shortcut.c_str(), GetLastError());
  } else {
    TRACE_ERROR("RemoveShortcutsAndFolders: no desktop folder");
  }
  if (desktop) ILFree(desktop);

  if (haveStartMenu) DeleteAtNextStart(startMenu);

  const std::u16string allUsers = preVista ? u"ALLUSERSPROFILE" : u"PUBLIC";
  DeleteFileInEnvFolder(u"\\Desktop\\Tessaly Info.lnk", allUsers);
  DeleteFileInEnvFolder(u"\\Desktop\\Mirelda Tessaly.lnk", allUsers);

  std::u16string profile;
  if (!EnvironmentValue(u"ALLUSERSPROFILE", profile)) {
    TRACE_WARNING("RemoveShortcutsAndFolders: ALLUSERSPROFILE is not set");
    return;
  }
  // From Vista on ALLUSERSPROFILE is itself the shared data folder, such as C:\ProgramData; before
  // that the data lie one level down.
  const std::u16string data = profile + (preVista ? u"\\Application Data" : u"");
  const std::u16string pending[] = {data + u"\\Mirelda\\Tessaly\\zmt04uninst.exe", data + u"\\Mirelda\\Tessaly\\"};
  for (const std::u16string& path : pending)
    if (path.size() < kShellPathLength) DeleteAtNextStart(path);
  // The 9 is the length of "\Mirelda\", so this is the same limit as in the loop. The maker folder
  // comes last, after the sibling folder inside it.
  if (preVista && data.size() + 9 < kShellPathLength) DeleteAtNextStart(data + u"\\Mirelda\\");
}

void RemoveMagstripeFonts() {
  std::u16string fonts;
  if (!ShellFolder(CSIDL_FONTS, fonts)) {
    TRACE_ERROR("RemoveMagstripeFonts: no fonts folder");
    return;
  }
  bool lastSucceeded = false;
  for (const char16_t* name : {u"ZMT04_T1.ttf", u"ZMT04_T2.ttf", u"ZMT04_T3.ttf", u"ZMT04_JIS.ttf"}) {
    const std::u16string path = fonts + u"\\" + name;
    // The font is released before its file is deleted, since a loaded font can keep the file in
    // use. When there is no file, the outcome of the release stands as this font's result.
    const BOOL released = RemoveFontResourceW(name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      lastSucceeded = released != FALSE;
      continue;
    }
    lastSucceeded = DeleteWithNormalAttributes(path, attributes);
    if (lastSucceeded)
      TRACE_INFO(u"RemoveMagstripeFonts: deleted %s", path.c_str());
    else
      TRACE_ERROR(u"RemoveMagstripeFonts: cannot delete %s (%u)", path.c_str(), GetLastError());
  }
  // The timeout of 2000 ms and SMTO_ABORTIFHUNG keep a window that does not answer from holding up
  // the uninstaller for good.
  if (lastSucceeded) SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
}

}  // namespace uninstall
