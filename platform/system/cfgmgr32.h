// The configuration manager over the machine's device tree (MachineState.h): device nodes by
// instance id (present, or phantom ones too), their ids and hardware ids, and the lists of
// device interface paths of an interface class. Buffers too small get CR_BUFFER_SMALL with the
// size wanted and nothing written past them.
#pragma once

#include "com/Unknwn.h"
#include "win32/WinTypes.h"

using CONFIGRET = DWORD;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using DEVINSTID_W = WCHAR*;
using PZZWSTR = WCHAR*;
using PULONG = ULONG*;

constexpr CONFIGRET CR_SUCCESS = 0x00000000;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;
constexpr CONFIGRET CR_FAILURE = 0x00000013;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x0000001A;
constexpr CONFIGRET CR_INVALID_DATA = 0x0000001F;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x00000025;

constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x00000000;
constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 0x00000001;

constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x00000000;
constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x00000001;

constexpr ULONG CM_DRP_DEVICEDESC = 0x00000001;
constexpr ULONG CM_DRP_HARDWAREID = 0x00000002;
constexpr ULONG CM_DRP_FRIENDLYNAME = 0x0000000D;

// The node of an instance id (ids compare without case): present nodes only, or with
// CM_LOCATE_DEVNODE_PHANTOM phantom ones too; CR_NO_SUCH_DEVNODE otherwise.
CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
// The node's instance id (BufferLen in characters, the terminator included).
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, WCHAR* Buffer, ULONG BufferLen, ULONG ulFlags);
// CM_DRP_HARDWAREID (REG_MULTI_SZ), CM_DRP_DEVICEDESC and CM_DRP_FRIENDLYNAME (REG_SZ); lengths
// in bytes. A node without the property: CR_NO_SUCH_VALUE.
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG ulFlags);
// The size in characters of the multi-string list of the interface paths of the class (of one
// node when pDeviceID is given; present interfaces only with CM_GET_DEVICE_INTERFACE_LIST_PRESENT).
CONFIGRET CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                             ULONG ulFlags);
// The list itself; CR_BUFFER_SMALL when it no longer fits (it grew since the size query).
CONFIGRET CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID, PZZWSTR Buffer,
                                        ULONG BufferLen, ULONG ulFlags);
