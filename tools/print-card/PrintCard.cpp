// vlq07-print-card: prints card documents as a user of the driver does. A fresh machine root gets
// the driver as its installer puts it there (pipeline configuration, the five filter modules, the
// default print ticket, the language monitor) and the queue "Orvanta"; the print system and the
// printer emulator run in this process. Each XPS document is submitted as an application submits
// it, goes through the whole filter pipeline and the language monitor to the printer, and the
// cards the printer made are shown: their panels, data documents, preview pictures and the time of
// each stage.
//
//   vlq07-print-card [FILE.xps | FOLDER ...] [options]     (--help lists the options)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "PrintRoad.h"
#include "RoadPrinters.h"
#include "RoadReport.h"
#include "win32/MachineRoot.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<std::string> documents;
  bool network = false;
  bool https = false;
  printroad::PrinterFault fault = printroad::PrinterFault::kNone;
  std::string printer = "direct-to-card";
  std::string address = "127.0.0.1";
  std::string out;
  std::string ticketFile;
  std::uint32_t copies = 1;
  bool keep = false;
  bool quiet = false;
  printroad::OnMessage onMessage = printroad::OnMessage::kCancel;
};

void Usage(std::ostream& out) {
  out << "usage: vlq07-print-card [FILE.xps | FOLDER ...] [options]\n"
         "  Prints each XPS document (a package file, or a folder of its parts) on the queue \"Orvanta\"\n"
         "  through the print system, the driver's filter pipeline and its language monitor to an\n"
         "  embedded printer emulator, and shows the cards printed. Default: the samples of examples/.\n"
         "options:\n"
         "  --network          print over the Standard TCP/IP port \"VLQ07 Network Port\" (HTTP 9100;\n"
         "                     default: the USB port \"USB001\")\n"
         "  --https            print over the network port with the protocol over HTTPS (port 9111)\n"
         "  --printer direct-to-card|retransfer\n"
         "                     the printer: direct to card with a YMCKT ribbon (default), or\n"
         "                     retransfer (print engine 2: film, a CMYKP ribbon, laminator L1 and L2)\n"
         "  --address A        the printer's loopback address (127.0.0.0/8, default 127.0.0.1)\n"
         "  --copies N         print N copies of each document (1 to 999)\n"
         "  --ticket FILE      merge this print ticket into each document's job ticket\n"
         "  --out DIR          the folder the printer writes its cards into\n"
         "  --keep             keep the machine root of the run and say where it is\n"
         "  --quiet            no progress lines, only the summary and errors\n"
         "  --on-message cancel|resume\n"
         "                     how a message the printer raises is answered when standard input is\n"
         "                     no terminal (default cancel); at a terminal you are asked. The message\n"
         "                     is shown either way; before a resume the printer is put right (an\n"
         "                     offline job queue is brought back online), so the job prints\n"
         "  --printer-fault offline|ribbon-out|usb-unplug\n"
         "                     a printer with a fault: its job queue offline (the monitor tries to\n"
         "                     start the job for about five minutes, then shows a message), its\n"
         "                     ribbon running out on the first card, or its USB cable pulled while\n"
         "                     a card prints and plugged in again\n"
         "  --help             this text\n"
         "Exit status: 0 when every card was printed, 1 when a document failed, 2 for bad arguments.\n";
}

int BadArguments(const std::string& what) {
  std::cerr << "vlq07-print-card: " << what << " (--help lists the options)\n";
  return 2;
}

bool ParseCount(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = static_cast<std::uint32_t>(std::stoul(text));
  return value >= 1;
}

// Progress: one line a step, or in a terminal one line that changes.
class Progress {
 public:
  Progress(bool quiet) : quiet_(quiet), tty_(::isatty(STDOUT_FILENO) == 1) {}
  void Line(const std::string& text) {
    std::lock_guard guard(lock_);
    if (quiet_) return;
    if (tty_) {
      std::cout << "\r\033[K" << text.substr(0, 120) << std::flush;
      live_ = true;
    } else {
      std::cout << text << "\n" << std::flush;
    }
  }
  void EndLive() {
    std::lock_guard guard(lock_);
    if (live_) std::cout << "\r\033[K" << std::flush;
    live_ = false;
  }
  // A question on a line of its own, and the answer's line (empty at the end of the input).
  std::string Ask(const std::string& question) {
    std::lock_guard guard(lock_);
    if (live_) std::cout << "\r\033[K";
    live_ = false;
    std::cout << question << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    return answer;
  }

