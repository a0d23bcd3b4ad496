// The separator on a card side with colour, K and UV panels: a page of about 200 elements with a
// 1000 x 630 colour photo and a black-and-white logo, through the pipeline host creating the
// filter by its class identifier, beside a DOM load and save of the same page three times (the
// floor that one DOM pass per panel sets); the classification of the photo (which stops at its
// first colour pixel) beside the logo's full scan; and the heap the C++ code holds (operator
// new) at 100 and 1000 pages, which stays flat when pages are streamed. Printed as ratios. A
// benchmark reports; it never fails for a slow machine.
#include <benchmark/benchmark.h>

#include "FilterJobBench.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PageResources.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "imaging/ImageCodecs.h"
#include "imaging/wincodec.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/TestFilter.h"
#include "xps/XpsParts.h"

namespace {

// Used both to register the separator's DLL in SetUp and to name the filter in BM_SeparatorJob, so
// the host can create it only while both use this same value.
constexpr CLSID kSeparatorClsid = {0xF155A2C1, 0x4CDA, 0x4184, {0x8F, 0x7F, 0x5D, 0x10, 0x9D, 0x33, 0x59, 0x8B}};
constexpr char kNs[] = "http://schemas.microsoft.com/xps/2005/06";

// Draws the image in memory and returns its PNG file as a string, the form the package members
// take. Building the string from iterators keeps the zero bytes that binary data contains.
std::string Png(UINT width, UINT height, bool photo) {
  imaging::PixelImage image;
  imaging::AllocateImage(image, width, height, GUID_WICPixelFormat24bppRGB);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      // Rows are found by stride, not by width * 3, because a row may be padded at its end.
      BYTE* p = image.pixels.data() + y * image.stride + x * 3;
      if (photo) {
        // Red grows with x and green with y while blue stays at 128, so the very first pixel is
        // (0, 0, 128) and already has colour.
        p[0] = static_cast<BYTE>(x * 255 / width), p[1] = static_cast<BYTE>(y * 255 / height),
        p[2] = static_cast<BYTE>(128);
      } else {
        // Cells of 7 x 5 pixels, black where the cell sum divides by 3: in the top row x 0 to 6 is
        // black, x 7 to 20 white, x 21 to 27 black. All three channels are equal, so no pixel can
        // end a search for colour early.
        const BYTE v = ((x / 7 + y / 5) % 3 == 0) ? 0 : 255;
        p[0] = p[1] = p[2] = v;
      }
    }
  std::vector<BYTE> bytes;
  imaging::EncodePngImage(image, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// About 200 elements: paths and text in colour, black and the UV grey, and the two images.
std::string CardPage() {
  std::string page =
      std::string("<FixedPage xmlns=\"") + kNs + "\" Width=\"324.16\" Height=\"204.16\" xml:lang=\"en-US\">\n";
  // Viewbox matches the pixel size given to Png, and the 200 x 126 viewport keeps its proportions.
  // The image path has to agree with the page's relationships and the member names in JobPackage.
  page +=
      "<Path Data=\"M 0,0 L 200,0 200,126 0,126 Z\"><Path.Fill><ImageBrush ImageSource=\"../Resources/photo.png\" "
      "Viewbox=\"0,0,1000,630\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,200,126\" ViewportUnits=\"Absolute\"/>"
      "</Path.Fill></Path>\n";
  page +=
      "<Path Data=\"M 210,0 L 300,0 300,30 210,30 Z\"><Path.Fill><ImageBrush ImageSource=\"../Resources/logo.png\" "
      "Viewbox=\"0,0,300,100\" ViewboxUnits=\"Absolute\" Viewport=\"210,0,90,30\" ViewportUnits=\"Absolute\"/>"
      "</Path.Fill></Path>\n";
  // The 48 canvases take these in turn, 16 each. A canvas with its two paths and one text makes 4
  // elements, so 48 * 4 plus the two image paths gives 194.
  const char* colours[] = {"#FF20A0C0", "#FF000000", "#FFD9D9D9"};
  for (int i = 0; i < 48; ++i) {
    const char* colour = colours[i % 3];
    page += "<Canvas>\n  <Path Data=\"M 0," + std::to_string(i) + " L 10," + std::to_string(i) + " 10," +
            std::to_string(i + 2) + " Z\" Fill=\"" + colour + "\"/>\n";
    page += "  <Glyphs OriginX=\"10\" OriginY=\"" + std::to_string(130 + i) +
            "\" FontRenderingEmSize=\"6\" UnicodeString=\"Line " + std::to_string(i) + "\" Fill=\"" + colour + "\"/>\n";
    // Here the colour sits in a nested brush element instead of an attribute, so the page carries
    // both ways of writing it.
    page += "  <Path Data=\"M 1,1 L 2,2\"><Path.Stroke><SolidColorBrush Color=\"" + std::string(colour) +
            "\"/></Path.Stroke></Path>\n</Canvas>\n";
  }
  return page + "</FixedPage>\n";
}

std::string JobPackage(int pages) {
  filterbench::Members members = filterbench::JobSkeleton();
  members.emplace_back(
      "_rels/FixedDocumentSequence.fdseq.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"T\" Type=\"http://schemas.microsoft.com/xps/2005/06/printticket\" Target=\"/Metadata/Job_PT.xml\"/>"
      "</Relationships>");
  members.emplace_back(
      "Metadata/Job_PT.xml",
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\"><psf:Feature "
      "name=\"ns0000:JobSplitRibbonPanels\"><psf:Option name=\"ns0000:No\"/></psf:Feature></psf:PrintTicket>");
  // Targets are relative to the page part, and one string serves each page. Renaming an image
  // means changing it here, in CardPage and in the two member names below.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"P\" "
      "Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"../Resources/photo.png\"/><Relationship "
      "Id=\"L\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" Target=\"../Resources/logo.png\"/>"
      "</Relationships>";
  filterbench::AddPages(members, pages, CardPage(), rels);
  // The images are added once whatever the page count, so a longer job shares them instead of
  // repeating them.
  members.emplace_back("Documents/1/Resources/photo.png", Png(1000, 630, true));
  members.emplace_back("Documents/1/Resources/logo.png", Png(300, 100, false));
  return filterbench::ZipPackage(members);
}

// Has to succeed before a benchmark creates anything by class identifier; on false the callers
// skip their run, which then leaves no counter for the ratios.
bool SetUp() {
  return filterbench::SetUpMachine(
      {{kSeparatorClsid, u"vlq07Separator.dll"}, {CLSID_TestFilterA, u"vlq07TestFilter.dll"}});
}

void StoreOptions(IPrintPipelinePropertyBag* bag) { filterbench::StoreJobOptions(bag, 0x010E0001); }

void BM_SeparatorJob(benchmark::State& state) {
  if (!SetUp()) {
    state.SkipWithError("no machine root or queue");
    return;
  }
  const int pages = static_cast<int>(state.range(0));
  const auto package = std::make_shared<const std::string>(JobPackage(pages));
  // The test filter is in both variants and the separator goes in front of it only when the second
  // argument is nonzero, so the two variants differ by that one filter.
  std::vector<xps::FilterConfig> filters = {filterbench::Filter(CLSID_TestFilterA, true)};
  if (state.range(1)) filters.insert(filters.begin(), filterbench::Filter(kSeparatorClsid, false));
  filterbench::RunJobs(state, filters, package, pages, &StoreOptions);
}
BENCHMARK(BM_SeparatorJob)
    ->ArgNames({"pages", "separator"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DomLoadSaveThreeTimes(benchmark::State& state) {
  if (!SetUp()) {
    state.SkipWithError("no machine root");
    return;
  }
  const std::u16string page = win32::Utf8ToUtf16(CardPage());
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      // A new document for each pass, released at the end of the scope, so no pass profits from an
      // earlier parse.
      CComPtr<IXMLDOMDocument2> dom;
      CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                       reinterpret_cast<void**>(&dom));
      VARIANT_BOOL loaded = VARIANT_FALSE;
      BSTR text = SysAllocStringLen(page.data(), static_cast<UINT>(page.size()));
      dom->loadXML(text, &loaded);
      SysFreeString(text);
      // The caller owns the string get_xml returns; without the free below, each pass would leak a
      // whole page.
      BSTR saved = nullptr;
      dom->get_xml(&saved);
      benchmark::DoNotOptimize(saved);
      SysFreeString(saved);
    }
  }
  // Inverting an iteration rate gives seconds per iteration: 500 iterations in 2 s are 250 per
  // second, inverted 0.004 s. One iteration is all three passes, so the ratios need no further
  // factor of three.
  state.counters["per_page"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DomLoadSaveThreeTimes)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Classify(benchmark::State& state) {
  if (!SetUp()) {
    state.SkipWithError("no machine root");
    return;
  }
  const bool photo = state.range(0) != 0;
  CComPtr<IWICImagingFactory> factory;
  CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                   reinterpret_cast<void**>(&factory));
  CComPtr<IUnknown> part;
  // Attach takes over the reference CreatePart returns without adding another. The PNG is encoded
  // here, outside the timed loop.
  part.Attach(xps::CreatePart(xps::PartKind::Image, u"/Documents/1/Resources/image.png", "image/png",
                              xps::PartContent::FromBytes(photo ? Png(1000, 630, true) : Png(300, 100, false))));
  CComPtr<IPartImage> image;
  part->QueryInterface(IID_IPartImage, reinterpret_cast<void**>(&image));
  for (auto _ : state) benchmark::DoNotOptimize(ClassifyImagePart(image, factory));
  state.counters["per_image"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Classify)->ArgNames({"photo"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Counters arrive already finished as rates, so they can be stored as they are. A later run of
  // the same name replaces the earlier value.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      for (const char* counter : {"per_page", "per_image"})
        if (const auto it = run.counters.find(counter); it != run.counters.end())
          times_[run.benchmark_name()] = it->second;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Prints nothing when either run is absent, for example filtered out on the command line or
    // skipped, or when the divisor is zero.
    const auto ratio = [&](const char* a, const char* b, const char* what) {
      const auto x = times_.find(a), y = times_.find(b);
      if (x != times_.end() && y != times_.end() && y->second > 0)
        std::printf("%s: %.2f\n", what, x->second / y->second);
    };
    // The keys are the full run names, built from ArgNames, Args and the suffix UseRealTime adds.
    // Changing a registration without changing these strings makes the line vanish silently.
    ratio("BM_SeparatorJob/pages:100/separator:1/real_time", "BM_DomLoadSaveThreeTimes/real_time",
          "separator per page / three DOM load-and-save passes of the page");
    ratio("BM_SeparatorJob/pages:1000/separator:1/real_time", "BM_DomLoadSaveThreeTimes/real_time",
          "separator per page at 1000 pages / three DOM passes");
    ratio("BM_SeparatorJob/pages:100/separator:0/real_time", "BM_DomLoadSaveThreeTimes/real_time",
          "the host alone per page / three DOM passes");
    // The photo has 630,000 pixels and the logo 30,000, so a cost that followed pixel count alone
    // would give about 21.
    ratio("BM_Classify/photo:1/real_time", "BM_Classify/photo:0/real_time", "photo classification / logo full scan");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes first because it takes the library's own flags out of argv before any benchmark is
  // chosen.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
