// Page preparation through the pipeline host, created by its class identifier: the printer
// escapes leave the pages and become the job's records, the pages pair into cards, and the job
// facts are stored for the later filters.
#include "PagePrepFilter.h"

#include <atomic>

#include "FrameworkHost_testhelper.h"
#include "com/SafeArray.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/MagStripeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "win32/Module.h"
#include "xps/PipelineSink.h"
#include "xps/TestFilter.h"
#include "xps/XpsPackage.h"

namespace {

using namespace frameworktest;

constexpr LONG kJob = 5;  // the id FrameworkHost gives its jobs
// SeedOptions stores this ribbon by default, and the job-facts test expects it back unchanged
// under "ribbontype5", except where rewriting takes effect and 0x01030001 is expected instead.
constexpr ULONG kRibbonYmckt = 0x01010001;

// A failure to open is reported with the reader's message but does not stop the test, so a caller
// has to check the returned pointer before using the package.
std::shared_ptr<const xps::XpsPackage> Open(const std::string& bytes) {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  EXPECT_EQ(xps::OpenXpsPackage(std::make_shared<const std::string>(bytes), {}, package, message), S_OK) << message;
  return package;
}

// A missing part comes back as a marker holding its name, so a search for expected text fails and
// prints which part was absent. A check that some text is gone would pass on that marker, so pair
// it with a check for text that must be there.
std::string Content(const xps::XpsPackage& package, const std::string& name) {
  const xps::PackagePart* part = package.FindPart(name);
  if (!part) return "<missing " + name + ">";
  std::string content, message;
  EXPECT_EQ(package.ReadPart(*part, content, message), S_OK) << message;
  return content;
}

// A font part whose bytes hold the face name as UTF-16LE at an odd offset.
std::string FontHolding(const std::u16string& faceName) {
  std::string bytes = "\x00\x01\x00\x00\x00";
  for (const char16_t c : faceName) {
    // The low byte goes first, so 'T' (0x0054) becomes the bytes 54 00.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes + std::string(40, '\x07');
}

// The job-facts cases fill this by position, as in {1, kRibbonYmckt, false, true}, so the order of
// the fields matters. Fields left out keep their defaults: {1} is engine 1 with the default
// ribbon, no rewrite option and no printing to file.
struct PrinterSetup {
  LONG engine = 0;
  ULONG ribbon = kRibbonYmckt;
  bool rewriteOption = false;
  bool printedToFile = false;
};

// A test calls Run for a job, then reads the stored records from bag_ and the written pages from
// output_.
class PagePrepHost : public FrameworkHost {
 protected:
  // The class has to be registered before Run, because the filter list names the filter only by
  // its class identifier.
  void SetUp() override {
    FrameworkHost::SetUp();
    ASSERT_EQ(com::RegisterPlugInClass(kPagePrepClsid, u"vlq07PagePrep.dll"), S_OK);
  }

  // The edits map a member name to its replacement bytes. Names here have no leading slash
  // ("Documents/1/Pages/2.fpage"), unlike the part names given to Page. Only members already in
  // the list are replaced: an edit whose name matches none is dropped without an error and the
  // test runs on the unedited package.
  static std::string Package(const std::map<std::string, std::string>& edits = {}) {
    auto members = xps::test::ReadFolder("testdata/escapes");
    // The font is added before the edits are applied, so a test can replace it too. Text set in it
    // is expected on track 2, such as "5555" on card 0.
    members.emplace_back("Documents/1/Resources/Fonts/track2.ttf", FontHolding(u"Track 2 - Magnetic stripe"));
    for (auto& [name, bytes] : members) {
      const auto edit = edits.find(name);
      if (edit != edits.end()) bytes = edit->second;
    }
    return xps::test::ZipMembers(members);
  }

  // Every printer option as the first filter of a job stores it, so no printer is asked.
  static void SeedOptions(IPrintPipelinePropertyBag* bag, const PrinterSetup& printer) {
    PrinterSupplyAndOptions options(bag);
    // The bound is inclusive, so an option not singled out below is stored as 0 rather than left
    // absent. An option numbered after Option_PrintedToFile would not be seeded.
    for (int index = 0; index <= Option_PrintedToFile; ++index) {
      ULONG value = 0;
      if (index == Option_RibbonType) value = printer.ribbon;
      if (index >= Option_BestColor && index <= Option_BestShortEdge) value = 300;
      if (index == Option_HasRewriteOption) value = printer.rewriteOption ? 1 : 0;
      if (index == Option_PrintEngine) value = static_cast<ULONG>(printer.engine);
      if (index == Option_PrintedToFile) value = printer.printedToFile ? 1 : 0;
      // The key comes from the options class itself, so the seeded names cannot drift from the
      // ones that class builds.
      options.StoreOption(options.MakeOptionKey(index), value);
    }
  }

  // Runs one job over the package and keeps its output for Page. An empty filter list means page
  // preparation alone. The result is returned unchecked, because one test expects the job to fail.
  xps::PipelineResult Run(const std::string& package, const PrinterSetup& printer = {},
                          std::vector<xps::FilterConfig> filters = {}, bool sequential = true,
                          std::map<std::u16string, std::string> properties = {}) {
    if (filters.empty()) filters = {Filter(kPagePrepClsid)};
    // The lambda keeps its own copy of the printer setup, and it is cleared after the run so that
    // these options do not carry over to a job set up elsewhere.
    editBag_ = [printer](IPrintPipelinePropertyBag* bag) { SeedOptions(bag, printer); };
    xps::PipelineJob job = Job(std::move(filters), std::move(properties), package);
    job.sequential = sequential;
    xps::PipelineHost host(job);
    xps::MemorySink sink;
    const xps::PipelineResult result = host.Run(sink);
    editBag_ = nullptr;
    // A failed job resets output_, so Page cannot answer from the package of an earlier run.
    output_ = SUCCEEDED(result.hr) ? Open(sink.Bytes()) : nullptr;
    return result;
  }

  // A key that cannot be read gives -12345, a value no test expects. Neither 0 nor -1 would do as
  // the marker, since both are real expected values, for instance -1 for
  // "ImageOriginPageSizeDTC_00000005".
  LONG Int(const std::u16string& key) {
    LONG value = -12345;
    if (FAILED(ReadBagInt32(bag_, key.c_str(), value))) return -12345;
    return value;
  }
  std::u16string Text(const std::u16string& key) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag_->GetProperty(key.c_str(), &v)) || v.vt != VT_BSTR) return u"<none>";
    // The string's stored length is used rather than a terminator, so text after an embedded null
    // would be kept.
    std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return text;
  }
  // Tells a missing key from one stored with any value, 0 included.
  bool Has(const std::u16string& key) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = bag_->GetProperty(key.c_str(), &v);
    VariantClear(&v);
    return hr == S_OK;
  }
  // The name starts with a slash, as in "/Documents/1/Pages/1.fpage". After a failed job the
  // marker is returned instead of dereferencing the null package.
  std::string Page(const std::string& name) { return output_ ? Content(*output_, name) : "<no output>"; }

  std::shared_ptr<const xps::XpsPackage> output_;
};

