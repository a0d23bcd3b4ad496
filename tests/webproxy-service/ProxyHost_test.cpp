// The proxy host inside the running service, over the real printer router: the landing server on
// 127.0.0.1:8630, device events handed to the router's enumerator, and a service that goes on
// running without a router when the landing port is taken or ProgramData cannot be had.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LandingTestFiles_testhelper.h"
#include "ServiceTestSupport_testhelper.h"
#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "trace/TraceCapture.h"

namespace {

using namespace service_test;
using ProxyHost = InProcessService;

constexpr DWORD kVolume = 2;  // DBT_DEVTYP_VOLUME
constexpr DWORD kQueryRemove = 0x8001;

// A device event record of the type naming the path.
std::vector<std::uint8_t> Record(DWORD type, const std::string& path) {
  const std::u16string name = win32::Utf8ToUtf16(path);
  std::vector<std::uint8_t> bytes(28 + (name.size() + 1) * 2, 0);
  const DWORD size = static_cast<DWORD>(bytes.size());
  std::memcpy(bytes.data(), &size, 4);
  std::memcpy(bytes.data() + 4, &type, 4);
  std::memcpy(bytes.data() + 28, name.data(), name.size() * 2);
  return bytes;
}

// A socket listening on 127.0.0.1:8630, closed at the end of the scope.
struct LandingPortTaken {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  LandingPortTaken() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8630);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An earlier test's connections to the landing server may linger on the port (TIME_WAIT).
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  ~LandingPortTaken() { ::close(fd); }
};

TEST_F(ProxyHost, TheServiceServesTheLandingPageAndHandsOnlyInterfaceArrivalsAndRemovalsOn) {
  landing_test::ResetSharedTranslations();
  landing_test::InstallShippedLandingFiles();
  trace::TraceCapture capture;
  sys::ServiceHarness harness(usb_web_proxy::kServiceName, usb_web_proxy::ServiceMain);
  StartService(harness);
  EXPECT_TRUE(capture.Contains("USB web proxy started, landing page on port 8630"));

  httplib::Client landing("127.0.0.1", 8630);
  httplib::Result page = landing.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Corvexa USB Web Proxy</title>"), std::string::npos);

  // A printer plugged in: its arrival comes through the service's device events to the enumerator.
  const std::string id = "USB\\VID_2B4C&PID_0310\\HOST1";
  sys::PlugFakeDevice(sys::FakeUsbNode(id, {"USB\\VID_2B4C&PID_0310&REV_0100", "USB\\VID_2B4C&PID_0310"},
                                       "Card Printer", {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid},
                                       "/nonexistent/usb.sock"));
  ASSERT_TRUE(WaitFor([&] { return capture.Contains("arrived") && capture.Contains("HOST1"); }));
  const std::string path = sys::InterfacePath(id, sys::kUsbDeviceInterfaceGuid);

  // Events the host reads and lets go: 0 and nothing handed on.
  struct Case {
    const char* name;
    DWORD event;
    std::vector<std::uint8_t> record;
  };
  const Case ignored[] = {
      {"volume record", DBT_DEVICEARRIVAL, Record(kVolume, path)},
      {"query remove", kQueryRemove, Record(DBT_DEVTYP_DEVICEINTERFACE, path)},
      {"no record", DBT_DEVICEREMOVECOMPLETE, {}},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    capture.Clear();
    const std::size_t reports = harness.Reports().size();
    EXPECT_EQ(harness.Control(SERVICE_CONTROL_DEVICEEVENT, c.event, c.record), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(capture.Contains("arrived"));
    EXPECT_FALSE(capture.Contains("removed"));
    EXPECT_EQ(harness.Reports().size(), reports) << "no status report for a device event";
  }
  capture.Clear();
  EXPECT_EQ(
      harness.Control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, Record(DBT_DEVTYP_DEVICEINTERFACE, path)),
      static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(capture.Contains("removed"));

  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(landing.Get("/")) << "the landing server went with the host";
}

// The service started as the host cannot: the cause traced, RUNNING reported, the status
// program running, device events answered with 120; then stopped.
void ExpectRunningWithoutARouter(ProxyHost& test, const std::string& cause) {
  trace::TraceCapture capture;
  sys::ServiceHarness harness(usb_web_proxy::kServiceName, usb_web_proxy::ServiceMain);
  test.StartService(harness);
  EXPECT_TRUE(capture.Contains(cause)) << cause;
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, Record(DBT_DEVTYP_DEVICEINTERFACE, "X")),
            static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(harness.LastStatus().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(ProcessAlive(RecorderStarts()[0].pid));
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
}

TEST_F(ProxyHost, WithTheLandingPortTakenTheServiceRunsWithoutARouterAndKeepsTheStatusProgram) {
  LandingPortTaken taken;
  ExpectRunningWithoutARouter(*this, "the printer router did not start");
}

TEST_F(ProxyHost, WithoutProgramDataTheServiceRunsWithoutARouter) {
  const std::string programData = win32::MapPath(std::u16string_view(u"C:\\ProgramData"));
  fs::remove_all(programData);
  std::ofstream(programData) << "not a folder\n";
  ExpectRunningWithoutARouter(*this, "Failed to retrieve ProgramData folder path: HRESULT -2147024893");
}

}  // namespace
