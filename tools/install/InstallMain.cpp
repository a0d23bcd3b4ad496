// vlq07-install: the network installer run from the installation medium as a user runs it, on a
// fresh machine root (or a given one) with its services started and the printer emulator on a
// loopback address; then what the run left on the machine.
//
//   vlq07-install [network [ADDRESS] | usb] [words ...] [--root DIR] [--keep]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "InstallReport.h"
#include "MachineListing.h"
#include "PrinterEmulator.h"
#include "system/MachineServices.h"
#include "system/Processes.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

namespace fs = std::filesystem;

// The listing of the machine before the installation, in the root, which `./run uninstall`
// compares with.
constexpr char kSavedListing[] = "machine-listing-before-install.txt";

void Usage(std::ostream& out) {
  out << "usage: vlq07-install [network [ADDRESS] | usb] [words ...] [--root DIR] [--keep]\n"
         "  Runs the installation medium's vlq07netinstall.exe (its working folder the medium) on a fresh\n"
         "  machine root, or on DIR, with the root's services started and, for \"network\", the printer\n"
         "  emulator on ADDRESS (127.0.0.0/8 only; default: a free 127.0.0.x): \"network <address>\" by\n"
         "  default, the words after the mode passed on as they are. Then prints the exit code with its\n"
         "  meaning, the driver and its files, the published driver packages, the services, ports, queues,\n"
         "  folders, shortcuts, settings and the installer's trace. \"usb\" makes no queue: a printer\n"
         "  emulator started later on the root as a printing-class USB printer (--usb-socket PATH\n"
         "  --usb-printer SERIAL --usb-print-class) gets one from the USB install service. Before the\n"
         "  installation the root's listing is saved in it as machine-listing-before-install.txt,\n"
         "  which ./run uninstall compares with.\n"
         "options:\n"
         "  --root DIR   the machine root to use (kept)\n"
         "  --keep       leave the services and the emulator running and the root in place; say where\n"
         "  --help       this text\n"
         "Exit status: the installer's exit code (as a byte), 2 for bad arguments, 125 when the run\n"
         "could not be made.\n";
}

int BadArguments(const std::string& what) {
  std::cerr << "vlq07-install: " << what << " (--help lists the options)\n";
  return 2;
}

// inet_pton takes nothing but the full four-part form, so a host name or a short form such as
// "127.1" is not an address here and is passed on as an ordinary word.
bool IsDottedAddress(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// A 127.0.0.x whose printer port 9100 is free.
std::string FreeLoopbackAddress() {
  for (int host = 2; host < 255; ++host) {
    const std::string address = "127.0.0." + std::to_string(host);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::string();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(9100);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // A successful bind shows that the port is free, and the socket is closed at once so that the
    // emulator can take it. Nothing reserves the port in between; if it is lost, the emulator's
    // start reports the error.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    if (free) return address;
  }
  return std::string();
}

// Runs the installer with the medium as its working folder; its exit code, or false.
bool RunInstaller(const std::string& medium, const std::vector<std::string>& words, int& exitCode) {
  std::vector<std::u16string> arguments{win32::Utf8ToUtf16(medium + "/vlq07netinstall.exe")};
  for (const std::string& word : words) arguments.push_back(win32::Utf8ToUtf16(word));
  // Not const, because CreateProcessW may write into the command line it is given. With no
  // application name passed, the program is taken from the first argument of this line.
  std::u16string commandLine = sys::JoinCommandLine(arguments);
  const std::u16string folder = win32::Utf8ToUtf16(medium);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                      &startup, &process)) {
    std::cerr << "vlq07-install: the installer cannot be started (error " << GetLastError() << ")\n";
    return false;
  }
  // The exit code can be read as final only once the process has ended, so the wait has no time
  // limit.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The conversion to a signed int turns 0xFFFFFFFF into -1, the form in which ExitCodeMeaning
  // knows that code.
  exitCode = static_cast<int>(code);
  return true;
}

}  // namespace

