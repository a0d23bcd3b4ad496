// The end-to-end setup of the tests that reach the language monitor through the print system: an
// empty spooler store, the user-interface stand-in, the monitor registered for the driver
// "Orvanta", the queue "Orvanta" with bidirectional support on a port whose printer is the
// emulator, and the spooler service of this process; TearDown stops the service, then the printer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MonitorEntry.h"
#include "MonitorModules_testhelper.h"
#include "TestPrinter_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"

namespace monitortest {

inline constexpr char16_t kSpoolerQueue[] = u"Orvanta";

class MonitorSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = spooler::SpoolerStore::DatabasePath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    InstallUiModule(true);
  }
  void TearDown() override {
    spooler::SpoolerService::Stop();
    printer.Stop();
  }

  // The monitor, its driver and the queue on `port` (which the test has added), then the service.
  void StartSpooler(const std::u16string& port, const spooler::SpoolerOptions& options) {
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kLanguageMonitorName, kLanguageMonitorModule), ERROR_SUCCESS);
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.monitor = kLanguageMonitorName;
    ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    spooler::PrinterRecord queue;
    queue.name = kSpoolerQueue;
    queue.ports = port;
    queue.driver = u"Orvanta";
    queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
    ASSERT_EQ(spooler::SpoolerStore::AddPrinter(queue), ERROR_SUCCESS);
    ASSERT_EQ(spooler::SpoolerService::Start(options), ERROR_SUCCESS);
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
};

}  // namespace monitortest
