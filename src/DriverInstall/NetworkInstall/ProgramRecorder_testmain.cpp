// The tests' stand-in of a program the installer runs (the medium's uninstaller, the web proxy
// service's program): appends its arguments to "<machine root>/<its file name>.txt"
// ("<argument 1>|<argument 2>..."), then ends with the number in "<machine root>/<its file
// name>.exit" (0 when there is none).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "system/Processes.h"
#include "win32/MachineRoot.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: vlq07ProgramRecorder [arguments...]: records its arguments, ends with the chosen code\n");
    return 0;
  }
  sys::ReportInputIdle();
  std::string name = argc > 0 ? argv[0] : "program";
  name = name.substr(name.find_last_of("/\\") + 1);
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "|" : "") + std::string(argv[i]);
  const std::string base = win32::MachineRoot() + "/" + name;
  std::ofstream(base + ".txt", std::ios::app | std::ios::binary) << line << "\n";
  int code = 0;
  std::ifstream(base + ".exit") >> code;
  return code;
}
