// Free queue and port names, the queue on a port, an installed USB-LAN printer, and the print
// queue's creation by the print UI and through WMI.
#include "PrintQueueCreation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TcpIpPortValues.h"
#include "WmiSession_testhelper.h"
#include "spooler/PortMonitors.h"
#include "testsupport/ChildProcess.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

// Creates a Standard TCP/IP port through WMI, as an installer in another process does.
VLQ07_CHILD_ROLE(create_tcpip_port) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  HRESULT hr = E_FAIL;
  {
    CComPtr<IWbemLocator> locator;
    CComPtr<IWbemServices> services;
    if (SUCCEEDED(CreateWmiLocator(&locator)) && SUCCEEDED(ConnectWmiNamespace(u"root\\cimv2", locator, &services)))
      hr = CreateTcpIpPrinterPort(services, win32::Utf8ToUtf16(args.at(0)), win32::Utf8ToUtf16(args.at(1)));
  }
  CoUninitialize();
  return hr == S_OK ? 0 : 1;
}

namespace {

class PrintQueueCreation : public WmiSessionTest {};

TEST_F(PrintQueueCreation, FreeQueueNamesFillTheGaps) {
  struct Case {
    std::vector<std::u16string> queues;
    std::u16string name;
  };
  const Case cases[] = {
      {{}, u"Orvanta"},
      {{u"Orvanta", u"Orvanta (Copy 2)"}, u"Orvanta (Copy 1)"},
      {{u"Orvanta (Copy 1)", u"Orvanta"}, u"Orvanta (Copy 2)"},
      {{u"Orvanta (Copy 1)"}, u"Orvanta"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const std::u16string& q : c.queues) AddQueue(q, u"P" + win32::Utf8ToUtf16(std::to_string(n)));
    std::u16string name = u"left over";
    EXPECT_EQ(MakeUniquePrinterName(cimv2, name), S_OK);
    EXPECT_EQ(name, c.name) << n;
    for (const std::u16string& q : c.queues) spooler::SpoolerStore::DeletePrinter(q);
    ++n;
  }
}

TEST_F(PrintQueueCreation, FreePortNamesAndEscapedLiterals) {
  std::u16string port = u"VLQ07 USB Port";
  EXPECT_EQ(MakeUniquePortName(cimv2, port), S_OK);
  EXPECT_EQ(port, u"VLQ07 USB Port") << "a free base stays";
  // Made by another process's installer: seen here.
  ASSERT_EQ(testsupport::RunChild("create_tcpip_port", {"VLQ07 USB Port", "C1A234"}), 0);
  EXPECT_EQ(MakeUniquePortName(cimv2, port), S_OK);
  EXPECT_EQ(port, u"VLQ07 USB Port (Copy 1)");

  struct Case {
    const char16_t* text;
    const char16_t* escaped;
  };
  const Case cases[] = {{u"O'B\\x", u"O\\'B\\\\x"}, {u"plain", u"plain"}, {u"''", u"\\'\\'"}, {u"", u""}};
  for (const Case& c : cases) EXPECT_EQ(EscapeWqlLiteral(c.text), c.escaped);

  // Names holding a quote and a backslash are found as they are.
  ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"O'B\\x", u"h"), S_OK);
  port = u"O'B\\x";
  EXPECT_EQ(MakeUniquePortName(cimv2, port), S_OK);
  EXPECT_EQ(port, u"O'B\\x (Copy 1)");
  // (A queue name cannot hold a backslash; its port's can.)
  AddQueue(u"O'Brien's", u"O'B\\x");
  std::u16string queue = u"left over";
  EXPECT_TRUE(FindQueueOnPort(cimv2, u"O'B\\x", &queue));
  EXPECT_EQ(queue, u"O'Brien's");
}

TEST_F(PrintQueueCreation, TheQueueOnAPort) {
  std::u16string queue = u"left over";
  EXPECT_FALSE(FindQueueOnPort(cimv2, u"USB001", &queue));
  EXPECT_EQ(queue, u"") << "emptied first";
  AddQueue(u"Orvanta (Copy 3)", u"USB001");
  AddQueue(u"Orvanta (Copy 4)", u"USB001");
  EXPECT_TRUE(FindQueueOnPort(cimv2, u"USB001"));
  EXPECT_TRUE(FindQueueOnPort(cimv2, u"USB001", &queue));
  EXPECT_TRUE(queue == u"Orvanta (Copy 3)" || queue == u"Orvanta (Copy 4)") << win32::Utf16ToUtf8(queue);
  EXPECT_FALSE(FindQueueOnPort(nullptr, u"USB001", &queue)) << "no services: nothing found";
}

