#include "winmain/WinMainA.h"

#include <string>

#include "system/Processes.h"
#include "win32/Module.h"

namespace win32 {

std::string_view CommandLineAfterProgramName(std::string_view line) {
  std::size_t p = 0;
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    p = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (p < line.size() && line[p] != ' ' && line[p] != '\t') ++p;
  }
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  return line.substr(p);
}

}  // namespace win32

int main() {
  std::string line(win32::CommandLineAfterProgramName(GetCommandLineA()));
  return WinMain(static_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, line.data(), SW_SHOWDEFAULT);
}
