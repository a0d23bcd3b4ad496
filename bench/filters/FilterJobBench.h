// What the filter benchmarks share: a machine root with the print queue "Cards" and the filter
// plug-ins registered, the parts of a one-document XPS job written as a package, a sink that
// counts the job's bytes and keeps none, the job's printer options stored as the first filter
// stores them, and the heap the C++ code holds (operator new, replaced in FilterJobBench.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "com/Unknwn.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"

namespace filterbench {

// Creates the machine root and the queue and registers each class with its module, once; false
// when any step fails.
bool SetUpMachine(const std::vector<std::pair<CLSID, const char16_t*>>& classes);

using Members = std::vector<std::pair<std::string, std::string>>;
// The package's content types (rels, fdseq, fdoc, fpage, png, ttf, print tickets), its root
// relationship and a sequence of the one document "Documents/1/FixedDocument.fdoc".
Members JobSkeleton();
std::string ZipPackage(const Members& members);
// The document's pages: `pages` copies of the page markup, each with the relationships part
// `rels` when it is not empty, and the fixed document part that lists them.
void AddPages(Members& members, int pages, const std::string& page, const std::string& rels);

class CountingSink : public xps::PipelineSink {
 public:
  HRESULT Write(const BYTE*, ULONG size) override {
    bytes += size;
    return S_OK;
  }
  std::uint64_t bytes = 0;
};

// Every printer option of the job (the ribbon given, 300 dpi, nothing else), and an empty script
// for the test filter A that writes each page's markup as the job's bytes.
void StoreJobOptions(IPrintPipelinePropertyBag* bag, ULONG ribbon);

// A filter of the job.
xps::FilterConfig Filter(const CLSID& clsid, bool bytesOut);

// Runs job 5 of the package on the queue "Cards", each filter on its own thread joined by bounded
// queues as the print system runs them (one after another, a queue would hold every page), into
// a counting sink; raises *peak to the most heap held during the run.
xps::PipelineResult RunJob(std::vector<xps::FilterConfig> filters, std::shared_ptr<const std::string> package,
                           void (*prepareBag)(IPrintPipelinePropertyBag*), long long* peak);

// The benchmark's loop: RunJob once per iteration; a failed run ends the benchmark with its
// message. Reports the most heap held (peak_heap_MB) and the time per page (per_page).
void RunJobs(benchmark::State& state, const std::vector<xps::FilterConfig>& filters,
             std::shared_ptr<const std::string> package, int pages, void (*prepareBag)(IPrintPipelinePropertyBag*));

// Bytes held through operator new now, and the most held since the last ResetPeak.
long long HeapNow();
void ResetPeak();
long long Peak();

}  // namespace filterbench
