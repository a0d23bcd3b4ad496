// The supply items' texts and icons, and the supplies page in a sheet against the test language
// monitor's answers.
#include "ui/SuppliesPage.h"

#include "ui/DevicePages_testhelper.h"

namespace supplies_page_test {

using namespace devicepages;

// Has to match the query string in QuerySuppliesView, or the page would not get the answer set
// under it.
constexpr char16_t kSuppliesPath[] = u"\\Printer.PrinterSuppliesUI:Read";
constexpr char16_t kOptionsPath[] = u"\\Printer.PrinterOptionsUI:Read";

// What a user sees of one row, in a form that can be compared and printed, so the same expectation
// serves for a supply item's record and for the page's controls.
struct Row {
  std::u16string remaining, partNumber, description;
  int icon;
  bool operator==(const Row&) const = default;
};
Row Of(const SupplyDisplayRecord& r) { return {r.remaining, r.partNumber, r.description, r.icon}; }
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << win32::Utf16ToUtf8(r.remaining) << " | " << win32::Utf16ToUtf8(r.partNumber) << " | "
             << win32::Utf16ToUtf8(r.description) << " | " << r.icon;
}

// Status 2 is neither 0 nor 1, so on a queue that is not pooled CreateSuppliesView picks the
// available view. The fields not set here keep the record's defaults.
CSuppliesStatus Ribbon(int type, int remaining, int part, int region = 0, int enhanced = 0) {
  CSuppliesStatus r(CComBSTR(u"PrinterSupplies"));
  r.PrinterStatus = 2;
  r.PrintRibbonType = type;
  r.RibbonRemaining = remaining;
  r.RibbonPartNumber = part;
  r.RibbonRegionCode = region;
  r.EnhancedDTCPrinter = enhanced;
  return r;
}

TEST(SupplyItems, ThePrintRibbonsLine) {
  struct Case {
    const char* what;
    CSuppliesStatus record;
    Row row;
  };
  // The cases sit on the limits: 9 percent gets the low icon 157 and 10 percent the normal 156;
  // part number 999 gives dashes, while 12345 splits into 12 and 345. Region 1 adds no suffix,
  // region 2 on an enhanced printer adds S2, and region 3 on a standard one R003. Generic
  // monochrome shows no percentage and keeps icon 156 even at 3 percent.
  const Case cases[] = {
      {"a known ribbon", Ribbon(0x1010001, 85, 12345), {u"85 %", u"12-345", u"YMCKT", 156}},
      {"low", Ribbon(0x1010001, 9, 12345), {u"9 %", u"12-345", u"YMCKT", 157}},
      {"ten percent is not low", Ribbon(0x1010001, 10, 12345), {u"10 %", u"12-345", u"YMCKT", 156}},
      {"a code not in the table", Ribbon(0x7777777, 80, 12345), {u"80 %", u"12-345", u"Unknown", 158}},
      {"not installed", Ribbon(0, 80, 12345), {u"", u"", u"Not installed", 158}},
      {"not supported", Ribbon(999999, 80, 12345), {u"", u"12-345", u"Not supported", 158}},
      {"a part number below 1000", Ribbon(0x1010001, 50, 999), {u"50 %", u"----------", u"YMCKT", 156}},
      {"region 1", Ribbon(0x1010001, 50, 12345, 1, 1), {u"50 %", u"12-345", u"YMCKT", 156}},
      {"region 2, enhanced", Ribbon(0x1010001, 50, 12345, 2, 1), {u"50 %", u"12-345-S2", u"YMCKT", 156}},
      {"region 3, standard", Ribbon(0x1010001, 50, 12345, 3, 0), {u"50 %", u"12-345-R003", u"YMCKT", 156}},
      {"generic monochrome", Ribbon(0x1080001, 3, 12345), {u"", u"12-345", u"Generic Monochrome", 156}},
  };
  for (const Case& c : cases) {
    CRibbonSupplies ribbon(c.record);
    EXPECT_EQ(Of(ribbon.ribbon->GetDisplayRecord()), c.row) << c.what;
    // None of these records sets the print engine type or a film, so no film item is expected.
    EXPECT_EQ(ribbon.film, nullptr);
  }
  CSupplyItem::CodeMap names;
  CSupplyItem::FillRibbonTypeNames(names);
  // The size of the whole name table: adding or removing a ribbon name means changing this number
  // too.
  EXPECT_EQ(names.size(), 59u);
}

