// Runs an export of a module, as the system's rundll32 does:
//   rundll32 <module>,<entry point> [arguments]
// loads the module, finds the entry point (void entry(HWND, HINSTANCE, LPSTR, int)) and calls it
// with no window, the module's instance, the rest of the command line as narrow text and
// SW_SHOWDEFAULT, then exits 0. A missing comma, module or entry point: a message on standard
// error and exit code 1. "--help" prints the usage.
#include <cstdio>
#include <string>
#include <vector>

#include "system/Processes.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

using EntryPoint = void (*)(HWND, HINSTANCE, LPSTR, int);

int Usage(const char* message, const std::string& detail) {
  std::fprintf(stderr, "rundll32: %s%s\n", message, detail.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "/?")) {
    std::printf(
        "usage: rundll32 <module>,<entry point> [arguments]\n"
        "Calls the module's entry point with the arguments as its command line.\n");
    return 0;
  }
  if (argc < 2) return Usage("usage: rundll32 <module>,<entry point> [arguments]", "");
  const std::string target = argv[1];
  const std::size_t comma = target.rfind(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == target.size())
    return Usage("expected <module>,<entry point>, got: ", target);
  const std::string module = target.substr(0, comma), entry = target.substr(comma + 1);
  // The rest of the command line, as the program received it.
  std::vector<std::u16string> rest;
  for (int i = 2; i < argc; ++i) rest.push_back(win32::Utf8ToUtf16(argv[i]));
  std::string arguments = win32::Utf16ToUtf8(sys::JoinCommandLine(rest));

  HMODULE handle = LoadLibraryW(win32::Utf8ToUtf16(module).c_str());
  if (!handle) return Usage("cannot load the module ", module + " (error " + std::to_string(GetLastError()) + ")");
  auto function = reinterpret_cast<EntryPoint>(GetProcAddress(handle, entry.c_str()));
  if (!function) {
    FreeLibrary(handle);
    return Usage("the module has no entry point ", entry + ": " + module);
  }
  function(nullptr, reinterpret_cast<HINSTANCE>(handle), arguments.data(), kShowDefault);
  FreeLibrary(handle);
  return 0;
}
