// router_idle: what the printer router costs while nobody uses it. A process runs the router with
// 100 USB printers (100 device nodes with their USB Monitor port keys, so 100 proxies and the
// landing server) and sits idle for 30 s; another process runs 100 bare servers of the HTTP
// library on the same address and ports for the same time. For each: the CPU time spent in the
// idle window (which starts once the process has settled after its start), the resident memory
// and the threads at its end. Printed as the router's figures
// over the bare ones, beside the target of at most 1.25. Nothing polls, so what the router adds
// is its watchers' and the landing server's cost. Both run in the same run, one after the other.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrinterRouter.h"
#include "common/PrinterUsbIds.h"
#include "system/FakeDevices.h"
#include "system/ServiceHarness.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

constexpr char kAddress[] = "127.0.41.10";
constexpr int kPrinters = 100;
constexpr int kIdleSeconds = 30;
constexpr int kSettleSeconds = 60;
constexpr char kRoleFlag[] = "--router-idle-role";

// ---- the two processes measured ----

std::string Serial(int n) { return "IDLE" + std::to_string(n); }

void ServiceMain(DWORD, LPWSTR*) {
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(
      u"RouterIdleSvc", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return NO_ERROR; }, nullptr);
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(h, &s);
}

// Tells the parent it is ready, then waits until the parent closes its standard input.
void ReadyThenIdle() {
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {}
}

int RunRouter() {
  sys::ServiceHarness harness(u"RouterIdleSvc", ServiceMain);
  if (!harness.StatusHandle()) return 2;
  const std::u16string ports = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";
  for (int n = 1; n <= kPrinters; ++n) {
    const std::string id = "USB\\VID_2B4C&PID_0310\\" + Serial(n);
    if (!sys::PlugFakeDevice(sys::FakeUsbNode(id, {"USB\\VID_2B4C&PID_0310"}, "Card Printer",
                                              {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid})))
      return 3;
    char name[16];
    std::snprintf(name, sizeof name, "USB%03d", n);
    const std::u16string key = ports + win32::Utf8ToUtf16(name);
    const std::u16string path = win32::Utf8ToUtf16(sys::InterfacePath(id, sys::kUsbPrintInterfaceGuid));
    const DWORD relay = 40000 + static_cast<DWORD>(n);
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"Device Path", REG_SZ, path.c_str(),
                        static_cast<DWORD>((path.size() + 1) * 2)) != ERROR_SUCCESS ||
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"SimpleCommPort", REG_DWORD, &relay, 4) != ERROR_SUCCESS)
      return 4;
  }
  usb_web_proxy::PrinterRouter router(8630, {8631, 8730}, "", "", harness.StatusHandle(), {{kMakerVendorId, 0}},
                                      kAddress);
  if (!router.Start()) return 5;
  if (nlohmann::json::parse(router.BuildPrinterListJson()).size() != kPrinters) return 6;
  ReadyThenIdle();
  return 0;
}

int RunBare() {
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  for (int n = 1; n <= kPrinters; ++n) {
    auto server = std::make_unique<httplib::Server>();
    server->Get("/",
                [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
    if (!server->bind_to_port(kAddress, 8630 + n)) return 5;
    threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    servers.push_back(std::move(server));
  }
  for (auto& s : servers)
    while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ReadyThenIdle();
  for (auto& s : servers) s->stop();
  for (auto& t : threads) t.join();
  return 0;
}

// ---- the measurement ----

struct Figures {
  double cpuMs = 0;
  double rssKiB = 0;
  double threads = 0;
  std::string error;
};

double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A CPU time below one clock tick reads as 0; the ratio divides by at least one tick.
double TickMs() { return 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

double StatusValue(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stod(line.substr(name.size() + 1));
  return 0;
}

// Runs a role in a child process with a machine root of its own, lets it idle and measures it.
Figures Measure(const char* role) {
  Figures f;
  char root[] = "/tmp/vlq07-router-idle-XXXXXX";
  if (!::mkdtemp(root)) {
    f.error = "no temporary folder";
    return f;
  }
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
    f.error = "no pipe";
    return f;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
    ::setenv("VLQ07_ROOT", root, 1);
    ::execl("/proc/self/exe", "router_idle_bench", kRoleFlag, role, static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char line[16] = {};
  const ssize_t n = ::read(fromChild[0], line, sizeof line - 1);
  if (n <= 0 || std::string(line, static_cast<std::size_t>(n)).find("ready") == std::string::npos) {
    f.error = std::string(role) + " did not start";
  } else {
    // Settled first: the port watchers' first look at the 100 port keys runs on after Start.
    // The idle window starts after a second in which the process spent at most one clock tick.
    for (int i = 0; i < kSettleSeconds; ++i) {
      const double start = CpuMs(child);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (CpuMs(child) - start <= TickMs()) break;
    }
    const double before = CpuMs(child);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    f.cpuMs = CpuMs(child) - before;
    f.rssKiB = StatusValue(child, "VmRSS");
    f.threads = StatusValue(child, "Threads");
  }
  ::close(toChild[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fromChild[0]);
  if (f.error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    f.error = std::string(role) + " ended with " + std::to_string(WEXITSTATUS(status));
  std::filesystem::remove_all(root);
  return f;
}

struct Result {
  Figures bare, router;
  bool ran = false;
} result;

void router_idle(benchmark::State& state) {
  for (auto _ : state) {
    result.bare = Measure("bare");
    result.router = Measure("router");
    result.ran = true;
  }
  if (!result.bare.error.empty() || !result.router.error.empty()) {
    state.SkipWithError((result.bare.error + " " + result.router.error).c_str());
    return;
  }
  state.counters["cpu_ms"] = result.router.cpuMs;
  state.counters["bare_cpu_ms"] = result.bare.cpuMs;
  state.counters["rss_kib"] = result.router.rssKiB;
  state.counters["bare_rss_kib"] = result.bare.rssKiB;
  state.counters["threads"] = result.router.threads;
  state.counters["bare_threads"] = result.bare.threads;
}
BENCHMARK(router_idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void PrintRatios() {
  if (!result.ran || !result.bare.error.empty() || !result.router.error.empty()) return;
  const Figures& b = result.bare;
  const Figures& r = result.router;
  std::printf("router_idle over %d s, router with %d proxies / %d bare servers (target <= 1.25 each):\n", kIdleSeconds,
              kPrinters, kPrinters);
  std::printf("  CPU time   %.2f  (%.0f ms / %.0f ms; a tick is %.0f ms)\n",
              std::max(r.cpuMs, TickMs()) / std::max(b.cpuMs, TickMs()), r.cpuMs, b.cpuMs, TickMs());
  std::printf("  resident   %.2f  (%.0f KiB / %.0f KiB)\n", r.rssKiB / b.rssKiB, r.rssKiB, b.rssKiB);
  std::printf("  threads    %.2f  (%.0f / %.0f)\n", r.threads / b.threads, r.threads, b.threads);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kRoleFlag) {
    const std::string role = argv[2];
    return role == "router" ? RunRouter() : role == "bare" ? RunBare() : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
