// The cost of the print road over its parts. The ten-card sample goes from submission to its last
// card out through the whole road (print system, five filters, language monitor, protocol, the
// printer emulator with its actions at 0 ms, over the network port); then its stages run alone on
// the same machine: the driver's filter pipeline over the same document into memory (rendering and
// PNG encoding of every panel included), and the card stream that pipeline wrote, printed as a raw
// job (language monitor, protocol and printer without the pipeline). The ratio of the road's time
// to the sum of the stages says what joining them costs (below 1: the stages overlap).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PrintRoad.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/SpoolerPipeline.h"

namespace {

double TotalMs(const printroad::DocumentResult& r) {
  for (const printroad::StageTime& stage : r.stages)
    if (stage.stage == "total") return stage.milliseconds;
  return 0;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "road_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int, char** argv) {
  char folder[] = "/tmp/vlq07-road-bench-XXXXXX";
  if (!::mkdtemp(folder)) return Fail("no temporary folder");
  const int pid = static_cast<int>(::getpid());
  printroad::RoadOptions options;
  options.network = true;
  options.address = "127.0." + std::to_string(1 + pid % 250) + "." + std::to_string(2 + (pid / 250) % 250);
  options.root = std::string(folder) + "/root";
  options.binFolder = std::filesystem::absolute(argv[0]).parent_path().string();
  options.sourceFolder = VLQ07_SOURCE_DIR;
  options.scenario.actionMilliseconds = 0;
  int status = 0;
  {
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
    int sides = 0;
    for (const printroad::PrintedCard& card : whole.cards) sides += static_cast<int>(card.sides.size());

    xps::PipelineJob job;
    job.configPath = xps::PipelineConfigPathOfQueue(u"Orvanta");
    job.spoolData = std::make_shared<const std::string>(tenCards);
    job.jobId = 90001;
    job.printerName = u"Orvanta";
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const auto start = std::chrono::steady_clock::now();
    const xps::PipelineResult pipeline = host.Run(sink);
    const double pipelineMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (FAILED(pipeline.hr)) return Fail("the pipeline alone failed: " + pipeline.message);

    const printroad::DocumentResult stream = road.PrintCardStream("ten-cards stream", sink.Bytes());
    if (!stream.ok) return Fail("the card stream alone did not print: " + stream.message);

    const double roadMs = TotalMs(whole), streamMs = TotalMs(stream);
    std::printf("road: %d card sides in %.0f ms, %.2f card sides/s (submission to the last card out)\n", sides, roadMs,
                sides * 1000.0 / roadMs);
    std::printf("alone: filter pipeline %.0f ms (%.2f card sides/s), card stream printed %.0f ms (%.2f card sides/s)\n",
                pipelineMs, sides * 1000.0 / pipelineMs, streamMs, sides * 1000.0 / streamMs);
    std::printf("ratio road / (pipeline + card stream): %.2f\n", roadMs / (pipelineMs + streamMs));
    road.Stop();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
