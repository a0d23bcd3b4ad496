// The memory of a job along the whole print road as its number of cards grows. The ten-card
// sample is printed with a copy count of 1, 10 and 100 in its ticket (10, 100 and 1000 cards; a
// document prints at most 999 copies) over the network port, the printer's actions at 0 ms; each
// count runs in a fresh process (this program started again with --cards N), which prints its
// peak resident set size once the job has ended.
// The figures should stay flat: the card stream waits for the printer instead of queueing ahead
// of it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Journal.h"
#include "PrintRoad.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "road_memory_bench: %s\n", what.c_str());
  return 1;
}

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// One job of `cards` cards; prints "cards N peak_kib K seconds S".
int PrintCards(const char* self, int cards) {
  // In the temporary folder of TMPDIR (a folder of the caller's own keeps other programs'
  // cleaning of /tmp away from a long run).
  std::error_code tempError;
  std::string folder = (std::filesystem::temp_directory_path(tempError) / "vlq07-road-memory-XXXXXX").string();
  if (tempError || !::mkdtemp(folder.data())) return Fail("no temporary folder");
  const int pid = static_cast<int>(::getpid());
  printroad::RoadOptions options;
  options.network = true;
  options.address = "127.0." + std::to_string(1 + pid % 250) + "." + std::to_string(2 + (pid / 250) % 250);
  options.root = folder + "/root";
  options.binFolder = std::filesystem::absolute(self).parent_path().string();
  options.sourceFolder = VLQ07_SOURCE_DIR;
  options.scenario.actionMilliseconds = 0;
  options.copies = static_cast<std::uint32_t>(cards / 10);
  options.jobStallMs = 3'600'000;
  int status = 0;
  {
    printroad::PrintRoad road;
    std::string error, tenCards;
    if (!road.Start(options, error)) return Fail(error);
    if (!printroad::LoadDocument(std::string(VLQ07_SOURCE_DIR) + "/examples/ten-cards", tenCards, error))
      return Fail(error);
    const auto start = std::chrono::steady_clock::now();
    const printroad::DocumentResult r = road.Print("ten-cards", tenCards);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok) {
      status = Fail("the job did not print: " + r.failedStage + ": " + r.message);
    } else if (static_cast<int>(r.cards.size()) != cards) {
      status = Fail("printed " + std::to_string(r.cards.size()) + " cards of " + std::to_string(cards));
    } else {
      // The printer emulator's journal keeps its most recent requests (Journal::kWindow): its
      // share of the figure grows until that window is full.
      std::printf("cards %d peak_kib %ld seconds %.1f journal %zu\n", cards, PeakRssKib(), seconds,
                  road.Printer().Log().Entries().size());
    }
    road.Stop();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--cards") return PrintCards(argv[0], std::atoi(argv[2]));
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf(
        "usage: road_memory_bench\n  prints the peak resident memory of the print road for 10, 100 and 1000 cards\n");
    return 0;
  }
  if (argc != 1) return Fail("usage: road_memory_bench (no arguments)");
  std::vector<std::pair<int, long>> peaks;
  for (int cards : {10, 100, 1000}) {
    const std::string command = std::string(argv[0]) + " --cards " + std::to_string(cards);
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return Fail("cannot start " + command);
    char line[256] = {};
    long peak = -1;
    while (std::fgets(line, sizeof line, child)) {
      int n = 0;
      double seconds = 0;
      std::size_t journal = 0;
      if (std::sscanf(line, "cards %d peak_kib %ld seconds %lf journal %zu", &n, &peak, &seconds, &journal) == 4)
        std::printf("%5d cards: peak resident memory %.1f MiB (%.0f s; the printer's journal holds %zu requests)\n",
                    cards, peak / 1024.0, seconds, journal);
    }
    const int status = ::pclose(child);
    if (status != 0 || peak < 0) return Fail(command + " failed");
    peaks.emplace_back(cards, peak);
    std::fflush(stdout);
  }
  const double first = static_cast<double>(peaks.front().second);
  const double last = static_cast<double>(peaks.back().second);
  std::printf("1000 cards over 10 cards: %.3f (flat: within 1.10)\n", last / first);
  return 0;
}
