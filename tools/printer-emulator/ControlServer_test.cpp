// The control interface over HTTP, and its effect as the protocol client sees it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "EmulatorTestSupport.h"
#include "TestPrinter_testhelper.h"
#include "tovlTovl2Proxy.h"

namespace {

using nlohmann::json;

// Starts a printer for each test with a plain HTTP front end and a control port. Tests change the
// printer through Post and look at the effect through Discover and Poll, which speak the printer's
// own protocol.
class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::EmulatorOptions options;
    options.httpPort = 0;
    options.httpsPort = -1;
    options.controlPort = 0;
    // The ports are given as 0, so the client and the endpoint can be set up only after the start,
    // from what the printer reports.
    printer_.Start(options);
    control_ = std::make_unique<httplib::Client>(printer_.Options().address, printer_.ControlPort());
    endpoint_ = printer_.HttpEndpoint();
  }

  // POSTs a JSON body; returns the status and the answer.
  std::pair<int, json> Post(const std::string& path, const std::string& body) {
    auto res = control_->Post(path, body, "application/json");
    // Status 0 stands for no answer at all, so a test fails on its status check instead of
    // dereferencing an empty result.
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  json Get(const std::string& path) {
    auto res = control_->Get(path);
    return res ? json::parse(res->body, nullptr, false) : json();
  }

  // Returns the SOAP result code. If fault is given it receives the fault text, or an empty string
  // when there is none.
  int Discover(std::string* fault = nullptr) {
    Tovl2Proxy proxy(endpoint_.c_str());
    TOVL__DiscoverPrinterInput in;
    TOVL2__DiscoverPrinterResponse out;
    const int rc = proxy.DiscoverPrinter(&in, out);
    if (fault != nullptr) *fault = proxy.soap_fault_string() != nullptr ? proxy.soap_fault_string() : "";
    return rc;
  }

  // Plain copies of what a poll returned, so that two polls can be compared without keeping
  // pointers into a response.
  struct Status {
    int rc = -1;
    unsigned nextConditionMarker = 0;
    std::vector<std::pair<unsigned, bool>> conditions;  // code, resolved
    std::vector<unsigned> percentRemain;
  };
  // Passing the nextConditionMarker of an earlier poll leaves out what that poll already covered.
  // The lowest severity asked for is Debug, so that the filter does not hide a raised condition.
  Status Poll(unsigned minMarker = 0) {
    Tovl2Proxy proxy(endpoint_.c_str());
    TOVL2__WaitForStatus2Input in;
    in.includeConditions = in.includeSupplies = true;
    in.minConditionMarker = minMarker;
    in.minConditionSeverity = TOVL__ConditionSeverity__Debug;
    TOVL2__WaitForStatus2Response out;
    Status s;
    s.rc = proxy.WaitForStatus2(&in, out);
    s.nextConditionMarker = out.output.nextConditionMarker;
    for (const TOVL2__Condition* c : out.output.status.condition)
      s.conditions.emplace_back(c->code, c->state == TOVL__ConditionState__Resolved);
    for (const TOVL__SupplyStatus* su : out.output.status.supply) s.percentRemain.push_back(su->percentRemain);
    return s;
  }

  // Built without starting, because SetUp has to choose the options first. The client is declared
  // after it and is therefore destroyed before it.
  emulatortest::TestPrinter printer_{emulatortest::TestPrinter::NotStarted};
  std::unique_ptr<httplib::Client> control_;
  std::string endpoint_;
};

TEST_F(Control, SwitchesAFaultModeForOneOperation) {
  auto [status, answer] = Post("/faults", R"({"name": "soapFault", "times": 1, "operation": "TOVL2:DiscoverPrinter",
                            "value": "Printer error"})");
  ASSERT_EQ(status, 200) << answer;
  // Reading the list does not use up the fault: one use is left until the operation is called.
  EXPECT_EQ(Get("/faults")["soapFault"]["remaining"], 1);
  std::string fault;
  EXPECT_EQ(Discover(&fault), SOAP_SVR_FAULT);
  EXPECT_EQ(fault, "Printer error");
  // The first call used the only occurrence, so this one succeeds and the mode is gone from the
  // list.
  EXPECT_EQ(Discover(), SOAP_OK);
  EXPECT_TRUE(Get("/faults").empty());
}

TEST_F(Control, JournalListsTheRequestsWithTheirMembers) {
  ASSERT_EQ(Discover(), SOAP_OK);
  const json journal = Get("/journal");
  // The one entry is the Discover call; requests to the control port are not expected in the
  // journal.
  ASSERT_EQ(journal.size(), 1u) << journal;
  EXPECT_EQ(journal[0]["operation"], "TOVL2:DiscoverPrinter");
  EXPECT_EQ(journal[0]["frontEnd"], "http");
  EXPECT_EQ(journal[0]["members"]["includeActions"], false);
  EXPECT_TRUE(journal[0]["transaction"].is_null());
  EXPECT_FALSE(journal[0]["time"].get<std::string>().empty());
  ASSERT_TRUE(control_->Delete("/journal"));
  EXPECT_TRUE(Get("/journal").empty());
}

