/*
 * Runs a Tovl2Channel against a printer emulator and compares the results its operations return
 * with the requests the emulator wrote to its journal. The fixture holds an emulator that has not
 * started yet and a channel without a USB executor. A test typically starts the printer with
 * chosen options and states, calls the channel, then reads the journal back. The listed options
 * steer the negotiation towards the first or the second generation. The protocol number and the
 * count of discoveries show whether the channel kept its connection or negotiated again.
 */
#include "Tovl2Channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "TovlClientTestSupport.h"
#include "TovlStateRequests.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"

namespace {
using tovlclienttest::EntriesOf;
using tovlclienttest::Operations;
using tovlclienttest::PrinterWithOptions;

// A printer on the test's own address and a channel to it.
class Channel : public ::testing::Test {
 protected:
  void Start(emulator::EmulatorOptions options = PrinterWithOptions({"TOVL2"})) { printer.Start(options); }
  // With no TOVL2 in the option list the negotiation stops at the first generation. A test that
  // passes options must leave TOVL2 and TOVL2Secure out, or the channel goes on to try the second
  // one.
  void StartTovl1(std::vector<std::string> options = {}) {
    emulator::EmulatorOptions settings = PrinterWithOptions(std::move(options));
    settings.scenario.identity.speaksTovl2 = false;
    Start(settings);
  }
  // The fault applies to the named journal operation, by default for one request. A failing ASSERT
  // here leaves this helper and marks the test failed, but the calling test still runs on.
  void SetFault(const std::string& name, const std::string& operation, nlohmann::json value = nullptr, int times = 1) {
    std::string error;
    ASSERT_TRUE(printer.Faults().Set(name, {times, operation, std::move(value)}, error)) << error;
  }
  // A negotiation begins with a first-generation discovery, even when it ends on TOVL2, so this
  // counts the negotiations that reached the printer. The second-generation discovery is not
  // included.
  std::size_t Discoveries() { return EntriesOf(printer, "TOVL:DiscoverPrinter").size(); }

  // Declared before the channel, so it is destroyed after it and the channel's connection is torn
  // down while the printer still exists.
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  // The null executor makes this a network channel, not a USB one.
  Tovl2Channel channel{emulatortest::TestAddress(), "client", nullptr};
};

TEST_F(Channel, StartsWithoutProtocolOrCounters) {
  tovlclienttest::EnableDriverLog();
  EXPECT_EQ(channel.GetProtocol(), 0u);
  EXPECT_EQ(channel.GetActionId(), 0u);
  // Nothing negotiated: nothing is sent, and the log line is written all the same.
  EXPECT_EQ(channel.EndJob(), kTovlNoConnection);
  EXPECT_EQ(channel.SubmitAction("Pick", "", "", false, false, 0, 0, false, false, 0), kTovlNoConnection);
  // The job number is 0 because no StartJob or SetPrinterJobId came before.
  EXPECT_NE(tovlclienttest::DriverLog().find("EndJob: printerjob 0\r\n"), std::string::npos);
  EXPECT_EQ(channel.GetProtocol(), 0u);
}

// The printer starts between the two operations. The first attempt must leave the protocol at 0,
// because Negotiate returns early for any other value and the second operation would never look
// for the printer again.
TEST_F(Channel, AFailedNegotiationFailsTheOperationAndIsRepeated) {
  tovlclienttest::EnableDriverLog();
  EXPECT_EQ(channel.CancelJob("client", 5), kTovlNoConnection);
  EXPECT_EQ(channel.GetProtocol(), 0u);
  EXPECT_NE(tovlclienttest::DriverLog().find("        CancelJob: printerjob 5, clientid:client"), std::string::npos);
  Start();
  EXPECT_EQ(channel.PowerControl(0), 0u);
  EXPECT_EQ(channel.GetProtocol(), kTovlProtocol2);
}

TEST_F(Channel, CountsActionsAndDataFromTheJobStart) {
  Start();
  ASSERT_EQ(channel.StartJob("client", 1234, "Group01", false, false, 7), 0u);
  ASSERT_EQ(channel.SubmitAction("Pick", "", "", false, false, 0, 0, false, false, 0), 0u);
  // Data belongs to the action submitted before it: the action took id 1, so the data item carries
  // actionId 1 and its own dataId 1.
  ASSERT_EQ(channel.SubmitData(false, 1, "png", 3, {}), 0u);
  const auto action = EntriesOf(printer, "TOVL2:SubmitAction").at(0);
  EXPECT_EQ(action.members["actionId"], 1);
  EXPECT_EQ(action.members["jobId"], 1234);
  EXPECT_EQ(action.members["client"], "client");
  const auto data = EntriesOf(printer, "TOVL2:SubmitData").at(0);
  EXPECT_EQ(data.members["actionId"], 1);
  EXPECT_EQ(data.members["dataId"], 1);
}

// No printer is started, so the counter moves without a connection: 0 becomes 100, and 15
// submissions make it 115. The second call then sets 110, which shows that the value is assigned
// and not added to the current one.
TEST_F(Channel, SetPrinterJobIdMovesTheCountersTo100Or110) {
  EXPECT_EQ(channel.SetPrinterJobId(7), 0u);
  EXPECT_EQ(channel.GetActionId(), 100u);
  for (int i = 0; i < 15; ++i) channel.SubmitActionWithParameters("Pick", {});
  EXPECT_EQ(channel.GetActionId(), 115u);
  channel.SetPrinterJobId(8);
  EXPECT_EQ(channel.GetActionId(), 110u);
}

// One row of the table below: the printer's options and states, the StartJob arguments, the result
// expected and the journal name of the request that must carry it. The request name proves which
// variant of StartJob the channel chose.
struct StartCase {
  const char* name;
  std::vector<std::string> options;
  int powerState, jobQueueState, lockState, printerState;
  unsigned jobId;
  bool exceptionJob;
  int inputHopper;
  std::uint32_t result;
  const char* request;
};

// Channel already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StartJobResults : public Channel, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartJobResults, MapTheAnswer) {
  const StartCase& c = GetParam();
  emulator::EmulatorOptions options = PrinterWithOptions(c.options);
  options.scenario.powerState = c.powerState;
  options.scenario.jobQueueState = c.jobQueueState;
  options.scenario.lockState = c.lockState;
  options.scenario.printerState = c.printerState;
  // With two hoppers, number 2 is accepted and number 5 is refused, provided the request carries a
  // hopper.
  options.scenario.hoppers = 2;
  Start(options);
  EXPECT_EQ(channel.StartJob("client", c.jobId, "Group01", c.exceptionJob, false, c.inputHopper), c.result);
  const auto requests = EntriesOf(printer, c.request);
  // Exactly one request: a refused start is reported to the caller and not repeated by the
  // channel.
  ASSERT_EQ(requests.size(), 1u);
  // StartJob has no arguments for these two members; the channel fills them in itself.
  EXPECT_EQ(requests[0].members["allowRestart"], true);
  EXPECT_EQ(requests[0].members["maxSecondsIdle"], 600);
  // A refusal keeps the connection.
  EXPECT_EQ(channel.GetProtocol(), kTovlProtocol2);
}