// Builds the items straight from one record, without a page. Part number 7001 is expected as
// 7-001, so the last three digits keep their leading zeros, and 5 percent of topper foil gets the
// low icon.
TEST(SupplyItems, FilmTopperIndentLaminateAndFoil) {
  CSuppliesStatus r = Ribbon(0x1010001, 50, 12345);
  r.PrintEngineType = 1;
  r.RetransferFilmSupplyCode = 0x2010001;
  r.RetransferFilmPercentRemaining = 60;
  r.RetransferFilmPartNumber = 54321;
  r.EmbossModuleTop = 1;
  r.EmbossModuleIndent = 1;
  r.TopperRibbonType = 0x3040000;
  r.TopperRibbonRemaining = 5;
  r.TopperRibbonPartNumber = 7001;
  r.IndentRibbonType = 0x4010000;
  r.IndentRibbonRemaining = 70;
  r.IndentRibbonPartNumber = 8002;
  r.L2LaminateType = 0x5010000;
  r.L2LaminateRemaining = 40;
  r.L2LaminatePartNumber = 9003;
  CRibbonSupplies ribbon(r);
  ASSERT_NE(ribbon.film, nullptr);
  EXPECT_EQ(Of(ribbon.film->GetDisplayRecord()), (Row{u"60 %", u"54-321", u"Retransfer Film", 156}));
  CEmbosserSupplies embosser(r);
  EXPECT_EQ(Of(embosser.topper->GetDisplayRecord()), (Row{u"5 %", u"7-001", u"White", 157}));
  // Indent is not set yet: the embosser's item shows dashes in place of part number 8002. The same
  // ribbon read through CIndentSupplies, after Indent becomes 1 below, shows 8-002.
  EXPECT_EQ(Of(embosser.indent->GetDisplayRecord()), (Row{u"70 %", u"----------", u"", 156}));
  r.Indent = 1;
  CIndentSupplies indent(r);
  EXPECT_EQ(Of(indent.ribbon->GetDisplayRecord()), (Row{u"70 %", u"8-002", u"", 156}));
  EXPECT_EQ(Of(MakeLaminateItem(r, 2)->GetDisplayRecord()), (Row{u"40 %", u"9-003", u"", 156}));
  // The record has no station 1 values, so this item reports that nothing is installed, unlike
  // station 2 above.
  EXPECT_EQ(Of(MakeLaminateItem(r, 1)->GetDisplayRecord()), (Row{u"", u"", u"Not installed", 158}));
}

class SuppliesPageTest : public DevicePageTest {
 protected:
  // The answer is set before the sheet shows the page, because activation runs Refresh, which
  // queries at once. A failed ASSERT ends just this helper, and the calling test goes on.
  void ShowPage(const CSuppliesStatus& record, const std::u16string& queue = kCard, int enhanced = 0) {
    CSuppliesStatus copy = record;
    SetAnswer(kSuppliesPath, DocumentOf(copy));
    page_ = std::make_unique<CSuppliesPage>(Open(queue), queue, enhanced);
    ASSERT_EQ(Add(*page_, queue), S_OK);
    ASSERT_TRUE(Host().Show(0));
  }
  // Reads the row back from the dialog's controls. The laminate rows have description id 0, which
  // is no control, so their description counts as empty.
  Row Shown(const SupplyRowItems& row) {
    return {Host().Text(row.remaining), Host().Text(row.partNumber),
            row.description ? Host().Text(row.description) : u"", ShownIcon(Host().State(row.icon), {156, 157, 158})};
  }
  // Goes by label and remaining only: FillRow hides the icon of a row without one, so a hidden
  // icon does not mean a hidden row.
  bool RowVisible(const SupplyRowItems& row) { return Host().Visible(row.label) && Host().Visible(row.remaining); }
  std::unique_ptr<CSuppliesPage> page_;
};

