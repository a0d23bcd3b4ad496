/*
 * Installs a Windows service from the medium: it checks for an existing one, finds the program for
 * the machine's processor, copies it into the system's driver folder, registers it, sets its start
 * triggers and starts it. The steps depend on each other in that order, and a failure up to the
 * creation of the service ends the work with a trace. A failure to set the triggers or to start is
 * traced and undoes nothing. The two id lists used for the triggers are also available to callers.
 */
#include "UsbInstallServiceSetup.h"

#include "DriverPackages.h"
#include "common/PrinterUsbIds.h"
#include "system/sysinfoapi.h"
#include "system/winsvc.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"

namespace {

// GUID_DEVINTERFACE_USBPRINT and GUID_DEVINTERFACE_USB_DEVICE.
GUID g_usbPrintInterface = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
// Neither GUID is const, because the pTriggerSubtype member of SERVICE_TRIGGER is a pointer to a
// plain GUID.
GUID g_usbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// One string data item per hardware id: its characters with the terminator.
std::vector<SERVICE_TRIGGER_SPECIFIC_DATA_ITEM> StringItems(std::vector<std::u16string>& ids) {
  // The items point into the strings and own nothing, so `ids` must outlive them and stay
  // unchanged. The size counts bytes: "USB\VID_2B4C&PID_0310" has 21 characters, which gives 21 *
  // 2 + 2 = 44.
  std::vector<SERVICE_TRIGGER_SPECIFIC_DATA_ITEM> items;
  items.reserve(ids.size());
  for (std::u16string& id : ids)
    items.push_back(
        {SERVICE_TRIGGER_DATA_TYPE_STRING, static_cast<DWORD>(id.size() * 2 + 2), reinterpret_cast<BYTE*>(id.data())});
  return items;
}

// The two device-interface arrival triggers: the printing-class printers on the USB printing
// interface, the USB-LAN functions on the USB device interface.
void SetServiceTriggers(SC_HANDLE service) {
  // The id lists, the items and the trigger array are linked by pointers only. All of them are
  // locals here so that they live until ChangeServiceConfig2W has returned.
  std::vector<std::u16string> printIds = GetUsbPrintHardwareIds();
  std::vector<std::u16string> lanIds = GetUsbHardwareIds();
  std::vector<SERVICE_TRIGGER_SPECIFIC_DATA_ITEM> printItems = StringItems(printIds);
  std::vector<SERVICE_TRIGGER_SPECIFIC_DATA_ITEM> lanItems = StringItems(lanIds);
  SERVICE_TRIGGER triggers[2] = {
      {SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, SERVICE_TRIGGER_ACTION_SERVICE_START, &g_usbPrintInterface,
       static_cast<DWORD>(printItems.size()), printItems.data()},
      {SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL, SERVICE_TRIGGER_ACTION_SERVICE_START, &g_usbDeviceInterface,
       static_cast<DWORD>(lanItems.size()), lanItems.data()},
  };
  SERVICE_TRIGGER_INFO info{2, triggers, nullptr};
  // A failure is only traced: the service stays installed and is still started, but without these
  // triggers.
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_TRIGGER_INFO, &info))
    TRACE_ERROR("InstallUsbInstallService: the triggers were not set (error %u)", GetLastError());
  else
    TRACE_INFO("InstallUsbInstallService: the triggers are set");
}

// True (traced) when the service is installed already.
bool ServiceExists() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    TRACE_ERROR("InstallUsbInstallService: OpenSCManagerW failed (error %u)", GetLastError());
    return false;
  }
  // Any failure to open the service counts as not installed. If it exists all the same,
  // CreateServiceW reports ERROR_SERVICE_EXISTS later.
  SC_HANDLE service = OpenServiceW(manager, kUsbInstallServiceName, SERVICE_ALL_ACCESS);
  const bool exists = service != nullptr;
  if (exists) {
    TRACE_INFO("InstallUsbInstallService: the service is installed");
    CloseServiceHandle(service);
  } else {
    TRACE_INFO("InstallUsbInstallService: OpenServiceW: error %u", GetLastError());
  }
  CloseServiceHandle(manager);
  return exists;
}

}  // namespace

