// The card counts page in a sheet against the test language monitor's counter answers: the
// counters, the hopper selector of each input hopper type, unavailable, pooled and connected
// queues, failed queries and the dashboard's cleaning page.
#include "ui/CardCountsPropertyPage.h"

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "ui/DevicePages_testhelper.h"

namespace card_counts_page_test {

using namespace devicepages;

constexpr char16_t kCountersPath[] = u"\\Printer.CounterStatusUI:Read";
constexpr char16_t kOptionsPath[] = u"\\Printer.PrinterOptionsUI:Read";

// Counters that tell each field apart: picked per slot n is 100 n (current) and 100 n + 1 (total).
CCounterStatus Counters(int status, int hopperType) {
  CCounterStatus c;
  c.PrinterStatus = status;
  c.InputHopperType = hopperType;
  c.CurrentPicked = 1, c.TotalPicked = 2;
  c.CurrentPickedInputHopper1 = 100, c.TotalPickedInputHopper1 = 101;
  c.CurrentPickedInputHopper2 = 200, c.TotalPickedInputHopper2 = 201;
  c.CurrentPickedInputHopper3 = 300, c.TotalPickedInputHopper3 = 301;
  c.CurrentPickedInputHopper4 = 400, c.TotalPickedInputHopper4 = 401;
  c.CurrentPickedInputHopper5 = 500, c.TotalPickedInputHopper5 = 501;
  c.CurrentPickedInputHopper6 = 600, c.TotalPickedInputHopper6 = 601;
  c.CurrentPickedExceptionSlot = 700, c.TotalPickedExceptionSlot = 701;
  c.CurrentPickedRearSlot = 800, c.TotalPickedRearSlot = 801;
  c.CurrentCompleted = 11, c.TotalCompleted = 12;
  c.CurrentRejected = 21, c.TotalRejected = 22;
  c.CurrentLost = 31, c.TotalLost = 32;
  c.CardsPickedSinceCleaningCard = 42;
  return c;
}

class CardCountsPageTest : public DevicePageTest {
 protected:
  // Replaces the monitor's reply to the counter query. A page that is already open shows the new
  // counters after a click on its update button.
  void Answer(CCounterStatus counters) { SetAnswer(kCountersPath, DocumentOf(counters)); }
  // Opens the queue, adds its page and shows the sheet's page 0, so the page just added has to be
  // the first one. Tests that show a second page call SetUp() again before this. A failed ASSERT
  // here leaves this helper but not the calling test.
  void ShowPage(const std::u16string& queue = kCard, int enhanced = 1) {
    page_ = std::make_unique<CCardCountsPropertyPage>(Open(queue), queue, enhanced);
    ASSERT_EQ(Add(*page_, queue), S_OK);
    ASSERT_TRUE(Host().Show(0));
  }
  std::pair<std::u16string, std::u16string> Picked() {
    return {Host().Text(kCountsPickedCurrent), Host().Text(kCountsPickedTotal)};
  }
  std::unique_ptr<CCardCountsPropertyPage> page_;
};

TEST_F(CardCountsPageTest, AReadyPrinterShowsItsCounters) {
  Answer(Counters(2, 0));
  ShowPage();
  const std::pair<int, const char16_t*> fields[] = {
      {kCountsPickedCurrent, u"1"},   {kCountsPickedTotal, u"2"},      {kCountsCompletedCurrent, u"11"},
      {kCountsCompletedTotal, u"12"}, {kCountsRejectedCurrent, u"21"}, {kCountsRejectedTotal, u"22"},
      {kCountsLostCurrent, u"31"},    {kCountsLostTotal, u"32"},       {kCountsSinceCleaning, u"42"},
  };
  for (auto [item, text] : fields) EXPECT_EQ(Host().Text(item), text) << item;
  // Hopper type 0 has nothing to choose between, so the selector and its label are both hidden.
  EXPECT_FALSE(Host().Visible(kCountsHopperSelector));
  EXPECT_FALSE(Host().Visible(kCountsSelectorLabel));
  EXPECT_TRUE(Host().Enabled(kCountsCleanButton));
  EXPECT_TRUE(Host().Enabled(kUpdateButtonId));
  // The time differs from run to run, so the test looks just for the digits 20, with which a year
  // of this century begins.
  EXPECT_NE(Host().Text(kLastUpdateTextId).find(u"20"), std::u16string::npos);
}

TEST_F(CardCountsPageTest, TheHopperSelectorOfEachInputHopperType) {
  struct Pick {
    int entry;
    std::u16string current, total;
  };
  // One hopper type with the rear-input flag. No entries means the selector must be hidden; each
  // pick is an index into the entries with the two counts it must show.
  struct Case {
    int type, rear;
    std::vector<std::u16string> entries;
    std::vector<Pick> picks;
  };
  // The rear entry needs both the flag and a fitting type: type 2 gains "Rear Pick" with the flag,
  // while types 3 and 6 have the flag set and do not list it. For type 6 index and hopper number
  // differ: entry 1 is hopper 4 and must show 400 and 401, not 100 and 101.
  const Case cases[] = {
      {2,
       1,
       {u"All", u"1", u"Exception", u"Rear Pick"},
       {{0, u"1", u"2"}, {1, u"100", u"101"}, {2, u"700", u"701"}, {3, u"800", u"801"}}},
      {2, 0, {u"All", u"1", u"Exception"}, {{1, u"100", u"101"}, {2, u"700", u"701"}}},
      {3, 1, {u"All", u"1", u"2", u"3", u"4", u"5", u"6"}, {{1, u"100", u"101"}, {6, u"600", u"601"}}},
      {4, 0, {u"All", u"1", u"2", u"3", u"4", u"5", u"6", u"Exception"}, {{6, u"600", u"601"}, {7, u"700", u"701"}}},
      // Each entry shows what it names.
      {6,
       1,
       {u"All", u"4", u"5", u"6", u"Exception"},
       {{1, u"400", u"401"}, {2, u"500", u"501"}, {3, u"600", u"601"}, {4, u"700", u"701"}, {0, u"1", u"2"}}},
      {0, 1, {}, {}},
      {1, 0, {}, {}},
      {5, 0, {}, {}},
  };
  const std::u16string settings = GetPrinterSettingsFilePath();
  // The settings file's folder has to exist before the first flag is written into it.
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(settings)).parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    // The flag and the counters are put in place before SetUp() and ShowPage(), so the loop relies
    // on SetUp() keeping both.
    WriteIniInt(settings, kCard, u"RearInputDetected", c.rear);
    Answer(Counters(2, c.type));
    SetUp();
    ShowPage();
    EXPECT_EQ(Host().Items(kCountsHopperSelector), c.entries);
    EXPECT_EQ(Host().Visible(kCountsHopperSelector), !c.entries.empty());
    EXPECT_EQ(Host().Visible(kCountsSelectorLabel), !c.entries.empty());
    // Before anything is chosen the overall counts show, also for the types without a selector.
    EXPECT_EQ(Picked(), (std::pair<std::u16string, std::u16string>{u"1", u"2"}));
    for (const Pick& p : c.picks) {
      ASSERT_TRUE(Host().Choose(kCountsHopperSelector, p.entry));
      EXPECT_EQ(Picked(), (std::pair<std::u16string, std::u16string>{p.current, p.total})) << "entry " << p.entry;
    }
  }
}

