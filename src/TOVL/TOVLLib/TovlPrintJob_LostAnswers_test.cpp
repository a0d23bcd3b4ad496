// The print job object when the printer's answer to a start, a pick or an end is lost: the job an
// unanswered start opened is taken over, one that holds actions is cancelled and started again,
// and an end whose answer was lost is asked again and checked against the printer's job list.
#include <string>

#include <gtest/gtest.h>

#include "FaultModes.h"
#include "PrintJobPrinter_testhelper.h"
#include "win32/FakeClock.h"

using namespace printjobtest;

namespace {

void Arm(emulator::PrinterEmulator& printer, const char* mode, const char* operation, int times = 1) {
  std::string error;
  ASSERT_TRUE(printer.Faults().Set(mode, {times, operation, nullptr}, error)) << error;
}

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// How many jobs of the test's client with this id the printer holds, and how many are still open.
std::pair<int, int> Jobs(emulator::PrinterModel& model, std::uint32_t id) {
  emulator::StatusQuery q;
  q.maxSeconds = 0;
  int all = 0, open = 0;
  for (const emulator::JobRecord& j : model.WaitForStatus(q).jobs)
    if (j.id == id && j.client == kClient) {
      ++all;
      open +=
          j.state != emulator::kJobCancelled && j.state != emulator::kJobFailed && j.state != emulator::kJobSucceeded;
    }
  return {all, open};
}

}  // namespace

TEST(TovlPrintJobLostAnswers, AStartWhoseAnswerWasLostIsTakenOver) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  for (const char* mode : {"closeMidReply", "http500", "malformedXml"}) {
    SCOPED_TRACE(mode);
    TestPrinter p;
    Arm(p.printer, mode, "TOVL2:StartJob3");
    ASSERT_EQ(0u, p.StartCard());
    const auto requests = p.Requests();
    // The second start is refused (the first opened the job); the job is this call's, so no
    // cancel and one pick.
    EXPECT_EQ(CountOf(requests, "StartJob3 1234"), 2u);
    EXPECT_EQ(CountOf(requests, "CancelJob"), 0u);
    EXPECT_EQ(CountOf(requests, "SubmitAction Pick"), 1u);
    EXPECT_EQ(p.Model().CardsStarted(), 1);
    EXPECT_EQ(0u, p.job->EndJob());
  }
}

// A pick whose answer was lost, and a cancel after it that the printer did not perform, leave a
// job holding the picked card on the printer: the next start's refusal finds it in the job list,
// and it is cancelled, not reused; in the end exactly one job of the id is open.
// A start refused as in use while no attempt of this call may have opened the job: the id names
// a job the printer holds already (an earlier start whose lost answer the caller never saw, or
// another job). Another attempt with the same id cannot change that, so the call returns at once
// and its caller chooses another id and client id; the job the printer holds is left alone.
TEST(TovlPrintJobLostAnswers, AStartRefusedAsInUseReturnsAtOnce) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  TestPrinter p;
  ASSERT_EQ(p.Model().StartJob(kClient, 1234, "", false, -1).kind, emulator::StartAnswer::Started);
  EXPECT_EQ(kStartJobIdInUse, p.StartCard());
  const auto requests = p.Requests();
  EXPECT_EQ(CountOf(requests, "StartJob3 1234"), 1u);
  EXPECT_EQ(CountOf(requests, "CancelJob"), 0u);
  EXPECT_EQ(Jobs(p.Model(), 1234), std::make_pair(1, 1));
}

TEST(TovlPrintJobLostAnswers, AnOpenJobWithActionsIsCancelledBeforeStartingAgain) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  TestPrinter p;
  Arm(p.printer, "closeMidReply", "TOVL2:SubmitAction");
  Arm(p.printer, "soapFault", "TOVL2:CancelJob");
  // No ribbon check: the first action is the pick.
  ASSERT_EQ(0u, p.job->StartJob(1234, 1, "", false, false, false, false, "1", false, false, false, 0, 0, 0, false, 0));
  const auto requests = p.Requests();
  EXPECT_EQ(CountOf(requests, "CancelJob 1234"), 2u) << "the refused cancel, then the one after the job list";
  EXPECT_EQ(CountOf(requests, "SubmitAction Pick"), 2u);
  const auto [all, open] = Jobs(p.Model(), 1234);
  EXPECT_EQ(all, 2);
  EXPECT_EQ(open, 1);
}

TEST(TovlPrintJobLostAnswers, AnEndWhoseAnswerWasLostSucceedsWhenThePrinterEndedTheJob) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  for (const char* mode : {"closeMidReply", "http500"}) {
    SCOPED_TRACE(mode);
    TestPrinter p;
    ASSERT_EQ(0u, p.StartCard());
    Arm(p.printer, mode, "TOVL2:EndJob");
    EXPECT_EQ(0u, p.job->EndJob());
    EXPECT_GE(CountOf(p.Requests(), "EndJob 1234"), 2u);
  }
}

// A card exit whose answer was lost with the connection: the printer's job list shows that the
// exit arrived (it is the job's newest action), so it is not sent again, and the job is ended.
TEST(TovlPrintJobLostAnswers, ACardExitWhoseAnswerWasLostIsNotSentAgain) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  const std::string image = "png bytes";
  std::vector<CardPanel> panels = {MakePanel(PanelColor, image)};
  ASSERT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  Arm(p.printer, "closeMidReply", "TOVL2:SubmitAction");
  EXPECT_EQ(0u, p.job->EndJob());
  const auto requests = p.Requests();
  std::size_t exits = 0;
  for (const std::string& line : requests) exits += line.find("Eject") != std::string::npos;
  EXPECT_EQ(exits, 1u);
  EXPECT_EQ(CountOf(requests, "EndJob 1234"), 1u);
  // The printer puts the card out and ends its one job of the id.
  for (int waits = 0; waits < 50 && Jobs(p.Model(), 1234).second != 0; ++waits)
    p.Model().WaitForJobChange(p.Model().JobChangeCount(), 100);
  EXPECT_EQ(Jobs(p.Model(), 1234), std::make_pair(1, 0));
}
