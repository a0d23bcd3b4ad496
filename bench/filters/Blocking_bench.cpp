// The blocking filter and the filters ahead of the renderer through the pipeline host, each
// created by its class identifier on a fresh machine root:
// - the blocking filter per page of a job of panel pages, beside a bare SAX pass over the same
//   page markup (a reader and a content handler that does nothing), and the same job through a
//   pass-through filter, whose time the host and the writing of the output package take;
// - the whole chain (page preparation, separator, topcoat, blocking) per input page of a
//   1000-page job, beside page preparation alone over the same job.
// Times are the CPU time of the whole process (every filter runs on a thread of its own), so a
// busy machine does not count. Closes with the two ratios. A benchmark reports; it never fails
// for a slow machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "common/ZipArchive.h"
#include "filters/common/MarkupWriter.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "spooler/FakeSpooler.h"
#include "xml/msxml6.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/TestFilter.h"

namespace {

// Main binds each identifier to a module name and the jobs ask for filters by identifier alone, so
// a filter added here also needs a registration there before the benchmarks run.
constexpr CLSID kPagePrep = {0xC521A662, 0x449A, 0x4A87, {0xB5, 0x1D, 0x83, 0x43, 0x63, 0xB8, 0xE2, 0xF3}};
constexpr CLSID kSeparator = {0xF155A2C1, 0x4CDA, 0x4184, {0x8F, 0x7F, 0x5D, 0x10, 0x9D, 0x33, 0x59, 0x8B}};
constexpr CLSID kTopcoat = {0x1FFD7846, 0x43D2, 0x4621, {0xB6, 0xE5, 0x20, 0x3B, 0xB5, 0xA8, 0x84, 0x4F}};
constexpr CLSID kBlocking = {0x5B42CA2A, 0x50D2, 0x460C, {0x9B, 0x00, 0x9C, 0x5F, 0x6A, 0x73, 0xA1, 0x05}};
constexpr char16_t kQueue[] = u"Bench Cards";
// Each count serves both as the number of pages put into the package and as the divisor of the
// time per page, so a benchmark must use the same constant for both.
constexpr int kPanelPages = 200;
constexpr int kJobPages = 1000;

// A card side's page: a header band, text lines in black, a few shapes, and on every other page
// a topcoat area escape and a blocked area escape.
std::string PageMarkup(int page, bool escapes) {
  std::string m =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"324.16\" Height=\"204.16\" "
      "xml:lang=\"en-US\"><Path Data=\"M 0,0 L 324.16,0 324.16,36 0,36 Z\" Fill=\"#FF1E3C96\"/>";
  // Twelve baselines from 50 to 50 + 11 * 12 = 182, which stay above the rule drawn at 190. The
  // page number goes into the text, so the pages of a job are not identical.
  for (int line = 0; line < 12; ++line)
    m += "<Glyphs OriginX=\"14\" OriginY=\"" + std::to_string(50 + line * 12) +
         "\" FontRenderingEmSize=\"9\" UnicodeString=\"Line " + std::to_string(line) + " of card " +
         std::to_string(page) + " &amp; more\" Fill=\"#FF000000\"/>";
  m += "<Canvas><Path Data=\"M 200,60 L 300,60 300,160 200,160 Z\" Fill=\"#FFC08040\"/>"
       "<Path Data=\"M 14,190 L 300,190 300,191 14,191 Z\" Fill=\"#FF000000\"/></Canvas>";
  // Pages 0, 2, 4 and so on get the two escapes, so 500 pages of the 1000-page job have them.
  if (escapes && page % 2 == 0)
    m += "<Glyphs OriginX=\"1\" OriginY=\"200\" FontRenderingEmSize=\"6\" UnicodeString=\"~TA%0 0 85.6 13.2?\" "
         "Fill=\"#FF000000\"/><Glyphs OriginX=\"1\" OriginY=\"202\" FontRenderingEmSize=\"6\" "
         "UnicodeString=\"~PB%5 10 20 8?\" Fill=\"#FF000000\"/>";
  return m + "</FixedPage>";
}

using Members = std::vector<std::pair<std::string, std::string>>;

std::string Zip(const Members& members) {
  std::shared_ptr<ZipArchive> zip = ZipArchive::CreateInMemory();
  for (const auto& [name, bytes] : members) zip->AddMem(name, bytes);
  // A ZIP archive ends with a directory of all its members, so it has to be closed before its
  // bytes are taken.
  zip->Finalize();
  return zip->ResultBytes();
}

// Builds a whole XPS package in memory. The part that lists the pages grows in the same loop that
// adds them, so it is added last. With panelNames the pages get panel names and no escapes;
// without it they get plain numbers, and every other page has escapes.
std::string Package(int pages, bool panelNames) {
  Members m;
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Types are given by extension alone, so a part with an extension not listed here would have no
  // type, and any xml part counts as a print ticket.
  m.push_back({"[Content_Types].xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"fdseq\" "
               "ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/><Default Extension=\"fdoc\" "
               "ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/><Default Extension=\"fpage\" "
               "ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/><Default Extension=\"xml\" "
               "ContentType=\"application/vnd.ms-printing.printticket+xml\"/></Types>"});
  m.push_back({"_rels/.rels", rels +
                                  "<Relationship Id=\"R0\" Type=\"http://schemas.microsoft.com/xps/2005/06/"
                                  "fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>"});
  m.push_back({"FixedDocumentSequence.fdseq",
               "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
               "<DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>"});
  m.push_back({"_rels/FixedDocumentSequence.fdseq.rels",
               rels + "<Relationship Id=\"T\" Type=\"http://schemas.microsoft.com/xps/2005/06/printticket\" "
                      "Target=\"/Metadata/Job_PT.xml\"/></Relationships>"});
  m.push_back(
      {"Metadata/Job_PT.xml",
       "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
       "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
       "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">"
       "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\"/>"
       "</psf:Feature><psf:Feature name=\"ns0000:JobSplitRibbonPanels\"><psf:Option name=\"ns0000:No\"/>"
       "</psf:Feature></psf:PrintTicket>"});
  std::string document = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (int p = 0; p < pages; ++p) {
    char name[64];
    // With panelNames, p = 0 gives 1.K.0000.fpage and p = 199 gives 200.K.0199.fpage: the first
    // number counts from one, the last from zero. Otherwise the names start at 1.fpage.
    if (panelNames)
      std::snprintf(name, sizeof name, "%d.K.%04d.fpage", p + 1, p);
    else
      std::snprintf(name, sizeof name, "%d.fpage", p + 1);
    document += std::string("<PageContent Source=\"Pages/") + name + "\"/>";
    // Panel pages are made without escapes, which keeps their markup equal to what BM_BareSaxPass
    // parses, apart from the card number in the text.
    m.push_back({std::string("Documents/1/Pages/") + name, PageMarkup(p, !panelNames)});
  }
  m.push_back({"Documents/1/FixedDocument.fdoc", document + "</FixedDocument>"});
  return Zip(m);
}

// Runs through prepareBag for every job, as each job gets a host of its own. The fields are set on
// the object first, and StoreOptions comes last so that it sees them all.
void SeedOptions(IPrintPipelinePropertyBag* bag) {
  PrinterSupplyAndOptions options(bag);
  options._BestColorLongEdgeDpi = options._BestMonochromeLongEdgeDpi = options._BestShortEdgeDpi = 300;
  options._laminatorImpresserOption = options._impresserOption = options._embosserToppingOption = 0;
  options._magstripeReaderType = options._secondaryMagstripeOption = 0;
  options._laminatorOption = 0;
  options._printEngine = 0;
  options._ribbonTypeCode = 0x01010001;  // YMCKT
  options.StoreOptions();
}

// Runs one job through the filters in the order of the vector. The host and the sink are made anew
// for each call, so setting them up is part of the measured time. The error text is written only
// on failure and is never left empty then.
bool RunJob(const std::vector<CLSID>& filters, const std::shared_ptr<const std::string>& package, std::string& error) {
  xps::PipelineJob job;
  for (const CLSID& clsid : filters) {
    xps::FilterConfig f;
    f.name = u"filter";
    f.clsid = clsid;
    f.input = IID_IXpsDocumentProvider;
    f.output = IID_IXpsDocumentConsumer;
    job.filters.push_back(f);
  }
  job.jobId = 5;
  job.printerName = kQueue;
  job.spoolData = package;
  job.sequential = true;
  job.prepareBag = [](IPrintPipelinePropertyBag* bag) { SeedOptions(bag); };
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  const xps::PipelineResult result = host.Run(sink);
  if (FAILED(result.hr)) error = result.message.empty() ? "the job failed" : result.message;
  return SUCCEEDED(result.hr);
}

// The counter is the measured time divided by pages times iterations, in seconds. With 200 pages,
// 10 iterations and 4 s of CPU time the rate is 200 * 10 / 4 = 500 pages per second, and kInvert
// turns that into 0.002 s per page.
void PerPage(benchmark::State& state, int pages) {
  state.counters["per_page_us"] = benchmark::Counter(
      static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BareSaxPass(benchmark::State& state) {
  const std::string markup = PageMarkup(0, false);
  CComPtr<ISAXContentHandler> handler;
  // Attach takes the pointer over without adding a reference. One handler serves all the passes,
  // while the reader and the stream are made anew for each.
  handler.Attach(new SaxContentHandlerBase());
  for (auto _ : state) {
    CComPtr<ISAXXMLReader> reader;
    CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                     reinterpret_cast<void**>(&reader));
    reader->putContentHandler(handler);
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(markup.data(), static_cast<ULONG>(markup.size()), nullptr);
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end of the stream; without this step the parse would
    // start there and find no markup.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    VARIANT input;
    VariantInit(&input);
    input.vt = VT_UNKNOWN;
    // The variant borrows the pointer without adding a reference. VariantClear must not be called
    // on it, since that would release a reference the smart pointer owns.
    input.punkVal = stream;
    if (FAILED(reader->parse(input))) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break.
      // FigureReporter then keeps the run out of the ratios.
      state.SkipWithError("the page does not parse");
      break;
    }
  }
  PerPage(state, 1);
}
BENCHMARK(BM_BareSaxPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_BlockingFilter(benchmark::State& state) {
  const auto package = std::make_shared<const std::string>(Package(kPanelPages, true));
  std::string error;
  for (auto _ : state)
    if (!RunJob({kBlocking}, package, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  PerPage(state, kPanelPages);
}
// The unit changes only the printed times. The per-page counter is in seconds whatever the unit,
// so it can be compared with that of the SAX pass, which prints microseconds.
BENCHMARK(BM_BlockingFilter)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);

// The same job through a filter that passes every part on unchanged: what the host, the part
// queues and the writing of the output package cost without any filter work.
void BM_PassThrough(benchmark::State& state) {
  const auto package = std::make_shared<const std::string>(Package(kPanelPages, true));
  std::string error;
  for (auto _ : state)
    if (!RunJob({CLSID_TestFilterA}, package, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  PerPage(state, kPanelPages);
}
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);

void BM_PagePreparation(benchmark::State& state) {
  const auto package = std::make_shared<const std::string>(Package(kJobPages, false));
  std::string error;
  for (auto _ : state)
    if (!RunJob({kPagePrep}, package, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  PerPage(state, kJobPages);
}
BENCHMARK(BM_PagePreparation)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);

// Takes the same package and divisor as BM_PagePreparation, so the ratio of the two shows what the
// three further filters add. The time is divided by input pages, however many pages the filters
// pass on.
void BM_ChainBeforeTheRenderer(benchmark::State& state) {
  const auto package = std::make_shared<const std::string>(Package(kJobPages, false));
  std::string error;
  for (auto _ : state)
    if (!RunJob({kPagePrep, kSeparator, kTopcoat, kBlocking}, package, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  PerPage(state, kJobPages);
}
BENCHMARK(BM_ChainBeforeTheRenderer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Picks up the per-page figure of each successful run on its way to the console. Aggregates such
  // as means are not iteration runs and are passed over.
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const auto perPage = run.counters.find("per_page_us");
        // The function name lacks the suffixes that settings such as MinTime add to the full name,
        // so main can look figures up by plain names. If a benchmark is repeated, the last run's
        // figure stays.
        if (perPage != run.counters.end()) perPageSeconds[run.run_name.function_name] = perPage->second.value;
      }
    ConsoleReporter::ReportRuns(reports);
  }
  std::map<std::string, double> perPageSeconds;
};

// A fresh machine root for the run, with the queue the PrintTicket API of the filters needs.
class BenchRoot {
 public:
  BenchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlq07-bench-XXXXXX";
    // The call replaces the X characters in place, so the string holds the real name afterwards.
    // On failure path_ stays empty and the destructor removes nothing.
    if (mkdtemp(folder.data())) {
      path_ = folder;
      setenv("VLQ07_ROOT", path_.c_str(), 1);
    }
  }
  ~BenchRoot() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that the root is set before classes and queue are registered, and destroyed
  // last, after COM is shut down.
  BenchRoot root;
  benchmark::Initialize(&argc, argv);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::RegisterPlugInClass(kPagePrep, u"vlq07PagePrep.dll");
  com::RegisterPlugInClass(kSeparator, u"vlq07Separator.dll");
  com::RegisterPlugInClass(kTopcoat, u"vlq07Topcoat.dll");
  com::RegisterPlugInClass(kBlocking, u"vlq07Blocking.dll");
  com::RegisterPlugInClass(CLSID_TestFilterA, u"vlq07TestFilter.dll");
  spooler::InstallFakeQueue({kQueue});
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gives 0.0 when either figure is missing, as after a failed run or when the command line
  // selects only some benchmarks.
  const auto ratio = [&](const char* a, const char* b) {
    const auto x = reporter.perPageSeconds.find(a), y = reporter.perPageSeconds.find(b);
    return x != reporter.perPageSeconds.end() && y != reporter.perPageSeconds.end() && y->second > 0
               ? x->second / y->second
               : 0.0;
  };
  const auto perPage = [&](const char* name) {
    const auto it = reporter.perPageSeconds.find(name);
    return it != reporter.perPageSeconds.end() ? it->second : 0.0;
  };
  const double sax = perPage("BM_BareSaxPass");
  // With 300 us for the blocking filter, 100 us for the pass-through filter and 50 us for the SAX
  // pass, the first ratio printed is 300 / 50 = 6.0 and the second (300 - 100) / 50 = 4.0.
  const double own = perPage("BM_BlockingFilter") - perPage("BM_PassThrough");
  std::printf(
      "\nThe blocking filter per page / a bare SAX pass over the page: %.1f (%.1f without what a\n"
      "pass-through filter costs: the host, the part queues, the output package)\n",
      ratio("BM_BlockingFilter", "BM_BareSaxPass"), sax > 0 ? own / sax : 0.0);
  std::printf("The chain before the renderer per input page / page preparation alone: %.2f\n",
              ratio("BM_ChainBeforeTheRenderer", "BM_PagePreparation"));
  CoUninitialize();
  benchmark::Shutdown();
  return 0;
}
