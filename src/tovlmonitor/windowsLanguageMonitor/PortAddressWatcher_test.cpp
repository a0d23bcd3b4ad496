/*
 * Runs the watcher against port keys in the registry, a fake USB-LAN adapter and a manually
 * advanced clock. The tests cover the choice and form of the address, the removal of queues when a
 * USB port is opened, the change notification and the pacing of the adapter thread. Since
 * notifications and threads work in real time, the tests follow them through the watcher's trace
 * messages, which makes the wording of those messages part of what is tested.
 */
#include "PortAddressWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PortHelpers_testhelper.h"
#include "system/FakeDevices.h"
#include "trace/Trace.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"

namespace {

using porttest::SetPortValue;

// One port key and the address expected from it; the four wide texts become the registry values of
// the same order in the test below.
struct AddressCase {
  const char* name;
  std::u16string hostName, ipAddress, instanceName, zadoraro;
  std::string expected;
};

class PortAddressWatcherTest : public ::testing::Test {
 protected:
  // Declared before use_, which refers to it: members are destroyed in reverse order, so the clock
  // outlives its installation.
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock use_{clock_};
};

TEST_F(PortAddressWatcherTest, AddressFromThePortKey) {
  const AddressCase cases[] = {
      {"link-local from IPAddress", u"", u"fe80::1", u"", u"", "[fe80::1]"},
      {"already bracketed", u"", u"[fe80::1]", u"", u"", "[fe80::1]"},
      {"IPv4", u"", u"10.1.2.3", u"", u"", "10.1.2.3"},
      {"upper case with zone", u"", u"FE80::1%3", u"", u"", "[FE80::1%3]"},
      {"global IPv6", u"", u"2001:db8::7", u"", u"", "[2001:db8::7]"},
      {"HostName first", u"printer.local", u"10.1.2.3", u"", u"", "printer.local"},
      {"instance name: only ZadoraroIPAddress", u"10.9.9.9", u"10.8.8.8", u"SERX", u"127.0.0.9", "127.0.0.9"},
      {"instance name without ZadoraroIPAddress", u"10.9.9.9", u"10.8.8.8", u"SERY", u"", "0.0.0.0"},
      {"nothing", u"", u"", u"", u"", "0.0.0.0"},
  };
  int n = 0;
  for (const AddressCase& c : cases) {
    // Gives each case a port of its own, "IP_casea", "IP_caseb" and so on, so that no value is
    // left over from the case before.
    const std::u16string port = u"IP_case" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    spooler::AddTcpPort(port, u"", 9100, u"");
    SetPortValue(port, u"HostName", c.hostName);
    SetPortValue(port, u"IPAddress", c.ipAddress);
    SetPortValue(port, u"PrinterInstanceName", c.instanceName);
    SetPortValue(port, u"ZadoraroIPAddress", c.zadoraro);
    CPortAddressWatcher watcher(port);
    std::string address;
    EXPECT_TRUE(watcher.GetAddress(address));
    EXPECT_EQ(address, c.expected) << c.name;
    EXPECT_EQ(watcher.HasInstanceName(), !c.instanceName.empty()) << c.name;
    EXPECT_FALSE(watcher.IsUsbPort());
    watcher.StopWatching();
  }
}

TEST_F(PortAddressWatcherTest, UsbPortAndUnreadableValuesGiveTheNullAddress) {
  spooler::AddUsbPort(u"USB004", u"", u"VID_2B4C&PID_0310\\SERU");
  CPortAddressWatcher usb(u"USB004");
  std::string address;
  usb.GetAddress(address);
  EXPECT_EQ(address, "0.0.0.0");
  EXPECT_TRUE(usb.IsUsbPort());
  // The instance is what follows the first backslash, here "SERU".
  EXPECT_EQ(usb.InstanceId(), u"SERU");

  // A device identifier without its instance part gives no instance and removes no queue.
  porttest::AddUsbQueue(u"Bare USB", u"USB005", u"VID_2B4C&PID_0310");
  porttest::AddTcpQueue(u"Bare TCP", u"IP_bare", u"VID_2B4C&PID_0310");
  CPortAddressWatcher bare(u"USB005");
  EXPECT_EQ(bare.InstanceId(), u"");
  EXPECT_TRUE(porttest::QueueExists(u"Bare TCP"));

  // A value longer than any address, and one of the wrong type, leave the address as it was.
  spooler::AddTcpPort(u"IP_bad", u"", 9100, u"");
  // 5000 characters exceed the 1024 that the watcher reads, and the IPAddress below is a number.
  // Both reads fail, so no address is ever known and the null address results.
  SetPortValue(u"IP_bad", u"HostName", std::u16string(5000, u'a'));
  const DWORD number = 7;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, (porttest::kTcpPorts + u"IP_bad").c_str(), u"IPAddress", REG_DWORD, &number,
                  sizeof number);
  CPortAddressWatcher bad(u"IP_bad");
  bad.GetAddress(address);
  EXPECT_EQ(address, "0.0.0.0");
}

TEST_F(PortAddressWatcherTest, OpeningAUsbPortRemovesTheUsbLanQueueOfItsSerial) {
  // The identifier starts with "USB\", so the instance keeps the vendor and product part, yet the
  // queue with the plain serial "S" is still matched and removed. "S2" shows that a serial must
  // match as a whole, not by its beginning.
  porttest::AddUsbQueue(u"Open USB", u"USB006", u"USB\\VID_2B4C&PID_0310\\S");
  porttest::AddTcpQueue(u"Open TCP", u"IP_open", u"S");
  porttest::AddTcpQueue(u"Other serial TCP", u"IP_open2", u"S2");
  CPortAddressWatcher usb(u"USB006");
  EXPECT_EQ(usb.InstanceId(), u"VID_2B4C&PID_0310\\S");
  EXPECT_FALSE(porttest::QueueExists(u"Open TCP"));
  EXPECT_TRUE(porttest::QueueExists(u"Open USB"));
  EXPECT_TRUE(porttest::QueueExists(u"Other serial TCP"));
  usb.StopWatching();
}

