// The blocking filter through the pipeline host: which pages pass unchanged, and the areas added
// to the others just before the end of their FixedPage element.
#include "BlockingFilter.h"

#include <gtest/gtest.h>

#include "FrameworkHost_testhelper.h"
#include "TopcoatMasks.h"
#include "Topcoat_testhelper.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/JobEscapeRecords.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage.h"

namespace {

using namespace topcoattest;
using namespace frameworktest;

// Ribbon code of the cases that run with print engine 0.
constexpr ULONG kYmckt = 0x01010001;
constexpr ULONG kCmykpKpi = 0x090B0001;  // retransfer: back K, P, Pi
constexpr ULONG kCmykp = 0x09030001;     // retransfer: back C, K, P, no inhibitor panel

// A landscape page. Its height, 204.160004, returns as the last number of the matrix in the
// landscape cases.
const std::string kHead =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"324.160004\" Height=\"204.160004\" "
    "xml:lang=\"en-US\">";
// Declaration, line breaks and a self-closing Path are there on purpose: a rewritten page loses
// the first two and gets a separate end tag for the Path, so it can be told from a page that
// passed unchanged.
const std::string kPage = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kHead +
                          "\n  <Path Data=\"M 0,0 L 10,0 10,10 z\" Fill=\"#FF000000\"/>\n</FixedPage>\n";
// The page as the filter writes it back, with the added markup before its end tag.
std::string Rewritten(const std::string& added, const std::string& head = kHead) {
  return head + "<Path Data=\"M 0,0 L 10,0 10,10 z\" Fill=\"#FF000000\"></Path>" + added + "</FixedPage>";
}
// Repeats the layout of WrapMaskInCanvas. With no mask the Canvas is still expected, holding only
// its transform.
std::string Canvas(const std::string& matrix, const std::string& mask = "") {
  return "<Canvas><Canvas.RenderTransform><MatrixTransform Matrix=\"" + matrix + "\" /></Canvas.RenderTransform>" +
         mask + "</Canvas>";
}
const AreaList kTwoAreas = {{5, 10, 20, 8, 0}, {40, 2, 10, 10, 1}};
// The expected paths come from ToPathMarkup itself, so these tests check which areas are chosen
// and where they land, not the shape of a path. A line break follows each path.
std::string WhitePaths(const AreaList& areas) {
  std::string paths;
  for (const AreaRecord& a : areas) paths += Narrow(BlockingEscapesRecord::ToPathMarkup(a, u"#FFFFFFFF", 0)) + "\n";
  return paths;
}

// Runs print jobs through the pipeline host with the blocking filter and a property bag filled by
// the test.
class BlockingHost : public FrameworkHost {
 protected:
  using Output = HostOutput;

  Output Run(const std::vector<CLSID>& filters, const std::string& package,
             std::function<void(IPrintPipelinePropertyBag*)> seed) {
    // The host keeps the seed in a member, so it is set for this one job and reset afterwards;
    // otherwise it would carry over to a later run in the same test.
    editBag_ = seed;
    std::vector<xps::FilterConfig> configs;
    for (const CLSID& clsid : filters) configs.push_back(Filter(clsid));
    xps::PipelineJob job = Job(configs, {}, package);
    Output out = RunHostJob(job);
    editBag_ = nullptr;
    return out;
  }
  Output Run(const std::string& package, std::function<void(IPrintPipelinePropertyBag*)> seed) {
    return Run({kBlockingClsid}, package, seed);
  }

