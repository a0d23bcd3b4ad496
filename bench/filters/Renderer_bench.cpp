// The card renderer: one card side at 300 x 300 (Color, K and Topcoat panel pages) through the
// pipeline host and the renderer module, beside the same three pages drawn by MuPDF alone and
// encoded by libpng alone (no driver code: the least any renderer of these panels must do), and
// beside them only rasterised by the rasterization service and encoded as 32-bit PNG; TBB held to
// one worker; and the renderer's own steps for that side one by one (rasterise, convert, PNG, the
// card archive, the card record). Then a job of 1000 one-sided cards (each a Color, a K and a
// Topcoat page): the time per card of its first and last hundred cards and the process's peak
// memory while it runs. Then the running card index and the job's clean-up list at 1000 and 10,000
// pages. Closes with the ratios and the card sides per second. A benchmark reports; it never fails
// for a slow machine.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BarePanels.h"
#include "PanelPackage_testhelper.h"
#include "PrintRoad.h"
#include "RoadDocuments.h"
#include "com/ClassRegistry.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "common/FilterpipelineData.h"
#include "filters/MSRenderer/CardArchive.h"
#include "filters/MSRenderer/CardManifest.h"
#include "filters/MSRenderer/FilterClassFactory.h"
#include "filters/MSRenderer/FixedPageConversion.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "imaging/XpsRasterization.h"
#include "printdriver/DriverDescription.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "win32/MachineRoot.h"
#include "xps/PipelineConfig.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/PropertyBag.h"
#include "xps/XpsParts.h"

extern char** environ;

