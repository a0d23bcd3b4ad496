// The USB web proxy's road (see WebProxyRoad.h).
#include "WebProxyRoad.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

// Builds the chain from an emulated USB printer to the landing page on one machine root, and takes
// it down again. Start goes stage by stage, because the port needs the emulator's device node, the
// relay needs the port and queue, and the page needs the running service. The programs are
// separate processes that find the root through VLQ07_ROOT, and their progress is watched in the
// machine state, the registry and over HTTP. The stored pids and serviceStarted_ record what has
// been started, so Stop can also undo a start that failed halfway. The Chromium helpers work
// without a road object.
extern char** environ;

namespace webproxyroad {

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPort[] = u"USB001";
constexpr char16_t kQueue[] = u"Orvanta";
constexpr char16_t kMonitorName[] = u"VLQ Language Monitor";
constexpr char16_t kMonitorModule[] = u"vlq07mon.dll";
constexpr char kLandingFolder[] = "C:\\ProgramData\\Mirelda\\Orvanta\\USBLandingPage";
// Ends in a backslash because the printer's serial is appended as the last key name.
constexpr char kProxyUrlKey[] = "SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\";

// Polls every 20 ms until the condition holds, at most `seconds` of real time.
bool WaitFor(const std::function<bool()>& condition, int seconds) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try catches a condition that came true during the final sleep, and gives a limit of 0
  // seconds one check.
  return condition();
}

// Matches the last part of the instance id as a whole: serial "AB12" fits an id ending in "\AB12"
// but not one ending in "\XAB12". The size check comes first because the subtraction would wrap
// around for an id shorter than the serial plus its backslash. Nodes of unplugged devices are
// skipped.
std::optional<sys::DeviceRecord> PresentNode(const std::string& serial) {
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (d.present && d.instanceId.size() > serial.size() &&
        d.instanceId.compare(d.instanceId.size() - serial.size() - 1, std::string::npos, "\\" + serial) == 0)
      return d;
  return std::nullopt;
}

// Returns 0 while the key or the value is missing, so callers can poll for a non-zero port.
DWORD PublishedRelayPort() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kUsbMonitor, kPort).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  DWORD port = 0, size = sizeof port;
  if (RegQueryValueExW(key, u"SimpleCommPort", nullptr, nullptr, reinterpret_cast<BYTE*>(&port), &size) !=
      ERROR_SUCCESS)
    port = 0;
  RegCloseKey(key);
  return port;
}

}  // namespace

// Returns the child's pid, which the caller must reap, or -1 when it could not be started. The
// child gets this process's environment, VLQ07_ROOT included.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers are taken only once argv is complete, since a growing vector would move its
  // strings.
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, pointers.data(), environ) == 0 ? pid : -1;
}

