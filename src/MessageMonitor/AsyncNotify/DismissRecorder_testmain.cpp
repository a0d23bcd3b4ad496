// The tests' stand-in of the dismiss program: appends one line to
// "<machine root>/DismissRecorder.txt" with the session it runs in and its arguments
// ("<session>|<argument 1>|<argument 2>..."), then ends with 6 (the box is not displayed).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "system/Processes.h"
#include "win32/MachineRoot.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: vlq07DismissRecorder [arguments...]: records its session and arguments, ends with 6\n");
    return 0;
  }
  sys::ReportInputIdle();
  const char* session = std::getenv("VLQ07_SESSION_ID");
  std::string line = session ? session : "none";
  for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
  std::ofstream(win32::MachineRoot() + "/DismissRecorder.txt", std::ios::app | std::ios::binary) << line << "\n";
  return 6;
}
