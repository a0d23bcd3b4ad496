// The USB install service over a long run of plugging. The service is installed from the built
// medium as the USB install does it (its program started by the service control manager, in a
// process of its own), a printing-class printer is plugged in and gets its queue, and then it is
// unplugged and plugged in again 1,000 times; each arrival runs the whole sequence (mutexes,
// queues of the other kind, the device opened, the install step finding the queue there).
// Figures: the service's resident memory and open handles after cycle 1,000 against cycle 10
// (ratio at most 1.02, handles equal), and the time from each arrival to the end of its sequence
// as the service's trace stamps them (median and spread) against the same sequence called in
// this process, timed here (ratio at most 2). A figure out of bounds is reported, not failed.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DriverPackages.h"
#include "FileDeployer.h"
#include "UsbInstallServiceSetup.h"
#include "UsbPrinterArrival.h"
#include "spooler/PortMonitors.h"
#include "system/FakeDevices.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

constexpr int kCycles = 1000;
constexpr int kDirectCalls = 200;

int Fail(const std::string& what) {
  std::fprintf(stderr, "usb_install_cycles_bench: %s\n", what.c_str());
  sys::StopRunningServices();
  return 1;
}

template <class Condition>
bool WaitFor(Condition condition, int seconds = 60) {
  for (int i = 0; i < seconds * 200 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

// The service's state in the manager's records (0 when it is not there).
DWORD ServiceState() {
  for (const sys::ServiceSummary& service : sys::ListServices())
    if (service.name == kUsbInstallServiceName) return service.state;
  return 0;
}

// The milliseconds of the day of a trace line's time stamp ("2026-12-18T09:06:42.966Z ...").
bool StampOf(const std::string& line, double& ms) {
  int h = 0, m = 0, s = 0, f = 0;
  if (line.size() < 24 || std::sscanf(line.c_str() + 11, "%2d:%2d:%2d.%3d", &h, &m, &s, &f) != 4) return false;
  ms = ((h * 60.0 + m) * 60.0 + s) * 1000.0 + f;
  return true;
}

// Follows the service's trace file: the arrivals whose sequence ended and their durations.
class TraceFollower {
 public:
  explicit TraceFollower(std::string path) : path_(std::move(path)) {}

  // Reads what was added since the last call.
  void Update() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read again next time
      offset_ += line.size() + 1;
      double ms = 0;
      if (!StampOf(line, ms)) continue;
      if (line.find("interface arrived:") != std::string::npos) {
        arrival_ = ms;
      } else if (line.find("ConfigureUsbPrinter:") != std::string::npos &&
                 (line.find(" SUCCESS") != std::string::npos || line.find(" FAILURE") != std::string::npos)) {
        ++ended_;
        failed_ += line.find(" FAILURE") != std::string::npos;
        if (arrival_ >= 0) durations_.push_back(ms - arrival_);
        arrival_ = -1;
      }
    }
  }

  int Ended() const { return ended_; }
  int Failed() const { return failed_; }
  const std::vector<double>& Durations() const { return durations_; }

 private:
  std::string path_;
  std::size_t offset_ = 0;
  double arrival_ = -1;
  int ended_ = 0, failed_ = 0;
  std::vector<double> durations_;
};

// The service's process: the owner of a device handle that is not this process.
int ServicePid() {
  const std::string me = "pid:" + std::to_string(::getpid());
  for (const sys::DeviceHandleEntry& e : sys::ReadMachineState().openDevices)
    if (e.owner != me && e.owner.rfind("pid:", 0) == 0) return std::atoi(e.owner.c_str() + 4);
  return 0;
}

// The device handles and handle registrations the process holds.
int ServiceDeviceHandles(int pid) {
  const std::string owner = "pid:" + std::to_string(pid);
  const sys::MachineState state = sys::ReadMachineState();
  int open = 0, watches = 0;
  for (const sys::DeviceHandleEntry& e : state.openDevices) open += e.owner == owner;
  for (const sys::DeviceHandleEntry& e : state.handleWatches) watches += e.owner == owner;
  return open == watches ? open : -1;
}

// A number of the process's status ("VmRSS:", "Threads:"); -1 when missing.
long StatusValue(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
  return -1;
}

// The process's open descriptors (its files, sockets, events and device handles).
int OpenHandles(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

struct Spread {
  double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  s.median = at(0.5);
  s.p10 = at(0.1);
  s.p90 = at(0.9);
  s.min = v.front();
  s.max = v.back();
  return s;
}

}  // namespace

