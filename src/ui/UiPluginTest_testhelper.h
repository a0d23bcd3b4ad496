// The plug-in's objects against a printer: queues served by the spooler in this process through
// the test language monitor, whose status answer (the printer record) each test sets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/ComBSTR.h"
#include "common/status/PrinterInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "spooler/DevMode.h"
#include "spooler/FakeSpooler.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerService.h"
#include "win32/Registry.h"

namespace uitest {

inline constexpr char16_t kTestMonitor[] = u"Test Language Monitor";
inline constexpr char16_t kStatusPath[] = u"\\Printer.PrinterStatus:Read";

// The printer's duplex module (its record's Duplex) and the two-sided setting of the default
// devmode it gives.
struct DuplexCase {
  int duplex;
  SHORT dmDuplex;
};
inline constexpr DuplexCase kDuplexCases[] = {{1, DMDUP_VERTICAL}, {0, DMDUP_SIMPLEX}};

// The status record the printer answers with.
inline void SetPrinterRecord(CPrinterInfo& record) {
  CoInitializeGuard com;
  CComBSTR text = record.WriteXml();
  const std::u16string xml = text.m_str ? std::u16string(text.m_str) : std::u16string();
  const std::u16string key = spooler::MonitorKeyPath(kTestMonitor);
  const std::u16string name = std::u16string(u"Answer") + kStatusPath;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, xml.c_str(),
                  static_cast<DWORD>((xml.size() + 1) * sizeof(char16_t)));
}

// A queue the test monitor serves (its port a file, so it counts as bidirectional).
inline DWORD InstallMonitoredQueue(const std::u16string& name, const std::u16string& ports) {
  spooler::FakeQueue queue{name, ports, u"Orvanta"};
  queue.portMonitor = u"Local Port";
  queue.languageMonitor = kTestMonitor;
  return spooler::InstallFakeQueue(queue);
}

class MonitoredPrinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kTestMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    ASSERT_EQ(InstallMonitoredQueue(u"Card Printer", u"C:\\Output\\card.prn"), 0u);
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
  }
  static void TearDownTestSuite() { spooler::SpoolerService::Stop(); }
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace uitest