void InstallUsbInstallService() {
  if (ServiceExists()) return;
  std::u16string networkFolder;
  // The processor's folder name is appended directly to this text below, so it has to end with a
  // backslash.
  if (FindNetworkFolder(networkFolder) != 0) {
    TRACE_ERROR("InstallUsbInstallService: the medium's network folder is not there");
    return;
  }
  SYSTEM_INFO system{};
  // The native call reports the machine's own processor even to a 32-bit process on 64-bit
  // Windows, where GetSystemInfo would describe the emulated one.
  GetNativeSystemInfo(&system);
  // Only x86 takes "i386"; every other architecture takes "amd64".
  const char16_t* processor = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? u"i386" : u"amd64";
  const std::u16string source = networkFolder + processor + u"\\" + kUsbInstallServiceProgram;
  if (CheckFileExists(source) != 0) {
    TRACE_ERROR(u"InstallUsbInstallService: no program %s", source.c_str());
    return;
  }
  WCHAR system32[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system32, MAX_PATH);
  // Zero means failure. A buffer that is too short gives the needed size instead, so a length of
  // MAX_PATH or more means that no path was stored.
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR("InstallUsbInstallService: GetSystemDirectoryW failed (error %u)", GetLastError());
    return;
  }
  const std::u16string target = std::u16string(system32) + u"\\Drivers\\" + kUsbInstallServiceProgram;
  // The test is only whether something has this name. A program already there is not compared with
  // the medium's, and the service is created on it as it is.
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
      TRACE_ERROR(u"InstallUsbInstallService: copying %s to %s failed (error %u)", source.c_str(), target.c_str(),
                  GetLastError());
      return;
    }
  } else {
    TRACE_INFO(u"InstallUsbInstallService: %s is there already and stays", target.c_str());
  }

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    TRACE_ERROR("InstallUsbInstallService: OpenSCManagerW failed (error %u)", GetLastError());
    return;
  }
  // The null account name makes the service run as LocalSystem. The other null arguments leave out
  // the load order group, its tag, the dependencies and the password.
  SC_HANDLE service = CreateServiceW(manager, kUsbInstallServiceName, kUsbInstallServiceDisplayName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     target.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    // The error is kept first, because the calls that follow could change the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS) {
      TRACE_ERROR("InstallUsbInstallService: the service exists");
    } else {
      TRACE_ERROR("InstallUsbInstallService: CreateServiceW failed (error %u)", error);
    }
    CloseServiceHandle(manager);
    return;
  }
  // The triggers are set before the start, so they are in place by the time the program first
  // runs.
  SetServiceTriggers(service);
  // A service that is running already counts as started, for instance when one of the triggers has
  // just started it.
  if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    TRACE_ERROR("InstallUsbInstallService: StartServiceW failed (error %u)", GetLastError());
  else
    TRACE_INFO("InstallUsbInstallService: the service runs");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

std::vector<std::u16string> GetUsbHardwareIds() {
  std::vector<std::u16string> ids;
  ids.reserve(kUsbLanIdsW.size());
  // The list holds the ids without their bus, so "VID_2B4C&PID_0300" becomes
  // "USB\VID_2B4C&PID_0300".
  for (const char16_t* id : kUsbLanIdsW) ids.push_back(std::u16string(u"USB\\") + id);
  return ids;
}

std::vector<std::u16string> GetUsbPrintHardwareIds() {
  // The printing interface belongs to the USB device itself ("USB\VID_vvvv&PID_pppp\serial"), so
  // its hardware ids are those a trigger on that interface can match.
  std::vector<std::u16string> ids;
  ids.reserve(kPrintClassIdsW.size());
  for (const char16_t* id : kPrintClassIdsW) ids.push_back(std::u16string(u"USB\\") + id);
  return ids;
}