// Waits without a time limit after SIGTERM. The result is the exit code, 128 plus the signal
// number for a killed child, or -1 when there was nothing to wait for.
int StopProgram(pid_t pid) {
  // kill treats 0 as the caller's whole process group and -1 as every process it may signal, so a
  // pid that was never set must not get that far.
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Repeating Stop after an explicit call does nothing, because each part is marked as stopped when
// it is taken down.
WebProxyRoad::~WebProxyRoad() { Stop(); }

void WebProxyRoad::Tell(const std::string& line) const {
  if (options_.progress) options_.progress(line);
}

// On failure it sets error and returns at once, leaving the parts already started running; Stop or
// the destructor ends them.
bool WebProxyRoad::Start(const RoadOptions& options, std::string& error) {
  // Kept first, since Tell reads the progress callback from it, and ProxyUrl and SetFault need the
  // serial and the control address later.
  options_ = options;
  std::error_code ec;
  fs::create_directories(options.root, ec);
  ::setenv("VLQ07_ROOT", options.root.c_str(), 1);
  // The root this process really uses must be the requested one; otherwise the records written
  // here and the programs started below would work on different roots.
  if (ec || win32::MachineRoot() != options.root) {
    error = "cannot use the machine root " + options.root;
    return false;
  }
  Tell("machine root " + options.root);

  // The printer, plugged in as a USB printer.
  const std::string socket = options.root + "/usb-printer.sock";
  fs::create_directories(options.root + "/printed-cards", ec);
  emulator_ = StartProgram(options.binFolder + "/vlq07-printer-emulator",
                           {"--address", options.printerAddress, "--http-port", "-1", "--https-port", "-1",
                            "--control-port", std::to_string(options.controlPort), "--usb-socket", socket,
                            "--usb-printer", options.serial, "--out", options.root + "/printed-cards"});
  std::optional<sys::DeviceRecord> node;
  // The condition stores the node it finds, and AddUsbPort needs that node below. An emulator that
  // did not start fails at once, without the 20 s wait.
  if (emulator_ <= 0 || !WaitFor([&] { return (node = PresentNode(options.serial)).has_value(); }, 20)) {
    error = "the printer emulator did not plug in as a USB printer";
    return false;
  }
  Tell("printer emulator plugged in as the USB printer " + options.serial + " (control http://" +
       options.printerAddress + ":" + std::to_string(options.controlPort) + "/)");

  // Its port, the driver with the language monitor and the queue, as the installer adds them.
  if (DWORD e = spooler::AddUsbPort(kPort, *node)) {
    error = "the port USB001 cannot be added (" + std::to_string(e) + ")";
    return false;
  }
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  driver.monitor = kMonitorName;
  spooler::PrinterRecord queue;
  queue.name = kQueue;
  queue.ports = kPort;
  queue.driver = driver.name;
  queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  // Non-zero means an error, so the chain stops at the first step that fails: the monitor, then
  // the driver that names it, then the queue that names the driver.
  if (spooler::RegisterLanguageMonitor(kMonitorName, kMonitorModule) || spooler::SpoolerStore::AddDriver(driver) ||
      spooler::SpoolerStore::AddPrinter(queue)) {
    error = "the queue \"Orvanta\" cannot be added";
    return false;
  }

  // The print spooler daemon: its monitor opens the port and publishes the relay.
  spooler_ = StartProgram(options.binFolder + "/vlq07-spooler", {});
  if (spooler_ <= 0 || !WaitFor([] { return PublishedRelayPort() != 0; }, 30)) {
    error = "the spooler daemon's monitor did not publish the relay of USB001";
    return false;
  }
  Tell("spooler daemon (pid " + std::to_string(spooler_) + "): queue \"Orvanta\" on USB001, relay on port " +
       std::to_string(PublishedRelayPort()));

  // The programs in the driver directory's "3" folder and the landing files under ProgramData.
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The buffer size is passed in bytes, not in characters.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
    error = "the driver directory is unknown";
    return false;
  }
  // The host path of the Windows folder, needed by the file functions here and by RunService to
  // start the service program.
  driverFolder_ = win32::MapPath(std::u16string(folder) + u"\\3");
  fs::create_directories(driverFolder_, ec);
  for (const char* program : {"vlq07XPSWinService", "vlq07USBPrinterStatus"}) {
    // Overwriting lets a root be used again with newly built programs. A folder that could not be
    // created above also shows up here, as a failed copy.
    fs::copy_file(options.binFolder + "/" + program, driverFolder_ + "/" + program,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
      error = std::string("cannot install ") + program + ": " + ec.message();
      return false;
    }
  }
  const fs::path landing = win32::MapPath(std::string_view(kLandingFolder));
  // The old folder goes first, because the copy below does not overwrite and would stop at the
  // first file that exists. The copy creates the folder itself, so only its parent is made
  // beforehand.
  fs::remove_all(landing, ec);
  fs::create_directories(landing.parent_path(), ec);
  fs::copy(options.staticFolder, landing, fs::copy_options::recursive, ec);
  if (ec) {
    error = "cannot install the landing files: " + ec.message();
    return false;
  }

  // The service, as the installers install and start it.
  const int installed = RunService("-i");
  // Set before the result is checked, so that Stop also runs "-k" after an "-i" that failed
  // partway.
  serviceStarted_ = true;
  if (installed != 0) {
    error = "the service did not install and start (-i exited " + std::to_string(installed) + ")";
    return false;
  }
  Tell("service OrvantaUSBWatcher installed and started");
  if (!WaitFor([] { return PrinterList().find("\"online\":true") != std::string::npos; }, 30)) {
    error = "the landing page does not list the printer online: " + PrinterList();
    return false;
  }
  // The result is ignored on purpose: a proxy address that is still missing after 10 s does not
  // fail the start, and ProxyUrl then returns an empty string.
  WaitFor([this] { return !ProxyUrl().empty(); }, 10);
  return true;
}

