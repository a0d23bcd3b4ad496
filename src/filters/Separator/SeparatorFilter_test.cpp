// The separator through the pipeline host, created by its class identifier: each input page
// becomes its panel pages, named after the page, the panel and the count of input pages, each
// carrying the input page's markup, parts and ticket; only the pages the side prints are sent.
#include "SeparatorFilter.h"

#include "FrameworkHost_testhelper.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage.h"

namespace {

using namespace frameworktest;

constexpr LONG kJobId = 5;                  // the id FrameworkHost gives its jobs
constexpr LONG kRibbonYmckft = 0x010E0001;  // a ribbon with colour, K and UV panels

std::shared_ptr<const xps::XpsPackage> Open(const std::string& bytes) {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  EXPECT_EQ(xps::OpenXpsPackage(std::make_shared<const std::string>(bytes), {}, package, message), S_OK) << message;
  return package;
}

std::string Content(const xps::XpsPackage& package, const std::string& name) {
  const xps::PackagePart* part = package.FindPart(name);
  if (!part) return "<missing " + name + ">";
  std::string content, message;
  EXPECT_EQ(package.ReadPart(*part, content, message), S_OK) << message;
  return content;
}

void SetInt(IPrintPipelinePropertyBag* bag, const std::u16string& name, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  ASSERT_EQ(AddOrReplaceProperty(bag, name.c_str(), v), S_OK);
}

// The card package with some members replaced.
std::string CardPackage(const std::map<std::string, std::string>& edits = {}) {
  auto members = xps::test::ReadFolder("testdata/card");
  for (auto& [name, bytes] : members) {
    const auto edit = edits.find(name);
    if (edit != edits.end()) bytes = edit->second;
  }
  return xps::test::ZipMembers(members);
}

const std::string kNoSplitTicket =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">"
    "<psf:Feature name=\"ns0000:JobInputHopper\"><psf:Option name=\"ns0000:Hopper2\"/></psf:Feature></psf:PrintTicket>";

class SeparatorHost : public FrameworkHost {
 protected:
  struct Output {
    xps::PipelineResult result;
    std::shared_ptr<const xps::XpsPackage> package;
    std::vector<std::vector<std::string>> pages;  // per document, the names of its pages
  };

  // Runs the separator alone over the package with the job's printer options and page sides
  // (by the job's page index) seeded as the first filter stores them.
  Output Run(const std::string& package, LONG engine, LONG ribbon, const std::map<LONG, LONG>& sides) {
    editBag_ = [&](IPrintPipelinePropertyBag* bag) {
      SetInt(bag, u"PrintEngine5", engine);
      SetInt(bag, u"ribbontype5", ribbon);
      PipelinePropertyBagKeys keys(bag);
      for (const auto& [page, side] : sides) keys.SetPageValue(kJobId, page, side);
    };
    xps::PipelineJob job = Job({Filter(kSeparatorClsid)}, {}, package);
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    Output out;
    out.result = host.Run(sink);
    editBag_ = nullptr;
    if (FAILED(out.result.hr)) return out;
    out.package = Open(sink.Bytes());
    if (!out.package) return out;
    for (const auto& document : out.package->Structure().documents) {
      out.pages.emplace_back();
      for (const auto& page : document.pages) out.pages.back().push_back(page.name);
    }
    return out;
  }
};

TEST_F(SeparatorHost, PanelPagesAreNamedPerInputPageAndOnlyThePagesTheSidePrintsAreSent) {
  using Pages = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    LONG engine;
    LONG ribbon;
    std::map<LONG, LONG> sides;
    Pages expected;
  };
  // Page 1 holds UV grey, a colour image and black; page 2 coloured text; page 3 nothing.
  const std::string p1 = "/Documents/1/Pages/1.", p2 = "/Documents/1/Pages/2.", p3 = "/Documents/2/Pages/1.";
  const std::vector<Case> cases = {
      {"one-sided cards on colour, K and UV",
       0,
       kRibbonYmckft,
       {},
       {{p1 + "Color.0000.fpage", p1 + "K.0000.fpage", p1 + "UV.0000.fpage", p2 + "Color.0001.fpage",
         p2 + "UV.0001.fpage"},
        {p3 + "Color.0002.fpage"}}},
      // The split mode puts K alone on the back: coloured text turns black there, and an empty
      // back sends its K page. The second document's page is the job's third page: its side is
      // the third page's record.
      {"two-sided card and a back in the second document",
       0,
       kRibbonYmckft,
       {{0, 1}, {1, 2}, {2, 2}},
       {{p1 + "Color.0000.fpage", p1 + "K.0000.fpage", p1 + "UV.0000.fpage", p2 + "Color.0001.fpage",
         p2 + "K.0001.fpage"},
        {p3 + "K.0002.fpage"}}},
      {"the first page of the second document is a front when the job's third page is",
       0,
       kRibbonYmckft,
       {{0, 2}, {1, 2}, {2, 1}},
       {{p1 + "Color.0000.fpage", p1 + "K.0000.fpage", p2 + "Color.0001.fpage", p2 + "K.0001.fpage"},
        {p3 + "Color.0002.fpage"}}},
      {"a retransfer job always sends its K page",
       1,
       kRibbonYmckft,
       {},
       {{p1 + "Color.0000.fpage", p1 + "K.0000.fpage", p1 + "UV.0000.fpage", p2 + "Color.0001.fpage",
         p2 + "K.0001.fpage", p2 + "UV.0001.fpage"},
        {p3 + "K.0002.fpage"}}},
      // Neither colour nor K on the side: the colour page, which always exists, goes alone.
      {"a ribbon without panels",
       0,
       0x7FFF0001,
       {{1, 2}},
       {{p1 + "Color.0000.fpage", p2 + "Color.0001.fpage"}, {p3 + "Color.0002.fpage"}}},
  };
  const std::string input = CardPackage();
  auto source = Open(input);
  ASSERT_TRUE(source);
  const auto& inputDocs = source->Structure().documents;
  for (const Case& c : cases) {
    const Output out = Run(input, c.engine, c.ribbon, c.sides);
    ASSERT_EQ(out.result.hr, S_OK) << c.what << ": " << out.result.message;
    ASSERT_TRUE(out.package) << c.what;
    EXPECT_EQ(out.pages, c.expected) << c.what;
    // Every panel page sent carries its input page's parts and ticket.
    for (const auto& document : out.package->Structure().documents)
      for (const auto& panel : document.pages) {
        const std::string inputName = panel.name.substr(0, panel.name.find('.')) + ".fpage";
        const xps::PageEntry* in = nullptr;
        for (const auto& inputDoc : inputDocs)
          for (const auto& page : inputDoc.pages)
            if (page.name == inputName) in = &page;
        ASSERT_NE(in, nullptr) << c.what << " " << panel.name;
        EXPECT_EQ(panel.ticket.empty(), in->ticket.empty()) << c.what << " " << panel.name;
        if (!in->ticket.empty()) {
          EXPECT_EQ(Content(*out.package, panel.ticket), Content(*source, in->ticket)) << c.what;
        }
        ASSERT_EQ(panel.related.size(), in->related.size()) << c.what << " " << panel.name;
        for (std::size_t r = 0; r < in->related.size(); ++r) {
          EXPECT_EQ(panel.related[r].name, in->related[r].name) << c.what;
          EXPECT_EQ(Content(*out.package, panel.related[r].name), Content(*source, in->related[r].name)) << c.what;
        }
      }
  }
}

