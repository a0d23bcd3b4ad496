// A module with an entry point for rundll32's tests (libvlq07RundllTest.so, "vlq07RundllTest.dll"):
// RecordCall writes what it was called with to "rundll.txt" in the machine root.
#include <fstream>
#include <string>

#include "win32/MachineRoot.h"
#include "win32/Module.h"

extern "C" __attribute__((visibility("default"))) void RecordCall(HWND window, HINSTANCE instance, LPSTR commandLine,
                                                                  int show) {
  std::ofstream out(win32::MachineRoot() + "/rundll.txt", std::ios::binary);
  const bool ownInstance =
      instance && instance == reinterpret_cast<HINSTANCE>(GetModuleHandleW(u"vlq07RundllTest.dll"));
  out << "window=" << (window ? "set" : "none") << "\ninstance=" << (ownInstance ? "own" : "other") << "\nshow=" << show
      << "\nline=" << (commandLine ? commandLine : "(null)") << "\n";
}
