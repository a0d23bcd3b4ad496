// The USB device enumerator over the machine's registry, device tree and spooler store: the
// ports it finds at Start, the queue of a device, the device events of a test service, and the
// two watchers following port keys that another process writes.
#include "WindowsUsbDeviceEnumerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "RegistrySteps_testhelper.h"
#include "RelayedPrinter_testhelper.h"
#include "common/PrinterUsbIds.h"
#include "common/text/StringRoutines.h"
#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "system/ServiceHarness.h"
#include "testsupport/ChildProcess.h"
#include "win32/Clock.h"
#include "win32/Registry.h"

using usb_web_proxy::UsbDevice;
using usb_web_proxy::WindowsUsbDeviceEnumerator;

using webproxytest::ApplyAll;
using webproxytest::Join;
using webproxytest::WideHex;

namespace {

// The second number is 0 although the test printers carry PID_0310, and they still pass. Devices
// with VID_1234 are dropped, which PortsAtStart and DeviceEventsOfTheService rely on.
const usb_web_proxy::UsbIdFilter kMakerFilter{{kMakerVendorId, 0}};

// The serial is the last segment of the instance id, and the tests expect to get it back as the
// serial of the UsbDevice.
std::string PrinterId(const std::string& serial) { return "USB\\VID_2B4C&PID_0310\\" + serial; }
std::string DevicePath(const std::string& instanceId) {
  return sys::InterfacePath(instanceId, sys::kUsbDeviceInterfaceGuid);
}
// The hardware ids run from the more specific one, with its revision, to the plain one:
// "USB\VID_2B4C&PID_0310&REV_0100", then "USB\VID_2B4C&PID_0310".
sys::DeviceRecord UsbNode(const std::string& instanceId, const std::string& hardwareId) {
  return sys::FakeUsbNode(instanceId, {hardwareId + "&REV_0100", hardwareId}, "Card Printer",
                          {sys::kUsbDeviceInterfaceGuid});
}
sys::DeviceRecord Printer(const std::string& serial) { return UsbNode(PrinterId(serial), "USB\\VID_2B4C&PID_0310"); }

// What the callbacks were handed.
struct Seen {
  std::string what;
  UsbDevice device;
};

// Keeps the enumerator's callbacks in the order they came. They may come from several threads
// while the test reads, so the list is touched only under the mutex, and readers get a copy.
class Recorder {
 public:
  // The lambdas hold `this`, so the recorder must live until the enumerator makes no more calls. A
  // stopped enumerator needs this call again before its next Start.
  void Wire(WindowsUsbDeviceEnumerator& e) {
    e.onDeviceArrived = [this](const UsbDevice& d) { Add("arrived", d); };
    e.onDeviceRemoved = [this](const UsbDevice& d) { Add("removed", d); };
    e.onPortConfigured = [this](const UsbDevice& d) { Add("configured", d); };
    e.onPortRemoved = [this](const UsbDevice& d) { Add("portRemoved", d); };
    e.onRelayPortChanged = [this](const UsbDevice& d) { Add("relay", d); };
    e.onProxyDisabled = [this](const UsbDevice& d) { Add("disabled", d); };
    e.onProxyEnabled = [this](const UsbDevice& d) { Add("enabled", d); };
  }
  void Add(const std::string& what, const UsbDevice& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({what, d});
    // The hook runs with the mutex held and after the entry was stored. It must not call Add,
    // WaitFor, All or Clear on this recorder, because std::mutex cannot be locked twice by one
    // thread.
    if (afterAdd) afterAdd(what, d);
  }
  // Waits (at most 30 s) until `count` calls came, and returns them all.
  std::vector<Seen> WaitFor(std::size_t count) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // May return more than `count` entries, so a test that compares whole lists also notices
        // surplus calls.
        if (seen_.size() >= count) return seen_;
      }
      // Sleeps outside the inner block, with the mutex released; otherwise the callbacks could not
      // add what is being waited for.
      Sleep(10);
    }
    // On a time-out the caller gets what did come, so its comparison fails and shows the actual
    // calls.
    return All();
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  // Assign it before Start: Add reads it under the mutex, but the tests set it without one.
  std::function<void(const std::string&, const UsbDevice&)> afterAdd;

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// "what port-key-name online port disabled" lines, for comparing lists.
std::string Line(const Seen& s) {
  // The first word is the callback and a trailing "disabled" is the device's flag, so a "disabled"
  // call for TWICE3 reads "disabled TWICE3 offline port=0 disabled".
  return s.what + " " + s.device.serial + (s.device.online ? " online" : " offline") +
         " port=" + std::to_string(s.device.port) + (s.device.proxyDisabled ? " disabled" : "");
}
std::vector<std::string> Lines(const std::vector<Seen>& seen) {
  std::vector<std::string> lines;
  for (const Seen& s : seen) lines.push_back(Line(s));
  return lines;
}

