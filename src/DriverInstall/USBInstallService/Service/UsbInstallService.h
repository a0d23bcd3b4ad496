// The USB install service "OrvantaUSBInstall": its service main routine, control handler, status
// reports and the order of start and stop. While it runs it follows the USB device interfaces of
// the machine (UsbDeviceNotifications.h) and installs every USB printer of the driver that
// arrives.
//
// Threads: the dispatcher's (the control handler), the service main routine's, the thread-pool
// threads of the configuration manager's callbacks, the persistent wait thread of the stop event,
// and worker threads for the idle work item, the unregistrations and the stop sequence.
#pragma once

#include "system/winsvc.h"
#include "win32/WinTypes.h"

inline constexpr char16_t kUsbInstallServiceName[] = u"OrvantaUSBInstall";

void ServiceMain(DWORD argc, LPWSTR* argv);
void ServiceCtrlHandler(DWORD control);
// SetServiceStatus with the state's accepted controls, check point and wait hint.
void ReportServiceStatus(DWORD state, DWORD exitCode);
// The stop sequence; it runs once per start of the service (a second caller returns at once).
void StopUsbInstallService(DWORD exitCode);

DWORD ServiceWorkItem(LPVOID context);
void OnStopEventSignalled(PVOID context, BOOLEAN timedOut);
DWORD StopServiceWorkItem(LPVOID context);
