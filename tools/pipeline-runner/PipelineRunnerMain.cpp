#include <cstdio>

#include "PipelineRunner.h"
#include "com/ComBase.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  PipelineRunnerOptions options;
  std::string error;
  if (!ParsePipelineRunnerArguments(arguments, options, error)) {
    std::fprintf(stderr,
                 "vlq07-pipeline-runner: %s\nusage: vlq07-pipeline-runner --config <file> --in <job.xps> --out <file> "
                 "[--job <id>] [--printer <queue>] [--sequential] [--register]\n",
                 error.c_str());
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string report;
  const int code = RunPipelineRunner(options, report);
  if (code != 0) std::fprintf(stderr, "vlq07-pipeline-runner: %s\n", report.c_str());
  CoUninitialize();
  return code;
}