// The test service: its handler hands device events to the enumerator, as the host does.
std::atomic<WindowsUsbDeviceEnumerator*> g_enumerator{nullptr};
// Set by ServiceMain and used by Handler to report the stop.
SERVICE_STATUS_HANDLE g_status = nullptr;

// The path of a device event from the service to the enumerator under test. Controls other than
// device events and stop are answered with NO_ERROR and have no effect.
DWORD Handler(DWORD control, DWORD eventType, LPVOID data, LPVOID) {
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    // Loaded once, so the null check and the calls below use the same pointer even if TearDown
    // clears the global meanwhile.
    WindowsUsbDeviceEnumerator* e = g_enumerator.load();
    if (e && record && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      std::u16string path(record->dbcc_name);
      if (eventType == DBT_DEVICEARRIVAL) e->OnUsbDeviceArrival(path);
      if (eventType == DBT_DEVICEREMOVECOMPLETE) e->OnUsbDeviceRemoval(path);
    }
  }
  if (control == SERVICE_CONTROL_STOP) {
    // Reporting SERVICE_STOPPED is all the stop takes, since ServiceMain has long returned and no
    // worker is left to end.
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    SetServiceStatus(g_status, &s);
  }
  return NO_ERROR;
}

// Registers the handler first, because SetServiceStatus needs the handle this gives. It then
// returns at once: the service counts as running until Handler reports it stopped.
// SERVICE_ACCEPT_STOP is needed for the stop control to be delivered.
void ServiceMain(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerExW(u"UsbEnumSvc", Handler, nullptr);
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(g_status, &s);
}

// A test's own ports key.
std::string PortsKey(const std::string& test) { return "SYSTEM\\EnumTests\\" + test + "\\Ports\\"; }

// Gives each test a running service to receive device events and a ports key named after the test,
// so that ports of one test do not show up in another. A test writes its first keys, calls Make,
// then Start; later keys go through Remote so that the watchers see another process's writes.
class EnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<sys::ServiceHarness>(u"UsbEnumSvc", ServiceMain);
    status = harness->StatusHandle();
    // Without a status handle Start would fail, as EnumeratorStart shows, so the test ends here.
    ASSERT_NE(status, nullptr);
    ports = PortsKey(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(ApplyAll({"key", ports}), ERROR_SUCCESS);
  }
  // The order matters. Clearing the global first keeps new device events from the enumerator; it
  // is then stopped and destroyed while the service whose handle it was given still runs, and the
  // service goes last.
  void TearDown() override {
    g_enumerator = nullptr;
    if (enumerator) enumerator->Stop();
    enumerator.reset();
    harness->Control(SERVICE_CONTROL_STOP);
    harness.reset();
  }
  // Assigns the callbacks before publishing the pointer, so an event forwarded by Handler finds
  // them in place. It does not call Start, which leaves the test room to set a hook or call
  // Enumerate first.
  WindowsUsbDeviceEnumerator& Make() {
    enumerator = std::make_unique<WindowsUsbDeviceEnumerator>(status, kMakerFilter, Utf8ToWide(ports));
    recorder.Wire(*enumerator);
    g_enumerator = enumerator.get();
    return *enumerator;
  }
  // A port key with the device path of a printer's node.
  std::vector<std::string> Port(const std::string& name, const std::string& path) {
    // Four words make one registry step: kind, key, value name and data. Join strings several such
    // steps together for ApplyAll.
    return {"sz", ports + name, "Device Path", path};
  }
  // Runs the steps in another process.
  void Remote(const std::vector<std::string>& words) { ASSERT_EQ(testsupport::RunChild("registry_steps", words), 0); }

  std::unique_ptr<sys::ServiceHarness> harness;
  SERVICE_STATUS_HANDLE status = nullptr;
  std::string ports;
  Recorder recorder;
  // Declared after the recorder and so destroyed before it, since the callbacks point into the
  // recorder.
  std::unique_ptr<WindowsUsbDeviceEnumerator> enumerator;
};

}  // namespace

