// The tests' stand-in of the medium's uninstaller: appends its arguments to
// "<machine root>/UninstallRecorder.txt" ("<argument 1>|<argument 2>..."), then ends with the
// number in "<machine root>/UninstallRecorder.exit" (0 when there is none).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "system/Processes.h"
#include "win32/MachineRoot.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: vlq07UninstallRecorder [arguments...]: records its arguments, ends with the chosen code\n");
    return 0;
  }
  sys::ReportInputIdle();
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "|" : "") + std::string(argv[i]);
  std::ofstream(win32::MachineRoot() + "/UninstallRecorder.txt", std::ios::app | std::ios::binary) << line << "\n";
  int code = 0;
  std::ifstream(win32::MachineRoot() + "/UninstallRecorder.exit") >> code;
  return code;
}
