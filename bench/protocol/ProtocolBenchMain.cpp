// Runs the protocol benchmarks and closes with the four figures: the printer object's status poll
// and the print job object's card side, each as a ratio to the bare proxy's same exchanges and to
// a raw socket sending the bare proxy's bytes, with instructions per exchange beside the times;
// the client's heap growth over 10,000 polls; and the CPU share of an idle long poll. The printer
// emulator runs in processes of its own, so every figure is the client's alone. Timed figures are
// medians over repetitions with the smallest and largest repetition as the spread. A benchmark
// reports; it never fails its caller for a slow machine.
//
// Options besides Google Benchmark's: --no-instructions leaves out the callgrind counts;
// --count-instructions=<name>:<n> is the short mode those counts run under valgrind.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchPrinter.h"
#include "InstructionCount.h"
#include "ProtocolBenchmarks.h"
#include "ProtocolClients.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// Repetitions of the work inside one callgrind run. The 20 card sides make 180 exchanges at nine a
// side.
constexpr int kCountedPolls = 200;
constexpr int kCountedSides = 20;

// The console output as usual, and each aggregate kept by benchmark and statistic.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Sorts each run into errors_ or runs_ before the base class prints it. Single repetitions share
  // the key "once", so the last one replaces those before it; the figures are read from the
  // aggregates.
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      // function_name is the registered name without the suffixes for iterations or repetitions,
      // so lookups can use plain names such as "LongPollCpu/Library".
      const std::string name = run.run_name.function_name;
      if (run.error_occurred)
        errors_[name] = run.error_message;
      else if (run.run_type == Run::RT_Aggregate)
        runs_[name][run.aggregate_name] = run;
      else
        runs_[name]["once"] = run;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // The run of `statistic` ("median", "min", "max", "cv"; "once" without repetitions).
  const Run* Find(const std::string& name, const char* statistic = "median") const {
    // One failed repetition hides the whole benchmark, even when aggregates of its other
    // repetitions were stored. The pointer returned leads into runs_ and stays valid while that
    // entry exists.
    if (errors_.count(name) != 0) return nullptr;
    const auto found = runs_.find(name);
    if (found == runs_.end()) return nullptr;
    const auto run = found->second.find(statistic);
    return run == found->second.end() ? nullptr : &run->second;
  }
  // Asks for the median, so a benchmark run without repetitions, which has just "once", counts as
  // not measured.
  bool Measured(const std::string& name) const { return Find(name) != nullptr; }

  // Gives the benchmark's own error where there is one; "not run" also covers a benchmark left out
  // by a filter.
  std::string Why(const std::string& name) const {
    const auto error = errors_.find(name);
    return error != errors_.end() ? error->second : "not run";
  }

  // Wall seconds of one iteration under `statistic`.
  double Seconds(const std::string& name, const char* statistic) const {
    // In an aggregate, iterations holds the number of repetitions and the time is scaled to match,
    // so the quotient is still the time of one iteration. With three repetitions and a median of 2
    // ms, 0.006 / 3 gives 0.002 s.
    const Run* run = Find(name, statistic);
    return run != nullptr && run->iterations > 0 ? run->real_accumulated_time / static_cast<double>(run->iterations)
                                                 : 0;
  }
  // CPU seconds of the benchmark's thread (the client: the emulator runs elsewhere) an iteration.
  double CpuSeconds(const std::string& name, const char* statistic) const {
    const Run* run = Find(name, statistic);
    return run != nullptr && run->iterations > 0 ? run->cpu_accumulated_time / static_cast<double>(run->iterations) : 0;
  }
  // The coefficient of variation is a plain fraction that the library does not scale, so it is
  // read without dividing by iterations.
  double Cv(const std::string& name) const {
    const Run* run = Find(name, "cv");
    return run != nullptr ? run->real_accumulated_time : 0;
  }
  // A missing run and a missing counter both give 0, so callers check Measured first where the
  // difference matters.
  double Counter(const std::string& name, const char* counter, const char* statistic = "median") const {
    const Run* run = Find(name, statistic);
    if (run == nullptr) return 0;
    const auto found = run->counters.find(counter);
    return found == run->counters.end() ? 0 : found->second.value;
  }
  // Read from a counter that the benchmark has to set under this name, since an aggregate's own
  // iterations field holds the repetitions, as the next method uses it.
  long long Iterations(const std::string& name) const { return static_cast<long long>(Counter(name, "iterations")); }
  long long Repetitions(const std::string& name) const {
    const Run* run = Find(name, "median");
    return run != nullptr ? static_cast<long long>(run->iterations) : 0;
  }

 private:
  std::map<std::string, std::map<std::string, Run>> runs_;
  std::map<std::string, std::string> errors_;
};

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// One timed figure over the three clients: medians, spreads, ratios, instructions.
void PrintTimedFigure(const FigureReporter& reporter, const char* figure, const char* prefix, const char* object,
                      double scale, const char* unit, const char* failures, int exchanges, int counted,
                      bool instructions) {
  // The order is fixed: index 0 is the library, 1 the bare proxy and 2 the raw socket in every
  // array here, and the ratios below rely on it.
  static const char* const kClients[] = {"Library", "BareProxy", "RawSocket"};
  static const char* const kLabels[] = {object, "bare proxy", "raw socket"};
  std::printf("%s\n", figure);
  // Zero means "no figure" in both arrays; the later steps test for it instead of keeping separate
  // flags.
  double median[3] = {};
  double ir[3] = {};
  std::string irWhy[3];
  for (int c = 0; c < 3; ++c) {
    const std::string name = std::string(prefix) + "/" + kClients[c];
    if (!reporter.Measured(name)) {
      std::printf("   %-16s not measured (%s)\n", kLabels[c], reporter.Why(name).c_str());
      continue;
    }
    median[c] = reporter.Seconds(name, "median");
    // scale turns seconds into the printed unit: 0.00025 s times 1e6 is 250.0 us. The text in
    // failures serves both as the label and as the counter's name, and its maximum is taken so
    // that one bad repetition is not lost in a median.
    std::printf(
        "   %-16s median %8.1f %s  [min %.1f, max %.1f, cv %.1f %%], client CPU %.1f %s; %lld repetitions "
        "of %lld iterations; %s %.0f\n",
        kLabels[c], median[c] * scale, unit, reporter.Seconds(name, "min") * scale,
        reporter.Seconds(name, "max") * scale, 100 * reporter.Cv(name), reporter.CpuSeconds(name, "median") * scale,
        unit, reporter.Repetitions(name), reporter.Iterations(name), failures, reporter.Counter(name, failures, "max"));
    // The callgrind run happens here, after all timed benchmarks have finished, so its load cannot
    // disturb their times. On failure the count is put back to 0 and irWhy keeps the reason.
    if (instructions && !bench::CountInstructions(name, counted, ir[c], irWhy[c])) ir[c] = 0;
  }
  // The library's median is needed for this line; either of the others may be missing and then
  // shows a ratio of 0.00.
  if (median[0] > 0)
    std::printf(
        "   time ratio of the %s: to the bare proxy %.2f, to the raw socket %.2f (bare proxy to raw "
        "socket %.2f)\n",
        object, Ratio(median[0], median[1]), Ratio(median[0], median[2]), Ratio(median[1], median[2]));
  // The sum is 0 only when none of the three clients was measured, and then there is nothing to
  // list.
  if (!instructions || median[0] + median[1] + median[2] == 0) return;
  std::printf("   instructions per %s (callgrind: the client's user-space instructions, %d counted):",
              std::strcmp(prefix, "CardSide") == 0 ? "card side" : "poll", counted);
  for (int c = 0; c < 3; ++c) {
    // A card side also gets its share per exchange: 900,000 instructions over 9 exchanges print as
    // 100000. The temporary string behind c_str lives until printf returns. An empty reason means
    // the count was never tried, because the client had no timed figure.
    if (ir[c] > 0)
      std::printf(" %s %.0f%s;", kLabels[c], ir[c],
                  exchanges > 1
                      ? (" (" + std::to_string(static_cast<long long>(ir[c] / exchanges)) + " an exchange)").c_str()
                      : "");
    else
      std::printf(" %s not counted (%s);", kLabels[c], irWhy[c].empty() ? "not measured" : irWhy[c].c_str());
  }
  std::printf("\n");
  if (ir[0] > 0)
    std::printf("   instruction ratio of the %s: to the bare proxy %.2f, to the raw socket %.2f\n", object,
                Ratio(ir[0], ir[1]), Ratio(ir[0], ir[2]));
}

