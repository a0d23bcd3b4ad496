/*
 * Builds XPS jobs in memory, runs them through chosen filters and reports the time per page and
 * the peak heap growth. SetUpMachine has to succeed before a job is run. A package starts from
 * JobSkeleton, gets its pages from AddPages and is packed by ZipPackage; RunJobs then passes it to
 * RunJob once per iteration. The replaced operator new and delete keep two shared counters, live
 * bytes and their peak, which RunJob reads around each run, so jobs must not overlap.
 */
#include "FilterJobBench.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "common/ZipArchive.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "spooler/FakeSpooler.h"

namespace {

std::atomic<long long> g_heap{0};
std::atomic<long long> g_peak{0};

}  // namespace

namespace filterbench {

bool SetUpMachine(const std::vector<std::pair<CLSID, const char16_t*>>& classes) {
  // The set-up runs once per process and its result is kept, so a failure here makes every later
  // call fail too. The classes below are registered on each call.
  static const bool machine = [] {
    char folder[] = "/tmp/vlq07-filter-bench-XXXXXX";
    if (!::mkdtemp(folder)) return false;
    ::setenv("VLQ07_ROOT", folder, 1);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
    return spooler::InstallFakeQueue({u"Cards"}) == ERROR_SUCCESS;
  }();
  if (!machine) return false;
  for (const auto& [clsid, module] : classes)
    if (com::RegisterPlugInClass(clsid, module) != S_OK) return false;
  return true;
}

// The sequence refers to a FixedDocument.fdoc that is not in this list; AddPages adds it, and
// should be called once per package, or that name would occur twice.
Members JobSkeleton() {
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
       "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
       "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
       "<Default Extension=\"png\" ContentType=\"image/png\"/>"
       "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"R0\" "
       "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"
       "</Relationships>"},
      {"FixedDocumentSequence.fdseq",
       "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><DocumentReference "
       "Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>"},
  };
}

std::string ZipPackage(const Members& members) {
  auto zip = ZipArchive::CreateInMemory();
  for (const auto& [name, bytes] : members) zip->AddMem(name, bytes);
  zip->Finalize();
  return zip->ResultBytes();
}

void StoreJobOptions(IPrintPipelinePropertyBag* bag, ULONG ribbon) {
  VARIANT script;
  VariantInit(&script);
  script.vt = VT_BSTR;
  script.bstrVal = SysAllocString(u"");
  bag->AddProperty(u"TestFilter_A", &script);
  VariantClear(&script);
  PrinterSupplyAndOptions options(bag);
  // Every index up to the last gets a value, zero unless set here. The 300 dpi range relies on the
  // resolution options being neighbours in the enumeration.
  for (int index = 0; index <= Option_PrintedToFile; ++index) {
    ULONG value = 0;
    if (index == Option_RibbonType) value = ribbon;
    if (index >= Option_BestColor && index <= Option_BestShortEdge) value = 300;
    options.StoreOption(options.MakeOptionKey(index), value);
  }
}

// With bytesOut the filter gives a plain byte stream instead of XPS parts, so it can only stand
// last before the sink.
xps::FilterConfig Filter(const CLSID& clsid, bool bytesOut) {
  xps::FilterConfig f;
  f.name = u"filter";
  f.clsid = clsid;
  f.input = IID_IXpsDocumentProvider;
  f.output = bytesOut ? IID_IPrintWriteStream : IID_IXpsDocumentConsumer;
  return f;
}

xps::PipelineResult RunJob(std::vector<xps::FilterConfig> filters, std::shared_ptr<const std::string> package,
                           void (*prepareBag)(IPrintPipelinePropertyBag*), long long* peak) {
  xps::PipelineJob job;
  job.filters = std::move(filters);
  job.jobId = 5;
  job.printerName = u"Cards";
  job.spoolData = std::move(package);
  job.sequential = false;
  job.prepareBag = prepareBag;
  xps::PipelineHost host(job);
  CountingSink sink;
  // Taken after the host and sink exist, so only growth during the run counts. If 40 MB are live
  // before and the peak is 100 MB, the job took 60 MB; a larger value already in *peak is kept.
  const long long before = HeapNow();
  ResetPeak();
  xps::PipelineResult result = host.Run(sink);
  *peak = std::max(*peak, Peak() - before);
  return result;
}

long long HeapNow() { return g_heap.load(); }
// Call it only while no job runs, since an allocation between the load and the store would be
// missed.
void ResetPeak() { g_peak = g_heap.load(); }
long long Peak() { return g_peak.load(); }

void AddPages(Members& members, int pages, const std::string& page, const std::string& rels) {
  std::string document = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (int i = 1; i <= pages; ++i) {
    document += "<PageContent Source=\"Pages/" + std::to_string(i) + ".fpage\"/>";
    members.emplace_back("Documents/1/Pages/" + std::to_string(i) + ".fpage", page);
    // Relationships of a page belong in a _rels folder beside it, under the page's name plus
    // .rels.
    if (!rels.empty()) members.emplace_back("Documents/1/Pages/_rels/" + std::to_string(i) + ".fpage.rels", rels);
  }
  members.emplace_back("Documents/1/FixedDocument.fdoc", document + "</FixedDocument>");
}

void RunJobs(benchmark::State& state, const std::vector<xps::FilterConfig>& filters,
             std::shared_ptr<const std::string> package, int pages, void (*prepareBag)(IPrintPipelinePropertyBag*)) {
  long long peak = 0;
  for (auto _ : state) {
    const xps::PipelineResult result = RunJob(filters, package, prepareBag, &peak);
    if (FAILED(result.hr)) {
      state.SkipWithError(result.message.c_str());
      return;
    }
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["per_page"] = benchmark::Counter(
      static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace filterbench

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like a failure, so at least one byte is requested.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Counts the usable size of the block, which can exceed the request; delete subtracts the same
  // measure, so the two balance.
  const long long grown = static_cast<long long>(malloc_usable_size(p));
  const long long now = g_heap.fetch_add(grown) + grown;
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread's value is stored or another
  // thread has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
  return p;
}
void operator delete(void* p) noexcept {
  // The size has to be read before the block is freed.
  if (p) g_heap.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