  // Builds the function that fills the bag: printer options first, then the side of each page key,
  // then whatever the test adds. A side of 2 means the back. The job id is 5 here and must be the
  // same in the records a test writes, or the filter will not find them.
  static std::function<void(IPrintPipelinePropertyBag*)> Seed(ULONG ribbon, LONG engine, std::map<LONG, LONG> sides,
                                                              std::function<void(IPrintPipelinePropertyBag*)> more = {},
                                                              bool rewrite = false) {
    // Captures by value, because the returned function runs after the arguments of Seed are gone.
    return [=](IPrintPipelinePropertyBag* bag) {
      SeedPrinterOptions(bag, ribbon, engine, rewrite);
      PipelinePropertyBagKeys keys(bag);
      for (const auto& [page, side] : sides) keys.SetPageValue(5, page, side);
      if (more) more(bag);
    };
  }
};

// Covers the choice for direct-to-card pages: own areas win, then the standard area of the side's
// features, then an empty Canvas.
TEST_F(BlockingHost, AreasAddedToEachPageByItsSideAndFeatures) {
  const std::string except =
      TicketText({{"PageFrontPrintAndTopcoat", "Except"}, {"PageFrontTopcoatException", "ISO3_TrackMagneticStripe"}});
  // The back features count only because page key 3 is seeded as side 2 below.
  const std::string backExceptPortrait = TicketText({{"PageOrientation", "Portrait"},
                                                     {"PageBackPrintAndTopcoat", "Except"},
                                                     {"PageBackTopcoatException", "JIS_SingleTrackMagneticStripe"}});
  // Width and height change places to match the Portrait ticket of this page.
  const std::string portraitHead =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.160004\" Height=\"324.160004\" "
      "xml:lang=\"en-US\">";
  const std::string portraitPage =
      portraitHead + "<Path Data=\"M 0,0 L 10,0 10,10 z\" Fill=\"#FF000000\"/></FixedPage>";
  const std::string package = JobPackage({{{
                                             {"1.Color.0000.fpage", kPage},                         // two areas
                                             {"1.K.0000.fpage", kPage},                             // the same side
                                             {"2.K.0001.fpage", kPage, except},                     // landscape, ISO 3
                                             {"3.K.0002.fpage", kPage},                             // All: empty Canvas
                                             {"4.K.0003.fpage", portraitPage, backExceptPortrait},  // back, portrait
                                             {"1.Primer.0000.fpage", kPage},
                                             {"1.Inhibitor.0000.fpage", kPage},
                                             {"Topcoat.K.0004.fpage", kPage},  // an application page named "Topcoat"
                                         }}},
                                         TicketText({}));
  // The keys are the four digits in the page names, so "1.Color.0000" and "1.K.0000" share key 0.
  // Only keys 0 and 4 get blocking areas; the others depend on their tickets.
  const auto seed = Seed(kYmckt, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}, [](IPrintPipelinePropertyBag* bag) {
    BlockingEscapesRecord(bag).Write(5, 0, kTwoAreas, 0, false);
    BlockingEscapesRecord(bag).Write(5, 4, AreaList{kTwoAreas[0]}, 0, false);
  });
  const Output out = Run(package, seed);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  EXPECT_EQ(out.Content(kPages + "1.Color.0000.fpage"), Rewritten(WhitePaths(kTwoAreas)));
  // Same key, same areas: every panel page of a side leaves the same places unprinted.
  EXPECT_EQ(out.Content(kPages + "1.K.0000.fpage"), Rewritten(WhitePaths(kTwoAreas)));
  // Page key 2 has no areas of its own, so "Except" brings in the standard mask. The stripe named
  // in its ticket is option 0, hence TopcoatMask(1, 0).
  EXPECT_EQ(out.Content(kPages + "2.K.0001.fpage"),
            Rewritten(Canvas("0,-1,1,0,0,204.160004", Narrow(TopcoatMask(1, 0)))));
  // Without a ticket of its own the page reads the print option as 0, which leaves the mask empty
  // but still writes the Canvas.
  EXPECT_EQ(out.Content(kPages + "3.K.0002.fpage"), Rewritten(Canvas("0,-1,1,0,0,204.160004")));
  // The portrait back is turned by 180 degrees, so both offsets are needed: 204.160004 is the
  // width and 324.160004 the height. The JIS stripe is option 3.
  EXPECT_EQ(out.Content(kPages + "4.K.0003.fpage"),
            Rewritten(Canvas("-1,0,0,-1,204.160004,324.160004", Narrow(TopcoatMask(1, 3))), portraitHead));
  // Primer and inhibitor pages byte for byte, although page 0 has blocking areas.
  EXPECT_EQ(out.Content(kPages + "1.Primer.0000.fpage"), kPage);
  EXPECT_EQ(out.Content(kPages + "1.Inhibitor.0000.fpage"), kPage);
  // Only the panel part of the name makes a topcoat layer page. This one is a K page, so its areas
  // are drawn.
  EXPECT_EQ(out.Content(kPages + "Topcoat.K.0004.fpage"), Rewritten(WhitePaths({kTwoAreas[0]})));
}