 private:
  bool quiet_;
  bool tty_;
  bool live_ = false;
  std::mutex lock_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (arg == "--network") {
      options.network = true;
    } else if (arg == "--https") {
      options.network = options.https = true;
    } else if (arg == "--printer-fault") {
      if (!value(text) || !printroad::PrinterFaultOf(text, options.fault))
        return BadArguments("--printer-fault takes offline, ribbon-out or usb-unplug");
    } else if (arg == "--printer") {
      emulator::Scenario scenario;
      if (!value(options.printer) || !printroad::PrinterScenarioOf(options.printer, scenario))
        return BadArguments(std::string("--printer takes ") + printroad::PrinterNames());
    } else if (arg == "--address") {
      if (!value(options.address)) return BadArguments("--address needs an address");
    } else if (arg == "--out") {
      if (!value(options.out)) return BadArguments("--out needs a folder");
    } else if (arg == "--ticket") {
      if (!value(options.ticketFile)) return BadArguments("--ticket needs a file");
    } else if (arg == "--copies") {
      if (!value(text) || !ParseCount(text, options.copies))
        return BadArguments("--copies needs a count from 1 to 999");
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--on-message") {
      if (!value(text) || (text != "cancel" && text != "resume"))
        return BadArguments("--on-message takes cancel or resume");
      options.onMessage = text == "cancel" ? printroad::OnMessage::kCancel : printroad::OnMessage::kResume;
    } else if (arg.rfind("--", 0) == 0) {
      return BadArguments("unknown option " + arg);
    } else {
      options.documents.push_back(arg);
    }
  }
  const fs::path examples = fs::path(VLQ07_SOURCE_DIR) / "examples";
  if (options.documents.empty())
    for (const char* sample : {"photo-id", "two-sided-card", "ten-cards"})
      options.documents.push_back((examples / sample).string());
  if (!emulator::IsLoopbackAddress(options.address)) return BadArguments("the address must lie in 127.0.0.0/8");
  if (options.fault == printroad::PrinterFault::kUsbUnplug && options.network)
    return BadArguments("--printer-fault usb-unplug needs the USB port (no --network or --https)");

  // Every document is read, and the ticket checked, before anything is printed.
  std::vector<std::string> packages;
  for (const std::string& document : options.documents) {
    std::string package, error;
    if (!printroad::LoadDocument(document, package, error)) {
      std::cerr << "vlq07-print-card: " << error << "\n";
      return 1;
    }
    packages.push_back(std::move(package));
  }
  printroad::RoadOptions road;
  if (!options.ticketFile.empty()) {
    std::ifstream in(options.ticketFile, std::ios::binary);
    if (!in) {
      std::cerr << "vlq07-print-card: " << options.ticketFile << ": the print ticket cannot be read\n";
      return 1;
    }
    road.ticket.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string error;
    if (!printroad::CheckTicket(road.ticket, error)) {
      std::cerr << "vlq07-print-card: " << options.ticketFile << ": " << error << "\n";
      return 1;
    }
  }

  // A folder of this run: the machine root, and the printer's cards unless --out says where.
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string run = win32::MachineFolder("print-runs") + "/" + stamp + "-" + std::to_string(::getpid());
  road.root = run + "/root";
  road.outFolder = options.out.empty() ? run + "/cards" : fs::absolute(options.out).string();
  road.network = options.network;
  road.https = options.https;
  road.fault = options.fault;
  printroad::PrinterScenarioOf(options.printer, road.scenario);
  road.address = options.address;
  road.binFolder = fs::absolute(fs::path(argv[0])).parent_path().string();
  road.sourceFolder = VLQ07_SOURCE_DIR;
  road.copies = options.copies;
  road.onMessage = options.onMessage;
  Progress progress(options.quiet);
  road.progress = [&](const std::string& line) { progress.Line(line); };
  // At a terminal the user answers each message the printer raises.
  if (::isatty(STDIN_FILENO) == 1)
    road.ask = [&](const std::string& message) {
      for (;;) {
        const std::string answer = progress.Ask("The printer says: " + message + ". [c]ancel the job or [r]esume? ");
        if (answer == "c" || answer == "cancel") return printroad::OnMessage::kCancel;
        if (answer == "r" || answer == "resume") return printroad::OnMessage::kResume;
        if (answer.empty() && !std::cin) return options.onMessage;  // end of input
      }
    };

  printroad::PrintRoad printRoad;
  std::string error;
  if (!printRoad.Start(road, error)) {
    progress.EndLive();
    std::cerr << "vlq07-print-card: " << error << "\n";
    printRoad.Stop();
    return 1;
  }
  std::vector<printroad::DocumentResult> results;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    progress.Line("printing " + options.documents[i]);
    results.push_back(printRoad.Print(options.documents[i], packages[i]));
    // A refused ticket is refused for every document: nothing more is submitted.
    if (results.back().failedStage == "ticket") break;
  }
  progress.EndLive();

  // The report comes before the print system stops: its stop may wait for the monitor's threads
  // (a message box that is still taken for shown), and the report does not depend on it.
  bool ok = results.size() == packages.size();
  int cards = 0;
  for (const printroad::DocumentResult& r : results) {
    printroad::ShowResult(std::cout, r, road.outFolder);
    ok = ok && r.ok;
    cards += static_cast<int>(r.cards.size());
    if (!r.ok) std::cerr << "vlq07-print-card: " << r.document << ": " << r.failedStage << ": " << r.message << "\n";
  }
  std::cout << (ok ? "every card printed" : "NOT every card printed") << ": " << cards << " cards of " << results.size()
            << " documents, written to " << road.outFolder << "\n"
            << std::flush;
  printRoad.Stop();
  std::error_code ec;
  if (options.keep)
    std::cout << "machine root kept: " << road.root << "\n";
  else
    fs::remove_all(road.root, ec);
  return ok ? 0 : 1;
}