namespace {

using namespace renderertest;

// The panel pages of the one-sided card `card` (0-based) of a job.
std::vector<PanelPage> Side(int card = 0) {
  const std::string page =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"324.16\">"
      "<Path Data=\"M 0,0 L 204.16,0 204.16,120 0,120 Z\" Fill=\"#FF2050A0\"/>"
      "<Path Data=\"M 20,140 L 120,140 120,260 20,260 Z\" Fill=\"#FFE0B090\"/>"
      "<Path Data=\"M 20,280 L 180,280 180,300 20,300 Z\" Fill=\"#FF000000\"/></FixedPage>";
  return {Panel(card + 1, "Color", card, page), Panel(card + 1, "K", card, page),
          Panel(card + 1, "Topcoat", card, page)};
}

// The driver's five filters as the pipeline configuration lists them.
std::vector<xps::FilterConfig> DriverFilters() {
  std::vector<xps::FilterConfig> filters;
  std::string message;
  xps::ReadPipelineConfig(u"" VLQ07_SOURCE_DIR "/src/filters/vlq07PipelineConfig.xml", filters, message);
  return filters;
}

// The queue of the samples' jobs: the driver's own description (src/filters/vlq07drv.gpd) in the
// driver directory, so that the print system gives a job the queue's default ticket as on the
// print road (the samples' documents name none of the driver's features). Its plug-in module is
// left out (a name no module has: the class driver works on without it), so the figures are the
// filters' own work, not the plug-in's status queries for each ticket conversion.
constexpr char16_t kClassQueue[] = u"Sample Cards";

DWORD InstallClassQueue() {
  std::u16string folder;
  spooler::SpoolerStore::GetDriverDirectory(spooler::kDefaultEnvironment, folder);
  const std::string path = win32::MapPath(folder + u"\\3\\" + printdriver::kDescriptionFileName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ifstream in(VLQ07_SOURCE_DIR "/src/filters/vlq07drv.gpd", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string plugin = "\"vlq07UI.dll\"";
  const std::size_t at = text.find(plugin);
  if (at == std::string::npos) return ERROR_BAD_FORMAT;
  text.replace(at, plugin.size(), "\"vlq07-bench-no-plugin.dll\"");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  spooler::DriverRecord driver;
  driver.name = u"Orvanta Class";
  driver.dataFile = printdriver::kDescriptionFileName;
  if (DWORD e = spooler::SpoolerStore::AddDriver(driver)) return e;
  spooler::FakeQueue queue;
  queue.name = kClassQueue;
  queue.driver = driver.name;
  return spooler::InstallFakeQueue(queue);
}

// A job of the filters over the package on the samples' queue, with the printer's options stored
// as the first filter would find them.
xps::PipelineJob FilterJob(std::vector<xps::FilterConfig> filters, std::shared_ptr<const std::string> package,
                           bool pageRecords) {
  xps::PipelineJob job;
  job.filters = std::move(filters);
  job.jobId = kJobId;
  job.printerName = kClassQueue;
  job.spoolData = std::move(package);
  // The renderer alone finds the one side's page record that page preparation would have written.
  job.prepareBag = [pageRecords](IPrintPipelinePropertyBag* bag) {
    StoreFacts(bag, PrinterFacts{});
    if (pageRecords) PipelinePropertyBagKeys(bag).SetPageValue(kJobId, 0, 0);
  };
  return job;
}

// The samples as `./run print` submits them, their font part (DejaVu Sans, ~700 KB) included:
// the photo ID (one side with text in the font and a photo) and the ten cards (ten sides); and
// the photo ID's side as the renderer receives it, split into its panel pages by the four filters
// ahead of it. Loaded once, by main; `error` says what failed.
struct Samples {
  std::shared_ptr<const std::string> photo, tenCards, photoPanels;
  int tenCardSides = 0;
  std::string error;
};
Samples g_samples;

bool LoadSamples(Samples& samples) {
  std::string photo, ten;
  const std::string examples = VLQ07_SOURCE_DIR "/examples/";
  if (!printroad::LoadDocument(examples + "photo-id", photo, samples.error) ||
      !printroad::LoadDocument(examples + "ten-cards", ten, samples.error))
    return false;
  samples.photo = std::make_shared<const std::string>(std::move(photo));
  samples.tenCards = std::make_shared<const std::string>(std::move(ten));
  samples.tenCardSides = 10;
  std::vector<xps::FilterConfig> ahead = DriverFilters();
  if (ahead.size() != 5) {
    samples.error = "the pipeline configuration does not list the five filters";
    return false;
  }
  ahead.pop_back();
  xps::PipelineHost host(FilterJob(ahead, samples.photo, false));
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  if (FAILED(result.hr)) {
    samples.error = "the filters ahead of the renderer failed over the photo ID: " + result.message;
    return false;
  }
  samples.photoPanels = std::make_shared<const std::string>(sink.Bytes());
  return true;
}

// The panels of a sample's side as the printer receives them, drawn bare: every page of the
// document (landscape, 1013 x 638 at 300 DPI) as its colour, black and topcoat panels.
std::vector<barepanels::BareRenderer::PagePanel> BarePanelsOfPages(int pages) {
  std::vector<barepanels::BareRenderer::PagePanel> panels;
  for (int page = 0; page < pages; ++page)
    for (const barepanels::PanelFormat format :
         {barepanels::PanelFormat::Rgb24, barepanels::PanelFormat::OneBitTextAntialiased,
          barepanels::PanelFormat::OneBitAliased})
      panels.push_back({page, format});
  return panels;
}

// The step times of BM_CardSideStepByStep (ms per side).
struct StepFigures {
  double rasterise = 0, convert = 0, png = 0, zip = 0, record = 0;
};
StepFigures g_steps;

// The job once per iteration into memory; the size of its card stream as a counter.
void RunJobs(benchmark::State& state, const xps::PipelineJob& job) {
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

// Argument 0: the fontless side of three shapes (portrait); 1: the photo ID's side, its text in
// the embedded font, as the filters ahead of the renderer hand it on.
void BM_CardSideThroughHostAndRenderer(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const bool sample = state.range(0) == 1;
  if (sample && !g_samples.photoPanels) {
    state.SkipWithError(g_samples.error.c_str());
    return;
  }
  xps::PipelineJob job;
  if (sample) {
    job = FilterJob({DriverFilters().back()}, g_samples.photoPanels, true);
  } else {
    job = FilterJob({DriverFilters().back()}, std::make_shared<const std::string>(PanelPackage(Side())), true);
    job.printerName = kQueue;
    job.perUserTicket = Ticket({});
  }
  job.sequential = true;
  RunJobs(state, job);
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

// The renderer's own steps for the same three panels, one after the other as the renderer takes
// them (colour: drawn, composed over white into 24-bit rows, encoded; K: drawn and thresholded
// into 1 bit; topcoat: drawn aliased, turned by 0, converted to 1 bit), then the card archive
// (the three panels and the manifest, deflated) and the card record: the time of each step.
void BM_CardSideStepByStep(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  CComPtr<IXpsOMObjectFactory> om;
  CComPtr<IOpcFactory> opc;
  CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&om));
  CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opc));
  auto* filter = new MSRendererFilter();
  filter->propertyBag.Attach(xps::CreatePropertyBag());
  filter->printJobId = kJobId;
  CComPtr<IUnknown> factory;
  CoCreateInstance(CLSID_XpsRasterizationFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                   reinterpret_cast<void**>(&factory));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = factory;
  filter->propertyBag->AddProperty(u"MS_IXpsRasterizationFactory2", &v);
  std::vector<CComPtr<IXpsOMPage>> pages;
  for (const auto& panel : Side()) {
    CComPtr<IFixedPage> page;
    page.Attach(
        xps::CreateFixedPage(u"/Documents/1/Pages/1.fpage", xps::PartContent::FromBytes(panel.markup), nullptr, {}));
    pages.push_back(CreatePageFromFixedPage(page, om, opc));
  }
  using Clock = std::chrono::steady_clock;
  double rasterise = 0, convert = 0, png = 0, zip = 0, record = 0;
  const auto lap = [](Clock::time_point& since, double& into) {
    const auto now = Clock::now();
    into += std::chrono::duration<double, std::milli>(now - since).count();
    since = now;
  };
  const XPSRAS_RENDERING_MODE aliased = XPSRAS_RENDERING_MODE_ALIASED, antialiased = XPSRAS_RENDERING_MODE_ANTIALIASED;
  for (auto _ : state) {
    WicUtil wic;
    std::vector<std::vector<BYTE>> panels;
    auto t = Clock::now();
    XpsRasterizationService service;
    service.LoadRasterizationFactory(filter->propertyBag);
    // Colour.
    CComPtr<IWICBitmap> drawn = service.RasterizePage(pages[0], 300, 300, 638, 1013, antialiased, antialiased);
    lap(t, rasterise);
    CComPtr<IWICBitmap> converted = wic.Convert32bppTo24bppRGB(std::move(drawn), KPreventionRectangle{});
    lap(t, convert);
    panels.push_back(wic.WicBitmapToPngBytes(converted));
    converted.Release();
    lap(t, png);
    // K.
    drawn = service.RasterizePage(pages[1], 300, 300, 638, 1013, aliased, antialiased);
    lap(t, rasterise);
    converted = Convert32bppPArgbTo1bpp(drawn, 200, KPreventionRectangle{});
    drawn.Release();
    lap(t, convert);
    panels.push_back(wic.WicBitmapToPngBytes(converted));
    converted.Release();
    lap(t, png);
    // Topcoat.
    drawn = service.RasterizePage(pages[2], 300, 300, 638, 1013, aliased, aliased);
    lap(t, rasterise);
    converted = wic.ConvertTo1bpp(wic.Rotate(drawn, 0));
    drawn.Release();
    lap(t, convert);
    panels.push_back(wic.WicBitmapToPngBytes(converted));
    converted.Release();
    lap(t, png);
    // The archive and its record.
    const JobZipArchive archive = CreateJobZipArchive(false, "", kJobId, 0);
    const char* names[] = {"Color.png", "K.png", "Topcoat.png"};
    for (std::size_t i = 0; i < panels.size(); ++i)
      archive->AddMem(panels[i].data(), static_cast<std::uint32_t>(panels[i].size()), names[i]);
    archive->AddMem("manifest.xml", JobManifest(SideManifestData{}));
    archive->Finalize();
    lap(t, zip);
    const FilterpipelineData data = filter->FillFilterpipelineData(archive, 0, 1, true);
    benchmark::DoNotOptimize(WriteFilterpipelineData(data));
    lap(t, record);
  }
  filter->Release();
  const double n = static_cast<double>(state.iterations());
  state.counters["rasterise_ms"] = rasterise / n;
  state.counters["convert_ms"] = convert / n;
  state.counters["png_ms"] = png / n;
  state.counters["zip_ms"] = zip / n;
  state.counters["record_ms"] = record / n;
  g_steps = {rasterise / n, convert / n, png / n, zip / n, record / n};
}

// The same three pages drawn by MuPDF and encoded by libpng, with nothing of the driver between:
// the package opened once per side, each page drawn at 300 DPI into a pixmap of its panel's kind
// (colour 24-bit; K and Topcoat gray, thresholded into 1-bit rows).
// Argument 0: the fontless side's three pages (portrait); 1: the photo ID's three panel pages
// (landscape) as the renderer receives them.
void BM_ThreePanelsBareMuPdfAndLibpng(benchmark::State& state) {
  const bool sample = state.range(0) == 1;
  if (sample && !g_samples.photoPanels) {
    state.SkipWithError(g_samples.error.c_str());
    return;
  }
  const std::string package = sample ? *g_samples.photoPanels : PanelPackage(Side());
  const std::vector<barepanels::PanelFormat> formats = {barepanels::PanelFormat::Rgb24,
                                                        barepanels::PanelFormat::OneBitTextAntialiased,
                                                        barepanels::PanelFormat::OneBitAliased};
  // The card page's 204.16 x 324.16 units at 300 DPI, or the sample's 324.16 x 204.16.
  const int width = sample ? 1013 : 638, height = sample ? 638 : 1013;
  barepanels::BareRenderer renderer;
  barepanels::StepTimes times;
  std::vector<std::string> pngs;
  std::string error;
  for (auto _ : state) {
    if (!renderer.RenderSide(package, formats, 300, width, height, pngs, times, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(pngs.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_ms"] = 1000 * times.open / n;
  state.counters["rasterise_ms"] = 1000 * times.rasterise / n;
  state.counters["convert_ms"] = 1000 * times.convert / n;
  state.counters["png_ms"] = 1000 * times.png / n;
  std::size_t bytes = 0;
  for (const auto& png : pngs) bytes += png.size();
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// The whole chain, the five filters as the print system runs them (each on a thread of its own,
// TBB held to one worker), over a sample: argument 0 the photo ID (one side), 1 the ten cards
// (ten sides). Its card stream is counted, not kept.
void BM_FiveFiltersOverSample(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const bool ten = state.range(0) == 1;
  if (!g_samples.photo) {
    state.SkipWithError(g_samples.error.c_str());
    return;
  }
  const xps::PipelineJob job = FilterJob(DriverFilters(), ten ? g_samples.tenCards : g_samples.photo, false);
  RunJobs(state, job);
  state.counters["sides"] = ten ? g_samples.tenCardSides : 1;
}

// The same sample's panels drawn by MuPDF from its own pages and encoded by libpng, nothing of
// the driver between (each page opened once and drawn as its three panels).
void BM_SampleBareMuPdfAndLibpng(benchmark::State& state) {
  const bool ten = state.range(0) == 1;
  if (!g_samples.photo) {
    state.SkipWithError(g_samples.error.c_str());
    return;
  }
  const std::string& package = ten ? *g_samples.tenCards : *g_samples.photo;
  const auto panels = BarePanelsOfPages(ten ? g_samples.tenCardSides : 1);
  barepanels::BareRenderer renderer;
  barepanels::StepTimes times;
  std::vector<std::string> pngs;
  std::string error;
  for (auto _ : state) {
    if (!renderer.RenderPanels(package, panels, 300, 1013, 638, pngs, times, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(pngs.data());
  }
}

// A kilobyte figure of /proc/self/status ("VmHWM:", "VmRSS:"); -1 when it cannot be read.
long StatusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Starts the process's peak resident size again from its present size; false where the kernel
// does not offer it.
bool ResetPeakResidentSize() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// Takes the renderer's stream without keeping it: follows its records (500 bytes, the archive's
// size at offset 0x180) and notes the time at which each archive is complete.
class CardTimingSink : public xps::PipelineSink {
 public:
  HRESULT Write(const BYTE* data, ULONG size) override {
    std::size_t at = 0;
    while (at < size) {
      if (zipLeft_ == 0) {
        const std::size_t take = std::min<std::size_t>(kFilterpipelineDataSize - record_.size(), size - at);
        record_.append(reinterpret_cast<const char*>(data + at), take);
        at += take;
        if (record_.size() == kFilterpipelineDataSize) {
          std::uint32_t zipSize = 0;
          std::memcpy(&zipSize, record_.data() + 0x180, sizeof zipSize);
          record_.clear();
          zipLeft_ = zipSize;
          if (zipLeft_ == 0) done_.push_back(std::chrono::steady_clock::now());
        }
      } else {
        const std::size_t take = std::min<std::size_t>(zipLeft_, size - at);
        zipLeft_ -= take;
        at += take;
        if (zipLeft_ == 0) done_.push_back(std::chrono::steady_clock::now());
      }
    }
    bytes_ += size;
    return S_OK;
  }
  const std::vector<std::chrono::steady_clock::time_point>& Done() const { return done_; }
  std::size_t Bytes() const { return bytes_; }

 private:
  std::string record_;
  std::size_t zipLeft_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::chrono::steady_clock::time_point> done_;
};

// The chain's memory in the length of a job: the five filters over `sides` pages (the ten cards'
// pages in turn, each one card side) into a sink that keeps nothing, in this process alone; prints
// the process's peak resident kilobytes. 0 when the job ran.
int ChainPeakOfSides(int sides) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  if (!g_samples.tenCards) {
    std::fprintf(stderr, "filters_renderer_bench: %s\n", g_samples.error.c_str());
    return 1;
  }
  const auto package = std::make_shared<const std::string>(printroad::ManyPages(*g_samples.tenCards, sides));
  CardTimingSink sink;
  {
    xps::PipelineHost host(FilterJob(DriverFilters(), package, false));
    const xps::PipelineResult result = host.Run(sink);
    if (FAILED(result.hr)) {
      std::fprintf(stderr, "filters_renderer_bench: the chain failed: %s\n", result.message.c_str());
      return 1;
    }
  }
  if (sink.Done().size() != static_cast<std::size_t>(sides)) {
    std::fprintf(stderr, "filters_renderer_bench: %zu cards out of %d sides\n", sink.Done().size(), sides);
    return 1;
  }
  std::printf("%ld\n", StatusKilobytes("VmHWM:"));
  return 0;
}

// Runs this program once per job length with --chain-sides N, each in a process of its own (so
// each peak is that job's), and prints the peaks and how far apart they are.
int ChainMemoryByLength(const char* self) {
  const int lengths[] = {10, 100, 1000};
  long peaks[3] = {};
  for (int i = 0; i < 3; ++i) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string length = std::to_string(lengths[i]);
    char* args[] = {const_cast<char*>(self), const_cast<char*>("--chain-sides"), const_cast<char*>(length.c_str()),
                    nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "filters_renderer_bench: the job of %d sides failed\n", lengths[i]);
      return 1;
    }
    peaks[i] = std::atol(text.c_str());
    std::printf("the five filters over %d card sides: peak resident %.1f MiB\n", lengths[i], peaks[i] / 1024.0);
  }
  const long low = *std::min_element(peaks, peaks + 3), high = *std::max_element(peaks, peaks + 3);
  std::printf("peak at 1000 sides / at 10: %.2f; highest / lowest: %.2f (goal: within 1.10)\n",
              static_cast<double>(peaks[2]) / static_cast<double>(peaks[0]),
              static_cast<double>(high) / static_cast<double>(low));
  return 0;
}

// Per-card times and the peak memory of the job of 1000 cards.
struct LongJobFigures {
  double firstCardMs = 0, firstHundredMs = 0, lastHundredMs = 0;
  long residentBeforeKb = -1, peakKb = -1;
  std::size_t cards = 0;
};
LongJobFigures g_longJob;

void BM_ThousandCardJob(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const LONG cards = static_cast<LONG>(state.range(0));
  std::vector<xps::FilterConfig> filters;
  std::string message;
  xps::ReadPipelineConfig(u"" VLQ07_SOURCE_DIR "/src/filters/vlq07PipelineConfig.xml", filters, message);
  std::vector<PanelPage> pages;
  for (LONG card = 0; card < cards; ++card)
    for (auto& panel : Side(card)) pages.push_back(std::move(panel));
  xps::PipelineJob job;
  job.filters = {filters.back()};
  job.jobId = kJobId;
  job.printerName = kQueue;
  job.perUserTicket = Ticket({});
  job.sequential = true;
  job.spoolData = std::make_shared<const std::string>(PanelPackage(pages));
  pages.clear();
  pages.shrink_to_fit();
  job.prepareBag = [cards](IPrintPipelinePropertyBag* bag) {
    StoreFacts(bag, PrinterFacts{});
    PipelinePropertyBagKeys keys(bag);
    for (LONG card = 0; card < cards; ++card) keys.SetPageValue(kJobId, card, 0);
  };
  for (auto _ : state) {
    g_longJob.residentBeforeKb = StatusKilobytes("VmRSS:");
    const bool peakReset = ResetPeakResidentSize();
    CardTimingSink sink;
    const auto started = std::chrono::steady_clock::now();
    {
      xps::PipelineHost host(job);
      const xps::PipelineResult result = host.Run(sink);
      if (FAILED(result.hr)) {
        state.SkipWithError(result.message.c_str());
        return;
      }
    }
    g_longJob.peakKb = peakReset ? StatusKilobytes("VmHWM:") : -1;
    const auto& done = sink.Done();
    g_longJob.cards = done.size();
    if (done.size() >= 201) {
      const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
      // The first card also waits for the job's start (the package read, the first pages
      // parsed): given apart, and the hundreds counted from one card's end to another's.
      g_longJob.firstCardMs = ms(started, done[0]);
      g_longJob.firstHundredMs = ms(done[0], done[100]) / 100;
      g_longJob.lastHundredMs = ms(done[done.size() - 101], done.back()) / 100;
    }
    state.counters["cards"] = static_cast<double>(done.size());
    state.counters["bytes"] = static_cast<double>(sink.Bytes());
  }
  state.counters["first_card_ms"] = g_longJob.firstCardMs;
  state.counters["first_100_ms_per_card"] = g_longJob.firstHundredMs;
  state.counters["last_100_ms_per_card"] = g_longJob.lastHundredMs;
  state.counters["peak_rss_kb"] = static_cast<double>(g_longJob.peakKb);
  state.counters["rss_before_kb"] = static_cast<double>(g_longJob.residentBeforeKb);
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

BENCHMARK(BM_CardSideThroughHostAndRenderer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreePanelsBareMuPdfAndLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveFiltersOverSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleBareMuPdfAndLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreePanelsRasterisedAndEncoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardSideStepByStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandCardJob)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningCardIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupList)->Arg(1000)->Unit(benchmark::kMillisecond);
// Rewritten whole for every key, the list costs the square of its size: one run is enough.
BENCHMARK(BM_CleanupList)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Collects each repetition's time per iteration (ms) by name (--benchmark_repetitions=N); the
// closing lines give the median of the repetitions, with their min and max.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        samples_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of a benchmark's repetitions (ms); 0 when it did not run.
  double Median(const std::string& name) const {
    std::vector<double> v = Samples(name);
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  // " (min A, max B ms over N repetitions)", or nothing for a single run.
  std::string Spread(const std::string& name) const {
    const std::vector<double> v = Samples(name);
    if (v.size() < 2) return "";
    char text[128];
    std::snprintf(text, sizeof text, " (min %.1f, max %.1f ms over %zu repetitions)",
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
    return text;
  }

 private:
  std::vector<double> Samples(const std::string& name) const {
    const auto found = samples_.find(name);
    return found == samples_.end() ? std::vector<double>{} : found->second;
  }
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string root =
      (std::filesystem::temp_directory_path() / ("vlq07-renderer-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(root);
  setenv("VLQ07_ROOT", root.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  imaging::RegisterXpsRasterizationClasses();
  for (const xps::FilterConfig& filter : DriverFilters()) com::RegisterPlugInClass(filter.clsid, filter.module);
  spooler::FakeQueue queue;
  queue.name = kQueue;
  spooler::InstallFakeQueue(queue);
  if (const DWORD e = InstallClassQueue()) g_samples.error = "the samples' queue: error " + std::to_string(e);
  const bool samplesLoaded = g_samples.error.empty() && LoadSamples(g_samples);
  int status = -1;
  if (argc == 2 && std::strcmp(argv[1], "--chain-memory") == 0) status = ChainMemoryByLength(argv[0]);
  if (argc == 3 && std::strcmp(argv[1], "--chain-sides") == 0) status = ChainPeakOfSides(std::atoi(argv[2]));
  if (status >= 0) {
    CoUninitialize();
    std::filesystem::remove_all(root);
    return status;
  }
  if (!samplesLoaded) std::fprintf(stderr, "filters_renderer_bench: the samples: %s\n", g_samples.error.c_str());

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const double host = collector.Median("BM_CardSideThroughHostAndRenderer/0");
  const double bare = collector.Median("BM_ThreePanelsBareMuPdfAndLibpng/0");
  const double service = collector.Median("BM_ThreePanelsRasterisedAndEncoded");
  if (host > 0)
    std::printf("card side 300x300 through host and renderer: %.1f ms%s (%.1f sides/s on one worker)\n", host,
                collector.Spread("BM_CardSideThroughHostAndRenderer/0").c_str(), 1000.0 / host);
  if (host > 0 && bare > 0)
    std::printf("the same panels drawn by MuPDF and encoded by libpng alone: %.1f ms%s; renderer / bare: %.2f\n", bare,
                collector.Spread("BM_ThreePanelsBareMuPdfAndLibpng/0").c_str(), host / bare);
  if (host > 0 && service > 0)
    std::printf(
        "the three rasters drawn by the rasterization service and encoded as 32-bit PNG: %.1f ms%s; "
        "renderer / service: %.2f\n",
        service, collector.Spread("BM_ThreePanelsRasterisedAndEncoded").c_str(), host / service);
  const double fontHost = collector.Median("BM_CardSideThroughHostAndRenderer/1");
  const double fontBare = collector.Median("BM_ThreePanelsBareMuPdfAndLibpng/1");
  if (fontHost > 0)
    std::printf("the photo ID's side (text in its embedded font) through host and renderer: %.1f ms%s (%.1f sides/s)\n",
                fontHost, collector.Spread("BM_CardSideThroughHostAndRenderer/1").c_str(), 1000.0 / fontHost);
  if (fontHost > 0 && fontBare > 0)
    std::printf("its three panel pages drawn by MuPDF and encoded by libpng alone: %.1f ms%s; renderer / bare: %.2f\n",
                fontBare, collector.Spread("BM_ThreePanelsBareMuPdfAndLibpng/1").c_str(), fontHost / fontBare);
  const char* sampleNames[] = {"photo ID", "ten cards"};
  for (int ten = 0; ten < 2; ++ten) {
    const std::string arg = "/" + std::to_string(ten);
    const double chain = collector.Median("BM_FiveFiltersOverSample" + arg);
    const double chainBare = collector.Median("BM_SampleBareMuPdfAndLibpng" + arg);
    const int sides = ten ? g_samples.tenCardSides : 1;
    if (chain > 0)
      std::printf("the five filters over the %s (%d side%s): %.1f ms%s, %.1f ms a side (%.1f sides/s)\n",
                  sampleNames[ten], sides, sides == 1 ? "" : "s", chain,
                  collector.Spread("BM_FiveFiltersOverSample" + arg).c_str(), chain / sides, 1000.0 * sides / chain);
    if (chain > 0 && chainBare > 0)
      std::printf(
          "its pages drawn by MuPDF as their panels and encoded by libpng alone: %.1f ms%s; chain / bare: %.2f\n",
          chainBare, collector.Spread("BM_SampleBareMuPdfAndLibpng" + arg).c_str(), chain / chainBare);
  }
  const double steps = g_steps.rasterise + g_steps.convert + g_steps.png + g_steps.zip + g_steps.record;
  if (steps > 0) {
    std::printf(
        "the renderer's steps for that side, one by one: rasterise %.1f ms, convert %.1f, PNG %.1f, zip %.1f, "
        "record %.2f (sum %.1f)",
        g_steps.rasterise, g_steps.convert, g_steps.png, g_steps.zip, g_steps.record, steps);
    if (host > 0) std::printf("; the host, the page parts and the rest: %.1f ms", host - steps);
    std::printf("\n");
  }
  if (g_longJob.cards > 0) {
    std::printf(
        "job of %zu cards: first card out after %.1f ms; %.1f ms per card over the next hundred, %.1f over "
        "the last hundred (x%.2f)",
        g_longJob.cards, g_longJob.firstCardMs, g_longJob.firstHundredMs, g_longJob.lastHundredMs,
        g_longJob.firstHundredMs > 0 ? g_longJob.lastHundredMs / g_longJob.firstHundredMs : 0.0);
    if (g_longJob.peakKb >= 0)
      std::printf("; peak resident %.1f MiB (%.1f MiB before the job)", g_longJob.peakKb / 1024.0,
                  g_longJob.residentBeforeKb / 1024.0);
    std::printf("\n");
    if (host > 0 && g_longJob.lastHundredMs > 0)
      std::printf("per card in the long job / the single side: %.2f\n", g_longJob.lastHundredMs / host);
  }
  const double index1k = collector.Median("BM_RunningCardIndex/1000"),
               index10k = collector.Median("BM_RunningCardIndex/10000");
  if (index1k > 0)
    std::printf("running card index: %.2f ms at 1000 pages, %.2f ms at 10000 (x%.1f)\n", index1k, index10k,
                index10k / index1k);
  const double clean1k = collector.Median("BM_CleanupList/1000"),
               clean10k = collector.Median("BM_CleanupList/10000/iterations:1");
  if (clean1k > 0)
    std::printf("clean-up list: %.1f ms at 1000 keys, %.1f ms at 10000 (x%.1f)\n", clean1k, clean10k,
                clean10k / clean1k);
  benchmark::Shutdown();
  CoUninitialize();
  std::filesystem::remove_all(root);
  return 0;
}