// The refusal rows peel off one state at a time to fix the order of precedence. Power 1, queue 2
// and lock 1 give the unlocked result; with lock 0 the same printer gives the power result; with
// power 0 as well it gives the queue result. Printer states 5 and 2 lead to the power and queue
// results on their own. An exception job turns the first combination into its own refusal.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartJobResults,
    ::testing::Values(
        StartCase{"Started", {"TOVL2"}, 0, 0, 0, 0, 1000, false, 7, 0, "TOVL2:StartJob3"},
        StartCase{"CardStocks", {"TOVL2", "CardStocks"}, 0, 0, 0, 0, 1000, false, 2, 0, "TOVL2:StartJob4"},
        StartCase{"BadJobId", {"TOVL2"}, 0, 0, 0, 0, 0, false, 7, kStartBadJobId, "TOVL2:StartJob3"},
        StartCase{"BadHopper", {"TOVL2", "CardStocks"}, 0, 0, 0, 0, 1000, false, 5, kStartBadHopper, "TOVL2:StartJob4"},
        // Without card stocks the hopper is not sent at all.
        StartCase{"HopperIgnored", {"TOVL2"}, 0, 0, 0, 0, 1000, false, 5, 0, "TOVL2:StartJob3"},
        StartCase{"ExceptionJob", {"TOVL2"}, 1, 2, 1, 0, 1000, true, 0, kStartRefusedExceptionJob, "TOVL2:StartJob3"},
        // The lock comes first.
        StartCase{"Unlocked", {"TOVL2"}, 1, 2, 1, 0, 1000, false, 7, kStartRefusedUnlocked, "TOVL2:StartJob3"},
        StartCase{"PowerReset", {"TOVL2"}, 1, 2, 0, 0, 1000, false, 7, kStartRefusedPower, "TOVL2:StartJob3"},
        StartCase{"Shutdown", {"TOVL2"}, 0, 0, 0, 5, 1000, false, 7, kStartRefusedPower, "TOVL2:StartJob3"},
        StartCase{"QueueOffline", {"TOVL2"}, 0, 2, 0, 0, 1000, false, 7, kStartRefusedQueue, "TOVL2:StartJob3"},
        StartCase{"Suspended", {"TOVL2"}, 0, 0, 0, 2, 1000, false, 7, kStartRefusedQueue, "TOVL2:StartJob3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first job is never ended, so its id is still taken when the second start arrives.
TEST_F(Channel, AJobIdInUseIs600) {
  Start();
  ASSERT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), 0u);
  EXPECT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), kStartJobIdInUse);
}

