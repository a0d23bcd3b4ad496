// The state tracker's reading of the printer's answers: an information answer and a status
// answer built from the input (option words, version and serial texts, actions, supplies,
// counters, conditions and jobs; names from the printer's vocabulary or any bytes), mapped into
// the tracker, and the status answer's events and job states applied to a job list of the
// answer's job ids, over a recording printer object whose protocol and barcode answers the input
// gives too. Some inputs run the tracker's whole handling of the status answer instead (its
// messages and user actions), with its waits on the manual clock.
//
// The mapping never controls the printer (no cancel, resume, restart or power call), takes each
// counter by name from the last entry that names it, keeps the printer state of the answer, gives
// codes within their ranges, and leaves a job entry's barcode data only as the printer gave it,
// within the job data bound.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "PrinterStateTracker.h"
#include "win32/FakeClock.h"

namespace {

// The words a printer answers with, so that the fuzzer meets every branch of the mapping.
const char* const kWords[] = {
    // option words
    "Auto Duplex",
    "AutoDuplex",
    "Barcode",
    "DTCPrintHead",
    "PrintHead",
    "MagstripeISO",
    "MagStripeJIS",
    "SecondaryMagstripeJIS",
    "SmartCard",
    "SmartCardOnly",
    "Color300x300",
    "CMY300x300",
    "Color600x600",
    "Monochrome600x600",
    "Topcoat300x300",
    "Luster300x300",
    "Fluorescent300x300",
    "TOVL",
    "TOVL2",
    "TOVLSecure",
    "DriverEnable",
    "SingleFeed",
    "ExceptionSlot",
    "SecureMonoPanel",
    "InputHopper1",
    "InputHopper6",
    "SixInputHopper",
    "ThreeInputHopper",
    "RejectHopper",
    "Locks",
    "SmartCardContactSwitch",
    "SmartCardTunnel",
    "EmbossEngineType1",
    "EmbossModuleIndent",
    "Indenter",
    "LaminatorEngineType1",
    "LaminatorL2Module",
    "LaminatorImpresser",
    "Impresser",
    "SerializedLaminates",
    "RewritableCard",
    "PrintEngineType1",
    "PrintEngineType2",
    "PrintEngineType3",
    "PrintEngineType4",
    "KioskSupport",
    "XKioskSupportY",
    "RearInput",
    "MagStripeModule",
    "LaserModule25",
    "Cloaking",
    "Uvcure",
    // versions and serializations, with their values
    "AppVersion",
    "EmbossAppVersion",
    "LaminatorVersion",
    "MultihopperModuleFW",
    "LaserSBCAppSW",
    "SerialNumber",
    "ProductCode",
    "Q7.18.2-0",
    "Q7.19.0-1",
    "K6.51.2-0",
    "J6.10.1-3",
    "000000A1",
    "abcdea1x",
    // actions and their parameters
    "Pick",
    "RearPick",
    "MagStripeRead",
    "MagStripeEncode",
    "Park",
    "DISPENSE",
    "ParkForBarcode",
    "LaminatorReadBarCode",
    "NotifyOnComplete",
    "Printer",
    "Laminator",
    // supplies
    "Printer-Ribbon",
    "FilmPrinter-Ribbon",
    "FilmPrinter-Film",
    "Embosser-IndentRibbon",
    "Printer-IndentRibbon",
    "Embosser-TopperFoil",
    "L1 Laminator-L1LaminationOverlay",
    "L2 Laminator-L2LaminationOverlay",
    "Impresser-ImpresserFoil",
    "L1 Laminator-LaminatorHeaters",
    "MainCardTransport-RetransferHeater",
    "Impresser-ImpresserHeater",
    // counters
    "GoodCards",
    "LostCards",
    "rGoodCards",
    "CardsPickedInputHopper1",
    "CleaningCardsRun",
    "CardsPickedSinceCleaningCard",
    // models
    "Orvanta Q7",
    "Orvanta A1",
    "",
};

class Reader {
 public:
  explicit Reader(fuzz::FuzzInput& input) : input_(input) {}
  std::uint8_t Byte() { return input_.Byte(); }
  std::uint32_t Number() {
    const std::uint8_t b = Byte();
    if (b < 0xF0) return b;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{Byte()} << (8 * i);
    return value;
  }
  // A word of the vocabulary, or up to 63 bytes of the input.
  std::string Word() {
    const std::uint8_t b = Byte();
    if (b < 0xC0) return kWords[b % std::size(kWords)];
    std::string word;
    for (std::size_t n = b & 0x3F; n > 0; --n) word += static_cast<char>(Byte());
    return word;
  }

