// The filters ahead of the renderer as the pipeline runs them, each created by its class
// identifier: page preparation, the separator, the topcoat filter and the blocking filter over a
// hand-written two-sided card (testdata/chain): the front has a colour photo, black text and a
// topcoat area, the back black text, a blocked area and the laminator's stations.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "FrameworkHost_testhelper.h"
#include "TopcoatLayerPages.h"
#include "Topcoat_testhelper.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/JobEscapeRecords.h"
#include "testsupport/TestRoot.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage.h"

namespace {

using namespace topcoattest;
using namespace frameworktest;

class FilterChain : public FrameworkHost {
 protected:
  void SetUp() override {
    FrameworkHost::SetUp();
    ASSERT_EQ(com::RegisterPlugInClass(kPagePrepClsid, u"vlq07PagePrep.dll"), S_OK);
  }

  using Output = HostOutput;

  Output Run(ULONG ribbon, LONG engine, bool rewrite,
             std::string package = xps::test::BuildXpsPackage("testdata/chain"), bool sequential = true) {
    editBag_ = [=](IPrintPipelinePropertyBag* bag) { SeedPrinterOptions(bag, ribbon, engine, rewrite); };
    xps::PipelineJob job =
        Job({Filter(kPagePrepClsid), Filter(kSeparatorClsid), Filter(kTopcoatClsid), Filter(kBlockingClsid)}, {},
            std::move(package));
    job.sequential = sequential;
    Output out = RunHostJob(job);
    editBag_ = nullptr;
    return out;
  }
};

const std::string kEmptyLandscapeCanvas =
    "<Canvas><Canvas.RenderTransform><MatrixTransform Matrix=\"0,-1,1,0,0,204.16\" /></Canvas.RenderTransform></Canvas>"
    "</FixedPage>";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(FilterChain, DirectToCardTwoSidedCard) {
  // Each filter on a thread of its own, as the pipeline runs them: a page's records are stored
  // before the page reaches the next filter.
  const Output threaded = Run(0x01010001, 0, false, xps::test::BuildXpsPackage("testdata/chain"), false);
  ASSERT_EQ(threaded.result.hr, S_OK) << threaded.result.message;
  const Output out = Run(0x01010001, 0, false);  // YMCKT
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  EXPECT_EQ(threaded.pages, out.pages);
  for (const std::string& page : out.pages) EXPECT_EQ(threaded.Content(page), out.Content(page)) << page;
  EXPECT_EQ(out.pages, (std::vector<std::string>{kPages + "1.Topcoat.0000.fpage", kPages + "1.Color.0000.fpage",
                                                 kPages + "1.K.0000.fpage", kPages + "2.Topcoat.0001.fpage",
                                                 kPages + "2.K.0001.fpage"}));
  // The front's topcoat only in its "~TA%" area: white page, black area; the blocking filter adds
  // no area to it.
  const std::string front = out.Content(kPages + "1.Topcoat.0000.fpage");
  // (The blocking filter writes every element back as a start and an end tag, the namespace first.)
  EXPECT_EQ(
      front,
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"324.16\" Height=\"204.16\" "
      "xml:lang=\"und\"><Canvas><Path Data=\"M 0,0 L 324.16,0 L 324.16,204.16 L 0,204.16 Z \"><Path.Fill>"
      "<SolidColorBrush Color=\"#FFFFFFFF\"></SolidColorBrush></Path.Fill></Path><Path Data=\"M 0.00,0.00 L "
      "323.53,0.00 L 323.53,49.89 L 0.00,49.89 Z\"><Path.Fill><SolidColorBrush Color=\"#FF000000\"></SolidColorBrush>"
      "</Path.Fill></Path></Canvas>" +
          kEmptyLandscapeCanvas);
  // The front's panel pages: no escapes left, no area of their own, "All": an empty Canvas.
  for (const char* panel : {"1.Color.0000.fpage", "1.K.0000.fpage"}) {
    const std::string page = out.Content(kPages + panel);
    EXPECT_EQ(page.find("~"), std::string::npos) << page;
    EXPECT_TRUE(EndsWith(page, kEmptyLandscapeCanvas)) << page;
  }
  // The back: the whole card topcoated; its blocked area white on the K page.
  EXPECT_NE(out.Content(kPages + "2.Topcoat.0001.fpage").find("M 0,0 L 204.8,0 L 204.8,324.8"), std::string::npos);
  const std::string backK = out.Content(kPages + "2.K.0001.fpage");
  const std::string blocked = Narrow(BlockingEscapesRecord::ToPathMarkup({5, 10, 20, 8, 0}, u"#FFFFFFFF", 0)) + "\n";
  EXPECT_TRUE(EndsWith(backK, blocked + "</FixedPage>")) << backK;
  EXPECT_EQ(backK.find("~"), std::string::npos) << backK;
}

TEST_F(FilterChain, RetransferCardWithPrimerAndInhibitor) {
  const Output out = Run(0x090B0001, 1, false);  // CMYKP_KPi: P on both sides, Pi on the back
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_GE(out.pages.size(), 5u);
  EXPECT_EQ(out.pages[0], kPages + "1.Primer.0000.fpage");
  const auto at = [&](const std::string& name) {
    return std::find(out.pages.begin(), out.pages.end(), kPages + name) - out.pages.begin();
  };
  // The back has a blocking area and the Pi panel: inhibitor, then primer, then its panels.
  EXPECT_LT(at("2.Inhibitor.0001.fpage"), at("2.Primer.0001.fpage"));
  EXPECT_LT(at("2.Primer.0001.fpage"), at("2.K.0001.fpage"));
  EXPECT_EQ(at("2.Topcoat.0001.fpage"), static_cast<long>(out.pages.size()));
  const std::string inhibitor = out.Content(kPages + "2.Inhibitor.0001.fpage");
  EXPECT_EQ(inhibitor.find("<FixedPage Width=\"336.000000\" Height=\"215.039993\""), 0u) << inhibitor;
  // Primer and inhibitor pages pass the blocking filter unchanged: no Canvas after the layer's.
  EXPECT_TRUE(EndsWith(inhibitor, "\n</Canvas></FixedPage>")) << inhibitor;
  EXPECT_NE(out.Content(kPages + "2.K.0001.fpage").find("Color=\"#FFFFFFFF\""), std::string::npos);
}

TEST_F(FilterChain, RewriteModeErasesTheFront) {
  const Output out = Run(0x01010001, 0, true);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_FALSE(out.pages.empty());
  EXPECT_EQ(out.pages[0], kPages + "1.Topcoat.0000.fpage");
  EXPECT_NE(std::find(out.pages.begin(), out.pages.end(), kPages + "2.Topcoat.0001.fpage"), out.pages.end());
}

// The sample card document of examples/ with its font part from fonts-dejavu-core.
std::string SampleCardDocument() {
  auto members = xps::test::ReadFolder(testsupport::SourceFolder() + "/examples/two-sided-card");
  std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  members.emplace_back("Documents/1/Resources/Fonts/DejaVuSans.ttf",
                       std::string(std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>()));
  return xps::test::ZipMembers(members);
}

TEST_F(FilterChain, TheSampleCardDocumentOfTheExamples) {
  const Output out = Run(0x01010001, 0, false, SampleCardDocument());
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  EXPECT_EQ(out.pages, (std::vector<std::string>{kPages + "1.Topcoat.0000.fpage", kPages + "1.Color.0000.fpage",
                                                 kPages + "1.K.0000.fpage", kPages + "2.Topcoat.0001.fpage",
                                                 kPages + "2.K.0001.fpage"}));
  for (const std::string& page : out.pages) EXPECT_EQ(out.Content(page).find('~'), std::string::npos) << page;
  // The front's topcoat only in the area of its escape; the back's blocked area white.
  EXPECT_NE(out.Content(kPages + "1.Topcoat.0000.fpage").find("M 0.00,0.00 L 323.53,0.00"), std::string::npos);
  EXPECT_NE(out.Content(kPages + "2.K.0001.fpage")
                .find(Narrow(BlockingEscapesRecord::ToPathMarkup({5, 10, 20, 8, 0}, u"#FFFFFFFF", 0))),
            std::string::npos);
  // The track and the emboss line are the card's records.
  VARIANT v;
  VariantInit(&v);
  // The key makers hand over a string of their own: taken, not copied.
  CComBSTR track, emboss;
  track.Attach(MakeMagStripeKey(5, 0, 1));
  emboss.Attach(MakeEmbossKey(5, 0));
  EXPECT_EQ(bag_->GetProperty(track, &v), S_OK);
  VariantClear(&v);
  EXPECT_EQ(bag_->GetProperty(emboss, &v), S_OK);
  VariantClear(&v);
}

}  // namespace
