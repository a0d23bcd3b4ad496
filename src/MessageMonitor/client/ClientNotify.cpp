/*
 * Keeps one notification registration per queue of the driver and renews them when an event says
 * so. RunClientNotify creates the events, then loops: it registers the queues into a fresh list,
 * waits, and drops the list again before the next pass or the end. The list owns a handle and one
 * callback reference per entry, so each list that was filled, even partly, must go through
 * UnregisterPrinterNotifications. The upgrade event also leads to new default settings for some
 * queues.
 */
#include "ClientNotify.h"

#include "MessageMonitor/NotificationDocuments.h"
#include "com/OleAuto.h"
#include "common/DriverUpgrade.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "spooler/winspool.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/LocalMemory.h"
#include "win32/Wait.h"

namespace {

constexpr DWORD kEnumFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NETWORK;

// The printers at level 2 in a LocalAlloc block (the caller frees it); null, traced, on failure
// or when there is no printer.
PRINTER_INFO_2W* EnumeratePrinters(DWORD& count) {
  count = 0;
  DWORD needed = 0;
  // The first call has no buffer and only asks for the size; failing with
  // ERROR_INSUFFICIENT_BUFFER is its normal outcome when there are printers.
  if (!EnumPrintersW(kEnumFlags, nullptr, 2, nullptr, 0, &needed, &count) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    TRACE_ERROR("EnumPrintersW failed (%u)", GetLastError());
    return nullptr;
  }
  if (needed == 0) {
    TRACE_INFO("there is no printer");
    return nullptr;
  }
  // The block holds the structures and the strings they point to, so names must be copied before
  // it is freed.
  auto* printers = static_cast<PRINTER_INFO_2W*>(LocalAlloc(LPTR, needed));
  if (!printers) {
    TRACE_ERROR("no memory for %u bytes of printers", needed);
    return nullptr;
  }
  if (!EnumPrintersW(kEnumFlags, nullptr, 2, reinterpret_cast<LPBYTE>(printers), needed, &needed, &count)) {
    TRACE_ERROR("EnumPrintersW failed (%u)", GetLastError());
    LocalFree(printers);
    return nullptr;
  }
  if (count == 0) {
    TRACE_INFO("there is no printer");
    LocalFree(printers);
    return nullptr;
  }
  return printers;
}

bool IsDriverPrinter(const PRINTER_INFO_2W& printer) {
  return printer.pDriverName && std::u16string_view(printer.pDriverName) == kClientDriverName;
}

}  // namespace

// Success is judged by the handle, which is null after a failure. The caller keeps its callback
// reference either way and must release it when this returns false.
bool RegisterPrinterForNotifications(const std::u16string& printerName, HANDLE& handle,
                                     CPrintOEMAsyncNotifyCallback* callback) {
  // A copy that can be changed, since the call takes a non-const pointer and the shared identifier
  // is a constant.
  GUID type = MessageBoxNotificationType;
  handle = nullptr;
  const HRESULT hr =
      RegisterForPrintAsyncNotifications(printerName.c_str(), &type, kPerUser, kBiDirectional, callback, &handle);
  TRACE_INFO(u"RegisterForPrintAsyncNotifications(%s): 0x%08X", printerName.c_str(), static_cast<unsigned>(hr));
  if (FAILED(hr)) handle = nullptr;
  return handle != nullptr;
}

// All or nothing for the caller: true means that each queue of the driver is registered and that
// there is at least one. After false the list may hold the queues registered before the failing
// one, so the caller still has to unregister it.
bool RegisterForPrinterNotifications(RegistrationList& list) {
  DWORD count = 0;
  PRINTER_INFO_2W* printers = EnumeratePrinters(count);
  if (!printers) return false;
  bool result = true;
  for (DWORD i = 0; i < count; ++i) {
    if (!IsDriverPrinter(printers[i])) continue;
    const std::u16string name = printers[i].pPrinterName ? printers[i].pPrinterName : u"";
    auto* callback = new CPrintOEMAsyncNotifyCallback();
    HANDLE handle = nullptr;
    if (!RegisterPrinterForNotifications(name, handle, callback)) {
      // This callback never reached the list, so nobody else would release the reference made by
      // new.
      callback->Release();
      TRACE_ERROR(u"%s cannot be registered", name.c_str());
      result = false;
      break;
    }
    list.push_back({name, handle, callback});
  }
  LocalFree(printers);
  if (result && list.empty()) {
    TRACE_INFO("no printer of the driver");
    result = false;
  }
  return result;
}

