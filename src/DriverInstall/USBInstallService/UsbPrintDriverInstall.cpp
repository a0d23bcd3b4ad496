/*
 * Installs the package's published driver on the USBPRINT child of a USB device.
 * InstallDriverOnUsbPrintDevices locates the device, lets FindPrintNode pick the child, opens that
 * child in a device set and looks up the published INF; unless the node uses that INF already,
 * InstallFromInf gives it the printer class, narrows the driver search to the INF and installs.
 * The set and the node data are shared by these steps and stay open until the end, because a
 * failed install may still need them to restore the class. InstallFromInf hands back the earlier
 * class and whether it was changed for that purpose.
 */
#include "UsbPrintDriverInstall.h"

#include <algorithm>
#include <cstring>

#include "DriverPackages.h"
#include "com/ComBase.h"
#include "system/SetupAPI.h"
#include "system/cfgmgr32.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/KnownFolders.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kPrintNodePrefix[] = u"USBPRINT\\";
// Eight letters and the backslash, without the terminating null.
constexpr std::size_t kPrintNodePrefixLength = 9;

// The first child of the device whose id begins with "USBPRINT\" (letter case ignored).
bool FindPrintNode(DEVINST device, std::u16string& printNode) {
  DEVINST child = 0;
  if (CM_Get_Child(&child, device, 0) != CR_SUCCESS) return false;
  // CM_Get_Child gives only the first child; the others are reached as its siblings. A child whose
  // id cannot be read is passed over, and the id found is returned in its own letter case.
  do {
    WCHAR id[200] = {};
    if (CM_Get_Device_IDW(child, id, 200, 0) == CR_SUCCESS) {
      const std::u16string text(id);
      if (text.size() >= kPrintNodePrefixLength &&
          win32::EqualIgnoreCaseOrdinal(text.substr(0, kPrintNodePrefixLength), kPrintNodePrefix)) {
        printNode = text;
        return true;
      }
    }
  } while (CM_Get_Sibling(&child, child, 0) == CR_SUCCESS);
  return false;
}

// Installs the selected class driver of the INF on the opened node; the HRESULT of the steps from
// the setup class to the install (steps that failed are traced).
HRESULT InstallFromInf(HDEVINFO set, SP_DEVINFO_DATA& node, const std::u16string& nodeId, const std::u16string& infPath,
                       bool& classChanged, std::u16string& earlierClass) {
  WCHAR printerClass[64] = {};
  StringFromGUID2(GUID_DEVCLASS_PRINTER, printerClass, 64);
  BYTE current[128] = {};
  DWORD type = 0;
  // The buffer is zeroed and its last character is kept out of the size, so the text ends in a
  // null whatever is stored. When the read fails, earlierClass stays empty and there is nothing to
  // restore later.
  if (SetupDiGetDeviceRegistryPropertyW(set, &node, SPDRP_CLASSGUID, &type, current, sizeof current - sizeof(WCHAR),
                                        nullptr))
    earlierClass = reinterpret_cast<const WCHAR*>(current);
  // The size counts bytes and includes the null: a GUID text of 38 characters gives (38 + 1) * 2 =
  // 78.
  const DWORD classBytes = static_cast<DWORD>((std::char_traits<char16_t>::length(printerClass) + 1) * sizeof(WCHAR));
  // The class is set before the driver list is built, since a class driver list is made for the
  // setup class of the device. A refusal is traced and the install is still tried; classChanged is
  // set only after a successful write, so the caller never undoes a change that did not happen.
  if (SetupDiSetDeviceRegistryPropertyW(set, &node, SPDRP_CLASSGUID, reinterpret_cast<const BYTE*>(printerClass),
                                        classBytes)) {
    classChanged = true;
  } else {
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: cannot give %s the printer class (error 0x%08X)", nodeId.c_str(),
                GetLastError());
  }

  SP_DEVINSTALL_PARAMS_W params{};
  params.cbSize = sizeof params;
  if (SetupDiGetDeviceInstallParamsW(set, &node, &params)) {
    // DriverPath holds MAX_PATH characters, so at most 259 are copied and the null goes after
    // them.
    const std::size_t n = std::min<std::size_t>(infPath.size(), MAX_PATH - 1);
    std::memcpy(params.DriverPath, infPath.data(), n * sizeof(WCHAR));
    params.DriverPath[n] = 0;
    // With this flag DriverPath is read as one INF file, not as a folder to search. The parameters
    // must be stored before the list is built, because building it reads them.
    params.Flags |= DI_ENUMSINGLEINF;
    // Lets the list also hold drivers which their INF excludes from selection.
    params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
    if (!SetupDiSetDeviceInstallParamsW(set, &node, &params))
      TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: cannot set the install parameters of %s (error 0x%08X)",
                  nodeId.c_str(), GetLastError());
  }

  // SPDIT_CLASSDRIVER lists the drivers of the class, not just those matching the hardware ids of
  // the node. The enumeration and the destruction below must name the same list type.
  if (!SetupDiBuildDriverInfoList(set, &node, SPDIT_CLASSDRIVER)) {
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: no driver list for %s from %s (error 0x%08X)", nodeId.c_str(),
                infPath.c_str(), GetLastError());
    return E_FAIL;
  }
  HRESULT result = E_FAIL;
  SP_DRVINFO_DATA_W driver{};
  driver.cbSize = sizeof driver;
  // Index 0 takes the first driver offered; later entries are not looked at.
  if (!SetupDiEnumDriverInfoW(set, &node, SPDIT_CLASSDRIVER, 0, &driver)) {
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: %s offers %s no driver (error 0x%08X)", infPath.c_str(),
                nodeId.c_str(), GetLastError());
  } else if (!SetupDiSetSelectedDriverW(set, &node, &driver)) {
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: cannot select %s for %s (error 0x%08X)", driver.Description,
                nodeId.c_str(), GetLastError());
  } else {
    BOOL reboot = FALSE;
    // Because a place for the restart flag is passed, Windows reports the need for a restart there
    // and does not ask the user.
    if (DiInstallDevice(nullptr, set, &node, &driver, 0, &reboot)) {
      TRACE_INFO(u"InstallDriverOnUsbPrintDevices: installed %s on %s%s", driver.Description, nodeId.c_str(),
                 reboot ? u" (reboot pending)" : u"");
      result = S_OK;
    } else {
      // The error is saved at once, as the calls that follow could overwrite it.
      const DWORD error = GetLastError();
      // A refused service section counts as installed: S_OK keeps the printer class on the node
      // and makes the caller treat the driver as new.
      if (error == ERROR_BAD_SERVICE_INSTALLSECT) {
        TRACE_WARNING(u"InstallDriverOnUsbPrintDevices: %s on %s: its service section was refused (0x%08X)",
                      driver.Description, nodeId.c_str(), error);
        result = S_OK;
      } else {
        TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: installing %s on %s failed (error 0x%08X)", driver.Description,
                    nodeId.c_str(), error);
      }
    }
  }
  // Reached by each outcome once the list exists; the early return above had no list to destroy.
  SetupDiDestroyDriverInfoList(set, &node, SPDIT_CLASSDRIVER);
  return result;
}

}  // namespace