TEST_F(CardCountsPageTest, TheSelectionSurvivesARefreshOfTheSameHopperType) {
  Answer(Counters(2, 4));
  ShowPage();
  // Entry 7 of type 4 is "Exception", so the count goes from 700 to 777 with the refresh, which
  // proves that the kept selection is also read again.
  ASSERT_TRUE(Host().Choose(kCountsHopperSelector, 7));
  CCounterStatus later = Counters(2, 4);
  later.CurrentPickedExceptionSlot = 777;
  Answer(later);
  ASSERT_TRUE(Host().Click(kUpdateButtonId));
  EXPECT_EQ(Host().Selection(kCountsHopperSelector), 7);
  EXPECT_EQ(Host().Text(kCountsPickedCurrent), u"777");
  // Another type rebuilds the selector.
  Answer(Counters(2, 6));
  ASSERT_TRUE(Host().Click(kUpdateButtonId));
  // Type 6 has five entries, so the old index 7 would lie past the end; the selection falls back
  // to "All" at 0.
  EXPECT_EQ(Host().Items(kCountsHopperSelector).size(), 5u);
  EXPECT_EQ(Host().Selection(kCountsHopperSelector), 0);
}

TEST_F(CardCountsPageTest, UnavailablePooledAndConnectedQueues) {
  struct Case {
    const char* what;
    const char16_t* queue;
    int status;
    std::u16string completed;
    std::u16string lastUpdatePrefix;
    bool updateEnabled;
  };
  // Every answer carries 11 completed cards, so a blank means that the page withheld the number.
  // The pooled queue reports status 2 like a ready printer, and the connection reports status 0
  // like the first case, so in those two the kind of queue makes the difference.
  const Case cases[] = {
      {"status 0 shows blanks and the time", kCard, 0, u" ", u"20", true},
      {"status 1 is unavailable", kCard, 1, u" ", u"Information not available - Printer unavailable", true},
      {"a pooled queue", kPooled, 2, u" ", u"Information not available - Printer pooling", false},
      {"a connection shows the counters under status 0", kConnection, 0, u"11", u"20", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(Counters(c.status, 0));
    SetUp();
    ShowPage(c.queue);
    EXPECT_EQ(Host().Text(kCountsCompletedCurrent), c.completed);
    EXPECT_NE(Host().Text(kLastUpdateTextId).find(c.lastUpdatePrefix), std::u16string::npos)
        << win32::Utf16ToUtf8(Host().Text(kLastUpdateTextId));
    EXPECT_EQ(Host().Enabled(kUpdateButtonId), c.updateEnabled);
  }
}

TEST_F(CardCountsPageTest, AFailedQueryLeavesEveryField) {
  Answer(Counters(2, 0));
  ShowPage();
  EXPECT_EQ(Host().Text(kCountsCompletedCurrent), u"11");
  struct Case {
    const char* what;
    std::u16string answer;
  };
  // Three ways to fail: a well-formed document with a bad value, a text cut off before its closing
  // tags, and a well-formed document with the wrong root. The first has a valid status, which must
  // not be taken over on its own.
  const Case cases[] = {
      {"a counter that is no number",
       u"<CounterStatus><PrinterStatus>2</PrinterStatus><CurrentCompleted>x</CurrentCompleted></CounterStatus>"},
      {"text that is no document", u"<CounterStatus><CurrentCompleted>5"},
      {"a document of another root", u"<PrinterInfo><PrinterStatus>2</PrinterStatus></PrinterInfo>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetAnswer(kCountersPath, c.answer);
    ASSERT_TRUE(Host().Click(kUpdateButtonId));
    EXPECT_EQ(Host().Text(kCountsCompletedCurrent), u"11");
    // The click sets this text, and a failed answer does not replace it. The button is enabled
    // again so that the user can retry.
    EXPECT_EQ(Host().Text(kLastUpdateTextId), u"Requesting update from printer...");
    EXPECT_TRUE(Host().Enabled(kUpdateButtonId));
  }
  // A printer that cannot be asked is never queried: the dialog's defaults stay.
  SetUp();
  // The log's length is taken after SetUp(), so the comparison covers nothing but what showing the
  // page asks of the monitor.
  const std::size_t before = MonitorLog().size();
  ShowPage(kNul);
  EXPECT_EQ(MonitorLog().size(), before);
  // An empty text means the field was never filled; a page that blanks a field writes a single
  // space instead.
  EXPECT_EQ(Host().Text(kCountsCompletedCurrent), u"");
}

TEST_F(CardCountsPageTest, CleanPrinterOpensTheDashboardsCleaningPage) {
  // The address given here must come back as the host of the opened dashboard address.
  CPrinterInfo options;
  options.PrinterStatus = 2;
  options.PortType = 2;
  options.SetPortAddressText(u"127.0.0.9");
  SetAnswer(kOptionsPath, DocumentOf(options));
  Answer(Counters(2, 0));
  ShowPage(kCard, 0);
  EXPECT_FALSE(Host().Enabled(kCountsCleanButton)) << "only an enhanced printer has the page";
  SetUp();
  ShowPage(kCard, 1);
  ASSERT_TRUE(Host().Click(kCountsCleanButton));
  const auto opened = OpenedAddresses();
  // Has to be fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "https://127.0.0.9/printerdashboard/cleaning");
}

}  // namespace card_counts_page_test
