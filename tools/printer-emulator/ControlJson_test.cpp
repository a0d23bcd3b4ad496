// The control interface's bad bodies over its socket: each answers 400 with a message naming the
// member, and the printer is as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ControlJson.h"
#include "FaultModes.h"
#include "TestPrinter_testhelper.h"

namespace {

using nlohmann::json;

// One request that must be refused. names is looked up as a substring of the error, so it can be a
// member's name or a piece of the general message.
struct BadBody {
  const char* path;
  std::string body;
  const char* names;  // what the message must name
};

TEST(ControlJson, BadBodiesAreRefusedAndChangeNothing) {
  emulator::EmulatorOptions options;
  options.httpPort = options.httpsPort = -1;
  options.controlPort = 0;
  emulatortest::TestPrinter printer(options);
  httplib::Client control(printer.Options().address, printer.ControlPort());
  // Both snapshots are taken before the first bad body, so that the comparison at the end covers
  // the whole list.
  const auto before = control.Get("/status");
  ASSERT_TRUE(before);
  const auto faultsBefore = control.Get("/faults");
  ASSERT_TRUE(faultsBefore);

  // Several values sit just past an edge: 101 for a percentage, 4294967296 for an unsigned code,
  // 2147483648 for a 32-bit state, -2 for times. The thirty-digit number does not fit 64 bits, so
  // it is parsed as floating point and refused as not whole. The last three bodies fail earlier:
  // two do not parse and answer \"bad request\", and the array parses but is not an object.
  const std::vector<BadBody> cases = {
      {"/supplies", R"({"index": 0, "percentRemain": 12.5})", "percentRemain"},
      {"/supplies", R"({"index": 0, "percentRemain": -3})", "percentRemain"},
      {"/supplies", R"({"index": 0, "percentRemain": 101})", "percentRemain"},
      {"/supplies", R"({"index": -1, "percentRemain": 5})", "index"},
      {"/supplies", R"({"index": 0, "supplyCode": 4294967296})", "supplyCode"},
      {"/supplies", R"({"index": 0, "supplyCode": 123456789012345678901234567890})", "supplyCode"},
      {"/supplies", R"({"index": 0, "installed": "yes"})", "installed"},
      {"/conditions", R"({"severity": 3})", "code"},
      {"/conditions", R"({"code": 120.5})", "code"},
      {"/conditions", R"({"code": 120, "severity": 9})", "severity"},
      {"/conditions", R"({"code": 120, "jobId": -7})", "jobId"},
      {"/conditions", R"({"code": 120, "primary": 1})", "primary"},
      {"/conditions/resolve", R"({"code": "120"})", "code"},
      {"/states", R"({"powerState": 2147483648})", "powerState"},
      {"/states", R"({"password": 7})", "password"},
      {"/busy", R"({"times": -2})", "times"},
      {"/busy", R"({"millisecondsToWait": -1})", "millisecondsToWait"},
      {"/actions/refuse", R"({"times": 1})", "type"},
      {"/messages", R"({"requestedBeforeResponse": 1.5})", "requestedBeforeResponse"},
      {"/faults", R"({"times": 1})", "name"},
      {"/faults", R"({"name": "http500", "times": 0.5})", "times"},
      {"/faults", R"({"name": ["http500"]})", "name"},
      {"/supplies", "{\"index\": 0, \"percentRemain\": ", "bad request"},
      {"/conditions", "not json at all", "bad request"},
      {"/states", "[1, 2, 3]", "JSON object"},
  };
  for (const BadBody& c : cases) {
    // All cases share the checks below, so the trace tells which path and body failed.
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const auto res = control.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // With exceptions off, an unparsable answer becomes a discarded value, which fails the
    // is_object check and prints the raw text.
    const json answer = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << res->body;
    EXPECT_NE(answer.value("error", std::string()).find(c.names), std::string::npos) << res->body;
  }

  // Nothing changed: the model (but its running clock) and the fault modes are as before.
  auto withoutClock = [](json status) {
    // secondsOn moves on between the two readings, so it would make equal models differ.
    status.erase("secondsOn");
    return status;
  };
  const auto after = control.Get("/status");
  ASSERT_TRUE(after);
  EXPECT_EQ(withoutClock(json::parse(after->body)), withoutClock(json::parse(before->body)));
  EXPECT_EQ(json::parse(control.Get("/faults")->body), json::parse(faultsBefore->body));

  // A good body still works.
  const auto good = control.Post("/supplies", R"({"index": 0, "percentRemain": 40})", "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200) << good->body;
}

// Calls CheckMembers directly, without a server, at the edges of the kinds.
TEST(ControlJson, RulesOverParsedBodies) {
  std::string error;
  using emulator::MemberKind;
  // -1 is the lowest value Times takes; x has no rule, so its fraction does not matter.
  EXPECT_TRUE(emulator::CheckMembers(json::parse(R"({"times": -1, "x": 2.5})"), {{"times", MemberKind::Times}}, error));
  EXPECT_TRUE(
      emulator::CheckMembers(json::parse(R"({"severity": "Warning"})"), {{"severity", MemberKind::Severity}}, error));
  EXPECT_FALSE(
      emulator::CheckMembers(json::parse(R"({"severity": "Loud"})"), {{"severity", MemberKind::Severity}}, error));
  // Reads the message of the refusal just above; a call that succeeds leaves error as it was.
  EXPECT_NE(error.find("severity"), std::string::npos);
  // 4294967295 is the highest value Unsigned takes.
  EXPECT_TRUE(
      emulator::CheckMembers(json::parse(R"({"code": 4294967295})"), {{"code", MemberKind::Unsigned, true}}, error));
  // The object check comes before the rules, so an array is refused even with an empty list.
  EXPECT_FALSE(emulator::CheckMembers(json::parse("[]"), {}, error));
}

}  // namespace