TEST_F(EnumeratorTest, PortsAtStart) {
  // The port of a printer whose device node has its serial in another letter case.
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("CASESN1")));
  // The port below names this node, and the expected line has its spelling "casesn1", not the
  // "CASESN1" of the USB node.
  ASSERT_TRUE(sys::PlugFakeDevice(sys::FakeUsbNode("USBPRINT\\VID_2B4C&PID_0310\\casesn1", {"USB\\VID_2B4C&PID_0310"},
                                                   "Card Printer", {sys::kUsbPrintInterfaceGuid})));
  const std::string lowerPath = sys::InterfacePath("USBPRINT\\VID_2B4C&PID_0310\\casesn1", sys::kUsbPrintInterfaceGuid);
  // A present printer without a port, and two ports of one unplugged printer.
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("NOPORT2")));
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("TWICE3")));
  // Plugged and then unplugged, so its ports are still found at Start but reported as offline.
  ASSERT_TRUE(sys::UnplugFakeDevice(PrinterId("TWICE3")));
  const std::string twice = DevicePath(PrinterId("TWICE3"));
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("LATER5")));  // its port key comes after Start
  // A port of another vendor's device.
  ASSERT_TRUE(sys::PlugFakeDevice(UsbNode("USB\\VID_1234&PID_00AB\\OTHER4", "USB\\VID_1234&PID_00AB")));

  // Ten keys, of which four count as ports. Keys without a "Device Path", with a number in it or
  // with another vendor's device are passed over. USB003 shows that the values' types matter:
  // "DisableProxy" and "SimpleCommPort" written as strings neither disable the port nor give it a
  // number.
  ASSERT_EQ(ApplyAll(Join({
                {"sz", ports + "USB001", "Device Path", lowerPath},
                {"dword", ports + "USB001", "SimpleCommPort", "70000"},  // low 16 bits: 4464
                Port("USB002", twice),
                {"dword", ports + "USB002", "DisableProxy", "1"},
                Port("USB003", twice),
                {"sz", ports + "USB003", "DisableProxy", "1"},
                {"sz", ports + "USB003", "SimpleCommPort", "5000"},
                Port("USB004", DevicePath("USB\\VID_1234&PID_00AB\\OTHER4")),
                {"key", ports + "USB005"},
                {"dword", ports + "USB006", "Device Path", "7"},
                {"raw", ports + "USB007", "Device Path", "1", WideHex(twice) + "00"},
                {"raw", ports + "USB008", "Device Path", "1", WideHex(twice, false)},
                {"raw", ports + "USB009", "Device Path", "1", "00"},
                {"raw", ports + "USB010", "Device Path", "2", WideHex(twice)},
            })),
            ERROR_SUCCESS);

  WindowsUsbDeviceEnumerator& e = Make();
  // Five calls for four ports, because a disabled port gives "configured" and then "disabled".
  const std::vector<std::string> expected = {
      "configured casesn1 online port=4464",     "configured TWICE3 offline port=0 disabled",
      "disabled TWICE3 offline port=0 disabled", "configured TWICE3 offline port=0",
      "configured TWICE3 offline port=0",
  };
  // Enumerate works before Start and makes no callbacks: the list compared after Start holds
  // Start's own calls alone.
  EXPECT_EQ(e.Enumerate().size(), 4u);
  ASSERT_TRUE(e.Start());
  // Read without waiting, since Start makes these calls before it returns.
  EXPECT_EQ(Lines(recorder.All()), expected);
  EXPECT_FALSE(e.Start()) << "a second Start";

  // The watchers' first scan announced none of them again: the next port key is the next call.
  Remote(Port("USB011", DevicePath(PrinterId("LATER5"))));
  std::vector<std::string> more = expected;
  more.push_back("configured LATER5 online port=0");
  EXPECT_EQ(Lines(recorder.WaitFor(more.size())), more);
  EXPECT_EQ(Lines(recorder.All()), more);
}

