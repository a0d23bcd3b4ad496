#include "winmain/WinMainA.h"

#include <string>

#include "system/Processes.h"
#include "win32/Module.h"

int main() {
  std::string line(win32::CommandLineAfterProgramName(GetCommandLineA()));
  return WinMain(static_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, line.data(), SW_SHOWDEFAULT);
}
