// The channel's status queries against the printer emulator: the incremental poll with its
// markers and expected states, a printer restart, waiting and quick polls, a first-generation
// printer, a printer that stops answering or answers badly, job conditions, whether the printer
// takes actions, and the supply order address.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "PrinterStatusData.h"
#include "TestPrinter_testhelper.h"
#include "Tovl2Channel.h"

namespace {

// Channel and raised conditions share this id, because the status queries ask for the conditions
// of their own client.
constexpr char kClient[] = "{5B0F3C1E-2D4A-4E7B-8C9D-0A1B2C3D4E5F}";

// One emulated printer with one channel connected to it. The default options make the channel
// negotiate the second generation; a first-generation printer needs an empty list and a scenario
// with speaksTovl2 off.
class StatusPrinter {
 public:
  explicit StatusPrinter(emulator::Scenario scenario = emulator::DefaultScenario(),
                         std::vector<std::string> options = {"TOVL2"}) {
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    o.scenario = std::move(scenario);
    // The options argument replaces whatever the scenario holds, so options set in the scenario
    // itself have no effect.
    o.scenario.identity.options = std::move(options);
    printer.Start(o);
    channel = std::make_unique<Tovl2Channel>(printer.Options().address, kClient, nullptr);
  }
  ~StatusPrinter() {
    // The destructor's body runs before the members are destroyed, so without this line the
    // printer would stop while the channel still exists.
    channel.reset();
    printer.Stop();
  }

  // The members of every status request the printer received, oldest first.
  std::vector<nlohmann::json> StatusRequests(const std::string& operation = "TOVL2:WaitForStatus2") {
    // The members are copied out of the log, so a list taken earlier stays usable after the log is
    // cleared. Filtering by operation keeps discovery requests out of the counts.
    std::vector<nlohmann::json> requests;
    for (const auto& entry : printer.Log().Entries())
      if (entry.operation == operation) requests.push_back(entry.members);
    return requests;
  }

  emulator::ConditionRecord Condition(std::uint32_t code, std::uint32_t jobId = 0, bool primary = false) {
    emulator::ConditionRecord c;
    c.code = code;
    c.jobId = jobId;
    c.primary = primary;
    c.client = kClient;
    return c;
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::unique_ptr<Tovl2Channel> channel;
};

TEST(Tovl2ChannelStatus, SecondPollAsksFromTheFirstReplysMarkersAndStates) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  // Lock and queue state differ from the 0 that a new channel expects, so the second request shows
  // whether the reply's states were taken over. The power state is left alone and has to stay 0 in
  // both requests.
  scenario.lockState = 1;      // Unlocked
  scenario.jobQueueState = 1;  // Suspended
  StatusPrinter p(scenario);
  p.printer.Model().RaiseCondition(p.Condition(112));

  PrinterStatusData status;
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  ASSERT_EQ(1u, status.conditions.size());
  EXPECT_EQ(112u, status.conditions[0].code);
  EXPECT_EQ(2u, status.supplies.size());
  EXPECT_EQ(1u, status.lockState);
  EXPECT_EQ(1u, status.jobQueueState);
  EXPECT_EQ(1u, status.mode);
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  EXPECT_TRUE(status.conditions.empty());  // nothing new since the first poll