// FindPrinterName goes from the device path to the port key holding it, and from that key's name
// to the queue printing to that port. It needs no Start.
TEST_F(EnumeratorTest, QueueOfADevice) {
  const std::string path = DevicePath(PrinterId("QUEUE1"));
  std::string upper = path;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. The upper-case path then shows that paths are matched regardless of letter
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(ApplyAll(Join({Port("QUSB1", DevicePath(PrinterId("ELSE9"))), Port("QUSB2", upper)})), ERROR_SUCCESS);
  // QUSB2 stands second in the queue's port list, so the queue is found only if the list is split
  // and the blank after the comma removed.
  ASSERT_EQ(spooler::InstallFakeQueue({u"Kartendrucker Gr\u00f6\u00dfe", u"QUSB1, QUSB2"}), ERROR_SUCCESS);
  ASSERT_EQ(spooler::InstallFakeQueue({u"Other queue", u"QUSB3"}), ERROR_SUCCESS);
  WindowsUsbDeviceEnumerator& e = Make();
  // The name comes back as UTF-8. The literal is split before the final "e", which would otherwise
  // be read as another hex digit of \x9F.
  EXPECT_EQ(e.FindPrinterName(path),
            "Kartendrucker Gr\xC3\xB6\xC3\x9F"
            "e");
  EXPECT_EQ(e.FindPrinterName(DevicePath(PrinterId("NOWHERE"))), "");
  EXPECT_EQ(e.FindPrinterName(""), "");

  using usb_web_proxy::SplitPortList;
  EXPECT_EQ(SplitPortList(u"USB001, USB002"), (std::vector<std::u16string>{u"USB001", u"USB002"}));
  // Pieces are trimmed of spaces and tabs before empty ones are dropped: the pieces " \tA ", "", "
  // " and "B\t" leave A and B.
  EXPECT_EQ(SplitPortList(u" \tA ,, ,B\t"), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(SplitPortList(u""), std::vector<std::u16string>{});
  EXPECT_EQ(SplitPortList(u",,"), std::vector<std::u16string>{});
}

// No port keys exist here, so the calls come from the plug and unplug events alone: the service's
// Handler passes them to the enumerator, which reports port 0.
TEST_F(EnumeratorTest, DeviceEventsOfTheService) {
  WindowsUsbDeviceEnumerator& e = Make();
  ASSERT_TRUE(e.Start());
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("EVENT1")));
  EXPECT_EQ(Lines(recorder.WaitFor(1)), std::vector<std::string>{"arrived EVENT1 online port=0"});
  // Another vendor's device reaches no callback: the next call is the printer's removal.
  ASSERT_TRUE(sys::PlugFakeDevice(UsbNode("USB\\VID_1234&PID_00AB\\FOREIGN2", "USB\\VID_1234&PID_00AB")));
  ASSERT_TRUE(sys::UnplugFakeDevice("USB\\VID_1234&PID_00AB\\FOREIGN2"));
  ASSERT_TRUE(sys::UnplugFakeDevice(PrinterId("EVENT1")));
  std::vector<Seen> seen = recorder.WaitFor(2);
  EXPECT_EQ(Lines(seen), (std::vector<std::string>{"arrived EVENT1 online port=0", "removed EVENT1 offline port=0"}));
  ASSERT_EQ(seen.size(), 2u);
  // The device handed over on removal still has its path and registry key, although its node is
  // gone by then.
  EXPECT_EQ(seen[1].device.devicePath, DevicePath(PrinterId("EVENT1")));
  EXPECT_EQ(seen[1].device.registryKey, "SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\EVENT1");
}

// Start returns false both without a service handle and when the system refuses the registration.
// Neither failure is final for the object: the same one starts once the registration is accepted.
TEST(EnumeratorStart, RefusedRegistrationOrNoRecipient) {
  WindowsUsbDeviceEnumerator none(nullptr, kMakerFilter, u"SYSTEM\\EnumTests\\None\\Ports\\");
  EXPECT_FALSE(none.Start());
  sys::ServiceHarness harness(u"UsbEnumSvc", ServiceMain);
  ASSERT_NE(harness.StatusHandle(), nullptr);
  sys::RefuseNotificationRegistrations(1);
  WindowsUsbDeviceEnumerator refused(harness.StatusHandle(), kMakerFilter, u"SYSTEM\\EnumTests\\None\\Ports\\");
  EXPECT_FALSE(refused.Start());
  EXPECT_TRUE(refused.Start()) << "only the one refusal";
  refused.Stop();
  // A second Stop in a row must be harmless.
  refused.Stop();
  harness.Control(SERVICE_CONTROL_STOP);
}

