// The driver install of device installation (DiInstallDevice): the printer driver of the selected
// model from its package, the node's DriverInfPath, and on a USB printing-class node the queue the
// spooler makes by itself a moment later.
#include <cstdlib>
#include <string>

#include "spooler/PortMonitors.h"
#include "system/DeviceText.h"
#include "system/DriverPackage.h"
#include "system/MachineState.h"
#include "system/SetupAPI.h"
#include "win32/KnownFolders.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

std::u16string FileNameOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string FolderOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// A published INF ("C:\Windows\inf\oem3.inf") installs from its package in the driver store; any
// other INF from where it is, published first. The published name goes to `published`.
std::uint32_t PackageInf(const std::u16string& infPath, std::u16string& source, std::u16string& published) {
  WCHAR windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  if (win32::EqualIgnoreCaseOrdinal(FolderOf(infPath), std::u16string(windows) + u"\\inf")) {
    const std::string name = win32::Utf16ToUtf8(FileNameOf(infPath));
    for (const sys::DriverPackageRecord& p : sys::ReadMachineState().driverPackages) {
      if (!sys::EqualNoCase(p.publishedName, name)) continue;
      source = win32::Utf8ToUtf16(p.storeFolder + "\\" + p.originalName);
      published = win32::Utf8ToUtf16(p.publishedName);
      return 0;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  sys::AddedPackage added;
  std::string message;
  if (std::uint32_t e = sys::AddDriverPackage(infPath, added, message)) return e;
  source = infPath;
  published = added.publishedName;
  return 0;
}

}  // namespace

BOOL DiInstallDevice(HWND, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_DRVINFO_DATA_W DriverInfoData,
                     DWORD Flags, BOOL* NeedReboot) {
  if (NeedReboot) *NeedReboot = FALSE;
  if (Flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  sys::DeviceDriverChoice choice;
  DWORD error = 0;
  if (!sys::GetDeviceDriverChoice(DeviceInfoSet, DeviceInfoData, DriverInfoData, choice, error)) {
    SetLastError(error);
    return FALSE;
  }
  std::string outcome;
  sys::UpdateMachineState([&](sys::MachineState& s) {
    if (s.deviceInstallOutcomes.empty()) return;
    outcome = s.deviceInstallOutcomes.front();
    s.deviceInstallOutcomes.erase(s.deviceInstallOutcomes.begin());
  });
  DWORD scriptedError = 0;
  if (!outcome.empty() && outcome != "reboot") {
    scriptedError = static_cast<DWORD>(std::strtoul(outcome.c_str(), nullptr, 16));
    if (scriptedError == 0) scriptedError = ERROR_GEN_FAILURE;  // a script text that names no error
    if (scriptedError != ERROR_BAD_SERVICE_INSTALLSECT) {
      sys::AppendJournal("setupapi install refused " + choice.instanceId + " " + outcome);
      SetLastError(scriptedError);
      return FALSE;
    }
  }
  std::u16string source, published;
  if (std::uint32_t e = PackageInf(choice.infPath, source, published)) {
    SetLastError(e);
    return FALSE;
  }
  if (std::uint32_t e = sys::InstallDriverFromInf(choice.model, source)) {
    SetLastError(e);
    return FALSE;
  }
  const sys::DeviceProperty infPath = sys::StringProperty(
      DEVPKEY_Device_DriverInfPath.fmtid, DEVPKEY_Device_DriverInfPath.pid, win32::Utf16ToUtf8(published));
  std::string parentId;
  sys::UpdateMachineState([&](sys::MachineState& s) {
    for (sys::DeviceRecord& d : s.devices) {
      if (!sys::EqualNoCase(d.instanceId, choice.instanceId)) continue;
      std::erase_if(d.properties, [&](const sys::DeviceProperty& p) {
        return p.pid == infPath.pid && sys::EqualNoCase(p.fmtid, infPath.fmtid);
      });
      d.properties.push_back(infPath);
      parentId = d.parentId;
    }
  });
  sys::AppendJournal("setupapi install " + choice.instanceId + " " + win32::Utf16ToUtf8(choice.model));
  // The spooler gives a USB printing-class printer that got its driver a queue on its port.
  if (choice.instanceId.size() > 9 && sys::EqualNoCase(choice.instanceId.substr(0, 9), "USBPRINT\\")) {
    const std::u16string port = spooler::UsbPortOfDevice(parentId);
    if (!port.empty()) spooler::AddUsbQueueLater(choice.model, port);
  }
  if (scriptedError) {
    SetLastError(scriptedError);
    return FALSE;
  }
  if (outcome == "reboot" && NeedReboot) *NeedReboot = TRUE;
  return TRUE;
}
