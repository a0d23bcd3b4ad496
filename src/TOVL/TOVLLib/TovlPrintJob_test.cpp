// The print job object's job life against the printer emulator: start with the card pick and its
// retries, short job ids, the end of a card job, lock and queue states.
#include "TovlPrintJob.h"

#include <gtest/gtest.h>

#include "PrintJobPrinter_testhelper.h"
#include "win32/FakeClock.h"

using namespace printjobtest;

namespace {

// One row: the hopper text given to StartJob, whether the printer offers the CardStocks option,
// and the exact requests that must result.
struct HopperCase {
  const char* hopper;
  bool cardStocks;
  std::vector<std::string> expected;
};

}  // namespace

// Without CardStocks the job opens with StartJob3 and the hopper shows in the pick: "r1" becomes
// RearPick, "0" a plain Pick, and "2" adds InputHopperNumber=2. With CardStocks the hopper goes
// into StartJob4 instead, and the pick carries no number.
TEST(TovlPrintJobStart, HopperTextChoosesStartRequestAndPick) {
  const HopperCase cases[] = {
      {"r1",
       false,
       {"StartJob3 1234", "SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true",
        "SubmitAction RearPick PageNumber=1"}},
      {"0",
       false,
       {"StartJob3 1234", "SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true",
        "SubmitAction Pick PageNumber=1"}},
      {"2",
       false,
       {"StartJob3 1234", "SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true",
        "SubmitAction Pick PageNumber=1 InputHopperNumber=2"}},
      {"3",
       true,
       {"StartJob4 1234 hopper=3", "SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true",
        "SubmitAction Pick PageNumber=1"}},
      {"Exception",
       true,
       {"StartJob4 1234 hopper=0", "SubmitAction CheckSupplies CheckInputHopper=true CheckPrintRibbon=true",
        "SubmitAction Pick PageNumber=1"}},
  };
  for (const HopperCase& c : cases) {
    SCOPED_TRACE(c.hopper);
    // A new printer for each row, so that its request list starts empty and job id 1234 is free
    // again.
    TestPrinter p(c.cardStocks ? std::vector<std::string>{"CardStocks"} : std::vector<std::string>{});
    EXPECT_EQ(
        0u, p.job->StartJob(1234, 1, "", false, true, false, false, c.hopper, false, false, false, 0, 0, 0, false, 0));
    EXPECT_EQ(c.expected, p.Requests());
  }
}

// Only the embosser check is asked for, so CheckSupplies names the embosser and leaves out the
// ribbon. The page number 2 and hopper "1" given to StartJob both reach the pick.
TEST(TovlPrintJobStart, EmbosserCheckAloneSendsNoRibbonCheckAndNoSide) {
  TestPrinter p;
  EXPECT_EQ(0u,
            p.job->StartJob(77, 2, "Group01", false, false, true, false, "1", false, false, false, 0, 0, 0, false, 0));
  EXPECT_EQ(
      (std::vector<std::string>{"StartJob3 77", "SubmitAction CheckSupplies CheckInputHopper=true checkEmbosser=true",
                                "SubmitAction Pick PageNumber=2 InputHopperNumber=1"}),
      p.Requests());
}

// Three refused picks cost three pauses of one second, 3000 ms in all, and the fourth attempt
// succeeds.
TEST(TovlPrintJobStart, RefusedPickCancelsTheStartedJobAndRetriesAfterASecond) {
  TestPrinter p;
  p.Model().RefuseAction("Pick", 3);
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(0u, p.StartCard());
  EXPECT_EQ(3000u, GetTickCount64() - before);
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < 4; ++attempt) {
    expected = Join(expected, CardStart());
    // A cancel follows each refused attempt, so that the same id 1234 can be started again; the
    // fourth job stays open for the caller.
    if (attempt < 3) expected.push_back("CancelJob 1234");
  }
  EXPECT_EQ(expected, p.Requests());
}

// Job id 0 is a fault that repeating cannot cure, so one start is sent and the clock does not
// move.
TEST(TovlPrintJobStart, BadJobIdIsNotRetried) {
  TestPrinter p;
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(kStartBadJobId, p.StartCard(0));
  EXPECT_EQ(0u, GetTickCount64() - before);
  EXPECT_EQ((std::vector<std::string>{"StartJob3 0"}), p.Requests());
}

TEST(TovlPrintJobStart, BusyPrinterIsAskedAgainAfterItsWaitAndAShortPause) {
  TestPrinter p;
  p.Model().SetBusy(2, 250);
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(0u, p.StartCard());
  // Each refusal: the printer's 250 ms inside the channel, then 100 ms before the next start.
  EXPECT_EQ(2u * (250u + 100u), GetTickCount64() - before);
  // Two refused starts come first; the third, which succeeds, is the first request within
  // CardStart().
  EXPECT_EQ(Join({"StartJob3 1234", "StartJob3 1234"}, CardStart()), p.Requests());
}

// Short job ids run from 101 to 500, and a step that leaves the range begins again at 101: 480 +
// 20 gives 500 and is kept, 481 + 20 would give 501 and becomes 101. Starting values below the
// range, such as 0, also lead to 101.
TEST(TovlPrintJobShortJobs, IdsWrapWithinTheirRange) {
  const int cases[][3] = {{0, 1, 101},   {100, 1, 101},  {101, 1, 102},  {499, 1, 500},
                          {500, 1, 101}, {101, 20, 121}, {481, 20, 101}, {480, 20, 500}};
  for (const auto& c : cases) EXPECT_EQ(c[2], TovlPrintJob::NextShortJobId(c[0], c[1])) << c[0] << "+" << c[1];
}

