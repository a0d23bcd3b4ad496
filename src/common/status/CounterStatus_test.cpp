/*
 * Checks the three counter documents and the reader against golden files and against lists of
 * element names. The fill helpers give the counters known values, the records write themselves,
 * and RootElements splits the text into the root name and its name and value pairs. The reading
 * tests start from records that already hold values, because what a read leaves alone matters as
 * much as what it sets.
 */
#include "common/status/CounterStatus.h"

#include <gtest/gtest.h>

#include "common/status/CounterStatus1.h"
#include "common/status/CounterStatus2.h"
#include "common/status/StatusDocument_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

// The picked, completed, rejected and lost counters and the state of the golden documents.
void FillFirstNine(CCounterStatus& record) {
  record.CurrentPicked = 11;
  record.TotalPicked = 1200;
  record.CurrentCompleted = 10;
  record.TotalCompleted = 1150;
  record.CurrentRejected = 1;
  // A negative count shows that the sign survives both writing and reading.
  record.TotalRejected = -7;
  record.CurrentLost = 0;
  record.TotalLost = 43;
  record.PrinterStatus = 2;
}

// Every counter a distinct value.
void FillAll(CCounterStatus& record) {
  // The step is added before each store, so CurrentPicked gets -37, TotalPicked -34 and, after 36
  // steps, CleaningCardsRun 68. No counter ends at 0, so a filled one cannot be mistaken for one
  // that was reset.
  int value = -40;
  for (int CCounterStatus::*counter : {&CCounterStatus::CurrentPicked,
                                       &CCounterStatus::TotalPicked,
                                       &CCounterStatus::CurrentCompleted,
                                       &CCounterStatus::TotalCompleted,
                                       &CCounterStatus::CurrentRejected,
                                       &CCounterStatus::TotalRejected,
                                       &CCounterStatus::CurrentLost,
                                       &CCounterStatus::TotalLost,
                                       &CCounterStatus::PrinterStatus,
                                       &CCounterStatus::CurrentExitedOutputHopperMain,
                                       &CCounterStatus::TotalExitedOutputHopperMain,
                                       &CCounterStatus::CurrentExitedOutputHopper1,
                                       &CCounterStatus::TotalExitedOutputHopper1,
                                       &CCounterStatus::CurrentExitedOutputHopper2,
                                       &CCounterStatus::TotalExitedOutputHopper2,
                                       &CCounterStatus::CurrentExitedOutputHopper3,
                                       &CCounterStatus::TotalExitedOutputHopper3,
                                       &CCounterStatus::CurrentPickedInputHopper1,
                                       &CCounterStatus::TotalPickedInputHopper1,
                                       &CCounterStatus::CurrentPickedInputHopper2,
                                       &CCounterStatus::TotalPickedInputHopper2,
                                       &CCounterStatus::CurrentPickedInputHopper3,
                                       &CCounterStatus::TotalPickedInputHopper3,
                                       &CCounterStatus::CurrentPickedInputHopper4,
                                       &CCounterStatus::TotalPickedInputHopper4,
                                       &CCounterStatus::CurrentPickedInputHopper5,
                                       &CCounterStatus::TotalPickedInputHopper5,
                                       &CCounterStatus::CurrentPickedInputHopper6,
                                       &CCounterStatus::TotalPickedInputHopper6,
                                       &CCounterStatus::CurrentPickedExceptionSlot,
                                       &CCounterStatus::TotalPickedExceptionSlot,
                                       &CCounterStatus::CurrentPickedRearSlot,
                                       &CCounterStatus::TotalPickedRearSlot,
                                       &CCounterStatus::InputHopperType,
                                       &CCounterStatus::CardsPickedSinceCleaningCard,
                                       &CCounterStatus::CleaningCardsRun})
    record.*counter = value += 3;
}

// Comparing with the golden file fixes the layout and element order as well as the values.
TEST(CounterStatus, NewRecordWritesTwentyEightZeros) {
  CCounterStatus record;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("CounterStatus_new.xml"));
}

// Writes a filled record, reads the text into a fresh one and writes that again. The second text
// must equal the first, which covers all 28 written counters at once.
TEST(CounterStatus, FullFormRoundTripLeavesOutTheOutputHoppers) {
  CCounterStatus writer;
  FillAll(writer);
  const CComBSTR text = writer.WriteXml();
  const ElementList elements = RootElements(text).second;
  ASSERT_EQ(elements.size(), 28u);
  // The output hopper counters are the ones with "Exited" in their names, so finding none proves
  // that the group was left out.
  for (const auto& element : elements) EXPECT_EQ(element.first.find("Exited"), std::string::npos) << element.first;

  CCounterStatus reader;
  // A marker in a counter that the text lacks: reading must neither reset it to 0 nor overwrite
  // it.
  reader.CurrentExitedOutputHopper2 = 555;
  reader.ReadXml(text);
  EXPECT_EQ(reader.CurrentExitedOutputHopper2, 555);
  reader.CurrentExitedOutputHopper2 = writer.CurrentExitedOutputHopper2;
  EXPECT_EQ(reader.TotalRejected, writer.TotalRejected);
  EXPECT_EQ(reader.TotalPickedRearSlot, writer.TotalPickedRearSlot);
  EXPECT_EQ(reader.CleaningCardsRun, writer.CleaningCardsRun);
  EXPECT_EQ(Utf8(reader.WriteXml()), Utf8(text));
}

