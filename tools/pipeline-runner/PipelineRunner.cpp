/*
 * Turns a command line into options and runs one pipeline job from an input file to an output
 * file. The runner reads the whole input and the configuration first, registers the filters if
 * asked, and only then hands the job to the host with a file sink. Exit code 2 means that
 * something failed before the job ran, 1 that the job itself failed.
 */
#include "PipelineRunner.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "win32/WideText.h"
#include "xps/PipelineHost.h"

bool ParsePipelineRunnerArguments(const std::vector<std::string>& arguments, PipelineRunnerOptions& options,
                                  std::string& error) {
  options = {};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Takes the next argument whatever it looks like, even one starting with --, and moves i on so
    // the loop does not read it again.
    auto value = [&](std::string& out) {
      if (i + 1 >= arguments.size()) {
        error = a + " needs a value";
        return false;
      }
      out = arguments[++i];
      return true;
    };
    if (a == "--config") {
      if (!value(options.config)) return false;
    } else if (a == "--in") {
      if (!value(options.input)) return false;
    } else if (a == "--out") {
      if (!value(options.output)) return false;
    } else if (a == "--printer") {
      if (!value(options.printer)) return false;
    } else if (a == "--job") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      options.jobId = std::strtoul(text.c_str(), &end, 10);
      // 12x fails because parsing stops at the x, 99999999999 by its eleven characters, and
      // 4294967296 by the range of a 32-bit identifier.
      if (text.empty() || *end != '\0' || text.size() > 10 || options.jobId > 0xFFFFFFFFul) {
        error = "--job needs a decimal job identifier";
        return false;
      }
    } else if (a == "--sequential") {
      options.sequential = true;
    } else if (a == "--register") {
      options.registerFilters = true;
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  // An option given with an empty value counts as missing too.
  if (options.config.empty() || options.input.empty() || options.output.empty()) {
    error = "--config, --in and --out are required";
    return false;
  }
  return true;
}

int RunPipelineRunner(const PipelineRunnerOptions& options, std::string& report) {
  std::ifstream in(options.input, std::ios::binary);
  if (!in) {
    report = "cannot read " + options.input;
    return 2;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  xps::PipelineJob job;
  job.configPath = win32::Utf8ToUtf16(options.config);
  std::string message;
  if (FAILED(xps::ReadPipelineConfig(job.configPath, job.filters, message))) {
    report = message;
    return 2;
  }
  if (options.registerFilters) {
    // The first failure ends the run; classes registered before it stay registered.
    for (const auto& filter : job.filters) {
      if (FAILED(com::RegisterPlugInClass(filter.clsid, filter.module))) {
        report = "cannot register the filter " + win32::Utf16ToUtf8(filter.name);
        return 2;
      }
    }
  }
  job.spoolData = std::make_shared<const std::string>(bytes.str());
  job.jobId = static_cast<DWORD>(options.jobId);
  job.printerName = win32::Utf8ToUtf16(options.printer);
  job.sequential = options.sequential;
  xps::PipelineHost host(job);
  xps::FileSink sink(win32::Utf8ToUtf16(options.output));
  const xps::PipelineResult result = host.Run(sink);
  if (FAILED(result.hr)) {
    char code[16];
    // The cast to unsigned prints a failure as its usual eight digits, such as 0x80004005 for
    // E_FAIL.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result.hr));
    report = std::string("job failed (") + code + "): " + result.message;
    return 1;
  }
  return 0;
}
