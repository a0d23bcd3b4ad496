// Device installation (SetupAPI) over the machine's device state (MachineState.h): the (present)
// devices of a setup class or an enumerator, a device of an interface path, their instance ids,
// friendly name, description and hardware ids, and a property change that restarts a device
// (DIF_PROPERTYCHANGE with DICS_START), which the journal records as
// "setupapi restart <device description>", and the removal of a device (DIF_REMOVE: the node
// and its children leave the tree, journalled as "setupapi remove <instance id>").
#pragma once

#include "com/Unknwn.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

using HDEVINFO = void*;
using DI_FUNCTION = UINT;
using DEVINST = DWORD;

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;

constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0000000C;

constexpr DI_FUNCTION DIF_REMOVE = 0x00000005;
constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x00000012;
constexpr DWORD DICS_ENABLE = 0x00000001;
constexpr DWORD DICS_DISABLE = 0x00000002;
constexpr DWORD DICS_PROPCHANGE = 0x00000003;
constexpr DWORD DICS_START = 0x00000004;
constexpr DWORD DICS_STOP = 0x00000005;
constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x00000002;

// A path that names no device interface; a device that is no longer in the tree.
constexpr DWORD ERROR_NO_SUCH_DEVICE_INTERFACE = 0xE000020B;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;

// The network adapter setup class.
constexpr GUID GUID_DEVCLASS_NET = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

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

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
  WCHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// A list of the devices of the class (every class with DIGCF_ALLCLASSES), of the enumerator
// ("USB": instance ids beginning "USB\") when one is given, present ones only with
// DIGCF_PRESENT; INVALID_HANDLE_VALUE on failure.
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
