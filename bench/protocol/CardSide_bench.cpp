// A whole card side (nine exchanges) through the print job object, beside the same exchanges sent
// by a bare generated proxy and the same bytes sent over a raw socket. Between two cards the
// printer finishes the last one outside the measured time, so that each card meets an idle
// printer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "BenchPrinter.h"
#include "ProtocolBenchmarks.h"
#include "ProtocolClients.h"
#include "Repetitions.h"

namespace {

using bench::Client;

void CardSide(benchmark::State& state, Client client, const char* address) {
  const bench::CardImages images;
  bench::BenchPrinter& printer = bench::BenchPrinter::At(address);
  if (!printer.Error().empty()) {
    state.SkipWithError(printer.Error().c_str());
    return;
  }
  std::string error;
  const auto side = bench::MakeCardSidePrinter(client, printer, images, error);
  if (side == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int cardsBefore = printer.CardsPrinted();
  std::int64_t failures = 0;
  for (auto _ : state) {
    failures += !side->PrintSide();
    state.PauseTiming();
    printer.WaitUntilIdle();
    printer.ClearJournal();
    state.ResumeTiming();
  }
  state.counters["exchanges_per_side"] = bench::CardSidePrinter::kExchanges;
  state.counters["image_bytes_per_side"] = static_cast<double>(images.color.size() + images.black.size());
  state.counters["iterations"] = static_cast<double>(state.iterations());
  state.counters["failed_sides"] = static_cast<double>(failures);
  state.counters["cards_printed"] = printer.CardsPrinted() - cardsBefore;
}

}  // namespace

void bench::RegisterCardSideBenchmarks() {
  const auto side = [](const char* name, Client client, const char* address) {
    Repeated(benchmark::RegisterBenchmark(name, CardSide, client, address), 5)->Unit(benchmark::kMicrosecond);
  };
  side("CardSide/Library", Client::Library, "127.0.13.6");
  side("CardSide/BareProxy", Client::BareProxy, "127.0.13.7");
  side("CardSide/RawSocket", Client::RawSocket, "127.0.13.10");
}