namespace {

// Port keys that come and go, with their values changing, for a while.
VLQ07_CHILD_ROLE(registry_churn) {
  // The arguments come in the order StopWhileTheWatchersAreBusy passes them: the ports key, then
  // the device path.
  const std::string ports = args[0];
  const std::string path = args[1];
  for (int i = 0; i < 150; ++i) {
    // Five keys are used in turn, and every third round deletes its key again. Round 6 writes
    // CHURN1 with port 5006 and the proxy enabled, then deletes it; round 7 writes CHURN2 with
    // port 5007 and the proxy disabled, and leaves it.
    const std::string key = ports + "CHURN" + std::to_string(i % 5);
    std::vector<std::string> steps = {"sz",    key, "Device Path",    path,
                                      "dword", key, "SimpleCommPort", std::to_string(5000 + i),
                                      "dword", key, "DisableProxy",   std::to_string(i % 2)};
    if (i % 3 == 0) steps.insert(steps.end(), {"tree", key});
    // The exit status tells the parent test that a registry write failed.
    if (ApplyAll(steps) != ERROR_SUCCESS) return 1;
  }
  return 0;
}

}  // namespace

TEST_F(EnumeratorTest, WatchedPortKeys) {
  for (const char* s : {"W1", "W2", "W3", "W4"}) ASSERT_TRUE(sys::PlugFakeDevice(Printer(s)));
  auto path = [](const char* s) { return DevicePath(PrinterId(s)); };
  WindowsUsbDeviceEnumerator& e = Make();
  ASSERT_TRUE(e.Start());
  std::vector<std::string> expected;
  // The table runs in order and later steps build on earlier ones. P2 is filled without a call and
  // is announced only when the creation of P4 wakes the ports watcher, which then reports both.
  // Values are compared, not writes: a second "DisableProxy" 1 fires nothing, nor does the string
  // "1" after 0, while the numbers 1 and 7 both disable.
  struct Step {
    std::vector<std::string> words;
    std::vector<std::string> calls;  // what the step adds; nothing for a step that fires nothing
  } steps[] = {
      {Port("P1", path("W1")), {"configured W1 online port=0"}},
      {{"key", ports + "P2"}, {}},  // made empty, filled later
      {Port("P3", path("W3")), {"configured W3 online port=0"}},
      {Port("P2", path("W2")), {}},  // a value only: the ports watcher is not woken
      {{"dword", ports + "P1", "SimpleCommPort", "5001"}, {"relay W1 online port=5001"}},
      {Port("P4", path("W4")), {"configured W2 online port=0", "configured W4 online port=0"}},
      {{"del", ports + "P1", "SimpleCommPort"}, {"relay W1 online port=0"}},
      {{"dword", ports + "P3", "DisableProxy", "1"}, {"disabled W3 online port=0 disabled"}},
      {{"dword", ports + "P3", "DisableProxy", "1"}, {}},
      {{"dword", ports + "P3", "DisableProxy", "0"}, {"enabled W3 online port=0"}},
      {{"sz", ports + "P3", "DisableProxy", "1"}, {}},
      {{"tree", ports + "P1"}, {"portRemoved W1 online port=0"}},
      {{"dword", ports + "P3", "SimpleCommPort", "6000"}, {"relay W3 online port=6000"}},
      {{"dword", ports + "P4", "DisableProxy", "7"}, {"disabled W4 online port=0 disabled"}},
  };
  for (const Step& s : steps) {
    Remote(s.words);
    expected.insert(expected.end(), s.calls.begin(), s.calls.end());
    // Silent steps are not waited for. A call they wrongly caused would turn up as a surplus entry
    // in a later comparison.
    if (!s.calls.empty())
      ASSERT_EQ(Lines(recorder.WaitFor(expected.size())), expected) << s.words[0] << " " << s.words[1];
  }
  EXPECT_EQ(Lines(recorder.All()), expected);
}

