// The printer object against the printer emulator: cancelling by the special job ids with and
// without a busy printer, the client identifier each protocol gets, job control, power, the client
// identifier, negotiation on demand, disconnecting and releasing the object.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "PrinterDiscoveryData.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "PrinterOperationLocks.h"
#include "PrinterStatusData.h"
#include "TestPrinter_testhelper.h"
#include "TestUsbExecutor_testhelper.h"
#include "TovlConnection.h"
#include "TovlPrinter.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"

namespace {

constexpr char kClient[] = "{9D3A7C21-6B4E-4F0A-8E2D-1C5B7A9F3E60}";

class TestPrinter {
 public:
  // The emulator's options are complete before Start, and the object is built after it because the
  // address comes from the running printer's options. The object is a raw pointer that nothing
  // here deletes: the destructor ends it through Release. A null hopperLayout leaves the
  // scenario's hoppers as they are.
  explicit TestPrinter(std::vector<std::string> options = {"TOVL2"}, bool speaksTovl2 = true,
                       const char* hopperLayout = nullptr) {
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    if (hopperLayout != nullptr) {
      EXPECT_TRUE(emulator::AddHopperLayout(o.scenario, hopperLayout));
    }
    o.scenario.identity.options = std::move(options);
    o.scenario.identity.speaksTovl2 = speaksTovl2;
    printer.Start(o);
    object = new TovlPrinter(printer.Options().address, kClient, nullptr);
  }
  ~TestPrinter() {
    // The object lets go of its connection while the emulator still runs; stopping the printer
    // first would leave Disconnect talking to a closed port.
    object->Disconnect();
    object->Release();
    printer.Stop();
  }

  // The requests with this operation name (without its namespace prefix), oldest first.
  std::vector<nlohmann::json> Requests(const std::string& operation) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : printer.Log().Entries()) {
      // The part after the first colon is compared, so "TOVL:CancelJob" and "TOVL2:CancelJob" both
      // count as "CancelJob", and a test can ask the same question of either protocol generation.
      // A name without a colon is compared whole.
      const auto colon = entry.operation.find(':');
      if (entry.operation.substr(colon == std::string::npos ? 0 : colon + 1) == operation)
        found.push_back(entry.members);
    }
    return found;
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  IPrinter* object = nullptr;
};

TEST(TovlPrinter, CancelAllJobsOfAnIdlePrinterAtOnce) {
  // The clock is replaced for this scope, so the tick differences below measure only the waiting
  // the object asks for, not how long the requests really took.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  for (std::uint32_t id : {0u, TovlPrinter::kCancelAllJobsId}) {
    TestPrinter p;
    const ULONGLONG start = GetTickCount64();
    p.object->CancelJob(id, "ignored");
    EXPECT_EQ(start, GetTickCount64()) << id;  // no waiting
    // Id 0 asks for the status once and finds the printer idle, while kCancelAllJobsId goes
    // straight to the cancel without asking. Both end as the same request, with job id 0 and an
    // empty client, so the caller's "ignored" never reaches the printer.
    EXPECT_EQ(id == 0 ? 1u : 0u, p.Requests("WaitForStatus2").size()) << id;
    const auto cancels = p.Requests("CancelJob");
    ASSERT_EQ(1u, cancels.size()) << id;
    EXPECT_EQ("", cancels[0]["client"]);
    EXPECT_EQ(0, cancels[0]["jobId"]);
  }
}