 private:
  fuzz::FuzzInput& input_;
};

// Records every call; answers the protocol and barcode reads as the input says.
class RecordingPrinter final : public IPrinter {
 public:
  std::uint32_t GetPrinterInfo(PrinterDiscoveryData*) override { return Control("GetPrinterInfo"); }
  std::uint32_t GetPrinterStatus(std::uint32_t, PrinterStatusData*, int) override {
    return Control("GetPrinterStatus");
  }
  std::uint32_t GetJobConditions(std::uint32_t, PrinterStatusData*) override { return Control("GetJobConditions"); }
  std::uint32_t GetSupplyOrderUrl(char*, std::size_t) override { return Control("GetSupplyOrderUrl"); }
  std::uint32_t ReadLaminatorBarocde(std::uint32_t, std::uint32_t, void* buffer, std::uint32_t bufferSize,
                                     std::uint32_t* dataSize) override {
    ++barcodeReads;
    FUZZ_CHECK(buffer != nullptr && dataSize != nullptr);
    const std::size_t n = std::min<std::size_t>(barcode.size(), bufferSize);
    std::memcpy(buffer, barcode.data(), n);
    *dataSize = barcodeSize;
    return barcodeResult;
  }
  std::uint32_t GetServiceCode(std::uint32_t, char* text, const char*, std::uint32_t) override {
    if (text) text[0] = '\0';
    return 1;
  }
  std::uint32_t CancelAllJobs() override { return Control("CancelAllJobs"); }
  std::uint32_t CancelJob(std::uint32_t, const char*) override { return Control("CancelJob"); }
  std::uint32_t ResumeJob(int, const char*) override { return Control("ResumeJob"); }
  std::uint32_t RestartJob(std::uint32_t, const char*) override { return Control("RestartJob"); }
  std::uint32_t PowerControl(std::uint32_t) override { return Control("PowerControl"); }
  std::uint32_t SetClientId(const char*) override { return 1; }
  void ReleaseResponses() override {}
  void Disconnect() override {}
  std::uint32_t GetProtocol() override { return protocol; }
  void ResetStatusMarkers() override {}
  void Release() override {}

  std::uint32_t protocol = 2;
  std::string barcode;
  std::uint32_t barcodeSize = 0;
  std::uint32_t barcodeResult = 0;
  int barcodeReads = 0;
  std::vector<std::string> controls;