TEST_F(EnumeratorTest, FirstScanAnnouncesOnlyKeysStartDidNotSee) {
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("S1")));
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("S2")));
  ASSERT_EQ(ApplyAll(Port("A1", DevicePath(PrinterId("S1")))), ERROR_SUCCESS);
  WindowsUsbDeviceEnumerator& e = Make();
  // The key appears between Start's enumeration and the watchers' first scan.
  bool once = true;
  // The first call is S1's, made from inside Start, so B2 is written after Start has listed the
  // keys. `once` keeps later calls from writing it again; a plain bool is enough because the hook
  // runs under the recorder's mutex, which is also why it only touches the registry.
  recorder.afterAdd = [&](const std::string&, const UsbDevice&) {
    if (once) {
      once = false;
      ApplyAll(Join({Port("B2", DevicePath(PrinterId("S2"))), {"dword", ports + "B2", "DisableProxy", "1"}}));
    }
  };
  ASSERT_TRUE(e.Start());
  const std::vector<std::string> expected = {"configured S1 online port=0", "configured S2 offline port=0 disabled",
                                             "disabled S2 offline port=0 disabled"};
  EXPECT_EQ(Lines(recorder.WaitFor(3)), expected);
  // Nothing more from the first scan: the next call is the next key's.
  Remote(Port("C3", DevicePath(PrinterId("S1"))));
  // A second port of the same printer S1 is announced in its own right.
  std::vector<std::string> more = expected;
  more.push_back("configured S1 online port=0");
  EXPECT_EQ(Lines(recorder.WaitFor(4)), more);
}

TEST_F(EnumeratorTest, RelayPortWrittenWithTheNewKeyIsKept) {
  for (const char* s : {"R1", "R2", "R3"}) ASSERT_TRUE(sys::PlugFakeDevice(Printer(s)));
  WindowsUsbDeviceEnumerator& e = Make();
  ASSERT_TRUE(e.Start());
  // The child writes the values one after another, so the watchers may wake between two of them.
  // The calls on the way are therefore not fixed, and only the port reported last is checked.
  struct Case {
    std::string serial;
    std::vector<std::string> words;
    std::uint16_t port;
  } cases[] = {
      // The relay's port before the "Device Path".
      {"R1",
       {"dword", ports + "K1", "SimpleCommPort", "7001", "sz", ports + "K1", "Device Path",
        DevicePath(PrinterId("R1"))},
       7001},
      // The relay's port right after it.
      {"R2",
       {"sz", ports + "K2", "Device Path", DevicePath(PrinterId("R2")), "dword", ports + "K2", "SimpleCommPort",
        "7002"},
       7002},
      // A key whose relay port comes in a step of its own.
      {"R3", {"sz", ports + "K3", "Device Path", DevicePath(PrinterId("R3"))}, 0},
  };
  for (const Case& c : cases) {
    Remote(c.words);
    // The last port handed over for the printer is the relay's.
    std::uint16_t last = 1;
    // `last` starts at 1, which no case expects, so even R3 with its port 0 needs a real call. The
    // entries are in call order, so the last one for the serial wins.
    for (int i = 0; i < 3000 && last != c.port; ++i) {
      for (const Seen& s : recorder.All())
        if (s.device.serial == c.serial) last = s.device.port;
      if (last != c.port) Sleep(10);
    }
    EXPECT_EQ(last, c.port) << c.serial;
  }
  // K3 is already announced with port 0, so its relay port has to arrive as a change through the
  // relay callback.
  Remote({"dword", ports + "K3", "SimpleCommPort", "7003"});
  std::vector<Seen> seen = recorder.All();
  for (int i = 0; i < 3000 && (seen.empty() || Line(seen.back()) != "relay R3 online port=7003"); ++i) {
    Sleep(10);
    seen = recorder.All();
  }
  // Calling back() on an empty vector is undefined, so the test ends here if nothing came.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(Line(seen.back()), "relay R3 online port=7003");
}

