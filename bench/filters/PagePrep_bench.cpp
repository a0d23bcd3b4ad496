// Page preparation over a job of many copies of one card page (about 200 elements, three
// escapes), through the pipeline host creating the filter by its class identifier, beside a bare
// SAX pass with an empty handler over the same page bytes; with and without a 700 KB font that
// every page relates to, and the host alone (the test filter that writes the pages as bytes,
// which also follows page preparation) as the floor. Closes with the time per page against the bare pass, and the peak
// of the heap the C++ code holds (operator new) at 100 and 1000 pages, which stays flat when pages are streamed. A
// benchmark reports; it never fails for a slow machine.
#include <benchmark/benchmark.h>

#include "FilterJobBench.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/MarkupWriter.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/PropertyBag.h"
#include "xps/TestFilter.h"

namespace {

constexpr CLSID kPagePrepClsid = {0xC521A662, 0x449A, 0x4A87, {0xB5, 0x1D, 0x83, 0x43, 0x63, 0xB8, 0xE2, 0xF3}};
constexpr char kNs[] = "http://schemas.microsoft.com/xps/2005/06";

// One card page: 66 paths, 66 text runs and 66 property elements in canvases, three escapes.
std::string CardPage(bool withFont) {
  std::string page =
      std::string("<FixedPage xmlns=\"") + kNs + "\" Width=\"324.16\" Height=\"204.16\" xml:lang=\"en-US\">\n";
  for (int i = 0; i < 22; ++i) {
    page += "<Canvas RenderTransform=\"1,0,0,1," + std::to_string(i) + ",0\">\n";
    page += "  <Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" Fill=\"#FF20A0C0\"/>\n";
    page += "  <Path Data=\"M 5,5 L 15,5 15,15 Z\" Fill=\"#FF000000\" Opacity=\"0.5\"/>\n";
    page += "  <Glyphs OriginX=\"10\" OriginY=\"" + std::to_string(20 + i) + "\" FontRenderingEmSize=\"8\" " +
            (withFont ? "FontUri=\"../Resources/Fonts/face.ttf\" " : "") + "UnicodeString=\"Card holder line " +
            std::to_string(i) + "\" Fill=\"#FF000000\"/>\n";
    page += "  <Path Data=\"M 1,1 L 2,2\"><Path.Stroke><SolidColorBrush Color=\"#FF102030\"/></Path.Stroke></Path>\n";
    page +=
        "  <Glyphs OriginX=\"30\" OriginY=\"40\" FontRenderingEmSize=\"8\" UnicodeString=\"&amp; more\" "
        "Fill=\"#FF0000FF\"/>\n";
    page += "</Canvas>\n";
  }
  page +=
      "<Glyphs OriginX=\"1\" OriginY=\"1\" FontRenderingEmSize=\"8\" UnicodeString=\"~PB%5 10 20 8?\" "
      "Fill=\"#FF000000\"/>\n";
  page +=
      "<Glyphs OriginX=\"1\" OriginY=\"2\" FontRenderingEmSize=\"8\" UnicodeString=\"~1%CARD HOLDER?\" "
      "Fill=\"#FF000000\"/>\n";
  page +=
      "<Glyphs OriginX=\"1\" OriginY=\"3\" FontRenderingEmSize=\"8\" UnicodeString=\"~EM%1;100;200;1234\" "
      "Fill=\"#FF000000\"/>\n";
  return page + "</FixedPage>\n";
}

std::string JobPackage(int pages, bool withFont) {
  filterbench::Members members = filterbench::JobSkeleton();
  filterbench::AddPages(members, pages, CardPage(withFont),
                        withFont ? "<Relationships "
                                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"F\" "
                                   "Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
                                   "Target=\"../Resources/Fonts/face.ttf\"/></Relationships>"
                                 : "");
  if (withFont) {
    std::string font(700 * 1024, '\0');
    for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>((i * 131) % 251);
    members.emplace_back("Documents/1/Resources/Fonts/face.ttf", font);
  }
  return filterbench::ZipPackage(members);
}

bool SetUp() {
  return filterbench::SetUpMachine(
      {{kPagePrepClsid, u"vlq07PagePrep.dll"}, {CLSID_TestFilterA, u"vlq07TestFilter.dll"}});
}

void StoreOptions(IPrintPipelinePropertyBag* bag) { filterbench::StoreJobOptions(bag, 0x01010001); }

void BM_PagePrepJob(benchmark::State& state) {
  if (!SetUp()) {
    state.SkipWithError("no machine root or queue");
    return;
  }
  const int pages = static_cast<int>(state.range(0));
  const auto package = std::make_shared<const std::string>(JobPackage(pages, state.range(1) != 0));
  // The test filter after page preparation writes each page's markup as the job's bytes.
  std::vector<xps::FilterConfig> filters = {filterbench::Filter(kPagePrepClsid, false),
                                            filterbench::Filter(CLSID_TestFilterA, true)};
  if (state.range(2) == 0) filters.erase(filters.begin());  // the host alone, as the floor
  filterbench::RunJobs(state, filters, package, pages, &StoreOptions);
  state.counters["pages"] = pages;
}
BENCHMARK(BM_PagePrepJob)
    ->ArgNames({"pages", "font", "pageprep"})
    ->Args({100, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({100, 0, 1})
    ->Args({1000, 0, 1})
    ->Args({100, 1, 1})
    ->Args({1000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The job's clean-up list, which every record write extends: the heap it holds and its time per
// key at 500 and 5000 keys (page preparation lists about five keys a page).
void BM_CleanupListAdds(benchmark::State& state) {
  if (!SetUp()) {
    state.SkipWithError("no machine root");
    return;
  }
  const int keys = static_cast<int>(state.range(0));
  long long peak = 0;
  for (auto _ : state) {
    CComPtr<IPrintPipelinePropertyBag> bag;
    bag.Attach(xps::CreatePropertyBag());
    const long long before = filterbench::HeapNow();
    filterbench::ResetPeak();
    for (int i = 0; i < keys; ++i) AddToCleanupList(5, SysAllocString(u"BlockingEscapes_00000005_00000000"), bag);
    peak = std::max(peak, filterbench::Peak() - before);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CleanupListAdds)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSaxPass(benchmark::State& state) {
  if (!SetUp()) {
    state.SkipWithError("no machine root");
    return;
  }
  const int pages = static_cast<int>(state.range(0));
  const std::u16string page = win32::Utf8ToUtf16(CardPage(false));
  CComPtr<ISAXXMLReader> reader;
  CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, reinterpret_cast<void**>(&reader));
  CComPtr<SaxContentHandlerBase> handler;
  handler.Attach(new SaxContentHandlerBase);
  reader->putContentHandler(handler);
  for (auto _ : state) {
    for (int i = 0; i < pages; ++i) {
      VARIANT source;
      VariantInit(&source);
      source.vt = VT_BSTR;
      source.bstrVal = SysAllocStringLen(page.data(), static_cast<UINT>(page.size()));
      benchmark::DoNotOptimize(reader->parse(source));
      VariantClear(&source);
    }
  }
  state.counters["per_page"] = benchmark::Counter(
      static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareSaxPass)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the page-preparation time per page against the bare SAX pass.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("per_page");
      if (it != run.counters.end()) perPage_[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto bare = perPage_.find("BM_BareSaxPass/1000/real_time");
    if (bare == perPage_.end() || bare->second <= 0) return;
    for (const auto& [name, seconds] : perPage_)
      if (name.rfind("BM_PagePrepJob", 0) == 0)
        std::printf("%s: %.1f us a page, %.1f times the bare SAX pass (%.1f us)\n", name.c_str(), seconds * 1e6,
                    seconds / bare->second, bare->second * 1e6);
  }

 private:
  std::map<std::string, double> perPage_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