  const auto requests = p.StatusRequests();
  ASSERT_EQ(2u, requests.size());
  const auto& first = requests[0];
  EXPECT_EQ(0, first["minConditionMarker"]);
  EXPECT_EQ(0, first["minSupplyMarker"]);
  EXPECT_EQ(0, first["expectedPowerState"]);     // "TOVL2:On"
  EXPECT_EQ(0, first["expectedJobQueueState"]);  // "TOVL2:Online"
  EXPECT_EQ(0, first["expectedLockState"]);      // "TOVL2:Locked"
  // 7 is the value of kSeverityDebug, with which the poll asks for conditions of low severity too;
  // the job and supply address queries use kSeverityInformation, which arrives as 6.
  EXPECT_EQ(7, first["minConditionSeverity"]);
  EXPECT_EQ(true, first["includeCounters"]);
  EXPECT_EQ(true, first["includeJobQueue"]);
  EXPECT_EQ(true, first["includeSupplies"]);
  EXPECT_EQ(false, first["includeSettings"]);
  EXPECT_EQ(false, first["includeSensors"]);
  EXPECT_EQ(kClient, first["matchConditionClient"]);
  const auto& second = requests[1];
  // Only an advance from 0 is checked, as the exact markers are the printer's business. Both were
  // stored from the first reply.
  EXPECT_GT(second["minConditionMarker"].get<int>(), 0);
  EXPECT_GT(second["minSupplyMarker"].get<int>(), 0);
  EXPECT_EQ(1, second["expectedLockState"]);
  EXPECT_EQ(1, second["expectedJobQueueState"]);
  EXPECT_EQ(0, second["expectedPowerState"]);
}

TEST(Tovl2ChannelStatus, PrinterRestartSendsTheMarkerBackAndThePollStartsOver) {
  StatusPrinter p;
  // Three conditions push the marker above 2. With two of them resolved and the markers restarted,
  // the printer's next marker is lower than the one the channel remembers, which is how the
  // channel notices a restart.
  for (std::uint32_t code : {101u, 102u, 103u}) p.printer.Model().RaiseCondition(p.Condition(code));
  PrinterStatusData status;
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  EXPECT_EQ(3u, status.conditions.size());

  p.printer.Model().ResolveCondition(101);
  p.printer.Model().ResolveCondition(102);
  p.printer.Model().RestartMarkers();
  // Cleared so that the requests counted below belong to the second poll alone.
  p.printer.Log().Clear();
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  // The printer's marker went back: the poll was repeated from 0 and reports the whole history.
  auto requests = p.StatusRequests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_GT(requests[0]["minConditionMarker"].get<int>(), 2);
  EXPECT_EQ(0, requests[1]["minConditionMarker"]);
  // The record is emptied before each pass, so what the first request brought cannot mix with the
  // repeated one.
  ASSERT_EQ(1u, status.conditions.size());
  EXPECT_EQ(103u, status.conditions[0].code);
  // The comparison looks at the condition marker only, but the supply marker is reset with it.
  // Otherwise the supplies already reported would be missing from the repeated poll.
  EXPECT_EQ(0, requests[1]["minSupplyMarker"]);
  EXPECT_EQ(2u, status.supplies.size());

  // The next poll asks from the marker of the repeated poll, once.
  p.printer.Log().Clear();
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  requests = p.StatusRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(2, requests[0]["minConditionMarker"]);
}

TEST(Tovl2ChannelStatus, WaitingAndRestartingPolls) {
  struct Case {
    bool restartMarkers, wait;
    int maxSeconds;
  };
  // The wait reaches the printer as 5 seconds and only without a restart of the markers. In the
  // third case the restart turns the wait off, so 0 is sent although the caller asked to wait.
  const Case cases[] = {{false, true, 5}, {false, false, 0}, {true, true, 0}, {true, false, 0}};
  for (const Case& c : cases) {
    StatusPrinter p;
    PrinterStatusData status;
    ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
    // The first poll negotiated and moved the markers on. Setting them back lets all four cases
    // start from 0; restartMarkers would not be enough, as it resets the condition marker but not
    // the supply marker.
    p.channel->ResetStatusMarkers();
    // Read before the poll, which runs with its own time-out of 2 or 30 seconds, to show that this
    // one applies to a single query.
    const std::int32_t timeout = p.channel->CurrentTimeout();
    p.printer.Log().Clear();
    ASSERT_EQ(0u, p.channel->GetPrinterStatus(c.restartMarkers, c.wait, &status));
    const auto requests = p.StatusRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(c.maxSeconds, requests[0]["maxSeconds"]) << c.restartMarkers << c.wait;
    EXPECT_EQ(0, requests[0]["minConditionMarker"]);
    EXPECT_EQ(0, requests[0]["minSupplyMarker"]);
    EXPECT_EQ(timeout, p.channel->CurrentTimeout());  // set back after the query
  }
}

TEST(Tovl2ChannelStatus, WaitingPollAllowsTheLongerSocketTimeOut) {
  StatusPrinter p;
  PrinterStatusData status;
  // Negotiates before the delay is switched on, so that the first delayed request is the quick
  // poll and not the discovery.
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  p.channel->ResetStatusMarkers();
  std::string error;
  emulator::FaultMode slow;
  // Enough for two delayed requests. The delay of 2500 ms lies above the quick limit of 2 s and
  // far below the waiting limit of 30 s.
  slow.remaining = 2;
  slow.value = 2500;
  ASSERT_TRUE(p.printer.Faults().Set("delay", slow, error)) << error;
  // A quick poll gives up after 2 s; a waiting poll with the same delay, asking for everything so
  // the printer answers at once, gets its answer.
  EXPECT_NE(0u, p.channel->GetPrinterStatus(false, false, &status));
  // The time-out is chosen from the wait argument before the restart clears it, so this poll has
  // 30 s although the printer is told not to wait.
  EXPECT_EQ(0u, p.channel->GetPrinterStatus(true, true, &status));
  EXPECT_EQ(2u, status.supplies.size());
}

TEST(Tovl2ChannelStatus, FirstGenerationPrinterReportsNoSecondGenerationStates) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.identity.speaksTovl2 = false;
  // Lock and power state are set to values other than 0, so the zeros expected below prove that
  // they do not come through from a first-generation printer.
  scenario.lockState = 1;
  scenario.powerState = 3;
  StatusPrinter p(scenario, {});
  p.printer.Model().RaiseCondition(p.Condition(120));
  PrinterStatusData status;
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, true, &status));
  EXPECT_EQ(kTovlProtocol1, p.channel->GetProtocol());
  EXPECT_EQ(0u, status.lockState);
  EXPECT_EQ(0u, status.powerState);
  EXPECT_EQ(0u, status.jobQueueState);
  ASSERT_EQ(1u, status.conditions.size());
  EXPECT_EQ(120u, status.conditions[0].code);
  EXPECT_FALSE(status.conditions[0].notification);
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));

  const auto requests = p.StatusRequests("TOVL:WaitForStatus");
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(5, requests[0]["maxSeconds"]);
  EXPECT_EQ(0, requests[0]["minMarker"]);
  // The first-generation query sends a different severity value from the 7 of the second
  // generation.
  EXPECT_EQ(5, requests[0]["minSeverity"]);
  EXPECT_EQ(true, requests[0]["jobHistory"]);
  EXPECT_EQ(kClient, requests[0]["client"]);
  EXPECT_EQ(0, requests[1]["maxSeconds"]);
  EXPECT_GT(requests[1]["minMarker"].get<int>(), 0);
  // No second-generation status request may go out, not even as a first try.
  EXPECT_TRUE(p.StatusRequests().empty());
}

