// vlq07-print-card: prints a card as the driver does. The XPS card document (panel pages) is
// rendered by the card renderer through the filter pipeline host into the card stream (a card
// record and a zip package per card side); the card records and archives are listed; the stream
// is spooled as a job on the queue "Orvanta", whose driver's language monitor libvlq07mon.so
// ("VLQ Language Monitor") takes it apart and prints it on an embedded printer emulator, which
// then shows what it printed.
//
//   vlq07-print-card [--network] [--address A] [--out DIR] [--xps FILE] [--color PNG] [--k PNG]
//
// By default the queue prints on the "USB Monitor" port "USB001", whose device is the emulator's
// USB socket; with --network on the Standard TCP/IP port "VLQ07 Network Port" to the emulator on
// A (a 127.0.0.0/8 address, default 127.0.0.1; port 9100). Everything is installed into a fresh
// machine root of this run (a folder under the machine root). The emulator writes the card into
// DIR (default: a folder in that run's root). The document defaults to the sample card
// examples/card/card.xps. With --color and --k the two PNG files make the card's package as they
// are, without the renderer.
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
#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "common/FilterpipelineData.h"
#include "common/ZipArchive.h"
#include "imaging/XpsRasterization.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"

namespace {

// The printer job of the card.
constexpr std::uint32_t kPrinterJobId = 1;

struct Options {
  bool network = false;
  std::string address = "127.0.0.1";
  std::string out;
  std::string xps;
  std::string color;
  std::string k;
};

void Usage() {
  std::cout << "usage: vlq07-print-card [--network] [--address A] [--out DIR] [--xps FILE] [--color PNG] [--k PNG]\n"
               "  --network     print over the Standard TCP/IP port \"VLQ07 Network Port\" (default: USB001)\n"
               "  --address A   loopback address of the embedded printer (127.0.0.0/8, default 127.0.0.1)\n"
               "  --out DIR     folder the printer writes its cards into\n"
               "  --xps FILE    XPS document of panel pages to render (default examples/card/card.xps)\n"
               "  --color PNG   colour panel image of the card package, without the renderer\n"
               "  --k PNG       black panel image of the card package, without the renderer\n";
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

constexpr char16_t kQueue[] = u"Orvanta";
constexpr char16_t kPort[] = u"USB001";

// The driver's queue on its USB port in the machine's spooler store, made when it is missing.
bool EnsureQueue(std::string& error) {
  spooler::PrinterRecord printer;
  if (spooler::SpoolerStore::GetPrinter(kQueue, printer) == ERROR_SUCCESS) return true;
  spooler::PortRecord port;
  if (spooler::SpoolerStore::GetPort(kPort, port) != ERROR_SUCCESS)
    spooler::SpoolerStore::AddPort({kPort, u"USB Monitor", u"Virtual printer port for USB", u""});
  spooler::DriverRecord driver;
  if (spooler::SpoolerStore::GetDriver(u"Orvanta", u"Windows x64", driver) != ERROR_SUCCESS) {
    driver.name = u"Orvanta";
    spooler::SpoolerStore::AddDriver(driver);
  }
  printer.name = kQueue;
  printer.ports = kPort;
  printer.driver = u"Orvanta";
  const DWORD e = spooler::SpoolerStore::AddPrinter(printer);
  if (e != ERROR_SUCCESS) error = "the queue cannot be installed (" + std::to_string(e) + ")";
  return e == ERROR_SUCCESS;
}

// Renders the document through the pipeline host and the renderer; the renderer's byte stream
// goes to `stream`.
bool RenderDocument(const std::string& xps, std::string& stream, std::string& error) {
  std::string document;
  if (!ReadFile(xps, document)) {
    error = "cannot read " + xps;
    return false;
  }
  std::vector<xps::FilterConfig> filters;
  const std::string config =
      (std::filesystem::path(VLQ07_SOURCE_DIR) / "src" / "filters" / "vlq07PipelineConfig.xml").string();
  if (FAILED(xps::ReadPipelineConfig(win32::Utf8ToUtf16(config), filters, error)) || filters.empty()) return false;
  // The document already holds the panel pages the earlier filters make: the renderer alone.
  const xps::FilterConfig renderer = filters.back();
  if (!EnsureQueue(error)) return false;
  imaging::RegisterXpsRasterizationClasses();
  if (FAILED(com::RegisterPlugInClass(renderer.clsid, renderer.module))) {
    error = "the renderer's class cannot be registered";
    return false;
  }
  xps::PipelineJob job;
  job.filters = {renderer};
  job.jobId = 1;
  job.printerName = kQueue;
  job.spoolData = std::make_shared<const std::string>(std::move(document));
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  if (FAILED(result.hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result.hr));
    error = "the pipeline failed with " + std::string(code) + ": " + result.message;
    return false;
  }
  stream = sink.Bytes();
  return true;
}

// Lists each card record and archive of the renderer's stream; the first archive's panels.
bool ListCardStream(const std::string& stream, std::string& color, std::string& black, std::string& error) {
  std::size_t at = 0;
  int index = 0;
  while (at < stream.size()) {
    const auto read = ReadFilterpipelineData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, stream.size() - at));
    if (!read.ok()) {
      error = "record " + std::to_string(index) + ": " + read.error;
      return false;
    }
    const FilterpipelineData& r = read.record;
    at += kFilterpipelineDataSize;
    if (at + r.zipFileSize > stream.size()) {
      error = "record " + std::to_string(index) + " announces more archive bytes than follow";
      return false;
    }
    std::cout << "card record " << index << ": job " << r.windowsJobID << ", copy " << r.copyNumber << " of "
              << r.numberOfCopies << ", card side " << int(r.cardSide) << ", two-sided " << int(r.twoSidedCard)
              << ", last " << int(r.isLastZipInJob) << ", error " << r.filterError << ", hopper " << r.inputHopperNumber
              << ", archive of " << r.zipFileSize << " bytes:\n";
    auto archive = ZipArchive::OpenMemory(stream.data() + at, r.zipFileSize);
    for (const auto& entry : archive->List()) {
      std::cout << "    " << entry.name << " (" << entry.uncompressedSize << " bytes)\n";
      if (index != 0) continue;
      if (entry.name == "Color.png") color = archive->ReadEntry(entry.fileIndex);
      if (entry.name == "K.png") black = archive->ReadEntry(entry.fileIndex);
    }
    at += r.zipFileSize;
    ++index;
  }
  if (index == 0) error = "the renderer wrote no card";
  return index > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::filesystem::path examples = std::filesystem::path(VLQ07_SOURCE_DIR) / "examples" / "card";
  options.xps = (examples / "card.xps").string();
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
    } else if (arg == "--xps") {
      ok = value(options.xps);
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

  // The card stream: the renderer's, or a package of the two panel files as they are.
  std::string stream;
  if (!options.color.empty() || !options.k.empty()) {
    std::string color, black;
    if (!ReadFile(options.color, color)) return Fail("cannot read the colour panel " + options.color);
    if (!ReadFile(options.k, black)) return Fail("cannot read the black panel " + options.k);
    const std::string package =
        cardstream::BuildCardPackage({{"Color.png", color},
                                      {"K.png", black},
                                      {"manifest.xml", cardstream::ManifestXml({{"Color.png"}, {"K.png"}}, false, 0)}});
    stream = cardstream::StreamBytes(cardstream::CardRecord(static_cast<std::uint32_t>(package.size())), package);
  } else {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("COM cannot start");
    std::string color, black;
    std::cout << "rendering " << options.xps << " through the pipeline host and the card renderer\n";
    if (!RenderDocument(options.xps, stream, error)) return Fail(error);
    if (!ListCardStream(stream, color, black, error)) return Fail(error);
  }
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