// FillAll runs first so that the 27 counters outside version 1 are not zero; FillFirstNine then
// sets the nine that the golden file holds. A counter written by mistake would show up as an extra
// element.
TEST(CounterStatus, VersionOneHoldsTheFirstNineCounters) {
  CCounterStatus1 record;
  FillAll(record);
  FillFirstNine(record);
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("CounterStatus1_values.xml"));

  // The full reader takes these nine and keeps the other nineteen.
  CCounterStatus reader;
  // Preset because the version 1 text has no such element; the value 8 has to survive the read.
  reader.TotalPickedInputHopper3 = 8;
  reader.ReadXml(Bstr(Golden("CounterStatus1_values.xml")));
  EXPECT_EQ(reader.TotalPicked, 1200);
  EXPECT_EQ(reader.TotalRejected, -7);
  EXPECT_EQ(reader.PrinterStatus, 2);
  EXPECT_EQ(reader.TotalPickedInputHopper3, 8);
  EXPECT_EQ(reader.InputHopperType, 0);
}

// State 1 cuts the version 2 document down to a single element, while these two forms still write
// their 28 and 9.
TEST(CounterStatus, FullAndVersionOneFormsHaveNoShortcutForAnUnavailablePrinter) {
  CCounterStatus full;
  full.PrinterStatus = 1;
  EXPECT_EQ(RootElements(full.WriteXml()).second.size(), 28u);
  CCounterStatus1 first;
  first.PrinterStatus = 1;
  EXPECT_EQ(RootElements(first.WriteXml()).second.size(), 9u);
}

// The other counters hold values from FillAll, so the golden file with the state alone shows that
// they were left out on purpose and not for being zero.
TEST(CounterStatus, VersionTwoUnavailablePrinterHoldsOnlyItsState) {
  CCounterStatus2 record;
  FillAll(record);
  record.PrinterStatus = 1;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("CounterStatus2_unavailable.xml"));
}

// Type 2 is compared as a whole document first; the other types are then checked by their element
// names and order only.
TEST(CounterStatus, VersionTwoCountersFollowTheInputHopperType) {
  CCounterStatus2 record;
  FillFirstNine(record);
  record.PrinterStatus = 3;
  record.CurrentPickedExceptionSlot = 3;
  record.TotalPickedExceptionSlot = 30;
  record.CurrentPickedInputHopper1 = 5;
  record.TotalPickedInputHopper1 = 50;
  record.CardsPickedSinceCleaningCard = 250;
  record.CleaningCardsRun = 4;
  record.InputHopperType = 2;
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("CounterStatus2_type2.xml"));

  const std::vector<std::string> always = {"CurrentPicked",   "TotalPicked",     "CurrentCompleted",
                                           "TotalCompleted",  "CurrentRejected", "TotalRejected",
                                           "CurrentLost",     "TotalLost",       "CardsPickedSinceCleaningCard",
                                           "CleaningCardsRun"};
  const std::vector<std::string> slot = {"CurrentPickedExceptionSlot", "TotalPickedExceptionSlot"};
  // Builds the current and total names for a range of hoppers, both ends included: inputs(1, 1)
  // gives two names and inputs(4, 6) gives six.
  auto inputs = [](int first, int last) {
    std::vector<std::string> names;
    for (int h = first; h <= last; ++h) {
      names.push_back("CurrentPickedInputHopper" + std::to_string(h));
      names.push_back("TotalPickedInputHopper" + std::to_string(h));
    }
    return names;
  };
  // The main output hopper comes before hoppers 1 to 3, eight names in all, in the order the
  // writer uses.
  std::vector<std::string> outputs = {"CurrentExitedOutputHopperMain", "TotalExitedOutputHopperMain"};
  for (int h = 1; h <= 3; ++h) {
    outputs.push_back("CurrentExitedOutputHopper" + std::to_string(h));
    outputs.push_back("TotalExitedOutputHopper" + std::to_string(h));
  }
  // Puts PrinterStatus in front, since the state is the first element for every type, and then
  // adds the groups in the order given.
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> names = {"PrinterStatus"};
    for (const auto& part : parts) names.insert(names.end(), part.begin(), part.end());
    return names;
  };
  // Types 0 and 1 add no group of their own. Type -1 expects the same list as type 6, because the
  // writer compares the type as an unsigned number.
  const struct {
    int type;
    std::vector<std::string> names;
  } cases[] = {
      {0, join({always})},
      {1, join({always})},
      {2, join({slot, inputs(1, 1), always})},
      {3, join({inputs(1, 6), always})},
      {4, join({slot, inputs(1, 6), always})},
      {5, join({inputs(1, 6), always})},
      {6, join({outputs, inputs(4, 6), always})},
      {-1, join({outputs, inputs(4, 6), always})},
  };
  // One record is written again for each type, so this also shows that a new write does not keep
  // elements from the one before.
  for (const auto& c : cases) {
    record.InputHopperType = c.type;
    EXPECT_EQ(Names(RootElements(record.WriteXml()).second), c.names) << "input hopper type " << c.type;
  }
  // One state element plus the ten closing counters makes 11, the shortest document of an
  // available printer.
  EXPECT_EQ(cases[0].names.size(), 11u);
}

