// Test helper of the uninstaller's tests: what a run did, read back from its trace lines.
#pragma once

#include <string>
#include <vector>

#include "trace/TraceCapture.h"

namespace uninstall_test {

// The argument texts of the commands RunCmdCommand ran ("/C sc stop X"), in order.
inline std::vector<std::string> CommandsRun(const trace::TraceCapture& capture) {
  std::vector<std::string> commands;
  for (const auto& record : capture.Records()) {
    const std::string& m = record.message;
    const std::size_t start = m.find("cmd.exe ");
    const std::size_t end = m.find(" ended with exit code");
    if (m.rfind("RunCmdCommand: ", 0) == 0 && start != std::string::npos && end != std::string::npos)
      commands.push_back(m.substr(start + 8, end - start - 8));
  }
  return commands;
}

// The place of the first trace line holding the text, after line `from`; -1 when none does.
inline int TraceIndex(const trace::TraceCapture& capture, const std::string& text, int from = -1) {
  const auto records = capture.Records();
  for (int i = from + 1; i < static_cast<int>(records.size()); ++i)
    if (records[i].message.find(text) != std::string::npos) return i;
  return -1;
}

}  // namespace uninstall_test
