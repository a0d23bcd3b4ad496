/*
 * Takes the service from start to stop. ServiceMain registers the control handler, subscribes to
 * USB interface notifications, opens the devices already present, queues an idle work item and
 * reports running. A stop control only signals g_stopEvent; the wait registered on it queues a
 * worker, which runs StopUsbInstallService. A start error calls that same sequence directly, with
 * the error as exit code. The handles and flags at the top are shared between these threads.
 */
#include "UsbInstallService.h"

#include <atomic>

#include "UsbDeviceNotifications.h"
#include "system/cfgmgr32.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Heap.h"
#include "win32/SlimLock.h"
#include "win32/ThreadPool.h"
#include "win32/Wait.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

// GUID_DEVINTERFACE_USB_DEVICE.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr DWORD kPendingWaitHint = 30000;
constexpr DWORD kIdlePollMs = 2000;

std::atomic<SERVICE_STATUS_HANDLE> g_status{nullptr};
std::atomic<DWORD> g_checkPoint{1};
HCMNOTIFICATION g_interfaceNotification = nullptr;
HANDLE g_stopEvent = nullptr;
HANDLE g_stopWait = nullptr;
HANDLE g_workItemFinished = nullptr;
LONG volatile g_running = 0;   // bit 0: ServiceWorkItem runs
LONG volatile g_stopping = 0;  // bit 0: the stop sequence has begun

// Opens every present USB device interface, whatever its vendor: 0, or the mapped error.
DWORD OpenPresentDevices() {
  GUID cls = kUsbDeviceInterface;
  for (;;) {
    ULONG size = 0;
    CONFIGRET cr = CM_Get_Device_Interface_List_SizeW(&size, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) return CM_MapCrToWin32Err(cr, ERROR_INVALID_DATA);
    auto* list = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size * sizeof(WCHAR)));
    if (!list) return CM_MapCrToWin32Err(CR_OUT_OF_MEMORY, ERROR_INVALID_DATA);
    cr = CM_Get_Device_Interface_ListW(&cls, nullptr, list, size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr == CR_BUFFER_SMALL) {
      // The list grew since its size was asked for: ask again.
      TRACE_INFO("the interface list grew beyond %u characters: asking again", size);
      HeapFree(GetProcessHeap(), 0, list);
      continue;
    }
    // The list is a run of null-terminated paths closed by an empty one. Two paths of 50
    // characters give size 103: they start at 0 and 51, and the null at 102 ends the loop. With no
    // device the first character is null and nothing is opened.
    if (cr == CR_SUCCESS)
      for (const WCHAR* path = list; path < list + size && *path; path += wcslen(path) + 1) OpenDeviceAndRegister(path);
    HeapFree(GetProcessHeap(), 0, list);
    return cr == CR_SUCCESS ? ERROR_SUCCESS : CM_MapCrToWin32Err(cr, ERROR_INVALID_DATA);
  }
}

}  // namespace

void ReportServiceStatus(DWORD state, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = 0;
  // Start-pending accepts no stop control, so none can arrive before ServiceMain has created
  // g_stopEvent.
  if (state == SERVICE_START_PENDING) {
    status.dwControlsAccepted = 0;
  } else {
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  }
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status.dwCheckPoint = 0;
    status.dwWaitHint = 0;
  } else {
    // Not reset between runs: a first start takes 1, 2 and 3, a normal stop 4 and 5, and a later
    // start in the same process goes on from 6.
    status.dwCheckPoint = g_checkPoint++;
    status.dwWaitHint = kPendingWaitHint;
  }
  if (!SetServiceStatus(g_status, &status))
    TRACE_ERROR("SetServiceStatus(%u) failed (error %u)", state, GetLastError());
}

void ServiceCtrlHandler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  TRACE_INFO("stop requested");
  // Reported before the event is set; in the other order the worker could report stopped first and
  // this call would turn the state back to pending.
  ReportServiceStatus(SERVICE_STOP_PENDING, ERROR_SUCCESS);
  if (g_stopEvent) SetEvent(g_stopEvent);
}

