// The driver description: the shipped file and the loader's errors.
#include "printdriver/DriverDescription.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "printdriver/ClassDriver_testhelper.h"
#include "win32/WinError.h"

namespace {

using printdriver::DriverDescription;
using printdriver::FeatureScope;

// The load is checked with EXPECT because gtest's ASSERT macros return without a value, which a
// function returning a description can't do. After a failed load the test therefore goes on with
// whatever `d` holds, and the loader's error text stands in the first failure.
DriverDescription Shipped() {
  DriverDescription d;
  std::string error;
  EXPECT_EQ(printdriver::LoadDriverDescription(printdriver::test::ShippedDescriptionPath(), d, error), ERROR_SUCCESS)
      << error;
  return d;
}

// Each row is looked up by keyword, then compared by print-schema name, scope and default. A
// renamed option or a moved default in the shipped file fails here under the keyword concerned.
TEST(DriverDescription, TheShippedFileHasTheFeaturesTheFiltersReadWithTheirDefaults) {
  const DriverDescription d = Shipped();
  EXPECT_EQ(d.plugin, u"vlq07UI.dll");
  EXPECT_EQ(d.NamespaceOf("ns0000"), "http://schemas.orvanta.example/2009/09/printing/Orvanta");
  // Keyword, print-schema name, scope, default option (the filters' option names).
  const struct {
    const char* keyword;
    const char* name;
    FeatureScope scope;
    const char* defaultOption;
  } cases[] = {
      {"Orientation", "psk:PageOrientation", FeatureScope::kPage, "psk:Landscape"},
      {"PaperSize", "psk:PageMediaSize", FeatureScope::kPage, "ns0000:ID1"},
      {"Duplex", "psk:JobDuplexAllDocumentsContiguously", FeatureScope::kJob, "psk:OneSided"},
      {"JobSplitRibbonPanels", "ns0000:JobSplitRibbonPanels", FeatureScope::kJob, "ns0000:No"},
      {"JobRibbonPanels", "ns0000:JobRibbonPanels", FeatureScope::kJob, "ns0000:No"},
      {"PageFrontRetransferPrint", "ns0000:PageFrontRetransferPrint", FeatureScope::kPage, "ns0000:All"},
      {"PageFrontRetransferBlockPrint", "ns0000:PageFrontRetransferBlockPrint", FeatureScope::kPage,
       "ns0000:ISO_7816_ContactedSmartCard"},
      {"PageBackRetransferInhibitPrint", "ns0000:PageBackRetransferInhibitPrint", FeatureScope::kPage,
       "ns0000:ISO3_TrackMagneticStripe"},
      {"PageBackRetransferPrint", "ns0000:PageBackRetransferPrint", FeatureScope::kPage, "ns0000:All"},
      {"PageFrontPrintAndErase", "ns0000:PageFrontPrintAndErase", FeatureScope::kPage, "ns0000:All"},
      {"PageFrontCustomTopcoatBitmap", "ns0000:PageFrontCustomTopcoatBitmap", FeatureScope::kPage, "ns0000:None"},
      {"PageBackCustomTopcoatBitmap", "ns0000:PageBackCustomTopcoatBitmap", FeatureScope::kPage, "ns0000:None"},
      {"PageFrontTopcoatException", "ns0000:PageFrontTopcoatException", FeatureScope::kPage,
       "ns0000:ISO3_TrackMagneticStripe"},
      {"PageFrontPrintAndTopcoat", "ns0000:PageFrontPrintAndTopcoat", FeatureScope::kPage, "ns0000:All"},
      {"PageBackTopcoatException", "ns0000:PageBackTopcoatException", FeatureScope::kPage,
       "ns0000:ISO3_TrackMagneticStripe"},
      {"PageBackPrintAndTopcoat", "ns0000:PageBackPrintAndTopcoat", FeatureScope::kPage, "ns0000:All"},
      {"JobLamination1Options", "ns0000:JobLamination1Options", FeatureScope::kJob, "ns0000:Donotapply"},
      {"JobLamination2Options", "ns0000:JobLamination2Options", FeatureScope::kJob, "ns0000:Donotapply"},
      {"JobDebowCard", "ns0000:JobDebowCard", FeatureScope::kJob, "ns0000:OFF"},
      {"PageFlipFront", "ns0000:PageFlipFront", FeatureScope::kPage, "ns0000:None"},
      {"DocumentColorModeDS", "ns0000:DocumentColorModeDS", FeatureScope::kDocument, "ns0000:UseDefaultWorkFlow"},
      {"JobColorAdjustmentBrightness", "ns0000:JobColorAdjustmentBrightness", FeatureScope::kJob, "ns0000:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    const auto* f = d.Find(c.keyword);
    // Stops the whole test, not just this row, because `f` is dereferenced below. The rows after a
    // missing keyword are then not checked.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->scope, c.scope);
    // Only a feature with options has a default option, so this must hold before `defaultOption`
    // is used as an index.
    ASSERT_FALSE(f->parameter);
    // `defaultOption` is a position in `options`. The comparison is with that option's
    // print-schema name, not with its keyword.
    EXPECT_EQ(f->options[f->defaultOption].name, c.defaultOption);
  }
  // The pages' and the core driver's keywords the plug-in looks for by name.
  for (const char* keyword :
       {"Memory", "Resolution", "ColorMode", "Halftone", "JobPrintMode", "JobPrintModeCustomColorDpi",
        "JobPrintModeCustomMonochromeDpi", "JobRetransferPassBack", "JobRetransferPassFront", "JobRewriteCard",
        "JobRibbonType", "DocumentColorMode", "PageApplyTopcoatToTextAndGraphicsOnly", "DocumentCardEjectSide"})
    EXPECT_NE(d.Find(keyword), nullptr) << keyword;
}

TEST(DriverDescription, CardSizesCopiesAndTheListsOfThePages) {
  const DriverDescription d = Shipped();
  const auto* paper = d.Find("PaperSize");
  ASSERT_NE(paper, nullptr);
  // The count is asserted first because the lines below index options 0 and 1.
  ASSERT_EQ(paper->options.size(), 2u);
  EXPECT_EQ(paper->options[0].text, u"ISO ID-1 (85.60 x 53.98 mm)");
  // The width is the short side, although the display text names the long side first. The sheet is
  // a little larger than the card in the text: 54160 microns against 53.98 mm, and 85910 against
  // 85.60 mm.
  EXPECT_EQ(paper->options[0].widthMicrons, 54160);
  EXPECT_EQ(paper->options[0].heightMicrons, 85910);
  // The paper fields count tenths of a millimetre, so 100 microns make one unit, and the fraction
  // is cut off rather than rounded: 54160 / 100 = 541.6 gives 541. In the second option 89180 /
  // 100 = 891.8 gives 891 in the same way.
  EXPECT_EQ(paper->options[0].paperWidth, 541);
  EXPECT_EQ(paper->options[0].paperLength, 859);
  EXPECT_EQ(paper->options[1].text, u"ISO ID-1 Retransfer");
  EXPECT_EQ(paper->options[1].name, "ns0000:ID2");
  EXPECT_EQ(paper->options[1].widthMicrons, 56706);
  EXPECT_EQ(paper->options[1].heightMicrons, 89180);
  EXPECT_EQ(paper->options[1].paperWidth, 567);
  EXPECT_EQ(paper->options[1].paperLength, 891);

  const auto* copies = d.Find("Copies");
  ASSERT_NE(copies, nullptr);
  // A parameter feature holds a number within limits instead of a list of options, so its default
  // is read from `defaultValue`.
  EXPECT_TRUE(copies->parameter);
  EXPECT_EQ(copies->name, "psk:JobCopiesAllDocuments");
  EXPECT_EQ(copies->defaultValue, 1);
  // For a parameter, `Bound` moves a value outside the limits to the nearest one: 0 rises to 1,
  // and 10000 falls to `maxValue`.
  EXPECT_EQ(copies->Bound(0), 1);
  EXPECT_EQ(copies->Bound(10000), copies->maxValue);

  const auto* ds = d.Find("DocumentColorModeDS");
  ASSERT_NE(ds, nullptr);
  bool nqhx = false;
  // Searches the whole list, since only the presence of the text matters here and not its
  // position.
  for (const auto& o : ds->options) nqhx = nqhx || o.text == u"NQ/HX";
  EXPECT_TRUE(nqhx);

  // The topcoat area list of the print-area page: position = option position.
  const auto* area = d.Find("PageFrontTopcoatException");
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->options.size(), 4u);
  EXPECT_EQ(area->options[1].text, u"ISO 7816 Contacted Smart Card");
  const auto* lamination = d.Find("JobLamination1Options");
  ASSERT_NE(lamination, nullptr);
  ASSERT_EQ(lamination->options.size(), 5u);
  EXPECT_EQ(lamination->options[4].text, u"Twice on front side");
  // For a feature with options, `Bound` takes an option position. The five options have positions
  // 0 to 4, so 7 is outside and gives 0, not the nearest position 4 as a parameter's limit would.
  EXPECT_EQ(lamination->Bound(7), 0);

  // No keyword comes after one that begins with it.
  for (std::size_t i = 0; i < d.features.size(); ++i)
    for (std::size_t j = i + 1; j < d.features.size(); ++j)
      EXPECT_NE(d.features[i].keyword.rfind(d.features[j].keyword, 0), 0u)
          << d.features[j].keyword << " follows " << d.features[i].keyword;
}

// Declares just two prefixes, so a name such as "x:A" in the cases below has no namespace.
constexpr char kNamespaces[] = R"("namespaces": {"psk": "urn:k", "ns0000": "urn:p"})";

// Puts the given feature objects, separated by commas, into an otherwise valid description, so a
// fault in the result comes from the features. An empty argument makes an empty feature list,
// which is a case of its own.
std::string Description(const std::string& features) {
  return std::string(R"({"plugin": "p.dll", )") + kNamespaces + R"(, "features": [)" + features + "]}";
}

// Each row holds a faulty text and the start of the message expected for it. The message must lead
// to the fault by line and column when the text is not JSON, and otherwise by member path, such as
// features[0].options[0].
TEST(DriverDescription, AFaultyDescriptionIsABadFormatNamingTheFileAndThePlace) {
  // A complete feature that parses. It fills the rows whose fault lies elsewhere, and it is parsed
  // alone at the end as the counter-check.
  const std::string good =
      R"({"keyword": "A", "text": "A", "name": "ns0000:A", "scope": "job", "options": [{"keyword": "x", "text": "X", "name": "ns0000:x"}], "default": "x"})";
  const struct {
    const char* what;
    std::string text;
    const char* place;
  } cases[] = {
      {"not JSON", "{\n  \"plugin\": \"p.dll\",\n  \"features\": [,]\n}", "d.gpd: line 3, column 16"},
      {"no plugin", std::string("{") + kNamespaces + R"(, "features": [)" + good + "]}",
       "d.gpd: (root): the member \"plugin\""},
      {"no features", Description(""), "d.gpd: features: a list"},
      {"undeclared prefix",
       Description(
           R"({"keyword": "A", "text": "A", "name": "x:A", "scope": "job", "parameter": {"min": 1, "max": 2, "default": 1}})"),
       "d.gpd: features[0].name: the prefix of \"x:A\""},
      {"bad scope",
       Description(R"({"keyword": "A", "text": "A", "name": "ns0000:A", "scope": "sheet", "options": []})"),
       "d.gpd: features[0].scope"},
      {"default not an option",
       Description(
           R"({"keyword": "A", "text": "A", "name": "ns0000:A", "scope": "job", "options": [{"keyword": "x", "text": "X", "name": "ns0000:x"}], "default": "y"})"),
       "d.gpd: features[0].default: \"y\""},
      {"option without name",
       Description(
           R"({"keyword": "A", "text": "A", "name": "ns0000:A", "scope": "job", "options": [{"keyword": "x", "text": "X"}], "default": "x"})"),
       "d.gpd: features[0].options[0]: the member \"name\""},
      {"parameter default outside",
       Description(
           R"({"keyword": "A", "text": "A", "name": "psk:A", "scope": "job", "parameter": {"min": 1, "max": 2, "default": 3}})"),
       "d.gpd: features[0].parameter.default"},
      {"prefix after the longer keyword",
       Description(
           R"({"keyword": "AB", "text": "A", "name": "ns0000:AB", "scope": "job", "options": [{"keyword": "x", "text": "X", "name": "ns0000:x"}], "default": "x"},)" +
           good),
       "d.gpd: features[1].keyword: \"A\" must precede \"AB\""},
      {"twice", Description(good + "," + good), "d.gpd: features[1].keyword: \"A\" is there twice"},
      {"size without devmode",
       Description(
           R"({"keyword": "A", "text": "A", "name": "ns0000:A", "scope": "job", "options": [{"keyword": "x", "text": "X", "name": "ns0000:x", "size": [1, 2]}], "default": "x"})"),
       "d.gpd: features[0].options[0]: the member \"devmode\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverDescription d;
    // A marker that shows whether the parser wrote to its output.
    d.plugin = u"unchanged";
    std::string error;
    EXPECT_EQ(printdriver::ParseDriverDescription(c.text, "d.gpd", d, error), ERROR_BAD_FORMAT);
    // `rfind` with position 0 can match only at the start, so this asks whether the message begins
    // with `place`.
    EXPECT_EQ(error.rfind(c.place, 0), 0u) << error;
    // Most rows carry a valid plug-in name, "p.dll", ahead of the fault. The marker survives only
    // if the output is left alone until the whole text has been accepted.
    EXPECT_EQ(d.plugin, u"unchanged");
  }
  DriverDescription d;
  std::string error;
  // Without this check the rows above could all fail for a reason in the shared wrapper or in
  // `good` itself.
  EXPECT_EQ(printdriver::ParseDriverDescription(Description(good), "d.gpd", d, error), ERROR_SUCCESS) << error;
}

// The steps build on each other: the same `d` is passed to each lookup, and the driver file
// installed first is later removed and then replaced.
TEST(DriverDescription, AQueueFindsItsDescriptionOrNone) {
  using printdriver::test::InstallClassDriverQueue;
  ASSERT_EQ(InstallClassDriverQueue(u"Class Queue"), ERROR_SUCCESS);
  std::shared_ptr<const DriverDescription> d;
  std::string error;
  ASSERT_EQ(printdriver::QueueDescription(u"Class Queue", d, error), ERROR_SUCCESS) << error;
  ASSERT_TRUE(d);
  EXPECT_NE(d->Find("PaperSize"), nullptr);

  // A driver without a description.
  spooler::FakeQueue plain;
  plain.name = u"Plain Queue";
  ASSERT_EQ(spooler::InstallFakeQueue(plain), ERROR_SUCCESS);
  // Having no description is a success with a null pointer, not an error. `d` still held the first
  // queue's description, so this also shows that the lookup clears it.
  EXPECT_EQ(printdriver::QueueDescription(u"Plain Queue", d, error), ERROR_SUCCESS);
  EXPECT_FALSE(d);

  // A description that went missing, then one broken.
  const std::string path = printdriver::test::DriverFile(printdriver::kDescriptionFileName);
  std::filesystem::remove(path);
  // A missing file is reported as a bad format too, with the file named in the message. The same
  // queue was found before the removal, so an earlier result must not hide the loss.
  EXPECT_EQ(printdriver::QueueDescription(u"Class Queue", d, error), ERROR_BAD_FORMAT);
  EXPECT_NE(error.find("vlq07drv.gpd"), std::string::npos) << error;
  // Installing a second queue succeeds even with a faulty description, since the fault shows only
  // when the text is read. The lookup below uses the first queue, which sees the new text because
  // both queues share the driver's file.
  ASSERT_EQ(InstallClassDriverQueue(u"Class Queue 2", u"Orvanta Class", "{\"plugin\": 1}"), ERROR_SUCCESS);
  EXPECT_EQ(printdriver::QueueDescription(u"Class Queue", d, error), ERROR_BAD_FORMAT);
  EXPECT_NE(error.find("vlq07drv.gpd: (root).plugin: a text is expected"), std::string::npos) << error;
  // An unknown queue has its own error, which keeps it apart from a queue whose driver has no
  // description.
  EXPECT_EQ(printdriver::QueueDescription(u"No Such Queue", d, error), ERROR_INVALID_PRINTER_NAME);
}

}  // namespace
