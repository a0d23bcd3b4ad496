// vlq07-print-card: prints one card as the driver does: the card stream (a card record and the
// card's zip package of panel images) is spooled as a job on the queue "Orvanta", whose driver's
// language monitor libvlq07mon.so ("VLQ Language Monitor") takes it apart and prints it on an
// embedded printer emulator, which then shows what it printed.
//
//   vlq07-print-card [--network] [--address A] [--out DIR] [--color PNG] [--k PNG]
//
// By default the queue prints on the "USB Monitor" port "USB001", whose device is the emulator's
// USB socket; with --network it prints on the Standard TCP/IP port "VLQ07 Network Port" to the
// emulator on A (a 127.0.0.0/8 address, default 127.0.0.1; port 9100). Everything is installed
// into a fresh machine root under VLQ07_ROOT (or the default root), in a folder of this run. The
// emulator writes the card into DIR (default: a folder in that run's root). The panels default to
// the sample card under examples/card.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CardStream.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

struct Options {
  bool network = false;
  std::string address = "127.0.0.1";
  std::string out;
  std::string color;
  std::string k;
};

void Usage() {
  std::cout << "usage: vlq07-print-card [--network] [--address A] [--out DIR] [--color PNG] [--k PNG]\n"
               "  --network     print over the Standard TCP/IP port \"VLQ07 Network Port\" (default: USB001)\n"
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
    } else if (arg == "--network") {
      options.network = true;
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

  // A machine root of this run: the print system, the driver and its queue are installed afresh.
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string runRoot = win32::MachineFolder("print-runs") + "/" + stamp + "-" + std::to_string(::getpid());
  std::filesystem::create_directories(runRoot);
  ::setenv("VLQ07_ROOT", runRoot.c_str(), 1);
  if (win32::MachineRoot() != runRoot) return Fail("cannot use the machine root " + runRoot);

  emulator::EmulatorOptions emulatorOptions;
  emulatorOptions.httpsPort = -1;
  const std::string usbSocket = runRoot + "/usb-printer.sock";
  if (!options.network) {
    emulatorOptions.httpPort = -1;
    emulatorOptions.usbSocket = usbSocket;
  }
  if (options.out.empty()) options.out = runRoot + "/printed-cards";
  emulatorOptions.outputFolder = options.out;
  emulator::PrinterEmulator printer;
  std::string error;
  if (!printer.Start(options.address, emulatorOptions, error))
    return Fail("the printer emulator did not start: " + error);
  std::cout << "printer emulator on " << options.address
            << (options.network ? " (HTTP port 9100)" : " (USB socket " + usbSocket + ")") << "\n";

  // The driver: its language monitor, and the user-interface module whose version the monitor
  // compares with its own before each job (the stand-in of this build until the plug-in exists).
  const std::string bin = std::filesystem::path(argv[0]).parent_path().string();
  if (DWORD e = spooler::RegisterLanguageMonitor(u"VLQ Language Monitor", u"vlq07mon.dll"))
    return Fail("cannot register the language monitor: " + std::to_string(e));
  WCHAR driverFolder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driverFolder), sizeof driverFolder, &needed);
  const std::string driverDirectory = win32::MapPath(std::u16string_view(driverFolder)) + "/3";
  std::filesystem::create_directories(driverDirectory);
  std::error_code copyError;
  std::filesystem::copy_file(bin + "/libvlq07UiStandIn.so", driverDirectory + "/libvlq07ui.so",
                             std::filesystem::copy_options::overwrite_existing, copyError);
  if (copyError) return Fail("cannot install the user-interface module: " + copyError.message());
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  driver.monitor = u"VLQ Language Monitor";
  if (DWORD e = spooler::SpoolerStore::AddDriver(driver)) return Fail("cannot add the driver: " + std::to_string(e));
  const std::u16string port = options.network ? u"VLQ07 Network Port" : u"USB001";
  DWORD portError = options.network
                        ? spooler::AddTcpPort(port, win32::Utf8ToUtf16(options.address), 9100, u"")
                        : spooler::AddUsbPort(port, win32::Utf8ToUtf16(usbSocket), u"USB\\VID_0F3E&PID_0100\\CARD01");
  if (portError) return Fail("cannot add the port: " + std::to_string(portError));
  spooler::PrinterRecord queue;
  queue.name = u"Orvanta";
  queue.ports = port;
  queue.driver = u"Orvanta";
  queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  if (DWORD e = spooler::SpoolerStore::AddPrinter(queue)) return Fail("cannot add the queue: " + std::to_string(e));
  spooler::SpoolerOptions spoolerOptions;
  spoolerOptions.serveSocket = false;
  if (DWORD e = spooler::SpoolerService::Start(spoolerOptions))
    return Fail("the spooler did not start: " + std::to_string(e));
  std::cout << "queue \"Orvanta\" on port \"" << win32::Utf16ToUtf8(port) << "\", language monitor libvlq07mon.so\n";

  // The card stream as the renderer writes it: the card record, then the card's package.
  const std::string package =
      cardstream::BuildCardPackage({{"Color.png", color},
                                    {"K.png", black},
                                    {"manifest.xml", cardstream::ManifestXml({{"Color.png"}, {"K.png"}}, false, 0)}});
  const std::string stream =
      cardstream::StreamBytes(cardstream::CardRecord(static_cast<std::uint32_t>(package.size())), package);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  DWORD jobId = 0;
  if (OpenPrinterW(u"Orvanta", &h, &defaults)) {
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Sample card"), nullptr, const_cast<LPWSTR>(u"RAW")};
    jobId = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    for (std::size_t done = 0; jobId && done < stream.size();) {
      DWORD written = 0;
      if (!WritePrinter(h, const_cast<char*>(stream.data() + done), static_cast<DWORD>(stream.size() - done), &written))
        jobId = 0;
      done += written;
    }
    if (jobId && !EndDocPrinter(h)) jobId = 0;
    ClosePrinter(h);
  }
  int result = jobId ? 0 : 1;
  if (jobId) {
    std::cout << "job " << jobId << " spooled: " << stream.size() << " bytes\n";
    if (!spooler::SpoolerService::WaitForQueueIdle(u"Orvanta", 120000)) result = 1;
    for (int tries = 0; tries < 300 && !CardFinished(printer.OutputFolder()); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!CardFinished(printer.OutputFolder())) result = 1;
    spooler::JobOutcome outcome;
    if (spooler::SpoolerStore::GetJobOutcome(jobId, outcome) == ERROR_SUCCESS)
      std::cout << "job " << jobId << " ended with status 0x" << std::hex << outcome.status << std::dec
                << (outcome.statusText.empty() ? "" : " (" + win32::Utf16ToUtf8(outcome.statusText) + ")") << "\n";
  } else {
    std::cerr << "vlq07-print-card: the job could not be spooled\n";
  }
  spooler::SpoolerService::Stop();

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
  return result;
}
