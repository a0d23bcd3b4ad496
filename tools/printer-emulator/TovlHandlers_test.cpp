// The protocol operations as the generated client proxies see them: StartJob refusals with their
// fault texts, and status requests of both generations that wait for news.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

using emulatortest::HttpOnly;

// One way of starting a job; returns the gSOAP result and the fault text, if any.
struct StartCall {
  const char* name;
  // Sets `fault` on each call, to an empty string when there was none, so a text from an earlier
  // call cannot be mistaken for a new one.
  std::function<int(const std::string& endpoint, unsigned jobId, std::string& fault)> call;
};

// Works for the proxies of both generations. The text belongs to the proxy, so it is copied out
// before the proxy goes out of scope; the null check is needed because a std::string cannot be
// assigned from a null pointer.
template <class Proxy>
void TakeFault(Proxy& proxy, std::string& fault) {
  fault = proxy.soap_fault_string() != nullptr ? proxy.soap_fault_string() : "";
}

// Each call makes its own proxy, so nothing on the client's side links two calls: a job id can be
// refused as used only because the printer remembers it.
int StartJob1(const std::string& endpoint, unsigned jobId, std::string& fault) {
  Tovl1Proxy proxy(endpoint.c_str());
  TOVL__StartJobInput in;
  in.client = "tester";
  in.jobId = jobId;
  in.settingsGroup = "Group01";
  TOVL__StartJobResponse out;
  const int rc = proxy.StartJob(&in, out);
  TakeFault(proxy, fault);
  return rc;
}

int StartJob3(const std::string& endpoint, unsigned jobId, std::string& fault) {
  Tovl2Proxy proxy(endpoint.c_str());
  // StartJob3 has no input type of its own; it takes the one of StartJob2.
  TOVL2__StartJob2Input in;
  in.client = "tester";
  in.jobId = jobId;
  in.settingsGroup = "Group01";
  TOVL2__StartJob3Response out;
  const int rc = proxy.StartJob3(&in, out);
  TakeFault(proxy, fault);
  return rc;
}

// Has the hopper as an extra argument, so it does not fit StartCall::call directly; the parameter
// list below wraps it with the default hopper.
int StartJob4(const std::string& endpoint, unsigned jobId, TOVL2__InputHopper hopper, std::string& fault) {
  Tovl2Proxy proxy(endpoint.c_str());
  TOVL2__StartJob4Input in;
  in.client = "tester";
  in.jobId = jobId;
  in.settingsGroup = "Group01";
  in.inputHopper = hopper;
  TOVL2__StartJob3Response out;
  const int rc = proxy.StartJob4(&in, out);
  TakeFault(proxy, fault);
  return rc;
}

class StartRefusal : public ::testing::TestWithParam<StartCall> {};

// The order matters: job 41 must have started before its second start can be refused as in use.
// Job id 0 is refused as bad, and 42 shows that the two refusals left the printer able to start a
// job.
TEST_P(StartRefusal, AnswersTheFaultTextsTheClientTellsApart) {
  emulatortest::TestPrinter printer(HttpOnly());
  const std::string endpoint = printer.HttpEndpoint();
  std::string fault;
  ASSERT_EQ(GetParam().call(endpoint, 41, fault), SOAP_OK) << fault;
  // The handlers answer these refusals with receiver faults, which a gSOAP client reports as
  // SOAP_SVR_FAULT. A sender fault, as for a missing input, would give another code.
  EXPECT_EQ(GetParam().call(endpoint, 41, fault), SOAP_SVR_FAULT);
  EXPECT_EQ(fault, "Job ID already in use");
  EXPECT_EQ(GetParam().call(endpoint, 0, fault), SOAP_SVR_FAULT);
  EXPECT_EQ(fault, "Bad Job ID");
  // After a refusal the connection is served again.
  EXPECT_EQ(GetParam().call(endpoint, 42, fault), SOAP_OK) << fault;
}