TEST_F(EnumeratorTest, StopWhileTheWatchersAreBusy) {
  ASSERT_TRUE(sys::PlugFakeDevice(Printer("BUSY1")));
  WindowsUsbDeviceEnumerator& e = Make();
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  recorder.afterAdd = [&](const std::string&, const UsbDevice&) {
    // `stopped` is set after Stop has returned, so calls made while Stop is still running are
    // allowed and only later ones count.
    if (stopped) ++late;
  };
  ASSERT_TRUE(e.Start());
  pid_t churn = testsupport::StartChild("registry_churn", {ports, DevicePath(PrinterId("BUSY1"))});
  ASSERT_GT(churn, 0);
  // Device events run alongside the registry changes. The global pointer stays set after Stop, so
  // events from this thread can still reach the stopped enumerator and must cause no callback.
  std::thread plugging([] {
    for (int i = 0; i < 20; ++i) {
      sys::DeviceRecord d = Printer("BUSYPLUG" + std::to_string(i));
      sys::PlugFakeDevice(d);
      sys::UnplugFakeDevice(d.instanceId);
    }
  });
  // Ten calls show that the watchers are at work before Stop interrupts them.
  recorder.WaitFor(10);
  e.Stop();
  stopped = true;
  plugging.join();
  // The thread and the child are both finished before the count is read, so it covers everything
  // they did after Stop.
  EXPECT_EQ(testsupport::WaitChild(churn), 0);
  Sleep(50);
  EXPECT_EQ(late.load(), 0);
  EXPECT_GE(recorder.All().size(), 10u);
  // Stopped, it can be started again once its callbacks are assigned again.
  recorder.Wire(e);
  EXPECT_TRUE(e.Start());
  // Stopped before the locals that the hook refers to go out of scope.
  e.Stop();
}

// The monitor's relay over the printer emulator plugged in as a USB printer: its published port
// reaches an enumerator started before through onRelayPortChanged, one started after through
// Enumerate, and its end gives port 0.
TEST_F(EnumeratorTest, RelayOfTheEmulatorsUsbPort) {
  emulator::EmulatorOptions o;
  o.scenario.identity.options = {"TOVL2", "PrintEngineType2"};
  o.httpPort = -1;
  o.httpsPort = -1;
  o.usbSocket = testsupport::MakeTempFolder("road") + "/usb.sock";
  o.usbPrinterSerial = "ROAD1";
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  printer.Start(o);
  // Built from the same serial the emulator was given, since the port's path has to name the
  // emulator's own node.
  const std::string instance = PrinterId("ROAD1");
  const std::string printPath = sys::InterfacePath(instance, sys::kUsbPrintInterfaceGuid);

  // The USB port over the emulator's stream, its "Device Path" the printer's interface.
  auto port = std::make_unique<monitortest::UsbPort>(o.usbSocket, u"USBROAD1");
  // Written under the system's ports key, because the two enumerators below are made without a key
  // of their own.
  ApplyAll({"sz", "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\USBROAD1", "Device Path",
            printPath});

  // Started before the relay, on the system's own ports key.
  WindowsUsbDeviceEnumerator before(status, kMakerFilter);
  Recorder early;
  early.Wire(before);
  ASSERT_TRUE(before.Start());
  // Looks through all calls, as other ports under the system's key may add theirs. Matching the
  // callback's name too keeps the first "configured" with port 0 from passing for the end of the
  // relay.
  auto road = [](Recorder& r, const std::string& what, std::uint16_t port) {
    for (int i = 0; i < 3000; ++i) {
      for (const Seen& s : r.All())
        if (s.what == what && s.device.serial == "ROAD1" && s.device.port == port) return true;
      Sleep(10);
    }
    return false;
  };
  // Waits for the port to be known without a relay, so that the relay's port afterwards is a
  // change.
  EXPECT_TRUE(road(early, "configured", 0));

  auto relay = std::make_unique<CSimpleCommServer>(port->name, port->executor);
  ASSERT_TRUE(relay->Start());
  const std::uint16_t relayPort = static_cast<std::uint16_t>(relay->GetPort());
  ASSERT_NE(relayPort, 0);
  EXPECT_TRUE(road(early, "relay", relayPort));

  // Started while the relay runs: Enumerate has the port.
  WindowsUsbDeviceEnumerator after(status, kMakerFilter);
  Recorder late;
  late.Wire(after);
  ASSERT_TRUE(after.Start());
  EXPECT_TRUE(road(late, "configured", relayPort));
  for (const Seen& s : late.All())
    if (s.device.serial == "ROAD1") EXPECT_TRUE(s.device.online) << "the emulator's node is present";

  // The relay ends with its port.
  port->Close();
  // The relay was built from the port's name and executor, so it is destroyed while the port
  // object still exists.
  relay.reset();
  EXPECT_TRUE(road(early, "relay", 0));
  EXPECT_TRUE(road(late, "relay", 0));
  // Both are stopped explicitly: each recorder is declared after its enumerator and so is
  // destroyed before it.
  after.Stop();
  before.Stop();
  port.reset();
  printer.Stop();
}