TEST_F(PrintQueueCreation, AnInstalledUsbLanPrinter) {
  // A port whose host is the serial, with its instance name, and a queue of the driver on it.
  ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port", u"C1_234"), S_OK);
  EXPECT_FALSE(IsUsbLanPrinterInstalled(cimv2, u"C1_234")) << "no queue yet";
  ASSERT_EQ(SetStandardTcpIpPortValues(rootDefault, u"VLQ07 USB Port", u"C1_234", u"", u"9100"), S_OK);
  AddQueue(u"Orvanta", u"VLQ07 USB Port");
  EXPECT_TRUE(IsUsbLanPrinterInstalled(cimv2, u"C1_234"));
  // "_" of a LIKE pattern matches "1A2" too, but the exact instance name decides.
  ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port (Copy 1)", u"C1A234"), S_OK);
  EXPECT_FALSE(IsUsbLanPrinterInstalled(cimv2, u"C1A234"));
  EXPECT_FALSE(IsUsbLanPrinterInstalled(cimv2, u"ZZ9"));
}

TEST_F(PrintQueueCreation, QueuesMadeByThePrintUiOrThroughWmi) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port", u"C1A234"), S_OK);

  // The print UI makes it: no WMI creation, no pause.
  ULONGLONG start = clock.TickCount64();
  EXPECT_EQ(InstallPrintQueue(cimv2, u"Orvanta", u"Orvanta", u"VLQ07 USB Port"), 0);
  EXPECT_TRUE(QueueOpens(u"Orvanta"));
  EXPECT_EQ(clock.TickCount64() - start, 0u);
  EXPECT_TRUE(JournalLinesStarting("wmi Win32_Printer").empty());

  // A driver whose name holds quotes reaches the print UI changed by the command line's quoting,
  // so only the WMI route makes the queue (after a minute of waiting for the print UI's).
  spooler::DriverRecord quoted;
  quoted.name = u"Orvanta \"B\"";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(quoted), ERROR_SUCCESS);
  start = clock.TickCount64();
  EXPECT_EQ(InstallPrintQueue(cimv2, u"Orvanta \"B\"", u"Orvanta (Copy 1)", u"VLQ07 USB Port"), 0);
  EXPECT_TRUE(QueueOpens(u"Orvanta (Copy 1)"));
  EXPECT_EQ(clock.TickCount64() - start, 60000u);
  EXPECT_EQ(JournalLinesStarting("wmi Win32_Printer"), std::vector<std::string>{"wmi Win32_Printer Orvanta (Copy 1)"});

  // Neither route: 60 paused attempts and 60 quick ones.
  trace::TraceCapture capture;
  start = clock.TickCount64();
  EXPECT_EQ(InstallPrintQueue(cimv2, u"No Such Driver", u"Orvanta (Copy 2)", u"VLQ07 USB Port"), -1);
  EXPECT_EQ(clock.TickCount64() - start, 60000u);
  EXPECT_FALSE(QueueOpens(u"Orvanta (Copy 2)"));
  int failedOpens = 0;
  for (const trace::TraceRecord& r : capture.Records())
    if (r.message.find("WaitForPrinter: Orvanta (Copy 2) FAILURE") != std::string::npos) ++failedOpens;
  EXPECT_EQ(failedOpens, 2) << "both waits gave up";
}

TEST_F(PrintQueueCreation, WaitingForAQueue) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  AddQueue(u"There", u"USB001");
  EXPECT_TRUE(WaitForPrinter(u"There", true));
  EXPECT_EQ(clock.TickCount64(), 0u);
  EXPECT_FALSE(WaitForPrinter(u"Missing", false));
  EXPECT_EQ(clock.TickCount64(), 0u) << "no pauses";
  EXPECT_FALSE(WaitForPrinter(u"Missing", true));
  EXPECT_EQ(clock.TickCount64(), 60000u) << "a pause after every attempt, the last one too";
}

}  // namespace
