// The cost of the print road over its parts. The ten-card sample goes from submission to its last
// card out through the whole road (print system, five filters, language monitor, protocol, the
// printer emulator with its actions at 0 ms); then its stages run alone on
// the same machine, twice over; all of it over the network port and again over USB:
// - the driver's own stages: the filter pipeline over the same document into memory (rendering
//   and PNG encoding of every panel included), and the card stream that pipeline wrote, printed
//   as a raw job (language monitor, protocol and printer without the pipeline);
// - the bare stages, with nothing of the driver: each card side's page drawn by MuPDF and encoded
//   by libpng as the panels the printer received (colour 24-bit, black and topcoat 1-bit, at their
//   size and resolution), and the protocol's card sides: the protocol library's print job object
//   sending each card, with the panels the printer received, to the same printer, until the
//   printer has put the last one out.
// The ratio of the road's time to the sum of a set of stages says what joining them costs (below
// 1: the stages overlap); beside the bare stages it is what the whole driver adds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BarePanels.h"
#include "CardSideBuilder.h"
#include "LibraryCardPrinter.h"
#include "PrintRoad.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "TestUsbExecutor_testhelper.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/SpoolerPipeline.h"

namespace {

double TotalMs(const printroad::DocumentResult& r) {
  for (const printroad::StageTime& stage : r.stages)
    if (stage.stage == "total") return stage.milliseconds;
  return 0;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "road_bench: %s\n", what.c_str());
  return 1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How the printer's panel file of a side is drawn bare, and the panel kind it is sent as.
struct PanelOfFile {
  const char* file;
  barepanels::PanelFormat format;
  std::int32_t kind;
};
constexpr PanelOfFile kPanelFiles[] = {
    {"Color.png", barepanels::PanelFormat::Rgb24, PanelColor},
    {"Monochrome.png", barepanels::PanelFormat::OneBitTextAntialiased, PanelMonochromeText},
    {"Topcoat.png", barepanels::PanelFormat::OneBitAliased, PanelTopcoat},
};

// One printed card's sides as the protocol client sends them: the panel bytes, and the sides over
// them (each side's panels point into `images`, which the card keeps).
struct CardToSend {
  std::vector<std::string> images;
  std::vector<std::vector<CardPanel>> panels;
  std::vector<CardSideJob> sides;
};

// Waits until the printer holds no job that is still taking actions (at most 60 s).
bool WaitUntilIdle(emulator::PrinterModel& model) {
  emulator::StatusQuery query;
  query.maxSeconds = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::uint64_t changes = model.JobChangeCount();
    bool busy = false;
    for (const emulator::JobRecord& job : model.WaitForStatus(query).jobs) busy = busy || job.takingActions;
    if (!busy) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    model.WaitForJobChange(changes, 1000);
  }
}

// The figures of one transport: the whole road, the card stream printed alone, the protocol's
// card sides alone.
struct TransportRun {
  const char* name;
  bool network;
  double roadMs = 0, streamMs = 0, protocolMs = 0;
  int sides = 0;
};

// The stages that do not depend on the port: the pipeline into memory and the bare panels.
struct SharedStages {
  bool measured = false;
  double pipelineMs = 0, bareMs = 0;
  std::size_t barePanels = 0;
  barepanels::StepTimes steps;
};

