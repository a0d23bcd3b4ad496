// The end-to-end setup of the tests that reach the language monitor through the print system: an
// empty spooler store, the user-interface stand-in, the monitor registered for the driver
// "Orvanta", the queue "Orvanta" with bidirectional support on a port whose printer is the
// emulator, and the spooler service of this process; TearDown stops the service, then the printer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

// Spools one document of the RAW data type to the queue as an application does (StartDocPrinter,
// WritePrinter in pieces of 64 KiB, EndDocPrinter); its Windows job id, or 0 on failure.
inline DWORD SubmitDocument(const std::u16string& queue, const std::string& data,
                            const char16_t* document = u"Card job") {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(queue.c_str(), &h, &defaults)) return 0;
  DOC_INFO_1W doc{const_cast<LPWSTR>(document), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  for (std::size_t done = 0; id && done < data.size();) {
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(65536, data.size() - done)), written = 0;
    if (!WritePrinter(h, const_cast<char*>(data.data() + done), n, &written)) id = 0;
    done += written;
  }
  if (id && !EndDocPrinter(h)) id = 0;
  ClosePrinter(h);
  return id;
}

// The monitor registered for the driver "Orvanta" and the queue "Orvanta" with bidirectional
// support on `port` (which the test has added), in the spooler store.
inline void InstallMonitorQueue(const std::u16string& port) {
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
}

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
    ASSERT_NO_FATAL_FAILURE(InstallMonitorQueue(port));
    ASSERT_EQ(spooler::SpoolerService::Start(options), ERROR_SUCCESS);
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
};

}  // namespace monitortest
