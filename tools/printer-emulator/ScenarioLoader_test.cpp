// Scenario files: a real one read member by member, and malformed ones refused with a message.
#include <fstream>

#include <gtest/gtest.h>

#include "ScenarioLoader.h"
#include "testsupport/TestRoot.h"

namespace {

// Fixtures are named by file name alone; the folder is added here.
std::string Fixture(const std::string& name) {
  return testsupport::SourceFolder() + "/tools/printer-emulator/testdata/" + name;
}

TEST(ScenarioLoader, ReadsAScenarioFile) {
  emulator::Scenario sc;
  std::string error;
  // An assertion and not an expectation: after a failed load sc holds no document, and each later
  // check would fail without saying why.
  ASSERT_TRUE(emulator::LoadScenarioFile(Fixture("ribbon-out-on-card-2.json"), sc, error)) << error;
  EXPECT_EQ(sc.identity.model, "CX-9 Retransfer Printer");
  EXPECT_EQ(sc.identity.serializations, (emulator::NameValueList{{"Printer", "CX9-004217"}}));
  // ReadPairs yields pairs sorted by name, so the expected list must be in that order whatever the
  // file's own.
  EXPECT_EQ(sc.identity.versions, (emulator::NameValueList{{"Firmware", "9.0.3"}, {"Protocol", "2"}}));
  EXPECT_EQ(sc.identity.options, (std::vector<std::string>{"TOVL2", "PrintEngineType3", "CardStocks", "DynamicEject"}));
  // The loader reads no member for actions, so this list can come only from DefaultScenario().
  EXPECT_FALSE(sc.identity.actions.empty()) << "absent members keep the defaults";
  // The sizes are asserted because the lines after them index into the lists.
  ASSERT_EQ(sc.supplies.size(), 2u);
  EXPECT_EQ(sc.supplies[0].percentRemain, 12u);
  EXPECT_EQ(sc.supplies[1].supplyCode, 3u);
  EXPECT_EQ(sc.supplies[1].serialNumber, "RTF-0093");
  EXPECT_EQ(sc.hoppers, 3);
  EXPECT_EQ(sc.actionMilliseconds, 5);
  ASSERT_EQ(sc.events.size(), 3u);
  EXPECT_EQ(sc.events[0].atMilliseconds, 0);
  // Asserted before raise is dereferenced, which is undefined for an empty optional.
  ASSERT_TRUE(sc.events[0].raise.has_value());
  EXPECT_EQ(sc.events[0].raise->severity, 5);  // Notice
  EXPECT_EQ(sc.events[1].card, 2);
  EXPECT_TRUE(sc.events[1].untilResume);
  EXPECT_EQ(sc.events[1].raise->code, 503u);
  EXPECT_EQ(sc.events[1].raise->severity, 3);  // Error
  EXPECT_TRUE(sc.events[1].raise->primary);
  // The index starts at -1, so 0 shows that the "supply" member was read.
  EXPECT_EQ(sc.events[2].supplyIndex, 0);
  EXPECT_EQ(sc.events[2].supplyPercentRemain, 0u);
}

TEST(ScenarioLoader, AMissingFileIsAnError) {
  emulator::Scenario sc;
  std::string error;
  EXPECT_FALSE(emulator::LoadScenarioFile(Fixture("no-such-scenario.json"), sc, error));
  // The load fails on opening the file, before any parsing, so the path in the message is what
  // tells the user which file was meant.
  EXPECT_NE(error.find("no-such-scenario.json"), std::string::npos) << error;
}

// The file a fuzz run found: a number beyond 64 bits, which the JSON parser holds as a
// floating-point value, converted to an integer member.
TEST(ScenarioLoader, ANumberBeyond64BitsIsAnError) {
  emulator::Scenario sc;
  std::string error;
  EXPECT_FALSE(emulator::LoadScenarioFile(Fixture("number-beyond-64-bits.json"), sc, error));
  // These words come from RefuseFractions, which shows that the number was stopped during parsing
  // and never reached a conversion to an integer member.
  EXPECT_NE(error.find("whole numbers"), std::string::npos) << error;
}

TEST(ScenarioLoader, AHopperLayoutAddsItsHoppersAfterTheSupplies) {
  emulator::Scenario sc;
  std::string error;
  ASSERT_TRUE(emulator::ParseScenario(
      R"({"supplies": [{"module": "Printer-Ribbon"}], "hopperLayout": "ThreeInThreeOut"})", sc, error))
      << error;
  // The one supply in the document replaces the two defaults, and six hoppers follow it: 1 + 6 =
  // 7, with the hoppers at indexes 1 to 6.
  ASSERT_EQ(sc.supplies.size(), 7u);
  EXPECT_EQ(sc.supplies[0].module, "Printer-Ribbon");
  EXPECT_EQ(sc.supplies[1].module, "OutputHopper1");
  EXPECT_EQ(sc.supplies[1].percentRemain, 100u);
  EXPECT_EQ(sc.supplies[6].module, "InputHopper6");
  EXPECT_EQ(sc.supplies[6].percentRemain, 5u);

  // Called directly on an emptied list, so the count is the layout's own.
  emulator::Scenario six;
  six.supplies.clear();
  EXPECT_TRUE(emulator::AddHopperLayout(six, "SixInputHoppers"));
  EXPECT_EQ(six.supplies.size(), 6u);
  emulator::Scenario slot;
  slot.supplies.clear();
  EXPECT_TRUE(emulator::AddHopperLayout(slot, "ExceptionSlot"));
  ASSERT_EQ(slot.supplies.size(), 1u);
  EXPECT_EQ(slot.supplies[0].module, "ExceptionHopper");
}

// One document that must be refused. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct BadScenario {
  const char* name;
  const char* json;
  const char* inMessage;  // a part of the error message
};

