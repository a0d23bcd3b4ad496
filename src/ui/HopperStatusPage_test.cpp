// The hopper page: the answer's reading and ordering, the display texts and icons, and the page
// in a sheet against the test language monitor's answers.
#include "ui/HopperStatusPage.h"

#include "ui/DevicePages_testhelper.h"

namespace hopper_page_test {

using namespace devicepages;

// The escaped backslash makes the request text begin with a single one. The page tests file their
// prepared answers under exactly this text, so it has to match what the page asks for.
constexpr char16_t kHopperPath[] = u"\\Printer.Hopper:Status:Get";

// Builds one hopper element by plain concatenation without escaping, so the arguments must already
// be valid attribute text. The defaults describe an input hopper holding cards, which leaves the
// name as the one thing a caller has to give.
std::u16string Hopper(const char16_t* name, const char16_t* type = u"Input",
                      const char16_t* status = u"Cards Present") {
  return std::u16string(u"<HopperInformation Name=\"") + name + u"\" Type=\"" + type + u"\" Status=\"" + status +
         u"\"/>";
}

// Wraps hopper elements into a complete document, with the printer ready unless told otherwise. An
// empty string for the hoppers gives a ready printer that has none.
std::u16string Answer(const std::u16string& hoppers, const char16_t* status = u"Ready") {
  return std::u16string(u"<HopperStatus><PrinterStatus>") + status + u"</PrinterStatus>" + hoppers + u"</HopperStatus>";
}

// Collects the names as the answer spelled them, not their display texts, so that the ordering is
// checked apart from the translation.
std::vector<std::u16string> Names(const CHopperStatusPageData& data) {
  std::vector<std::u16string> names;
  for (const HopperRecord& h : data.Hoppers()) names.push_back(h.Name);
  return names;
}

TEST(HopperStatusPageData, TheExceptionSlotComesAfterTheHoppersAheadOfTheEmptySlots) {
  struct Case {
    std::vector<const char16_t*> document;
    std::vector<std::u16string> ordered;
  };
  // The slot moves only past hoppers that follow it. In the third row an empty slot already stands
  // ahead of it and the order stays, and in the last row nothing but an empty slot follows, so
  // nothing moves.
  const Case cases[] = {
      {{u"exception", u"hopper1", u"hopper2"}, {u"hopper1", u"hopper2", u"exception"}},
      {{u"exception", u"hopper1", u"hopper2", u"None", u"None"},
       {u"hopper1", u"hopper2", u"exception", u"None", u"None"}},
      {{u"hopper1", u"None", u"exception"}, {u"hopper1", u"None", u"exception"}},
      {{u"Exception", u"NONE"}, {u"Exception", u"NONE"}},
  };
  for (const Case& c : cases) {
    std::u16string hoppers;
    for (const char16_t* name : c.document) hoppers += Hopper(name);
    CHopperStatusPageData data(Answer(hoppers), false);
    EXPECT_EQ(Names(data), c.ordered);
  }
}

TEST(HopperStatusPageData, WordsAndIconsInAnyLetterCase) {
  struct Case {
    const char16_t *type, *status;
    std::u16string typeText, statusText;
    int icon;
  };
  // The same status gives opposite icons by type: Empty is 175 for an input hopper and 172 for an
  // output hopper. Cannot Detect has no icon, and words missing from the table give empty texts
  // but still icon 172.
  const Case cases[] = {
      {u"input", u"Empty", u"Input", u"Empty", 175},
      // The monitor writes the type capitalised: an empty input hopper still shows the red cross.
      {u"Input", u"empty", u"Input", u"Empty", 175},
      {u"Input", u"Cards Present", u"Input", u"Cards Present", 172},
      {u"Output", u"Full", u"Output", u"Remove cards", 175},
      {u"output", u"Empty", u"Output", u"Empty", 172},
      {u"Input", u"Cannot Detect", u"Input", u"Cannot Detect", -1},
      {u"Reject", u"Jammed", u"", u"", 172},
  };
  for (const Case& c : cases) {
    CHopperStatusPageData data(Answer(Hopper(u"Hopper1", c.type, c.status)), false);
    EXPECT_EQ(data.GetHopperName(0), u"1");
    EXPECT_EQ(data.GetHopperTypeText(0), c.typeText);
    EXPECT_EQ(data.GetHopperStatusText(0), c.statusText);
    EXPECT_EQ(data.GetHopperIcon(0), c.icon) << static_cast<int>(c.type[0]);
  }
  // With one record only index 0 is valid: -1 lies just below the range, 1 is the first index past
  // the end and 1000 is far beyond it.
  CHopperStatusPageData data(Answer(Hopper(u"hopper6")), false);
  for (int out : {-1, 1, 1000}) {
    EXPECT_EQ(data.GetHopperName(out), u"");
    EXPECT_EQ(data.GetHopperIcon(out), -1);
  }
}

TEST(HopperStatusPageData, ReadinessAndAnswersThatAreNoHopperDocument) {
  struct Case {
    const char* what;
    std::u16string answer;
    bool ready;
    std::size_t hoppers;
  };
  // Readiness and hoppers are read separately, so a busy printer or a missing status still yields
  // its hopper. A document that breaks off yields neither, although its text had already said
  // Ready.
  const Case cases[] = {
      {"upper-case ready", Answer(Hopper(u"hopper1"), u"READY"), true, 1},
      {"busy", Answer(Hopper(u"hopper1"), u"Busy"), false, 1},
      {"no status", u"<HopperStatus>" + Hopper(u"hopper1") + u"</HopperStatus>", false, 1},
      {"empty", u"", false, 0},
      {"not well formed", u"<HopperStatus><PrinterStatus>Ready", false, 0},
      {"another root", u"<Other><PrinterStatus>Ready</PrinterStatus>" + Hopper(u"hopper1") + u"</Other>", false, 0},
      {"markup in a value", Answer(u"<HopperInformation Name=\"&lt;b&gt;hopper1\" Type=\"x\" Status=\"y\"/>"), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CHopperStatusPageData data(c.answer, false);
    EXPECT_EQ(data.PrinterReady(), c.ready);
    EXPECT_EQ(data.Hoppers().size(), c.hoppers);
  }
  // Index 6 is the markup row, so a row inserted ahead of it shifts this lookup. The record holds
  // the decoded name, while the display text stays empty.
  CHopperStatusPageData markup(cases[6].answer, false);
  EXPECT_EQ(markup.Hoppers()[0].Name, u"<b>hopper1");
  EXPECT_EQ(markup.GetHopperName(0), u"") << "a name not in the table has no display text";

  // The empty answer leaves the printer not ready, which gives the unavailable text. The second
  // answer is Ready, so the pooled flag alone brings the pooling text.
  EXPECT_EQ(CHopperStatusPageData(u"", false).GetLastUpdateText(), u"Information not available - Printer unavailable");
  EXPECT_EQ(CHopperStatusPageData(Answer(u""), true).GetLastUpdateText(),
            u"Information not available - Printer pooling");
}

class HopperStatusPageTest : public DevicePageTest {
 protected:
  // Set the answer before calling this, because the page has already read it when the call
  // returns. A failed ASSERT here leaves only this helper, not the calling test.
  void ShowPage(const std::u16string& queue = kCard) {
    page_ = std::make_unique<CHopperStatusPage>(Open(queue), queue);
    ASSERT_EQ(Add(*page_, queue), S_OK);
    ASSERT_TRUE(Host().Show(0));
  }
  // The candidates are the two icon ids that the data tests expect besides -1.
  int Icon() { return ShownIcon(Host().State(kHopperIcon), {172, 175}); }
  std::unique_ptr<CHopperStatusPage> page_;
};

TEST_F(HopperStatusPageTest, TheListShowsTheHoppersAndTheChosenOnesState) {
  SetAnswer(kHopperPath,
            Answer(Hopper(u"exception", u"Input", u"Cards Present") + Hopper(u"hopper1", u"input", u"empty")));
  ShowPage();
  EXPECT_EQ(Host().Items(kHopperList), (std::vector<std::u16string>{u"1", u"Exception"}));
  EXPECT_EQ(Host().Selection(kHopperList), 0);
  EXPECT_EQ(Host().Text(kHopperTypeText), u"Input");
  EXPECT_EQ(Host().Text(kHopperStateText), u"Empty");
  EXPECT_TRUE(Host().Visible(kHopperIcon));
  EXPECT_EQ(Icon(), 175);
  EXPECT_NE(Host().Text(kLastUpdateTextId).find(u"20"), std::u16string::npos) << "a date and time";

  // Choosing the exception slot asks again; the list is kept, and the choice with it.
  SetAnswer(kHopperPath,
            Answer(Hopper(u"exception", u"Input", u"Cannot Detect") + Hopper(u"hopper1", u"input", u"empty")));
  // Taken before the choice, so that a longer log afterwards proves a new request was sent.
  const std::size_t asked = MonitorLog().size();
  ASSERT_TRUE(Host().Choose(kHopperList, 1));
  EXPECT_GT(MonitorLog().size(), asked);
  EXPECT_EQ(Host().Items(kHopperList), (std::vector<std::u16string>{u"1", u"Exception"}));
  EXPECT_EQ(Host().Text(kHopperStateText), u"Cannot Detect");
  // Cannot Detect gives icon -1, so the picture has to disappear instead of keeping the 175 shown
  // for the first hopper.
  EXPECT_FALSE(Host().Visible(kHopperIcon));
  // An update must leave index 1 chosen and must not append the names again, which would make four
  // entries out of two.
  ASSERT_TRUE(Host().Click(kUpdateButtonId));
  EXPECT_EQ(Host().Selection(kHopperList), 1);
  EXPECT_EQ(Host().Items(kHopperList).size(), 2u) << "the list is filled once";
}

TEST_F(HopperStatusPageTest, AFullOutputHopperShowsTheRedCross) {
  // The second hopper is an empty slot: it is part of the answer but gets no entry in the list.
  SetAnswer(kHopperPath, Answer(Hopper(u"Hopper1", u"Output", u"Full") + Hopper(u"None", u"", u"")));
  ShowPage();
  EXPECT_EQ(Host().Items(kHopperList), (std::vector<std::u16string>{u"1"}));
  EXPECT_EQ(Host().Text(kHopperStateText), u"Remove cards");
  EXPECT_EQ(Icon(), 175);
}

TEST_F(HopperStatusPageTest, ABusyPrinterOrAPooledQueueHidesTheList) {
  struct Case {
    const char* what;
    const char16_t* queue;
    const char16_t* status;
    std::u16string lastUpdate;
  };
  // In the last two rows the answer itself says Ready, so it is the queue that keeps the hoppers
  // from being shown.
  const Case cases[] = {
      {"busy", kCard, u"Busy", u"Information not available - Printer unavailable"},
      {"pooled", kPooled, u"Ready", u"Information not available - Printer pooling"},
      {"a null port", kNul, u"Ready", u"Information not available - Printer unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetAnswer(kHopperPath, Answer(Hopper(u"hopper1"), c.status));
    SetUp();
    ShowPage(c.queue);
    for (int item : {kHopperList, kHopperIcon, kHopperListLabel}) EXPECT_FALSE(Host().Visible(item)) << item;
    EXPECT_EQ(Host().Text(kHopperTypeText), u"");
    EXPECT_EQ(Host().Text(kHopperStateText), u"");
    EXPECT_EQ(Host().Text(kLastUpdateTextId), c.lastUpdate);
  }
}

TEST_F(HopperStatusPageTest, AnAnswerOfThousandsOfHoppersFillsWhatTheListTakes) {
  // Even numbers give hopper2 and odd ones hopper1, so each name occurs 1500 times. The list must
  // keep all 3000 entries and not merge equal names.
  std::u16string hoppers;
  for (int i = 0; i < 3000; ++i) hoppers += Hopper(i % 2 ? u"hopper1" : u"hopper2");
  SetAnswer(kHopperPath, Answer(hoppers));
  page_ = std::make_unique<CHopperStatusPage>(Open(kCard), kCard);
  ASSERT_EQ(Add(*page_, kCard), S_OK);
  ASSERT_TRUE(Host().Show(0));
  EXPECT_EQ(Host().Items(kHopperList).size(), 3000u);
  EXPECT_EQ(Host().Text(kHopperTypeText), u"Input");
}

}  // namespace hopper_page_test
