// The USB-LAN install flow over the print system and WMI: the port with its three values and the
// queue, the names of a second printer, an installed printer left alone, the address lookup, and
// COM on the flow's thread as the session found it. (The road to the printer: tests/install-flow.)
#include "UsbLanInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TcpIpPortValue_testhelper.h"
#include "WmiSession_testhelper.h"
#include "com/ComBase.h"
#include "com/FakeCom.h"
#include "spooler/SpoolerStore.h"
#include "system/FakeDevices.h"
#include "system/UsbLan.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace usblaninstalltest {

using tcpipporttest::PortValue;

std::u16string QueuePort(const std::u16string& queue) {
  spooler::PrinterRecord record;
  return spooler::SpoolerStore::GetPrinter(queue, record) == ERROR_SUCCESS ? record.ports : u"(no queue)";
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

void AddUsbLanAdapter(std::uint32_t index, const std::u16string& serial, std::array<std::uint8_t, 4> ip) {
  sys::UsbLanDeviceInfo info;
  info.adapterNumber = 10 + index;
  info.vendorId = 0x2B4C;
  info.productId = 0x0300;
  info.deviceIp = ip;
  info.strings[2] = serial;
  sys::AddFakeUsbLanAdapter(index, info);
}

// Runs the flow with a session of its own, as the USB install service does.
bool Install(const std::u16string& serial, const std::u16string& address, const std::u16string& inf = u"") {
  auto* session = new CWmiSession;
  const bool installed = InstallUsbPrinter(session, inf, serial, address, true, false, false);
  EXPECT_EQ(session->locator, nullptr);
  EXPECT_EQ(session->services, nullptr);
  EXPECT_EQ(session->registryServices, nullptr);
  delete session;
  return installed;
}

class UsbLanInstall : public WmiSessionTest {
 protected:
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
};

TEST_F(UsbLanInstall, PortValuesQueueNamesAndAnInstalledPrinter) {
  // The USB-LAN driver knows D5E678 at another address than the one passed, and not C1A234.
  AddUsbLanAdapter(0, u"D5E678", {127, 0, 0, 9});
  AddUsbLanAdapter(1, u"F00D01", {127, 0, 0, 11});

  struct Case {
    const char* name;
    std::u16string serial, address;
    std::u16string queue, port, written;
  };
  const Case cases[] = {
      {"0.0.0.0 for a serial the USB-LAN driver does not know: empty", u"C1A234", u"0.0.0.0", u"Orvanta",
       u"VLQ07 USB Port", u""},
      {"a real address is written as passed, without a lookup", u"D5E678", u"169.254.10.20", u"Orvanta (Copy 1)",
       u"VLQ07 USB Port (Copy 1)", u"169.254.10.20"},
      {"an empty address is looked up", u"F00D01", u"", u"Orvanta (Copy 2)", u"VLQ07 USB Port (Copy 2)", u"127.0.0.11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Install(c.serial, c.address));
    EXPECT_EQ(QueuePort(c.queue), c.port);
    EXPECT_EQ(PortValue(c.port, u"HostName"), c.serial);
    EXPECT_EQ(PortValue(c.port, u"PrinterInstanceName"), c.serial);
    EXPECT_EQ(PortValue(c.port, u"ZadoraroIPAddress"), c.written);
    EXPECT_EQ(PortValue(c.port, u"gSoapPortNumber"), u"9100");
  }
  // Installed already: nothing new, true.
  const std::size_t before = sys::ReadJournal().size();
  EXPECT_TRUE(Install(u"D5E678", u"0.0.0.0"));
  std::vector<std::string> journal = sys::ReadJournal();
  journal.erase(journal.begin(), journal.begin() + static_cast<long>(before));
  EXPECT_EQ(Count(journal, "wmi Win32_"), 0u);
  EXPECT_EQ(Count(journal, "printui"), 0u);
  EXPECT_EQ(QueuePort(u"Orvanta (Copy 3)"), u"(no queue)");
  EXPECT_EQ(PortValue(u"VLQ07 USB Port (Copy 1)", u"ZadoraroIPAddress"), u"169.254.10.20");
}

TEST_F(UsbLanInstall, NothingToInstallAndStepsThatFail) {
  const std::size_t before = sys::ReadJournal().size();
  EXPECT_TRUE(Install(u"", u"0.0.0.0")) << "no serial and no INF";
  EXPECT_EQ(sys::ReadJournal().size(), before);
  EXPECT_EQ(QueuePort(u"Orvanta"), u"(no queue)");

  // Without "root\default" the queue is still made; the port has no values of ours.
  sys::UpdateMachineState([](sys::MachineState& s) { s.wmi.refuseDefault = true; });
  EXPECT_TRUE(Install(u"C1A234", u"127.0.0.5"));
  EXPECT_EQ(QueuePort(u"Orvanta"), u"VLQ07 USB Port");
  EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"PrinterInstanceName"), u"(none)");
  sys::UpdateMachineState([](sys::MachineState& s) { s.wmi.refuseDefault = false; });

  // A queue that cannot be made (no driver): false, and the port made before it stays.
  spooler::SpoolerStore::DeletePrinter(u"Orvanta");
  spooler::SpoolerStore::DeleteDriver(u"Orvanta", spooler::kDefaultEnvironment);
  EXPECT_FALSE(Install(u"D5E678", u"127.0.0.6"));
  EXPECT_EQ(PortValue(u"VLQ07 USB Port (Copy 1)", u"HostName"), u"D5E678");
  EXPECT_EQ(QueuePort(u"Orvanta"), u"(no queue)");

  // "root\cimv2" refused: false, nothing made.
  sys::UpdateMachineState([](sys::MachineState& s) { s.refuseCimv2 = true; });
  EXPECT_FALSE(Install(u"F00D01", u"127.0.0.7"));
  EXPECT_EQ(PortValue(u"VLQ07 USB Port (Copy 2)", u"HostName"), u"(no key)");
  sys::UpdateMachineState([](sys::MachineState& s) { s.refuseCimv2 = false; });
}

// Each on a thread of its own, which starts without COM.
TEST_F(UsbLanInstall, TheThreadsComIsLeftAsItWasFound) {
  std::thread([] {
    com::FakeCoInitializeFailure failing(E_OUTOFMEMORY);
    const std::size_t before = sys::ReadJournal().size();
    EXPECT_TRUE(Install(u"C1A234", u"127.0.0.5")) << "COM not usable: true";
    EXPECT_EQ(sys::ReadJournal().size(), before) << "no WMI call";
    EXPECT_FALSE(com::IsThreadInitialized());
  }).join();
  EXPECT_EQ(QueuePort(u"Orvanta"), u"(no queue)");

  std::thread([] {
    EXPECT_TRUE(Install(u"C1A234", u"127.0.0.5"));
    EXPECT_FALSE(com::IsThreadInitialized()) << "the session's own initialisation balanced";
    EXPECT_TRUE(Install(u"C1A234", u"127.0.0.5")) << "installed: the early end releases too";
    EXPECT_FALSE(com::IsThreadInitialized());
  }).join();
  EXPECT_EQ(QueuePort(u"Orvanta"), u"VLQ07 USB Port");

  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_TRUE(Install(u"D5E678", u"127.0.0.6")) << "another apartment model is usable";
    EXPECT_TRUE(com::IsThreadInitialized()) << "and not ended by the session";
    CoUninitialize();
  }).join();
  EXPECT_EQ(QueuePort(u"Orvanta (Copy 1)"), u"VLQ07 USB Port (Copy 1)");
}

}  // namespace usblaninstalltest
