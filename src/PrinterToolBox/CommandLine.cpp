// The toolbox's command line: the run-time's cut after the program name, and its widening.
#include "PrinterToolBox.h"
#include "win32/WideText.h"

std::string_view CutProgramName(std::string_view commandLine) {
  // The line is a C string: it ends at its first NUL.
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  const auto blankOrControl = [&](std::size_t i) { return static_cast<unsigned char>(commandLine[i]) <= ' '; };
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    at = commandLine.find('"', 1);
    at = at == std::string_view::npos ? commandLine.size() : at + 1;  // past the closing quote
  } else {
    while (at < commandLine.size() && !blankOrControl(at)) ++at;
  }
  while (at < commandLine.size() && blankOrControl(at)) ++at;
  return commandLine.substr(at);
}

std::u16string WidenCommandLine(std::string_view commandLine) { return win32::Utf8ToUtf16(commandLine); }