TEST_F(SeparatorHost, TicketWithoutTheSplitPanelFeatureFailsTheJobAtTheSequence) {
  for (LONG engine : {0, 1}) {
    const Output out = Run(CardPackage({{"Metadata/Job_PT.xml", kNoSplitTicket}}), engine, kRibbonYmckft, {});
    EXPECT_EQ(out.result.hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) << engine << ": " << out.result.message;
    ASSERT_EQ(out.result.shutdownRequests.size(), 1u);
    EXPECT_EQ(out.result.shutdownRequests[0], std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)});
    EXPECT_EQ(out.result.filterFinished, std::vector<int>{1});
  }
}

TEST_F(SeparatorHost, EachPanelPageHoldsWhatItsPanelPrints) {
  const Output out = Run(CardPackage(), 0, kRibbonYmckft, {{0, 1}, {1, 2}, {2, 2}});
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_TRUE(out.package);
  const std::string color = Content(*out.package, "/Documents/1/Pages/1.Color.0000.fpage");
  const std::string k = Content(*out.package, "/Documents/1/Pages/1.K.0000.fpage");
  const std::string uv = Content(*out.package, "/Documents/1/Pages/1.UV.0000.fpage");
  const std::string back = Content(*out.package, "/Documents/1/Pages/2.K.0001.fpage");
  EXPECT_EQ(color.find("#FFD9D9D9"), std::string::npos) << color;
  EXPECT_EQ(color.find("#FF000000"), std::string::npos) << color;
  EXPECT_NE(color.find("logo.png"), std::string::npos) << color;
  EXPECT_NE(k.find("Fill=\"#FF000000\""), std::string::npos) << k;
  EXPECT_EQ(k.find("#FFD9D9D9"), std::string::npos) << k;
  EXPECT_EQ(k.find("logo.png"), std::string::npos) << k;
  EXPECT_NE(uv.find("Fill=\"#FFD9D9D9\""), std::string::npos) << uv;
  EXPECT_EQ(uv.find("#FF000000"), std::string::npos) << uv;
  // The back's ribbon has K alone: its coloured text prints black.
  EXPECT_NE(back.find("<Glyphs OriginX=\"10\" OriginY=\"150\" FontRenderingEmSize=\"12\" UnicodeString=\"Card\" "
                      "Fill=\"#ff000000\""),
            std::string::npos)
      << back;
}

TEST_F(SeparatorHost, PageThatIsNotWellFormedFailsItsPageAndTheJobEndsCleanly) {
  const Output out = Run(CardPackage({{"Documents/1/Pages/2.fpage",
                                       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><Path"}}),
                         0, kRibbonYmckft, {});
  EXPECT_EQ(out.result.hr, E_FAIL) << out.result.message;
  ASSERT_EQ(out.result.shutdownRequests.size(), 1u);
  EXPECT_EQ(out.result.shutdownRequests[0], std::vector<HRESULT>{E_FAIL});
  EXPECT_EQ(out.result.filterFinished, std::vector<int>{1});
}

}  // namespace
