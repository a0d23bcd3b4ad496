// The state tracker's monitoring loop against the printer emulator program running in a process
// of its own: 10,000 passes with the printer's status hold capped at 0 and a job of the port kept
// open, so that the run goes on. Reports the time per pass beside a plain status poll of the
// library's printer object against the same printer (the protocol benchmark's StatusPoll/Library)
// as the ratio of the two, the heap growth per pass, and the printer objects alive.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "EmulatorProcess.h"
#include "PortAddressWatcher.h"
#include "PrinterStateTracker.h"
#include "PrinterStatusData.h"
#include "RawHttp.h"
#include "spooler/PortMonitors.h"

namespace {

constexpr int kPasses = 10000;
constexpr int kWarmUpPasses = 1000;
constexpr int kPassesPerJournalClear = 1000;
constexpr char kAddress[] = "127.0.14.31";
constexpr char kClientId[] = "{6C1D9A40-2F7B-4E85-B3A6-0D9E7F4C2B18}";

std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The emulator process, a network port of the driver pointing at it, and a tracker of that port
// whose monitoring passes the benchmark runs on its own thread.
struct Bench {
  bench::EmulatorProcess emulator;
  std::unique_ptr<CPortAddressWatcher> watcher;
  std::unique_ptr<CPrinterStateTracker> tracker;
  std::string error;

  Bench() {
    char folder[] = "/tmp/vlq07-tracker-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
      error = "no temporary folder";
      return;
    }
    ::setenv("VLQ07_ROOT", folder, 1);
    const std::string scenario = std::string(folder) + "/scenario.json";
    std::ofstream(scenario) << R"({"actionMilliseconds": 0})";
    if (!emulator.Start(bench::EmulatorProgramPath(), kAddress, 9100, scenario, error)) return;
    std::string body;
    if (bench::HttpCall(kAddress, emulator.ControlPort(), "POST", "/hold", R"({"maxSeconds": 0})", body) != 200) {
      error = "the emulator did not take the hold cap";
      return;
    }
    spooler::AddTcpPort(u"IP_Bench", u"127.0.14.31", 9100, u"");
    watcher = std::make_unique<CPortAddressWatcher>(u"IP_Bench");
    tracker = std::make_unique<CPrinterStateTracker>();
    CPrinterStateTracker& t = *tracker;
    t.printerName = u"Bench Queue";
    t.printerAddress = kAddress;
    t.clientId = kClientId;
    t.addressWatcher = watcher.get();
    t.jobList = std::make_unique<CPrintJob>();
    t.ReplacePrinter(t.GetPrinter());
    t.SetRunning();
    JobEntry open;  // a job of the port whose Windows job still arrives: the run goes on
    open.printerJobId = 4242;
    open.windowsJobId = 77;
    t.jobList->Add(open);
    if (!t.UpdateStatus(0, true, true)) error = "the first status read failed";
    t.statusOk = true;
  }
  ~Bench() {
    tracker.reset();
    if (watcher) watcher->StopWatching();
    emulator.Stop();
  }
  void ClearJournal() {
    std::string body;
    bench::HttpCall(kAddress, emulator.ControlPort(), "DELETE", "/journal", "", body);
  }
};

Bench& TheBench() {
  static Bench b;
  return b;
}

void MonitoringLoop(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  CPrinterStateTracker& t = *b.tracker;
  double passSeconds = 0;
  double pollSeconds = 0;
  std::size_t heapAtWarmUp = 0;
  std::size_t heapAtEnd = 0;
  long objectsMin = 1L << 30;
  long objectsMax = 0;
  int endedRuns = 0;
  int failedPolls = 0;
  for (auto _ : state) {
    CPrinterStateTracker::MonitoringRun run;
    for (int pass = 1; pass <= kPasses; ++pass) {
      const double start = Seconds();
      if (!t.MonitoringPass(run)) ++endedRuns;
      passSeconds += Seconds() - start;
      const long objects = CPrinterStateTracker::LivePrinterObjects();
      objectsMin = std::min(objectsMin, objects);
      objectsMax = std::max(objectsMax, objects);
      if (pass == kWarmUpPasses) heapAtWarmUp = HeapInUse();
      if (pass % kPassesPerJournalClear == 0) b.ClearJournal();
    }
    heapAtEnd = HeapInUse();
    // The same printer asked by the library's printer object alone.
    std::shared_ptr<IPrinter> printer = t.CurrentPrinter();
    for (int poll = 1; poll <= kPasses; ++poll) {
      PrinterStatusData status;
      const double start = Seconds();
      failedPolls += printer->GetPrinterStatus(0, &status, 0) != 0;
      printer->ReleaseResponses();
      pollSeconds += Seconds() - start;
      if (poll % kPassesPerJournalClear == 0) b.ClearJournal();
    }
  }
  const double passUs = passSeconds / kPasses * 1e6;
  const double pollUs = pollSeconds / kPasses * 1e6;
  state.counters["passes"] = kPasses;
  state.counters["pass_us"] = passUs;
  state.counters["library_poll_us"] = pollUs;
  state.counters["pass_per_poll"] = pollUs > 0 ? passUs / pollUs : 0;
  state.counters["heap_growth_per_pass_bytes"] =
      (static_cast<double>(heapAtEnd) - static_cast<double>(heapAtWarmUp)) / (kPasses - kWarmUpPasses);
  state.counters["printer_objects_min"] = static_cast<double>(objectsMin);
  state.counters["printer_objects_max"] = static_cast<double>(objectsMax);
  state.counters["ended_runs"] = endedRuns;
  state.counters["failed_polls"] = failedPolls;
}

BENCHMARK(MonitoringLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
