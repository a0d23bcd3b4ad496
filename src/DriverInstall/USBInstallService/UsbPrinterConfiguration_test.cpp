/*
 * Runs ConfigureUsbPrinter against simulated devices, spooler and registry, then checks the
 * resulting queues and the values stored under the port keys. One test covers each connection kind
 * and a third covers paths that must change nothing. The registry reader turns a missing key or
 * value into marker text, so absence can be asserted like any other result.
 */
#include "UsbPrinterConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PrintingClass_testhelper.h"
#include "WmiSession_testhelper.h"
#include "spooler/PortMonitors.h"
#include "system/DriverPackage.h"
#include "system/FakeDevices.h"
#include "testsupport/TestRoot.h"
#include "win32/FakeClock.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace usbprinterconfigurationtest {

// Both keys end in a backslash so that a port name can be appended directly.
constexpr char16_t kUsbPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";
constexpr char16_t kTcpPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// Returns a number as decimal text, so a stored 0 reads as "0" and stays distinct from "(none)",
// where the value does not exist.
std::u16string Text(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"(no key)";
  char16_t text[512] = {};
  // Holds back one character of the zeroed buffer, 1022 of 1024 bytes, so the text is terminated
  // even if the stored string has no null.
  DWORD size = sizeof text - sizeof(char16_t), type = 0;
  const LSTATUS e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return u"(none)";
  if (type == REG_DWORD) return win32::Utf8ToUtf16(std::to_string(*reinterpret_cast<DWORD*>(text)));
  return text;
}

using printingclasstest::PathOf;
using printingclasstest::QueueNames;

class ConfigureUsbPrinterTest : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    printingclasstest::PublishTestPackage();
    // Keeps the simulated queue creation within the install's wait, which gives up only after 30
    // pauses of 1000 ms.
    sys::SetPrintQueueDelay(2000);
  }
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  // Declared after clock_ and therefore destroyed before the clock it refers to.
  win32::ScopedClock useClock_{clock_};
};

// A printing-class printer gets its queue on its port and only that port's proxy is switched on.
TEST_F(ConfigureUsbPrinterTest, APrintingClassPrinterGetsItsQueueAndItsProxy) {
  std::u16string port, other;
  const sys::DeviceRecord printer = sys::FakePrintingClassPrinter("CONF1", "USBPRINT\\CorvexaOrvanta5C17");
  ASSERT_EQ(spooler::PlugUsbPrinter(printer, port), 0u);
  // The second printer is the control: its port must still lack DisableProxy after the first one
  // is configured.
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("CONF2", "USBPRINT\\CorvexaOrvanta5C17", "b"), other),
            0u);
  ConfigureUsbPrinter(PathOf(printer.instanceId));
  EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Orvanta on " + port});
  EXPECT_EQ(Text(kUsbPorts + port, u"DisableProxy"), u"0");
  EXPECT_EQ(Text(kUsbPorts + other, u"DisableProxy"), u"(none)");
}

// A USB-LAN function the USB-LAN driver does not know: its port gets "0.0.0.0", which leaves its
// published address empty until the status program finds it.
TEST_F(ConfigureUsbPrinterTest, AUsbLanPrinterOfAnUnknownSerialIsInstalledWithTheNullAddress) {
  ConfigureUsbPrinter(PathOf("USB\\VID_2B4C&PID_0300\\LAN1"));
  EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Orvanta on VLQ07 USB Port"});
  EXPECT_EQ(Text(std::u16string(kTcpPorts) + u"VLQ07 USB Port", u"PrinterInstanceName"), u"LAN1");
  EXPECT_EQ(Text(std::u16string(kTcpPorts) + u"VLQ07 USB Port", u"ZadoraroIPAddress"), u"");
}

TEST_F(ConfigureUsbPrinterTest, PathsThatInstallNothing) {
  std::u16string port;
  // A real printer with a port is present, so an empty queue list results from the paths being
  // rejected and not from a lack of hardware.
  ASSERT_EQ(spooler::PlugUsbPrinter(sys::FakePrintingClassPrinter("NOVID1", "USBPRINT\\CorvexaOrvanta5C17"), port), 0u);
  const std::u16string paths[] = {
      u"\\\\?\\USB##NOVID1#VID_2B4C&PID_0310{a5dcbf10-6530-11d2-901f-00c04fb951ed}",  // no VID/PID part
      u"\\\\?\\USB#VID_2B4C&PID_0310##{a5dcbf10-6530-11d2-901f-00c04fb951ed}",        // no serial number
      PathOf("USB\\VID_1234&PID_0310\\NOVID1"),                                       // another vendor
      PathOf("USB\\vid_2b4c&pid_0310\\NOVID1"),                                       // lower case
      u"",
  };
  for (const std::u16string& path : paths) ConfigureUsbPrinter(path);
  EXPECT_TRUE(QueueNames().empty());
  EXPECT_EQ(Text(kUsbPorts + port, u"DisableProxy"), u"(none)");
  // An unmoved clock shows that no path got as far as the install's pauses.
  EXPECT_EQ(clock_.TickCount64(), 0u);
}

}  // namespace usbprinterconfigurationtest
