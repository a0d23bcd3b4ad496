// The whole road of the USB web proxy, one test through real processes: the emulator plugged in
// as a USB printer, the spooler daemon whose real monitor opens "USB001" and publishes its relay,
// the service installed and started with "-i", which starts the real status program; the landing
// page lists the printer online with its link and "ProxyURL" is published; headless Chromium
// opens the landing page, follows the link and shows the printer's dashboard; the printer
// unplugged shows offline (landing page, queue, proxy) and plugged in again comes back; the
// service listens on 127.0.0.1 only; "-k" stops it and its status program.
#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Chromium_testhelper.h"
#include "EmulatorTestSupport.h"
#include "WebProxyRoad.h"
#include "spooler/winspool.h"
#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSerial[] = "WHOLE0001";

// Polls every 20 ms until the condition holds, at most 60 s of real time.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The processes of this machine root whose program file name is `name`.
std::vector<pid_t> ProcessesOf(const std::string& name) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  const std::string root = win32::MachineRoot();
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    const std::string commandLine = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string program = commandLine.substr(0, commandLine.find('\0'));
    if (program.rfind(root, 0) == 0 && program.size() >= name.size() &&
        program.compare(program.size() - name.size(), name.size(), name) == 0)
      pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

// The socket inodes a process holds open.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(folder, ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The listening sockets of the table (/proc/net/tcp or tcp6) among the inodes: their local
// addresses ("0100007F:21B6").
std::vector<std::string> ListeningAmong(const std::string& table, const std::set<std::string>& inodes) {
  std::vector<std::string> addresses;
  std::istringstream lines(ReadText(table));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode)) addresses.push_back(local);
  }
  return addresses;
}

bool LandingAnswers() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8630);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

DWORD QueueAttributes() {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(u"Orvanta", &printer, nullptr)) return 0;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  DWORD attributes = 0;
  if (needed && GetPrinterW(printer, 2, buffer.data(), needed, &needed))
    attributes = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->Attributes;
  ClosePrinter(printer);
  return attributes;
}

// The printer's proxy: the status of GET / and its body.
std::pair<int, std::string> ProxyAnswer() {
  httplib::Client proxy("127.0.0.1", 8631);
  proxy.set_connection_timeout(2);
  proxy.set_read_timeout(10);
  httplib::Result answer = proxy.Get("/", {{"Host", std::string(kSerial) + ".localhost:8631"}});
  return answer ? std::make_pair(answer->status, answer->body) : std::make_pair(0, std::string());
}

bool Listed(bool online) {
  const std::string list = webproxyroad::WebProxyRoad::PrinterList();
  return list.find(kSerial) != std::string::npos &&
         list.find(online ? "\"online\":true" : "\"online\":false") != std::string::npos;
}

}  // namespace

