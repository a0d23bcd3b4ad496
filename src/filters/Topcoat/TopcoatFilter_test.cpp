// The topcoat filter: which layer pages a card side gets, and through the pipeline host where
// they stand: once per side, directly ahead of its first panel page.
#include "LayerDecision.h"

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

constexpr ULONG kYmckt = 0x01010001;
constexpr ULONG kMonochrome = 0x01040001;
constexpr ULONG kCmykpKpi = 0x090B0001;  // retransfer: front C, K, P; back K, P, Pi
constexpr ULONG kCmykKi = 0x090F0001;    // retransfer: back K, Ki

LayerKinds Kinds(std::initializer_list<LayerKind> kinds) { return LayerKinds(kinds); }

// Feeds DecideLayerPages directly, without tickets or a property bag, so a row shows the effect of
// plain values. Neighbouring rows often differ in one field, which ties the change in the expected
// list to that field.
TEST(DecideLayerPages, RulesInTheirOrder) {
  struct Case {
    const char* what;
    ULONG ribbon;
    LONG engine;
    bool rewrite;
    // The index the filter reads as its split option. It matters together with lamination: the
    // rows with 1 or 5 can give up a topcoat to a laminating station, the row with 7 keeps the
    // back's.
    LONG split;
    // 0 is off, 1 covers all sides, 2 the front and 3 the back. A one-sided card is not a back, so
    // 3 leaves its topcoat in place.
    LONG encodeOnly;
    // 0 is a one-sided card, 1 the front and 2 the back of a two-sided one.
    LONG duplexType;
    bool blockingAreas;
    // 0 is All and 1 is Except. Some front rows set it to 1 to show that it brings no inhibitor
    // page there.
    LONG backRetransferPrint;
    // The stations the printer has, as opposed to what the ticket asks of them; a lamination
    // setting without its station has no effect.
    bool laminator1, laminator2;
    // The first value belongs to station 1 and the second to station 2: 0 laminates nothing, 1
    // side 1, 2 side 2 and 3 both.
    LaminationSettings lamination;
    LayerKinds expected;
  };
  // Two groups are worth tracing. With split 1 on a front and station 1 present, {1, 0, 0} gives
  // no page because the laminate covers that side, while {2, 0, 0} gives the topcoat page. On a
  // retransfer back with P and Pi, no areas and All give the primer alone; either a blocking area
  // or Except puts the inhibitor in front of it.
  const Case cases[] = {
      {"topcoat panel on a one-sided card",
       kYmckt,
       0,
       false,
       0,
       0,
       0,
       false,
       0,
       false,
       false,
       {},
       Kinds({TopcoatLayer})},
      {"and on a back", kYmckt, 0, false, 0, 0, 2, false, 0, false, false, {}, Kinds({TopcoatLayer})},
      {"encode only all", kYmckt, 0, false, 0, 1, 0, false, 0, false, false, {}, {}},
      {"encode only the front, a front", kYmckt, 0, false, 0, 2, 1, false, 0, false, false, {}, {}},
      {"encode only the front, a back", kYmckt, 0, false, 0, 2, 2, false, 0, false, false, {}, Kinds({TopcoatLayer})},
      {"encode only the back, a back", kYmckt, 0, false, 0, 3, 2, false, 0, false, false, {}, {}},
      {"encode only the back, a one-sided card",
       kYmckt,
       0,
       false,
       0,
       3,
       0,
       false,
       0,
       false,
       false,
       {},
       Kinds({TopcoatLayer})},
      {"rewrite: the front is erased whatever the ribbon",
       kMonochrome,
       1,
       true,
       0,
       0,
       0,
       true,
       1,
       false,
       false,
       {},
       Kinds({EraseLayer})},
      {"rewrite: a back keeps its topcoat",
       kYmckt,
       0,
       true,
       0,
       0,
       2,
       false,
       0,
       false,
       false,
       {},
       Kinds({TopcoatLayer})},
      {"no topcoat panel, direct to card", kMonochrome, 0, false, 0, 0, 0, true, 1, false, false, {}, {}},
      {"front topcoat left to station 1 laminating side 1",
       kYmckt,
       0,
       false,
       1,
       0,
       1,
       false,
       0,
       true,
       false,
       {1, 0, 0},
       {}},
      {"station 1 laminates side 2: the front gets its topcoat",
       kYmckt,
       0,
       false,
       1,
       0,
       1,
       false,
       0,
       true,
       false,
       {2, 0, 0},
       Kinds({TopcoatLayer})},
      {"the laminator has no station: the ticket's lamination does not count",
       kYmckt,
       0,
       false,
       1,
       0,
       1,
       false,
       0,
       false,
       false,
       {1, 1, 0},
       Kinds({TopcoatLayer})},
      {"station 2 laminates both sides", kYmckt, 0, false, 5, 0, 2, false, 0, false, true, {0, 3, 0}, {}},
      {"a split mode that keeps the back's topcoat",
       kYmckt,
       0,
       false,
       7,
       0,
       2,
       false,
       0,
       true,
       true,
       {3, 3, 0},
       Kinds({TopcoatLayer})},
      {"retransfer front with P: primer only",
       kCmykpKpi,
       1,
       false,
       0,
       0,
       1,
       true,
       1,
       false,
       false,
       {},
       Kinds({PrimerLayer})},
      {"retransfer back with P and Pi, no areas, All",
       kCmykpKpi,
       1,
       false,
       0,
       0,
       2,
       false,
       0,
       false,
       false,
       {},
       Kinds({PrimerLayer})},
      {"with a blocking area: inhibitor, then primer",
       kCmykpKpi,
       1,
       false,
       0,
       0,
       2,
       true,
       0,
       false,
       false,
       {},
       Kinds({InhibitorLayer, PrimerLayer})},
      {"Except without areas",
       kCmykpKpi,
       1,
       false,
       0,
       0,
       2,
       false,
       1,
       false,
       false,
       {},
       Kinds({InhibitorLayer, PrimerLayer})},
      {"Ki alone", kCmykKi, 1, false, 0, 0, 2, true, 0, false, false, {}, Kinds({InhibitorLayer})},
      {"no inhibitor panel on the front", kCmykKi, 1, false, 0, 0, 1, true, 1, false, false, {}, {}},
      {"the topcoat ribbon on a retransfer printer",
       kYmckt,
       1,
       false,
       0,
       0,
       0,
       true,
       1,
       false,
       false,
       {},
       Kinds({TopcoatLayer})},
  };
  for (const Case& c : cases) {
    // A fresh input for each row, so that fields the table does not name keep their defaults and
    // nothing carries over.
    LayerDecisionInput in;
    in.jobOptions.ribbonTypeCode = c.ribbon;
    in.jobOptions.printEngine = c.engine;
    in.jobOptions.rewriteMode = c.rewrite;
    in.jobOptions.laminatorStation1 = c.laminator1;
    in.jobOptions.laminatorStation2 = c.laminator2;
    in.splitRibbonOption = c.split;
    in.encodeOnly._index = c.encodeOnly;
    in.features.duplexType = c.duplexType;
    in.features.backRetransferPrint = c.backRetransferPrint;
    in.blockingAreas = c.blockingAreas;
    in.lamination = c.lamination;
    const LayerDecision d = DecideLayerPages(in);
    // EXPECT_EQ lets the loop go on after a mismatch, so the text is needed to tell which row
    // failed.
    EXPECT_EQ(d.kinds, c.expected) << c.what;
  }
  // Checks the other half of the result. The filter copies the panel flags only when panelsRead is
  // set, and the primer page then chooses its mask by them; this ribbon has Pi but no Ki on the
  // back.
  LayerDecisionInput back;
  back.jobOptions.ribbonTypeCode = kCmykpKpi;
  back.jobOptions.printEngine = 1;
  back.features.duplexType = 2;
  const LayerDecision d = DecideLayerPages(back);
  EXPECT_TRUE(d.panelsRead);
  EXPECT_TRUE(d.sidePi);
  EXPECT_FALSE(d.sideKi);
}

