// The service control manager with a real service: a child role of this test program started by
// StartServiceW, controlled over its socket, stopped, killed and deleted; and the same service
// main run under the test harness.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/Processes.h"
#include "system/ServiceHarness.h"
#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "testsupport/ChildProcess.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

// Registers this test program itself as a service: ImagePath names the running executable with a
// child role, and that role hands TestServiceMain to the dispatcher. The service then lives in
// another process, so the tests learn what it did from its reported status and from the journal,
// and poll for both. Tests that share the one service name have to delete it again, which needs
// the service stopped and its handles closed. The harness test uses the same main and handler
// without a registered service, and the last tests cover the sc and services programs and the
// machine's start and stop.
constexpr char16_t kName[] = u"VlqTestSvc";

// Set by TestServiceMain before its first Report, which passes it on to SetServiceStatus.
SERVICE_STATUS_HANDLE g_serviceStatus = nullptr;
// The default makes sc print STOPPABLE, PAUSABLE and ACCEPTS_SHUTDOWN. A start argument of "1"
// narrows it to SERVICE_ACCEPT_STOP.
DWORD g_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE;

void Report(DWORD state, DWORD accepted, DWORD checkPoint = 0, DWORD waitHint = 0) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, checkPoint, waitHint};
  SetServiceStatus(g_serviceStatus, &s);
}

// The test service's control handler: stops through STOP_PENDING, pauses and continues, and
// journals the device events and user controls it gets.
DWORD WINAPI_Handler(DWORD control, DWORD eventType, LPVOID data, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Accepts no controls while stopping. The 10000 ms wait hint is what the harness test looks
      // for in the report before the last.
      Report(SERVICE_STOP_PENDING, 0, 1, 10000);
      Report(SERVICE_STOPPED, 0);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE: Report(SERVICE_PAUSED, g_accepted); return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE: Report(SERVICE_RUNNING, g_accepted); return NO_ERROR;
    // Needs no new report, as the status last set still holds.
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    case SERVICE_CONTROL_DEVICEEVENT: {
      std::string text = "test service event " + std::to_string(eventType);
      // An event can come without a record, and the line then holds just the event's number.
      if (data) {
        const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        text += " bytes=" + std::to_string(record->dbcc_size) + " " + win32::Utf16ToUtf8(record->dbcc_name);
      }
      sys::AppendJournal(text);
      return NO_ERROR;
    }
    default:
      // The user range, both ends included. Anything else not named above falls through to
      // ERROR_CALL_NOT_IMPLEMENTED, as control 7 does in the harness test.
      if (control >= 128 && control <= 255) {
        sys::AppendJournal("test service user " + std::to_string(control));
        return NO_ERROR;
      }
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The test service's main: argument 1, when given, is the set of controls it accepts.
void TestServiceMain(DWORD argc, LPWSTR* argv) {
  // Argument 0 is not a control mask, so the count must be above 1. The text "1" is parsed to 1,
  // which is SERVICE_ACCEPT_STOP.
  if (argc > 1) g_accepted = static_cast<DWORD>(std::stoul(win32::Utf16ToUtf8(argv[1])));
  g_serviceStatus = RegisterServiceCtrlHandlerExW(kName, WINAPI_Handler, nullptr);
  if (!g_serviceStatus) return;
  // Asks for one interface class. The device test plugs a device with two, and this filter is why
  // it expects a single event.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = sys::GuidOf(sys::kUsbDeviceInterfaceGuid);
  RegisterDeviceNotificationW(g_serviceStatus, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
  // Comes last, so a test that has seen RUNNING knows the device notification was asked for, and a
  // device plugged after that is not missed.
  Report(SERVICE_RUNNING, g_accepted);
}

// On Linux /proc/self/exe links to the running program, so the service is this same test binary
// wherever it was built.
std::u16string ServiceTestProgram() {
  return win32::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
}

// The quotes keep a path with spaces in one piece when the command line is split into program and
// arguments.
std::u16string ImagePath() { return u"\"" + ServiceTestProgram() + u"\" --vlq07-child test_service"; }

// Starts on demand, so StartAutomaticServices passes over a service made here. Returns null when
// the name is taken.
SC_HANDLE Create(SC_HANDLE manager, const std::u16string& imagePath = ImagePath()) {
  return CreateServiceW(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                        SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Waits (at most 30 s) until the service reports `state`.
bool WaitForState(SC_HANDLE service, DWORD state) {
  // 3000 tries with 10 ms between them make the 30 seconds. A failed query counts as not there
  // yet.
  for (int i = 0; i < 3000; ++i) {
    SERVICE_STATUS s{};
    if (QueryServiceStatus(service, &s) && s.dwCurrentState == state) return true;
    Sleep(10);
  }
  return false;
}

// Stops the test service, waits until it stopped, deletes it and closes the handle.
void StopAndDelete(SC_HANDLE service) {
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
  // Deleting just marks the service. The close that follows drops this handle's count, and with
  // the service stopped that lets the removal go through.
  DeleteService(service);
  CloseServiceHandle(service);
}

// Keeps the journal's order, which the first test relies on to check the sequence of states.
std::vector<std::string> JournalLinesWith(const std::string& part) {
  std::vector<std::string> lines;
  for (const std::string& line : sys::ReadJournal())
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

long ParentOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in parentheses may itself hold spaces or a ')', so the last ')' is the safe
  // place to count from. In "77 (a b) S 12" the parent's number starts four characters after it,
  // past ") S ".
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos ? -1 : std::strtol(text.c_str() + paren + 4, nullptr, 10);
}

// Closes the manager handle at the end of the scope, also when an ASSERT leaves the test early.
struct Manager {
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ~Manager() { CloseServiceHandle(h); }
};

}  // namespace

VLQ07_CHILD_ROLE(test_service) {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kName), TestServiceMain}, {nullptr, nullptr}};
  // The exit code is the dispatcher's result: 0 once it returns success, otherwise the last error.
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

// The test service's program started by hand: the dispatcher cannot connect.
VLQ07_CHILD_ROLE(run_by_hand) {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kName), TestServiceMain}, {nullptr, nullptr}};
  // Success is the wrong result here. Exit code 1 means that the dispatcher connected after all, 2
  // that it failed with another error, and 0 that it failed as expected.
  if (StartServiceCtrlDispatcherW(table)) return 1;
  return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? 0 : 2;
}

