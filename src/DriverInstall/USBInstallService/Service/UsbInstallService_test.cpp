// The service's start and stop as the dispatcher runs them (ServiceHarness, in this process):
// the status reports with their check points, accepted controls and wait hints, the present
// devices opened at start, a refused notification registration, and stop controls. The idle work
// item's 2000 ms pauses run on a manual clock.
#include "UsbInstallService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "UsbDeviceNotifications.h"
#include "system/FakeDevices.h"
#include "system/ServiceHarness.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace usb_install_service_test {

constexpr char kPrinterId[] = "USB\\VID_2B4C&PID_0310\\SVC1";
constexpr char kOtherVendorId[] = "USB\\VID_1234&PID_0001\\KEY9";

sys::DeviceRecord Node(const char* id) {
  return sys::FakeUsbNode(id, {"USB\\VID_2B4C&PID_0310"}, "USB device", {sys::kUsbDeviceInterfaceGuid});
}

std::u16string PathOf(const char* id) {
  return win32::Utf8ToUtf16(sys::InterfacePath(id, sys::kUsbDeviceInterfaceGuid));
}

// The service under the harness with a manual clock for its idle pauses.
class UsbInstallServiceRun : public ::testing::Test {
 protected:
  // Waits (in real time, bounded: the manual clock only moves when told) for a state.
  static bool Reaches(sys::ServiceHarness& harness, DWORD state) {
    for (int i = 0; i < 2000 && harness.LastStatus().dwCurrentState != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return harness.LastStatus().dwCurrentState == state;
  }
  // Sends stop and moves the clock on until the service reported SERVICE_STOPPED (the idle work
  // item ends at the end of its current pause).
  void StopAndWait(sys::ServiceHarness& harness) {
    EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), NO_ERROR);
    WaitUntilStopped(harness);
  }
  void WaitUntilStopped(sys::ServiceHarness& harness) {
    // Bounded in real time: the stop sequence may start after the idle item began a new pause.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (harness.LastStatus().dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < end)
      if (clock_.WaitForWaiters(1, 20)) clock_.Advance(2000);
    EXPECT_EQ(harness.LastStatus().dwCurrentState, SERVICE_STOPPED);
  }

  // The tests of one process share its machine root.
  void TearDown() override {
    for (const char* id : {kPrinterId, kOtherVendorId}) sys::UnplugFakeDevice(id);
  }

  win32::ManualClock clock_;
  win32::ScopedClock use_{clock_};
};

// The status table: three start-pending reports without controls, each with a later check point
// and a 30000 ms hint, then running with stop accepted; stop: stop-pending reports with later
// check points still, then stopped with exit code 0. The present devices are opened at start,
// whatever their vendor, and nothing else happens to them.
TEST_F(UsbInstallServiceRun, ReportsTheStatusTableAndOpensThePresentDevices) {
  ASSERT_TRUE(sys::PlugFakeDevice(Node(kPrinterId)));
  ASSERT_TRUE(sys::PlugFakeDevice(Node(kOtherVendorId)));
  sys::ServiceHarness harness(kUsbInstallServiceName, ServiceMain);
  ASSERT_NE(harness.StatusHandle(), nullptr);
  ASSERT_TRUE(Reaches(harness, SERVICE_RUNNING));
  EXPECT_EQ(UsbDeviceTablePaths(), (std::vector<std::u16string>{PathOf(kPrinterId), PathOf(kOtherVendorId)}));
  StopAndWait(harness);
  EXPECT_TRUE(UsbDeviceTablePaths().empty()) << "the table was drained";

  const std::vector<SERVICE_STATUS> reports = harness.Reports();
  struct Row {
    DWORD state;
    DWORD accepted;
    bool checkPoint;
    DWORD hint;
  };
  const std::vector<Row> expected = {
      {SERVICE_START_PENDING, 0, true, 30000},
      {SERVICE_START_PENDING, 0, true, 30000},
      {SERVICE_START_PENDING, 0, true, 30000},
      {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, false, 0},
      {SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, true, 30000},
      {SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, true, 30000},
      {SERVICE_STOPPED, SERVICE_ACCEPT_STOP, false, 0},
  };
  ASSERT_EQ(reports.size(), expected.size());
  DWORD lastCheckPoint = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const SERVICE_STATUS& r = reports[i];
    EXPECT_EQ(r.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS)) << i;
    EXPECT_EQ(r.dwCurrentState, expected[i].state) << i;
    EXPECT_EQ(r.dwControlsAccepted, expected[i].accepted) << i;
    EXPECT_EQ(r.dwWaitHint, expected[i].hint) << i;
    EXPECT_EQ(r.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << i;
    EXPECT_EQ(r.dwServiceSpecificExitCode, 0u) << i;
    if (expected[i].checkPoint) {
      EXPECT_GT(r.dwCheckPoint, lastCheckPoint) << "check points rise across start and stop: " << i;
      lastCheckPoint = r.dwCheckPoint;
    } else {
      EXPECT_EQ(r.dwCheckPoint, 0u) << i;
    }
  }
}

// A refused registration: the service still reaches running, then stops with that error. With no
// device present and a list that grows between its size and its fetch, start asks again and
// opens what is there.
TEST_F(UsbInstallServiceRun, ARefusedRegistrationRunsThenStopsWithItsError) {
  sys::RefuseNotificationRegistrations(1);
  {
    sys::ServiceHarness harness(kUsbInstallServiceName, ServiceMain);
    ASSERT_NE(harness.StatusHandle(), nullptr);
    WaitUntilStopped(harness);
    std::vector<DWORD> states;
    for (const SERVICE_STATUS& r : harness.Reports()) states.push_back(r.dwCurrentState);
    EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_START_PENDING,
                                          SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(harness.LastStatus().dwWin32ExitCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }

  sys::GrowInterfaceListBetweenCalls(Node(kPrinterId));
  sys::ServiceHarness harness(kUsbInstallServiceName, ServiceMain);
  ASSERT_NE(harness.StatusHandle(), nullptr);
  ASSERT_TRUE(Reaches(harness, SERVICE_RUNNING));
  EXPECT_EQ(UsbDeviceTablePaths(), std::vector<std::u16string>{PathOf(kPrinterId)});
  StopAndWait(harness);
  EXPECT_EQ(harness.LastStatus().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
}

// A second stop control after the first only signals the stop event again: one stop sequence,
// one stopped report. A control other than stop is ignored.
TEST_F(UsbInstallServiceRun, ASecondStopRunsTheStopSequenceOnce) {
  sys::ServiceHarness harness(kUsbInstallServiceName, ServiceMain);
  ASSERT_NE(harness.StatusHandle(), nullptr);
  ASSERT_TRUE(Reaches(harness, SERVICE_RUNNING));
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_INTERROGATE), NO_ERROR);
  EXPECT_EQ(harness.LastStatus().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), NO_ERROR);
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), NO_ERROR);
  WaitUntilStopped(harness);
  int stopped = 0;
  for (const SERVICE_STATUS& r : harness.Reports()) stopped += r.dwCurrentState == SERVICE_STOPPED;
  EXPECT_EQ(stopped, 1);
}

}  // namespace usb_install_service_test