// A landscape page with a small drawing in it, so that a panel page that was rewritten rather than
// passed through would show a difference.
const std::string kPageMarkup =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"324.160004\" Height=\"204.160004\" "
    "xml:lang=\"en-US\"><Path Data=\"M 0,0 L 10,0 10,10 z\" Fill=\"#FF000000\"/></FixedPage>";

std::string JobTicket(const std::vector<Option>& options) { return TicketText(options); }

// Runs whole packages through the pipeline host, so the tests see part names, page order and
// written markup instead of the bare decision.
class TopcoatHost : public FrameworkHost {
 protected:
  using Output = HostOutput;

  // Runs the topcoat filter alone; `seed` stores the options and records page preparation and
  // the separator leave.
  Output Run(const std::string& package, std::function<void(IPrintPipelinePropertyBag*)> seed) {
    // The host job takes its property bag contents from this member, so it is set before the run
    // and cleared afterwards to keep one run's seed out of the next.
    editBag_ = seed;
    xps::PipelineJob job = Job({Filter(kTopcoatClsid)}, {}, package);
    Output out = RunHostJob(job);
    editBag_ = nullptr;
    return out;
  }

  static std::function<void(IPrintPipelinePropertyBag*)> Seed(
      ULONG ribbon, LONG engine, std::map<LONG, LONG> sides,
      std::function<void(IPrintPipelinePropertyBag*)> more = {}) {
    // Captures by value because the returned function runs later, inside Run, when the parameters
    // of Seed no longer exist.
    return [=](IPrintPipelinePropertyBag* bag) {
      SeedPrinterOptions(bag, ribbon, engine);
      PipelinePropertyBagKeys keys(bag);
      // The 5 is the job id. The filter looks sides up under the PrintJobId it reads, so the
      // records a test writes have to use the same number.
      for (const auto& [page, side] : sides) keys.SetPageValue(5, page, side);
      // Runs last, so a test can add records to the options and sides already stored.
      if (more) more(bag);
    };
  }
};