// Waits for the program to end and returns its exit code, or -1 when it could not be started or
// died by a signal. It needs driverFolder_, which Start sets.
int WebProxyRoad::RunService(const std::string& option) {
  const pid_t pid = StartProgram(driverFolder_ + "/vlq07XPSWinService", {option});
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WebProxyRoad::StopService() {
  if (!serviceStarted_) return -1;
  // Cleared before "-k" runs, so one start gets at most one "-k", even when Stop follows a direct
  // call of StopService.
  serviceStarted_ = false;
  const int stopped = RunService("-k");
  Tell("service stopped (-k exited " + std::to_string(stopped) + ")");
  // The service may still be stopping when "-k" returns, so its recorded state is awaited before
  // Stop goes on to the spooler. A timeout does not change the returned code.
  if (stopped == 0)
    WaitFor([] { return sys::ReadServiceState(u"OrvantaUSBWatcher").status.dwCurrentState == SERVICE_STOPPED; }, 30);
  return stopped;
}

// Takes the parts down in the reverse order of Start, so the service loses neither the spooler nor
// the printer while it is still stopping.
void WebProxyRoad::Stop() {
  StopService();
  if (spooler_ > 0) {
    Tell("spooler daemon stopped (exit code " + std::to_string(StopProgram(spooler_)) + ")");
    // Forgetting the pid keeps a later Stop from signalling an unrelated process that was given
    // the same number.
    spooler_ = -1;
  }
  if (emulator_ > 0) {
    Tell("printer emulator stopped (exit code " + std::to_string(StopProgram(emulator_)) + ")");
    emulator_ = -1;
  }
}

std::string WebProxyRoad::ProxyUrl() const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::Utf8ToUtf16(kProxyUrlKey + options_.serial).c_str(), 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return {};
  WCHAR value[512] = {};
  // One character is held back: of 512, at most 511 are filled, and the zeroed last one ends the
  // text even when the stored value has no terminator.
  DWORD size = sizeof value - sizeof(WCHAR);
  const bool read =
      RegQueryValueExW(key, u"ProxyURL", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return read ? win32::Utf16ToUtf8(value) : std::string();
}

// Returns an empty string when the page cannot be reached or answers with another status than 200,
// so a search in it simply finds nothing and Start keeps polling.
std::string WebProxyRoad::PrinterList() {
  httplib::Client landing("127.0.0.1", 8630);
  // WaitFor looks at its deadline only between tries, so these limits also bound how far a page
  // that hangs can overrun it.
  landing.set_connection_timeout(2);
  landing.set_read_timeout(5);
  httplib::Result list = landing.Get("/printers", {{"Host", "127.0.0.1:8630"}});
  return list && list->status == 200 ? list->body : std::string();
}

// True only when the emulator answers 200. The name goes unescaped into the JSON text and the URL
// path, so it must be a plain word.
bool WebProxyRoad::SetFault(const std::string& name, bool on) {
  httplib::Client control(options_.printerAddress, options_.controlPort);
  httplib::Result answer =
      on ? control.Post("/faults", "{\"name\": \"" + name + "\", \"times\": -1}", "application/json")
         : control.Delete("/faults/" + name);
  return answer && answer->status == 200;
}

// Blocks until Chromium ends and returns what it wrote to standard output. An empty result can
// mean that no Chromium was found, that it failed, or that the run printed nothing, as a
// screenshot run may.
std::string RunHeadlessChromium(const std::string& url, const std::vector<std::string>& extra, const ChromiumRun& run) {
  std::string chromium = run.program;
  // A program named in run wins and is not checked here; otherwise the first executable candidate
  // is taken.
  for (const char* name : {"/usr/bin/chromium-browser", "/usr/bin/chromium"})
    if (chromium.empty() && ::access(name, X_OK) == 0) chromium = name;
  if (chromium.empty()) return {};
  static std::atomic<int> profiles{0};
  // Each call in this process gets its own number, also from parallel threads. Two Chromium runs
  // sharing a profile would get in each other's way.
  const std::string profile = run.profileRoot + "/chromium-profile-" + std::to_string(++profiles);
  // Chromium's complaints go to a file beside its profile unless one is named.
  const std::string errorFile = run.errorFile.empty() ? profile + ".stderr.txt" : run.errorFile;
  // The first entry serves as both the path for execv and the program's argv[0]. The resolver
  // rules send localhost names to run.hostAddress and let other names fail, so a page cannot load
  // from outside hosts by name.
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--host-resolver-rules=MAP *.localhost " + run.hostAddress + ", MAP localhost " +
                                       run.hostAddress + ", MAP * ~NOTFOUND",
                                   "--virtual-time-budget=" + std::to_string(run.virtualTimeMs),
                                   "--window-size=900,1200"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // root cannot use the sandbox
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // Falls back to the null device when the error file cannot be opened. The child leaves with
    // _exit, so it neither runs the parent's exit handlers nor writes out its copied output
    // buffers.
    if (!std::freopen(errorFile.c_str(), "w", stderr) && !std::freopen("/dev/null", "w", stderr)) _exit(127);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails; the parent then reads an empty output.
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char block[4096];
  // The end of the output is seen only because the parent has closed its own write end. Reading
  // comes before waitpid, since a child with more output than the pipe holds would block and never
  // exit.
  for (ssize_t n; (n = ::read(out[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Finds the first link whose tag holds nothing but an href starting with http, and returns the
// address without its quotes. An https link or a tag with further attributes is passed over; no
// match gives an empty string.
std::string FirstPrinterLink(const std::string& dom) {
  std::smatch link;
  static const std::regex pattern("<a href=\"(http://[^\"]+)\">");
  return std::regex_search(dom, link, pattern) ? link[1].str() : std::string();
}

}  // namespace webproxyroad