TEST(TovlPrinter, CancelAllJobsWaitsWhileThePrinterTakesActions) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  TestPrinter p;
  // The job must be running before CancelJob is called, or the first status answer would already
  // show an idle printer and nothing would be waited for.
  p.printer.Model().StartJob(kClient, 77, "", false, -1);
  // The job ends once the object has asked three times.
  std::atomic<bool> done{false};
  // The job is ended from a second thread because CancelJob blocks this one. The done flag lets
  // the loop finish if CancelJob returns before three polls, so that join cannot hang.
  std::thread ender([&] {
    while (!done && p.Requests("WaitForStatus2").size() < 3) std::this_thread::yield();
    // This acts on the emulator's model directly and leaves no request in the log, which is why
    // exactly one CancelJob is expected there afterwards.
    p.printer.Model().CancelJob(kClient, 77);
  });
  const ULONGLONG start = GetTickCount64();
  p.object->CancelJob(0, "ignored");
  done = true;
  ender.join();
  const std::size_t polls = p.Requests("WaitForStatus2").size();
  ASSERT_GE(polls, 3u);
  // No polling step follows the last poll, which finds the printer idle, so four polls give 3 *
  // 100 + 5000 = 5300 ms. The number of polls is read from the log because the ending thread may
  // react only after more than three.
  EXPECT_EQ((polls - 1) * TovlPrinter::kIdlePollMs + TovlPrinter::kIdleSettleMs, GetTickCount64() - start);
  EXPECT_EQ(1u, p.Requests("CancelJob").size());
}

TEST(TovlPrinter, CancelAllJobsGivesUpWaitingForABusyPrinter) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  TestPrinter p;
  p.printer.Model().StartJob(kClient, 78, "", false, -1);
  const ULONGLONG start = GetTickCount64();
  p.object->CancelJob(0, "ignored");
  // At the limit the cancel goes out without the settling time.
  EXPECT_EQ(TovlPrinter::kIdleWaitLimitMs, GetTickCount64() - start);
  // Nobody ends this job, so the wait runs to its limit: 20000 / 100 = 200 polls, each followed by
  // one step.
  EXPECT_EQ(TovlPrinter::kIdleWaitLimitMs / TovlPrinter::kIdlePollMs, p.Requests("WaitForStatus2").size());
  ASSERT_EQ(1u, p.Requests("CancelJob").size());
}

TEST(TovlPrinter, CancelAllJobsOfAnUnreachablePrinterDoesNotWait) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  // No emulator is started here, so the status query inside CancelJob gets no answer.
  TovlPrinter* object = new TovlPrinter(emulatortest::TestAddress(), kClient, nullptr);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(kTovlNoConnection, object->CancelJob(0, "ignored"));
  // A failed status query has to end the wait at once. If it counted as a busy printer, the call
  // would last the full kIdleWaitLimitMs before reporting the missing connection.
  EXPECT_EQ(start, GetTickCount64());
  object->Release();
}

TEST(TovlPrinter, JobControlSendsTheClientIdentifierTheProtocolExpects) {
  struct Case {
    bool tovl2;
    const char* operation;
    const char* client;
  };
  // The caller always passes "x". A TOVL2 printer must receive exactly that, a TOVL1 printer the
  // identifier given to the object's constructor.
  const Case cases[] = {
      {true, "CancelJob", "x"},      {false, "CancelJob", kClient}, {true, "ResumeJob", "x"},
      {false, "ResumeJob", kClient}, {true, "RestartJob", "x"},     {false, "RestartJob", kClient},
  };
  for (const Case& c : cases) {
    // A first-generation printer is set up by both an empty option list and speaksTovl2 false.
    TestPrinter p(c.tovl2 ? std::vector<std::string>{"TOVL2"} : std::vector<std::string>{}, c.tovl2);
    const std::string operation = c.operation;
    if (operation == "CancelJob")
      p.object->CancelJob(5, "x");
    else if (operation == "ResumeJob")
      p.object->ResumeJob(5, "x");
    else
      p.object->RestartJob(5, "x");
    const auto requests = p.Requests(operation);
    // The count is asserted, not just expected, because the lines below index the first request.
    ASSERT_EQ(1u, requests.size()) << operation << c.tovl2;
    EXPECT_EQ(c.client, requests[0]["client"]) << operation << c.tovl2;
    EXPECT_EQ(5, requests[0]["jobId"]);
    EXPECT_EQ(c.tovl2 ? kTovlProtocol2 : kTovlProtocol1, p.object->GetProtocol());
  }
}