HRESULT InstallDriverOnUsbPrintDevices(std::u16string deviceInstanceId) {
  if (deviceInstanceId.empty()) return E_INVALIDARG;
  DEVINST device = 0;
  // The call takes a pointer to non-const text, which the by-value parameter can supply from its
  // own buffer. CM_LOCATE_DEVNODE_NORMAL finds a device only while it is in the current device
  // tree, so an unplugged one ends here.
  const CONFIGRET located = CM_Locate_DevNodeW(&device, deviceInstanceId.data(), CM_LOCATE_DEVNODE_NORMAL);
  if (located != CR_SUCCESS) {
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: %s not found (configuration manager 0x%X)", deviceInstanceId.c_str(),
                located);
    return E_FAIL;
  }
  std::u16string nodeId;
  if (!FindPrintNode(device, nodeId)) {
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: %s has no USBPRINT child yet", deviceInstanceId.c_str());
    return E_FAIL;
  }
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  SP_DEVINFO_DATA node{};
  node.cbSize = sizeof node;
  if (!SetupDiOpenDeviceInfoW(set, nodeId.c_str(), nullptr, 0, &node)) {
    // The error is read before the trace and the cleanup, either of which could replace it.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: cannot open %s (0x%08X)", nodeId.c_str(), hr);
    SetupDiDestroyDeviceInfoList(set);
    return hr;
  }

  HRESULT result = S_OK;
  std::u16string infName;
  WCHAR windows[MAX_PATH] = {};
  bool classChanged = false;
  std::u16string earlierClass;
  if (!FindPublishedInf(u"Orvanta", u"INSTALL_VLQ_WIN10", infName)) {
    TRACE_ERROR("InstallDriverOnUsbPrintDevices: no published INF of the driver");
    result = E_FAIL;
  } else if (GetWindowsDirectoryW(windows, MAX_PATH) == 0) {
    result = HRESULT_FROM_WIN32(GetLastError());
  } else {
    // The published name has no folder: with Windows in C:\Windows, "oem1.inf" becomes
    // "C:\Windows\inf\oem1.inf".
    const std::u16string infPath = win32::FormatWide(u"%s\\inf\\%s", windows, infName.c_str());
    BYTE driverInf[520] = {};
    DEVPROPTYPE type = 0;
    // The property holds a bare file name too, so it is compared with infName and not with the
    // full path; "OEM1.INF" equals "oem1.inf". S_FALSE is a success code, so the class is left
    // alone and the caller can tell this from a fresh install.
    if (SetupDiGetDevicePropertyW(set, &node, &DEVPKEY_Device_DriverInfPath, &type, driverInf,
                                  sizeof driverInf - sizeof(WCHAR), nullptr, 0) &&
        type == DEVPROP_TYPE_STRING &&
        win32::EqualIgnoreCaseOrdinal(std::u16string(reinterpret_cast<const WCHAR*>(driverInf)), infName)) {
      TRACE_INFO(u"InstallDriverOnUsbPrintDevices: %s already uses %s", nodeId.c_str(), infName.c_str());
      result = S_FALSE;
    } else {
      result = InstallFromInf(set, node, nodeId, infPath, classChanged, earlierClass);
    }
  }

  // All three conditions are needed: a success keeps the printer class, an unchanged class needs
  // no repair, and a node that had no readable class before has nothing to go back to and keeps
  // the printer class.
  if (FAILED(result) && classChanged && !earlierClass.empty()) {
    const DWORD bytes = static_cast<DWORD>((earlierClass.size() + 1) * sizeof(WCHAR));
    if (SetupDiSetDeviceRegistryPropertyW(set, &node, SPDRP_CLASSGUID,
                                          reinterpret_cast<const BYTE*>(earlierClass.c_str()), bytes))
      TRACE_INFO(u"InstallDriverOnUsbPrintDevices: %s has its class %s again", nodeId.c_str(), earlierClass.c_str());
    else
      TRACE_ERROR(u"InstallDriverOnUsbPrintDevices: cannot give %s its class %s again (error 0x%08X)", nodeId.c_str(),
                  earlierClass.c_str(), GetLastError());
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}