void UnregisterPrinterNotifications(RegistrationList& list) {
  for (PrinterRegistration& entry : list) {
    const HRESULT hr = UnRegisterForPrintAsyncNotifications(entry.handle);
    if (FAILED(hr))
      TRACE_ERROR(u"UnRegisterForPrintAsyncNotifications(%s) failed (0x%08X)", entry.printerName.c_str(),
                  static_cast<unsigned>(hr));
    if (entry.callback) {
      entry.callback->Release();
    } else {
      TRACE_ERROR(u"%s has no callback", entry.printerName.c_str());
    }
  }
  list.clear();
  list.shrink_to_fit();
}

void HandleDriverUpgrade() {
  DWORD count = 0;
  PRINTER_INFO_2W* printers = EnumeratePrinters(count);
  if (!printers) return;
  const std::u16string settings = GetPrinterSettingsFilePath();
  for (DWORD i = 0; i < count; ++i) {
    if (!IsDriverPrinter(printers[i]) || !printers[i].pPrinterName) continue;
    int engine = 0;
    // A queue without the entry is meant to keep the 0 set above and so be skipped; only the value
    // 1 goes on.
    ReadIniInt(settings, printers[i].pPrinterName, u"PrintEngine", engine);
    if (engine != 1) continue;
    // The routine takes both texts over.
    UpdatePrinterDefaultDevmode(SysAllocString(printers[i].pPrinterName), SysAllocString(u"ISO ID-1 Retransfer"));
  }
  LocalFree(printers);
}

HANDLE OpenDriverUpgradeEvent() {
  HANDLE event = CreateDriverUpgradeEvent();
  if (!event) TRACE_ERROR(u"CreateEventW(%s) failed (%u)", kDriverUpgradeEvent, GetLastError());
  return event;
}

void RunClientNotify() {
  HANDLE events[3] = {};
  // Auto-reset, so one signal causes one pass of the loop. The events exist before the first
  // registration, so a signal that arrives while registering stays pending until the wait.
  events[0] = CreateEventW(nullptr, FALSE, FALSE, kPrinterChangeEvent);
  if (!events[0]) {
    TRACE_ERROR(u"CreateEventW(%s) failed (%u)", kPrinterChangeEvent, GetLastError());
    return;
  }
  events[1] = CreateEventW(nullptr, FALSE, FALSE, kPrinterDisplayExitEvent);
  if (!events[1]) {
    TRACE_ERROR(u"CreateEventW(%s) failed (%u)", kPrinterDisplayExitEvent, GetLastError());
    CloseHandle(events[0]);
    return;
  }
  events[2] = OpenDriverUpgradeEvent();
  // The upgrade event is optional. It has the last place in the array, so without it the wait
  // simply covers the first two.
  const DWORD waited = events[2] ? 3 : 2;
  auto closeEvents = [&] {
    for (HANDLE& event : events) {
      if (event) CloseHandle(event);
      event = nullptr;
    }
  };
  bool ready = false;
  for (;;) {
    // A new list per pass; the branches below empty it before the loop goes round, so no queue is
    // registered twice.
    RegistrationList list;
    if (!RegisterForPrinterNotifications(list)) {
      UnregisterPrinterNotifications(list);
      closeEvents();
      return;
    }
    if (!ready) {
      // The program that started the client waits until it is ready for input.
      sys::ReportInputIdle();
      ready = true;
    }
    const DWORD result = WaitForMultipleObjects(waited, events, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
      TRACE_INFO("the printers changed: registering again");
      // Queues are not compared with the earlier set: everything is dropped, and the next pass
      // enumerates again.
      UnregisterPrinterNotifications(list);
    } else if (result == WAIT_OBJECT_0 + 1) {
      TRACE_INFO("told to end");
      closeEvents();
      UnregisterPrinterNotifications(list);
      return;
    } else if (result == WAIT_OBJECT_0 + 2 && waited == 3) {
      TRACE_INFO("the driver was upgraded");
      HandleDriverUpgrade();
      UnregisterPrinterNotifications(list);
    } else {
      TRACE_ERROR("WaitForMultipleObjects failed (%u, %u)", result, GetLastError());
      closeEvents();
      UnregisterPrinterNotifications(list);
      return;
    }
  }
}
