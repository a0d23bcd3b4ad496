#include "winmain/WinMainA.h"

#include <string>

#include "system/Processes.h"
#include "win32/Module.h"

int main() {
  // WinMain may write into its command line: it gets a copy of its own.
  std::string line(sys::CommandLineAfterProgramName(GetCommandLineA()));
  return WinMain(static_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, line.data(), SW_SHOWDEFAULT);
}