// Growth is the median over the repetitions, and the signed format shows a heap that shrank.
// Divided by the polls between the two samples, 900 bytes from poll 1000 to poll 10000 come to
// 0.100 bytes a poll; a span of 0 prints 0 instead of dividing.
void PrintHeap(const FigureReporter& reporter, const char* label, const std::string& name) {
  if (!reporter.Measured(name)) {
    std::printf("   %-16s not measured (%s)\n", label, reporter.Why(name).c_str());
    return;
  }
  const double growth = reporter.Counter(name, "heap_growth_bytes");
  const double span = reporter.Counter(name, "last_sample_poll") - reporter.Counter(name, "first_sample_poll");
  std::printf(
      "   %-16s growth median %+.0f bytes [min %+.0f, max %+.0f] between polls %.0f and %.0f (%.3f bytes a "
      "poll); heap in use %.0f bytes; %.0f connections a run; failed polls %.0f\n",
      label, growth, reporter.Counter(name, "heap_growth_bytes", "min"),
      reporter.Counter(name, "heap_growth_bytes", "max"), reporter.Counter(name, "first_sample_poll"),
      reporter.Counter(name, "last_sample_poll"), span > 0 ? growth / span : 0.0,
      reporter.Counter(name, "heap_at_warm_up_bytes"), reporter.Counter(name, "connections"),
      reporter.Counter(name, "failed_polls", "max"));
}

