// What both user-interface benchmarks share: their road, their options, the time of one operation
// over runs of many, and the heap this process holds.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "PrintRoad.h"

namespace uibench {

inline std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct Figures {
  double median = 0, min = 0, max = 0;  // microseconds per operation
};

// The time of one operation, from `repetitions` runs of `count` operations each.
template <class Operation>
Figures Measure(int repetitions, int count, Operation operation, bool& ok) {
  std::vector<double> perOperation;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) ok = operation() && ok;
    perOperation.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                           count);
  }
  std::sort(perOperation.begin(), perOperation.end());
  return {perOperation[perOperation.size() / 2], perOperation.front(), perOperation.back()};
}

inline void PrintLine(const char* name, const Figures& f) {
  std::printf("%-52s %10.1f us  (min %.1f, max %.1f)\n", name, f.median, f.min, f.max);
}

// Reads "--name N" counts (positive) into their variables; the options of the other benchmark
// programs ("--benchmark...", "name=value": ./run bench hands every program the same arguments)
// are passed over. -1 to go on, else the program's exit code (after --help or a bad option).
inline int ParseCounts(int argc, char** argv, const char* program, const char* help,
                       std::initializer_list<std::pair<const char*, int*>> counts) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::printf("%s", help);
      return 0;
    }
    if (option.rfind("--benchmark", 0) == 0 || option.find('=') != std::string::npos) continue;
    int* target = nullptr;
    for (const auto& [name, variable] : counts)
      if (option == name) target = variable;
    if (!target) {
      std::fprintf(stderr, "%s: unknown option %s\n", program, option.c_str());
      return 1;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: a count must follow %s\n", program, option.c_str());
      return 1;
    }
    const int value = std::atoi(argv[++i]);
    if (value <= 0) {
      std::fprintf(stderr, "%s: a count must be a positive number\n", program);
      return 1;
    }
    *target = value;
  }
  return -1;
}

// The road of a benchmark run: a machine root in a folder named by the program and this process
// (`folder`), the printer on a loopback address of this process's own, the deliverables beside
// the program.
inline printroad::RoadOptions BenchRoadOptions(const char* name, std::string& folder) {
  folder = std::filesystem::temp_directory_path().string() + "/" + name + "-" + std::to_string(::getpid());
  printroad::RoadOptions options;
  const int pid = static_cast<int>(::getpid());
  options.address = "127.0." + std::to_string(1 + pid % 250) + "." + std::to_string(2 + (pid / 250) % 250);
  options.root = folder + "/root";
  options.binFolder = std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).parent_path().string();
  options.sourceFolder = VLQ07_SOURCE_DIR;
  return options;
}

}  // namespace uibench
