// Configuration-manager notifications: interface registrations hear of arrivals and removals made
// in other processes; device handles on present interfaces; handle registrations get the events
// of a surprise removal and of a safe removal, which a handle left open vetoes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "system/cfgmgr32.h"
#include "testsupport/ChildProcess.h"
#include "win32/Event.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace cm_notify_test {

constexpr char kPrinterId[] = "USB\\VID_2B4C&PID_0310\\CMN1";

// Carries two interface classes on one node, so a single plug makes two arrivals for a
// registration on every class and one for a registration on the USB device class.
sys::DeviceRecord Printer() {
  return sys::FakeUsbNode(kPrinterId, {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                          {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid});
}

std::string DevicePath() { return sys::InterfacePath(kPrinterId, sys::kUsbDeviceInterfaceGuid); }

// What one registration heard, in order; a callback can be told to close a handle at
// query-remove (as a service does to let the removal go on).
struct Heard {
  // Guards the fields below, since callbacks may run on a thread other than the test's.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  // INVALID_HANDLE_VALUE means there is nothing to close. Callback puts that value back after
  // closing, so the test can tell whether the handle is still its own to close.
  HANDLE closeAtQueryRemove = INVALID_HANDLE_VALUE;

  // Returns true as soon as at least count events are in, including those that came before the
  // call, and false after 20 seconds. More events than count also satisfy it, so the tests compare
  // the whole list afterwards.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
  }
  // Hands out a copy made under the lock, so a comparison can't race with a callback that appends.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

// An action outside the list becomes "other", which then shows up as a mismatch in the expected
// event list.
const char* ActionName(CM_NOTIFY_ACTION action) {
  switch (action) {
    case CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL: return "arrival";
    case CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL: return "removal";
    case CM_NOTIFY_ACTION_DEVICEQUERYREMOVE: return "query-remove";
    case CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED: return "query-remove-failed";
    case CM_NOTIFY_ACTION_DEVICEREMOVEPENDING: return "remove-pending";
    case CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE: return "remove-complete";
    default: return "other";
  }
}

// Turns one notification into one line of text in the Heard that was registered as context.
// Interface events read "arrival", class and path, parted by spaces; handle events are the action
// name alone, as the tables of expected events rely on.
DWORD Callback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data, DWORD size) {
  auto* heard = static_cast<Heard*>(context);
  std::string text = ActionName(action);
  if (data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
    // A lower bound only, because the link is text of varying length at the end of the data.
    EXPECT_GE(size, sizeof(CM_NOTIFY_EVENT_DATA) - sizeof(WCHAR));
    text += " " + sys::GuidText(data->u.DeviceInterface.ClassGuid) + " " +
            win32::Utf16ToUtf8(data->u.DeviceInterface.SymbolicLink);
  }
  std::lock_guard<std::mutex> lock(heard->mutex);
  // The close comes before the event is recorded and under the same lock, so whoever sees
  // "query-remove" in the list knows that the handle is already closed.
  if (action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE && heard->closeAtQueryRemove != INVALID_HANDLE_VALUE) {
    CloseHandle(heard->closeAtQueryRemove);
    heard->closeAtQueryRemove = INVALID_HANDLE_VALUE;
  }
  heard->events.push_back(text);
  heard->changed.notify_all();
  return ERROR_SUCCESS;
}

// Starts from an all-zero filter, so Flags is 0 and only the named class is heard. The size has to
// be exact: the bad-filter test expects CR_INVALID_DATA for one that is 4 bytes short.
CM_NOTIFY_FILTER InterfaceFilter(const char* cls) {
  CM_NOTIFY_FILTER f{};
  f.cbSize = sizeof f;
  f.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  f.u.DeviceInterface.ClassGuid = sys::GuidOf(cls);
  return f;
}

// The filter only borrows the device handle; the caller still has to close it.
CM_NOTIFY_FILTER HandleFilter(HANDLE device) {
  CM_NOTIFY_FILTER f{};
  f.cbSize = sizeof f;
  f.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
  f.u.DeviceHandle.hTarget = device;
  return f;
}

