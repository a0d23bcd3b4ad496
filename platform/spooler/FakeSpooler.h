// Test double of the spooler for other layers' and the product's tests: seeds queues with their
// ports and driver, and the driver directory, in the test's own machine root. The store is the
// real one, so code under test goes through the ordinary spooler calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"

namespace spooler {

struct FakeQueue {
  std::u16string name;
  std::u16string ports = u"USB001";  // comma-separated; each port is created when missing
  std::u16string driver = u"Orvanta";
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  std::u16string portMonitor = u"USB Monitor";
  std::u16string device = u"";           // the ports' device (a USB port's socket or node), or empty
  std::u16string languageMonitor = u"";  // the driver's language monitor, or empty for none
};

// Installs the queue, creating its ports and driver when the store lacks them. Returns the
// store's error code (ERROR_SUCCESS when installed).
inline DWORD InstallFakeQueue(const FakeQueue& queue) {
  std::u16string_view list = queue.ports;
  while (!list.empty()) {
    std::size_t comma = list.find(u',');
    std::u16string port(list.substr(0, comma));
    list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
    PortRecord existing;
    if (!port.empty() && SpoolerStore::GetPort(port, existing) != ERROR_SUCCESS) {
      // A USB port gets its port key too, as the USB monitor's own installation makes it.
      DWORD e = queue.portMonitor == kUsbMonitor ? AddUsbPort(port, queue.device, u"")
                                                 : SpoolerStore::AddPort({port, queue.portMonitor, u"", queue.device});
      if (e) return e;
    }
  }
  DriverRecord driver;
  if (SpoolerStore::GetDriver(queue.driver, kDefaultEnvironment, driver) != ERROR_SUCCESS) {
    driver.name = queue.driver;
    driver.monitor = queue.languageMonitor;
    if (DWORD e = SpoolerStore::AddDriver(driver)) return e;
  }
  PrinterRecord printer;
  printer.name = queue.name;
  printer.ports = queue.ports;
  printer.driver = queue.driver;
  printer.attributes = queue.attributes;
  return SpoolerStore::AddPrinter(printer);
}

// Leaves `count` pending jobs ("card") on the queue, as applications leave them in the spooler.
// Returns the store's error code of the first that fails (ERROR_SUCCESS when all were added).
inline DWORD AddFakeJobs(const std::u16string& queue, int count) {
  for (int i = 0; i < count; ++i) {
    JobRecord job;
    job.printer = queue;
    job.document = u"card";
    if (DWORD e = SpoolerStore::AddJob(job)) return e;
  }
  return ERROR_SUCCESS;
}

// Deletes every queue of the print system's store (a test's fresh start).
inline void RemoveAllQueues() {
  std::vector<PrinterRecord> printers;
  SpoolerStore::ListPrinters(printers);
  for (const auto& p : printers) SpoolerStore::DeletePrinter(p.name);
}

}  // namespace spooler