// The registry tells of a change a moment after it (as on Windows): GetAddress is asked until the
// change has reached the watcher, within a few seconds of real time.
int CountTraces(const trace::TraceCapture& capture, const char* text) {
  int n = 0;
  for (const auto& r : capture.Records())
    if (r.message.find(text) != std::string::npos) ++n;
  return n;
}

// Returns the address from the very call that traced the change, because GetAddress traces first
// and reads afterwards. After 1000 tries of 5 ms, about 5 seconds, it gives the last address, and
// the caller's comparison then fails.
std::string AddressAfterChange(CPortAddressWatcher& watcher, const trace::TraceCapture& capture) {
  // Counted before the first call, so messages of earlier changes are not taken for the new one.
  const int seen = CountTraces(capture, "changed");
  std::string address;
  for (int i = 0; i < 1000; ++i) {
    watcher.GetAddress(address);
    if (CountTraces(capture, "changed") > seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return address;
}

TEST_F(PortAddressWatcherTest, AChangeOfThePortKeyIsSeenByTheNextGetAddressAndWatchedAgain) {
  trace::TraceCapture capture;
  spooler::AddTcpPort(u"IP_change", u"", 9100, u"");
  SetPortValue(u"IP_change", u"HostName", u"10.0.0.1");
  CPortAddressWatcher watcher(u"IP_change");
  std::string address;
  watcher.GetAddress(address);
  EXPECT_EQ(address, "10.0.0.1");
  SetPortValue(u"IP_change", u"HostName", u"10.0.0.2");
  EXPECT_EQ(AddressAfterChange(watcher, capture), "10.0.0.2");
  SetPortValue(u"IP_change", u"HostName", u"10.0.0.3");
  EXPECT_EQ(AddressAfterChange(watcher, capture), "10.0.0.3") << "the notification was armed again";
  watcher.StopWatching();
  SetPortValue(u"IP_change", u"HostName", u"10.0.0.4");
  // Leaves time for a notification that should not come; without the pause the check could pass
  // merely because it was too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  watcher.GetAddress(address);
  EXPECT_EQ(address, "10.0.0.3") << "no longer watched";
}

TEST_F(PortAddressWatcherTest, UsbLanAddressIsKeptUpToDate) {
  porttest::AddTcpQueue(u"Lan Queue", u"IP_lan", u"SERLAN");
  // Left empty, so that the address can only come from the adapter driver.
  SetPortValue(u"IP_lan", u"ZadoraroIPAddress", u"");
  sys::UsbLanDeviceInfo info;
  info.adapterNumber = 3;
  info.vendorId = 0x2B4C;
  info.productId = 0x0300;
  info.deviceIp = {127, 0, 0, 21};
  // The same text as the queue's instance name; this is what pairs the device with port "IP_lan".
  info.strings[2] = u"SERLAN";
  sys::AddFakeUsbLanAdapter(0, info);

  trace::TraceCapture capture;
  CPortAddressWatcher watcher(u"IP_lan");
  std::string address;
  watcher.GetAddress(address);
  EXPECT_EQ(address, "127.0.0.21") << "written from the adapter driver and read back";

  auto count = [&](const char* text) { return CountTraces(capture, text); };
  auto adapterStarts = [&] { return count("adapter thread started"); };
  // Waits up to 2000 times 5 ms, about 10 seconds, for the n-th end message.
  auto waitAdapterEnds = [&](int n) {
    for (int i = 0; i < 2000 && count("adapter thread ended") < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The address unknown again: each GetAddress refreshes, the adapter thread at most every 30 s.
  auto forget = [&] {
    // The null address counts as unknown, so the GetAddress call that sees this change also asks
    // the adapter, writes its address and reads it back.
    SetPortValue(u"IP_lan", u"ZadoraroIPAddress", u"0.0.0.0");
    EXPECT_EQ(AddressAfterChange(watcher, capture), "127.0.0.21");
  };
  // The interval runs from construction, so the refreshes so far have started no thread.
  EXPECT_EQ(adapterStarts(), 0);
  // The watcher asks for more than 30000 ms, so 30001 is just enough.
  clock_.Advance(30001);
  forget();
  // Refreshes again within the same interval: the address is restored, but the count must stay at
  // one.
  forget();
  EXPECT_EQ(adapterStarts(), 1);
  // No second thread starts while the first still runs, so its end is awaited before the clock
  // moves on.
  waitAdapterEnds(1);
  clock_.Advance(30001);
  forget();
  EXPECT_EQ(adapterStarts(), 2);
  watcher.StopWatching();  // joins the adapter thread

  // Drops the earlier messages, so that a warning found below comes from the direct call.
  capture.Clear();
  const std::u16string a = u"127.0.0.5";
  // A name of the USB form is refused before any key is opened, so no such port has to exist.
  WriteZadoraroIPAddress(a.c_str(), static_cast<DWORD>((a.size() + 1) * 2), u"USB001");
  bool warned = false;
  for (const auto& r : capture.Records()) warned |= r.level == TRACE_LEVEL_WARNING;
  EXPECT_TRUE(warned);
}

}  // namespace