// Sharing for both reading and writing lets the removal test hold two handles to one device.
// Failure is INVALID_HANDLE_VALUE, not null, so results must be compared with that.
HANDLE OpenDevice(const std::string& path) {
  return CreateFileW(win32::Utf8ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace cm_notify_test

// Runs in a process of its own through RunChild, so the tests prove that notifications cross
// process boundaries. Success has to become exit code 0, hence the turn from bool to number.
VLQ07_CHILD_ROLE(cm_plug_printer) { return sys::PlugFakeDevice(cm_notify_test::Printer()) ? 0 : 1; }
VLQ07_CHILD_ROLE(cm_unplug_printer) { return sys::UnplugFakeDevice(cm_notify_test::kPrinterId) ? 0 : 1; }
// Each outcome has its own exit code, so the parent can tell a veto (2) from a missing node (3); 4
// is left for a result outside the three cases.
VLQ07_CHILD_ROLE(cm_eject_printer) {
  switch (sys::EjectDevice(cm_notify_test::kPrinterId)) {
    case sys::EjectResult::Removed: return 0;
    case sys::EjectResult::Vetoed: return 2;
    case sys::EjectResult::NoDevice: return 3;
  }
  return 4;
}

namespace cm_notify_test {

// An interface registration hears the arrival and removal of its class only, made by another
// process, in order; a registration for every class hears both interfaces of the node.
TEST(CmNotifications, InterfaceRegistrationsHearArrivalAndRemovalInOrder) {
  Heard usb, all;
  HCMNOTIFICATION usbNotify = nullptr, allNotify = nullptr;
  CM_NOTIFY_FILTER f = InterfaceFilter(sys::kUsbDeviceInterfaceGuid);
  ASSERT_EQ(CM_Register_Notification(&f, &usb, Callback, &usbNotify), CR_SUCCESS);
  // The printer has no interface of this class, so whatever this registration hears must come from
  // the flag for all classes and not from the class in the filter.
  CM_NOTIFY_FILTER any = InterfaceFilter(sys::kNetInterfaceGuid);
  any.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
  ASSERT_EQ(CM_Register_Notification(&any, &all, Callback, &allNotify), CR_SUCCESS);

  ASSERT_EQ(testsupport::RunChild("cm_plug_printer"), 0);
  ASSERT_EQ(testsupport::RunChild("cm_unplug_printer"), 0);
  const std::string device = " " + std::string(sys::kUsbDeviceInterfaceGuid) + " " + DevicePath();
  const std::string print = " " + std::string(sys::kUsbPrintInterfaceGuid) + " " +
                            sys::InterfacePath(kPrinterId, sys::kUsbPrintInterfaceGuid);
  // One class gives an arrival and a removal, so 2 events; two classes give 4. Waiting for the
  // full number first keeps a late callback from failing the comparisons below.
  ASSERT_TRUE(usb.WaitFor(2));
  ASSERT_TRUE(all.WaitFor(4));
  EXPECT_EQ(usb.Events(), (std::vector<std::string>{"arrival" + device, "removal" + device}));
  EXPECT_EQ(all.Events(),
            (std::vector<std::string>{"arrival" + device, "arrival" + print, "removal" + device, "removal" + print}));
  EXPECT_EQ(CM_Unregister_Notification(usbNotify), CR_SUCCESS);
  EXPECT_EQ(CM_Unregister_Notification(allNotify), CR_SUCCESS);
  EXPECT_EQ(CM_Unregister_Notification(usbNotify), CR_INVALID_DATA) << "already ended";
}

// Bad filters and a refusing machine.
TEST(CmNotifications, BadFiltersAndRefusedRegistrations) {
  Heard heard;
  HCMNOTIFICATION notify = nullptr;
  CM_NOTIFY_FILTER good = InterfaceFilter(sys::kUsbDeviceInterfaceGuid);
  // Each bad filter is a copy of the good one with a single field changed, so a failing case
  // points at that field.
  CM_NOTIFY_FILTER smaller = good;
  smaller.cbSize = sizeof good - 4;
  CM_NOTIFY_FILTER flags = good;
  flags.Flags = 2;
  CM_NOTIFY_FILTER instance = good;
  instance.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
  // A valid open handle of another kind, so the refusal is about what the handle names and not
  // about a dead handle.
  CM_NOTIFY_FILTER event = HandleFilter(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const struct {
    const char* what;
    CM_NOTIFY_FILTER* filter;
    PCM_NOTIFY_CALLBACK callback;
    PHCMNOTIFICATION out;
    CONFIGRET result;
  } cases[] = {
      {"no filter", nullptr, Callback, &notify, CR_INVALID_POINTER},
      {"no callback", &good, nullptr, &notify, CR_INVALID_POINTER},
      {"no out handle", &good, Callback, nullptr, CR_INVALID_POINTER},
      {"another size", &smaller, Callback, &notify, CR_INVALID_DATA},
      {"unknown flags", &flags, Callback, &notify, CR_INVALID_DATA},
      {"device instance filter", &instance, Callback, &notify, CR_INVALID_DATA},
      {"a handle that is no device's", &event, Callback, &notify, CR_INVALID_DATA},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CM_Register_Notification(c.filter, &heard, c.callback, c.out), c.result) << c.what;
  CloseHandle(event.u.DeviceHandle.hTarget);

  sys::RefuseNotificationRegistrations(1);
  EXPECT_EQ(CM_Register_Notification(&good, &heard, Callback, &notify), CR_ACCESS_DENIED);
  // The default passed here differs from the expected error, so the check fails if the code is not
  // mapped and falls back to the default.
  EXPECT_EQ(CM_MapCrToWin32Err(CR_ACCESS_DENIED, ERROR_INVALID_DATA), ERROR_ACCESS_DENIED);
  ASSERT_EQ(CM_Register_Notification(&good, &heard, Callback, &notify), CR_SUCCESS) << "one refusal only";
  EXPECT_EQ(CM_Unregister_Notification(notify), CR_SUCCESS);
  EXPECT_EQ(CM_Unregister_Notification(nullptr), CR_INVALID_DATA);
}

// A present interface path opens a device handle that does no input or output; an absent one,
// or one of an unplugged node, does not open.
TEST(CmNotifications, DeviceHandlesOpenOnPresentInterfacesOnly) {
  // Clears the last error, so the value checked below must have been set by this open.
  SetLastError(0);
  EXPECT_EQ(OpenDevice(DevicePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(sys::PlugFakeDevice(Printer()));
  // The same path in capitals must open too, because device paths are compared without regard to
  // case. The cast to unsigned char is needed since toupper is undefined for negative values.
  std::string upper = DevicePath();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& path : {DevicePath(), upper}) {
    HANDLE device = OpenDevice(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << path;
    char byte = 0;
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(device, &byte, 1, &done, nullptr));
    EXPECT_FALSE(WriteFile(device, &byte, 1, &done, nullptr));
    // The machine state holds one record for the open handle and none after the close, so the
    // second path starts again from an empty list.
    EXPECT_EQ(sys::ReadMachineState().openDevices.size(), 1u);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_TRUE(sys::ReadMachineState().openDevices.empty()) << "closed handles leave no record";
  }
  ASSERT_TRUE(sys::UnplugFakeDevice(kPrinterId));
  EXPECT_EQ(OpenDevice(DevicePath()), INVALID_HANDLE_VALUE);
}

// Unplugged: the handle registration hears remove-complete. Ejected by another process while its
// callback closes the handle at query-remove: query-remove, remove-pending, remove-complete and
// the node goes. Ejected while the test holds a second handle: query-remove, then
// query-remove-failed, and the node stays.
TEST(CmNotifications, SurpriseAndSafeRemovalReachHandleRegistrations) {
  // One way of removing the printer: the child role that does it, whether a second handle stays
  // open, and the exit code, events and presence expected afterwards.
  struct Case {
    const char* what;
    const char* role;
    bool holdSecond;
    int exitCode;
    std::vector<std::string> events;
    bool present;
  };
  const Case cases[] = {
      {"unplugged", "cm_unplug_printer", false, 0, {"remove-complete"}, false},
      {"ejected", "cm_eject_printer", false, 0, {"query-remove", "remove-pending", "remove-complete"}, false},
      {"ejected, vetoed", "cm_eject_printer", true, 2, {"query-remove", "query-remove-failed"}, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sys::PlugFakeDevice(Printer()));
    Heard heard;
    HANDLE device = OpenDevice(DevicePath());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE second = c.holdSecond ? OpenDevice(DevicePath()) : INVALID_HANDLE_VALUE;
    // Set before registering, because the callback may read it as soon as the registration exists.
    heard.closeAtQueryRemove = device;
    HCMNOTIFICATION notify = nullptr;
    CM_NOTIFY_FILTER f = HandleFilter(device);
    ASSERT_EQ(CM_Register_Notification(&f, &heard, Callback, &notify), CR_SUCCESS);
    EXPECT_EQ(testsupport::RunChild(c.role), c.exitCode) << c.what;
    ASSERT_TRUE(heard.WaitFor(c.events.size())) << c.what;
    EXPECT_EQ(heard.Events(), c.events) << c.what;
    EXPECT_EQ(sys::HasFakeDevice(kPrinterId) && OpenDevice(DevicePath()) != INVALID_HANDLE_VALUE, c.present) << c.what;
    EXPECT_EQ(CM_Unregister_Notification(notify), CR_SUCCESS);
    // In the unplugged case no query-remove comes, so the handle is still open here. In both eject
    // cases the callback has closed it and reset the field, and a second close is avoided.
    if (heard.closeAtQueryRemove != INVALID_HANDLE_VALUE) CloseHandle(heard.closeAtQueryRemove);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    // Only the vetoed case still has the node here; removing it lets the next plug, and the last
    // check below, start without a printer.
    sys::UnplugFakeDevice(kPrinterId);
  }
  EXPECT_EQ(testsupport::RunChild("cm_eject_printer"), 3) << "no present node to eject";
}

// Unregistering waits for the callback that runs, so the context can be freed at once.
struct Slow {
  // Both events are manual-reset and stay set. The test may therefore wait for entered after it
  // was signalled, and a second callback, for the removal, passes leave at once when it is already
  // set.
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE leave = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> calls{0};
  // Set as the last step before the callback returns; atomic because the test thread reads it.
  std::atomic<bool> returned{false};
};

// Announces that it runs, then blocks until the test lets it go. The limit of 20 seconds keeps a
// failed test from hanging for good.
DWORD SlowCallback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION, PCM_NOTIFY_EVENT_DATA, DWORD) {
  auto* slow = static_cast<Slow*>(context);
  ++slow->calls;
  SetEvent(slow->entered);
  WaitForSingleObject(slow->leave, 20000);
  slow->returned = true;
  return ERROR_SUCCESS;
}

TEST(CmNotifications, UnregisterWaitsForTheRunningCallback) {
  Slow slow;
  HCMNOTIFICATION notify = nullptr;
  CM_NOTIFY_FILTER f = InterfaceFilter(sys::kUsbDeviceInterfaceGuid);
  ASSERT_EQ(CM_Register_Notification(&f, &slow, SlowCallback, &notify), CR_SUCCESS);
  ASSERT_TRUE(sys::PlugFakeDevice(Printer()));
  ASSERT_TRUE(sys::UnplugFakeDevice(kPrinterId));
  // Unregistering before the callback has begun would leave nothing to wait for, and the test
  // would prove nothing.
  ASSERT_EQ(WaitForSingleObject(slow.entered, 20000), WAIT_OBJECT_0);
  // The callback is let go a little later, most likely while unregistering waits for it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(slow.leave);
  });
  EXPECT_EQ(CM_Unregister_Notification(notify), CR_SUCCESS);
  EXPECT_TRUE(slow.returned) << "the running callback ended before unregistering returned";
  // The thread uses slow.leave, so it must have ended before the events are closed.
  release.join();
  CloseHandle(slow.entered);
  CloseHandle(slow.leave);
}

}  // namespace cm_notify_test