TEST_F(Control, RaisesAndResolvesConditions) {
  // Taken before raising, so that the next poll shows only what the test adds.
  const Status before = Poll();
  auto [status, raised] = Post("/conditions", R"({"code": 412, "severity": "Warning", "primary": true})");
  ASSERT_EQ(status, 200) << raised;
  Status seen = Poll(before.nextConditionMarker);
  EXPECT_EQ(seen.conditions, (std::vector<std::pair<unsigned, bool>>{{412, false}}));

  EXPECT_EQ(Post("/conditions/resolve", R"({"code": 412})").first, 200);
  // Resolving gives the condition a new marker: it shows up again although this poll starts after
  // the one that listed it as unresolved.
  seen = Poll(seen.nextConditionMarker);
  EXPECT_EQ(seen.conditions, (std::vector<std::pair<unsigned, bool>>{{412, true}}));
  EXPECT_EQ(Post("/conditions/resolve", R"({"code": 412})").first, 400) << "nothing left to resolve";
}

TEST_F(Control, RestartSendsTheMarkersBackwards) {
  // Three raises and two resolutions move the marker on. After the restart only 103 is left to
  // number, so the next marker has to be lower than before.
  for (int code : {101, 102, 103}) ASSERT_EQ(Post("/conditions", json{{"code", code}}.dump()).first, 200);
  for (int code : {101, 102}) ASSERT_EQ(Post("/conditions/resolve", json{{"code", code}}.dump()).first, 200);
  const Status before = Poll();
  ASSERT_EQ(Post("/restart", "").first, 200);
  const Status after = Poll();
  EXPECT_LT(after.nextConditionMarker, before.nextConditionMarker);
  // The restarted printer forgets what was resolved and numbers what is still wrong afresh.
  EXPECT_EQ(after.conditions, (std::vector<std::pair<unsigned, bool>>{{103, false}}));
}

TEST_F(Control, ChangesSuppliesAndStates) {
  ASSERT_EQ(Post("/supplies", R"({"index": 0, "percentRemain": 3})").first, 200);
  // Only supply 0 changes; 65 is the level of the second supply, which the request did not touch.
  EXPECT_EQ(Poll().percentRemain, (std::vector<unsigned>{3, 65}));

  ASSERT_EQ(Post("/states", R"({"lockState": 1})").first, 200);  // unlocked: no jobs taken
  Tovl2Proxy proxy(endpoint_.c_str());
  TOVL2__StartJob2Input in;
  in.client = "tester";
  in.jobId = 1;
  TOVL2__StartJob3Response out;
  // The refusal is part of a normal answer, so the call itself returns SOAP_OK and success carries
  // the result.
  ASSERT_EQ(proxy.StartJob3(&in, out), SOAP_OK);
  EXPECT_FALSE(out.output.success);
  EXPECT_EQ(out.output.lockState, TOVL2__Unlocked);
}

// A request that must answer 400. name becomes the end of the test's name, so it has to be unique
// and made of letters and digits.
struct BadControl {
  const char* name;
  const char* path;
  const char* body;
};

// Takes the fixture along, so each case gets a freshly started printer.
class ControlBadRequest : public Control, public ::testing::WithParamInterface<BadControl> {};

TEST_P(ControlBadRequest, AnswersFourHundredWithAnError) {
  auto [status, answer] = Post(GetParam().path, GetParam().body);
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(answer.contains("error")) << answer;
  EXPECT_EQ(Discover(), SOAP_OK) << "the printer is unchanged";
}

// The cases fail at different depths. NotJson stops at the parser and NotAnObject at the object
// check; CodeMissing, UnknownSeverity and WrongType break a rule. UnknownFault, NoSuchSupply and
// StateOutOfRange keep the rules and are refused by the fault modes or the model.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlBadRequest,
    ::testing::Values(BadControl{"NotJson", "/faults", "{name"}, BadControl{"NotAnObject", "/conditions", "[1]"},
                      BadControl{"UnknownFault", "/faults", R"({"name": "meltdown"})"},
                      BadControl{"CodeMissing", "/conditions", R"({"severity": "Error"})"},
                      BadControl{"UnknownSeverity", "/conditions", R"({"code": 5, "severity": "Dire"})"},
                      BadControl{"NoSuchSupply", "/supplies", R"({"index": 9, "percentRemain": 1})"},
                      BadControl{"StateOutOfRange", "/states", R"({"powerState": 9})"},
                      BadControl{"WrongType", "/supplies", R"({"index": 0, "percentRemain": "lots"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
