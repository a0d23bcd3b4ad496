// The CPU an idle port's long poll costs: a printer with nothing to report holds each waiting
// status poll until its maxSeconds run out. Over a few such polls the benchmark takes the CPU
// time of the whole process (the emulator runs inside it and ticks while it waits) and of the
// polling thread alone, each over the wall time; the bare proxy's same poll is the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BarePoll.h"
#include "BenchPrinter.h"
#include "PrinterStatusData.h"
#include "TovlPrinter.h"
#include "TovlStatusQuery.h"

namespace {

constexpr int kLongPolls = 3;

// The figures of the polls between Start and Finish.
class CpuMeter {
public:
    void Start() {
        wall_ = bench::WallSeconds();
        process_ = bench::ProcessCpuSeconds();
        thread_ = bench::ThreadCpuSeconds();
    }
    void Finish(benchmark::State& state, std::int64_t polls, std::int64_t failures, std::int64_t early) {
        const double wall = bench::WallSeconds() - wall_;
        state.counters["long_polls"] = static_cast<double>(polls);
        state.counters["seconds_per_poll"] = polls > 0 ? wall / static_cast<double>(polls) : 0;
        state.counters["process_cpu_percent"] = wall > 0 ? 100 * (bench::ProcessCpuSeconds() - process_) / wall : 0;
        state.counters["thread_cpu_percent"] = wall > 0 ? 100 * (bench::ThreadCpuSeconds() - thread_) / wall : 0;
        state.counters["failed_polls"] = static_cast<double>(failures);
        state.counters["answered_early"] = static_cast<double>(early);
    }

private:
    double wall_ = 0;
    double process_ = 0;
    double thread_ = 0;
};

// A poll that came back well before the printer's wait ran out had news to report: it is not the
// idle case the figure is about.
bool AnsweredEarly(double seconds) { return seconds < kStatusWaitSeconds - 0.5; }

void LongPollLibrary(benchmark::State& state) {
    bench::BenchPrinter printer("127.0.13.4");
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
    std::int64_t failures = 0;
    std::int64_t early = 0;
    CpuMeter meter;
    meter.Start();
    for (auto _ : state) {
        for (int poll = 0; poll < kLongPolls; ++poll) {
            const double started = bench::WallSeconds();
            failures += object.GetPrinterStatus(1, &status, 0) != 0;
            early += AnsweredEarly(bench::WallSeconds() - started);
        }
    }
    meter.Finish(state, kLongPolls, failures, early);
    object.Disconnect();
}

void LongPollBareProxy(benchmark::State& state) {
    bench::BenchPrinter printer("127.0.13.5");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    auto proxy = bench::MakeBareProxy(printer.Endpoint());
    proxy->recv_timeout = proxy->send_timeout = proxy->connect_timeout = 30;
    bench::BarePollState request;
    std::uint32_t conditionMarker = 0;
    std::int64_t failures = 0;
    {
        TOVL2__WaitForStatus2Response response;
        failures += bench::BarePoll(*proxy, request, 0, 0, response) != SOAP_OK;
        conditionMarker = response.output.nextConditionMarker;
        proxy->destroy();
    }
    std::int64_t early = 0;
    CpuMeter meter;
    meter.Start();
    for (auto _ : state) {
        for (int poll = 0; poll < kLongPolls; ++poll) {
            const double started = bench::WallSeconds();
            TOVL2__WaitForStatus2Response response;
            const int error = bench::BarePoll(*proxy, request, static_cast<int>(kStatusWaitSeconds), conditionMarker, response);
            failures += error != SOAP_OK;
            if (error == SOAP_OK)
                conditionMarker = response.output.nextConditionMarker;
            proxy->destroy();
            early += AnsweredEarly(bench::WallSeconds() - started);
        }
    }
    meter.Finish(state, kLongPolls, failures, early);
}

}  // namespace

BENCHMARK(LongPollLibrary)->Name("LongPollCpu/Library")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(LongPollBareProxy)->Name("LongPollCpu/BareProxy")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