TEST(TovlPrinter, ResumeAllJobsAndPower) {
  TestPrinter p;
  EXPECT_EQ(0u, p.object->PowerControl(3));
  const auto power = p.Requests("SetPowerState");
  ASSERT_EQ(1u, power.size());
  // Job id 0 sends an empty client even with TOVL2, where "x" would be passed on for a single job
  // such as 5.
  p.object->ResumeJob(0, "x");
  const auto resumes = p.Requests("ResumeJob");
  ASSERT_EQ(1u, resumes.size());
  EXPECT_EQ("", resumes[0]["client"]);
  EXPECT_EQ(0, resumes[0]["jobId"]);
}

TEST(TovlPrinter, SetClientIdChangesTheIdentifierOfFirstGenerationRequests) {
  TestPrinter p({}, false);
  // A null identifier leaves the current one in place, as the first cancel shows. The return value
  // is the same for null and for a real change, so only the requests reveal which identifier is in
  // use.
  EXPECT_EQ(kTovlClientIdAnswer, p.object->SetClientId(nullptr));
  p.object->CancelJob(5, "x");
  EXPECT_EQ(kTovlClientIdAnswer, p.object->SetClientId("{other}"));
  p.object->CancelJob(6, "x");
  const auto cancels = p.Requests("CancelJob");
  ASSERT_EQ(2u, cancels.size());
  EXPECT_EQ(kClient, cancels[0]["client"]);
  EXPECT_EQ("{other}", cancels[1]["client"]);
}

// A new client id does not wait behind a status poll another thread has waiting at the printer:
// the print worker renews its id while the tracker polls.
TEST(TovlPrinter, SetClientIdDoesNotWaitForAStatusPollInProgress) {
  TestPrinter p({}, false);
  PrinterStatusData status;
  // This first poll gets the negotiation done, so that the delayed request below is the thread's
  // status poll on a connection that is already set up.
  ASSERT_EQ(0u, p.object->GetPrinterStatus(0, &status, 0));
  std::string error;
  // The fault applies to a single request. Once it is no longer active, the printer has the poll
  // in hand, and that is the signal the loop below waits for.
  ASSERT_TRUE(p.printer.Faults().Set("delay", {1, "TOVL:WaitForStatus", 1500}, error)) << error;
  std::atomic<bool> polled{false};
  std::thread poll([&] {
    PrinterStatusData held;
    p.object->GetPrinterStatus(0, &held, 0);
    polled = true;
  });
  // The printer took the poll (its delay is used up) and holds its answer back.
  while (p.printer.Faults().Active("delay")) std::this_thread::yield();
  EXPECT_EQ(kTovlClientIdAnswer, p.object->SetClientId("{renewed}"));
  // The poll is still held back, so SetClientId cannot have waited for the object's lock, which
  // the poll keeps for its whole duration. This is why clientId has a mutex of its own.
  EXPECT_FALSE(polled);
  // The thread writes to locals of this test by reference and must end before they go out of
  // scope.
  poll.join();
  p.object->CancelJob(5, "x");
  const auto cancels = p.Requests("CancelJob");
  ASSERT_EQ(1u, cancels.size());
  EXPECT_EQ("{renewed}", cancels[0]["client"]);
}

TEST(TovlPrinter, NegotiatesOnceThenAgainAfterDisconnect) {
  TestPrinter p;
  EXPECT_EQ(kTovlProtocol2, p.object->GetProtocol());
  // How many discovery requests a negotiation takes is left open. The test only compares: none are
  // added by a second GetProtocol, and the same number again follows after Disconnect.
  const std::size_t discoveries = p.Requests("DiscoverPrinter").size();
  EXPECT_GT(discoveries, 0u);
  EXPECT_EQ(kTovlProtocol2, p.object->GetProtocol());
  EXPECT_EQ(discoveries, p.Requests("DiscoverPrinter").size());

  // After Disconnect the object is not dead: its next operation connects again.
  p.object->Disconnect();
  PrinterStatusData status;
  EXPECT_EQ(0u, p.object->GetPrinterStatus(0, &status, 1));
  EXPECT_EQ(2u, status.supplies.size());
  EXPECT_EQ(2 * discoveries, p.Requests("DiscoverPrinter").size());
}