INSTANTIATE_TEST_SUITE_P(Operations, StartRefusal,
                         ::testing::Values(StartCall{"StartJob", StartJob1}, StartCall{"StartJob3", StartJob3},
                                           StartCall{"StartJob4",
                                                     [](const std::string& e, unsigned id, std::string& f) {
                                                       return StartJob4(e, id, TOVL2__HopperDefault, f);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartRefusal, HopperBeyondThePrintersHoppersIsInvalid) {
  emulator::EmulatorOptions options = HttpOnly();
  // With two hoppers, Hopper3 is the first number beyond the fitted ones, so the limit itself is
  // tested.
  options.scenario.hoppers = 2;
  emulatortest::TestPrinter printer(options);
  const std::string endpoint = printer.HttpEndpoint();
  std::string fault;
  EXPECT_EQ(StartJob4(endpoint, 5, TOVL2__Hopper3, fault), SOAP_SVR_FAULT);
  EXPECT_EQ(fault, "Invalid Hopper number");
  // The exception slot, a fitted hopper and the printer's default are accepted.
  EXPECT_EQ(StartJob4(endpoint, 6, TOVL2__HopperException, fault), SOAP_OK) << fault;
  // Each start uses a new job id, so none of them can fail with "Job ID already in use" and hide
  // the hopper result.
  EXPECT_EQ(StartJob4(endpoint, 7, TOVL2__Hopper2, fault), SOAP_OK) << fault;
  EXPECT_EQ(StartJob4(endpoint, 8, TOVL2__HopperDefault, fault), SOAP_OK) << fault;
}

// ---- Status requests wait for news ----

struct Poll {
  // Starts at -1 because SOAP_OK is 0: a Poll that was never filled does not look like a success.
  int rc = -1;
  int trigger = -1;
  unsigned nextMarker = 0;
  std::vector<unsigned> conditionCodes;
  double seconds = 0;
};

// The default arguments filter nothing: the lowest severity, no client and job 0 let all
// conditions through, as the case "All" below shows.
Poll PollTovl2(const std::string& endpoint, unsigned maxSeconds, unsigned minMarker, unsigned minSupplyMarker,
               TOVL__ConditionSeverity severity = TOVL__ConditionSeverity__Debug, const char* client = "",
               unsigned jobId = 0) {
  Tovl2Proxy proxy(endpoint.c_str());
  // Longer than the longest wait used here (20 seconds), so the client does not give up before the
  // printer answers.
  proxy.recv_timeout = 30;
  TOVL2__WaitForStatus2Input in;
  in.includeConditions = in.includeSupplies = in.includeJobQueue = true;
  in.includeCounters = in.includeSettings = false;
  in.includeNetworkAdapters = in.includeSensors = in.includeTunnels = false;
  in.maxSeconds = maxSeconds;
  in.minConditionMarker = minMarker;
  in.minSupplyMarker = minSupplyMarker;
  in.minConditionSeverity = severity;
  in.matchConditionClient = client;
  in.matchConditionJobId = jobId;
  TOVL2__WaitForStatus2Response out;
  Poll p;
  const auto start = Clock::now();
  p.rc = proxy.WaitForStatus2(&in, out);
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  p.trigger = out.output.trigger;
  p.nextMarker = out.output.nextConditionMarker;
  // The condition records belong to the proxy's context and go away with it, so only their codes
  // are copied into the result.
  for (const TOVL2__Condition* c : out.output.status.condition) p.conditionCodes.push_back(c->code);
  return p;
}

Poll PollTovl1(const std::string& endpoint, unsigned maxSeconds, unsigned minMarker) {
  Tovl1Proxy proxy(endpoint.c_str());
  proxy.recv_timeout = 30;
  TOVL__WaitForStatusInput in;
  in.maxSeconds = maxSeconds;
  in.minMarker = minMarker;
  // Lower numbers are more severe, so the condition of severity 3 that the test raises passes this
  // limit.
  in.minSeverity = TOVL__ConditionSeverity__Notice;
  in.client = "tester";
  in.jobId = 0;
  in.jobHistory = true;
  TOVL__WaitForStatusResponse out;
  Poll p;
  const auto start = Clock::now();
  p.rc = proxy.WaitForStatus(&in, out);
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  p.trigger = out.output.trigger;
  p.nextMarker = out.output.nextMarker;
  for (const TOVL__Condition* c : out.output.status.condition) p.conditionCodes.push_back(c->code);
  return p;
}

// Gives both generations one form of call, so the tests below run unchanged for each of them.
struct Generation {
  const char* name;
  std::function<Poll(const std::string&, unsigned maxSeconds, unsigned minMarker)> poll;
};

class LongPoll : public ::testing::TestWithParam<Generation> {};

TEST_P(LongPoll, WaitsUntilAConditionIsRaisedThenAnswersAtOnce) {
  emulatortest::TestPrinter printer(HttpOnly());
  const std::string endpoint = printer.HttpEndpoint();
  // With maxSeconds 0 this asks for the present state without waiting; its marker is the starting
  // point from which the next poll looks for news.
  const Poll first = GetParam().poll(endpoint, 0, 0);
  ASSERT_EQ(first.rc, SOAP_OK);

  std::thread raiser([&printer] {
    // The delay gives the poll below time to reach the printer and start waiting, so that the
    // condition has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    emulator::ConditionRecord c;
    c.code = 312;
    c.severity = 3;
    printer.Model().RaiseCondition(c);
  });
  const Poll woken = GetParam().poll(endpoint, 20, first.nextMarker);
  // Joined before the assertions: a failed ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the whole test program.
  raiser.join();
  ASSERT_EQ(woken.rc, SOAP_OK);
  // Trigger 1 means that news ended the wait; the expiry test below expects 0.
  EXPECT_EQ(woken.trigger, 1);
  // Slightly less than the 300 ms delay, because the raiser's delay may begin before the poll's
  // clock is started.
  EXPECT_GE(woken.seconds, 0.25);
  EXPECT_LT(woken.seconds, 15.0) << "the poll must end on the change, not at maxSeconds";
  EXPECT_EQ(woken.conditionCodes, std::vector<unsigned>{312});
  EXPECT_GT(woken.nextMarker, first.nextMarker);
}

TEST_P(LongPoll, ExpiresAfterMaxSecondsWithoutNews) {
  emulatortest::TestPrinter printer(HttpOnly());
  const std::string endpoint = printer.HttpEndpoint();
  const Poll first = GetParam().poll(endpoint, 0, 0);
  ASSERT_EQ(first.rc, SOAP_OK);
  const Poll idle = GetParam().poll(endpoint, 1, first.nextMarker);
  ASSERT_EQ(idle.rc, SOAP_OK);
  EXPECT_EQ(idle.trigger, 0);
  // A little below the full second, to allow for timer inaccuracy.
  EXPECT_GE(idle.seconds, 0.9);
  EXPECT_TRUE(idle.conditionCodes.empty());
  // Without news the marker stays where it was, so a client can repeat the same poll and miss
  // nothing.
  EXPECT_EQ(idle.nextMarker, first.nextMarker);
}

INSTANTIATE_TEST_SUITE_P(Generations, LongPoll,
                         ::testing::Values(Generation{"Tovl1", PollTovl1},
                                           Generation{"Tovl2",
                                                      [](const std::string& e, unsigned s, unsigned m) {
                                                        // The supply marker of a first answer, so supplies do not wake
                                                        // it.
                                                        return PollTovl2(e, s, m, m == 0 ? 0 : 1000000);
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Which raised conditions a query lets through: markers, severity, client and job.
struct FilterCase {
  const char* name;
  TOVL__ConditionSeverity severity;
  const char* client;
  unsigned jobId;
  bool fromNextMarker;  // ask from the marker after the first condition
  std::vector<unsigned> expected;
};

class ConditionFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ConditionFilter, SelectsTheConditionsTheQueryAsksFor) {
  const FilterCase& c = GetParam();
  emulatortest::TestPrinter printer(HttpOnly());
  // Raises a condition directly on the model and returns its marker, which is needed to ask for
  // the conditions after it.
  auto raise = [&printer](unsigned code, int severity, const char* client, unsigned jobId) {
    emulator::ConditionRecord r;
    r.code = code;
    r.severity = severity;
    r.client = client;
    r.jobId = jobId;
    return printer.Model().RaiseCondition(r);
  };
  const unsigned firstMarker = raise(101, 2, "", 0);  // Critical, printer-wide
  raise(205, 4, "alice", 3);                          // Warning, alice's job 3
  raise(206, 6, "bob", 4);                            // Information, bob's job 4
  // One past the marker of condition 101 leaves that one out, so "FromMarker" expects 205 and 206.
  // With maxSeconds 0 the query does not wait even if nothing matches.
  const Poll p =
      PollTovl2(printer.HttpEndpoint(), 0, c.fromNextMarker ? firstMarker + 1 : 0, 0, c.severity, c.client, c.jobId);
  ASSERT_EQ(p.rc, SOAP_OK);
  // Compares whole lists, so the conditions must also come in the order in which they were raised.
  EXPECT_EQ(p.conditionCodes, c.expected);
}

// The two identity filters treat printer-wide conditions differently: asking for client alice
// keeps 101 next to her 205, while asking for job 4 gives 206 alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionFilter,
    ::testing::Values(FilterCase{"All", TOVL__ConditionSeverity__Debug, "", 0, false, {101, 205, 206}},
                      FilterCase{"FromMarker", TOVL__ConditionSeverity__Debug, "", 0, true, {205, 206}},
                      FilterCase{"WarningOrWorse", TOVL__ConditionSeverity__Warning, "", 0, false, {101, 205}},
                      FilterCase{"CriticalOnly", TOVL__ConditionSeverity__Critical, "", 0, false, {101}},
                      // A client's own conditions and the printer-wide ones.
                      FilterCase{"Client", TOVL__ConditionSeverity__Debug, "alice", 0, false, {101, 205}},
                      FilterCase{"Job", TOVL__ConditionSeverity__Debug, "", 4, false, {206}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
