// The open-device table over real configuration-manager notifications: device handles on the
// machine root's devices, safe removals from another process (as the emulator's "eject" makes
// them) and interface removals, and the race of an interface removal with its device's
// remove-complete, which must release the record exactly once.
#include "UsbDeviceNotifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "system/FakeDevices.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/WideText.h"

namespace usb_device_table_test {

constexpr char kPrinterId[] = "USB\\VID_2B4C&PID_0310\\TBL1";

sys::DeviceRecord Printer() {
  return sys::FakeUsbNode(kPrinterId, {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                          {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid});
}

std::u16string DevicePath() { return win32::Utf8ToUtf16(sys::InterfacePath(kPrinterId, sys::kUsbDeviceInterfaceGuid)); }

// The interface event record a notification carries.
std::vector<std::uint8_t> InterfaceEvent(const std::u16string& path) {
  std::vector<std::uint8_t> bytes(
      offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) + (path.size() + 1) * sizeof(WCHAR), 0);
  auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(bytes.data());
  data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  std::memcpy(data->u.DeviceInterface.SymbolicLink, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return bytes;
}

DWORD Notify(CM_NOTIFY_ACTION action, const std::u16string& path) {
  std::vector<std::uint8_t> event = InterfaceEvent(path);
  return OnUsbDeviceNotification(nullptr, nullptr, action, reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(event.data()),
                                 static_cast<DWORD>(event.size()));
}

// Every record and everything it held is gone: no path in the table, no unregistration queued,
// no handle and no handle notification of this process left in the machine.
void ExpectTableEmpty(const char* what) {
  WaitForPendingUnregistrations();
  EXPECT_TRUE(UsbDeviceTablePaths().empty()) << what;
  const sys::MachineState state = sys::ReadMachineState();
  EXPECT_TRUE(state.openDevices.empty()) << what;
  EXPECT_TRUE(state.handleWatches.empty()) << what;
}

class UsbDeviceTable : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeUsbDeviceTable();
    ASSERT_TRUE(sys::PlugFakeDevice(Printer()));
  }
  void TearDown() override {
    DrainUsbDeviceTable();
    WaitForPendingUnregistrations();
    sys::UnplugFakeDevice(kPrinterId);  // the tests of one process share its machine root
  }
};

// Paths that are opened, and those that are not; a path opened twice (in another case too) keeps
// one record.
TEST_F(UsbDeviceTable, OpensEachPresentPathWithASerialOnce) {
  std::u16string upper = DevicePath();
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  const struct {
    const char* what;
    std::u16string path;
    DWORD result;
    std::size_t records;
  } cases[] = {
      {"present", DevicePath(), ERROR_SUCCESS, 1},
      {"the same again", DevicePath(), ERROR_SUCCESS, 1},
      {"the same in capitals", upper, ERROR_SUCCESS, 1},
      {"two '#' parts only", u"\\\\?\\USB#VID_2B4C&PID_0310", ERROR_SUCCESS, 1},
      {"an empty serial", u"\\\\?\\USB#VID_2B4C&PID_0310##{a5dcbf10-6530-11d2-901f-00c04fb951ed}", ERROR_SUCCESS, 1},
      {"not present", u"\\\\?\\USB#VID_2B4C&PID_0310#GONE#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", ERROR_FILE_NOT_FOUND,
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenDeviceAndRegister(c.path.c_str()), c.result) << c.what;
    EXPECT_EQ(UsbDeviceTablePaths().size(), c.records) << c.what;
  }
  EXPECT_EQ(UsbDeviceTablePaths(), std::vector<std::u16string>{DevicePath()});
  EXPECT_EQ(sys::ReadMachineState().openDevices.size(), 1u) << "one handle, the failed open left none";
  EXPECT_EQ(OpenDeviceAndRegister(nullptr), ERROR_SUCCESS);

  // A removal of a path not in the table, or without a serial, changes nothing; the table's own
  // path goes with its record.
  Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, u"\\\\?\\USB#VID_2B4C&PID_0310#OTHER#{x}");
  Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, u"\\\\?\\USB#VID_2B4C&PID_0310");
  EXPECT_EQ(UsbDeviceTablePaths().size(), 1u);
  EXPECT_EQ(Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, upper), ERROR_SUCCESS);
  ExpectTableEmpty("removed");
}

}  // namespace usb_device_table_test

VLQ07_CHILD_ROLE(table_eject_printer) {
  return sys::EjectDevice(usb_device_table_test::kPrinterId) == sys::EjectResult::Removed ? 0 : 2;
}
VLQ07_CHILD_ROLE(table_unplug_printer) { return sys::UnplugFakeDevice(usb_device_table_test::kPrinterId) ? 0 : 1; }

