// The three clients every protocol figure compares: the library's objects (printer and print job),
// a bare generated proxy, and a raw socket that sends the bare proxy's bytes. Each is made ready
// (connected, protocol negotiated, caches warm) before its first measured exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace bench {

class BenchPrinter;

enum class Client { Library, BareProxy, RawSocket };

// One quick status poll (WaitForStatus2 with maxSeconds 0) asking what the monitor's state
// tracker asks on every poll: the whole condition history, counters, the job queue, and the
// supplies from the last supply marker, with the states of the last reply as the expected states.
class StatusPoller {
 public:
  virtual ~StatusPoller() = default;
  // True when the printer answered.
  virtual bool Poll() = 0;
  // Conditions in the last reply, where the client reads them.
  virtual std::size_t Conditions() const { return 0; }
};

// A whole card side: start with the supply check and the pick, a colour panel and a black text
// panel with their images, the card's exit, end (nine exchanges).
class CardSidePrinter {
 public:
  static constexpr int kExchanges = 9;
  virtual ~CardSidePrinter() = default;
  // True when every exchange of the side succeeded.
  virtual bool PrintSide() = 0;
};

// The sample card's two panel images.
struct CardImages {
  CardImages();
  std::string color;
  std::string black;
  bool Loaded() const { return !color.empty() && !black.empty(); }
};

// Null with the reason in `error` when the client cannot be made ready.
std::unique_ptr<StatusPoller> MakeStatusPoller(Client client, BenchPrinter& printer, std::string& error);
std::unique_ptr<CardSidePrinter> MakeCardSidePrinter(Client client, BenchPrinter& printer, const CardImages& images,
                                                     std::string& error);

}  // namespace bench