// The ribbon code is the one named YMCKT in the item test; here the UV flag makes the page replace
// that description.
TEST_F(SuppliesPageTest, ADirectToCardPrinterShowsItsRibbonAlone) {
  CSuppliesStatus r = Ribbon(0x1010001, 85, 12345);
  r.UVCurableRibbon = 1;
  ShowPage(r);
  EXPECT_EQ(Shown(kRibbonRow), (Row{u"85 %", u"12-345", u"UV Curable Monochrome", 156}));
  for (const SupplyRowItems& row : {kFilmRow, kL1Row, kL2Row, kIndentRow, kTopperRow, kImpresserRow})
    EXPECT_FALSE(RowVisible(row)) << row.label;
  for (int group : {kEmbosserGroup, kLaminatorGroup, kImpresserGroup}) EXPECT_FALSE(Host().Visible(group)) << group;
  EXPECT_TRUE(Host().Enabled(kUpdateButtonId));
  // ShowPage passes 0 for the enhanced printer unless told otherwise, so the dashboard button is
  // disabled.
  EXPECT_FALSE(Host().Enabled(kSuppliesPageButton));
  // The text holds the current time and cannot be compared whole. The digits 20 do not occur in
  // either of the texts for an unavailable or pooled printer, so finding them rules those out.
  EXPECT_NE(Host().Text(kLastUpdateTextId).find(u"20"), std::u16string::npos);
}