TEST(TovlPrintJobShortJobs, IdInUseMovesOnByTwenty) {
  TestPrinter p;
  // These jobs are opened in the model directly, so they take the ids without appearing in
  // p.Requests().
  p.Model().StartJob(kClient, 101, "", true, -1);
  p.Model().StartJob(kClient, 121, "", true, -1);
  EXPECT_EQ(0u, p.job->Wake());
  // Ids 101 and 121 are taken, so 141 is the first that works, and the end must name that same id.
  EXPECT_EQ(
      (std::vector<std::string>{"StartJob3 101", "StartJob3 121", "StartJob3 141", "SubmitAction Wake", "EndJob 141"}),
      p.Requests());
}

// Steps of 20 from 101 reach 20 ids, the last being 481, before the range wraps to 101. With all
// of those taken, Sleep gives up after 20 starts rather than going round again.
TEST(TovlPrintJobShortJobs, EveryIdInUseEndsAfterOnePass) {
  TestPrinter p;
  for (std::uint32_t id = 101; id <= 500; id += 20) p.Model().StartJob(kClient, id, "", true, -1);
  EXPECT_EQ(kStartJobIdInUse, p.job->Sleep());
  const auto requests = p.Requests();
  ASSERT_EQ(20u, requests.size());
  EXPECT_EQ("StartJob3 101", requests.front());
  EXPECT_EQ("StartJob3 481", requests.back());
}

// EndJob first sends the card exit. When that is refused it returns the refusal without ending the
// printer job, so a second call can do both steps.
TEST(TovlPrintJobEnd, RefusedCardExitLeavesThePrinterJobOpen) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  // Drops the requests of the start, so the lists below hold only those of the two EndJob calls.
  p.Clear();
  p.Model().RefuseAction("Eject", 1);
  EXPECT_EQ(kTovlRefused, p.job->EndJob());
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Eject"}), p.Requests());
  // The caller may try again: the exit, then the end.
  EXPECT_EQ(0u, p.job->EndJob());
  // The list still contains the refused exit of the first call, hence two Eject actions and one
  // end.
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Eject", "SubmitAction Eject", "EndJob 1234"}), p.Requests());
}

// Passwords are passed as pointers to text pointers, which gives three cases: a null outer pointer
// leaves the member out, a pointer to null sends an empty password, and a pointer to text sends
// that text. The log shows them as null, "(empty)" and "(given)".
TEST(TovlPrintJobStates, OptionalPasswordsAreLeftOutOrSentEmpty) {
  TestPrinter p;
  const char* secret = "secret";
  const char* none = nullptr;
  p.job->SetLockState(true, nullptr);
  p.job->SetLockState(false, &none);
  p.job->ChangeLockPassword(true, &secret, &secret);
  p.job->SetJobQueueState(1);
  const auto entries = p.printer.Log().Entries();
  std::vector<std::pair<nlohmann::json, nlohmann::json>> passwords;
  // Four calls are made and four entries expected under these two operations, so
  // ChangeLockPassword must be sent as one of them too.
  for (const auto& e : entries)
    if (e.operation == "TOVL2:SetLockState" || e.operation == "TOVL2:SetJobQueueState")
      passwords.emplace_back(e.members["currentPassword"], e.members["nextPassword"]);
  ASSERT_EQ(4u, passwords.size());
  EXPECT_TRUE(passwords[0].first.is_null());
  EXPECT_TRUE(passwords[0].second.is_null());
  EXPECT_EQ("(empty)", passwords[1].first);
  EXPECT_TRUE(passwords[1].second.is_null());
  EXPECT_EQ("(given)", passwords[2].first);
  EXPECT_EQ("(given)", passwords[2].second);
  // SetJobQueueState takes no password, so neither member may be present.
  EXPECT_TRUE(passwords[3].first.is_null());
  EXPECT_TRUE(passwords[3].second.is_null());
}

// With card stocks, "0" and "Exception" give 0 and a digit from 1 to 6, as in "r1" or "6", gives
// itself. Other text gives 7, and case matters: "exception" is 7, not 0.
TEST(TovlPrintJobStart, InputHopperNumbers) {
  const std::pair<const char*, int> withStocks[] = {{"0", 0}, {"Exception", 0}, {"1", 1},         {"r1", 1}, {"2", 2},
                                                    {"6", 6}, {"7", 7},         {"exception", 7}, {"", 7},   {"12", 7}};
  for (const auto& [text, number] : withStocks) EXPECT_EQ(number, TovlPrintJob::InputHopperNumber(text, true)) << text;
  // Without card stocks the text does not count: even "3" gives 7.
  EXPECT_EQ(7, TovlPrintJob::InputHopperNumber("3", false));
  EXPECT_EQ(7, TovlPrintJob::InputHopperNumber(nullptr, true));
}

// Sixty starts have only 59 pauses between them, 59 x 5000 = 295000 ms, as there is no wait after
// the last. The self-advancing clock spares the test those five minutes.
TEST(TovlPrintJobStart, PrinterOffGivesUpAfterSixtyStartsFiveSecondsApart) {
  TestPrinter p;
  std::string error;
  ASSERT_TRUE(p.Model().UpdateStates({{"powerState", 1}}, error)) << error;
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(kStartRefusedPower, p.StartCard());
  EXPECT_EQ(59u * 5000u, GetTickCount64() - before);
  EXPECT_EQ(std::vector<std::string>(60, "StartJob3 1234"), p.Requests());
}