TEST(Tovl2ChannelStatus, BadAnswersClearTheStatusButKeepTheMode) {
  struct Case {
    const char* fault;
    // The reply ended with the connection (a cut document included): the whole status is asked for
    // again, the printer may have restarted meanwhile.
    bool connectionLost;
  };
  // An HTTP error leaves the markers as they were, while a reply that breaks off sets both to 0.
  // The third column of expectations, the contents of the next poll, follows from that.
  const Case cases[] = {{"malformedXml", true}, {"http500", false}, {"closeMidReply", true}};
  for (const Case& c : cases) {
    StatusPrinter p;
    p.printer.Model().RaiseCondition(p.Condition(140));
    PrinterStatusData status;
    ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
    ASSERT_EQ(1u, status.conditions.size());
    std::string error;
    emulator::FaultMode once;
    once.remaining = 1;
    ASSERT_TRUE(p.printer.Faults().Set(c.fault, once, error)) << error;
    // All three faults give this same result, so the caller cannot tell from it which one
    // happened.
    EXPECT_EQ(kTovlNothingSent, p.channel->GetPrinterStatus(false, false, &status)) << c.fault;
    EXPECT_TRUE(status.supplies.empty()) << c.fault;
    EXPECT_TRUE(status.conditions.empty()) << c.fault;
    // The mode survives the clearing of the record, unlike the supplies and conditions.
    EXPECT_EQ(1u, status.mode) << c.fault;

    // The next poll works again.
    const int marker = p.StatusRequests().back()["minConditionMarker"];
    p.printer.Log().Clear();
    EXPECT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status)) << c.fault;
    const auto requests = p.StatusRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(c.connectionLost ? 0 : marker, requests[0]["minConditionMarker"].get<int>()) << c.fault;
    // From marker 0 the printer reports condition 140 and both supplies once more. From the kept
    // markers there is nothing new, so both lists stay empty although the poll succeeds.
    EXPECT_EQ(c.connectionLost ? 1u : 0u, status.conditions.size()) << c.fault;
    EXPECT_EQ(c.connectionLost ? 2u : 0u, status.supplies.size()) << c.fault;
  }
}