// Covers the three ways a topcoat layer page ends up without a standard area: kept as it is, its
// own topcoat areas, or its own blocking areas.
TEST_F(BlockingHost, TopcoatLayerPagesGetTheStandardAreaOnly) {
  const std::string customFront = TicketText({{"PageFrontCustomTopcoatBitmap", "CustomBMP"}});
  const std::string except =
      TicketText({{"PageFrontPrintAndTopcoat", "Except"}, {"PageFrontTopcoatException", "ISO2_TrackMagneticStripe"}});
  const std::string package = JobPackage({{{
                                             {"1.Topcoat.0000.fpage", kPage, customFront},  // custom bitmap: unchanged
                                             {"2.Topcoat.0001.fpage", kPage, except},  // "~TA%" areas: no standard area
                                             {"3.Topcoat.0002.fpage", kPage, except},  // blocking areas do not count
                                         }}},
                                         TicketText({}));
  const auto seed = Seed(kYmckt, 0, {{0, 0}, {1, 0}, {2, 0}}, [](IPrintPipelinePropertyBag* bag) {
    // Page key 1 has topcoat areas only. Its "Except" ticket first produces a mask, which
    // BuildBlockingPage then clears.
    TopcoatEscapesRecord(bag).Write(5, 1, kTopcoatApplyCode, AreaList{{0, 0, 85.6f, 13.2f, 0}});
    BlockingEscapesRecord(bag).Write(5, 2, kTwoAreas, 0, false);
  });
  const Output out = Run(package, seed);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  // Still has its declaration and line breaks, which shows that it was never parsed and written
  // back.
  EXPECT_EQ(out.Content(kPages + "1.Topcoat.0000.fpage"), kPage);
  EXPECT_EQ(out.Content(kPages + "2.Topcoat.0001.fpage"), Rewritten(Canvas("0,-1,1,0,0,204.160004")));
  // The page's own blocking areas keep the standard area out (no mask), and are not drawn.
  EXPECT_EQ(out.Content(kPages + "3.Topcoat.0002.fpage"), Rewritten(Canvas("0,-1,1,0,0,204.160004")));
}

// Covers print engine 1, where the page size is fixed and the inhibitor panels of the ribbon
// decide whether the back has areas at all.
TEST_F(BlockingHost, RetransferSides) {
  const std::string backExcept = TicketText({{"PageOrientation", "Portrait"},
                                             {"PageBackRetransferPrint", "Except"},
                                             {"PageBackRetransferInhibitPrint", "ISO2_TrackMagneticStripe"}});
  const std::string frontExcept = TicketText(
      {{"PageFrontRetransferPrint", "Except"}, {"PageFrontRetransferBlockPrint", "ISO_7816_ContactedSmartCard"}});
  const std::string package = JobPackage(
      {{{{"1.Color.0000.fpage", kPage, frontExcept}, {"2.K.0001.fpage", kPage, backExcept}}}}, TicketText({}));
  const Output out = Run(package, Seed(kCmykpKpi, 1, {{0, 1}, {1, 2}}, [](IPrintPipelinePropertyBag* bag) {
                           // The flag is written under job 5 and comes back as the true passed to
                           // both expected masks.
                           ImageOriginProperty(bag).WritePageSizeDtc(5, true);
                         }));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  // The offset is the fixed short edge, 215.039993, and not the 204.160004 in the markup: a given
  // size takes the place of the page's own.
  EXPECT_EQ(out.Content(kPages + "1.Color.0000.fpage"),
            Rewritten(Canvas("0,-1,1,0,0,215.039993", Narrow(SmartCardContactMask(0, true)))));
  // Portrait puts the short edge first, 215.039993 by 336.000000, although the markup itself is
  // landscape. The stripe is option 1 and is drawn in white.
  EXPECT_EQ(out.Content(kPages + "2.K.0001.fpage"),
            Rewritten(Canvas("-1,0,0,-1,215.039993,336.000000", Narrow(StrokedStripeMask(1, true, 0, u"#FFFFFFFF")))));

  // A back whose ribbon has no inhibitor panel ignores its own areas and gets no standard area.
  const Output plain = Run(package, Seed(kCmykp, 1, {{0, 1}, {1, 2}}, [](IPrintPipelinePropertyBag* bag) {
                             // These areas would be drawn on a back with an inhibitor panel; here
                             // they must not appear.
                             BlockingEscapesRecord(bag).Write(5, 1, kTwoAreas, 1, false);
                           }));
  ASSERT_EQ(plain.result.hr, S_OK) << plain.result.message;
  // The ticket still says "Except", but its print feature is not read for this ribbon, so only the
  // empty Canvas is left.
  EXPECT_EQ(plain.Content(kPages + "2.K.0001.fpage"), Rewritten(Canvas("-1,0,0,-1,215.039993,336.000000")));
}

