// The page rendering's rules on their own: page numbers of part names, rotations, the running card
// index, file-output ports and the K-prevention settings of each side.
#include "filters/MSRenderer/MSRendererFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "com/ComBase.h"
#include "common/files/ConfigFile.h"
#include "filters/common/FilterConfigFiles.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

namespace {

// The names with a panel part go through ParsePanelPartName and keep a long counter whole, as
// 12345 shows. The others use the ten-character tail, where 10012 loses its first digit and
// becomes 12.
TEST(PageNumberFromPartName, SeparatorCountersWholeOtherNamesByTheirLastFourDigits) {
  const std::pair<const char16_t*, LONG> cases[] = {
      {u"/Documents/1/Pages/1.Color.0000.fpage", 0},
      {u"/Documents/1/Pages/3.K.0012.fpage", 12},
      {u"/Documents/1/Pages/12000.UV.12345.fpage", 12345},  // a five-digit counter: the whole number
      {u"/Documents/1/Pages/0012.fpage", 12},
      {u"/Documents/1/Pages/10012.fpage", 12},
      {u"/Pages/12.fpage", 0},
      {u"/Documents/1/Pages/ab12.fpage", 0},
      {u"1.fpage", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(PageNumberFromPartName(name), number) << win32::Utf16ToUtf8(name);
}

// With orientation 0 the side makes no difference; with orientation 1 the same flip gives values
// 180 degrees apart on front and back.
TEST(PageRotation, ByOrientationSideAndFlip) {
  const struct {
    LONG orientation;
    bool front;
    LONG flip;
    SHORT rotation;
  } cases[] = {
      {0, true, 0, 90}, {0, true, 1, 270}, {0, false, 0, 90},  {0, false, 1, 270},
      {1, true, 0, 0},  {1, true, 1, 180}, {1, false, 0, 180}, {1, false, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PageRotation(c.orientation, c.front, c.flip), c.rotation) << c.orientation << c.front << c.flip;
}

// Each test gets a new filter on an empty property bag for job 7. Records must be written under
// that same job number, or the filter will not find them.
class FilterOnBag : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM has to be running on this thread before the filter and the bag are created.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    filter = new MSRendererFilter();
    // Attach takes over the reference that the creating call returns, without adding another.
    filter->propertyBag.Attach(xps::CreatePropertyBag());
    filter->printJobId = 7;
  }
  void TearDown() override {
    // The filter holds a COM pointer to the bag, so it is released while COM is still initialised.
    filter->Release();
    CoUninitialize();
  }
  MSRendererFilter* filter = nullptr;
};

// Checks the incremental count against CountPages, which counts from the job's start. CountPages
// may give a negative number before the first card, hence the lower bound of 0.
TEST_F(FilterOnBag, RunningCardIndexEqualsCountPagesWhenNumbersAreSkippedOrRepeated) {
  PipelinePropertyBagKeys keys(filter->propertyBag);
  // Pages 0 to 9: one-sided cards, two-sided fronts and backs, and pages without a record.
  const std::map<LONG, LONG> sides = {{0, 0}, {1, 1}, {2, 2}, {4, 0}, {5, 1}, {6, 2}, {7, 0}, {9, 0}};
  for (const auto& [page, side] : sides) keys.SetPageValue(7, page, side);
  // The order is deliberate: repeated pages, jumps such as 2 to 4 and 7 to 9, and the step back
  // from 9 to 3, which forces a recount. Pages 3 and 8 have no record and stay on the card before
  // them, so page 3 belongs to card 1 and page 8 to card 4.
  for (LONG page : {0, 0, 1, 1, 1, 2, 4, 4, 7, 9, 9, 3, 5, 6, 8, 9}) {
    SCOPED_TRACE(page);
    const LONG expected = std::max<LONG>(0, keys.CountPages(7, page));
    EXPECT_EQ(filter->CardIndexOfPage(page), expected);
  }
}

// Only page 2 opens a card. Pages 0 and 1 come before it and are lifted to 0, page 2 is the first
// card and so also 0, and page 3 adds none.
TEST_F(FilterOnBag, PagesBeforeAnyRecordBelongToCardZero) {
  PipelinePropertyBagKeys(filter->propertyBag).SetPageValue(7, 2, 0);
  EXPECT_EQ(filter->CardIndexOfPage(0), 0);
  EXPECT_EQ(filter->CardIndexOfPage(1), 0);
  EXPECT_EQ(filter->CardIndexOfPage(2), 0);
  EXPECT_EQ(filter->CardIndexOfPage(3), 0);
}

// The answer depends on the ports the spooler knows, so the steps build on each other: the same
// path is refused with no port, refused with itself as the only port, and accepted once USB001
// exists.
TEST_F(FilterOnBag, FileOutputPortsAreTheNullDeviceAndPackageFilesBesideOtherPorts) {
  std::u16string name = u"C:\\Out\\A.XPS";
  EXPECT_FALSE(filter->IsFileOutputPort(name));  // no other port exists
  EXPECT_EQ(name, u"c:\\out\\a.xps");
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"c:\\out\\a.xps", u"Local Port", u"", u""}), ERROR_SUCCESS);
  // Set again because the call before turned the string into lower case in place.
  name = u"C:\\Out\\A.XPS";
  EXPECT_FALSE(filter->IsFileOutputPort(name));  // only itself
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"USB001", u"USB Monitor", u"", u""}), ERROR_SUCCESS);
  const std::pair<const char16_t*, bool> cases[] = {
      {u"NUL:", true},
      {u"nul", true},
      {u"C:\\Out\\A.XPS", true},
      {u"c:\\out\\cards.zip", true},
      {u"c:\\out.zip\\card", false},
      {u"USB001", false},
      {u"", false},
      {u"FILE:", false},
  };
  // The path c:\out.zip\card shows that the extension counts only at the end of the name. Each
  // case works on a copy, since the call changes its argument.
  for (const auto& [port, file] : cases) {
    std::u16string text = port;
    EXPECT_EQ(filter->IsFileOutputPort(text), file) << win32::Utf16ToUtf8(port);
  }
}

