/*
 * Checks what a channel really sends by running it against an emulated printer and reading back
 * the requests that printer recorded. Each channel test starts a printer with chosen options,
 * opens job 1000 through StartJob, submits actions or data, and then compares the recorded type,
 * parameters, ids and attachments. The fixture tests also read the driver log, whose line format
 * is checked to the character. The last test needs no printer and calls the resolution helper
 * directly.
 */
#include "Tovl2Channel.h"

#include <gtest/gtest.h>

#include "TovlClientTestSupport.h"

namespace {
using tovlclienttest::EntriesOf;
using tovlclienttest::PrinterWithOptions;

// One row of the table below. The rows are filled by position, so a change in the order of these
// fields must be carried through every row.
struct ActionCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Adds the PrintEngineType4 option to the printer. Without it the channel clears the colour mode
  // before building the list.
  bool printEngine4;
  const char* action;
  const char* cardSide;
  const char* hopper;
  bool checkPrintRibbon, checkEmbosser;
  int resolutionX, resolutionY;
  bool secondaryHead, monochromePanel;
  int colorMode;
  // The complete list expected, not a selection. An empty one states that the action goes out with
  // no parameters at all.
  emulator::NameValueList parameters;
};

class SubmitActionParameters : public ::testing::TestWithParam<ActionCase> {};

// Runs one row through a fresh printer and channel, so ids and recorded requests from one row
// cannot affect another.
TEST_P(SubmitActionParameters, AreTheStandardList) {
  const ActionCase& c = GetParam();
  std::vector<std::string> options{"TOVL2"};
  if (c.printEngine4) options.push_back("PrintEngineType4");
  // The printer has to exist before StartJob is called on the channel, since the job is opened
  // over the connection to it.
  emulatortest::TestPrinter printer(PrinterWithOptions(options));
  Tovl2Channel channel(emulatortest::TestAddress(), "client", nullptr);
  ASSERT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), 0u);
  EXPECT_EQ(channel.SubmitAction(c.action, c.cardSide, c.hopper, c.checkPrintRibbon, c.checkEmbosser, c.resolutionX,
                                 c.resolutionY, c.secondaryHead, c.monochromePanel, c.colorMode),
            0u);
  // The prefix names the generation that carried the call, so finding the entry here also shows
  // that the channel used the second one.
  const auto sent = EntriesOf(printer, "TOVL2:SubmitAction");
  // This has to be an ASSERT, because the lines below index the first entry and an empty result
  // must stop the test.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].members["type"], c.action);
  // Comparing whole lists makes a surplus parameter fail just as a missing one does.
  EXPECT_EQ(sent[0].parameters, c.parameters);
}