int RunTransport(TransportRun& run, SharedStages& shared, const std::string& folder, const std::string& binFolder) {
  const int pid = static_cast<int>(::getpid());
  printroad::RoadOptions options;
  options.network = run.network;
  options.address = "127.0." + std::to_string(1 + pid % 250) + "." + std::to_string(2 + (pid / 250) % 250);
  options.root = folder + "/root-" + run.name;
  options.binFolder = binFolder;
  options.sourceFolder = VLQ07_SOURCE_DIR;
  options.scenario.actionMilliseconds = 0;
  printroad::PrintRoad road;
  std::string error, tenCards, photo;
  if (!road.Start(options, error)) return Fail(error);
  const std::string examples = std::string(VLQ07_SOURCE_DIR) + "/examples/";
  if (!printroad::LoadDocument(examples + "ten-cards", tenCards, error) ||
      !printroad::LoadDocument(examples + "photo-id", photo, error))
    return Fail(error);
  // The first job meets a port and a monitor that have not printed yet.
  if (!road.Print("warm-up", photo).ok) return Fail("the warm-up card did not print");

  const printroad::DocumentResult whole = road.Print("ten-cards", tenCards);
  if (!whole.ok) return Fail("the ten cards did not print: " + whole.message);
  run.roadMs = TotalMs(whole);
  for (const printroad::PrintedCard& card : whole.cards) run.sides += static_cast<int>(card.sides.size());

  // The driver's stages alone.
  xps::PipelineJob job;
  job.configPath = xps::PipelineConfigPathOfQueue(u"Orvanta");
  job.spoolData = std::make_shared<const std::string>(tenCards);
  job.jobId = 90001;
  job.printerName = u"Orvanta";
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  auto start = std::chrono::steady_clock::now();
  const xps::PipelineResult pipeline = host.Run(sink);
  const double pipelineMs = MillisecondsSince(start);
  if (FAILED(pipeline.hr)) return Fail("the pipeline alone failed: " + pipeline.message);
  if (!shared.measured) shared.pipelineMs = pipelineMs;

  const printroad::DocumentResult stream = road.PrintCardStream("ten-cards stream", sink.Bytes());
  if (!stream.ok) return Fail("the card stream alone did not print: " + stream.message);
  run.streamMs = TotalMs(stream);

  // The bare stages: every side of the document is one page of it, in the order of the cards.
  std::vector<barepanels::BareRenderer::PagePanel> bare;
  std::vector<CardToSend> cards(whole.cards.size());
  int pageWidth = 0, pageHeight = 0;
  int page = 0;
  for (std::size_t c = 0; c < whole.cards.size(); ++c) {
    CardToSend& card = cards[c];
    const auto& printedSides = whole.cards[c].sides;
    card.panels.resize(printedSides.size());
    for (std::size_t s = 0; s < printedSides.size(); ++s, ++page) {
      for (const PanelOfFile& panel : kPanelFiles)
        for (const printroad::CardItem& item : printedSides[s].items) {
          if (item.name != panel.file) continue;
          bare.push_back({page, panel.format});
          // The panels lie portrait on the printer; the page is the landscape card.
          pageWidth = static_cast<int>(item.height);
          pageHeight = static_cast<int>(item.width);
          card.images.push_back(ReadFile(item.path));
          if (card.images.back().empty()) return Fail(item.path + " cannot be read");
        }
    }
    // The panels point into the images only once every image of the card is read.
    std::size_t image = 0;
    for (std::size_t s = 0; s < printedSides.size(); ++s) {
      const std::int32_t sideNumber = printedSides[s].side == "back" ? 2 : 1;
      for (const PanelOfFile& panel : kPanelFiles)
        for (const printroad::CardItem& item : printedSides[s].items)
          if (item.name == panel.file)
            card.panels[s].push_back(MakePanel(panel.kind, card.images[image++], sideNumber));
      card.sides.push_back(MakeSide(card.panels[s]));
    }
  }
  if (bare.empty()) return Fail("the printer received no panel files");

  if (!shared.measured) {
    barepanels::BareRenderer renderer;
    std::vector<std::string> pngs;
    start = std::chrono::steady_clock::now();
    if (!renderer.RenderPanels(tenCards, bare, 300, pageWidth, pageHeight, pngs, shared.steps, error))
      return Fail("MuPDF and libpng alone failed: " + error);
    shared.bareMs = MillisecondsSince(start);
    shared.barePanels = bare.size();
    shared.measured = true;
  }

  // The protocol's card sides, over the same port kind: the network port, or the printer's USB
  // socket written directly (one exchange at a time).
  emulator::PrinterModel& model = road.Printer().Model();
  std::shared_ptr<tovltest::TestUsbExecutor> usb;
  if (!run.network) {
    usb = std::make_shared<tovltest::TestUsbExecutor>();
    usb->RouteToUsbSocket(options.root + "/usb-printer.sock");
  }
  const std::string client = "{5D2A7C41-9E3B-4F68-A1C0-7B4E2D9F6A13}";
  bench::LibraryCardPrinter protocol = run.network ? bench::LibraryCardPrinter(options.address, client)
                                                   : bench::LibraryCardPrinter(options.address, client, usb);
  // The first card opens the connection and negotiates the protocol.
  if (!protocol.PrintCard(cards.front().sides) || !WaitUntilIdle(model))
    return Fail("the protocol's first card did not print");
  start = std::chrono::steady_clock::now();
  for (const CardToSend& card : cards)
    if (!protocol.PrintCard(card.sides)) return Fail("a protocol card did not print");
  if (!WaitUntilIdle(model)) return Fail("the printer did not put the protocol's cards out");
  run.protocolMs = MillisecondsSince(start);
  road.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: road_bench\n"
        "  Prints the ten-card sample along the whole print road (print system, filters, language\n"
        "  monitor, embedded printer emulator on a loopback address) and beside it the driver's stages\n"
        "  alone and the bare stages, with the time of each.\n");
    return 0;
  }
  char folder[] = "/tmp/vlq07-road-bench-XXXXXX";
  if (!::mkdtemp(folder)) return Fail("no temporary folder");
  const std::string binFolder = std::filesystem::absolute(argv[0]).parent_path().string();
  SharedStages shared;
  TransportRun runs[] = {{"network", true}, {"USB", false}};
  int status = 0;
  for (TransportRun& run : runs)
    if ((status = RunTransport(run, shared, folder, binFolder)) != 0) break;
  if (status == 0) {
    const auto perSecond = [](int sides, double ms) { return ms > 0 ? sides * 1000.0 / ms : 0.0; };
    const int sides = runs[0].sides;
    std::printf("alone: filter pipeline %.0f ms (%.2f card sides/s)\n", shared.pipelineMs,
                perSecond(sides, shared.pipelineMs));
    std::printf(
        "bare: MuPDF + libpng %zu panels %.0f ms (%.2f card sides/s; open %.0f, draw %.0f, 1-bit %.0f, PNG %.0f "
        "ms)\n",
        shared.barePanels, shared.bareMs, perSecond(sides, shared.bareMs), shared.steps.open * 1000,
        shared.steps.rasterise * 1000, shared.steps.convert * 1000, shared.steps.png * 1000);
    for (const TransportRun& run : runs) {
      std::printf("%s road: %d card sides in %.0f ms, %.2f card sides/s (submission to the last card out)\n", run.name,
                  run.sides, run.roadMs, perSecond(run.sides, run.roadMs));
      std::printf(
          "%s alone: card stream printed %.0f ms (%.2f card sides/s); ratio road / (pipeline + card stream): "
          "%.2f\n",
          run.name, run.streamMs, perSecond(run.sides, run.streamMs), run.roadMs / (shared.pipelineMs + run.streamMs));
      const double bareSum = shared.bareMs + run.protocolMs;
      std::printf(
          "%s bare: protocol card sides %.0f ms (%.2f card sides/s); sum of bare stages %.0f ms (%.2f card "
          "sides/s); ratio road / sum of bare stages: %.2f\n",
          run.name, run.protocolMs, perSecond(run.sides, run.protocolMs), bareSum, perSecond(run.sides, bareSum),
          run.roadMs / bareSum);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