// Loads without a file first, then the back from its own section, then the front again. The last
// load must return to the defaults although the back's values were in the members.
TEST_F(FilterOnBag, KBlockRectangleAndGrayThresholdPerSide) {
  const std::u16string path = GetDriverIniPath(DriverIni_KBlock);
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(path)).parent_path());
  filter->LoadKBlockSettings(true);
  EXPECT_EQ(filter->kPreventionRectangle.right, 0);
  EXPECT_EQ(filter->colorExtractGrayThreshold, 6);
  WriteIniString(path, u"PreventKPrintBack", u"Left", u"10.5");
  WriteIniString(path, u"PreventKPrintBack", u"Top", u"5");
  WriteIniString(path, u"PreventKPrintBack", u"Right", u"20");
  WriteIniString(path, u"PreventKPrintBack", u"Bottom", u"15");
  WriteIniString(path, u"PreventKPrintBack", u"colorExtractGrayThreshold", u"9");
  filter->LoadKBlockSettings(false);
  EXPECT_DOUBLE_EQ(filter->kPreventionRectangle.left, 10.5);
  EXPECT_DOUBLE_EQ(filter->kPreventionRectangle.top, 5);
  EXPECT_DOUBLE_EQ(filter->kPreventionRectangle.right, 20);
  EXPECT_DOUBLE_EQ(filter->kPreventionRectangle.bottom, 15);
  EXPECT_EQ(filter->colorExtractGrayThreshold, 9);
  // The file exists by now but has no front section, so this goes past the early return and relies
  // on the reset and on the missing keys.
  filter->LoadKBlockSettings(true);
  EXPECT_EQ(filter->kPreventionRectangle.left, 0);
  EXPECT_EQ(filter->colorExtractGrayThreshold, 6);
}

// A file whose edges are no numbers of millimetres a card could have (beyond any pixel count, or
// not finite): each edge stays within the 32-bit range at every resolution, one that is not finite
// is no edge, and the finite ones of the file keep their place.
TEST_F(FilterOnBag, KBlockEdgesBeyondAnyPixelCount) {
  const std::filesystem::path path = win32::MapPath(GetDriverIniPath(DriverIni_KBlock));
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(
      testsupport::SourceFolder() + "/src/filters/MSRenderer/testdata/KBlock_unbounded_edges.INI", path,
      std::filesystem::copy_options::overwrite_existing);
  filter->LoadKBlockSettings(true);
  const KPreventionRectangle& mm = filter->kPreventionRectangle;
  // Loading keeps the raw values of the file, both the huge edge and the one that is not a number;
  // the limits are applied in the conversion below.
  EXPECT_GE(mm.right, 1e300);
  EXPECT_TRUE(std::isnan(mm.left));
  for (double dpi : {300.0, 600.0, 1200.0}) {
    SCOPED_TRACE(dpi);
    const KPreventionPixels k = KPreventionToPixels(mm, dpi, dpi);
    EXPECT_EQ(k.left, 0) << "not a number";
    // The file's 5 mm over 25.4 mm per inch gives 59 pixels at 300 DPI, 118 at 600 and 236 at
    // 1200.
    EXPECT_EQ(k.top, std::lround(dpi * 5 / 25.4));
    EXPECT_EQ(k.right, 2147483647);
    // The lower limit is one above the smallest 32-bit value, so that the std::abs below cannot
    // overflow where long has 32 bits.
    EXPECT_EQ(k.bottom, -2147483647);
    for (long edge : {k.left, k.top, k.right, k.bottom}) EXPECT_LE(std::abs(edge), 2147483647L);
  }
  // Removed so that these front edges are not read by a later test.
  std::filesystem::remove(path);
}

// Tracks 1 and 3 go into the primary document and track 4 into the secondary one, where it is
// numbered 3. The text of each record must appear unchanged in base64Data.
TEST_F(FilterOnBag, CardsStripeRecordsBecomeItsDocumentsOnceAndGo) {
  IPrintPipelinePropertyBag* bag = filter->propertyBag;
  for (LONG track : {1, 3, 4}) {
    CComBSTR key;
    key.Attach(MakeMagStripeKey(7, 2, track));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(track == 4 ? u"NDQ0" : u"QUJD");
    ASSERT_EQ(bag->AddProperty(key, &v), S_OK);
    VariantClear(&v);
  }
  // Turned off so that the encoder rule cannot drop or report on the secondary document here.
  filter->printerOptions.noSecondaryJisEncoder = false;
  filter->TakeCardMagStripeData(2);
  EXPECT_NE(filter->primaryStripe.find("<track number=\"1\"><base64Data>QUJD</base64Data></track><track number=\"3\">"),
            std::string::npos)
      << filter->primaryStripe;
  EXPECT_NE(filter->secondaryStripe.find("<track number=\"3\"><base64Data>NDQ0</base64Data>"), std::string::npos);
  const std::string primary = filter->primaryStripe;
  // Emptied so that a second build would show up; the copy above proves that the first call did
  // fill it.
  filter->primaryStripe.clear();
  filter->TakeCardMagStripeData(2);  // the records are gone: nothing changes
  EXPECT_TRUE(filter->primaryStripe.empty());
  EXPECT_FALSE(primary.empty());
}

}  // namespace
