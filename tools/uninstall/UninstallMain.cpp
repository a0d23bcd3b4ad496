// vlq07-uninstall: the package taken off a machine root as a user does it: the uninstaller the
// driver folder holds ("vlq07uninst.exe -q", the target of "Orvanta Uninstall.lnk"), else (none
// there, or it cannot be started) the installation medium's "vlq07netinstall.exe uninstall", on
// the root with its services started;
// then its exit code and what is left compared with the machine before the installation.
//
//   vlq07-uninstall [--root DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "MachineListing.h"
#include "spooler/winspool.h"
#include "system/MachineServices.h"
#include "system/Processes.h"
#include "system/winsvc.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;

// The listing `./run install` saves in the root before it installs, when it does.
constexpr char kSavedListing[] = "machine-listing-before-install.txt";

void Usage(std::ostream& out) {
  out << "usage: vlq07-uninstall [--root DIR]\n"
         "  Runs the uninstaller of the machine root (DIR, else VLQ07_ROOT, else the default root) with\n"
         "  its services started: the driver folder's vlq07uninst.exe with \"-q\", or, when the driver\n"
         "  folder holds none or it cannot be started, the medium's vlq07netinstall.exe with \"uninstall\". Prints\n"
         "  its exit code and what the machine holds beyond what it held before the installation: the\n"
         "  listing "
      << kSavedListing
      << " of the root when there is one, else the listing of a\n"
         "  fresh root with its services started as ./run install begins with. Deletions left for the\n"
         "  next start are applied by the machine's next start (./run services start).\n"
         "Exit status: the uninstaller's exit code (as a byte), 2 for bad arguments, 125 when the run\n"
         "could not be made.\n";
}

// The listing of a fresh machine root after its first start, made in a child process of its own
// so that this process's root is not touched.
bool FreshRootListing(std::vector<std::string>& listing) {
  char folder[] = "/tmp/vlq07-uninstall-fresh-XXXXXX";
  if (!::mkdtemp(folder)) return false;
  const std::string file = std::string(folder) + "/listing.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("VLQ07_ROOT", folder, 1);
    sys::StartAutomaticServices();
    sys::StopRunningServices();
    std::vector<std::string> lines = machinelisting::ListMachine();
    std::erase_if(lines, [&](const std::string& line) { return line.find("listing.txt") != std::string::npos; });
    ::_exit(machinelisting::SaveListing(file, lines) ? 0 : 1);
  }
  int status = 0;
  const bool made = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0 && machinelisting::LoadListing(file, listing);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return made;
}

// The uninstaller the driver folder holds, as a Windows path; empty when there is none.
std::u16string DriverFolderUninstaller() {
  WCHAR directory[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory, &needed))
    return std::u16string();
  const std::u16string path = std::u16string(directory) + u"\\3\\vlq07uninst.exe";
  return win32::ModuleFilePath(path).empty() ? std::u16string() : path;
}

// Waits, 30 s at most, until the services just started report that they run: one still starting
// refuses a stop (2191), and the uninstaller's stop of the spooler would then fail and leave it
// running through the removal of the files it holds.
void WaitUntilRunning(const std::vector<sys::ServiceOutcome>& started) {
  for (int i = 0; i < 3000; ++i) {
    bool all = true;
    for (const sys::ServiceSummary& service : sys::ListServices())
      for (const sys::ServiceOutcome& outcome : started)
        if (outcome.error == 0 && outcome.name == service.name && service.state != SERVICE_RUNNING) all = false;
    if (all) return;
    ::usleep(10000);
  }
  std::cerr << "vlq07-uninstall: the services started do not all run after 30 s\n";
}

