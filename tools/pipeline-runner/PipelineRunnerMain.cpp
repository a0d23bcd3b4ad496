/*
 * Parses the command line, runs the job with COM initialized and exits with the runner's code.
 * Failures go to standard error, a usage error with code 2.
 */
#include <cstdio>

#include "PipelineRunner.h"
#include "com/ComBase.h"

namespace {

constexpr char kUsage[] =
    "usage: vlq07-pipeline-runner --config <file> --in <job.xps> --out <file> [--job <id>] [--printer <queue>] "
    "[--sequential] [--register]\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  PipelineRunnerOptions options;
  std::string error;
  if (!ParsePipelineRunnerArguments(arguments, options, error)) {
    std::fprintf(stderr, "vlq07-pipeline-runner: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  // Follows the parsing, so the early returns above need no CoUninitialize; from here one path
  // leads to it.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string report;
  const int code = RunPipelineRunner(options, report);
  if (code != 0) std::fprintf(stderr, "vlq07-pipeline-runner: %s\n", report.c_str());
  CoUninitialize();
  return code;
}
