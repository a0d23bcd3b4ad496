// The device pages against printers of the pages' scenario files: the real language monitor
// loaded by the spooler of this process asks the printer emulator on a Standard TCP/IP port. The
// monitor's and the printer's waits run on virtual time, so that a status cycle passes at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MonitorPrinters_testhelper.h"
#include "spooler/SpoolerService.h"
#include "ui/CardCountsPropertyPage.h"
#include "ui/DevicePages_testhelper.h"
#include "ui/PrinterStatusPage.h"
#include "ui/SuppliesPage.h"
#include "win32/FakeClock.h"

namespace {

using namespace monitorpages;

// The supply rows a page shows: remaining, part number, description and icon.
struct Row {
  std::u16string remaining, partNumber, description;
  int icon;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << win32::Utf16ToUtf8(r.remaining) << " | " << win32::Utf16ToUtf8(r.partNumber) << " | "
             << win32::Utf16ToUtf8(r.description) << " | " << r.icon;
}

class DevicePagesScenarios : public devicepages::DeviceSheetTest {
 protected:
  void TearDown() override {
    DeviceSheetTest::TearDown();
    spooler::SpoolerService::Stop();
    printer_.printer->Stop();
  }

  // The printer of the scenario file, its queue, and the spooler of this process.
  void StartPrinter(const std::u16string& queue, const std::string& scenario) {
    ASSERT_NO_FATAL_FAILURE(InstallMonitorDriver());
    ASSERT_NO_FATAL_FAILURE(printer_.Start(queue, scenario, 0, false));
    ASSERT_NO_FATAL_FAILURE(devicepages::RecordShellOpens());
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
  }
  // Adds the page for the queue and shows it: the page asks the printer.
  void Show(CDocPropertyPage& page) {
    ASSERT_EQ(Add(page, printer_.queue), S_OK);
    ASSERT_TRUE(Host().Show(Host().PageCount() - 1));
  }
  // The monitor learns a change at its next status cycle: "Ask Printer for Update" until the
  // status text is the one expected, as a person presses the button again (bounded).
  std::u16string StatusAfterUpdates(const std::u16string& expected) {
    for (int press = 0; press < 200 && Host().Text(kStatusStatusText) != expected; ++press)
      if (!Host().Click(kUpdateButtonId)) break;
    return Host().Text(kStatusStatusText);
  }
  HANDLE Queue() { return Open(printer_.queue); }
  Row Shown(const SupplyRowItems& row) {
    return Row{Host().Text(row.remaining), Host().Text(row.partNumber),
               row.description ? Host().Text(row.description) : u"",
               devicepages::ShownIcon(Host().State(row.icon), {156, 157, 158})};
  }

  // Installed first, the clock outlives every thread that waits on it.
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
  MonitorPrinter printer_;
};

TEST_F(DevicePagesScenarios, ARetransferPrinterWithBothLaminatorsShowsItsHeatersWarming) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(u"Warming Retransfer", "retransfer_laminators_warming.json"));
  CPrinterStatusPage page(Queue(), printer_.queue);
  ASSERT_NO_FATAL_FAILURE(Show(page));
  const std::vector<std::u16string> lines = Host().Items(kStatusInformationList);
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Laminator: L1, L2"), lines.end());
  // The film's readiness is the retransfer heater's; the laminator heater's is its own supply.
  struct Case {
    int laminator;
    std::u16string text;
  };
  const Case cases[] = {
      {45, u"Ready - Laminator warming up. 45% complete. - Printer warming up. 30% complete."},
      {0, u"Ready - Printer warming up. 30% complete."},
      {100, u"Ready - Printer warming up. 30% complete."},
      {45, u"Ready - Laminator warming up. 45% complete. - Printer warming up. 30% complete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.laminator);
    // Supply 4 of the scenario: "L1 Laminator-LaminatorHeaters".
    const std::string answer =
        printer_.Control("/supplies", "{\"index\": 4, \"percentReady\": " + std::to_string(c.laminator) + "}");
    EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
    EXPECT_EQ(StatusAfterUpdates(c.text), c.text);
  }

  // Its film and both laminates on the supplies page, the direct-to-card rows hidden.
  CSuppliesPage supplies(Queue(), printer_.queue, 0);
  ASSERT_NO_FATAL_FAILURE(Show(supplies));
  EXPECT_EQ(Shown(kRibbonRow), (Row{u"80 %", u"535-000", u"CMYKP", 156}));
  EXPECT_EQ(Shown(kFilmRow), (Row{u"65 %", u"535-020", u"Retransfer Film", 156}));
  EXPECT_TRUE(Host().Visible(kLaminatorGroup));
  EXPECT_EQ(Shown(kL1Row), (Row{u"40 %", u"503-060", u"", 156}));
  EXPECT_EQ(Shown(kL2Row), (Row{u"90 %", u"503-061", u"", 156}));
  EXPECT_FALSE(Host().Visible(kEmbosserGroup));
}