// The rows pair normal use with the edges of StandardParameters. A resolution of 600 by 900 is
// sent as "300x300", while 0 by 600 sends none. Side "1" picks the panel "Custom1" but "10" picks
// "Standard", which shows the whole text is compared. Pick with both a resolution and the
// secondary head loses the two and is still accepted. Colour mode 3 yields a work flow only with
// the print engine option, and mode 5 yields none even with it.
INSTANTIATE_TEST_SUITE_P(
    Actions, SubmitActionParameters,
    ::testing::Values(
        ActionCase{
            "EjectHopper", false, "Eject", "", "2", false, false, 0, 0, false, false, 0, {{"OutputHopperNumber", "2"}}},
        ActionCase{
            "PickHopper", false, "Pick", "", "2", false, false, 0, 0, false, false, 0, {{"InputHopperNumber", "2"}}},
        ActionCase{"ColorResolution",
                   false,
                   "Color",
                   "1",
                   "",
                   false,
                   false,
                   600,
                   300,
                   false,
                   false,
                   0,
                   {{"PageNumber", "1"}, {"PrintColorResolution", "600x300"}}},
        ActionCase{"ColorUnknownResolution",
                   false,
                   "Color",
                   "1",
                   "",
                   false,
                   false,
                   600,
                   900,
                   false,
                   false,
                   0,
                   {{"PageNumber", "1"}, {"PrintColorResolution", "300x300"}}},
        ActionCase{"ColorWithoutResolution",
                   false,
                   "Color",
                   "1",
                   "",
                   false,
                   false,
                   0,
                   600,
                   false,
                   false,
                   0,
                   {{"PageNumber", "1"}}},
        ActionCase{"MonochromeCustomPanel",
                   false,
                   "Monochrome",
                   "1",
                   "",
                   false,
                   false,
                   300,
                   1200,
                   false,
                   true,
                   0,
                   {{"PageNumber", "1"}, {"PrintMonoResolution", "300x1200"}, {"MonochromePanelSelect", "Custom1"}}},
        ActionCase{"MonochromeStandardPanel",
                   false,
                   "Monochrome",
                   "10",
                   "",
                   false,
                   false,
                   0,
                   0,
                   false,
                   true,
                   0,
                   {{"PageNumber", "10"}, {"MonochromePanelSelect", "Standard"}}},
        ActionCase{"CheckSupplies",
                   false,
                   "CheckSupplies",
                   "",
                   "",
                   true,
                   true,
                   0,
                   0,
                   false,
                   false,
                   0,
                   {{"CheckInputHopper", "true"}, {"CheckPrintRibbon", "true"}, {"checkEmbosser", "true"}}},
        ActionCase{"CheckFlagsIgnoredElsewhere", false, "Eject", "", "", true, true, 0, 0, false, false, 0, {}},
        ActionCase{"Park", false, "Park", "", "", false, false, 0, 0, false, false, 0, {{"ParkPosition", "Smartcard"}}},
        ActionCase{"SecondaryHead",
                   false,
                   "MagStripeEncode",
                   "",
                   "",
                   false,
                   false,
                   0,
                   0,
                   true,
                   false,
                   0,
                   {{"MagStripeHeadSelect", "Secondary"}}},
        ActionCase{
            "ModuleHasNoHeadChoice", false, "MagStripeModuleRead", "", "", false, false, 0, 0, true, false, 0, {}},
        ActionCase{"ResolutionDroppedForPick", false, "Pick", "", "", false, false, 300, 600, true, false, 0, {}},
        ActionCase{
            "WorkFlow", true, "Color", "", "", false, false, 0, 0, false, false, 3, {{"WorkFlow", "NQ_HXWorkFlow"}}},
        ActionCase{"NoWorkFlowWithoutPrintEngine4", false, "Color", "", "", false, false, 0, 0, false, false, 3, {}},
        ActionCase{"UnknownColorMode", true, "Color", "", "", false, false, 0, 0, false, false, 5, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each test a second-generation printer without the PrintEngineType4 option and a channel
// with job 1000 already open, so the first action a test submits has id 1.
class Submission : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging is switched on before the job starts, so that the lines the tests look for are
    // written.
    tovlclienttest::EnableDriverLog();
    printer.Start(PrinterWithOptions({"TOVL2"}));
    ASSERT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), 0u);
  }

  // The printer is declared before the channel and is therefore destroyed after it. The channel is
  // constructed while the printer is not yet started, and StartJob in SetUp is the first call made
  // on it.
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  Tovl2Channel channel{emulatortest::TestAddress(), "client", nullptr};
};

// The two calls take the two branches of the log text. With 600 by 600 the line ends in the
// resolution and colour mode 2 is not mentioned. With no resolution it shows the mode as passed,
// 3, and as revised, 0, because this printer lacks the print engine option.
TEST_F(Submission, LogsEachActionWithItsResolutionOrColourMode) {
  channel.SubmitAction("Color", "1", "3", false, false, 600, 600, false, false, 2);
  channel.SubmitAction("Color", "2", "", false, false, 0, 0, false, false, 3);
  const std::string log = tovlclienttest::DriverLog();
  EXPECT_NE(log.find("        SubmitAction: Color, actionId:1, printerjob 1000, CardSide:1, input hopper number:3, "
                     "resolution:600x600\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("        SubmitAction: Color, actionId:2, printerjob 1000, CardSide:2, input hopper number:, "
                     "colormode=3, revisedColorMode=0\r\n"),
            std::string::npos)
      << log;
}

TEST_F(Submission, SendsACallersParametersInTheirOrder) {
  const TovlParameterList parameters{{"MediaType", "Cleaning"}, {"PickMethod", "Manual"}};
  EXPECT_EQ(channel.SubmitActionWithParameters("Pick", parameters), 0u);
  const auto sent = EntriesOf(printer, "TOVL2:SubmitAction").at(0);
  // The caller's pairs must arrive as given, with no standard parameter mixed in.
  EXPECT_EQ(sent.parameters, emulator::NameValueList(parameters.begin(), parameters.end()));
  EXPECT_EQ(sent.members["actionId"], 1);
  const std::string log = tovlclienttest::DriverLog();
  // Searching for the three lines as one string also proves that they follow each other directly
  // and in the caller's order.
  EXPECT_NE(log.find("        SubmitAction: Pick, actionId:1, printerjob 1000\r\n"
                     "            SubmitAction: param: MediaType: Cleaning\r\n"
                     "            SubmitAction: param: PickMethod: Manual\r\n"),
            std::string::npos)
      << log;
}

// A refusal is an answer from the printer rather than a transport error, so the caller gets
// kTovlRefused and the channel stays on the protocol it was using.
TEST_F(Submission, ARefusedActionIs28) {
  printer.Model().RefuseAction("Pick", 1);
  EXPECT_EQ(channel.SubmitActionWithParameters("Pick", {}), kTovlRefused);
  EXPECT_EQ(channel.GetProtocol(), kTovlProtocol2);
}

