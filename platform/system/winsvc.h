// The service control manager. There is no manager process: the calls work on the services'
// records, which every process of the machine root shares.
//
// A service's record is its registry key HKLM "SYSTEM\CurrentControlSet\Services\<name>" (Type,
// Start, ErrorControl, ImagePath, DisplayName, ObjectName). Its running state lies beside it in
// <machine root>/services/<name>.state (process id and start time, the last status reported, the
// processes holding handles to it), and a running service's process listens for controls on
// <machine root>/services/<name>.sock (mode 0600): one length-prefixed, bounded frame per control
// and one answer (ServiceControlFrames.h).
//
// A service's start triggers (ChangeServiceConfig2W, SERVICE_CONFIG_TRIGGER_INFO) lie in its
// record's subkey "TriggerInfo", one subkey per trigger ("0", "1", ...) with "Type", "Action",
// "Guid" (the subtype's 16 bytes) and each data item as "Data<n>" (its bytes, as given) and
// "DataType<n>". A device-interface arrival (a device plugged in, MachineState.h) starts a stopped
// service, as StartServiceW does, when one of its SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL
// triggers with the SERVICE_TRIGGER_ACTION_SERVICE_START action has the interface's class as its
// subtype and a string data item that equals, letters compared without case, a hardware id of the
// device that exposes the interface. The start is journalled ("service <name> triggered by
// <interface path>").
//
// StartServiceW splits ImagePath by the Windows rules, finds its program as CreateProcessW does
// and starts it in session 0, detached from the caller (it outlives it); it returns once the
// program's dispatcher has connected (StartServiceCtrlDispatcherW), else ERROR_SERVICE_REQUEST_TIMEOUT
// after 30 s. A service process that ended without reporting SERVICE_STOPPED is reported stopped.
// Every status report is journalled ("service <name> <state> ...", MachineState.h).
//
// A machine root holds the service "Spooler" from the first use of its manager, as Windows ships
// it: own process, automatic start, "C:\Windows\system32\spoolsv.exe" (the platform's spooler
// daemon), display name "Print Spooler".
#pragma once

#include "com/Unknwn.h"
#include "win32/WinError.h"
#include "win32/WinTypes.h"

using SC_HANDLE = void*;
using SERVICE_STATUS_HANDLE = void*;

// Manager and service access rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE = 0x00010000;  // the standard DELETE right
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types, start types, error controls.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
constexpr DWORD SERVICE_WIN32 = 0x00000030;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls, and the controls a service accepts.
constexpr DWORD SERVICE_CONTROL_STOP = 0x00000001;
constexpr DWORD SERVICE_CONTROL_PAUSE = 0x00000002;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 0x00000003;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 0x00000004;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 0x00000005;
constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 0x00000006;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 0x0000000B;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x00000004;
constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x00000008;

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD dwNumServicesArgs, LPWSTR* lpServiceArgVectors);
using LPHANDLER_FUNCTION = void (*)(DWORD dwControl);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);

typedef struct _SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

// The manager of the local machine (lpMachineName null or empty; another machine:
// RPC_S_SERVER_UNAVAILABLE).
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// ERROR_SERVICE_EXISTS for a name in use, ERROR_SERVICE_MARKED_FOR_DELETE while a deleted service
// of that name is still there, ERROR_INVALID_NAME for an empty name or one with a slash.
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR lpPassword);
// ERROR_SERVICE_DOES_NOT_EXIST; ERROR_SERVICE_MARKED_FOR_DELETE for a deleted one still there.
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_FILE_NOT_FOUND (no program), ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_REQUEST_TIMEOUT (the program did not connect within 30 s, or ended first).
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
// Sends a control and returns the status the service reported last: ERROR_SERVICE_NOT_ACTIVE (not
// running), ERROR_SERVICE_CANNOT_ACCEPT_CTRL (a control it does not accept now),
// ERROR_INVALID_SERVICE_CONTROL (no such control), ERROR_SERVICE_REQUEST_TIMEOUT (no answer of
// its handler within 30 s).
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
// Marks the service for deletion; it is removed once it is stopped and every handle to it is
// closed. ERROR_SERVICE_MARKED_FOR_DELETE the second time.
BOOL DeleteService(SC_HANDLE hService);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// ChangeServiceConfig2W and QueryServiceConfig2W: the service's start triggers.
constexpr DWORD SERVICE_CONFIG_TRIGGER_INFO = 8;
constexpr DWORD SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL = 1;
constexpr DWORD SERVICE_TRIGGER_ACTION_SERVICE_START = 1;
constexpr DWORD SERVICE_TRIGGER_ACTION_SERVICE_STOP = 2;
constexpr DWORD SERVICE_TRIGGER_DATA_TYPE_BINARY = 1;
constexpr DWORD SERVICE_TRIGGER_DATA_TYPE_STRING = 2;

typedef struct _SERVICE_TRIGGER_SPECIFIC_DATA_ITEM {
  DWORD dwDataType;
  DWORD cbData;
  BYTE* pData;
} SERVICE_TRIGGER_SPECIFIC_DATA_ITEM, *PSERVICE_TRIGGER_SPECIFIC_DATA_ITEM;

typedef struct _SERVICE_TRIGGER {
  DWORD dwTriggerType;
  DWORD dwAction;
  GUID* pTriggerSubtype;
  DWORD cDataItems;
  PSERVICE_TRIGGER_SPECIFIC_DATA_ITEM pDataItems;
} SERVICE_TRIGGER, *PSERVICE_TRIGGER;

typedef struct _SERVICE_TRIGGER_INFO {
  DWORD cTriggers;
  PSERVICE_TRIGGER pTriggers;
  BYTE* pReserved;
} SERVICE_TRIGGER_INFO, *PSERVICE_TRIGGER_INFO;

// Replaces the service's triggers with those of the SERVICE_TRIGGER_INFO (none: the triggers are
// removed). ERROR_ACCESS_DENIED without SERVICE_CHANGE_CONFIG, ERROR_INVALID_LEVEL for another
// level, ERROR_INVALID_PARAMETER for a null record, a trigger without its subtype or a data item
// whose bytes are missing (the triggers are then left as they were).
BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);
// Writes the triggers as one SERVICE_TRIGGER_INFO whose pointers lead into the buffer (the
// subtypes and the data items' bytes as they were given). ERROR_INSUFFICIENT_BUFFER with the size
// needed in *pcbBytesNeeded when the buffer is too small; ERROR_ACCESS_DENIED without
// SERVICE_QUERY_CONFIG; ERROR_INVALID_LEVEL for another level.
BOOL QueryServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded);

// The service side. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a process that StartServiceW did
// not start. Runs each ServiceMain of the table that was started on its own thread and the
// controls on the calling thread, and returns when every started service reported STOPPED.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable);
// ERROR_SERVICE_DOES_NOT_EXIST for a name outside the dispatcher's table.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);