int main() {
  char folder[] = "/tmp/vlq07-usb-install-bench-XXXXXX";
  if (!::mkdtemp(folder)) return Fail("no temporary folder");
  ::setenv("VLQ07_ROOT", folder, 1);
  const std::string traceFile = std::string(folder) + "/service-trace.txt";
  ::setenv("VLQ07_TRACE", "USBInstallSvc:info", 1);
  ::setenv("VLQ07_TRACE_FILE", traceFile.c_str(), 1);
  sys::SetPrintQueueDelay(0);

  // The USB install from the medium: packages, landing files, the service installed and started.
  {
    if (!SetCurrentDirectoryW(win32::Utf8ToUtf16(VLQ07_MEDIUM_DIR).c_str())) return Fail("no built medium");
    CFileDeployer deployer;
    std::filesystem::create_directories(win32::MapPath(deployer.m_commonAppDataFolder + u"\\Mirelda\\Orvanta"));
    if (!EnsureUsbDriverInstalled(deployer)) return Fail("EnsureUsbDriverInstalled failed");
    SetCurrentDirectoryW(win32::Utf8ToUtf16(folder).c_str());
    if (!WaitFor([] { return ServiceState() == SERVICE_RUNNING; })) return Fail("the service does not run");
  }

  const sys::DeviceRecord printer =
      sys::FakePrintingClassPrinter("BENCH1", "USBPRINT\\CorvexaOrvanta5C17", std::string(folder) + "/bench1.sock");
  std::u16string port;
  TraceFollower trace(traceFile);
  if (spooler::PlugUsbPrinter(printer, port) != 0) return Fail("the printer cannot be plugged in");
  if (!WaitFor([&] { return trace.Update(), trace.Ended() == 1; })) return Fail("the first arrival did not end");
  if (trace.Failed()) return Fail("the first install failed (see " + traceFile + ")");
  const int pid = ServicePid();
  if (pid <= 0) return Fail("the service holds no device");

  long rss10 = 0, rss1000 = 0, threads10 = 0, threads1000 = 0;
  int handles10 = 0, handles1000 = 0;
  const std::size_t firstDuration = trace.Durations().size();
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    sys::UnplugDevice(printer.instanceId);
    if (spooler::PlugUsbPrinter(printer, port) != 0) return Fail("the printer cannot be plugged in again");
    if (!WaitFor([&] { return trace.Update(), trace.Ended() == cycle + 1; }))
      return Fail("arrival " + std::to_string(cycle) + " did not end");
    if (cycle == 10 || cycle == kCycles) {
      // The removal's clean-up runs after the arrival's end: wait until the service holds the
      // one device handle again, alone.
      WaitFor([&] { return ServiceDeviceHandles(pid) == 1; }, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the removal's work items end
      (cycle == 10 ? rss10 : rss1000) = StatusValue(pid, "VmRSS:");
      (cycle == 10 ? threads10 : threads1000) = StatusValue(pid, "Threads:");
      (cycle == 10 ? handles10 : handles1000) = OpenHandles(pid);
    }
  }
  const std::vector<double> all = trace.Durations();
  const Spread service = SpreadOf(std::vector<double>(all.begin() + static_cast<long>(firstDuration), all.end()));

  // The same sequence called in this process, for the installed printer (the device step a no-op).
  const std::u16string path = win32::Utf8ToUtf16(sys::InterfacePath(printer.instanceId, sys::kUsbDeviceInterfaceGuid));
  std::vector<double> direct;
  for (int i = 0; i < kDirectCalls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    HandleUsbPrinterArrival(path, [](const std::u16string&) { return DWORD{0}; });
    direct.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const Spread inProcess = SpreadOf(direct);
  sys::StopRunningServices();

  const double rssRatio = rss10 > 0 ? static_cast<double>(rss1000) / static_cast<double>(rss10) : 0;
  const double timeRatio = inProcess.median > 0 ? service.median / inProcess.median : 0;
  std::printf("cycles %d failed %d\n", kCycles, trace.Failed());
  std::printf("service resident KiB cycle10 %ld cycle1000 %ld ratio %.4f (<= 1.02: %s)\n", rss10, rss1000, rssRatio,
              rssRatio > 0 && rssRatio <= 1.02 ? "yes" : "NO");
  std::printf("service open handles cycle10 %d cycle1000 %d (equal: %s), threads %ld and %ld\n", handles10, handles1000,
              handles10 == handles1000 ? "yes" : "NO", threads10, threads1000);
  std::printf(
      "arrival to end of sequence in the service (trace, ms): median %.1f p10 %.1f p90 %.1f min %.1f max %.1f\n",
      service.median, service.p10, service.p90, service.min, service.max);
  std::printf("the sequence called in process (%d calls, ms): median %.2f p10 %.2f p90 %.2f min %.2f max %.2f\n",
              kDirectCalls, inProcess.median, inProcess.p10, inProcess.p90, inProcess.min, inProcess.max);
  std::printf("ratio service/in-process (medians) %.2f (<= 2: %s)\n", timeRatio,
              timeRatio > 0 && timeRatio <= 2 ? "yes" : "NO");
  return 0;
}