// The counters already hold percentages of wall time, so they are printed unscaled. The early and
// failed flags are 0 or 1 for a repetition, and their maximum reveals a single repetition that was
// not an idle wait.
void PrintLongPoll(const FigureReporter& reporter, const char* label, const std::string& name) {
  if (!reporter.Measured(name)) {
    std::printf("   %-16s not measured (%s)\n", label, reporter.Why(name).c_str());
    return;
  }
  std::printf(
      "   %-16s process CPU %.4f %% of wall time [min %.4f, max %.4f], polling thread %.4f %%, emulator "
      "process %.3f %%; %.1f s a poll; answered early %.0f, failed %.0f\n",
      label, reporter.Counter(name, "process_cpu_percent"), reporter.Counter(name, "process_cpu_percent", "min"),
      reporter.Counter(name, "process_cpu_percent", "max"), reporter.Counter(name, "thread_cpu_percent"),
      reporter.Counter(name, "emulator_cpu_percent"), reporter.Counter(name, "seconds_per_poll"),
      reporter.Counter(name, "answered_early", "max"), reporter.Counter(name, "failed_polls", "max"));
}

// The benchmark names given here must equal the registered ones; a name that differs is reported
// as not run, not as an error.
void PrintFigures(const FigureReporter& reporter, bool instructions) {
  std::printf(
      "\nProtocol client beside the bare SOAP exchange and the raw socket (loopback; the printer "
      "emulator in processes of its own)\n");
  PrintTimedFigure(reporter, "1. status poll (WaitForStatus2, maxSeconds 0)", "StatusPoll", "printer object", 1e6, "us",
                   "failed_polls", 1, kCountedPolls, instructions);
  // Passing the nine exchanges of a side makes the instruction line add the figure per exchange,
  // which the status poll with its 1 leaves out.
  PrintTimedFigure(reporter, "2. card side (StartJob, colour and black panels, EndJob: 9 exchanges)", "CardSide",
                   "print job object", 1e3, "ms", "failed_sides", bench::CardSidePrinter::kExchanges, kCountedSides,
                   instructions);
  std::printf(
      "3. client heap over 10,000 status polls (mallinfo2 of this process; samples away from connection "
      "changes)\n");
  PrintHeap(reporter, "printer object", "StatusPollHeap/Library");
  PrintHeap(reporter, "bare proxy", "StatusPollHeap/BareProxy");
  std::printf("4. idle long poll (one poll a repetition, the printer holding it until its wait runs out)\n");
  PrintLongPoll(reporter, "printer object", "LongPollCpu/Library");
  PrintLongPoll(reporter, "bare proxy", "LongPollCpu/BareProxy");
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the options are read, so the short mode has the root too, and kept until main
  // returns.
  const bench::BenchMachineRoot root;
  if (!root.Made()) {
    std::fprintf(stderr, "tovl_protocol_bench: no machine root could be made; nothing measured\n");
    return 0;
  }
  // This program's own options leave the list before Google Benchmark reads it.
  bool instructions = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The short mode returns from inside the loop, so Google Benchmark is never initialised in the
    // process that callgrind counts. Options after this one are not read.
    if (i > 0 && std::strncmp(argv[i], bench::kCountOption, std::strlen(bench::kCountOption)) == 0)
      return bench::RunCountedExchanges(argv[i] + std::strlen(bench::kCountOption));
    // The option also stays in the list, so Google Benchmark adds its own help after this text.
    if (i > 0 && std::strcmp(argv[i], "--help") == 0)
      std::printf(
          "tovl_protocol_bench [--no-instructions] [Google Benchmark options]\n"
          "  --no-instructions  leave out the instruction counts (callgrind runs)\n\n");
    if (i > 0 && std::strcmp(argv[i], "--no-instructions") == 0)
      instructions = false;
    else
      args.push_back(argv[i]);
  }
  // The count is taken before the closing null is added, as argc does not include it. Initialize
  // then removes the options it knows from the list.
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then.
  bench::RegisterStatusPollBenchmarks();
  bench::RegisterCardSideBenchmarks();
  bench::RegisterLongPollBenchmarks();
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The emulators of the timed runs end before PrintFigures, which may start callgrind runs with
  // emulators of their own.
  bench::BenchPrinter::StopAll();
  PrintFigures(reporter, instructions);
  benchmark::Shutdown();
  return 0;
}
