// The configuration manager over the machine's device tree (MachineState.h): device nodes by
// instance id (present, or phantom ones too), the tree of present nodes under the root node
// "HTREE\ROOT\0", their ids, registry and device properties, the lists of device instance ids by
// enumerator and of device interface paths of an interface class, and the uninstalling of a node.
// Buffers too small get CR_BUFFER_SMALL with the size wanted and nothing written past them.
#pragma once

#include "com/Unknwn.h"
#include "win32/WinTypes.h"

using CONFIGRET = DWORD;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using DEVINSTID_W = WCHAR*;
using PZZWSTR = WCHAR*;
using PULONG = ULONG*;
using PCZZWSTR = const WCHAR*;
using DEVPROPTYPE = ULONG;

// A device property's key: its property set and its number in the set.
struct DEVPROPKEY {
  GUID fmtid;
  ULONG pid;
};
inline bool operator==(const DEVPROPKEY& a, const DEVPROPKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

// Device property types.
constexpr DEVPROPTYPE DEVPROP_TYPE_EMPTY = 0x00000000;
constexpr DEVPROPTYPE DEVPROP_TYPE_UINT32 = 0x00000007;
constexpr DEVPROPTYPE DEVPROP_TYPE_GUID = 0x0000000D;
constexpr DEVPROPTYPE DEVPROP_TYPE_STRING = 0x00000012;
constexpr DEVPROPTYPE DEVPROP_TYPE_STRING_LIST = 0x00002012;

// The device properties every node has from its record (more come with the record's own list).
inline constexpr DEVPROPKEY DEVPKEY_Device_DeviceDesc = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};
inline constexpr DEVPROPKEY DEVPKEY_Device_Manufacturer = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 13};
inline constexpr DEVPROPKEY DEVPKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

constexpr CONFIGRET CR_SUCCESS = 0x00000000;
constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x00000002;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;
constexpr CONFIGRET CR_FAILURE = 0x00000013;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x0000001A;
constexpr CONFIGRET CR_INVALID_DATA = 0x0000001F;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x00000025;
constexpr CONFIGRET CR_REMOVE_VETOED = 0x00000017;
constexpr CONFIGRET CR_ACCESS_DENIED = 0x00000033;

constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x00000000;
constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 0x00000001;

constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x00000000;
constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x00000001;

constexpr ULONG CM_DRP_DEVICEDESC = 0x00000001;
constexpr ULONG CM_DRP_HARDWAREID = 0x00000002;
constexpr ULONG CM_DRP_MFG = 0x0000000C;
constexpr ULONG CM_DRP_FRIENDLYNAME = 0x0000000D;

constexpr ULONG CM_GETIDLIST_FILTER_NONE = 0x00000000;
constexpr ULONG CM_GETIDLIST_FILTER_ENUMERATOR = 0x00000001;

// The node of an instance id (ids compare without case): present nodes only, or with
// CM_LOCATE_DEVNODE_PHANTOM phantom ones too; CR_NO_SUCH_DEVNODE otherwise.
CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
// The node's instance id (BufferLen in characters, the terminator included).
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, WCHAR* Buffer, ULONG BufferLen, ULONG ulFlags);
// CM_DRP_HARDWAREID (REG_MULTI_SZ), CM_DRP_DEVICEDESC, CM_DRP_MFG and CM_DRP_FRIENDLYNAME (REG_SZ,
// or the type the node's record gives its friendly name); lengths in bytes. A node without the
// property: CR_NO_SUCH_VALUE.
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG ulFlags);
// The size in characters of the multi-string list of the interface paths of the class (of one
// node when pDeviceID is given; present interfaces only with CM_GET_DEVICE_INTERFACE_LIST_PRESENT).
CONFIGRET CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                             ULONG ulFlags);
// The list itself; CR_BUFFER_SMALL when it no longer fits (it grew since the size query).
CONFIGRET CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID, PZZWSTR Buffer,
                                        ULONG BufferLen, ULONG ulFlags);

// The node's parent (the root's: CR_NO_SUCH_DEVNODE), its first child and its next sibling among
// the present nodes (none: CR_NO_SUCH_DEVNODE). A node whose parent is not given is a child of
// the root.
CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);

// The size in characters of the multi-string list of the instance ids of every node, present or
// phantom (with CM_GETIDLIST_FILTER_ENUMERATOR only those whose leading parts are the filter's
// parts: "USB" or "USB\VID_2B4C&PID_0310"; letters compared without case).
CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG pulLen, const WCHAR* pszFilter, ULONG ulFlags);
// The list itself; CR_BUFFER_SMALL when it no longer fits (it grew since the size query).
CONFIGRET CM_Get_Device_ID_ListW(const WCHAR* pszFilter, PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags);

// The keys of the node's device properties (PropertyKeyCount in keys, in and out).
CONFIGRET CM_Get_DevNode_Property_Keys(DEVINST dnDevInst, DEVPROPKEY* PropertyKeyArray, PULONG PropertyKeyCount,
                                       ULONG ulFlags);