TEST(Tovl2ChannelStatus, PrinterThatStopsAnsweringIsNegotiatedAgainWhenBack) {
  auto p = std::make_unique<StatusPrinter>();
  PrinterStatusData status;
  ASSERT_EQ(0u, p->channel->GetPrinterStatus(false, false, &status));
  ASSERT_EQ(kTovlProtocol2, p->channel->GetProtocol());
  p->printer.Stop();
  EXPECT_NE(0u, p->channel->GetPrinterStatus(false, false, &status));
  EXPECT_TRUE(status.supplies.empty());
  // The failed poll also drops the protocol, so the next one has to negotiate first and fails
  // there with kTovlNoConnection, without a status request.
  EXPECT_EQ(kTovlProtocolNone, p->channel->GetProtocol());
  EXPECT_EQ(kTovlNoConnection, p->channel->GetPrinterStatus(false, false, &status));

  // The same printer back on its address.
  emulatortest::TestPrinter again{emulatortest::TestPrinter::NotStarted};
  emulator::EmulatorOptions o;
  o.httpsPort = -1;
  o.scenario.identity.options = {"TOVL2"};
  again.Start(o);
  // No call to Negotiate is needed, as the poll does that itself. The markers went back to 0 with
  // the failures, so both supplies are reported again.
  EXPECT_EQ(0u, p->channel->GetPrinterStatus(false, false, &status));
  EXPECT_EQ(2u, status.supplies.size());
  EXPECT_EQ(kTovlProtocol2, p->channel->GetProtocol());
  // The channel goes before the second printer stops, as in the fixture's destructor; p itself
  // lives until the end of the test.
  p->channel.reset();
  again.Stop();
}

TEST(Tovl2ChannelStatus, JobConditionsReplaceOnlyTheConditions) {
  StatusPrinter p;
  p.printer.Model().RaiseCondition(p.Condition(130, 7));
  p.printer.Model().RaiseCondition(p.Condition(131, 8));
  PrinterStatusData status;
  // The state of 3 has to survive the query, while the blank condition added next has to be
  // replaced by the one of job 7.
  status.state = 3;
  status.conditions.push_back({});
  ASSERT_EQ(0u, p.channel->GetJobConditions(7, &status));
  ASSERT_EQ(1u, status.conditions.size());
  EXPECT_EQ(130u, status.conditions[0].code);
  EXPECT_EQ(7u, status.conditions[0].jobId);
  EXPECT_EQ(3u, status.state);
  EXPECT_TRUE(status.supplies.empty());

  const auto requests = p.StatusRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(7, requests[0]["matchConditionJobId"]);
  EXPECT_EQ(6, requests[0]["minConditionSeverity"]);
  EXPECT_EQ(0, requests[0]["maxSeconds"]);
  EXPECT_EQ(false, requests[0]["includeCounters"]);
  EXPECT_EQ(false, requests[0]["includeJobQueue"]);
  EXPECT_EQ(false, requests[0]["includeSupplies"]);
  // This query sets no expected states, unlike the poll, so the field is absent from the request's
  // values.
  EXPECT_TRUE(requests[0]["expectedLockState"].is_null());
}