// The keys are 0, 0 and 1 in the first document and 2 in the second, which makes three sides. The
// K page of key 0 follows its Color page and gets no second topcoat, so four panel pages become
// seven pages.
TEST_F(TopcoatHost, LayerPagesStandOnceAheadOfEachSidesFirstPanelPage) {
  const std::string package = JobPackage(
      {{{{"1.Color.0000.fpage", kPageMarkup}, {"1.K.0000.fpage", kPageMarkup}, {"2.K.0001.fpage", kPageMarkup}}},
       {{{"1.Color.0002.fpage", kPageMarkup}}}},
      JobTicket({}));
  const Output out = Run(package, Seed(kYmckt, 0, {{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d1 = "/Documents/1/Pages/", d2 = "/Documents/2/Pages/";
  // A layer page goes into the document of its source page and takes over its page number and key;
  // only the middle word differs.
  EXPECT_EQ(out.pages,
            (std::vector<std::string>{d1 + "1.Topcoat.0000.fpage", d1 + "1.Color.0000.fpage", d1 + "1.K.0000.fpage",
                                      d1 + "2.Topcoat.0001.fpage", d1 + "2.K.0001.fpage", d2 + "1.Topcoat.0002.fpage",
                                      d2 + "1.Color.0002.fpage"}));
  const FixedPageSize size{u"324.160004", u"204.160004"};
  EXPECT_EQ(out.Content(d1 + "1.Topcoat.0000.fpage"),
            Narrow(MaskedLayerPageMarkup(FullCardTopcoatPath, false, size, 1, true)));
  // Differs from the front's markup only in the side number, which goes into the canvas transform.
  EXPECT_EQ(out.Content(d1 + "2.Topcoat.0001.fpage"),
            Narrow(MaskedLayerPageMarkup(FullCardTopcoatPath, false, size, 2, true)));
  EXPECT_EQ(out.Content(d1 + "1.K.0000.fpage"), kPageMarkup);
}

// Covers keys that outgrow the four-digit padding and names that do not have the number, word and
// key form. 9999 and 10000 must remain different keys, and a first field that is no number gives
// page number 0, hence "0.Topcoat.10001".
TEST_F(TopcoatHost, PageKeysBeyondFourDigitsAndNamesOfOtherForms) {
  const std::string package = JobPackage({{{{"1.Color.9999.fpage", kPageMarkup},
                                            {"1.K.10000.fpage", kPageMarkup},
                                            {"Topcoat.K.10001.fpage", kPageMarkup},
                                            {"a.fpage", kPageMarkup},
                                            {"b.fpage", kPageMarkup}}}},
                                         JobTicket({}));
  // No sides are seeded, and the pages are still given topcoat layers like those of one-sided
  // cards.
  const Output out = Run(package, Seed(kYmckt, 0, {}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d = "/Documents/1/Pages/";
  // "a" and "b" both give key 0: the second passes without layers.
  EXPECT_EQ(out.pages,
            (std::vector<std::string>{d + "1.Topcoat.9999.fpage", d + "1.Color.9999.fpage", d + "1.Topcoat.10000.fpage",
                                      d + "1.K.10000.fpage", d + "0.Topcoat.10001.fpage", d + "Topcoat.K.10001.fpage",
                                      d + "0.Topcoat.0000.fpage", d + "a.fpage", d + "b.fpage"}));
}

// Shows that the two tickets act at their own levels: the page ticket shapes the front's mask, and
// the document ticket takes the layer away from the back.
TEST_F(TopcoatHost, TicketFeaturesOfTheSideAndTheDocument) {
  const std::string pageTicket = TicketText({{"PageOrientation", "Portrait"},
                                             {"PageFrontPrintAndTopcoat", "Except"},
                                             {"PageFrontTopcoatException", "ISO_7816_ContactedSmartCard"}});
  const std::string encodeBack = TicketText({{"DocumentEncodeOnly", "Back"}});
  // Width and height are swapped to match the Portrait orientation in the page ticket; the
  // expected markup uses both.
  const std::string portraitMarkup =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.160004\" Height=\"324.160004\"/>";
  const std::string package =
      JobPackage({{{{"1.Color.0000.fpage", portraitMarkup, pageTicket}, {"2.K.0001.fpage", kPageMarkup}}, encodeBack}},
                 JobTicket({}));
  // Page key 0 is a front and 1 a back, so "Back" in the document ticket removes only the layer
  // ahead of 2.K.0001.
  const Output out = Run(package, Seed(kYmckt, 0, {{0, 1}, {1, 2}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d = "/Documents/1/Pages/";
  EXPECT_EQ(out.pages,
            (std::vector<std::string>{d + "1.Topcoat.0000.fpage", d + "1.Color.0000.fpage", d + "2.K.0001.fpage"}));
  // "Except" and the smart card exception are both read as 1, hence TopcoatMask(1, 1).
  EXPECT_EQ(out.Content(d + "1.Topcoat.0000.fpage"),
            Narrow(MaskedLayerPageMarkup(TopcoatMask(1, 1), true, {u"204.160004", u"324.160004"}, 1, true)));
}

TEST_F(TopcoatHost, LaminationEscapesOfTheCardOrElseOfCardZeroOverrideTheTicket) {
  // Station 1 of the ticket laminates side 2, so the front of every card keeps its topcoat,
  // unless the card's escapes (or card 0's, for a card without its own) laminate side 1.
  const std::string ticket = JobTicket({{"JobSplitRibbonPanels", "YMCT_front_K_back"},
                                        {"JobLamination1Options", "Side2"},
                                        {"JobLamination2Options", "Donotapply"},
                                        {"JobDebowCard", "OFF"}});
  // Three one-sided pages make three cards, counted from 0, so the page with key 2 belongs to card
  // 2.
  const std::string package = JobPackage({{{{"1.Color.0000.fpage", kPageMarkup},
                                            {"2.Color.0001.fpage", kPageMarkup},
                                            {"3.Color.0002.fpage", kPageMarkup}}}},
                                         ticket);
  const auto seed = [](IPrintPipelinePropertyBag* bag) {
    SeedPrinterOptions(bag, kYmckt, 0, false, 2);  // laminator station 1 only
    PipelinePropertyBagKeys keys(bag);
    for (LONG page = 0; page < 3; ++page) keys.SetPageValue(5, page, 0);
    // Card 0 has side 1 laminated and so loses its topcoat page. Card 1 has no record, takes card
    // 0's and loses its page too.
    WriteLaminatorEscape(bag, 5, 0, LaminationSettings{1, 0, 0});
    // Card 2 has side 2 laminated by station 1, so its topcoat stays. The 1 for station 2 would
    // ask for side 1, but the filter sets it to 0 because the printer has station 1 only.
    WriteLaminatorEscape(bag, 5, 2, LaminationSettings{2, 1, 0});  // station 2 does not count
  };
  const Output out = Run(package, seed);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d = "/Documents/1/Pages/";
  EXPECT_EQ(out.pages, (std::vector<std::string>{d + "1.Color.0000.fpage", d + "2.Color.0001.fpage",
                                                 d + "3.Topcoat.0002.fpage", d + "3.Color.0002.fpage"}));
}

TEST_F(TopcoatHost, RetransferSidesGetInhibitorAndPrimerPages) {
  // The back of the first card has a blocking area; the second card's back has none.
  const std::string package = JobPackage({{{{"1.Color.0000.fpage", kPageMarkup},
                                            {"2.K.0001.fpage", kPageMarkup},
                                            {"3.K.0002.fpage", kPageMarkup},
                                            {"4.K.0003.fpage", kPageMarkup}}}},
                                         JobTicket({}));
  // Keys 0 and 2 are fronts, 1 and 3 are backs. The area is stored under key 1 alone, so it must
  // not reach the back with key 3.
  const auto seed = Seed(kCmykpKpi, 1, {{0, 1}, {1, 2}, {2, 1}, {3, 2}}, [](IPrintPipelinePropertyBag* bag) {
    BlockingEscapesRecord(bag).Write(5, 1, AreaList{{5, 10, 20, 8, 0}}, 1, false);
  });
  const Output out = Run(package, seed);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d = "/Documents/1/Pages/";
  // Only the page with key 1 gets two layers, and the inhibitor has to stand before the primer.
  EXPECT_EQ(out.pages,
            (std::vector<std::string>{d + "1.Primer.0000.fpage", d + "1.Color.0000.fpage", d + "2.Inhibitor.0001.fpage",
                                      d + "2.Primer.0001.fpage", d + "2.K.0001.fpage", d + "3.Primer.0002.fpage",
                                      d + "3.K.0002.fpage", d + "4.Primer.0003.fpage", d + "4.K.0003.fpage"}));
}

// The ribbon has no topcoat panel, so the page ahead of the front can only come from rewrite mode.
// The back gets none, for the same lack of a panel.
TEST_F(TopcoatHost, RewriteModeErasesTheFront) {
  const std::string package =
      JobPackage({{{{"1.Color.0000.fpage", kPageMarkup}, {"2.K.0001.fpage", kPageMarkup}}}}, JobTicket({}));
  const auto seed = [](IPrintPipelinePropertyBag* bag) {
    SeedPrinterOptions(bag, kMonochrome, 0, true);
    PipelinePropertyBagKeys keys(bag);
    keys.SetPageValue(5, 0, 1);
    keys.SetPageValue(5, 1, 2);
  };
  const Output out = Run(package, seed);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d = "/Documents/1/Pages/";
  // The erase page goes by the word Topcoat in its name, as LayerWord gives both kinds the same
  // one.
  EXPECT_EQ(out.pages,
            (std::vector<std::string>{d + "1.Topcoat.0000.fpage", d + "1.Color.0000.fpage", d + "2.K.0001.fpage"}));
  EXPECT_EQ(out.Content(d + "1.Topcoat.0000.fpage"),
            Narrow(MaskedLayerPageMarkup(FullCardTopcoatPath, false, {u"324.160004", u"204.160004"}, 1, true)));
}

// The keys run 0, 1, 0. Only the key just before is remembered, so the last page counts as a new
// side, and its layer becomes 1_1.Topcoat.0000.
TEST_F(TopcoatHost, ALayerPageWhoseNameIsInUseTakesAFreeOne) {
  // The third page starts side 0 again, whose topcoat page's name is in use by then.
  const std::string package = JobPackage(
      {{{{"1.Color.0000.fpage", kPageMarkup}, {"1.K.0001.fpage", kPageMarkup}, {"1.UV.0000.fpage", kPageMarkup}}}},
      JobTicket({}));
  const Output out = Run(package, Seed(kYmckt, 0, {}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const std::string d = "/Documents/1/Pages/";
  EXPECT_EQ(out.pages,
            (std::vector<std::string>{d + "1.Topcoat.0000.fpage", d + "1.Color.0000.fpage", d + "1.Topcoat.0001.fpage",
                                      d + "1.K.0001.fpage", d + "1_1.Topcoat.0000.fpage", d + "1.UV.0000.fpage"}));
}

TEST_F(TopcoatHost, ALayerPageThatCannotBeMadeEndsTheJobBeforeItsPanelPage) {
  // The document's own pages hold the topcoat page's name and every other name it may take.
  std::vector<PageSpec> pages{{"1.Topcoat.0000.fpage", kPageMarkup}};
  // The 99 names match kLayerNameTries in the page builder. If that limit is raised, this loop has
  // to grow with it, or the filter finds a free name and the job succeeds.
  for (int n = 1; n <= 99; ++n) pages.push_back({"1_" + std::to_string(n) + ".Topcoat.0000.fpage", kPageMarkup});
  const Output out = Run(JobPackage({{pages}}, JobTicket({})), Seed(kYmckt, 0, {}));
  // The refusal of the last name tried comes through EmitLayerPage unchanged and ends the job.
  EXPECT_EQ(out.result.hr, E_INVALIDARG) << out.result.message;
  // The job holds a single filter, so index 0 is the topcoat filter.
  EXPECT_EQ(out.result.failedFilter, 0);
}

}  // namespace
