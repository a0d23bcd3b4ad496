// What the protocol benchmarks share: a machine root of the run's own, a printer emulator process
// on a loopback address of each benchmark's own (so that the figures are the client's alone), a
// bare generated proxy set up as a plain gSOAP client would set it up, and the process's clocks
// and heap measure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "EmulatorProcess.h"

class Tovl2Proxy;

namespace bench {

// The client identifier the benchmarks' polls and jobs carry.
inline constexpr const char* kClientId = "{3B8E5F21-6A0C-4D7E-9B14-C2F0A8D5E693}";
// The protocol port: the library's printer and print job objects always use it.
inline constexpr int kProtocolPort = 9100;

// Makes a fresh machine root in a temporary folder and points VLQ07_ROOT at it for the run;
// removes it again on destruction.
class BenchMachineRoot {
 public:
  BenchMachineRoot();
  ~BenchMachineRoot();
  BenchMachineRoot(const BenchMachineRoot&) = delete;
  BenchMachineRoot& operator=(const BenchMachineRoot&) = delete;
  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A healthy second-generation printer on `address` (HTTP on the protocol port only), whose actions
// complete at once and which reports one condition, so that every full status reply carries a
// condition, supplies, counters and the job queue. It runs as a process of its own, started on
// the first use of its address and kept for every run and repetition of the benchmarks there.
class BenchPrinter {
 public:
  // The printer on `address`, started on the first call.
  static BenchPrinter& At(const std::string& address);
  // Stops every printer started so far.
  static void StopAll();

  BenchPrinter(const BenchPrinter&) = delete;
  BenchPrinter& operator=(const BenchPrinter&) = delete;

  // Empty when the emulator runs; otherwise why it does not.
  const std::string& Error() const { return error_; }
  const std::string& Address() const { return address_; }
  std::string Endpoint() const;

  // Empties the emulator's journal of requests, which would otherwise grow with every exchange.
  bool ClearJournal();
  // Waits until the printer has finished every job it was given (for at most 10 seconds), so
  // that one measured card side does not pay for the printing of the one before. False when
  // the printer is still busy at the end.
  bool WaitUntilIdle();
  // Cards the printer has started since it was started; -1 when it cannot be asked.
  int CardsPrinted();
  // CPU seconds the emulator process has used.
  double CpuSeconds() const { return process_.CpuSeconds(); }

 private:
  explicit BenchPrinter(const std::string& address);
  int Control(const std::string& method, const std::string& path, const std::string& json, std::string& body);

  std::string address_;
  std::string error_;
  EmulatorProcess process_;
};

// A generated proxy with nothing of the library around it: MTOM, keep-alive and the endpoint,
// as a plain gSOAP client of the printer sets it up.
std::unique_ptr<Tovl2Proxy> MakeBareProxy(const std::string& endpoint);

// Bytes of the heap in use (every arena).
std::size_t HeapInUse();
// CPU seconds used so far by the whole process, and by the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();
// Seconds of a monotonic clock.
double WallSeconds();

// The local port of this process's open TCP connection to address:port, 0 when none is open:
// tells one connection of a client from the next.
int LocalPortTo(const std::string& address, int port);

// The content of examples/card/<name> of the source tree; empty when it cannot be read.
std::string ExampleCardFile(const std::string& name);

}  // namespace bench