// Three pages with the same ticket tell the conditions apart: front layer page, front colour page
// and back layer page.
TEST_F(BlockingHost, RewriteModeKeepsTheCustomEraseLayerPage) {
  const std::string custom = TicketText({{"PageFrontPrintAndErase", "Custom"}});
  const std::string package = JobPackage({{{{"1.Topcoat.0000.fpage", kPage, custom},
                                            {"1.Color.0000.fpage", kPage, custom},
                                            {"2.Topcoat.0001.fpage", kPage, custom}}}},
                                         TicketText({}));
  const Output out = Run(
      package,
      Seed(
          kYmckt, 0, {{0, 1}, {1, 2}},
          [](IPrintPipelinePropertyBag* bag) { BlockingEscapesRecord(bag).Write(5, 0, kTwoAreas, 0, false); }, true));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  // Kept because it is a topcoat layer page on the front with erase option 1. The blocking areas
  // of key 0 do not change that.
  EXPECT_EQ(out.Content(kPages + "1.Topcoat.0000.fpage"), kPage);
  // The same side and ticket, but a colour page: it is rewritten with its own areas.
  EXPECT_EQ(out.Content(kPages + "1.Color.0000.fpage"), Rewritten(WhitePaths(kTwoAreas)));
  // The back is never kept, and rewrite mode has no standard area, so an empty Canvas is added.
  EXPECT_EQ(out.Content(kPages + "2.Topcoat.0001.fpage"), Rewritten(Canvas("0,-1,1,0,0,204.160004")));
}

// The input mixes what must survive the copy (prefixed names, namespaces, escaped characters) with
// what is dropped, namely the processing instruction and the text inside the Canvas.
TEST_F(BlockingHost, MarkupIsWrittenBackEscapedWithItsNamespaces) {
  const std::string page =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" "
      "Width=\"324.160004\" Height=\"100abc\"><?pi data?><Canvas x:Name=\"c\"><Glyphs UnicodeString=\"a &amp; b &lt; "
      "c\" "
      "OriginX=\"1\"/>text</Canvas></FixedPage>";
  const std::string package = JobPackage({{{{"1.K.0000.fpage", page}}}}, TicketText({}));
  const Output out = Run(package, Seed(kYmckt, 0, {}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  // The odd Height is written back as it was, while the matrix uses its leading number,
  // 100.000000. The entities are decoded by the parser and have to be escaped again.
  EXPECT_EQ(out.Content(kPages + "1.K.0000.fpage"),
            "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
            "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" "
            "Width=\"324.160004\" Height=\"100abc\"><Canvas x:Name=\"c\"><Glyphs UnicodeString=\"a &amp; b &lt; c\" "
            "OriginX=\"1\"></Glyphs></Canvas>" +
                Canvas("0,-1,1,0,0,100.000000") + "</FixedPage>");
}

// A page whose markup breaks off or lacks its size must end the job with an error and not go on
// half written.
TEST_F(BlockingHost, PagesThatCannotBeRewrittenFailTheJob) {
  const struct {
    const char* what;
    std::string page;
    HRESULT hr;  // 0: any failure
  } cases[] = {
      {"not well formed", "<FixedPage Width=\"1\" Height=\"1\"><Path></FixedPage>", 0},
      {"no Width", "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Height=\"1\"/>", E_FAIL},
  };
  for (const auto& c : cases) {
    // The second case runs with engine 0, where the size has to come from the markup; with engine
    // 1 a missing Width would not matter.
    const Output out = Run(JobPackage({{{{"1.K.0000.fpage", c.page}}}}, TicketText({})), Seed(kYmckt, 0, {}));
    EXPECT_TRUE(FAILED(out.result.hr)) << c.what;
    // The parser chooses the code for malformed markup, so only the missing Width, which the
    // handler itself reports, is compared exactly.
    if (c.hr) {
      EXPECT_EQ(out.result.hr, c.hr) << c.what;
    }
  }
}

}  // namespace