TEST(CounterStatus, VersionTwoStateWords) {
  CCounterStatus2 record;
  // State 1 is left out because its document has one element and would fail the size check below;
  // 0 and 7 lie on either side of the known codes.
  const std::pair<int, const char*> words[] = {{0, "Unknown"},   {2, "Ready"},      {3, "Busy"},   {4, "Paused"},
                                               {5, "Suspended"}, {6, "Initialize"}, {7, "Unknown"}};
  for (const auto& [status, word] : words) {
    record.PrinterStatus = status;
    const ElementList elements = RootElements(record.WriteXml()).second;
    // The input hopper type of a new record is 0, so no group is added and the count stays at 11
    // for each of these states.
    ASSERT_EQ(elements.size(), 11u);
    EXPECT_EQ(elements[0], (std::pair<std::string, std::string>{"PrinterStatus", word})) << status;
  }
  // The root is the version's own name, whatever the record name says.
  record.RecordName = u"CounterStatus";
  EXPECT_EQ(RootElements(record.WriteXml()).first, "CounterStatus2");
}

TEST(CounterStatus, ReadingStopsAtACounterWithoutDigits) {
  CCounterStatus record;
  FillAll(record);
  // A copy taken before the read, to compare the counters that the read must not reach.
  const CCounterStatus before = record;
  // Digits followed by other text are accepted, so "6 cards" reads as 6. "none" has no digits and
  // stops the read at CurrentLost. TotalLost and CleaningCardsRun come later in the reading order,
  // so their valid 8 and 9 are not taken.
  record.ReadXml(
      Bstr("<CounterStatus><CurrentPicked>1</CurrentPicked><TotalPicked>2</TotalPicked>"
           "<CurrentCompleted>3</CurrentCompleted><TotalCompleted>4</TotalCompleted>"
           "<CurrentRejected>5</CurrentRejected><TotalRejected>6 cards</TotalRejected>"
           "<CurrentLost>none</CurrentLost><TotalLost>8</TotalLost><CleaningCardsRun>9</CleaningCardsRun>"
           "</CounterStatus>"));
  EXPECT_EQ(record.CurrentPicked, 1);
  EXPECT_EQ(record.TotalRejected, 6);
  EXPECT_EQ(record.CurrentLost, before.CurrentLost);
  EXPECT_EQ(record.TotalLost, before.TotalLost);
  EXPECT_EQ(record.CleaningCardsRun, before.CleaningCardsRun);
}

// Tries plain words, the first third of a real document and an empty text. Each has to leave the
// record as it was and trace an error.
TEST(CounterStatus, TextThatIsNotWellFormedChangesNothing) {
  const std::string golden = Golden("CounterStatus1_values.xml");
  for (const std::string& text : {std::string("not xml"), golden.substr(0, golden.size() / 3), std::string()}) {
    // Created anew for each text, so an error traced for one cannot satisfy the check for the
    // next.
    trace::TraceCapture capture;
    CCounterStatus record;
    FillAll(record);
    // The written form serves as the snapshot, so one comparison covers the 28 counters of the
    // full form.
    const std::string before = Utf8(record.WriteXml());
    record.ReadXml(Bstr(text));
    EXPECT_EQ(Utf8(record.WriteXml()), before);
    EXPECT_TRUE(capture.HasError());
  }
}

TEST(CounterStatus, CounterTextsAndNames) {
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int, and the
  // minus sign is applied only after the literal has its type.
  EXPECT_EQ(Utf8(CounterToBstr(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Utf8(CounterToBstr(0)), "0");
  CCounterStatus record(CComBSTR(u"Counters"));
  FillAll(record);
  record.SaveToDisk = true;
  // Run on a filled record with another name, this must bring back the state of a new one, which
  // the golden file of the new record confirms at the end.
  record.InitCounterNames(CComBSTR(u"CounterStatus"));
  EXPECT_EQ(record.TotalLost, 0);
  EXPECT_FALSE(record.SaveToDisk);
  // Index 33 follows 9 first counters, 8 for output hoppers, 12 for input hoppers and 4 for the
  // two slots: 9 + 8 + 12 + 4 = 33.
  EXPECT_EQ(Utf8(record.ElementNames[33]), "InputHopperType");
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("CounterStatus_new.xml"));
}

}  // namespace
