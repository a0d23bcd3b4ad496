// A quick status poll (WaitForStatus2 with maxSeconds 0) through the printer object, beside the
// same request sent by a bare generated proxy; and the heap of a printer object over 10,000 polls.
//
// Both sides ask what the monitor's state tracker asks on every poll: the whole condition history
// (marker 0), counters, the job queue, and the supplies from the last supply marker, with the
// states of the last reply as the expected states.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "BarePoll.h"
#include "BenchPrinter.h"
#include "Journal.h"
#include "PrinterStatusData.h"
#include "TovlPrinter.h"

namespace {

constexpr int kHeapPolls = 10000;
constexpr int kHeapWarmUpPolls = 1000;

void StatusPollLibrary(benchmark::State& state) {
    bench::BenchPrinter printer("127.0.13.1");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    TovlPrinter object(printer.Address(), bench::kClientId, nullptr);
    PrinterStatusData status;
    // The first poll negotiates the protocol; it is not measured.
    if (object.GetPrinterStatus(0, &status, 1) != 0) {
        state.SkipWithError("the printer object's first status poll failed");
        return;
    }
    std::int64_t failures = 0;
    for (auto _ : state) {
        failures += object.GetPrinterStatus(0, &status, 1) != 0;
        printer.Emulator().Log().Clear();
    }
    state.counters["failed_polls"] = static_cast<double>(failures);
    state.counters["conditions_per_reply"] = static_cast<double>(status.conditions.size());
    object.Disconnect();
}

void StatusPollBareProxy(benchmark::State& state) {
    bench::BenchPrinter printer("127.0.13.2");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    auto proxy = bench::MakeBareProxy(printer.Endpoint());
    proxy->recv_timeout = proxy->send_timeout = proxy->connect_timeout = 2;
    bench::BarePollState request;
    std::int64_t failures = 0;
    std::size_t conditions = 0;
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        TOVL2__WaitForStatus2Response response;
        failures += bench::BarePoll(*proxy, request, 0, 0, response) != SOAP_OK;
        proxy->destroy();
    }
    for (auto _ : state) {
        TOVL2__WaitForStatus2Response response;
        failures += bench::BarePoll(*proxy, request, 0, 0, response) != SOAP_OK;
        conditions = response.output.status.condition.size();
        proxy->destroy();
        printer.Emulator().Log().Clear();
    }
    state.counters["failed_polls"] = static_cast<double>(failures);
    state.counters["conditions_per_reply"] = static_cast<double>(conditions);
}

// The heap in use after the first 1,000 polls and after all 10,000: a printer object that keeps
// nothing per poll ends where it stood after the warm-up.
void StatusPollHeap(benchmark::State& state) {
    bench::BenchPrinter printer("127.0.13.3");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    TovlPrinter object(printer.Address(), bench::kClientId, nullptr);
    PrinterStatusData status;
    std::int64_t failures = 0;
    std::size_t atWarmUp = 0;
    std::size_t atEnd = 0;
    for (auto _ : state) {
        for (int poll = 1; poll <= kHeapPolls; ++poll) {
            failures += object.GetPrinterStatus(0, &status, 1) != 0;
            // The emulator's journal is the printer's memory, not the client's.
            printer.Emulator().Log().Clear();
            if (poll == kHeapWarmUpPolls)
                atWarmUp = bench::HeapInUse();
        }
        atEnd = bench::HeapInUse();
    }
    state.counters["polls"] = kHeapPolls;
    state.counters["heap_at_warm_up_bytes"] = static_cast<double>(atWarmUp);
    state.counters["heap_growth_bytes"] =
        static_cast<double>(atEnd) - static_cast<double>(atWarmUp);
    state.counters["failed_polls"] = static_cast<double>(failures);
    object.Disconnect();
}

// The same measure over the bare proxy's polls: what the process (the emulator in it included)
// does with its heap when no printer object is involved.
void StatusPollHeapBareProxy(benchmark::State& state) {
    bench::BenchPrinter printer("127.0.13.8");
    if (!printer.Error().empty()) {
        state.SkipWithError(printer.Error().c_str());
        return;
    }
    auto proxy = bench::MakeBareProxy(printer.Endpoint());
    bench::BarePollState request;
    std::int64_t failures = 0;
    std::size_t atWarmUp = 0;
    std::size_t atEnd = 0;
    for (auto _ : state) {
        for (int poll = 1; poll <= kHeapPolls; ++poll) {
            TOVL2__WaitForStatus2Response response;
            failures += bench::BarePoll(*proxy, request, 0, 0, response) != SOAP_OK;
            proxy->destroy();
            printer.Emulator().Log().Clear();
            if (poll == kHeapWarmUpPolls)
                atWarmUp = bench::HeapInUse();
        }
        atEnd = bench::HeapInUse();
    }
    state.counters["polls"] = kHeapPolls;
    state.counters["heap_at_warm_up_bytes"] = static_cast<double>(atWarmUp);
    state.counters["heap_growth_bytes"] = static_cast<double>(atEnd) - static_cast<double>(atWarmUp);
    state.counters["failed_polls"] = static_cast<double>(failures);
}

}  // namespace

BENCHMARK(StatusPollLibrary)->Name("StatusPoll/Library")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StatusPollBareProxy)->Name("StatusPoll/BareProxy")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StatusPollHeap)->Name("StatusPollHeap/Library")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StatusPollHeapBareProxy)->Name("StatusPollHeap/BareProxy")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