bool Run(const std::vector<std::u16string>& arguments, const std::u16string& folder, int& exitCode) {
  std::u16string commandLine = sys::JoinCommandLine(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    std::cerr << "vlq07-uninstall: " << win32::Utf16ToUtf8(arguments[0]) << " cannot be started (error "
              << GetLastError() << ")\n";
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  exitCode = static_cast<int>(code);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    }
    if (arg != "--root" || i + 1 >= argc) {
      std::cerr << "vlq07-uninstall: unknown argument " << arg << " (--help lists the options)\n";
      return 2;
    }
    root = fs::absolute(argv[++i]).string();
  }
  if (!root.empty()) {
    if (!fs::is_directory(root)) {
      std::cerr << "vlq07-uninstall: " << root << " is no machine root\n";
      return 2;
    }
    ::setenv("VLQ07_ROOT", root.c_str(), 1);
  }
  root = win32::MachineRoot();
  std::vector<std::string> before;
  const std::string saved = root + "/" + kSavedListing;
  const bool haveSaved = machinelisting::LoadListing(saved, before);
  if (!haveSaved && !FreshRootListing(before)) {
    std::cerr << "vlq07-uninstall: no listing of a fresh machine root can be made\n";
    return 125;
  }
  const std::string trace = root + "/vlq07uninst-trace.txt";
  ::setenv("VLQ07_TRACE", "*:information", 1);
  ::setenv("VLQ07_TRACE_FILE", trace.c_str(), 1);
  const std::string bin = fs::absolute(fs::path(argv[0])).parent_path().string();
  const std::string medium = fs::path(bin).parent_path().string() + "/medium";
  std::cout << "machine root " << root << "\n";

  const std::vector<sys::ServiceOutcome> services = sys::StartAutomaticServices();
  for (const sys::ServiceOutcome& started : services)
    std::cout << "service " << win32::Utf16ToUtf8(started.name)
              << (started.error == 0 ? " started" : " not started, error " + std::to_string(started.error)) << "\n";
  WaitUntilRunning(services);

  // The driver folder's uninstaller, as its Start-menu shortcut runs it; when the driver folder
  // holds none, or it cannot be started, the medium's network installer runs the medium's
  // uninstaller.
  int exitCode = 0;
  bool ran = false;
  if (const std::u16string uninstaller = DriverFolderUninstaller(); !uninstaller.empty()) {
    const std::vector<std::u16string> arguments{uninstaller, u"-q"};
    std::cout << "running " << win32::Utf16ToUtf8(sys::JoinCommandLine(arguments)) << "\n" << std::flush;
    ran = Run(arguments, u"", exitCode);
  }
  if (!ran) {
    const std::vector<std::u16string> arguments{win32::Utf8ToUtf16(medium + "/vlq07netinstall.exe"), u"uninstall"};
    std::cout << "running " << win32::Utf16ToUtf8(sys::JoinCommandLine(arguments)) << "\n" << std::flush;
    ran = Run(arguments, win32::Utf8ToUtf16(medium), exitCode);
  }
  if (ran) std::cout << "exit code " << exitCode << "\n";
  sys::StopRunningServices();

  std::vector<std::string> after = machinelisting::ListMachine();
  std::erase_if(after, [&](const std::string& line) {
    return line.find(kSavedListing) != std::string::npos || line.find("vlq07uninst-trace.txt") != std::string::npos;
  });
  const machinelisting::ListingDifference left = machinelisting::CompareListings(before, after);
  // What the uninstall leaves by design apart from what it should have removed and did not.
  machinelisting::ListingDifference expected, unexpected;
  unexpected.gone = left.gone;
  for (const std::string& line : left.added)
    (machinelisting::IsUninstallLeftover(line, left.added) ? expected : unexpected).added.push_back(line);
  std::cout << "compared with " << (haveSaved ? saved : std::string("a fresh machine root")) << ":\n"
            << "left as the uninstall leaves it (logs, \"C:\\CardPrinter\", the Start-menu folder \"Orvanta\", "
               "deletions for the next start, empty system folders and keys):\n"
            << machinelisting::FormatDifference(expected) << "otherwise (- gone, + left): "
            << (unexpected.empty() ? "nothing\n" : "\n" + machinelisting::FormatDifference(unexpected))
            << "trace: " << trace << "\n";
  return ran ? exitCode & 0xFF : 125;
}