// Sorts the arguments into options and installer words, prepares the root and its environment
// variables, saves the listing, starts services and emulator, runs the installer and reports. The
// variables must be set before the first service starts, because services and installer find the
// root through them.
int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::string root;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (arg == "--root") {
      if (i + 1 >= argc) return BadArguments("--root takes a folder");
      root = fs::absolute(argv[++i]).string();
    } else if (arg == "--keep") {
      keep = true;
    } else {
      // Whatever is not an option of this program goes to the installer in its given order,
      // unknown options included.
      words.push_back(arg);
    }
  }
  const bool usb = !words.empty() && words[0] == "usb";
  std::string address;
  if (words.empty()) words.push_back("network");
  if (words[0] == "network") {
    if (words.size() > 1 && IsDottedAddress(words[1])) {
      if (!emulator::IsLoopbackAddress(words[1])) return BadArguments(words[1] + " lies outside 127.0.0.0/8");
      address = words[1];
    } else {
      address = FreeLoopbackAddress();
      if (address.empty()) {
        std::cerr << "vlq07-install: no free 127.0.0.x for the printer\n";
        return 125;
      }
      words.insert(words.begin() + 1, address);
    }
  }

  // Remembered before root gets its value, because it decides at the end whether the folder is
  // deleted.
  const bool freshRoot = root.empty();
  if (freshRoot) {
    char folder[] = "/tmp/vlq07-install-XXXXXX";
    if (!::mkdtemp(folder)) {
      std::cerr << "vlq07-install: no machine root can be made\n";
      return 125;
    }
    root = folder;
  }
  fs::create_directories(root);
  ::setenv("VLQ07_ROOT", root.c_str(), 1);
  const std::string trace = root + "/vlq07netinstall-trace.txt";
  ::setenv("VLQ07_TRACE", "*:verbose", 1);
  ::setenv("VLQ07_TRACE_FILE", trace.c_str(), 1);
  const std::string bin = fs::absolute(fs::path(argv[0])).parent_path().string();
  // The medium is looked for beside the program's own folder: a program in /x/bin uses /x/medium.
  const std::string medium = fs::path(bin).parent_path().string() + "/medium";
  std::cout << "machine root " << root << "\nmedium " << medium << "\n";

  // What the machine holds before the installation, after a start of its services (so that a
  // fresh root holds the services it ships with): `./run uninstall` compares with it.
  sys::StartAutomaticServices();
  // Service states are part of the listing, so it is taken with the services stopped; they are
  // started again below for the installer.
  sys::StopRunningServices();
  const std::string listing = root + "/" + kSavedListing;
  if (!machinelisting::SaveListing(listing, machinelisting::ListMachine())) {
    std::cerr << "vlq07-install: the listing " << listing << " cannot be written\n";
    return 125;
  }
  std::cout << "listing before the installation: " << listing << "\n";

  // A service that does not start is reported, but the run goes on.
  for (const sys::ServiceOutcome& started : sys::StartAutomaticServices())
    std::cout << "service " << win32::Utf16ToUtf8(started.name)
              << (started.error == 0 ? " started" : " not started, error " + std::to_string(started.error)) << "\n";

  emulator::PrinterEmulator printer;
  if (!address.empty()) {
    emulator::EmulatorOptions options;
    options.httpsPort = -1;
    std::string error;
    if (!printer.Start(address, options, error)) {
      std::cerr << "vlq07-install: the printer emulator does not start on " << address << ": " << error << "\n";
      sys::StopRunningServices();
      return 125;
    }
    std::cout << "printer emulator on " << address << ":" << printer.HttpPort() << "\n";
  }

  // This line is for display; RunInstaller joins the real command line from the separate words.
  std::string line = "vlq07netinstall.exe";
  for (const std::string& word : words) line += " " + word;
  // Flushed so that this text comes out before anything the installer prints.
  std::cout << "running " << line << "\n" << std::flush;
  int exitCode = 0;
  // When the installer cannot be started, the report is still written and the exit status becomes
  // 125.
  const bool ran = RunInstaller(medium, words, exitCode);
  if (ran) std::cout << "exit code " << exitCode << ": " << installtool::ExitCodeMeaning(exitCode) << "\n";
  installtool::WriteMachineReport(std::cout);
  std::cout << "trace: " << trace << "\n";
  std::ifstream in(trace);
  for (std::string traceLine; std::getline(in, traceLine);) std::cout << "  " << traceLine << "\n";
  if (usb)
    std::cout << "a printing-class USB printer plugged on this root gets its queue from the USB install service:\n"
              << "  VLQ07_ROOT=" << root << " ./run emulator --usb-socket " << root
              << "/usb-printer.sock --usb-printer SERIAL --usb-print-class --http-port -1 --https-port -1\n";

  if (keep) {
    std::cout << "kept running: the root's services" << (address.empty() ? "" : " and the printer emulator")
              << "; machine root " << root << (address.empty() ? "\n" : " (Ctrl-C ends the emulator)\n") << std::flush;
    // The emulator lives in this process, so the process has to stay for it to keep answering.
    // Without an emulator there is nothing to wait for, and the program returns with the services
    // left running.
    if (!address.empty()) ::pause();
    // An exit status holds one byte, so -1 comes out as 255 while 100 stays 100.
    return ran ? exitCode & 0xFF : 125;
  }
  // Emulator and services are stopped before a fresh root is deleted, since they work on the files
  // in it.
  printer.Stop();
  sys::StopRunningServices();
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing, so the installer's exit code is
  // still returned.
  if (freshRoot) fs::remove_all(root, ec);
  return ran ? exitCode & 0xFF : 125;
}
