// vlq07-sample-card: prints the sample card, or a magnetic-stripe test card, as the installers
// do. A fresh machine root gets the driver as the installer puts it there, the queue "Orvanta"
// and the printer emulator; the print system serves its socket, so that rundll32 runs the
// user-interface module's PrintSampleCard in a process of its own:
//   cmd.exe /C rundll32 <driver directory>\3\vlq07UI.dll,PrintSampleCard "<queue>" [mode]
// Then it waits for the card's job and lists what the printer received. Nothing is shown to the
// user by the card printer itself.
//
//   vlq07-sample-card [QUEUE] [MODE] [options]     (--help lists the options)
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "PrintRoad.h"
#include "RoadPrinters.h"
#include "RoadReport.h"
#include "spooler/winspool.h"
#include "system/Processes.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

namespace fs = std::filesystem;

void Usage(std::ostream& out) {
  out << "usage: vlq07-sample-card [QUEUE] [MODE] [options]\n"
         "  Prints a card as the installers do: rundll32 runs PrintSampleCard of the user-interface\n"
         "  module installed in the driver directory for the queue (default \"Orvanta\", the road's\n"
         "  queue) and the mode word, in a process of its own; the card goes through the print\n"
         "  system, the driver's filter pipeline and its language monitor to an embedded printer\n"
         "  emulator over USB, and what the printer received is listed.\n"
         "  MODE: plain (the sample card, also without a mode), magstripe_iso3, magstripe_jis,\n"
         "        magstripe_iso3_jis; any other word prints the sample card\n"
         "options:\n"
         "  --printer direct-to-card|retransfer\n"
         "                     the printer: direct to card with a YMCKT ribbon (default), or\n"
         "                     retransfer (the sample card is drawn 15 pixels further right and down)\n"
         "  --keep             keep the machine root of the run and say where it is\n"
         "  --quiet            no progress lines, only the summary and errors\n"
         "  --help             this text\n"
         "Exit status: 0 when the card was printed, 1 when it was not, 2 for bad arguments.\n";
}

int BadArguments(const std::string& what) {
  std::cerr << "vlq07-sample-card: " << what << " (--help lists the options)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::string printer = "direct-to-card";
  bool keep = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (arg == "--printer") {
      emulator::Scenario scenario;
      if (i + 1 >= argc || !printroad::PrinterScenarioOf(printer = argv[++i], scenario))
        return BadArguments(std::string("--printer takes ") + printroad::PrinterNames());
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg.rfind("--", 0) == 0) {
      return BadArguments("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() > 2) return BadArguments("a queue and a mode at most");
  const std::string queue = words.empty() ? "Orvanta" : words[0];
  const std::string mode = words.size() > 1 ? words[1] : "";

  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string run = win32::MachineFolder("sample-card-runs") + "/" + stamp + "-" + std::to_string(::getpid());
  printroad::RoadOptions road;
  road.root = run + "/root";
  road.outFolder = run + "/cards";
  printroad::PrinterScenarioOf(printer, road.scenario);
  road.binFolder = fs::absolute(fs::path(argv[0])).parent_path().string();
  road.sourceFolder = VLQ07_SOURCE_DIR;
  road.progress = [quiet](const std::string& line) {
    if (!quiet) std::cout << line << "\n" << std::flush;
  };

  printroad::PrintRoad printRoad;
  std::string error;
  if (!printRoad.Start(road, error)) {
    std::cerr << "vlq07-sample-card: " << error << "\n";
    printRoad.Stop();
    return 1;
  }
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  std::vector<std::u16string> arguments{
      u"/C", u"rundll32", std::u16string(folder) + u"\\3\\vlq07UI.dll,PrintSampleCard", win32::Utf8ToUtf16(queue)};
  if (!mode.empty()) arguments.push_back(win32::Utf8ToUtf16(mode));
  // The queue is quoted as the installers quote it, whether or not it holds blanks.
  std::u16string line =
      sys::JoinCommandLine({arguments[0], arguments[1], arguments[2]}) + u" \"" + arguments[3] + u"\"";
  if (arguments.size() > 4) line += u" " + sys::JoinCommandLine({arguments[4]});
  const printroad::DocumentResult result = printRoad.RunCommand(line);
  printroad::ShowResult(std::cout, result, road.outFolder);
  std::cout << (result.ok ? "the card printed" : "the card was NOT printed") << ", written to " << road.outFolder
            << "\n"
            << std::flush;
  printRoad.Stop();
  std::error_code ec;
  if (keep)
    std::cout << "machine root kept: " << road.root << "\n";
  else
    fs::remove_all(road.root, ec);
  return result.ok ? 0 : 1;
}