TEST_F(PagePrepHost, EscapesBecomeRecordsAndLeaveThePage) {
  const xps::PipelineResult result = Run(Package());
  ASSERT_EQ(result.hr, S_OK) << result.message;
  ASSERT_TRUE(output_);

  // The first page: every escape gone with its children, the rest written back by the rule.
  const std::string front = Page("/Documents/1/Pages/1.fpage");
  // "approx. " is 8 characters long, so the first tilde on the page must be the one inside this
  // ordinary text. An escape left standing earlier on the page would move the first tilde forward
  // and fail the check. Later tildes are allowed, because two strings checked below keep theirs.
  EXPECT_EQ(front.find("~"), front.find("approx. ~10 km") + 8) << front;
  EXPECT_EQ(front.find("RenderTransform"), std::string::npos);
  EXPECT_EQ(front.find("<?xml"), std::string::npos);
  EXPECT_EQ(front.find("<!--"), std::string::npos);
  EXPECT_EQ(front.find("/>"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this also proves that
  // nothing is written before the root element. The sizes are floats printed with six decimals,
  // which is why 324.16 reads 324.160004.
  EXPECT_EQ(
      front.rfind("<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                  "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" Width=\"324.160004\" "
                  "Height=\"204.160004\" xml:lang=\"en-US\">",
                  0),
      0u)
      << front;
  // Reserved characters in an attribute are written as entities again, and the tab as &#9;,
  // because an XML reader would turn a literal tab in an attribute into a space. The element
  // closes with an end tag, in line with the check above that no "/>" is written.
  EXPECT_NE(front.find("Tag=\"a&amp;b&lt;c&quot;d&apos;e&#9;f\"></Path>"), std::string::npos) << front;
  // The second and third strings start like escapes yet must stay on the page as text, so the
  // handler may not drop whatever begins with a tilde. The last entry shows that a Glyphs element
  // in the track font can remain too.
  for (const char* stays :
       {"UnicodeString=\"approx. ~10 km\"", "UnicodeString=\"~PB%5 10 20?\"", "UnicodeString=\"~HS%X?\"",
        "FontUri=\"../Resources/Fonts/track2.ttf\" Fill=\"#FF000000\"></Glyphs>"})
    EXPECT_NE(front.find(stays), std::string::npos) << stays;
  // The end tags must still nest properly after elements have been taken out with their children.
  EXPECT_NE(front.find("</Glyphs></Canvas></FixedPage>"), std::string::npos) << front;
  // The back page keeps its K-panel mask escape as text; the direct-to-card portrait page keeps
  // its size.
  const std::string back = Page("/Documents/1/Pages/2.fpage");
  EXPECT_NE(back.find("UnicodeString=\"~KM%Back?\""), std::string::npos) << back;
  EXPECT_NE(back.find("Width=\"200\" Height=\"300\""), std::string::npos) << back;
  EXPECT_EQ(back.find("~LM%"), std::string::npos);

  // The records, read back by the later filters' readers.
  EXPECT_EQ(BlockingEscapesRecord(bag_).ReadAreas(kJob, 0), (std::vector<float>{5, 10, 20, 8, 0, 0, 0, 54, 3, 1}));
  // An area takes five floats, so the list for index 0 above holds two areas, {5, 10, 20, 8, 0}
  // and {0, 0, 0, 54, 3, 1} would not split evenly if a value were lost.
  EXPECT_EQ(BlockingEscapesRecord(bag_).ReadAreas(kJob, 2), (std::vector<float>{1, 1, 1, 1, 0}));
  EXPECT_EQ(TopcoatEscapesRecord(bag_).ReadAreas(kJob, 0, kTopcoatApplyCode), (std::vector<float>{1, 2, 3, 4, 0}));
  EXPECT_EQ(TopcoatEscapesRecord(bag_).ReadAreas(kJob, 1, kTopcoatRemoveCode), (std::vector<float>{-1, -1, 0, 0, 0}));
  // Track text is stored as base64. The text of a card's two pages is joined without a separator
  // and encoded as one: "CARD HOLDER" (11 characters) and "ABC" (3) make 14 characters, which end
  // in a single "=".
  const MagStripeTracks card0 = ReadMagStripeTracks(bag_, kJob, 0);
  EXPECT_EQ(card0.at(1), u"Q0FSRCBIT0xERVJBQkM=");  // "CARD HOLDER" then "ABC" of the back page
  EXPECT_EQ(card0.at(2), u"NTU1NQ==");              // "5555" in the track-2 font
  EXPECT_EQ(ReadMagStripeTracks(bag_, kJob, 2).at(2), u"NDI=");
  const EmbossLines lines = EmbossPropertyBag(bag_).ReadCardEmbossLines(kJob, 0);
  // This check stops the test, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].font, 1);
  EXPECT_EQ(lines[0].horz, 100);
  EXPECT_EQ(lines[0].vert, 200);
  EXPECT_EQ(lines[0].Text(), u"1234 5678 9012");
  // The start value differs from the expected 3, so the reader must really have filled it in.
  SHORT hopper = 0;
  EXPECT_TRUE(InputHopperEscapeProperty(bag_).Read(kJob, &hopper));
  EXPECT_EQ(hopper, 3);
  std::u16string mask;
  EXPECT_TRUE(KPanelMaskRecord(bag_).ReadKPanelMaskText(kJob, 0, mask));
  EXPECT_EQ(mask, u"Signature");
  EXPECT_FALSE(Has(u"KPanelMask_5_00000002"));
  ImpresserSettings impresser;
  EXPECT_TRUE(ReadImpresserKeys(bag_, true, kJob, 0, 0, &impresser));
  EXPECT_EQ(impresser.action, 2);
  EXPECT_EQ(impresser.location1, 2);
  EXPECT_EQ(Int(u"LaminatorImpresserEscape__00000005_00000000"), 1);
  RetransferPassSettings passes;
  EXPECT_TRUE(RetransferPassesProperty(bag_, kJob, 0, true, &passes));
  // Both reads go into the same struct, and its two fields are checked only after the second one.
  EXPECT_TRUE(RetransferPassesProperty(bag_, kJob, 0, false, &passes));
  EXPECT_EQ(passes.front, 2);
  EXPECT_EQ(passes.back, 1);
  LaminationSettings lamination;
  EXPECT_TRUE(LaminatorEscapeProperty(bag_, kJob, 0, &lamination));
  EXPECT_EQ(lamination._station1Option, 1);
  EXPECT_EQ(lamination._station2Option, 2);
  EXPECT_EQ(lamination._debowCard, 1);

  // The page flags per document.
  EXPECT_EQ(Int(u"PrintBlackImagePixels_5_00000000"), 1);
  EXPECT_EQ(Int(u"PrintBlack_1BPP_5_00000000"), 1);
  EXPECT_EQ(Int(u"PageApplyTopcoatToTextAndGraphicsOnly_5_00000000"), 0);
  // The number at the end of the key is the zero-based document index. The second document must
  // store an explicit 0, since a missing key would read as -12345.
  EXPECT_EQ(Int(u"PrintBlackImagePixels_5_00000001"), 0);
  // Every record is listed for the renderer's clean-up.
  const std::u16string cleanup = ReadCleanupList(bag_, kJob);
  // The closing semicolon is part of the search, so a longer key that merely starts with the same
  // characters does not count as a match.
  for (const char16_t* key :
       {u"BlockingEscapes_00000005_00000000;", u"MagStripe_00000005_00000000_01;", u"KPanelMask_5_00000000;",
        u"PrintBlackImagePixels_5_00000000;", u"emboss_00000005_00000000;"})
    EXPECT_NE(cleanup.find(key), std::u16string::npos)
        << std::string(key, key + std::char_traits<char16_t>::length(key));
}

// Side 1 is a front, 2 a back and 0 a page alone on its card. In the two-sided case pages 0 and 1
// share card 0; page 2 is the last of the first document, so it gets card 1 to itself instead of
// pairing with the next document's first page; pages 3 and 4 share card 2. One-sided, each page
// has its own card.
TEST_F(PagePrepHost, PagesPairIntoCardsPerDocument) {
  const std::string oneSided =
      "<?xml version=\"1.0\"?><psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
      "printschemaframework\" xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "version=\"1\"><psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:OneSided\"/>"
      "</psf:Feature></psf:PrintTicket>";
  const struct {
    const char* what;
    std::string package;
    std::vector<LONG> sides, cards;
  } cases[] = {
      {"two-sided", Package(), {1, 2, 0, 1, 2}, {0, 0, 1, 2, 2}},
      {"one-sided", Package({{"Metadata/Job_PT.xml", oneSided}}), {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const xps::PipelineResult result = Run(c.package);
    ASSERT_EQ(result.hr, S_OK) << c.what << ": " << result.message;
    PipelinePropertyBagKeys keys(bag_);
    // The page index runs through the whole job and does not restart at the second document, whose
    // pages are 3 and 4.
    for (LONG p = 0; p < 5; ++p) {
      EXPECT_EQ(keys.GetPageValue(kJob, p), c.sides[p]) << c.what << " page " << p;
      // CountPages gives the index of the card that page p belongs to, not a number of pages.
      EXPECT_EQ(keys.CountPages(kJob, p), c.cards[p]) << c.what << " page " << p;
    }
    EXPECT_EQ(keys.GetFixedPageCount(kJob), 5) << c.what;
    // Every page is sent on, in order.
    ASSERT_TRUE(output_);
    // The order is worth checking because a two-sided card's front is held until its back has been
    // parsed, and must still leave first.
    std::vector<std::string> names;
    for (const auto& document : output_->Structure().documents)
      for (const auto& page : document.pages) names.push_back(page.name);
    EXPECT_EQ(names, (std::vector<std::string>{"/Documents/1/Pages/1.fpage", "/Documents/1/Pages/2.fpage",
                                               "/Documents/1/Pages/3.fpage", "/Documents/2/Pages/1.fpage",
                                               "/Documents/2/Pages/2.fpage"}))
        << c.what;
  }
}

TEST_F(PagePrepHost, JobFactsOfTheEngineThePageSizeAndTheRewriteMode) {
  // The size argument is a complete page-size feature or an empty string for a ticket without one;
  // the rewrite argument is the option name, "ON" or "OFF".
  const auto ticket = [](const char* size, const char* rewrite) {
    return std::string(
               "<?xml version=\"1.0\"?><psf:PrintTicket "
               "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
               "printschemaframework\" "
               "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">") +
           size + "<psf:Feature name=\"ns0000:JobRewriteCard\"><psf:Option name=\"ns0000:" + rewrite +
           "\"/></psf:Feature></psf:PrintTicket>";
  };
  // Width and height are in micrometres. "54160" by "85910" equals the defaults of
  // PagePrepJobSettings, so a ticket with that size and one without any size should give the same
  // result.
  const auto mediaSize = [](const char* w, const char* h) {
    return std::string(
               "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:Custom\"><psf:ScoredProperty "
               "name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">") +
           w +
           "</psf:Value></psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value "
           "xsi:type=\"xsd:integer\">" +
           h + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
  };
  const struct {
    const char* what;
    std::string jobTicket;
    PrinterSetup printer;
    // The page-size flag is -1 only in the two retransfer cases on the card size. Direct to card
    // writes the same front size but expects 0, so the flag cannot be judged from the written
    // size.
    LONG imageOrigin, pageSizeDtc, rewriteMode;
    // The stored ribbon changes only when the ticket asks for rewriting and the printer has the
    // option; the ticket alone leaves both the ribbon and the rewrite mode as they were.
    ULONG ribbon;
    const char* frontSize;                                  // the first page's size as written
    // Cases that leave this out expect the portrait page to keep its 200 by 300. The two cases
    // with the larger retransfer size set it, since there the page is resized to the front's
    // measures with width and height swapped.
    const char* backSize = "Width=\"200\" Height=\"300\"";  // the portrait second page's
  } cases[] = {
      {"retransfer on the card size",
       ticket(mediaSize("54160", "85910").c_str(), "OFF"),
       {1},
       1,
       -1,
       0,
       kRibbonYmckt,
       "Width=\"324.160004\" Height=\"204.160004\""},
      {"retransfer without a page size takes the card size",
       ticket("", "OFF"),
       {1},
       1,
       -1,
       0,
       kRibbonYmckt,
       "Width=\"324.160004\" Height=\"204.160004\""},
      {"retransfer on a larger page",
       ticket(mediaSize("56706", "89180").c_str(), "OFF"),
       {1},
       1,
       0,
       0,
       kRibbonYmckt,
       "Width=\"336.000000\" Height=\"215.039993\"",
       "Width=\"215.039993\" Height=\"336.000000\""},
      {"retransfer printed to file",
       ticket("", "OFF"),
       {1, kRibbonYmckt, false, true},
       1,
       0,
       0,
       kRibbonYmckt,
       "Width=\"336.000000\" Height=\"215.039993\"",
       "Width=\"215.039993\" Height=\"336.000000\""},
      {"direct to card", ticket("", "OFF"), {0}, 0, 0, 0, kRibbonYmckt, "Width=\"324.160004\" Height=\"204.160004\""},
      {"another engine keeps the page", ticket("", "OFF"), {7}, 0, 0, 0, kRibbonYmckt, "Width=\"400\" Height=\"250\""},
      {"rewrite on a printer with the option",
       ticket("", "ON"),
       {0, kRibbonYmckt, true},
       0,
       0,
       1,
       0x01030001,
       "Width=\"324.160004\""},
      {"rewrite on a printer without it",
       ticket("", "ON"),
       {0, kRibbonYmckt, false},
       0,
       0,
       0,
       kRibbonYmckt,
       "Width=\"324.160004\""},
  };
  for (const auto& c : cases) {
    const xps::PipelineResult result = Run(Package({{"Metadata/Job_PT.xml", c.jobTicket}}), c.printer);
    ASSERT_EQ(result.hr, S_OK) << c.what << ": " << result.message;
    // No case expects -5, so an origin that was never filled in fails the comparison.
    SHORT origin = -5;
    bool dtc = true;
    ImageOriginProperty records(bag_);
    EXPECT_TRUE(records.ReadImageOrigin(kJob, &origin)) << c.what;
    EXPECT_EQ(origin, c.imageOrigin) << c.what;
    EXPECT_EQ(Int(u"ImageOriginPageSizeDTC_00000005"), c.pageSizeDtc) << c.what;
    EXPECT_EQ(Int(u"InRewriteMode5"), c.rewriteMode) << c.what;
    EXPECT_EQ(static_cast<ULONG>(Int(u"ribbontype5")), c.ribbon) << c.what;
    EXPECT_NE(Page("/Documents/1/Pages/1.fpage").find(c.frontSize), std::string::npos) << c.what;
    EXPECT_NE(Page("/Documents/1/Pages/2.fpage").find(c.backSize), std::string::npos) << c.what;
  }
}

}  // namespace

namespace {

// The broken page replaces the second page of the first document, the back of the first card, so
// the job fails after its front page has been parsed but while that card is still incomplete.
TEST_F(PagePrepHost, APageThatDoesNotReadEndsTheJobCleanly) {
  const std::string ns = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
  const struct {
    const char* what;
    std::string page;
  } cases[] = {
      {"not well formed", "<FixedPage " + ns + " Width=\"200\" Height=\"300\"><Glyphs></FixedPage>"},
      {"a document type",
       "<!DOCTYPE FixedPage [<!ENTITY e \"x\">]><FixedPage " + ns + " Width=\"200\" Height=\"300\"/>"},
      {"a width that is no number", "<FixedPage " + ns + " Width=\"wide\" Height=\"300\"/>"},
      {"no height", "<FixedPage " + ns + " Width=\"200\"/>"},
      {"cut short", "<FixedPage " + ns + " Width=\"200\" Height=\"300\"><Path Data=\"M 0,0\"/>"},
  };
  for (const auto& c : cases) {
    const xps::PipelineResult result = Run(Package({{"Documents/1/Pages/2.fpage", c.page}}));
    // The exact error code is left open here; the shutdown request below must then carry the same
    // code as the job's result.
    EXPECT_TRUE(FAILED(result.hr)) << c.what;
    EXPECT_EQ(result.failedFilter, 0) << c.what;
    // The filter asked the pipeline to stop and said once that it is done, so nothing waits.
    ASSERT_EQ(result.filterFinished.size(), 1u);
    EXPECT_EQ(result.filterFinished[0], 1) << c.what;
    // Comparing whole vectors demands exactly one shutdown request, so a repeated request fails as
    // well as a different code.
    EXPECT_EQ(result.shutdownRequests[0], std::vector<HRESULT>{result.hr}) << c.what;
    // The first page had been handled before the job ended.
    EXPECT_TRUE(Has(u"BlockingEscapes_00000005_00000000")) << c.what;
  }
}

}  // namespace

namespace {

// What the filter after page preparation saw of the bag when the first card's front reached it.
std::atomic<int> g_frontSeen{0};
// Counts the sightings at which the first card's laminator record was already stored. The counters
// are atomic because the hook may run on a filter's thread while the test owns them.
std::atomic<int> g_laminatorBeforeFront{0};

// The test filter calls this for the parts that reach it. Parts that are not fixed pages, and
// pages other than the first, are ignored.
void AtPart(IUnknown* part, IPrintPipelinePropertyBag* bag, char) {
  CComPtr<IFixedPage> page;
  if (FAILED(part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page))) || !page) return;
  CComBSTR uri;
  page->GetUri(&uri);
  if (!uri || std::u16string(uri, uri.Length()) != u"/Documents/1/Pages/1.fpage") return;
  ++g_frontSeen;
  LONG action = 0;
  // The key ends in the job id and the card index, here job 5 and card 0. A failed read means the
  // record was not stored yet and leaves the counter alone.
  if (SUCCEEDED(ReadBagInt32(bag, u"laminator_station1_00000005_00000000", action)) && action == 1)
    ++g_laminatorBeforeFront;
}

TEST_F(PagePrepHost, ACardsBackRecordsAreInTheBagBeforeItsFrontGoesOn) {
  // Loading a module that is already loaded returns the same instance, so the hook set here is the
  // one the pipeline's filter sees.
  HMODULE testFilter = LoadLibraryW(u"vlq07TestFilter.dll");
  ASSERT_NE(testFilter, nullptr);
  const auto setPartHook =
      reinterpret_cast<TestFilterSetPartHookFn>(GetProcAddress(testFilter, "TestFilterSetPartHook"));
  ASSERT_NE(setPartHook, nullptr);
  setPartHook(&AtPart);
  // The filters do not run in sequence here, so the order could depend on timing; repeating the
  // job gives a wrong order more chances to show. The counters start again at 0 for each run.
  for (int run = 0; run < 3; ++run) {
    g_frontSeen = 0;
    g_laminatorBeforeFront = 0;
    const xps::PipelineResult result =
        Run(Package(), {}, {Filter(kPagePrepClsid), Filter(CLSID_TestFilterA)}, false, {{u"TestFilter_A", "parthook"}});
    ASSERT_EQ(result.hr, S_OK) << result.message;
    EXPECT_EQ(g_frontSeen.load(), 1);
    // Together with the count above, this means the only sighting of the front already found the
    // record.
    EXPECT_EQ(g_laminatorBeforeFront.load(), 1);
  }
  // The hook is removed so that later tests using this filter do not call into it.
  setPartHook(nullptr);
  FreeLibrary(testFilter);
}

TEST_F(PagePrepHost, TheSeparatorReadsTheFlagOfItsPagesDocument) {
  // A retransfer job on a ribbon with colour and black: with "PrintBlackImagePixels" set for a
  // document, black stays on the colour panel of its pages; without it black leaves that panel.
  const std::string black =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"324.16\">"
      "<Glyphs OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\" UnicodeString=\"Black\" Fill=\"#FF000000\"/>"
      "<Glyphs OriginX=\"10\" OriginY=\"40\" FontRenderingEmSize=\"12\" UnicodeString=\"Blue\" Fill=\"#FF0000FF\"/>"
      "</FixedPage>";
  const xps::PipelineResult result =
      Run(Package({{"Documents/1/Pages/3.fpage", black}, {"Documents/2/Pages/1.fpage", black}}), {1, 0x010E0001},
          {Filter(kPagePrepClsid), Filter(kSeparatorClsid)}, false);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  EXPECT_EQ(Int(u"PrintBlackImagePixels_5_00000000"), 1);
  EXPECT_EQ(Int(u"PrintBlackImagePixels_5_00000001"), 0);
  // The four digits are the page's zero-based index in the job: the first document's third page is
  // 0002 and the second document's first page is 0003.
  const std::string first = Page("/Documents/1/Pages/3.Color.0002.fpage");
  const std::string second = Page("/Documents/2/Pages/1.Color.0003.fpage");
  EXPECT_NE(first.find("UnicodeString=\"Black\""), std::string::npos) << first;
  EXPECT_EQ(second.find("UnicodeString=\"Black\""), std::string::npos) << second;
  // This also proves that the page exists, because the marker for a missing part would pass the
  // check for absent black text.
  EXPECT_NE(second.find("UnicodeString=\"Blue\""), std::string::npos) << second;
}

}  // namespace

namespace {

TEST_F(PagePrepHost, TheSeparatorSplitsThePagesPagePreparationNumbered) {
  // The separator's card package (colour, K and UV content) through both filters: page
  // preparation numbers the one-sided cards, the separator reads each page's side from it.
  const std::string card = xps::test::ZipMembers(xps::test::ReadFolder("../Separator/testdata/card"));
  const xps::PipelineResult result =
      Run(card, {0, 0x010E0001}, {Filter(kPagePrepClsid), Filter(kSeparatorClsid)}, false);
  ASSERT_EQ(result.hr, S_OK) << result.message;
  ASSERT_TRUE(output_);
  std::vector<std::vector<std::string>> pages;
  // Names are grouped by document, so a page sent into the wrong document fails even when the
  // overall order is right.
  for (const auto& document : output_->Structure().documents) {
    pages.emplace_back();
    for (const auto& page : document.pages) pages.back().push_back(page.name);
  }
  const std::string p1 = "/Documents/1/Pages/1.", p2 = "/Documents/1/Pages/2.", p3 = "/Documents/2/Pages/1.";
  // A page gives one output page for each kind of content it has, in the order Color, K, UV. The
  // first page has three, the second has no K page and the third only colour. The number counts
  // source pages over the job, so the second document starts at 0002.
  EXPECT_EQ(pages,
            (std::vector<std::vector<std::string>>{{p1 + "Color.0000.fpage", p1 + "K.0000.fpage", p1 + "UV.0000.fpage",
                                                    p2 + "Color.0001.fpage", p2 + "UV.0001.fpage"},
                                                   {p3 + "Color.0002.fpage"}}));
}

}  // namespace

namespace {

// Page preparation sits between two test filters: the first is set to "unknown" and the last to
// "record", so "Unknown" in the last one's log must have come through page preparation.
TEST_F(PagePrepHost, APartOfAnotherKindIsPassedOn) {
  const xps::PipelineResult result =
      Run(Package(), {}, {Filter(CLSID_TestFilterA), Filter(kPagePrepClsid), Filter(CLSID_TestFilterB)}, true,
          {{u"TestFilter_A", "unknown"}, {u"TestFilter_B", "record"}});
  ASSERT_EQ(result.hr, S_OK) << result.message;
  const std::u16string log = Text(u"TestFilterLog_B");
  EXPECT_NE(log.find(u"Unknown"), std::u16string::npos) << std::string(log.begin(), log.end());
}

}  // namespace
