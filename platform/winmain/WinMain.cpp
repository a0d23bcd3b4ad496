/*
 * Joins the process arguments into one UTF-16 line and returns wWinMain's result as the exit code.
 */
#include "winmain/WinMain.h"

#include "win32/Module.h"

int main(int argc, char** argv) {
  // With argc 0 both ends are argv, so the vector is empty.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  std::u16string line = win32::WinMainCommandLine(arguments);
  return wWinMain(static_cast<HINSTANCE>(GetModuleHandleW(nullptr)), nullptr, line.data(), SW_SHOWDEFAULT);
}
