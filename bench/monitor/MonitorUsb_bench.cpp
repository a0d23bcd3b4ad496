// Status polls through the printer object over the monitor's USB transaction executor and the
// print system's "USB Monitor", beside the same polls through the test executor, which writes to
// the printer emulator's USB socket directly; the ratio of the two closes the run. Then
// transactions per second with eight threads on one executor, and the allocations of at least a
// reply's size per call (the reply is cut once out of the receive buffer and then only moved).
// The emulator runs in this process, on a loopback address of its own, with a machine root in a
// temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "Journal.h"
#include "MonitorUsbPort.h"
#include "PrinterEmulator.h"
#include "PrinterStatusData.h"
#include "TestUsbExecutor_testhelper.h"
#include "TovlLibrary.h"
#include "UsbTransactionExecutor.h"

namespace {

// Allocations of at least g_largeThreshold bytes made on a thread that counts (the caller's).
std::atomic<std::size_t> g_largeAllocations{0};
std::atomic<std::size_t> g_largeThreshold{~std::size_t(0)};
thread_local bool t_counting = false;

constexpr char kClient[] = "{3F6A9D2C-1B7E-4C05-A8D4-6E2F0B9C7A15}";

struct Setup {
  emulator::PrinterEmulator printer;
  std::string socket;
  std::string address = "127.0.41.7";
  std::shared_ptr<CUsbTransactionExecutor> executor;
  std::shared_ptr<tovltest::TestUsbExecutor> direct;
  std::string error;

  Setup() {
    char folder[] = "/tmp/vlq07-monitor-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
      error = "no temporary folder";
      return;
    }
    ::setenv("VLQ07_ROOT", folder, 1);
    socket = std::string(folder) + "/usb.sock";
    emulator::EmulatorOptions o;
    o.address = address;
    o.scenario.identity.options = {"TOVL2", "PrintEngineType2"};
    o.httpPort = -1;
    o.httpsPort = -1;
    o.usbSocket = socket;
    if (!printer.Start(o, error)) return;
    executor = bench::OpenMonitorUsbPort(u"USB001", socket, u"USB\\VID_0F3E&PID_0100\\BENCH", error);
    if (!executor) return;
    direct = std::make_shared<tovltest::TestUsbExecutor>();
    direct->RouteToUsbSocket(socket);
  }

  static Setup& Get() {
    static Setup setup;
    return setup;
  }
};

void StatusPoll(benchmark::State& state, bool monitorExecutor) {
  Setup& s = Setup::Get();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::shared_ptr<IUsbTransactionExecutor> executor =
      monitorExecutor ? std::shared_ptr<IUsbTransactionExecutor>(s.executor) : s.direct;
  IPrinter* printer = GetPrinterInformation(s.address.data(), const_cast<char*>(kClient), executor);
  std::int64_t failures = 0, polls = 0;
  PrinterStatusData status;
  for (auto _ : state) {
    failures += printer->GetPrinterStatus(0, &status, 0) != 0;
    if (++polls % 1024 == 0) {
      state.PauseTiming();
      s.printer.Log().Clear();
      state.ResumeTiming();
    }
  }
  printer->Disconnect();
  state.counters["failed_polls"] = static_cast<double>(failures);
}

void BM_StatusPoll_MonitorExecutor(benchmark::State& state) { StatusPoll(state, true); }
void BM_StatusPoll_TestExecutor(benchmark::State& state) { StatusPoll(state, false); }
BENCHMARK(BM_StatusPoll_MonitorExecutor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StatusPoll_TestExecutor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A second-generation discovery request, as the protocol library sends it over USB.
const std::string& Discover() {
  static const std::string envelope =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><SOAP-ENV:Body><TOVL2:DiscoverPrinter><DiscoverPrinterInput>"
      "<includeActions>true</includeActions></DiscoverPrinterInput></TOVL2:DiscoverPrinter></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  static const std::string request =
      "POST / HTTP/1.1\r\nHost: printer\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
  return request;
}

void BM_Transact(benchmark::State& state) {
  Setup& s = Setup::Get();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::int64_t failures = 0;
  std::vector<unsigned char> reply;
  for (auto _ : state) {
    failures += s.executor->Transact(reinterpret_cast<const unsigned char*>(Discover().data()), Discover().size(),
                                     &reply, 15000, 5) != 0;
  }
  if (state.thread_index() == 0) s.printer.Log().Clear();
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failures);
}
// With eight threads the time per call and the rate are the executor's as a whole: every thread's
// calls over the run's time.
BENCHMARK(BM_Transact)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Allocations of at least the reply's size that a call makes on the caller's thread, over 200
// calls: the reply is cut out of the receive buffer once, on the reader thread, and then only
// moved, so the caller makes none.
void BM_ReplySizedAllocations(benchmark::State& state) {
  Setup& s = Setup::Get();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<unsigned char> reply;
  s.executor->Transact(reinterpret_cast<const unsigned char*>(Discover().data()), Discover().size(), &reply, 15000, 5);
  const std::size_t size = reply.size();
  std::size_t calls = 0, allocations = 0;
  for (auto _ : state) {
    g_largeThreshold = size;
    g_largeAllocations = 0;
    t_counting = true;
    for (int i = 0; i < 200; ++i) {
      std::vector<unsigned char> r;
      s.executor->Transact(reinterpret_cast<const unsigned char*>(Discover().data()), Discover().size(), &r, 15000, 5);
    }
    t_counting = false;
    allocations += g_largeAllocations;
    g_largeThreshold = ~std::size_t(0);
    calls += 200;
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
  state.counters["caller_reply_copies_per_call"] = static_cast<double>(allocations) / static_cast<double>(calls);
}
BENCHMARK(BM_ReplySizedAllocations)->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports)
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(reports);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto m = times_.find("BM_StatusPoll_MonitorExecutor/real_time");
    auto t = times_.find("BM_StatusPoll_TestExecutor/real_time");
    if (m != times_.end() && t != times_.end() && t->second > 0)
      std::printf("status poll, monitor executor / test executor: %.2f\n", m->second / t->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

void* operator new(std::size_t size) {
  if (t_counting && size >= g_largeThreshold.load(std::memory_order_relaxed)) ++g_largeAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Setup& s = Setup::Get();
  s.executor.reset();
  s.printer.Stop();
  return 0;
}
