/*
 * Holds both ends of the instruction count, which run in two processes of the same program.
 * CountInstructions executes its own binary under callgrind, and RunCountedExchanges is the work
 * that second process does. They meet only through the command line, the exit status and the files
 * callgrind and the log leave behind, so the option text and the toggled function's name must
 * agree on both sides.
 */
#include "InstructionCount.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "BenchPrinter.h"
#include "ProtocolClients.h"

// Callgrind collects only while this function runs (--toggle-collect): one exchange of the
// client under count, nothing of the set-up or the waits between cards.
extern "C" __attribute__((noinline)) bool vlq07_bench_counted_exchange(const std::function<bool()>& exchange) {
  // C linkage keeps the symbol unmangled and noinline keeps a real call, so that callgrind can
  // match the function by name.
  return exchange();
}

namespace bench {

namespace {

struct CountedClient {
  bool cardSide;
  Client client;
  const char* address;  // a printer of the short mode's own
};

// The keys equal the names PrintTimedFigure builds from prefix and client, so a new client needs
// an entry here to be counted. The map is one static object, which makes the iterators of separate
// calls comparable.
const std::map<std::string, CountedClient>& CountedClients() {
  static const std::map<std::string, CountedClient> clients = {
      {"StatusPoll/Library", {false, Client::Library, "127.0.13.21"}},
      {"StatusPoll/BareProxy", {false, Client::BareProxy, "127.0.13.22"}},
      {"StatusPoll/RawSocket", {false, Client::RawSocket, "127.0.13.23"}},
      {"CardSide/Library", {true, Client::Library, "127.0.13.24"}},
      {"CardSide/BareProxy", {true, Client::BareProxy, "127.0.13.25"}},
      {"CardSide/RawSocket", {true, Client::RawSocket, "127.0.13.26"}},
  };
  return clients;
}

// The program `path` found on PATH, empty when it is not there.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // Empty entries are skipped. For "/usr/bin:/bin" the first folder ends at 8, the second runs
  // from 9 to 13, and start becomes 14, past the size of 13, which ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs `args` with its output in `log`; the exit status, or -1 when it did not end normally.
int Run(std::vector<std::string> args, const std::string& log) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The last lines of `path`, for a failure's reason.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string tail;
  // The size is tested before subtracting because it is unsigned: 10 lines start at index 7, while
  // 2 lines start at 0.
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
    tail += (tail.empty() ? "" : " | ") + lines[i];
  return tail;
}

}  // namespace

int RunCountedExchanges(const std::string& what) {
  // "StatusPoll/Library:200" splits into the name and 200. Without a colon the count becomes 0,
  // which the check below refuses.
  const std::size_t colon = what.rfind(':');
  const auto found = CountedClients().find(what.substr(0, colon));
  const int exchanges = colon == std::string::npos ? 0 : std::atoi(what.c_str() + colon + 1);
  if (found == CountedClients().end() || exchanges <= 0) {
    std::fprintf(stderr, "tovl_protocol_bench: %s%s names no counted client and count\n", kCountOption, what.c_str());
    return 2;
  }
  const CountedClient& counted = found->second;
  BenchPrinter& printer = BenchPrinter::At(counted.address);
  // One error string runs through the set-up: a printer that failed keeps either client from being
  // made, and a single check covers both.
  std::string error = printer.Error();
  const CardImages images;
  std::unique_ptr<StatusPoller> poller;
  std::unique_ptr<CardSidePrinter> side;
  if (error.empty() && counted.cardSide)
    side = MakeCardSidePrinter(counted.client, printer, images, error);
  else if (error.empty())
    poller = MakeStatusPoller(counted.client, printer, error);
  if (!error.empty()) {
    std::fprintf(stderr, "tovl_protocol_bench: %s\n", error.c_str());
    BenchPrinter::StopAll();
    return 1;
  }
  // Just one of side and poller is set by now, so side alone decides which exchange is run.
  const std::function<bool()> exchange = [&] { return side ? side->PrintSide() : poller->Poll(); };
  int failures = 0;
  for (int i = 0; i < exchanges; ++i) {
    failures += !vlq07_bench_counted_exchange(exchange);
    if (side) printer.WaitUntilIdle();
  }
  // The clients are destroyed before the printers they were made for are stopped.
  poller.reset();
  side.reset();
  BenchPrinter::StopAll();
  if (failures > 0) {
    std::fprintf(stderr, "tovl_protocol_bench: %d of %d counted exchanges failed\n", failures, exchanges);
    return 1;
  }
  return 0;
}

bool CountInstructions(const std::string& benchmark, int exchanges, double& perExchange, std::string& why) {
  const std::string valgrind = OnPath("valgrind");
  if (valgrind.empty()) {
    why = "valgrind is not installed";
    return false;
  }
  const char* root = std::getenv("VLQ07_ROOT");
  std::string name = benchmark;
  // The slash would otherwise name a folder: StatusPoll/Library becomes
  // callgrind.StatusPoll-Library.
  for (char& c : name)
    if (c == '/') c = '-';
  const std::string base = std::string(root != nullptr ? root : "/tmp") + "/callgrind." + name;
  std::error_code ignored;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
  const int status = Run({valgrind, "--tool=callgrind", "--callgrind-out-file=" + base + ".out", "--collect-atstart=no",
                          "--toggle-collect=vlq07_bench_counted_exchange", self,
                          kCountOption + benchmark + ":" + std::to_string(exchanges)},
                         base + ".log");
  // A single failed exchange makes the short mode exit with 1, so no figure is taken from a run
  // with failures.
  if (status != 0) {
    why = "the callgrind run failed (" + Tail(base + ".log") + ")";
    return false;
  }
  // The totals line holds the instructions read (Ir), the only event collected.
  std::ifstream out(base + ".out");
  // -1 marks that no totals were found, which keeps a true total of 0 apart. When both kinds of
  // line occur, the later one counts.
  double total = -1;
  for (std::string line; std::getline(out, line);)
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
      total = std::atof(line.c_str() + line.find(':') + 1);
  if (total < 0) {
    why = "the callgrind output " + base + ".out holds no totals";
    return false;
  }
  // A count of 0 does not get this far, because the short mode refuses it with status 2. A total
  // of 1,000,000 over 200 polls gives 5,000.
  perExchange = total / exchanges;
  return true;
}

}  // namespace bench
