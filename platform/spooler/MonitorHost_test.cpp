// The monitor host's loading of a language monitor, and the monitor's port functions over a
// scripted underlying port monitor.
#include "spooler/MonitorHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"

#include "spooler/FakePortMonitor_testhelper.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"

namespace {

using spooler::FakePortMonitor;
using spooler::LanguageMonitor;

// Deletes the whole key first, so a value left by another test, such as ShortTable, cannot spoil
// the load. A failed load is recorded and gives null, hence the callers' ASSERT_TRUE.
std::shared_ptr<LanguageMonitor> LoadTestMonitor() {
  std::u16string key = spooler::MonitorKeyPath(u"Test Language Monitor");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  EXPECT_EQ(spooler::RegisterLanguageMonitor(u"Test Language Monitor", u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
  std::shared_ptr<LanguageMonitor> monitor;
  EXPECT_EQ(LanguageMonitor::Load(u"Test Language Monitor", monitor), ERROR_SUCCESS);
  return monitor;
}

// Calls the monitor's table directly, without MonitorPort. The table is passed apart from the fake
// so that a test can hand in an altered one; after a null result the caller reads the reason with
// GetLastError.
HANDLE OpenPortEx(LanguageMonitor& m, FakePortMonitor& fake, LPMONITOR2 table) {
  std::u16string port = u"USB001", printer = u"Card Printer";
  HANDLE h = nullptr;
  return m.Table()->pfnOpenPortEx(m.Handle(), fake.Handle(), port.data(), printer.data(), &h, table) ? h : nullptr;
}

TEST(MonitorHost, TheMonitorWorksOverAScriptedPortMonitor) {
  auto monitor = LoadTestMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->Table()->cbSize, sizeof(MONITOR2));
  FakePortMonitor fake;

  // An underlying table without ReadPort is refused.
  MONITOR2 partial = *fake.Table();
  // Changes a copy, so the fake's own table stays complete for the opens that follow.
  partial.pfnReadPort = nullptr;
  EXPECT_EQ(OpenPortEx(*monitor, fake, &partial), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);
  // An open of the underlying port that fails gives its error.
  fake.FailOpens(1, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(OpenPortEx(*monitor, fake, fake.Table()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(fake.OpenHandles(), 0);

  // FailOpens(1) was used up by the open before, so this one gets through.
  HANDLE port = OpenPortEx(*monitor, fake, fake.Table());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(fake.OpenHandles(), 1);
  fake.ShortWrites(3);  // the monitor goes on until the port has every byte
  std::u16string printer = u"Card Printer", name = u"Doc", type = u"RAW";
  DOC_INFO_1W doc{name.data(), nullptr, type.data()};
  ASSERT_TRUE(monitor->Table()->pfnStartDocPort(port, printer.data(), 5, 1, reinterpret_cast<LPBYTE>(&doc)));
  std::string bytes = "0123456789";
  DWORD written = 0;
  // The fake takes at most 3 bytes a call, so 10 bytes need at least four underlying writes, such
  // as 3, 3, 3 and 1. The count and the text together show that none was lost or sent twice.
  ASSERT_TRUE(monitor->Table()->pfnWritePort(port, reinterpret_cast<LPBYTE>(bytes.data()), 10, &written));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(fake.Written(), bytes);
  fake.QueueReply("ok");
  BYTE buffer[8];
  DWORD read = 0;
  ASSERT_TRUE(monitor->Table()->pfnReadPort(port, buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "ok");
  // The error stays set for all later reads, so the successful read has to come first.
  fake.FailReads(ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(monitor->Table()->pfnReadPort(port, buffer, sizeof buffer, &read));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(monitor->Table()->pfnEndDocPort(port));
  EXPECT_TRUE(monitor->Table()->pfnClosePort(port));
  // Closing the monitor's port must also have closed the underlying handle it opened.
  EXPECT_EQ(fake.OpenHandles(), 0);
  monitor->Shutdown();
  monitor->Shutdown();  // once only
}

// Each case breaks a different step of Load, yet all give the same error code, so only the setup
// tells them apart.
TEST(MonitorHost, AMonitorThatCannotServeIsRefused) {
  struct Case {
    const char16_t* name;
    const char16_t* module;  // null: no "Driver" value
  } cases[] = {
      {u"Absent Module Monitor", u"vlq07NoSuchModule.dll"},
      {u"No Entry Monitor", u"vlq07TestPlugin.dll"},
      {u"Unnamed Module Monitor", nullptr},
  };
  for (const Case& c : cases) {
    if (c.module) {
      ASSERT_EQ(spooler::RegisterLanguageMonitor(c.name, c.module), ERROR_SUCCESS);
    }
    std::shared_ptr<LanguageMonitor> monitor;
    EXPECT_EQ(LanguageMonitor::Load(c.name, monitor), ERROR_INVALID_PRINT_MONITOR);
    // Load assigns its output only on success, so the pointer is still null.
    EXPECT_FALSE(monitor);
  }
  // A table shorter than MONITOR2.
  std::u16string key = spooler::MonitorKeyPath(u"Test Language Monitor");
  ASSERT_EQ(spooler::RegisterLanguageMonitor(u"Test Language Monitor", u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
  DWORD one = 1;
  // The same module loads in LoadTestMonitor, where the key holds only "Driver"; this value is the
  // one difference that makes Load refuse it.
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ShortTable", REG_DWORD, &one, sizeof one);
  std::shared_ptr<LanguageMonitor> monitor;
  EXPECT_EQ(LanguageMonitor::Load(u"Test Language Monitor", monitor), ERROR_INVALID_PRINT_MONITOR);
  // Takes ShortTable away with the key, so it does not outlive this test.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

}  // namespace

namespace {

// A port opened through the host: its calls reach the monitor from several threads at once,
// and Close waits for the calls in flight.
TEST(MonitorHost, PortCallsFromSeveralThreads) {
  std::string db = spooler::SpoolerStore::DatabasePath();
  // The -wal and -shm files belong to the SQLite database and go with it, so nothing of an earlier
  // run's store carries over.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  auto monitor = LoadTestMonitor();
  ASSERT_TRUE(monitor);
  ASSERT_EQ(spooler::AddLocalPort(u"nul:"), ERROR_SUCCESS);
  std::shared_ptr<spooler::MonitorPort> port;
  // Asks in capitals for a port added in lower case, so the lookup has to ignore case.
  ASSERT_EQ(spooler::MonitorPort::Open(monitor, u"NUL:", u"Card Printer", port), ERROR_SUCCESS);
  EXPECT_EQ(port->PortName(), u"nul:");  // the stored spelling
  EXPECT_TRUE(port->HasBidi());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads make 20 rounds of two calls, 160 in all, on one shared port. Each round has its
  // own buffer, and failures are counted in an atomic and checked on the main thread.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        BYTE buffer[16];
        DWORD n = 0;
        if (!port->Read(buffer, sizeof buffer, n)) ++failures;
        if (!port->GetPrinterData(u"PJL", 0, buffer, sizeof buffer, n)) ++failures;
      }
    });
  }
  // The threads use port and failures by reference, so they must end first; by then no call is in
  // flight and Close has none to wait for.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(port->Close(1000));
  EXPECT_TRUE(port->IsClosed());
  BYTE buffer[4];
  DWORD n = 0;
  // Enter refuses the call, so the monitor is not reached and n is 0.
  EXPECT_FALSE(port->Read(buffer, sizeof buffer, n));  // a closed port takes no calls
}

}  // namespace