TEST(WebProxyWholeRoad, ThePluggedPrintersDashboardThroughTheServiceInTheBrowser) {
  webproxyroad::RoadOptions options;
  options.root = win32::MachineRoot();
  options.binFolder = testsupport::BinaryFolder();
  options.staticFolder = VLQ07_LANDING_STATIC_DIR;
  options.printerAddress = emulatortest::TestAddress();
  options.serial = kSerial;
  std::string progress;
  options.progress = [&progress, start = std::chrono::steady_clock::now()](const std::string& line) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    progress += std::to_string(ms) + " ms " + line + "\n";
  };
  webproxyroad::WebProxyRoad road;
  std::string error;
  ASSERT_TRUE(road.Start(options, error)) << error << "\n" << progress;

  // The service runs and has started the real status program from its own folder.
  const sys::ServiceRunState service = sys::ReadServiceState(u"OrvantaUSBWatcher");
  ASSERT_GT(service.pid, 0);
  ASSERT_TRUE(WaitFor([] { return ProcessesOf("vlq07USBPrinterStatus.exe").size() == 1; }));
  const pid_t statusProgram = ProcessesOf("vlq07USBPrinterStatus.exe")[0];
  EXPECT_TRUE(Listed(true)) << webproxyroad::WebProxyRoad::PrinterList();
  const std::string link = "http://" + std::string(kSerial) + ".localhost:8631";
  EXPECT_EQ(road.ProxyUrl(), link);

  // Chromium: the landing page with the printer's link, then the dashboard behind it.
  const fs::path output = browsertest::OutputFolder();
  webproxyroad::ChromiumRun profiles;
  profiles.program = VLQ07_CHROMIUM;
  profiles.profileRoot = testsupport::MakeTempFolder("chromium");
  const std::string dom = webproxyroad::RunHeadlessChromium(webproxyroad::kLandingUrl, {"--dump-dom"}, profiles);
  EXPECT_NE(dom.find("<a href=\"" + link + "\">"), std::string::npos) << dom.substr(0, 3000);
  EXPECT_NE(dom.find("<span class=\"status-online\">Online</span>"), std::string::npos);
  EXPECT_EQ(webproxyroad::FirstPrinterLink(dom), link);
  const fs::path landingShot = output / "landing.png", dashboardShot = output / "dashboard.png";
  fs::remove(landingShot);
  fs::remove(dashboardShot);
  webproxyroad::RunHeadlessChromium(webproxyroad::kLandingUrl, {"--screenshot=" + landingShot.string()}, profiles);
  const std::string followed = webproxyroad::FirstPrinterLink(dom);
  ASSERT_FALSE(followed.empty());
  webproxyroad::RunHeadlessChromium(followed, {"--screenshot=" + dashboardShot.string()}, profiles);
  EXPECT_GT(browsertest::SampledColours(landingShot), 2) << "the landing screenshot is blank";
  EXPECT_GT(browsertest::SampledColours(dashboardShot), 2) << "the dashboard screenshot is blank";

  // Unplugged: offline on the landing page, the queue offline, the proxy answers 503.
  ASSERT_TRUE(road.SetFault("usbUnplug", true));
  EXPECT_TRUE(WaitFor([] { return Listed(false); })) << webproxyroad::WebProxyRoad::PrinterList();
  EXPECT_TRUE(WaitFor([] { return (QueueAttributes() & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0; }));
  // The proxy's error page for "printer_offline" (its text in the page's language).
  EXPECT_TRUE(WaitFor([] {
    auto [status, body] = ProxyAnswer();
    std::transform(body.begin(), body.end(), body.begin(), [](unsigned char c) { return std::tolower(c); });
    return status == 503 && body.find("<h1>503</h1>") != std::string::npos &&
           body.find("printer offline") != std::string::npos;
  })) << ProxyAnswer().first
      << " " << ProxyAnswer().second;

  // Plugged in again: all three back.
  ASSERT_TRUE(road.SetFault("usbUnplug", false));
  EXPECT_TRUE(WaitFor([] { return Listed(true); })) << webproxyroad::WebProxyRoad::PrinterList();
  EXPECT_TRUE(WaitFor([] { return (QueueAttributes() & PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0; }));
  EXPECT_TRUE(WaitFor([] { return ProxyAnswer().first == 200; })) << ProxyAnswer().first;

  // Every listening socket of the service process is on 127.0.0.1; none is an IPv6 one.
  const std::set<std::string> inodes = SocketInodes(static_cast<pid_t>(service.pid));
  const std::vector<std::string> listening = ListeningAmong("/proc/net/tcp", inodes);
  EXPECT_GE(listening.size(), 2u) << "the landing server and the printer's proxy";
  for (const std::string& local : listening) EXPECT_EQ(local.substr(0, 9), "0100007F:") << local;
  EXPECT_TRUE(ListeningAmong("/proc/net/tcp6", inodes).empty());

  // "-k": the service stopped, nothing on 8630, no status program.
  EXPECT_EQ(road.StopService(), 0);
  EXPECT_TRUE(
      WaitFor([] { return sys::ReadServiceState(u"OrvantaUSBWatcher").status.dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_TRUE(WaitFor([] { return !LandingAnswers(); }));
  EXPECT_TRUE(WaitFor([] { return ProcessesOf("vlq07USBPrinterStatus.exe").empty(); })) << statusProgram;
  road.Stop();
  if (HasFailure()) std::cout << progress;
}