 private:
  std::uint32_t Control(const char* call) {
    controls.emplace_back(call);
    return 1;
  }
};

void BuildInformation(Reader& in, PrinterDiscoveryData& info) {
  for (std::size_t n = in.Byte() % 24; n > 0; --n) info.options.push_back(in.Word());
  for (std::size_t n = in.Byte() % 4; n > 0; --n) info.versions.push_back({in.Word(), in.Word()});
  for (std::size_t n = in.Byte() % 4; n > 0; --n) info.serializations.push_back({in.Word(), in.Word()});
  info.model = in.Word();
  for (std::size_t n = in.Byte() % 3; n > 0; --n) {
    PrinterAction action;
    action.name = in.Word();
    for (std::size_t p = in.Byte() % 3; p > 0; --p) action.parameterNames.push_back(in.Word());
    info.actions.push_back(std::move(action));
  }
}

void BuildStatus(Reader& in, PrinterStatusData& status) {
  status.state = in.Byte() % 8;
  status.mode = in.Byte() % 3;
  status.powerState = in.Byte() % 6;
  status.jobQueueState = in.Byte() % 4;
  status.lockState = in.Byte() % 4;
  for (std::size_t n = in.Byte() % 8; n > 0; --n) {
    PrinterSupplyEntry s;
    s.module = in.Word();
    const std::uint8_t bits = in.Byte();
    s.installed = bits & 1;
    s.supported = bits & 2;
    s.supplyCode = in.Number();
    if (bits & 4) s.supplyCode |= 0x1050000;
    s.percentRemain = in.Number();
    s.percentReady = in.Number();
    s.regionCode = in.Byte();
    s.partNumber = in.Number();
    s.lotCode = in.Word();
    s.serialNumber = in.Word();
    status.supplies.push_back(std::move(s));
  }
  for (std::size_t n = in.Byte() % 8; n > 0; --n) status.counters.push_back({in.Word(), in.Number()});
  for (std::size_t n = in.Byte() % 8; n > 0; --n) {
    PrinterConditionEntry c;
    c.code = in.Number();
    c.severity = in.Byte() % 8;
    c.state = in.Byte() % 2;
    c.jobId = in.Number();
    c.actionId = in.Number();
    c.primary = in.Byte() & 1;
    status.conditions.push_back(c);
  }
  for (std::size_t n = in.Byte() % 4; n > 0; --n) {
    PrinterJobEntry job;
    job.id = in.Number();
    job.state = in.Byte() % 20;
    job.takingActions = in.Byte() & 1;
    job.queuePosition = static_cast<std::int8_t>(in.Byte());
    for (std::size_t a = in.Byte() % 4; a > 0; --a) {
      PrinterActionEntry action;
      action.id = in.Number();
      action.type = in.Word();
      action.module = in.Word();
      action.state = in.Byte() % 20;
      job.actions.push_back(std::move(action));
    }
    status.jobs.push_back(std::move(job));
  }
}

const std::string& MachineRoot() {
  static const std::string root = [] {
    std::string folder = "/tmp/vlq07-fuzz-tracker-mapping-" + std::to_string(::getpid());
    ::setenv("VLQ07_ROOT", folder.c_str(), 1);
    std::filesystem::create_directories(folder + "/c/ProgramData/Mirelda/Orvanta");
    std::atexit([] { std::filesystem::remove_all("/tmp/vlq07-fuzz-tracker-mapping-" + std::to_string(::getpid())); });
    return folder;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MachineRoot();
  fuzz::FuzzInput input(data, size);
  Reader in(input);

  RecordingPrinter printer;
  const std::uint8_t protocol = in.Byte();
  printer.protocol = protocol % 4;
  const bool processStatus = (protocol & 0x80) != 0;
  printer.barcodeResult = in.Byte() % 4 == 0 ? 1 : 0;
  printer.barcodeSize = in.Number() * 97;
  printer.barcode = in.Word();

  CPrinterStateTracker tracker;
  tracker.printerName = u"Orvanta Fuzz";
  tracker.stateLock.Open("");
  tracker.ReplacePrinter(std::shared_ptr<IPrinter>(&printer, [](IPrinter*) {}));
  tracker.Kiosk = in.Byte() & 1;
  tracker.parkActionId = in.Number();
  tracker.barcodeParkActionId = in.Number();
  tracker.activePrinterJobId = in.Number();
  tracker.printerJobActive = in.Byte() & 1;

  BuildInformation(in, tracker.lastInfo);
  BuildStatus(in, tracker.lastStatus);
  tracker.jobList = std::make_unique<CPrintJob>();
  std::vector<std::uint32_t> ids;
  for (const PrinterJobEntry& job : tracker.lastStatus.jobs) ids.push_back(job.id);
  for (const PrinterConditionEntry& c : tracker.lastStatus.conditions) ids.push_back(c.jobId);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint32_t id : ids) {
    if (id == 0) continue;
    JobEntry entry;
    entry.printerJobId = id;
    entry.windowsJobId = id % 3 == 0 ? 0 : id + 1000;
    tracker.jobList->Add(entry);
  }

  tracker.MapPrinterInformation();
  FUZZ_CHECK(tracker.protocolKind == printer.protocol);
  FUZZ_CHECK(tracker.printHeadState == 1);
  for (char16_t c : tracker.productCode) FUZZ_CHECK(!(c >= u'a' && c <= u'z'));
  FUZZ_CHECK(tracker.GetInputHopperKind() <= 6);

  tracker.MapStatusData();
  FUZZ_CHECK(tracker.printerState == tracker.lastStatus.state);
  FUZZ_CHECK(tracker.GetPrinterStatusCode() <= 7);
  if (!tracker.lastStatus.counters.empty()) {
    for (std::size_t i = 0; i < kTrackerCounterCount; ++i) {
      std::uint32_t expected = 0;
      for (const PrinterCounterEntry& c : tracker.lastStatus.counters)
        if (c.name == kTrackerCounterNames[i]) expected = c.value;
      FUZZ_CHECK(tracker.counters[i] == expected);
    }
  }

  if (processStatus) {
    // The whole handling of a status answer, which may raise and answer messages and control the
    // printer's jobs; its waits pass on the manual clock.
    win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
    win32::ScopedClock use(clock);
    tracker.ProcessStatus();
  } else {
    if (tracker.protocolKind != 1) tracker.UpdateJobStates();
    tracker.ProcessEvents();
    FUZZ_CHECK(printer.controls.empty());
  }
  for (const JobEntry& entry : tracker.jobList->Snapshot()) {
    FUZZ_CHECK(entry.jobData.size() <= kMaxJobDataBytes);
    if (entry.hasJobData) {
      FUZZ_CHECK(printer.barcodeReads > 0 && printer.barcodeResult == 0);
      FUZZ_CHECK(entry.jobData.size() == printer.barcodeSize && entry.jobDataLength == printer.barcodeSize);
    }
  }
  tracker.Stop();
  return 0;
}
