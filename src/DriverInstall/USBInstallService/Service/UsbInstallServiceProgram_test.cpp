// The built program vlq07USBInstallSvc as the service control manager runs it: its status
// reports in the manager's journal, the printer the emulator attaches opened at start, a safe
// removal that the service lets go and one that a handle of the test vetoes (the service opens the
// device again), and a refused notification registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "TestPrinter_testhelper.h"
#include "UsbInstallService.h"
#include "system/FakeDevices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestRoot.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/WideText.h"

namespace usb_install_program_test {

struct Manager {
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ~Manager() { CloseServiceHandle(h); }
};

SC_HANDLE CreateInstallService(SC_HANDLE manager) {
  const std::u16string image = u"\"" + win32::Utf8ToUtf16(VLQ07_USB_INSTALL_SERVICE) + u"\"";
  return CreateServiceW(manager, kUsbInstallServiceName, u"Orvanta USB Install Service", SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                        nullptr, nullptr, nullptr, nullptr);
}

SERVICE_STATUS StatusOf(SC_HANDLE service) {
  SERVICE_STATUS s{};
  QueryServiceStatus(service, &s);
  return s;
}

// The service's status lines of the manager's journal: "<state> accepted=.. checkpoint=.. ...".
std::vector<std::string> StatusLines() {
  std::vector<std::string> lines;
  const std::string prefix = "service OrvantaUSBInstall ";
  for (const std::string& line : sys::ReadJournal())
    if (line.rfind(prefix, 0) == 0 && line.find(" accepted=") != std::string::npos)
      lines.push_back(line.substr(prefix.size()));
  return lines;
}

// The whole journal, for the failure messages.
std::string Journal() {
  std::string text;
  for (const std::string& line : sys::ReadJournal()) text += line + "\n";
  return text;
}

// Whether the service's process holds `handles` handles on interfaces and as many device-handle
// registrations (the test's own handles are left out): a record of the table is complete.
// `notOf`: a registration that must be gone (the record that a veto replaced).
bool ServiceHolds(std::size_t handles, std::uint64_t notOf = 0) {
  const std::string me = "pid:" + std::to_string(::getpid());
  const sys::MachineState state = sys::ReadMachineState();
  std::size_t open = 0;
  for (const sys::DeviceHandleEntry& e : state.openDevices) open += e.owner != me;
  for (const sys::DeviceHandleEntry& e : state.handleWatches)
    if (e.id == notOf) return false;
  return open == handles && state.handleWatches.size() == handles;
}

TEST(UsbInstallServiceProgram, RunsUnderTheManagerAndFollowsSafeRemovals) {
  const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
  emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(socket);
  options.usbPrinterSerial = "SVCP1";
  emulatortest::TestPrinter printer(options);
  const std::string node = "USB\\VID_2B4C&PID_0310\\SVCP1";
  const std::u16string path = win32::Utf8ToUtf16(sys::InterfacePath(node, sys::kUsbDeviceInterfaceGuid));

  Manager manager;
  SC_HANDLE service = CreateInstallService(manager.h);
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(testsupport::Eventually([&] { return StatusOf(service).dwCurrentState == SERVICE_RUNNING; }));
  ASSERT_TRUE(testsupport::Eventually([] { return ServiceHolds(1); })) << "the present printer is opened";

  const std::uint64_t first = sys::ReadMachineState().handleWatches.at(0).id;
  // Held by the test: vetoed, and the service holds a fresh handle again.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sys::EjectDevice(node), sys::EjectResult::Vetoed);
  ASSERT_TRUE(testsupport::Eventually([&] { return ServiceHolds(1, first); })) << "reopened after the veto";
  CloseHandle(held);
  // Not held: the service closes its handle at query-remove and the printer goes.
  EXPECT_EQ(sys::EjectDevice(node), sys::EjectResult::Removed) << Journal();
  EXPECT_TRUE(testsupport::Eventually([] { return ServiceHolds(0); }));

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(testsupport::Eventually([&] { return StatusOf(service).dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(StatusOf(service).dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  const std::vector<std::string> lines = StatusLines();
  ASSERT_EQ(lines.size(), 7u) << Journal();
  const std::vector<std::string> states = {"START_PENDING accepted=0 checkpoint=1 wait=30000 exit=0",
                                           "START_PENDING accepted=0 checkpoint=2 wait=30000 exit=0",
                                           "START_PENDING accepted=0 checkpoint=3 wait=30000 exit=0",
                                           "RUNNING accepted=1 checkpoint=0 wait=0 exit=0",
                                           "STOP_PENDING accepted=1 checkpoint=4 wait=30000 exit=0",
                                           "STOP_PENDING accepted=1 checkpoint=5 wait=30000 exit=0",
                                           "STOPPED accepted=1 checkpoint=0 wait=0 exit=0"};
  EXPECT_EQ(lines, states);

  // A refused registration: running, then stopped with that error.
  sys::RefuseNotificationRegistrations(1);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return StatusLines().size() == 13 && StatusOf(service).dwCurrentState == SERVICE_STOPPED; }));
  const std::vector<std::string> all = StatusLines();
  const std::vector<std::string> refused(all.begin() + 7, all.end());
  EXPECT_EQ(refused.at(3).rfind("RUNNING", 0), 0u);
  EXPECT_EQ(refused.at(5), "STOPPED accepted=1 checkpoint=0 wait=0 exit=5");
  EXPECT_EQ(StatusOf(service).dwWin32ExitCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DeleteService(service);
  CloseServiceHandle(service);
}

}  // namespace usb_install_program_test
