// Runs the protocol benchmarks and closes with the four figures: the printer object's status poll
// and the print job object's card side, each as a ratio to the bare proxy's same exchanges; the
// printer object's heap growth over 10,000 polls; and the CPU share of an idle long poll. A
// benchmark reports; it never fails its caller for a slow machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchPrinter.h"

namespace {

// The console output as usual, and each run kept by name for the figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports)
            if (run.run_type == Run::RT_Iteration)
                runs_[run.run_name.function_name] = run;
        ConsoleReporter::ReportRuns(reports);
    }

    const Run* Find(const std::string& name) const {
        const auto found = runs_.find(name);
        if (found == runs_.end() || found->second.error_occurred)
            return nullptr;
        return &found->second;
    }

    double Counter(const Run& run, const char* name) const {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0 : found->second.value;
    }

    std::string Why(const std::string& name) const {
        const auto found = runs_.find(name);
        if (found == runs_.end())
            return "not run";
        return found->second.error_occurred ? found->second.error_message : std::string();
    }

private:
    std::map<std::string, Run> runs_;
};

// Seconds of one iteration.
double PerIteration(const benchmark::BenchmarkReporter::Run& run) {
    return run.iterations > 0 ? run.real_accumulated_time / static_cast<double>(run.iterations) : 0;
}

void PrintRatio(const FigureReporter& reporter, const char* figure, const char* object, const char* prefix,
                double scale, const char* unit, const char* failures) {
    const std::string library = std::string(prefix) + "/Library";
    const std::string bare = std::string(prefix) + "/BareProxy";
    const auto* a = reporter.Find(library);
    const auto* b = reporter.Find(bare);
    if (a == nullptr || b == nullptr) {
        std::printf("%s: not measured (%s%s)\n", figure, reporter.Why(a == nullptr ? library : bare).c_str(),
                    a == nullptr ? ", library" : ", bare proxy");
        return;
    }
    const double x = PerIteration(*a);
    const double y = PerIteration(*b);
    std::printf("%s: %s %.1f %s, bare proxy %.1f %s, ratio %.2f (%lld and %lld iterations; %s %.0f and %.0f)\n",
                figure, object, x * scale, unit, y * scale, unit, y > 0 ? x / y : 0.0,
                static_cast<long long>(a->iterations), static_cast<long long>(b->iterations), failures,
                reporter.Counter(*a, failures), reporter.Counter(*b, failures));
}

void PrintFigures(const FigureReporter& reporter) {
    std::printf("\nProtocol client beside the bare SOAP exchange (loopback, printer emulator in this process)\n");
    PrintRatio(reporter, "1. status poll (WaitForStatus2, maxSeconds 0)", "printer object", "StatusPoll", 1e6, "us",
               "failed_polls");
    PrintRatio(reporter, "2. card side (StartJob, colour and black panels, EndJob: 9 exchanges)", "print job object",
               "CardSide", 1e3, "ms", "failed_sides");

    if (const auto* heap = reporter.Find("StatusPollHeap/Library")) {
        const double polls = reporter.Counter(*heap, "polls");
        const double growth = reporter.Counter(*heap, "heap_growth_bytes");
        std::printf("3. printer object heap over %.0f status polls: growth %+.0f bytes after the first 1000 "
                    "(%.2f bytes a poll; heap in use %.0f bytes); failed polls %.0f\n",
                    polls, growth, growth / (polls - 1000), reporter.Counter(*heap, "heap_at_warm_up_bytes"),
                    reporter.Counter(*heap, "failed_polls"));
    } else {
        std::printf("3. printer object heap: not measured (%s)\n", reporter.Why("StatusPollHeap/Library").c_str());
    }

    const auto* poll = reporter.Find("LongPollCpu/Library");
    const auto* bare = reporter.Find("LongPollCpu/BareProxy");
    if (poll != nullptr && bare != nullptr) {
        std::printf("4. idle long poll (%.0f polls of %.1f s each): process CPU %.3f %% of wall time (bare proxy "
                    "%.3f %%), polling thread %.4f %% (bare proxy %.4f %%); answered early %.0f and %.0f, "
                    "failed %.0f and %.0f\n",
                    reporter.Counter(*poll, "long_polls"), reporter.Counter(*poll, "seconds_per_poll"),
                    reporter.Counter(*poll, "process_cpu_percent"), reporter.Counter(*bare, "process_cpu_percent"),
                    reporter.Counter(*poll, "thread_cpu_percent"), reporter.Counter(*bare, "thread_cpu_percent"),
                    reporter.Counter(*poll, "answered_early"), reporter.Counter(*bare, "answered_early"),
                    reporter.Counter(*poll, "failed_polls"), reporter.Counter(*bare, "failed_polls"));
    } else {
        std::printf("4. idle long poll: not measured (%s)\n",
                    reporter.Why(poll == nullptr ? "LongPollCpu/Library" : "LongPollCpu/BareProxy").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bench::BenchMachineRoot root;
    if (!root.Made()) {
        std::fprintf(stderr, "tovl_protocol_bench: no machine root could be made; nothing measured\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintFigures(reporter);
    benchmark::Shutdown();
    return 0;
}
