// Device installation (SetupAPI) over the machine's device state (MachineState.h): the (present)
// devices of a setup class or an enumerator, a device of an interface path, their instance ids,
// friendly name, description and hardware ids, and a property change that restarts a device
// (DIF_PROPERTYCHANGE with DICS_START), which the journal records as
// "setupapi restart <device description>", and the removal of a device (DIF_REMOVE: the node
// and its children leave the tree, journalled as "setupapi remove <instance id>").
#pragma once

#include <string>

#include "com/Unknwn.h"
#include "system/cfgmgr32.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

using HDEVINFO = void*;
using DI_FUNCTION = UINT;

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_CLASSGUID = 0x00000008;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0000000C;

constexpr DI_FUNCTION DIF_REMOVE = 0x00000005;
// Install parameters: the driver search takes only the INF named by DriverPath; excluded drivers
// are listed too.
constexpr DWORD DI_ENUMSINGLEINF = 0x00010000;
constexpr DWORD DI_FLAGSEX_ALLOWEXCLUDEDDRVS = 0x00000800;

// Driver lists: the drivers of the device's setup class, or the ones compatible with it.
constexpr DWORD SPDIT_CLASSDRIVER = 0x00000001;
constexpr DWORD SPDIT_COMPATDRIVER = 0x00000002;

constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x00000012;
constexpr DWORD DICS_ENABLE = 0x00000001;
constexpr DWORD DICS_DISABLE = 0x00000002;
constexpr DWORD DICS_PROPCHANGE = 0x00000003;
constexpr DWORD DICS_START = 0x00000004;
constexpr DWORD DICS_STOP = 0x00000005;
constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x00000002;

// A path that names no device interface.
constexpr DWORD ERROR_NO_SUCH_DEVICE_INTERFACE = 0xE0000225;
// Device installation errors: no driver selected, a registry property that cannot be written, an
// instance id of no device, an install whose service section is bad (the driver is in place).
constexpr DWORD ERROR_NO_DRIVER_SELECTED = 0xE0000203;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_BAD_SERVICE_INSTALLSECT = 0xE0000217;

// The network adapter setup class.
constexpr GUID GUID_DEVCLASS_NET = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Setup classes of printers and of print queues; the interface class of USB printing devices.
constexpr GUID GUID_DEVCLASS_PRINTER = {0x4d36e979, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID GUID_DEVCLASS_PRINTQUEUE = {
    0x1ed2bbf9, 0x11f0, 0x4084, {0xb2, 0x1f, 0xad, 0x83, 0xa8, 0xe6, 0xdc, 0xdc}};
constexpr GUID GUID_DEVINTERFACE_USBPRINT = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

constexpr DWORD LINE_LEN = 256;

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DEVINST DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_CLASSINSTALL_HEADER {
  DWORD cbSize;
  DI_FUNCTION InstallFunction;
} SP_CLASSINSTALL_HEADER, *PSP_CLASSINSTALL_HEADER;

typedef struct _SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;
  DWORD Scope;
  DWORD HwProfile;
} SP_PROPCHANGE_PARAMS, *PSP_PROPCHANGE_PARAMS;

typedef struct _SP_DEVINSTALL_PARAMS_W {
  DWORD cbSize;
  DWORD Flags;
  DWORD FlagsEx;
  HWND hwndParent;
  void* InstallMsgHandler;
  PVOID InstallMsgHandlerContext;
  void* FileQueue;
  ULONG_PTR ClassInstallReserved;
  DWORD Reserved;
  WCHAR DriverPath[MAX_PATH];
} SP_DEVINSTALL_PARAMS_W, *PSP_DEVINSTALL_PARAMS_W;

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

constexpr DWORD SPINT_ACTIVE = 0x00000001;

// One driver of a driver list: the model (Description), its manufacturer and the INF's provider.
typedef struct _SP_DRVINFO_DATA_W {
  DWORD cbSize;
  DWORD DriverType;
  ULONG_PTR Reserved;
  WCHAR Description[LINE_LEN];
  WCHAR MfgName[LINE_LEN];
  WCHAR ProviderName[LINE_LEN];
  FILETIME DriverDate;
  ULONGLONG DriverVersion;
} SP_DRVINFO_DATA_W, *PSP_DRVINFO_DATA_W;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
  WCHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// A list of the devices of the class (every class with DIGCF_ALLCLASSES), of the enumerator
