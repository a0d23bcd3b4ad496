// Test support: runs one of the system folder's programs (rundll32, pnputil, ...) with an
// argument text (a fixed text of the test, through the shell only to gather standard error) and
// gives its exit code and what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "system/Processes.h"

namespace sys {

struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

inline ProgramRun RunSystemProgram(const std::u16string& program, const std::string& arguments) {
  const std::string file = FindProgramFile(u"C:\\Windows\\system32\\" + program);
  EXPECT_FALSE(file.empty()) << "no system program " << std::string(program.begin(), program.end());
  ProgramRun run;
  FILE* pipe = ::popen(("'" + file + "' " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace sys
