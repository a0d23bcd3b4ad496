// Device notifications: registrations of a service (through the test harness) and of a window
// recipient get each interface event of a node plugged or unplugged in another process, once per
// matching registration and in registration order.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "system/ServiceHarness.h"
#include "testsupport/ChildProcess.h"
#include "win32/Clock.h"
#include "win32/WideText.h"

namespace {

// The child roles and the expected paths share this id, so the node unplugged is the one that was
// plugged.
constexpr char kPrinterId[] = "USB\\VID_2B4C&PID_0310\\NOTE1";

// One notification flattened to values, so that it outlives the record it came from. Equality
// covers all four fields, and comparing vectors of events checks their order too.
struct Event {
  std::string who;
  DWORD event;
  std::string classGuid;
  std::string path;
  bool operator==(const Event&) const = default;
};

// Lets a recipient append to g_events while the test polls it.
std::mutex g_mutex;
std::vector<Event> g_events;

// The cast is not checked against the record's device type, so data must be an interface record.
// The class is kept as text and later compared as text, so the expected constants must be spelled
// just as GuidText spells them.
void Record(const std::string& who, DWORD event, const void* data) {
  const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back({who, event, sys::GuidText(record->dbcc_classguid), win32::Utf16ToUtf8(record->dbcc_name)});
}

// Polls up to 3000 times, 10 ms apart, so it gives up after about 30 seconds. It returns the whole
// list once it has count events or more, so a surplus event already there fails the comparison. On
// timeout it returns what has come, and the caller's comparison shows what is missing.
std::vector<Event> WaitForEvents(std::size_t count) {
  for (int i = 0; i < 3000; ++i) {
    {
      // The lock ends with this block, before the sleep, so that Record can get in between two
      // polls.
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_events.size() >= count) return g_events;
    }
    Sleep(10);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}

// Set by Main and read by Handler, which is registered without a context to carry it.
SERVICE_STATUS_HANDLE g_status = nullptr;

// Only device events are recorded. A stop is answered by reporting SERVICE_STOPPED, and other
// controls just return NO_ERROR.
DWORD Handler(DWORD control, DWORD eventType, LPVOID data, LPVOID) {
  if (control == SERVICE_CONTROL_DEVICEEVENT) Record("service", eventType, data);
  if (control == SERVICE_CONTROL_STOP) {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    SetServiceStatus(g_status, &s);
  }
  return NO_ERROR;
}

// The handler is registered first because the status call needs its handle. Main then returns at
// once, and the reported state stays running until Handler gets the stop.
void Main(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerExW(u"NotifySvc", Handler, nullptr);
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(g_status, &s);
}

// The size is that of the whole structure, with its one-character name and padding. Bad class text
// gives no error here, only a filter for the null GUID.
DEV_BROADCAST_DEVICEINTERFACE_W Filter(const char* cls) {
  DEV_BROADCAST_DEVICEINTERFACE_W f{};
  f.dbcc_size = sizeof f;
  f.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  f.dbcc_classguid = sys::GuidOf(cls);
  return f;
}

// Two interfaces, so that a single plug raises two events for a registration that hears all
// classes.
sys::DeviceRecord Printer() {
  return sys::FakeUsbNode(kPrinterId, {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                          {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid});
}

// A window recipient as the window layer would give one.
class TestWindow final : public sys::DeviceEventRecipient {
 public:
  void DeliverDeviceEvent(DWORD event, const DEV_BROADCAST_HDR* record) override { Record("window", event, record); }
};

}  // namespace

// The exit code carries the result back: RunChild gives 0 to the test when the call in the child
// succeeded.
VLQ07_CHILD_ROLE(plug_notify_printer) { return sys::PlugFakeDevice(Printer()) ? 0 : 1; }
VLQ07_CHILD_ROLE(unplug_notify_printer) { return sys::UnplugFakeDevice(kPrinterId) ? 0 : 1; }

TEST(DeviceNotifications, EachMatchingRegistrationGetsEachEventInOrder) {
  g_events.clear();
  int window = 1;
  // Only the address of the local variable resolves to a recipient. A new TestWindow each time
  // will do, since it holds no state and writes to g_events.
  sys::SetWindowRecipientResolver([&](HANDLE h) -> std::shared_ptr<sys::DeviceEventRecipient> {
    return h == &window ? std::make_shared<TestWindow>() : nullptr;
  });
  sys::ServiceHarness harness(u"NotifySvc", Main);
  SERVICE_STATUS_HANDLE status = harness.StatusHandle();
  ASSERT_NE(status, nullptr);
  // The printer has only the first and last of these interfaces. With
  // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES the filter's class does not count, so all five
  // registrations must hear both.
  const char* classes[] = {sys::kUsbDeviceInterfaceGuid, "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
                           "{4D1E55B2-F16F-11CF-88CB-001111000030}", sys::kNetInterfaceGuid,
                           sys::kUsbPrintInterfaceGuid};
  std::vector<HDEVNOTIFY> registrations;
  for (const char* cls : classes) {
    DEV_BROADCAST_DEVICEINTERFACE_W f = Filter(cls);
    registrations.push_back(
        RegisterDeviceNotificationW(status, &f, DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES));
    ASSERT_NE(registrations.back(), nullptr);
  }
  // The window's registration is for USB printing interfaces only.
  DEV_BROADCAST_DEVICEINTERFACE_W printing = Filter(sys::kUsbPrintInterfaceGuid);
  registrations.push_back(RegisterDeviceNotificationW(&window, &printing, DEVICE_NOTIFY_WINDOW_HANDLE));
  ASSERT_NE(registrations.back(), nullptr);

  ASSERT_EQ(testsupport::RunChild("plug_notify_printer"), 0);
  const std::string device = sys::InterfacePath(kPrinterId, sys::kUsbDeviceInterfaceGuid);
  const std::string print = sys::InterfacePath(kPrinterId, sys::kUsbPrintInterfaceGuid);
  // Events are grouped by interface, then by registration: 5 for the device interface, 5 for
  // printing and 1 for the window, 11 in all. The window comes last because it registered last.
  std::vector<Event> expected;
  for (int i = 0; i < 5; ++i) expected.push_back({"service", DBT_DEVICEARRIVAL, sys::kUsbDeviceInterfaceGuid, device});
  for (int i = 0; i < 5; ++i) expected.push_back({"service", DBT_DEVICEARRIVAL, sys::kUsbPrintInterfaceGuid, print});
  expected.push_back({"window", DBT_DEVICEARRIVAL, sys::kUsbPrintInterfaceGuid, print});
  EXPECT_EQ(WaitForEvents(expected.size()), expected);

  // Without this the wait would return at once with the 11 arrivals.
  g_events.clear();
  ASSERT_EQ(testsupport::RunChild("unplug_notify_printer"), 0);
  for (Event& e : expected) e.event = DBT_DEVICEREMOVECOMPLETE;
  EXPECT_EQ(WaitForEvents(expected.size()), expected);

  for (HDEVNOTIFY r : registrations) EXPECT_TRUE(UnregisterDeviceNotification(r));
  EXPECT_FALSE(UnregisterDeviceNotification(registrations[0]));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The resolver refers to a local variable, so it is removed before the test returns.
  sys::SetWindowRecipientResolver(nullptr);
  harness.Control(SERVICE_CONTROL_STOP);
}

TEST(DeviceNotifications, BadFiltersUnknownRecipientsAndRefusals) {
  sys::ServiceHarness harness(u"NotifySvc", Main);
  SERVICE_STATUS_HANDLE status = harness.StatusHandle();
  ASSERT_NE(status, nullptr);
  int notAWindow = 0;
  // Each row spoils one part of a call that would otherwise be accepted: the size (32 is right),
  // the type, the flags or the recipient.
  struct Case {
    DWORD size;
    DWORD type;
    HANDLE recipient;
    DWORD flags;
  } cases[] = {
      {28, DBT_DEVTYP_DEVICEINTERFACE, status, DEVICE_NOTIFY_SERVICE_HANDLE},
      {36, DBT_DEVTYP_DEVICEINTERFACE, status, DEVICE_NOTIFY_SERVICE_HANDLE},
      {32, 3, status, DEVICE_NOTIFY_SERVICE_HANDLE},
      {32, DBT_DEVTYP_DEVICEINTERFACE, status, 2},
      {32, DBT_DEVTYP_DEVICEINTERFACE, &notAWindow, DEVICE_NOTIFY_SERVICE_HANDLE},
      {32, DBT_DEVTYP_DEVICEINTERFACE, nullptr, DEVICE_NOTIFY_SERVICE_HANDLE},
      {32, DBT_DEVTYP_DEVICEINTERFACE, &notAWindow, DEVICE_NOTIFY_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    DEV_BROADCAST_DEVICEINTERFACE_W f = Filter(sys::kUsbDeviceInterfaceGuid);
    f.dbcc_size = c.size;
    f.dbcc_devicetype = c.type;
    // Cleared so that the code left by the previous row cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationW(c.recipient, &f, c.flags), nullptr) << c.size << " " << c.type;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegisterDeviceNotificationW(status, nullptr, DEVICE_NOTIFY_SERVICE_HANDLE), nullptr);

  // The refusal is used up by one call: the same registration is denied first and accepted right
  // after.
  sys::RefuseNotificationRegistrations(1);
  DEV_BROADCAST_DEVICEINTERFACE_W f = Filter(sys::kUsbDeviceInterfaceGuid);
  EXPECT_EQ(RegisterDeviceNotificationW(status, &f, DEVICE_NOTIFY_SERVICE_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HDEVNOTIFY next = RegisterDeviceNotificationW(status, &f, DEVICE_NOTIFY_SERVICE_HANDLE);
  EXPECT_NE(next, nullptr) << "only the one refusal";
  UnregisterDeviceNotification(next);
  harness.Control(SERVICE_CONTROL_STOP);
}
