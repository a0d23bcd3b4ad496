// vlq07-pipeline-runner: runs a pipeline configuration over an XPS file into a file, as the print
// system runs a job, without a queue or a port.
//
//   vlq07-pipeline-runner --config <vlq07PipelineConfig.xml> --in <job.xps> --out <file>
//                         [--job <id>] [--printer <queue>] [--sequential] [--register]
//
// --register registers each configured filter's class with its module first, as the driver's
// installer does. The output is the last filter's bytes, or the package it wrote.
#pragma once

#include <string>
#include <vector>

struct PipelineRunnerOptions {
  std::string config;
  std::string input;
  std::string output;
  unsigned long jobId = 1;
  std::string printer;
  bool sequential = false;
  bool registerFilters = false;
};

// False with `error` for a command line that is not understood.
bool ParsePipelineRunnerArguments(const std::vector<std::string>& arguments, PipelineRunnerOptions& options,
                                  std::string& error);

// Runs the job; returns the process exit code (0 on success) and writes what failed to `report`.
int RunPipelineRunner(const PipelineRunnerOptions& options, std::string& report);