// One busy answer asks for 250 ms. The channel waits that long and then still returns the busy
// result, leaving the retry to the caller, whose second call succeeds.
TEST_F(Channel, ABusyPrinterIsWaitedFor) {
  Start();
  printer.Model().SetBusy(1, 250);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), kStartRefusedBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
  EXPECT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), 0u);
}

TEST_F(Channel, TheWaitABusyPrinterAsksForIsBounded) {
  Start();
  // Negotiating before the clock is replaced keeps the discovery out of the measured time, so the
  // difference below is the wait alone.
  ASSERT_EQ(channel.Negotiate(), 0u);
  // About 46 days in milliseconds. It fits an unsigned 32-bit number but not a signed one, and the
  // channel must cut it to kMaxStartWaitMs.
  printer.Model().SetBusy(1, 4000000000u);
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), kStartRefusedBusy);
  EXPECT_EQ(GetTickCount64() - before, kMaxStartWaitMs);
}

TEST_F(Channel, StartsOnAFirstGenerationPrinter) {
  StartTovl1();
  printer.Model().SetBusy(1, 10);
  EXPECT_EQ(channel.StartJob("client", 1000, "Group01", false, true, 7), kStartRefusedBusy);
  EXPECT_EQ(channel.StartJob("client", 1000, "Group01", false, true, 7), 0u);
  EXPECT_EQ(EntriesOf(printer, "TOVL:StartJob").size(), 2u);
  // The first generation learns of each card's end through NotifyOnComplete.
  ASSERT_EQ(channel.SubmitAction("Pick", "", "2", false, false, 0, 0, false, false, 0), 0u);
  const auto pick = EntriesOf(printer, "TOVL:SubmitAction").at(0);
  // The whole list is compared, so the hopper "2" passed above must not turn up as a parameter.
  const emulator::NameValueList expected{{"NotifyOnComplete", "True"}};
  EXPECT_EQ(pick.parameters, expected);
  // Power control has no first-generation request.
  EXPECT_EQ(channel.PowerControl(3), 0u);
  EXPECT_TRUE(EntriesOf(printer, "TOVL2:SetPowerState").empty());
}

TEST_F(Channel, RefusalsReportAFailureAndKeepTheConnection) {
  Start();
  // Negotiated up front because EndJob does not negotiate by itself.
  ASSERT_EQ(channel.Negotiate(), 0u);
  // No such job on the printer: success false.
  EXPECT_EQ(channel.ResumeJob("client", 42), kTovlRefused);
  EXPECT_EQ(channel.RestartJob("client", 42), kTovlRefused);
  EXPECT_EQ(channel.EndJob(), kTovlRefused);
  // A SOAP fault is still a complete answer, so it must give an error other than kTovlNoConnection
  // and leave the protocol and the single discovery untouched.
  SetFault("soapFault", "TOVL2:CancelJob", "Printer error");
  const std::uint32_t fault = channel.CancelJob("client", 42);
  EXPECT_NE(fault, 0u);
  EXPECT_NE(fault, kTovlNoConnection);
  EXPECT_EQ(channel.GetProtocol(), kTovlProtocol2);
  EXPECT_EQ(Discoveries(), 1u);
}

TEST_F(Channel, JobControlCarriesTheArgumentsAndEndJobTheChannelsJob) {
  Start();
  ASSERT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), 0u);
  // Job 1000 is running, yet the empty client and job 0 are sent as given; the channel does not
  // put its own job in their place.
  EXPECT_EQ(channel.CancelJob("", 0), 0u);
  const auto cancel = EntriesOf(printer, "TOVL2:CancelJob").at(0);
  EXPECT_EQ(cancel.members["client"], "");
  EXPECT_EQ(cancel.members["jobId"], 0);
  EXPECT_EQ(channel.PowerControl(1), 0u);
  EXPECT_EQ(EntriesOf(printer, "TOVL2:SetPowerState").at(0).members["state"], 1);
}