class ScenarioRefused : public ::testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioRefused, WithAMessageAndTheScenarioUntouched) {
  emulator::Scenario sc = emulator::DefaultScenario();
  // Differs from the default of 6, so a working copy handed out despite the failure would show up
  // as a changed value.
  sc.hoppers = 4;
  std::string error;
  EXPECT_FALSE(emulator::ParseScenario(GetParam().json, sc, error));
  EXPECT_NE(error.find(GetParam().inMessage), std::string::npos) << error;
  EXPECT_EQ(sc.hoppers, 4);
}

// The documents fail at different stages: NotJson and Fraction while parsing, WrongType and
// SettingWithoutElement in the JSON library's conversion or lookup, and the others in the loader's
// own checks. A new rule in the loader needs an entry here whose expected text is specific to that
// rule.
INSTANTIATE_TEST_SUITE_P(
    Documents, ScenarioRefused,
    ::testing::Values(BadScenario{"NotJson", "{\"hoppers\": ", "bad scenario"},
                      BadScenario{"NotAnObject", "[1, 2]", "JSON object"},
                      BadScenario{"WrongType", R"({"hoppers": "three"})", "bad scenario"},
                      BadScenario{"Negative", R"({"actionMilliseconds": -5})", "must not be negative"},
                      BadScenario{"EventWithoutWhen", R"({"events": [{"resolve": 3}]})", "atMilliseconds or card"},
                      BadScenario{"UnknownSeverity",
                                  R"({"events": [{"card": 1, "raise": {"code": 5, "severity": "Dire"}}]})", "severity"},
                      BadScenario{"UnknownHopperLayout", R"({"hopperLayout": "Eight"})", "hopperLayout"},
                      BadScenario{"Fraction", R"({"hoppers": 2.5})", "whole numbers"},
                      BadScenario{"SettingWithoutElement",
                                  R"({"settings": [{"module": "D1", "subsystem": "Print", "value": "x"}]})",
                                  "element"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