TEST_F(Submission, SendsDataAsAnAttachmentOfItsKindsMimeType) {
  ASSERT_EQ(channel.SubmitAction("Color", "1", "", false, false, 0, 0, false, false, 0), 0u);
  // Kind 1 has no case of its own in DataKindMimeType and stands for the default, PNG.
  const std::vector<std::pair<int, std::string>> kinds{{2, "application/vnd.tovl.magstripe+xml"},
                                                       {3, "application/vnd.tovl.emboss+xml"},
                                                       {7, "application/vnd.tovl.settings+xml"},
                                                       {8, "image/JPEG"},
                                                       {9, "text/indent"},
                                                       {1, "image/png"}};
  const std::string bytes = "0123456789";
  for (const auto& [kind, mime] : kinds)
    EXPECT_EQ(channel.SubmitData(true, kind, bytes.data(), 10, {{"Panel", "1"}}), 0u);
  // A null pointer is the form without an attachment. This seventh call also clears the flag for
  // further data.
  EXPECT_EQ(channel.SubmitData(false, 1, nullptr, 0, {}), 0u);

  const auto sent = EntriesOf(printer, "TOVL2:SubmitData");
  ASSERT_EQ(sent.size(), kinds.size() + 1);
  // Data ids count up from 1 across the calls, so entry i carries i + 1. The action id stays 1
  // throughout, since submitting data does not advance it.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_EQ(sent[i].attachments.size(), 1u);
    EXPECT_EQ(sent[i].attachments[0].first, kinds[i].second);
    EXPECT_EQ(sent[i].attachments[0].second, 10u);
    EXPECT_EQ(sent[i].members["dataId"], i + 1);
    EXPECT_EQ(sent[i].members["actionId"], 1);
    EXPECT_EQ(sent[i].members["moreData"], true);
    EXPECT_EQ(sent[i].parameters, (emulator::NameValueList{{"Panel", "1"}}));
  }
  EXPECT_TRUE(sent.back().attachments.empty());
  EXPECT_EQ(sent.back().members["moreData"], false);
  // Six kinds plus the closing call without data make 7 the last data id.
  EXPECT_NE(tovlclienttest::DriverLog().find("        SubmitData: printerjob 1000, dataId:7 actionid:1\r\n"),
            std::string::npos);
}

// With speaksTovl2 off, the same calls must arrive as first-generation requests, which the "TOVL:"
// prefix of the entries confirms.
TEST(SubmissionTovl1, SendsNoSecondGenerationParameters) {
  emulator::EmulatorOptions options = PrinterWithOptions({"PrintEngineType4"});
  options.scenario.identity.speaksTovl2 = false;
  emulatortest::TestPrinter printer(options);
  Tovl2Channel channel(emulatortest::TestAddress(), "client", nullptr);
  ASSERT_EQ(channel.StartJob("client", 1000, "Group01", false, false, 7), 0u);
  // Sets a hopper, the secondary head, the panel choice and a colour mode all at once. Only the
  // page number and the resolution may remain, as the other four belong to the second generation's
  // list.
  EXPECT_EQ(channel.SubmitAction("Monochrome", "1", "2", false, false, 300, 600, true, true, 1), 0u);
  EXPECT_EQ(channel.SubmitData(false, 9, "A", 1, {}), 0u);
  const auto action = EntriesOf(printer, "TOVL:SubmitAction").at(0);
  EXPECT_EQ(action.parameters, (emulator::NameValueList{{"PageNumber", "1"}, {"PrintMonoResolution", "300x600"}}));
  // The attachment and its type are built the same way for both generations, so kind 9 is
  // "text/indent" here too.
  EXPECT_EQ(EntriesOf(printer, "TOVL:SubmitData").at(0).attachments.at(0).first, "text/indent");
}

// Covers the five pairs with a text of their own, 300 by 300 itself, and the fallback for an
// unknown second value (300 by 900, 600 by 900) and an unknown first value (1200 by 1200).
TEST(ResolutionText, NamesTheKnownPairs) {
  const std::vector<std::tuple<int, int, const char*>> cases{
      {300, 600, "300x600"},   {300, 1200, "300x1200"}, {300, 300, "300x300"},
      {300, 900, "300x300"},   {600, 600, "600x600"},   {600, 300, "600x300"},
      {600, 1200, "600x1200"}, {600, 900, "300x300"},   {1200, 1200, "300x300"}};
  for (const auto& [x, y, text] : cases) EXPECT_EQ(ResolutionText(x, y), text) << x << "x" << y;
}
}  // namespace