TEST(Tovl2ChannelStatus, TakingActionsLooksAtTheLastThreeJobsAndStoppingConditions) {
  struct Case {
    std::vector<std::uint32_t> cancelled;  // of jobs 1 to 5
    std::uint32_t conditionCode;           // a primary unresolved condition, 0 for none
    bool taking;
  };
  // Of jobs 1 to 5 only 3, 4 and 5 are looked at. Cancelling 1 to 4 leaves job 5 open, so the
  // answer is yes; cancelling 3 to 5 gives no. The last two cases pin the limit for conditions:
  // code 100 stops the printer from counting as busy despite five open jobs, 99 does not.
  const Case cases[] = {
      {{}, 0, true},           {{3, 4, 5}, 0, false},  // jobs 1 and 2 still take actions but are not among the last
                                                       // three
      {{1, 2, 3, 4}, 0, true}, {{}, 100, false},      {{}, 99, true},
  };
  for (const Case& c : cases) {
    StatusPrinter p;
    for (std::uint32_t id = 1; id <= 5; ++id) p.printer.Model().StartJob(kClient, id, "", false, -1);
    for (std::uint32_t id : c.cancelled) p.printer.Model().CancelJob(kClient, id);
    if (c.conditionCode != 0) p.printer.Model().RaiseCondition(p.Condition(c.conditionCode, 0, true));
    EXPECT_EQ(c.taking, p.channel->IsTakingActions()) << c.conditionCode;
    const auto requests = p.StatusRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(true, requests[0]["includeJobQueue"]);
    EXPECT_EQ(7, requests[0]["minConditionSeverity"]);
  }
}

TEST(Tovl2ChannelStatus, UnreachablePrinterDoesNotTakeActions) {
  StatusPrinter p;
  PrinterStatusData status;
  ASSERT_EQ(0u, p.channel->GetPrinterStatus(false, false, &status));
  // With an open job on the printer, the answer false can only come from the failed query and not
  // from an empty queue.
  p.printer.Model().StartJob(kClient, 1, "", false, -1);
  p.printer.Stop();
  EXPECT_FALSE(p.channel->IsTakingActions());
  EXPECT_FALSE(p.channel->IsTakingActions());  // no protocol now
}

TEST(Tovl2ChannelStatus, SupplyOrderUrlIsAppendedWithinTheBuffer) {
  StatusPrinter p;
  // The address is appended to text already there. Its 30 characters, the 3 of abc and the
  // terminator need 34 bytes, which fit into 64 but not into the 20 of the second buffer.
  char buffer[64] = "abc";
  ASSERT_EQ(0u, p.channel->GetSupplyOrderUrl(buffer, sizeof buffer));
  EXPECT_STREQ("abchttps://supplies.example/order", buffer);
  const auto requests = p.StatusRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(true, requests[0]["includeSettings"]);
  EXPECT_EQ(6, requests[0]["minConditionSeverity"]);

  // Too small: nothing written, the caller learns why.
  char small[20] = "abc";
  EXPECT_EQ(kTovlBufferTooSmall, p.channel->GetSupplyOrderUrl(small, sizeof small));
  EXPECT_STREQ("abc", small);
}

TEST(Tovl2ChannelStatus, MissingSupplyOrderSettingLeavesTheBuffer) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  // A supply order address stored under D2 is not picked up. The call still succeeds, so success
  // alone does not tell that something was appended.
  scenario.settings = {{"Group01", "D2", "ProductSupport", "SupplyOrderUrl", "https://elsewhere.example"}};
  StatusPrinter p(scenario);
  char buffer[64] = "abc";
  EXPECT_EQ(0u, p.channel->GetSupplyOrderUrl(buffer, sizeof buffer));
  EXPECT_STREQ("abc", buffer);
}

TEST(Tovl2ChannelStatus, NoPrinterAtAllGivesNoConnection) {
  // Nothing listens on this address: every query fails without waiting for a time-out.
  Tovl2Channel channel(emulatortest::TestAddress(), kClient, nullptr);
  PrinterStatusData status;
  // An old entry in the record shows that a failed poll empties it even when no request could be
  // sent.
  status.supplies.push_back({});
  char buffer[8] = "";
  EXPECT_EQ(kTovlNoConnection, channel.GetPrinterStatus(false, true, &status));
  EXPECT_TRUE(status.supplies.empty());
  EXPECT_EQ(kTovlNoConnection, channel.GetJobConditions(1, &status));
  EXPECT_EQ(kTovlNoConnection, channel.GetSupplyOrderUrl(buffer, sizeof buffer));
  EXPECT_FALSE(channel.IsTakingActions());
}

}  // namespace
