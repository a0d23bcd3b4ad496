// The CPU an idle port's long poll costs: a printer with nothing to report holds each waiting
// status poll until its maxSeconds run out. Over one such poll a repetition takes the CPU time of
// the whole client process and of the polling thread alone, each over the wall time, and the
// emulator process's own CPU beside them; the bare proxy's same poll is the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BarePoll.h"
#include "BenchPrinter.h"
#include "PrinterStatusData.h"
#include "ProtocolBenchmarks.h"
#include "Repetitions.h"
#include "TovlPrinter.h"
#include "TovlStatusQuery.h"

namespace {

// The figures of the poll between Start and Finish.
class CpuMeter {
 public:
  explicit CpuMeter(const bench::BenchPrinter& printer) : printer_(printer) {}
  void Start() {
    wall_ = bench::WallSeconds();
    process_ = bench::ProcessCpuSeconds();
    thread_ = bench::ThreadCpuSeconds();
    emulator_ = printer_.CpuSeconds();
  }
  void Finish(benchmark::State& state, bool failed, bool early) {
    const double wall = bench::WallSeconds() - wall_;
    const auto percent = [wall](double cpu) { return wall > 0 ? 100 * cpu / wall : 0; };
    state.counters["seconds_per_poll"] = wall;
    state.counters["process_cpu_percent"] = percent(bench::ProcessCpuSeconds() - process_);
    state.counters["thread_cpu_percent"] = percent(bench::ThreadCpuSeconds() - thread_);
    state.counters["emulator_cpu_percent"] = percent(printer_.CpuSeconds() - emulator_);
    state.counters["failed_polls"] = failed;
    state.counters["answered_early"] = early;
  }

 private:
  const bench::BenchPrinter& printer_;
  double wall_ = 0;
  double process_ = 0;
  double thread_ = 0;
  double emulator_ = 0;
};

// A poll that came back well before the printer's wait ran out had news to report: it is not the
// idle case the figure is about.
bool AnsweredEarly(double seconds) { return seconds < kStatusWaitSeconds - 0.5; }

void LongPollLibrary(benchmark::State& state) {
  bench::BenchPrinter& printer = bench::BenchPrinter::At("127.0.13.4");
  if (!printer.Error().empty()) {
    state.SkipWithError(printer.Error().c_str());
    return;
  }
  TovlPrinter object(printer.Address(), bench::kClientId, nullptr);
  PrinterStatusData status;
  // The first poll negotiates and takes the printer's markers; it is answered at once.
  if (object.GetPrinterStatus(1, &status, 1) != 0) {
    state.SkipWithError("the printer object's first status poll failed");
    return;
  }
  CpuMeter meter(printer);
  bool failed = false;
  bool early = false;
  meter.Start();
  for (auto _ : state) {
    const double started = bench::WallSeconds();
    failed = object.GetPrinterStatus(1, &status, 0) != 0;
    early = AnsweredEarly(bench::WallSeconds() - started);
  }
  meter.Finish(state, failed, early);
  object.Disconnect();
}

void LongPollBareProxy(benchmark::State& state) {
  bench::BenchPrinter& printer = bench::BenchPrinter::At("127.0.13.5");
  if (!printer.Error().empty()) {
    state.SkipWithError(printer.Error().c_str());
    return;
  }
  auto proxy = bench::MakeBareProxy(printer.Endpoint());
  proxy->recv_timeout = proxy->send_timeout = proxy->connect_timeout = 30;
  bench::BarePollState request;
  std::uint32_t conditionMarker = 0;
  {
    TOVL2__WaitForStatus2Response response;
    if (bench::BarePoll(*proxy, request, 0, 0, response) != SOAP_OK) {
      state.SkipWithError("the bare proxy's first status poll failed");
      return;
    }
    conditionMarker = response.output.nextConditionMarker;
    proxy->destroy();
  }
  CpuMeter meter(printer);
  bool failed = false;
  bool early = false;
  meter.Start();
  for (auto _ : state) {
    const double started = bench::WallSeconds();
    TOVL2__WaitForStatus2Response response;
    failed =
        bench::BarePoll(*proxy, request, static_cast<int>(kStatusWaitSeconds), conditionMarker, response) != SOAP_OK;
    proxy->destroy();
    early = AnsweredEarly(bench::WallSeconds() - started);
  }
  meter.Finish(state, failed, early);
}

}  // namespace

void bench::RegisterLongPollBenchmarks() {
  Repeated(benchmark::RegisterBenchmark("LongPollCpu/Library", LongPollLibrary), 3)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  Repeated(benchmark::RegisterBenchmark("LongPollCpu/BareProxy", LongPollBareProxy), 3)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
}
