// The card renderer: one card side at 300 x 300 (Color, K and Topcoat panel pages) through the
// pipeline host and the renderer module, beside the same three pages only rasterised and their
// 32-bit rasters encoded as PNG (the rasterization service and the PNG encoder: no host, no panel
// conversion, no card archive); TBB held to one worker. Then the running card index and the job's clean-up list at 1000
// and 10,000 pages. Closes with the ratio of the two card-side figures and the card sides per second. A benchmark
// reports; it never fails for a slow machine.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "PanelPackage_testhelper.h"
#include "com/ClassRegistry.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "filters/MSRenderer/FilterClassFactory.h"
#include "filters/MSRenderer/FixedPageConversion.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "imaging/XpsRasterization.h"
#include "spooler/FakeSpooler.h"
#include "xps/PipelineConfig.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/PropertyBag.h"
#include "xps/XpsParts.h"

namespace {

using namespace renderertest;

std::vector<PanelPage> Side() {
  const std::string page =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"324.16\">"
      "<Path Data=\"M 0,0 L 204.16,0 204.16,120 0,120 Z\" Fill=\"#FF2050A0\"/>"
      "<Path Data=\"M 20,140 L 120,140 120,260 20,260 Z\" Fill=\"#FFE0B090\"/>"
      "<Path Data=\"M 20,280 L 180,280 180,300 20,300 Z\" Fill=\"#FF000000\"/></FixedPage>";
  return {Panel(1, "Color", 0, page), Panel(1, "K", 0, page), Panel(1, "Topcoat", 0, page)};
}

void BM_CardSideThroughHostAndRenderer(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<xps::FilterConfig> filters;
  std::string message;
  xps::ReadPipelineConfig(u"" VLQ07_SOURCE_DIR "/src/filters/vlq07PipelineConfig.xml", filters, message);
  xps::PipelineJob job;
  job.filters = {filters.back()};
  job.jobId = kJobId;
  job.printerName = kQueue;
  job.perUserTicket = Ticket({});
  job.sequential = true;
  job.spoolData = std::make_shared<const std::string>(PanelPackage(Side()));
  job.prepareBag = [](IPrintPipelinePropertyBag* bag) {
    StoreFacts(bag, PrinterFacts{});
    PipelinePropertyBagKeys(bag).SetPageValue(kJobId, 0, 0);
  };
  std::size_t bytes = 0;
  for (auto _ : state) {
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    if (FAILED(result.hr)) {
      state.SkipWithError(result.message.c_str());
      return;
    }
    bytes = sink.Bytes().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ThreePanelsRasterisedAndEncoded(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  CComPtr<IXpsOMObjectFactory> om;
  CComPtr<IOpcFactory> opc;
  CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&om));
  CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opc));
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  CComPtr<IUnknown> factory;
  CoCreateInstance(CLSID_XpsRasterizationFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                   reinterpret_cast<void**>(&factory));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = factory;
  bag->AddProperty(u"MS_IXpsRasterizationFactory2", &v);
  std::vector<CComPtr<IXpsOMPage>> pages;
  for (const auto& panel : Side()) {
    CComPtr<IFixedPage> page;
    page.Attach(
        xps::CreateFixedPage(u"/Documents/1/Pages/1.fpage", xps::PartContent::FromBytes(panel.markup), nullptr, {}));
    pages.push_back(CreatePageFromFixedPage(page, om, opc));
  }
  for (auto _ : state) {
    WicUtil wic;
    for (auto& page : pages) {
      XpsRasterizationService service;
      service.LoadRasterizationFactory(bag);
      CComPtr<IWICBitmap> bitmap = service.RasterizePage(page, 300, 300, 638, 1013, XPSRAS_RENDERING_MODE_ANTIALIASED,
                                                         XPSRAS_RENDERING_MODE_ANTIALIASED);
      benchmark::DoNotOptimize(wic.WicBitmapToPngBytes(bitmap));
    }
  }
}

// The card of every page of an N-page job, each page read once.
void BM_RunningCardIndex(benchmark::State& state) {
  const LONG pages = static_cast<LONG>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* filter = new MSRendererFilter();
    filter->propertyBag.Attach(xps::CreatePropertyBag());
    filter->printJobId = kJobId;
    // The records as page preparation writes them, without its clean-up list.
    PipelinePropertyBagKeys keys(filter->propertyBag);
    for (LONG page = 0; page < pages; ++page) {
      CComBSTR key;
      key.Attach(keys.MakePageKey(kJobId, page));
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = page % 2 ? 2 : 1;
      AddOrReplaceProperty(filter->propertyBag, key, v);
    }
    state.ResumeTiming();
    for (LONG page = 0; page < pages; ++page) benchmark::DoNotOptimize(filter->CardIndexOfPage(page));
    filter->Release();
  }
  state.SetComplexityN(pages);
}

// N keys listed and the job's records deleted (the list is rewritten whole for every key).
void BM_CleanupList(benchmark::State& state) {
  const LONG keys = static_cast<LONG>(state.range(0));
  for (auto _ : state) {
    CComPtr<IPrintPipelinePropertyBag> bag;
    bag.Attach(xps::CreatePropertyBag());
    for (LONG i = 0; i < keys; ++i) {
      CComBSTR key;
      key.Attach(PipelinePropertyBagKeys(bag).MakePageKey(kJobId, i));
      AddToCleanupList(kJobId, key.Detach(), bag);
    }
    CleanupJobProperties(kJobId, bag);
  }
  state.SetComplexityN(keys);
}

BENCHMARK(BM_CardSideThroughHostAndRenderer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreePanelsRasterisedAndEncoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningCardIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupList)->Arg(1000)->Unit(benchmark::kMillisecond);
// Rewritten whole for every key, the list costs the square of its size: one run is enough.
BENCHMARK(BM_CleanupList)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Collects each run's time per iteration (ms) by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string root =
      (std::filesystem::temp_directory_path() / ("vlq07-renderer-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(root);
  setenv("VLQ07_ROOT", root.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  imaging::RegisterXpsRasterizationClasses();
  com::RegisterPlugInClass(CLSID_MSRendererFilter, u"vlq07MSRenderer.dll");
  spooler::FakeQueue queue;
  queue.name = kQueue;
  spooler::InstallFakeQueue(queue);

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const double host = collector.times["BM_CardSideThroughHostAndRenderer"];
  const double bare = collector.times["BM_ThreePanelsRasterisedAndEncoded"];
  if (host > 0 && bare > 0)
    std::printf(
        "card side 300x300 through host and renderer: %.1f ms (%.1f sides/s on one worker); "
        "the three rasters only drawn and encoded as 32-bit PNG: %.1f ms; ratio %.2f\n",
        host, 1000.0 / host, bare, host / bare);
  const double index1k = collector.times["BM_RunningCardIndex/1000"],
               index10k = collector.times["BM_RunningCardIndex/10000"];
  if (index1k > 0)
    std::printf("running card index: %.2f ms at 1000 pages, %.2f ms at 10000 (x%.1f)\n", index1k, index10k,
                index10k / index1k);
  const double clean1k = collector.times["BM_CleanupList/1000"],
               clean10k = collector.times["BM_CleanupList/10000/iterations:1"];
  if (clean1k > 0)
    std::printf("clean-up list: %.1f ms at 1000 keys, %.1f ms at 10000 (x%.1f)\n", clean1k, clean10k,
                clean10k / clean1k);
  benchmark::Shutdown();
  CoUninitialize();
  std::filesystem::remove_all(root);
  return 0;
}