// ("USB": instance ids beginning "USB\") when one is given, present ones only with
// DIGCF_PRESENT; with DIGCF_DEVICEINTERFACE the class is an interface class and the list holds
// the devices with an interface of it. INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags);
// The same list of this machine (a null or empty machine name) in a new set; adding to an
// existing set or asking another machine: INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER.
HDEVINFO SetupDiGetClassDevsExW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, LPCWSTR MachineName, PVOID Reserved);
// An empty list (for SetupDiOpenDeviceInterfaceW).
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent);
// Adds the device of an interface path to the list. A path that names no interface of the
// machine (or of another form): ERROR_NO_SUCH_DEVICE_INTERFACE.
BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO DeviceInfoSet, LPCWSTR DevicePath, DWORD OpenFlags,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// The interface's path. The size query (no buffer) answers ERROR_INSUFFICIENT_BUFFER with the
// size and still fills DeviceInfoData.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
// The device's instance id; ERROR_INSUFFICIENT_BUFFER with the size (characters) when it does
// not fit.
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, LPWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// FALSE with ERROR_NO_MORE_ITEMS past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// The property as narrow text (REG_SZ). A device without the property: ERROR_INVALID_DATA.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
// SPDRP_FRIENDLYNAME and SPDRP_DEVICEDESC (REG_SZ), SPDRP_HARDWAREID (REG_MULTI_SZ), sizes in
// bytes. A device without the property: ERROR_INVALID_DATA; too small a buffer:
// ERROR_INSUFFICIENT_BUFFER with the size.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize);
// DIF_PROPERTYCHANGE after SetupDiSetClassInstallParamsW, or DIF_REMOVE of a listed device
// (ERROR_NO_SUCH_DEVINST when it has left the tree already).
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);

// Adds the device of an instance id (present or phantom; letters compared without case) to the
// list; ERROR_NO_SUCH_DEVINST for an id of no device.
BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, LPCWSTR DeviceInstanceId, HWND hwndParent, DWORD OpenFlags,
                            PSP_DEVINFO_DATA DeviceInfoData);
// A device property as the configuration manager has it now (system/cfgmgr32.h): ERROR_NOT_FOUND
// for a property the device does not have, ERROR_INSUFFICIENT_BUFFER with the size in bytes.
BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const DEVPROPKEY* PropertyKey,
                               DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                               PDWORD RequiredSize, DWORD Flags);
// Writes SPDRP_CLASSGUID (the brace text of a GUID, REG_SZ) into the machine's device; any other
// property, or a text that is no GUID: ERROR_INVALID_REG_PROPERTY / ERROR_INVALID_DATA.
BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* PropertyBuffer, DWORD PropertyBufferSize);

// The device's driver list. With DI_ENUMSINGLEINF in its install parameters, the models of the
// INF that DriverPath names when the INF's setup class is the device's (every model for
// SPDIT_CLASSDRIVER; for SPDIT_COMPATDRIVER those with one of the device's hardware ids); without
// it, an empty list. An INF that cannot be read: ERROR_FILE_NOT_FOUND or ERROR_INVALID_DATA.
BOOL SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
// FALSE with ERROR_NO_MORE_ITEMS past the last driver.
BOOL SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                            DWORD MemberIndex, PSP_DRVINFO_DATA_W DriverInfoData);
BOOL SetupDiSetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                               PSP_DRVINFO_DATA_W DriverInfoData);
BOOL SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);

// Installs the driver (the selected one when DriverInfoData is null) on the device: the printer
// driver of the model from its INF (system/DriverPackage.h), then the node's
// DEVPKEY_Device_DriverInfPath becomes the INF's published name. On a "USBPRINT\" node the
// spooler then adds a queue named by the model on the device's USB port, once the machine's
// queue delay has passed on the clock. Scripted outcomes (system/FakeDevices.h) come first.
// Defined by the driver-package layer (platform_driverpackage).
BOOL DiInstallDevice(HWND hwndParent, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                     PSP_DRVINFO_DATA_W DriverInfoData, DWORD Flags, BOOL* NeedReboot);

namespace sys {
// What a list holds for DiInstallDevice: the device's instance id and the INF and model of the
// driver (given, or else the selected one). False with the Win32 error otherwise.
struct DeviceDriverChoice {
  std::string instanceId;
  std::u16string infPath;
  std::u16string model;
};
bool GetDeviceDriverChoice(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_DRVINFO_DATA_W driver, DeviceDriverChoice& out,
                           DWORD& error);
}  // namespace sys