// Starts the service and ends at once.
VLQ07_CHILD_ROLE(start_service) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_ALL_ACCESS);
  // Returns once the service's dispatcher has connected, so the service is up before this process
  // ends.
  const BOOL started = StartServiceW(service, 0, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return started ? 0 : static_cast<int>(GetLastError());
}

TEST(ServiceManager, AServiceRunsInSessionZeroOutlivesItsStarterAndStopsThroughStopPending) {
  Manager m;
  SC_HANDLE service = Create(m.h);
  ASSERT_NE(service, nullptr) << GetLastError();
  // The name is taken, so the second call makes no handle and there is nothing more to close.
  EXPECT_EQ(Create(m.h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  // The start is made by a child that has ended when this returns, so the checks below show that
  // the service lives on without its starter.
  ASSERT_EQ(testsupport::RunChild("start_service"), 0);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  const sys::ServiceRunState state = sys::ReadServiceState(kName);
  ASSERT_GT(state.pid, 0);
  // Begins at a number other than the expected 0, so the check proves that the call wrote it.
  DWORD session = 99;
  EXPECT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(state.pid), &session));
  EXPECT_EQ(session, 0u);
  EXPECT_NE(ParentOf(state.pid), ::getpid());
  struct stat st {};
  ASSERT_EQ(::stat(sys::ServiceSocketPath(kName).c_str(), &st), 0);
  // The mask leaves the nine permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  const std::vector<std::string> reports = JournalLinesWith("service VlqTestSvc ");
  std::vector<std::string> states;
  // Picks the state names out of the journal in order. The spaces around them keep lines such as
  // "created" and "started" from matching, and START_PENDING is not looked for.
  for (const std::string& line : reports) {
    for (const char* s : {" RUNNING ", " STOP_PENDING ", " STOPPED "})
      if (line.find(s) != std::string::npos) states.push_back(s);
  }
  EXPECT_EQ(states, (std::vector<std::string>{" RUNNING ", " STOP_PENDING ", " STOPPED "}));
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(::access(sys::ServiceSocketPath(kName).c_str(), F_OK), -1) << "the socket went with the service";

  ASSERT_TRUE(DeleteService(service));
  // The handle is still open, so the record is still there with its flag set, and both a second
  // delete and a new open meet that flag.
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(OpenServiceW(m.h, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(service);
  // After the last handle is closed the record is gone, and the error changes from marked for
  // deletion to not existing.
  EXPECT_EQ(OpenServiceW(m.h, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ServiceManager, AServiceGetsDeviceArrivalsAsDeviceEvents) {
  Manager m;
  SC_HANDLE service = Create(m.h);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  const std::string id = "USB\\VID_2B4C&PID_0310\\SVC1";
  // The device offers two interfaces, of which the service registered one.
  sys::PlugFakeDevice(sys::FakeUsbNode(id, {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                                       {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid}));
  const std::string path = sys::InterfacePath(id, sys::kUsbDeviceInterfaceGuid);
  // 32768 is 0x8000, the arrival event. The record has 28 bytes ahead of the name and two for each
  // character, terminator included: a path of 60 characters gives 28 + 61 * 2 = 150.
  const std::string expected =
      "test service event 32768 bytes=" + std::to_string(28 + (path.size() + 1) * 2) + " " + path;
  bool arrived = false;
  // The event is handled in the service's process, so its journal line is polled for, up to 30
  // seconds.
  for (int i = 0; i < 3000 && !arrived; ++i) {
    arrived = !JournalLinesWith(expected).empty();
    if (!arrived) Sleep(10);
  }
  EXPECT_TRUE(arrived);
  EXPECT_EQ(JournalLinesWith("test service event").size(), 1u) << "the printing interface is not registered";
  StopAndDelete(service);
}

TEST(ServiceManager, ARunByHandCannotConnect) { EXPECT_EQ(testsupport::RunChild("run_by_hand"), 0); }

TEST(ServiceManager, AKilledServiceIsReportedStopped) {
  Manager m;
  SC_HANDLE service = Create(m.h);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  ::kill(static_cast<pid_t>(sys::ReadServiceState(kName).pid), SIGKILL);
  // The killed process reported nothing. STOPPED comes from the manager finding that the process
  // has ended.
  EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
  // It can be started again; deleted while it runs, it stays until it is stopped (here: killed)
  // and its handles are closed.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  // The mark is accepted while the service runs and does not stop it.
  ASSERT_TRUE(DeleteService(service));
  EXPECT_EQ(OpenServiceW(m.h, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  ::kill(static_cast<pid_t>(sys::ReadServiceState(kName).pid), SIGKILL);
  EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
  // The process is gone and this was the last handle, so the close itself finishes the deletion.
  CloseServiceHandle(service);
  EXPECT_EQ(OpenServiceW(m.h, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ServiceManager, ControlsTheServiceDoesNotAcceptAndBadFrames) {
  Manager m;
  SC_HANDLE service = Create(m.h);
  ASSERT_NE(service, nullptr);
  const std::u16string stopOnly = u"1";
  // Becomes argument 1 of the service's main, so the service accepts STOP and neither pause nor
  // shutdown.
  LPCWSTR args[] = {stopOnly.c_str()};
  ASSERT_TRUE(StartServiceW(service, 1, args)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));

  // PAUSE and CONTINUE fail for want of their accept bit. INTERROGATE and 200 depend on no accept
  // bit and reach the handler. 0, 11 (device event) and 256 lie outside the ranges that
  // ControlService lets through.
  struct Case {
    DWORD control;
    DWORD error;  // 0: accepted
  } cases[] = {
      {SERVICE_CONTROL_PAUSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_CONTROL_CONTINUE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_CONTROL_INTERROGATE, 0},
      {200, 0},
      {0, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_CONTROL_DEVICEEVENT, ERROR_INVALID_SERVICE_CONTROL},
      {256, ERROR_INVALID_SERVICE_CONTROL},
  };
  for (const Case& c : cases) {
    SERVICE_STATUS status{};
    const BOOL ok = ControlService(service, c.control, &status);
    EXPECT_EQ(ok, c.error == 0) << c.control;
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.control;
    }
    // An invalid control is turned away before the status is filled, so there is nothing to
    // compare. A control the service does not accept still returns the current status.
    if (c.error != ERROR_INVALID_SERVICE_CONTROL) {
      EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING) << c.control;
    }
  }
  // The journal line shows that 200 reached the handler in the service's process, and that it did
  // so once.
  EXPECT_EQ(JournalLinesWith("test service user 200").size(), 1u);

  // Bad frames close their own connection; the next control is served.
  const std::string path = sys::ServiceSocketPath(kName);
  // Each set of bytes breaks a different step: the length itself, the body that follows it, and
  // the header before the length is complete.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0xFF, 0xFF, 0xFF, 0xFF},        // longer than any frame
      {0x02, 0x00, 0x00, 0x00, 1, 2},  // shorter than a control
      {0x08, 0x00},                    // a header cut short
  };
  for (const auto& bytes : bad) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    // Sending was shut down above, so the service sees the end of the data and does not wait for
    // the rest of a short header.
    char reply[8];
    // 0 is an orderly close and -1 an error such as a reset. Either will do, as long as no answer
    // comes.
    EXPECT_LE(::recv(fd, reply, sizeof reply, 0), 0) << "closed without an answer";
    ::close(fd);
  }
  // Its STOP goes over the same socket path, which shows that the service still answers after the
  // bad frames.
  StopAndDelete(service);
}

TEST(ServiceManager, RecordsAndBadCalls) {
  Manager m;
  SC_HANDLE service = Create(m.h);
  ASSERT_NE(service, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\VlqTestSvc", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR text[64];
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"ObjectName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"LocalSystem");
  DWORD value = 0;
  // The query before this one stored the text's length in size, so it is set again to the room
  // there is for a DWORD.
  size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"Type", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, SERVICE_WIN32_OWN_PROCESS);
  RegCloseKey(key);

  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // A service that was never started reads as STOPPED rather than failing.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(OpenServiceW(m.h, u"NoSuchService", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // A backslash would reach into a subkey, so the name is refused before any record is written.
  EXPECT_EQ(CreateServiceW(m.h, u"a\\b", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                           SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  DeleteService(service);
  CloseServiceHandle(service);

  // A program that ends without connecting its dispatcher.
  SC_HANDLE quits = Create(m.h, u"\"" + ServiceTestProgram() + u"\" --vlq07-child exit_with 0");
  ASSERT_NE(quits, nullptr);
  EXPECT_FALSE(StartServiceW(quits, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  // The program's end is recorded when the manager sees it exit, which a loaded machine may show
  // a moment after the start gave up.
  for (int i = 0; i < 100; ++i) {
    // Up to 100 tries with 50 ms between them, about 5 seconds in all.
    ASSERT_TRUE(QueryServiceStatus(quits, &status));
    if (status.dwCurrentState == SERVICE_STOPPED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  DeleteService(quits);
  CloseServiceHandle(quits);

  // The record can be created although the file does not exist, since the program is looked up at
  // the start.
  SC_HANDLE missing = Create(m.h, u"\"C:\\nowhere\\missing.exe\" -x");
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(StartServiceW(missing, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  DeleteService(missing);
  CloseServiceHandle(missing);
  EXPECT_EQ(OpenSCManagerW(u"OTHERHOST", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

TEST(ServiceHarness, RunsTheMainAndSendsEveryKindOfControl) {
  {
    sys::ServiceHarness harness(kName, TestServiceMain);
    ASSERT_NE(harness.StatusHandle(), nullptr);
    // Waits for the main to report RUNNING before any control is sent.
    for (int i = 0; i < 3000 && harness.LastStatus().dwCurrentState != SERVICE_RUNNING; ++i) Sleep(10);
    // Inside the harness a handler can be registered for the name the harness was given, not for
    // another.
    EXPECT_EQ(RegisterServiceCtrlHandlerExW(u"OtherService", WINAPI_Handler, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The cases run in order and build on each other: PAUSE leaves the service paused and CONTINUE
    // brings it back. 7 has no branch in the handler and lies below 128, so it is refused and the
    // state stays RUNNING.
    struct Case {
      DWORD control;
      DWORD result;
      DWORD state;
    } cases[] = {
        {SERVICE_CONTROL_INTERROGATE, NO_ERROR, SERVICE_RUNNING},
        {SERVICE_CONTROL_PAUSE, NO_ERROR, SERVICE_PAUSED},
        {SERVICE_CONTROL_CONTINUE, NO_ERROR, SERVICE_RUNNING},
        {128, NO_ERROR, SERVICE_RUNNING},
        {255, NO_ERROR, SERVICE_RUNNING},
        {7, ERROR_CALL_NOT_IMPLEMENTED, SERVICE_RUNNING},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(harness.Control(c.control), c.result) << c.control;
      EXPECT_EQ(harness.LastStatus().dwCurrentState, c.state) << c.control;
    }
    // Eight DWORDs make 32 bytes. The first gives that size, the second is the device interface
    // type, and the rest are zero. The name starts at byte 28, so the last DWORD makes it an empty
    // string, and the journal line ends right after "bytes=32 ".
    const DWORD record[8] = {32, 5, 0};
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(record),
                                    reinterpret_cast<const std::uint8_t*>(record) + sizeof record);
    EXPECT_EQ(harness.Control(SERVICE_CONTROL_DEVICEEVENT, 0x8000, bytes), NO_ERROR);
    EXPECT_EQ(JournalLinesWith("test service event 32768 bytes=32 ").size(), 1u);
    EXPECT_EQ(harness.Control(SERVICE_CONTROL_SHUTDOWN), NO_ERROR);
    const std::vector<SERVICE_STATUS> reports = harness.Reports();
    // Guards the index size() - 2 below, which would wrap around with fewer than two reports.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2].dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(reports[reports.size() - 2].dwWaitHint, 10000u);
    EXPECT_EQ(reports.back().dwCurrentState, SERVICE_STOPPED);
  }
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(kName, WINAPI_Handler, nullptr), nullptr) << "no dispatch after the harness";
}

namespace {

// Runs the system folder's program with its output: the exit code and the text.
int RunSystemProgram(const std::string& commandLine, std::string& output) {
  FILE* pipe = _popen(("C:\\Windows\\system32\\" + commandLine).c_str(), "r");
  if (!pipe) return -1;
  output.clear();
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  return _pclose(pipe);
}

}  // namespace

TEST(ScProgram, QueriesStopsAndDeletesWithTheSystemsExitCodes) {
  Manager m;
  SC_HANDLE service = Create(m.h);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  // This process must not stay a holder: with the handle open, the delete by sc below would just
  // leave the service marked, and the last query would meet another error.
  CloseServiceHandle(service);

  std::string out;
  EXPECT_EQ(RunSystemProgram("sc.exe query VlqTestSvc", out), 0);
  EXPECT_NE(out.find("SERVICE_NAME: VlqTestSvc"), std::string::npos) << out;
  EXPECT_NE(out.find("STATE              : 4  RUNNING"), std::string::npos) << out;
  EXPECT_NE(out.find("(STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)"), std::string::npos) << out;
  EXPECT_EQ(RunSystemProgram("sc.exe stop VlqTestSvc", out), 0);
  EXPECT_NE(out.find("STATE              : 1  STOPPED"), std::string::npos) << out;
  // Exit codes keep their low eight bits here.
  EXPECT_EQ(RunSystemProgram("sc.exe stop VlqTestSvc", out), static_cast<int>(ERROR_SERVICE_NOT_ACTIVE & 0xFF));
  // The text carries the full number, while the exit code above is 1062 & 0xFF = 38. For 1060
  // below it is 36.
  EXPECT_NE(out.find("[SC] ControlService FAILED 1062:\n\nThe service has not been started."), std::string::npos)
      << out;
  EXPECT_EQ(RunSystemProgram("sc.exe delete VlqTestSvc", out), 0);
  EXPECT_NE(out.find("[SC] DeleteService SUCCESS"), std::string::npos) << out;
  EXPECT_EQ(RunSystemProgram("sc.exe query VlqTestSvc", out), static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST & 0xFF));
  EXPECT_NE(out.find("[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service."),
            std::string::npos)
      << out;
  // 87 fits into eight bits, so this one needs no mask.
  EXPECT_EQ(RunSystemProgram("sc.exe start", out), static_cast<int>(ERROR_INVALID_PARAMETER));
}

TEST(MachineServices, TheMachinesStartRunsTheAutomaticServicesAndStopEndsThem) {
  Manager m;
  const std::u16string image = ImagePath();
  SC_HANDLE automatic =
      CreateServiceW(m.h, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(automatic, nullptr);
  // Has the same program as the automatic service and differs in its name and start type, so the
  // start type is what keeps it out of the list.
  SC_HANDLE manual =
      CreateServiceW(m.h, u"VlqManualSvc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(manual, nullptr);
  // The root's own automatic service, the print spooler, starts with it; the manual one does not.
  const std::vector<sys::ServiceOutcome> started = sys::StartAutomaticServices();
  ASSERT_EQ(started.size(), 2u);
  std::vector<std::u16string> names;
  for (const sys::ServiceOutcome& o : started) {
    names.push_back(o.name);
    EXPECT_EQ(o.error, ERROR_SUCCESS) << win32::Utf16ToUtf8(o.name);
  }
  // The order follows the registry's listing, which the test does not depend on.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(std::u16string(u"Spooler"), std::u16string(kName)));
  // The start returns once the dispatcher has connected, so RUNNING may come a little later.
  ASSERT_TRUE(WaitForState(automatic, SERVICE_RUNNING));
  EXPECT_TRUE(sys::StartAutomaticServices().empty()) << "a running service is not started twice";

  std::string out;
  EXPECT_EQ(RunSystemProgram("services.exe", out), 0);
  EXPECT_NE(out.find("VlqTestSvc"), std::string::npos) << out;
  EXPECT_NE(out.find("running"), std::string::npos) << out;
  EXPECT_EQ(RunSystemProgram("services.exe stop", out), 0) << out;
  EXPECT_NE(out.find("VlqTestSvc: stopped"), std::string::npos) << out;
  EXPECT_NE(out.find("Spooler: stopped"), std::string::npos) << out;
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(automatic, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  for (SC_HANDLE s : {automatic, manual}) {
    DeleteService(s);
    CloseServiceHandle(s);
  }
}

TEST(MachineServices, TheMachinesStartFirstAppliesThePendingDeletions) {
  CreateDirectoryW(u"C:\\", nullptr);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Gone", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Kept", nullptr));
  // The file makes the folder non-empty, so its pending deletion cannot be carried out.
  HANDLE file = CreateFileW(u"C:\\Kept\\x.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // A null target with this flag means delete at the next start, which StartAutomaticServices
  // stands for.
  ASSERT_TRUE(MoveFileExW(u"C:\\Gone", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(u"C:\\Kept", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // The machine's own "Spooler" starts with it; none fails.
  for (const sys::ServiceOutcome& started : sys::StartAutomaticServices())
    EXPECT_EQ(started.error, 0u) << win32::Utf16ToUtf8(started.name);
  // The empty folder is gone. The other is still there with its file, and the journal names it as
  // not applied.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Gone"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u"C:\\Kept\\x.dll"), INVALID_FILE_ATTRIBUTES);
  const std::vector<std::string> journal = sys::ReadJournal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "pending deletion not applied C:\\Kept"), journal.end());
  // Ends the spooler started above, so that its process does not outlive the test.
  sys::StopRunningServices();
}
