// vlq07-print-card: prints one card side through the protocol library on an embedded printer
// emulator and shows what the emulator printed.
//
//   vlq07-print-card [--address A] [--out DIR] [--color PNG] [--k PNG]
//
// The emulator serves on A (a 127.0.0.0/8 address, default 127.0.0.1; port 9100) and writes the
// card into DIR (default: a new folder under <machine root>/printed-cards). The panels default to the sample card
// under examples/card.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "CardSideBuilder.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "TovlLibrary.h"
#include "win32/MachineRoot.h"

namespace {

// The printer job of the card.
constexpr std::uint32_t kPrinterJobId = 1;

struct Options {
  std::string address = "127.0.0.1";
  std::string out;
  std::string color;
  std::string k;
};

void Usage() {
  std::cout << "usage: vlq07-print-card [--address A] [--out DIR] [--color PNG] [--k PNG]\n"
               "  --address A   loopback address of the embedded printer (127.0.0.0/8, default 127.0.0.1)\n"
               "  --out DIR     folder the printer writes its cards into\n"
               "  --color PNG   colour panel image (default examples/card/Color.png)\n"
               "  --k PNG       black panel image (default examples/card/K.png)\n";
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  bytes = content.str();
  return true;
}

// True when every card the printer wrote so far is finished (and there is at least one).
bool CardFinished(const std::string& folder) {
  bool any = false;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "summary.json") continue;
    std::string summary;
    if (!ReadFile(it->path().string(), summary) || summary.find("\"finished\": true") == std::string::npos) return false;
    any = true;
  }
  return any;
}

int Fail(const std::string& what) {
  std::cerr << "vlq07-print-card: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::filesystem::path examples = std::filesystem::path(VLQ07_SOURCE_DIR) / "examples" / "card";
  options.color = (examples / "Color.png").string();
  options.k = (examples / "K.png").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (arg == "--address") {
      ok = value(options.address);
    } else if (arg == "--out") {
      ok = value(options.out);
    } else if (arg == "--color") {
      ok = value(options.color);
    } else if (arg == "--k") {
      ok = value(options.k);
    } else {
      ok = false;
    }
    if (!ok) {
      Usage();
      return 2;
    }
  }
  if (!emulator::IsLoopbackAddress(options.address)) return Fail("the address must lie in 127.0.0.0/8");

  std::string color, black;
  if (!ReadFile(options.color, color)) return Fail("cannot read the colour panel " + options.color);
  if (!ReadFile(options.k, black)) return Fail("cannot read the black panel " + options.k);

  emulator::EmulatorOptions emulatorOptions;
  emulatorOptions.httpsPort = -1;
  if (options.out.empty()) {
    // A fresh folder per run, so each run shows only its own card.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    options.out = win32::MachineFolder("printed-cards") + "/" + stamp + "-" + std::to_string(::getpid());
  }
  emulatorOptions.outputFolder = options.out;
  emulator::PrinterEmulator printer;
  std::string error;
  if (!printer.Start(options.address, emulatorOptions, error))
    return Fail("the printer emulator did not start: " + error);
  std::cout << "printer emulator serving on " << printer.HttpEndpoint() << "\n";

  std::string address = options.address;
  char client[] = "vlq07-print-card";
  IPrintJob* job = GetPrintJob(address.data(), client, {});
  std::vector<CardPanel> panels{MakePanel(PanelColor, color), MakePanel(PanelMonochromeText, black)};
  CardSideJob side = MakeSide(panels);

  std::uint32_t result =
      job->StartJob(kPrinterJobId, 1, "", false, true, false, false, "1", false, false, false, 0, 0, 0, false, 0);
  std::cout << "StartJob: " << result << "\n";
  if (result == 0) {
    result = job->PrintCardSide(side);
    std::cout << "PrintCardSide: " << result << "\n";
    if (result == 0) {
      result = job->EndJob();
      std::cout << "EndJob: " << result << "\n";
    }
    if (result != 0) {
      // A side that failed leaves a card that is not what was asked for, and a card exit that
      // failed leaves the printer job open: the job is cancelled, so that the printer rejects the
      // card instead of ejecting it as printed, and goes on with the next job.
      IPrinter* control = GetPrinterInformation(address.data(), client, {});
      // A printer that cannot be reached for the moment is asked again, a few times.
      std::uint32_t cancelled = control->CancelJob(kPrinterJobId, client);
      for (int tries = 1; tries < 3 && cancelled != 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cancelled = control->CancelJob(kPrinterJobId, client);
      }
      std::cout << "CancelJob: " << cancelled << "\n";
      control->Disconnect();
      control->Release();
      job->ReleaseResponses();
    }
  }
  job->Disconnect();
  job->Release();
  // The printer finishes the card after the job's last exchange: wait (30 s at most) until its
  // summary says the card went out.
  for (int tries = 0; result == 0 && tries < 300 && !CardFinished(printer.OutputFolder()); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string folder = printer.OutputFolder();  // the emulator forgets it when it stops
  std::cout << "the printer received:";
  for (const auto& [operation, count] : printer.Log().CountsByOperation())
    std::cout << " " << operation << " x" << count;
  std::cout << "\n";
  printer.Stop();

  std::cout << "cards printed in " << folder << ":\n";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::cout << "  " << std::filesystem::relative(it->path(), folder).string() << " ("
              << it->file_size() << " bytes)\n";
  }
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "summary.json") continue;
    std::string summary;
    if (ReadFile(it->path().string(), summary)) std::cout << it->path().string() << ":\n" << summary << "\n";
  }
  return result == 0 ? 0 : 1;
}
