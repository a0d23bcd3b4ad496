// The tests' stand-in of the USB printer status program: journals "status recorder <pid> started
// <its file>" when it starts, waits for WM_QUIT on its main thread's queue, then journals
// "status recorder <pid> quit" and ends with 0.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "system/MachineState.h"
#include "system/Processes.h"
#include "win32/ThreadQueue.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("usage: vlq07StatusRecorder: journals its start, waits for WM_QUIT, journals it and ends with 0\n");
    return 0;
  }
  const std::string self = "status recorder " + std::to_string(::getpid());
  win32::EnsureThreadQueue();
  sys::AppendJournal(self + " started " + std::filesystem::read_symlink("/proc/self/exe").string());
  sys::ReportInputIdle();
  win32::ThreadMessage message;
  for (;;)
    if (win32::TakeThreadMessage(message, INFINITE) && message.message == WM_QUIT) break;
  sys::AppendJournal(self + " quit");
  return 0;
}