// Supply entries that name a hopper come as the hopper list, with the output flag from the name
// and the level from percentRemain, and are no longer supplies; in both protocol generations.
TEST(TovlPrinter, HopperEntriesOfTheStatusFormTheHopperList) {
  for (const bool tovl2 : {true, false}) {
    SCOPED_TRACE(tovl2 ? "TOVL2" : "TOVL1");
    TestPrinter p({tovl2 ? "TOVL2" : "TOVL"}, tovl2, "ThreeInThreeOut");
    PrinterStatusData status;
    // The stale entry shows that the list is replaced: had the status been appended, there would
    // be seven hoppers and index 0 would be "stale".
    status.hoppers = {{"stale", 0, 0}};
    ASSERT_EQ(0u, p.object->GetPrinterStatus(0, &status, 1));
    EXPECT_EQ(2u, status.supplies.size());
    ASSERT_EQ(6u, status.hoppers.size());
    EXPECT_EQ("OutputHopper1", status.hoppers[0].name);
    EXPECT_NE(0u, status.hoppers[0].output);
    EXPECT_EQ(100u, status.hoppers[0].level);
    EXPECT_EQ("OutputHopper3", status.hoppers[2].name);
    EXPECT_EQ(37u, status.hoppers[2].level);
    EXPECT_EQ("InputHopper5", status.hoppers[4].name);
    EXPECT_EQ(0u, status.hoppers[4].output);
    EXPECT_EQ(5u, status.hoppers[4].level);
  }
}

TEST(TovlPrinter, PrinterInformationReplacesTheLists) {
  TestPrinter p({"TOVL2", "PrintEngineType2"});
  PrinterDiscoveryData info;
  // The stale option and version must both be gone afterwards, since a caller may reuse one
  // structure for several queries.
  info.options = {"stale"};
  info.versions = {{"stale", "0"}};
  ASSERT_EQ(0u, p.object->GetPrinterInfo(&info));
  EXPECT_EQ((std::vector<std::string>{"TOVL2", "PrintEngineType2"}), info.options);
  EXPECT_EQ("Corvexa", info.manufacturer);
  ASSERT_FALSE(info.versions.empty());
  EXPECT_EQ("Firmware", info.versions[0].first);
}

TEST(TovlPrinter, CancelByIdWaitsForTheOperationLockOfTheAddress) {
  TestPrinter p;
  ASSERT_EQ(kTovlProtocol2, p.object->GetProtocol());
  // The lock is looked up by address, so this is the same mutex the object under test takes for a
  // cancel by id. It has to be held before the cancelling thread starts.
  auto operationLock = PrinterOperationLocks::Instance().get(p.printer.Options().address);
  std::unique_lock<std::mutex> held(*operationLock);
  std::thread canceller([&] { p.object->CancelJob(5, "x"); });
  // Another printer object of the same printer has a lock of its own: its queries go on.
  IPrinter* other = new TovlPrinter(p.printer.Options().address, kClient, nullptr);
  PrinterStatusData status;
  // GetJobConditions returns while the operation lock is still held, so queries do not take it.
  // The second object is needed because the first one may be keeping its own lock while its cancel
  // waits.
  EXPECT_EQ(0u, other->GetJobConditions(5, &status));
  EXPECT_TRUE(p.Requests("CancelJob").empty());
  // The lock is given up before join; the other way round, the cancelling thread and this one
  // would wait for each other forever.
  held.unlock();
  canceller.join();
  EXPECT_EQ(1u, p.Requests("CancelJob").size());
  other->Disconnect();
  other->Release();
}

TEST(TovlPrinter, ReleaseLetsGoOfTheExecutor) {
  // An executor that answers nothing: enough to see who keeps it alive.
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  executor->FailWith(ERROR_TIMEOUT);
  IPrinter* object = new TovlPrinter("", kClient, executor);
  // One reference belongs to this test and one to the object. After Release only the test's own is
  // left, so nothing inside the object may keep a further copy alive.
  EXPECT_EQ(2, executor.use_count());
  object->Disconnect();
  object->Release();
  EXPECT_EQ(1, executor.use_count());
}

}  // namespace
