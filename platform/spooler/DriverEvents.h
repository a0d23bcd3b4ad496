// The printer and driver events the print system hands a queue's driver, in the process that
// makes the change: a new queue (PRINTER_EVENT_INITIALIZE), a changed one (level 2:
// PRINTER_EVENT_CONFIGURATION_CHANGE, or PRINTER_EVENT_ATTRIBUTES_CHANGED when only its
// attributes changed), a deleted one (PRINTER_EVENT_DELETE, before it goes), a new driver
// (DRIVER_EVENT_INITIALIZE), a driver replaced with APD_COPY_NEW_FILES (an upgrade of each of its
// queues) and a deleted driver (DRIVER_EVENT_DELETE, before it goes). The printer class driver
// installs the handlers when it is loaded; without them the events go nowhere.
#pragma once

#include <string>

#include "spooler/SpoolerStore.h"
#include "win32/WinTypes.h"

namespace spooler {

// PRINTER_EVENT_ATTRIBUTES_CHANGED's lParam.
struct PRINTER_EVENT_ATTRIBUTES_INFO {
  DWORD cbSize;
  DWORD dwOldAttributes;
  DWORD dwNewAttributes;
};

struct DriverEventHandlers {
  void (*printerEvent)(const std::u16string& printer, INT event, DWORD flags, LPARAM lParam) = nullptr;
  void (*driverEvent)(const DriverRecord& driver, DWORD event) = nullptr;
  void (*upgradePrinter)(const std::u16string& printer, const std::u16string& oldDriverDirectory) = nullptr;
};

void SetDriverEventHandlers(const DriverEventHandlers& handlers);
const DriverEventHandlers& CurrentDriverEventHandlers();

}  // namespace spooler