void ServiceMain(DWORD, LPWSTR*) {
  DWORD error = ERROR_SUCCESS;
  InitializeUsbDeviceTable();
  InterlockedAnd(&g_stopping, 0);
  g_status = RegisterServiceCtrlHandlerW(kUsbInstallServiceName, ServiceCtrlHandler);
  if (!g_status) {
    error = GetLastError();
    TRACE_ERROR("RegisterServiceCtrlHandlerW failed (error %u)", error);
    StopUsbInstallService(error);
    return;
  }
  ReportServiceStatus(SERVICE_START_PENDING, ERROR_SUCCESS);

  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.Flags = 0;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = kUsbDeviceInterface;
  // Registered before the present devices are listed, so that a device arriving in between is not
  // missed.
  const CONFIGRET cr = CM_Register_Notification(&filter, nullptr, OnUsbDeviceNotification, &g_interfaceNotification);
  if (cr != CR_SUCCESS) {
    g_interfaceNotification = nullptr;
    error = CM_MapCrToWin32Err(cr, ERROR_INVALID_DATA);
    TRACE_ERROR("CM_Register_Notification failed (0x%x, error %u)", cr, error);
  } else {
    error = OpenPresentDevices();
    if (error != ERROR_SUCCESS) TRACE_ERROR("the present devices could not be listed (error %u)", error);
  }
  ReportServiceStatus(SERVICE_START_PENDING, ERROR_SUCCESS);

  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is manual-reset and stays signalled, so without WT_EXECUTEONLYONCE the callback
  // would run again and again.
  const bool waiting =
      g_stopEvent && RegisterWaitForSingleObject(&g_stopWait, g_stopEvent, OnStopEventSignalled, nullptr, INFINITE,
                                                 WT_EXECUTEINPERSISTENTTHREAD | WT_EXECUTEONLYONCE);
  DWORD eventError = waiting ? ERROR_SUCCESS : GetLastError();
  if (!waiting) g_stopWait = nullptr;
  g_workItemFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_workItemFinished && eventError == ERROR_SUCCESS) eventError = GetLastError();
  if (waiting && g_workItemFinished) {
    ReportServiceStatus(SERVICE_START_PENDING, ERROR_SUCCESS);
    QueueUserWorkItem(ServiceWorkItem, nullptr, WT_EXECUTELONGFUNCTION);
    ReportServiceStatus(SERVICE_RUNNING, ERROR_SUCCESS);
    TRACE_INFO("running");
  } else {
    error = eventError;
    TRACE_ERROR("the stop event could not be set up (error %u)", error);
  }
  // A failed registration or listing does not cut the start short: the service reports running
  // first and stops here, so a refused registration ends with exit code 5.
  if (error != ERROR_SUCCESS) StopUsbInstallService(error);
}

DWORD ServiceWorkItem(LPVOID) {
  InterlockedOr(&g_running, 1);
  while (__atomic_load_n(&g_running, __ATOMIC_SEQ_CST) & 1) {
    TouchUsbDeviceTable();
    Sleep(kIdlePollMs);
  }
  SetEvent(g_workItemFinished);
  return 0;
}

// The stop sequence can block for seconds, so a worker runs it and the persistent wait thread
// stays free.
void OnStopEventSignalled(PVOID, BOOLEAN) { QueueUserWorkItem(StopServiceWorkItem, nullptr, WT_EXECUTEDEFAULT); }

DWORD StopServiceWorkItem(LPVOID) {
  StopUsbInstallService(ERROR_SUCCESS);
  return 0;
}

void StopUsbInstallService(DWORD exitCode) {
  if (!g_status) return;
  // A start error stops a service that already reported running: its stop control must not run
  // the sequence a second time (the events and the table would be released twice).
  if (InterlockedOr(&g_stopping, 1) & 1) return;
  ReportServiceStatus(SERVICE_STOP_PENDING, exitCode);
  // InterlockedAnd returns the old value: a set bit means the idle item was looping, and the wait
  // lasts until its current pause of up to 2000 ms ends.
  if (InterlockedAnd(&g_running, ~1) & 1) WaitForSingleObject(g_workItemFinished, INFINITE);
  if (g_interfaceNotification) {
    // Returns only once running callbacks have ended, so none of them overlaps the drain below.
    // For the same reason this sequence must not run inside such a callback: it would wait for
    // itself.
    CM_Unregister_Notification(g_interfaceNotification);
    g_interfaceNotification = nullptr;
  }
  DrainUsbDeviceTable();
  WaitForPendingUnregistrations();
  if (g_stopWait) {
    UnregisterWait(g_stopWait);
    g_stopWait = nullptr;
  }
  if (g_stopEvent) CloseHandle(g_stopEvent);
  if (g_workItemFinished) CloseHandle(g_workItemFinished);
  g_stopEvent = g_workItemFinished = nullptr;
  TRACE_INFO("stopped (exit code %u)", exitCode);
  // Stays last: after this report the dispatcher may return and the process end.
  ReportServiceStatus(SERVICE_STOPPED, exitCode);
}