// One device property with its type; PropertyBufferSize in bytes, in and out. A node without the
// property: CR_NO_SUCH_VALUE.
CONFIGRET CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                   BYTE* PropertyBuffer, PULONG PropertyBufferSize, ULONG ulFlags);

// Removes the node (present or phantom) and all its descendants from the machine's devices; the
// interfaces of present ones announce their removal.
CONFIGRET CM_Uninstall_DevNode(DEVINST dnDevInst, ULONG ulFlags);

// The Win32 error of a CONFIGRET; `DefaultErr` for one without its own.
DWORD CM_MapCrToWin32Err(CONFIGRET CmReturnCode, DWORD DefaultErr);

// Waits until the device tree has no pending install event: a present node whose setup has not
// run yet (it has no setup class). WAIT_OBJECT_0 when there is none, WAIT_TIMEOUT when one is
// still pending after dwTimeout milliseconds of the clock (0 looks once and returns at once;
// INFINITE waits without a limit).
DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout);

// Configuration-manager notifications: for the arrival and removal of the device interfaces of a
// class (or of every class), and for the events of a device a handle from CreateFileW of an
// interface path is open on. Each registration's callback runs on a thread-pool thread of the
// registering process, one event after the other in the order the machine's device journal gives
// them (possibly before CM_Register_Notification has returned the handle); different
// registrations run side by side. Events journalled before a registration are not its.
// A surprise removal (the node unplugged) sends CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE to the
// handle registrations on its interfaces and the interface removal to the interface
// registrations; a safe removal (sys::EjectDevice, MachineState.h) first sends
// CM_NOTIFY_ACTION_DEVICEQUERYREMOVE and then either CM_NOTIFY_ACTION_DEVICEREMOVEPENDING and the
// removal, or CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED.
using HCMNOTIFICATION = void*;
using PHCMNOTIFICATION = HCMNOTIFICATION*;

enum CM_NOTIFY_FILTER_TYPE : DWORD {
  CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
  CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE = 1,
  CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE = 2,
};

enum CM_NOTIFY_ACTION : DWORD {
  CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
  CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL = 1,
  CM_NOTIFY_ACTION_DEVICEQUERYREMOVE = 2,
  CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED = 3,
  CM_NOTIFY_ACTION_DEVICEREMOVEPENDING = 4,
  CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE = 5,
  CM_NOTIFY_ACTION_DEVICECUSTOMEVENT = 6,
};

constexpr DWORD CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES = 0x00000001;
constexpr ULONG MAX_DEVICE_ID_LEN = 200;

typedef struct _CM_NOTIFY_FILTER {
  DWORD cbSize;
  DWORD Flags;
  CM_NOTIFY_FILTER_TYPE FilterType;
  DWORD Reserved;
  union {
    struct {
      GUID ClassGuid;
    } DeviceInterface;
    struct {
      HANDLE hTarget;
    } DeviceHandle;
    struct {
      WCHAR InstanceId[MAX_DEVICE_ID_LEN];
    } DeviceInstance;
  } u;
} CM_NOTIFY_FILTER, *PCM_NOTIFY_FILTER;

typedef struct _CM_NOTIFY_EVENT_DATA {
  CM_NOTIFY_FILTER_TYPE FilterType;
  DWORD Reserved;
  union {
    struct {
      GUID ClassGuid;
      WCHAR SymbolicLink[1];
    } DeviceInterface;
    struct {
      GUID EventGuid;
      LONG NameOffset;
      DWORD DataSize;
      BYTE Data[1];
    } DeviceHandle;
    struct {
      WCHAR InstanceId[1];
    } DeviceInstance;
  } u;
} CM_NOTIFY_EVENT_DATA, *PCM_NOTIFY_EVENT_DATA;

static_assert(sizeof(CM_NOTIFY_FILTER) == 416, "the filter has Windows' size");

using PCM_NOTIFY_CALLBACK = DWORD (*)(HCMNOTIFICATION hNotify, PVOID Context, CM_NOTIFY_ACTION Action,
                                      PCM_NOTIFY_EVENT_DATA EventData, DWORD EventDataSize);

// CR_INVALID_POINTER for a null filter, callback or out pointer; CR_INVALID_DATA for a filter of
// another size, type or flags, or a handle that is no device handle of an interface path (device
// instance filters are not offered here); CR_ACCESS_DENIED while the machine refuses
// notification registrations (MachineState::refuseNotifications).
CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                   PHCMNOTIFICATION pNotifyContext);
// Ends a registration: events not yet delivered are dropped, and a callback of it that runs on
// another thread is waited for, so once it returns no callback of the registration runs (called
// from the registration's own callback it cannot wait: on Windows that deadlocks, here the running
// callback is simply the last). CR_INVALID_DATA for a handle that is no registration.
CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION NotifyContext);