TEST_F(SuppliesPageTest, ModulesShowTheirRows) {
  struct Case {
    const char* what;
    int emboss, indent, l1, l2, impresser;
    bool indentRow, topperRow, l1Row, l2Row, impresserRow;
  };
  // The first five numbers go into the record's module flags, the booleans are the rows expected
  // to show. The embosser case has Indent 0 and still expects the indent row, since either module
  // brings it.
  const Case cases[] = {
      {"an indent module alone", 0, 1, 0, 0, 0, true, false, false, false, false},
      {"an embosser", 1, 0, 0, 0, 0, true, true, false, false, false},
      {"laminator station 2 alone", 0, 0, 0, 1, 0, false, false, false, true, false},
      {"both stations and an impresser", 0, 0, 1, 1, 1, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSuppliesStatus r = Ribbon(0x1010001, 50, 12345);
    r.EmbossModule = c.emboss;
    r.EmbossModuleTop = c.emboss;
    r.EmbossModuleIndent = c.emboss;
    r.Indent = c.indent;
    // Types and amounts are filled in for every case, so the module flags alone decide which rows
    // appear.
    r.IndentRibbonType = 0x4010000;
    r.IndentRibbonRemaining = 70;
    r.IndentRibbonPartNumber = 8002;
    r.L1Laminate = c.l1;
    r.L2Laminate = c.l2;
    r.L1LaminateType = r.L2LaminateType = 0x5010000;
    r.L1LaminateRemaining = 30;
    r.L2LaminateRemaining = 40;
    r.TactileImpresser = c.impresser;
    r.TactileImpresserFoilType = 0x6010000;
    r.TactileImpresserFoilRemaining = 20;
    r.TactileImpresserPartNumber = 11000;
    // The test framework calls SetUp once per test, so the loop calls it itself before each
    // further case.
    SetUp();
    ShowPage(r);
    EXPECT_EQ(RowVisible(kIndentRow), c.indentRow);
    EXPECT_EQ(RowVisible(kTopperRow), c.topperRow);
    // The expected indent row doubles as the expectation for the group, because both depend on the
    // same condition: an embosser or an indent module.
    EXPECT_EQ(Host().Visible(kEmbosserGroup), c.indentRow);
    EXPECT_EQ(RowVisible(kL1Row), c.l1Row);
    EXPECT_EQ(RowVisible(kL2Row), c.l2Row);
    EXPECT_EQ(Host().Visible(kLaminatorGroup), c.l1Row || c.l2Row);
    EXPECT_EQ(RowVisible(kImpresserRow), c.impresserRow);
    if (c.indent) {
      EXPECT_EQ(Shown(kIndentRow), (Row{u"70 %", u"8-002", u"", 156})) << "the indent module's ribbon";
    }
    if (c.l2) {
      EXPECT_EQ(Shown(kL2Row).remaining, u"40 %");
    }
    if (c.impresser) {
      EXPECT_EQ(Shown(kImpresserRow), (Row{u"20 %", u"11-000", u"", 156}));
    }
  }
}

// The record starts with status 2 and good ribbon values, so in the first part the blank ribbon
// row comes from the pooled queue alone.
TEST_F(SuppliesPageTest, UnavailableAndPooledQueuesShowBlankRowsButTheImpresserFoil) {
  CSuppliesStatus r = Ribbon(0x1010001, 85, 12345);
  r.TactileImpresser = 1;
  r.TactileImpresserFoilType = 0x6010000;
  r.TactileImpresserFoilRemaining = 20;
  r.TactileImpresserPartNumber = 11000;
  ShowPage(r, kPooled);
  EXPECT_EQ(Host().Text(kLastUpdateTextId), u"Information not available - Printer pooling");
  EXPECT_EQ(Host().Text(kRibbonRow.remaining), u"");
  EXPECT_EQ(Host().Text(kRibbonRow.partNumber), u"");
  EXPECT_EQ(Shown(kImpresserRow), (Row{u"20 %", u"11-000", u"", 156}));

  // Same record on an ordinary queue: status 0 now selects the unavailable view, whose text names
  // the other reason.
  r.PrinterStatus = 0;
  SetUp();
  ShowPage(r);
  EXPECT_EQ(Host().Text(kLastUpdateTextId), u"Information not available - Printer unavailable");
  EXPECT_EQ(Host().Text(kRibbonRow.remaining), u"");
  EXPECT_EQ(Shown(kImpresserRow).remaining, u"20 %");

  // A printer that cannot be asked: the record's defaults, the ribbon row alone and blank.
  SetUp();
  ShowPage(r, kNul);
  EXPECT_EQ(Host().Text(kLastUpdateTextId), u"Information not available - Printer unavailable");
  EXPECT_TRUE(RowVisible(kRibbonRow));
  // The record r still has its impresser flag at 1; the hidden row shows that the values set as
  // the answer did not reach this page.
  EXPECT_FALSE(RowVisible(kImpresserRow));
}

// The supplies answer fills the page, while the options answer carries the port type and address
// from which the dashboard's address is expected to be made.
TEST_F(SuppliesPageTest, PrinterSuppliesOpensTheDashboardsSuppliesPage) {
  CPrinterInfo options;
  options.PrinterStatus = 2;
  options.PortType = 2;
  options.FirmwareNumber = u"D3.1";
  options.SetPortAddressText(u"127.0.0.7");
  SetAnswer(kOptionsPath, DocumentOf(options));
  // The last argument marks the printer as enhanced, without which the button would be disabled.
  ShowPage(Ribbon(0x1010001, 85, 12345), kCard, 1);
  EXPECT_TRUE(Host().Enabled(kSuppliesPageButton));
  ASSERT_TRUE(Host().Click(kSuppliesPageButton));
  const auto opened = OpenedAddresses();
  // Ends the test when nothing was opened, as back() on an empty container is undefined.
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "https://127.0.0.7/printerdashboard/supplies");
}

}  // namespace supplies_page_test
