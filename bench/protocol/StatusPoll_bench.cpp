// A quick status poll (WaitForStatus2 with maxSeconds 0) through the printer object, beside the
// same request sent by a bare generated proxy and the same bytes sent over a raw socket; and the
// client's heap over 10,000 polls of the printer object and of the bare proxy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchPrinter.h"
#include "ProtocolBenchmarks.h"
#include "ProtocolClients.h"
#include "Repetitions.h"

namespace {

using bench::Client;

constexpr int kHeapPolls = 10000;
constexpr int kHeapWarmUpPolls = 1000;
// A heap sample lies this many polls away from any change of connection on either side.
constexpr int kQuietPolls = 5;
// The emulator's journal is emptied this often, outside the measured time.
constexpr std::int64_t kPollsPerJournalClear = 1024;

void StatusPoll(benchmark::State& state, Client client, const char* address) {
  bench::BenchPrinter& printer = bench::BenchPrinter::At(address);
  if (!printer.Error().empty()) {
    state.SkipWithError(printer.Error().c_str());
    return;
  }
  printer.ClearJournal();
  std::string error;
  const auto poller = bench::MakeStatusPoller(client, printer, error);
  if (poller == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::int64_t failures = 0;
  std::int64_t polls = 0;
  for (auto _ : state) {
    failures += !poller->Poll();
    if (++polls % kPollsPerJournalClear == 0) {
      state.PauseTiming();
      printer.ClearJournal();
      state.ResumeTiming();
    }
  }
  state.counters["iterations"] = static_cast<double>(state.iterations());
  state.counters["failed_polls"] = static_cast<double>(failures);
  state.counters["conditions_per_reply"] = static_cast<double>(poller->Conditions());
}

// The client's heap in use at two quiet points (no connection change within kQuietPolls polls):
// the first after the warm-up and the last of the run. A client that keeps nothing per poll ends
// where it stood after the warm-up. The emulator runs in its own process, so the heap is the
// client's alone; the emulator still closes a kept-alive connection after a number of requests,
// and the samples keep away from those changes.
void StatusPollHeap(benchmark::State& state, Client client, const char* address) {
  bench::BenchPrinter& printer = bench::BenchPrinter::At(address);
  if (!printer.Error().empty()) {
    state.SkipWithError(printer.Error().c_str());
    return;
  }
  printer.ClearJournal();
  std::vector<std::size_t> heap(kHeapPolls + 1);
  std::vector<int> connection(kHeapPolls + 1);
  std::int64_t failures = 0;
  std::size_t atWarmUp = 0;
  std::size_t atEnd = 0;
  int first = 0;
  int last = 0;
  int connections = 0;
  for (auto _ : state) {
    connections = 0;
    std::string error;
    const auto poller = bench::MakeStatusPoller(client, printer, error);
    if (poller == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int poll = 1; poll <= kHeapPolls; ++poll) {
      failures += !poller->Poll();
      heap[poll] = bench::HeapInUse();
      connection[poll] = bench::LocalPortTo(printer.Address(), bench::kProtocolPort);
      if (poll % kPollsPerJournalClear == 0) printer.ClearJournal();
    }
    const auto quiet = [&](int poll) {
      for (int p = poll - kQuietPolls; p <= poll + kQuietPolls; ++p)
        if (p < 1 || p > kHeapPolls || connection[p] == 0 || connection[p] != connection[poll]) return false;
      return true;
    };
    for (first = kHeapWarmUpPolls; first < kHeapPolls && !quiet(first); ++first) {}
    for (last = kHeapPolls - kQuietPolls; last > first && !quiet(last); --last) {}
    // A connection counts once, however many polls find none open around its change.
    int latest = 0;
    for (int poll = 1; poll <= kHeapPolls; ++poll)
      if (connection[poll] != 0 && connection[poll] != latest) {
        latest = connection[poll];
        ++connections;
      }
    atWarmUp = heap[first];
    atEnd = heap[last];
  }
  state.counters["polls"] = kHeapPolls;
  state.counters["first_sample_poll"] = first;
  state.counters["last_sample_poll"] = last;
  state.counters["connections"] = connections;
  state.counters["heap_at_warm_up_bytes"] = static_cast<double>(atWarmUp);
  state.counters["heap_growth_bytes"] = static_cast<double>(atEnd) - static_cast<double>(atWarmUp);
  state.counters["failed_polls"] = static_cast<double>(failures);
}

}  // namespace

void bench::RegisterStatusPollBenchmarks() {
  const auto poll = [](const char* name, Client client, const char* address) {
    Repeated(benchmark::RegisterBenchmark(name, StatusPoll, client, address), 5)->Unit(benchmark::kMicrosecond);
  };
  poll("StatusPoll/Library", Client::Library, "127.0.13.1");
  poll("StatusPoll/BareProxy", Client::BareProxy, "127.0.13.2");
  poll("StatusPoll/RawSocket", Client::RawSocket, "127.0.13.9");
  const auto heap = [](const char* name, Client client, const char* address) {
    Repeated(benchmark::RegisterBenchmark(name, StatusPollHeap, client, address), 3)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  };
  heap("StatusPollHeap/Library", Client::Library, "127.0.13.3");
  heap("StatusPollHeap/BareProxy", Client::BareProxy, "127.0.13.8");
}