// The kinds of status as the printer reports them through the monitor: each change made through
// the emulator's control interface, seen by "Ask Printer for Update".
TEST_F(DevicePagesScenarios, TheStatusKindsFollowThePrintersStates) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(u"Every Option", "ready_every_option.json"));
  CPrinterStatusPage page(Queue(), printer_.queue);
  ASSERT_NO_FATAL_FAILURE(Show(page));
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Ready");
  struct Case {
    const char* states;
    std::u16string text;
    int icon;
  };
  const Case cases[] = {
      {"{\"printerState\": 1}", u"Busy", 160},
      {"{\"printerState\": 3}", u"Paused", 171},
      {"{\"printerState\": 4}", u"Initialize", 170},
      {"{\"printerState\": 0, \"powerState\": 3}", u"Powering Down", 185},
      {"{\"powerState\": 1}", u"Resetting", 185},
      {"{\"powerState\": 0, \"jobQueueState\": 1}", u"Suspended", 171},
      {"{\"jobQueueState\": 0, \"lockState\": 1}", u"Ready - Unlocked", 185},
      {"{\"lockState\": 0}", u"Ready", 172},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.states);
    const std::string answer = printer_.Control("/states", c.states);
    EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
    EXPECT_EQ(StatusAfterUpdates(c.text), c.text);
    EXPECT_EQ(devicepages::ShownIcon(Host().State(kStatusIcon), kStatusIcons), c.icon);
  }
}

TEST_F(DevicePagesScenarios, AnEnhancedDirectToCardPrinterAt600Dpi) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(u"Enhanced 600", "enhanced_dtc_600dpi.json"));
  CPrinterStatusPage status(Queue(), printer_.queue);
  ASSERT_NO_FATAL_FAILURE(Show(status));
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Ready");
  const std::vector<std::u16string> lines = Host().Items(kStatusInformationList);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"Model: CX5 Direct");
  EXPECT_EQ(lines[lines.size() - 2], u"Color Print Resolution (dpi): 300 x 300, 600 x 600");
  EXPECT_EQ(lines.back(), u"Monochrome Print Resolution (dpi): 600 x 600");

  // The enhanced printer's part number carries its region; "Printer Supplies" opens the
  // dashboard's supplies page on the printer's address.
  CSuppliesPage supplies(Queue(), printer_.queue, 1);
  ASSERT_NO_FATAL_FAILURE(Show(supplies));
  EXPECT_EQ(Host().Text(kRibbonRow.remaining), u"85 %");
  EXPECT_EQ(Host().Text(kRibbonRow.partNumber), u"535-000-S2");
  EXPECT_EQ(Host().Text(kRibbonRow.description), u"YMCKT");
  ASSERT_TRUE(Host().Enabled(kSuppliesPageButton));
  ASSERT_TRUE(Host().Click(kSuppliesPageButton));
  std::vector<std::string> opened = devicepages::OpenedAddresses();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "https://" + printer_.address + "/printerdashboard/supplies");

  // A printer of one input hopper: no selector; "Clean Printer" opens the cleaning page.
  CCardCountsPropertyPage counts(Queue(), printer_.queue, 1);
  ASSERT_NO_FATAL_FAILURE(Show(counts));
  EXPECT_FALSE(Host().Visible(kCountsHopperSelector));
  EXPECT_EQ(Host().Text(kCountsCompletedCurrent), u"0");
  ASSERT_TRUE(Host().Click(kCountsCleanButton));
  opened = devicepages::OpenedAddresses();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "https://" + printer_.address + "/printerdashboard/cleaning");
}

TEST_F(DevicePagesScenarios, AnEmbosserWithTopperAndIndentModules) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(u"Embosser", "embosser_topper_indent.json"));
  CPrinterStatusPage status(Queue(), printer_.queue);
  ASSERT_NO_FATAL_FAILURE(Show(status));
  const std::vector<std::u16string> lines = Host().Items(kStatusInformationList);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], u"Embosser: Installed");
  EXPECT_EQ(lines.back(), u"Embosser Firmware Version: E2.3.1");

  // The embosser's group: the topper's foil by its colour code (low at 5 %), and the indent
  // ribbon, whose part number the embosser does not report.
  CSuppliesPage supplies(Queue(), printer_.queue, 0);
  ASSERT_NO_FATAL_FAILURE(Show(supplies));
  EXPECT_TRUE(Host().Visible(kEmbosserGroup));
  EXPECT_EQ(Shown(kRibbonRow), (Row{u"80 %", u"----------", u"YMCKT", 156}));
  EXPECT_EQ(Shown(kTopperRow), (Row{u"5 %", u"507-001", u"Gold", 157}));
  EXPECT_EQ(Shown(kIndentRow), (Row{u"70 %", u"----------", u"", 156}));
  for (const SupplyRowItems& row : {kFilmRow, kL1Row, kL2Row, kImpresserRow})
    EXPECT_FALSE(Host().Visible(row.remaining)) << row.remaining;

  CCardCountsPropertyPage counts(Queue(), printer_.queue, 0);
  ASSERT_NO_FATAL_FAILURE(Show(counts));
  EXPECT_FALSE(Host().Visible(kCountsHopperSelector));
  EXPECT_EQ(Host().Text(kCountsCompletedCurrent), u"0");
}

}  // namespace