namespace usb_device_table_test {

// Ejected from another process: the record's handle is closed at query-remove, so the removal
// goes on, and the record is released on a work item. Held open by the test: the removal is
// vetoed, the old record goes and a new one holds a fresh handle.
TEST_F(UsbDeviceTable, SafeRemovalClosesTheHandleAndAVetoReopensIt) {
  ASSERT_EQ(OpenDeviceAndRegister(DevicePath().c_str()), ERROR_SUCCESS);
  EXPECT_EQ(testsupport::RunChild("table_eject_printer"), 0) << "removed: the table let it go";
  EXPECT_TRUE(testsupport::Eventually([] { return UsbDeviceTablePaths().empty(); }));
  ExpectTableEmpty("ejected");
  EXPECT_FALSE(sys::HasFakeDevice(kPrinterId) &&
               CreateFileW(DevicePath().c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE);

  ASSERT_TRUE(sys::PlugFakeDevice(Printer()));
  ASSERT_EQ(OpenDeviceAndRegister(DevicePath().c_str()), ERROR_SUCCESS);
  const HANDLE before = UsbDeviceTableHandles().at(0);
  HANDLE held = CreateFileW(DevicePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::RunChild("table_eject_printer"), 2) << "vetoed";
  // The new record's handle is another handle of the table than the one closed at query-remove.
  EXPECT_TRUE(testsupport::Eventually([&] {
    const std::vector<HANDLE> handles = UsbDeviceTableHandles();
    return handles.size() == 1 && handles[0] != before && handles[0] != INVALID_HANDLE_VALUE;
  }));
  WaitForPendingUnregistrations();
  EXPECT_EQ(UsbDeviceTablePaths(), std::vector<std::u16string>{DevicePath()});
  EXPECT_EQ(sys::ReadMachineState().openDevices.size(), 2u) << "the test's handle and the new record's";
  EXPECT_EQ(sys::ReadMachineState().handleWatches.size(), 1u) << "the old registration went";
  // The new record follows the device as the old one did.
  CloseHandle(held);
  EXPECT_EQ(testsupport::RunChild("table_eject_printer"), 0) << "removed";
  EXPECT_TRUE(testsupport::Eventually([] { return UsbDeviceTablePaths().empty(); }));
  ExpectTableEmpty("ejected after the veto");
}

// Unplugged from another process with the service's interface notification registered: the
// interface removal and the handle's remove-complete both come, and the record goes once.
TEST_F(UsbDeviceTable, SurpriseRemovalReleasesTheRecordOnce) {
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  HCMNOTIFICATION notification = nullptr;
  ASSERT_EQ(CM_Register_Notification(&filter, nullptr, OnUsbDeviceNotification, &notification), CR_SUCCESS);
  ASSERT_EQ(OpenDeviceAndRegister(DevicePath().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(testsupport::RunChild("table_unplug_printer"), 0);
  EXPECT_TRUE(testsupport::Eventually([] { return sys::ReadMachineState().handleWatches.empty(); }));
  ExpectTableEmpty("unplugged");
  EXPECT_EQ(CM_Unregister_Notification(notification), CR_SUCCESS);
}

// The interface removal and the remove-complete of the same device come on two pool threads at
// once (one journal line of the device's removal reaches the service's interface registration and
// the record's handle registration), a thousand times: each record is released exactly once
// (under ASan a second release is a double free, under TSan an unguarded step a data race) and
// nothing stays behind.
TEST_F(UsbDeviceTable, InterfaceRemovalRacingRemoveCompleteReleasesOnce) {
  const std::u16string path = DevicePath();
  const std::string removal =
      std::string("device removal ") + sys::kUsbDeviceInterfaceGuid + " " + win32::Utf16ToUtf8(path);
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  HCMNOTIFICATION interfaces = nullptr;
  ASSERT_EQ(CM_Register_Notification(&filter, nullptr, OnUsbDeviceNotification, &interfaces), CR_SUCCESS);
  int failedRound = -1;
  for (int i = 0; i < 1000 && failedRound < 0; ++i) {
    // The node stays present in the machine state, so the next round opens it again.
    if (OpenDeviceAndRegister(path.c_str()) != ERROR_SUCCESS) failedRound = i;
    sys::AppendJournal(removal);
    // Polled closely (bounded, 20 s): a round takes about a millisecond.
    bool gone = false;
    for (int poll = 0; poll < 100000 && !gone; ++poll) {
      gone = UsbDeviceTablePaths().empty() && PendingUsbDeviceUnregistrations() == 0;
      if (gone) {
        const sys::MachineState state = sys::ReadMachineState();
        gone = state.handleWatches.empty() && state.openDevices.empty();
      }
      if (!gone) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!gone) failedRound = i;
  }
  EXPECT_EQ(failedRound, -1) << "a round left its record, or could not open one";
  ExpectTableEmpty("after the races");
  EXPECT_EQ(CM_Unregister_Notification(interfaces), CR_SUCCESS);
}

// The stop sequence's drain releases every record; with unregistrations queued, waiting for them
// returns once they ran.
TEST_F(UsbDeviceTable, DrainingReleasesEveryRecordAndWaitsForQueuedUnregistrations) {
  ASSERT_EQ(OpenDeviceAndRegister(DevicePath().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(
      OpenDeviceAndRegister(win32::Utf8ToUtf16(sys::InterfacePath(kPrinterId, sys::kUsbPrintInterfaceGuid)).c_str()),
      ERROR_SUCCESS);
  ScheduleDeviceUnregister(FindUsbDeviceRecord(DevicePath().c_str()));
  DrainUsbDeviceTable();
  WaitForPendingUnregistrations();
  EXPECT_EQ(PendingUsbDeviceUnregistrations(), 0);
  ExpectTableEmpty("drained");
}

}  // namespace usb_device_table_test
