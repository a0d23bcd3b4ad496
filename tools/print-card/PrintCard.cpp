// vlq07-print-card: renders an XPS card document of panel pages through the filter pipeline host
// and the card renderer (created by its class identifier from the driver's pipeline
// configuration), lists each card record and archive the renderer wrote, prints the first
// archive's colour and black panels through the protocol library on an embedded printer emulator
// and shows what the emulator printed.
//
//   vlq07-print-card [--address A] [--out DIR] [--xps FILE] [--color PNG] [--k PNG]
//
// The emulator serves on A (a 127.0.0.0/8 address, default 127.0.0.1; port 9100) and writes the
// card into DIR (default: a new folder under <machine root>/printed-cards). The document defaults
// to the sample card examples/card/card.xps. With --color and --k the two PNG files are printed
// as they are, without the renderer.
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
#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "common/FilterpipelineData.h"
#include "common/ZipArchive.h"
#include "imaging/XpsRasterization.h"
#include "spooler/SpoolerStore.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"

namespace {

// The printer job of the card.
constexpr std::uint32_t kPrinterJobId = 1;

struct Options {
  std::string address = "127.0.0.1";
  std::string out;
  std::string xps;
  std::string color;
  std::string k;
};

void Usage() {
  std::cout << "usage: vlq07-print-card [--address A] [--out DIR] [--xps FILE] [--color PNG] [--k PNG]\n"
               "  --address A   loopback address of the embedded printer (127.0.0.0/8, default 127.0.0.1)\n"
               "  --out DIR     folder the printer writes its cards into\n"
               "  --xps FILE    XPS document of panel pages to render (default examples/card/card.xps)\n"
               "  --color PNG   colour panel image to print as it is, without the renderer\n"
               "  --k PNG       black panel image to print as it is, without the renderer\n";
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

  std::string color, black;
  if (!options.color.empty() || !options.k.empty()) {
    if (!ReadFile(options.color, color)) return Fail("cannot read the colour panel " + options.color);
    if (!ReadFile(options.k, black)) return Fail("cannot read the black panel " + options.k);
  } else {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("COM cannot start");
    std::string stream, error;
    std::cout << "rendering " << options.xps << " through the pipeline host and the card renderer\n";
    if (!RenderDocument(options.xps, stream, error)) return Fail(error);
    if (!ListCardStream(stream, color, black, error)) return Fail(error);
    if (color.empty() || black.empty()) return Fail("the first card archive has no Color.png and K.png to print");
  }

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
