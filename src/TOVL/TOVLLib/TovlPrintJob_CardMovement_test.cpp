// Card exits and cleaning jobs against the printer emulator.
#include "TovlPrintJob.h"

#include <gtest/gtest.h>

#include "FaultModes.h"
#include "PrintJobPrinter_testhelper.h"

using namespace printjobtest;

// Runs the job object against an emulated printer and compares the exact requests it sends, in
// order, when a card leaves and when a cleaning job runs. The card exits are reached through
// EndJob, which sends the exit before it ends the printer job. The cleaning tests call
// CleanPrinter and CleanLaminator directly and check both the returned number and the requests.
// Table cases build a fresh TestPrinter each, so options and job ids do not carry over.
TEST(TovlPrintJobCardMovement, CardExitByPrinterKind) {
  struct Case {
    bool kiosk, dynamicEject, laminator;
    int ejectPage, outputTray;
    std::string exit;
  };
  // A kiosk uses DynamicEject only with the option and output tray 1; with tray 0 the same printer
  // falls back to Dispense, where eject page 0 becomes PageNumber=1. Away from the kiosk,
  // DynamicEject wins over LaminatorEject, and page 0 sends no page parameters.
  const Case cases[] = {
      {true, false, false, 2, 0, "SubmitAction Dispense PageNumber=2"},
      {true, true, false, 1, 1, "SubmitAction DynamicEject UsePageNumber=True PageNumber=1"},
      {true, true, false, 0, 0, "SubmitAction Dispense PageNumber=1"},
      {false, false, true, 0, 0, "SubmitAction LaminatorEject"},
      {false, false, true, 2, 0, "SubmitAction LaminatorEject UsePageNumber=True PageNumber=2"},
      {false, true, true, 2, 0, "SubmitAction DynamicEject UsePageNumber=True PageNumber=2"},
      {false, false, false, 1, 0, "SubmitAction Eject UsePageNumber=True PageNumber=1"},
  };
  for (const Case& c : cases) {
    TestPrinter p(c.dynamicEject ? std::vector<std::string>{"DynamicEject"} : std::vector<std::string>{});
    ASSERT_EQ(0u, p.StartCard(1234, 0, 0, c.laminator, c.kiosk, c.ejectPage, c.outputTray));
    p.Clear();
    EXPECT_EQ(0u, p.job->EndJob());
    EXPECT_EQ((std::vector<std::string>{c.exit, "EndJob 1234"}), p.Requests());
  }
}

TEST(TovlPrintJobCardMovement, CleaningJobs) {
  struct Case {
    std::vector<std::string> options;
    bool reject, laminator, hopper2;
    std::vector<std::string> actions;
  };
  // With AutoCleaningCard one action does the whole clean. Without it, hopper 2 is named in Pick
  // only when the print engine is not 2 or 3, so the PrintEngineType2 case expects no
  // InputHopperNumber although hopper2 is true.
  const Case cases[] = {
      {{"AutoCleaningCard"}, false, false, false, {"SubmitAction CleaningCardProcess"}},
      {{"AutoCleaningCard"}, false, false, true, {"SubmitAction CleaningCardProcess InputHopperNumber=2"}},
      {{},
       true,
       false,
       true,
       {"SubmitAction Pick MediaType=Cleaning PickMethod=Manual InputHopperNumber=2", "SubmitAction CleaningCard",
        "SubmitAction Eject OutputHopperNumber=Reject"}},
      {{"PrintEngineType2"},
       false,
       false,
       true,
       {"SubmitAction Pick MediaType=Cleaning PickMethod=Manual", "SubmitAction CleaningCard", "SubmitAction Eject"}},
      {{},
       false,
       true,
       false,
       {"SubmitAction Pick MediaType=Cleaning PickMethod=Manual", "SubmitAction CleaningCard",
        "SubmitAction PrinterToLaminatorHandoff", "SubmitAction LaminatorL2ToL1Handoff",
        "SubmitAction LaminatorClean EjectRejectMethod=Eject InputMethod=Auto"}},
  };
  for (const Case& c : cases) {
    TestPrinter p(c.options);
    EXPECT_EQ(101u, p.job->CleanPrinter(c.reject, c.laminator, c.hopper2));
    EXPECT_EQ(Join(Join({"StartJob3 101"}, c.actions), {"EndJob 101"}), p.Requests());
  }
}

// The refusal comes after Pick, so the eject is skipped, but EndJob lies outside the result checks
// in CleanPrinter and is still sent.
TEST(TovlPrintJobCardMovement, CleaningThatFailsStillEndsThePrinterJob) {
  TestPrinter p;
  p.Model().RefuseAction("CleaningCard", 1);
  EXPECT_EQ(kTovlRefused, p.job->CleanPrinter(false, false, false));
  EXPECT_EQ((std::vector<std::string>{"StartJob3 101", "SubmitAction Pick MediaType=Cleaning PickMethod=Manual",
                                      "SubmitAction CleaningCard", "EndJob 101"}),
            p.Requests());
  p.Clear();
  // The failed clean has used up id 101, so the next job on the same printer gets 102.
  EXPECT_EQ(102u, p.job->CleanLaminator());
  EXPECT_EQ(
      (std::vector<std::string>{"StartJob3 102", "SubmitAction LaminatorClean EjectRejectMethod=Eject", "EndJob 102"}),
      p.Requests());
}

TEST(TovlPrintJobCardMovement, CleaningFailuresNeverLookLikeAJobId) {
  // The HTTP statuses 401 and 500 lie in the range of the cleaning job ids: they come back as the
  // engine's HTTP error.
  for (const char* fault : {"http401", "http500"}) {
    TestPrinter p;
    std::string error;
    ASSERT_TRUE(p.printer.Faults().Set(fault, {-1, "TOVL2:SubmitAction", nullptr}, error)) << error;
    EXPECT_EQ(kTovlHttpError, p.job->CleanPrinter(false, false, false)) << fault;
    EXPECT_EQ(kTovlHttpError, p.job->CleanLaminator()) << fault;
    p.printer.Faults().ClearAll();
    // With the fault gone the same call must return a real id. Only the range is checked, because
    // the failed jobs before it have moved the id on.
    const std::uint32_t id = p.job->CleanLaminator();
    EXPECT_GE(id, kCleaningJobIdFirst) << fault;
    EXPECT_LE(id, kCleaningJobIdLast) << fault;
  }
}