// Contrast with a refusal: here the reply breaks off, so the connection can no longer be relied on
// and the protocol must be forgotten at once.
TEST_F(Channel, ATransportErrorMakesTheNextOperationNegotiateAgain) {
  Start();
  const std::vector<unsigned char> data = {1, 2, 3};
  std::string response;
  const std::pair<const char*, std::function<std::uint32_t()>> cases[] = {
      {"TOVL2:ResumeJob", [&] { return channel.ResumeJob("client", 1); }},
      // The whole message exchange runs under the discipline: a broken exchange resets too.
      {"TOVL2:ExchangeMessage",
       [&] {
         return channel.ExchangeMessage("SmartCard", "SCardStatus", 0, {}, "application/octet-stream", &data,
                                        &response);
       }},
  };
  for (const auto& [operation, call] : cases) {
    ASSERT_EQ(channel.Negotiate(), 0u) << operation;
    // The journal grows over both rounds, so each takes its own baseline. The first goes from 1
    // discovery to 2. In the second, Negotiate finds the protocol PowerControl agreed and sends
    // nothing, so the count goes from 2 to 3.
    const std::size_t discoveries = Discoveries();
    SetFault("closeMidReply", operation);
    const std::uint32_t result = call();
    EXPECT_NE(result, 0u) << operation;
    EXPECT_NE(result, kTovlNoConnection) << operation;
    EXPECT_EQ(channel.GetProtocol(), 0u) << operation << ": result " << static_cast<int>(result);
    EXPECT_EQ(channel.PowerControl(0), 0u) << operation;
    EXPECT_EQ(Discoveries(), discoveries + 1) << operation;
  }
}

// GetServiceCode is the exception to the usual rule: without a protocol it sends nothing, and
// after a broken reply it keeps the protocol and leaves the caller's buffer as it was.
TEST_F(Channel, TheServiceCodeNeitherNegotiatesNorResets) {
  Start();
  char text[260] = "unchanged";
  EXPECT_EQ(channel.GetServiceCode(1001, text, "client", 7), kTovlNothingSent);
  EXPECT_TRUE(Operations(printer).empty());
  ASSERT_EQ(channel.Negotiate(), 0u);
  SetFault("closeMidReply", "TOVL2:RetrieveInfo");
  EXPECT_NE(channel.GetServiceCode(1001, text, "client", 7), 0u);
  EXPECT_STREQ(text, "unchanged");
  EXPECT_EQ(channel.GetProtocol(), kTovlProtocol2);
  EXPECT_EQ(Discoveries(), 1u);
}

TEST_F(Channel, ResetProxiesMakesTheNextOperationConnectAgain) {
  Start();
  ASSERT_EQ(channel.Negotiate(), 0u);
  channel.ResetProxies();
  // The printer is running, yet EndJob fails because it does not negotiate. PowerControl does,
  // which makes the second discovery.
  EXPECT_EQ(channel.EndJob(), kTovlNoConnection);
  EXPECT_EQ(channel.PowerControl(0), 0u);
  EXPECT_EQ(Discoveries(), 2u);
}

TEST_F(Channel, ChangesTheLockAndTheJobQueueWithoutRevealingPasswords) {
  tovlclienttest::EnableDriverLog();
  // The capture has to exist before the calls, so that their trace records are among those
  // searched below.
  trace::TraceCapture capture;
  Start();
  EXPECT_EQ(channel.SetLockState(true, kTovlPasswordNotGiven, "s3cr3t-lock"), 0u);
  EXPECT_EQ(channel.SetLockState(false, "wrong-lock", kTovlPasswordNotGiven), kTovlLockPasswordProblem);
  EXPECT_EQ(channel.SetJobQueueState(1, "wrong-lock", kTovlPasswordNotGiven), kTovlStateRequestFailed);
  // The queue is guarded by the password the first SetLockState call set, and the two failed
  // attempts in between have not changed it.
  EXPECT_EQ(channel.SetJobQueueState(2, "s3cr3t-lock", kTovlPasswordNotGiven), 0u);
  const auto locks = EntriesOf(printer, "TOVL2:SetLockState");
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_TRUE(locks[0].members["currentPassword"].is_null());
  // The journal notes that a password came without keeping its text; one that was not given
  // arrives as null.
  EXPECT_EQ(locks[0].members["nextPassword"], "(given)");
  EXPECT_EQ(locks[1].members["state"], 1);
  for (const trace::TraceRecord& record : capture.Records()) {
    EXPECT_EQ(record.message.find("s3cr3t"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("wrong-lock"), std::string::npos) << record.message;
  }
  // Both passwords contain this word, so one search covers them.
  EXPECT_EQ(tovlclienttest::DriverLog().find("lock"), std::string::npos);
}

// Both calls return 0 although neither sends a request, so 0 does not prove that the state
// changed. The single discovery also shows that the second call reused the negotiated protocol.
TEST_F(Channel, LockAndQueueNeedTheSecondGeneration) {
  StartTovl1();
  EXPECT_EQ(channel.SetLockState(true, "a", "b"), 0u);
  EXPECT_EQ(channel.SetJobQueueState(1, "a", "b"), 0u);
  EXPECT_EQ(Operations(printer), std::vector<std::string>{"TOVL:DiscoverPrinter"});
}
}  // namespace
