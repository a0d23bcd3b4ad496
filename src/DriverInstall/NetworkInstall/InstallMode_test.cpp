/*
 * Checks ParseInstallMode against combinations of installed driver, medium and command words, and
 * IsValidIpAddress on its own. A TestMedium object supplies the medium for its scope, while
 * InstallDriverModule and InstallUsbComponents set the installed state, which outlives a test body
 * unless it is reset. The fixture's TearDown does that reset. A test therefore sets up the medium
 * and the installed state before it calls the parser, and uses a fresh request and an index of 0
 * for each call.
 */
#include "InstallMode.h"

#include <gtest/gtest.h>

#include "NetInstall_testhelper.h"

namespace installmodetest {

using netinstalltest::InstallDriverModule;
using netinstalltest::InstallUsbComponents;
using netinstalltest::TestMedium;

struct ModeCase {
  std::vector<std::string> tokens;
  std::int32_t result;
  std::int32_t mode;      // when the result is 0
  std::size_t readIndex;  // when the result is 0
};

// One installed state with the medium it is compared to and the words tried against both.
struct InstalledState {
  const char* name;
  std::string installed;  // empty: no driver installed
  std::string medium;
  std::vector<ModeCase> cases;
};

class ParseInstallModeTest : public ::testing::Test {
 protected:
  // Empty versions take the driver and the USB components away again, so that the next test starts
  // with nothing installed; without this a leftover driver would change the version checks of
  // other tests.
  void TearDown() override {
    InstallDriverModule("");
    InstallUsbComponents("");
  }
};

// Every first word against a driver installed none, older, equal and newer than the medium's.
TEST_F(ParseInstallModeTest, ChoosesTheModeByTheWordAndTheVersions) {
  const std::vector<std::string> usb{"usb"}, network{"network"}, address{"network", "10.0.0.5"}, upgrade{"upgrade"},
      uninstall{"uninstall"}, other{"foo"};
  // The same words run against the first four states, which shows the rules side by side:
  // "upgrade" passes only over an older driver, "usb" and "network" pass with no driver or an
  // equal one, and "uninstall" passes in all four.
  const InstalledState states[] = {
      {"none",
       "",
       "5.1.3",
       {{usb, 0, 2, 1},
        {network, 0, 1, 1},
        {address, 0, 1, 2},
        {upgrade, 1, 0, 0},
        {uninstall, 0, 3, 1},
        {other, 0, 0, 0}}},
      {"older",
       "5.1.2",
       "5.1.3",
       {{usb, 2, 0, 0},
        {network, 2, 0, 0},
        {address, 2, 0, 0},
        {upgrade, 0, 4, 1},
        {uninstall, 0, 3, 1},
        {other, 0, 0, 0}}},
      {"equal",
       "5.1.3",
       "5.1.3",
       {{usb, 0, 2, 1},
        {network, 0, 1, 1},
        {address, 0, 1, 2},
        {upgrade, 3, 0, 0},
        {uninstall, 0, 3, 1},
        {other, 0, 0, 0}}},
      {"newer",
       "5.1.3",
       "5.1.2",
       {{usb, 3, 0, 0},
        {network, 3, 0, 0},
        {address, 3, 0, 0},
        {upgrade, 3, 0, 0},
        {uninstall, 0, 3, 1},
        {other, 0, 0, 0}}},
      // The numbers compare as numbers.
      {"5.9.9 under 5.10.0", "5.9.9", "5.10.0", {{upgrade, 0, 4, 1}, {network, 2, 0, 0}}},
      {"5.10.0 over 5.9.9", "5.10.0", "5.9.9", {{upgrade, 3, 0, 0}, {usb, 3, 0, 0}}},
  };
  for (const InstalledState& state : states) {
    TestMedium medium(state.medium);
    InstallDriverModule(state.installed);
    for (const ModeCase& c : state.cases) {
      InstallRequest request;
      std::size_t index = 0;
      const std::string label = std::string(state.name) + " " + testing::PrintToString(c.tokens);
      EXPECT_EQ(ParseInstallMode(c.tokens, request, index), c.result) << label;
      // Compared before the failing rows are left, because the flag is set even when the call ends
      // with an error.
      EXPECT_EQ(request.driverInstalled, !state.installed.empty()) << label;
      EXPECT_FALSE(request.usbComponentsInstalled) << label;
      // On a failure the mode and the index have no expected value; the zeros in those rows are
      // fillers.
      if (c.result != 0) continue;
      EXPECT_EQ(request.mode, c.mode) << label;
      EXPECT_EQ(index, c.readIndex) << label;
    }
  }
}

TEST_F(ParseInstallModeTest, NetworkWithoutAnAddressAsksForTheProperties) {
  TestMedium medium("5.1.3");
  InstallRequest request;
  std::size_t index = 0;
  ASSERT_EQ(ParseInstallMode({"network"}, request, index), 0);
  EXPECT_EQ(request.printerAddress, "0.0.0.0");
  EXPECT_FALSE(request.skipPropertiesDialog);
  EXPECT_TRUE(request.displayDashboard);

  InstallRequest withAddress;
  index = 0;
  ASSERT_EQ(ParseInstallMode({"Network", "10.0.0.5", "PrintSampleCard"}, withAddress, index), 0);
  EXPECT_EQ(withAddress.printerAddress, "10.0.0.5");
  EXPECT_TRUE(withAddress.skipPropertiesDialog);
  EXPECT_FALSE(withAddress.displayDashboard);
  // The mode word and the address are consumed, which leaves the index at "PrintSampleCard" for
  // the option parser.
  EXPECT_EQ(index, 2u);
}

struct AddressCase {
  std::vector<std::string> tokens;
  std::int32_t result;
};

TEST_F(ParseInstallModeTest, TakesTheSecondTokenAsTheAddress) {
  TestMedium medium("5.1.3");
  const AddressCase cases[] = {
      {{"network", "10.0.0.5"}, 0}, {{"network", " 1.2.3.4"}, 0},        {{"network", "1x.2.3.4"}, 0},
      {{"network", ""}, 1},         {{"network", "PrintSampleCard"}, 1}, {{"network", "256.1.1.1"}, 1},
  };
  for (const AddressCase& c : cases) {
    InstallRequest request;
    std::size_t index = 0;
    EXPECT_EQ(ParseInstallMode(c.tokens, request, index), c.result) << testing::PrintToString(c.tokens);
    if (c.result == 0) {
      EXPECT_EQ(request.printerAddress, c.tokens[1]);
    }
  }
}

TEST_F(ParseInstallModeTest, UnreadableVersionsEndWithOne) {
  struct Case {
    const char* name;
    std::string installed, medium;
  };
  const Case cases[] = {
      {"medium without a version block", "5.1.3", "text"},
      {"medium without its module", "5.1.3", ""},
      {"installed module without a version block", "text", "5.1.3"},
  };
  for (const Case& c : cases) {
    TestMedium medium(c.medium);
    InstallDriverModule(c.installed);
    // "uninstall" and the unknown "foo" fail like "network", because the versions are read before
    // the branches on the word.
    for (const char* word : {"uninstall", "network", "foo"}) {
      InstallRequest request;
      std::size_t index = 0;
      EXPECT_EQ(ParseInstallMode({word}, request, index), 1) << c.name << " " << word;
    }
  }
  // With no driver installed no version is read: any medium is accepted.
  TestMedium unreadable("text");
  InstallDriverModule("");
  InstallRequest request;
  std::size_t index = 0;
  EXPECT_EQ(ParseInstallMode({"usb"}, request, index), 0);
}

TEST_F(ParseInstallModeTest, UsbComponentsDecideTheUpgradeAndTheirVersionIsChecked) {
  // The main driver is 5.1.2 under a medium of 5.1.3 in all rows, so what differs is the USB-LAN
  // pair and the word.
  struct Case {
    const char* name;
    std::string installedUsbLan, mediumUsbLan;
    std::vector<std::string> tokens;
    std::int32_t result, mode;
  };
  // In the second row the USB-LAN driver 5.1.3 is newer than 5.1.2 on the medium, so "network"
  // ends with 3 before the older main driver could give 2. The third row passes the same pair
  // because "uninstall" is exempt, but the last row fails even for "uninstall", since an
  // unreadable version ends every run.
  const Case cases[] = {
      {"upgrade of a USB installation", "5.1.3", "5.1.3", {"upgrade"}, 0, 5},
      {"installed USB-LAN driver newer", "5.1.3", "5.1.2", {"network"}, 3, 0},
      {"installed USB-LAN driver newer, uninstall", "5.1.3", "5.1.2", {"uninstall"}, 0, 3},
      {"installed USB-LAN driver older", "5.1.2", "5.1.3", {"network"}, 2, 0},
      {"medium's USB-LAN driver unreadable", "5.1.3", "text", {"uninstall"}, 1, 0},
  };
  for (const Case& c : cases) {
    TestMedium medium("5.1.3", c.mediumUsbLan);
    InstallDriverModule("5.1.2");
    InstallUsbComponents(c.installedUsbLan);
    InstallRequest request;
    std::size_t index = 0;
    const std::int32_t result = ParseInstallMode(c.tokens, request, index);
    // Holds for failing rows too, as the flag is recorded before the versions are read.
    EXPECT_TRUE(request.usbComponentsInstalled) << c.name;
    // "network" over the older 5.1.2 driver is refused with 2 unless the USB-LAN check ends first.
    EXPECT_EQ(result, c.result) << c.name;
    if (result == 0) {
      EXPECT_EQ(request.mode, c.mode) << c.name;
    }
  }
}

TEST_F(ParseInstallModeTest, AWorkingFolderInAutoPlayFindsTheMediumAboveIt) {
  // The USB-LAN driver of the medium is looked for in the working folder itself, so with the
  // USB components installed it is not found from "AutoPlay": the driver check alone is made here.
  TestMedium medium("5.1.3", "5.1.3", "AutoPlay");
  InstallDriverModule("5.1.2");
  InstallRequest request;
  std::size_t index = 0;
  EXPECT_EQ(ParseInstallMode({"upgrade"}, request, index), 0);
  // Mode 4 rather than 5, because no USB components are installed.
  EXPECT_EQ(request.mode, 4);
}

TEST(IsValidIpAddress, ReadsEachPartAsAStandardConversionDoes) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.5", true}, {"0.0.0.0", true},     {"255.255.255.255", true}, {"127.0.0.2", true},
      {"1x.2.3.4", true}, {" 1.2.3.4", true},    {"+1.2.3.4", true},        {"256.1.1.1", false},
      {"1.2.3", false},   {"1.2.3.4.5", false},  {"a.b.c.d", false},        {"-1.0.0.0", false},
      {"", false},        {"1.2.3.4.", true},    {"1..2.3", false},         {"99999999999.0.0.0", false},
      {"1.2.3.-0", true}, {"\xff.1.1.1", false}, {"....", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidIpAddress(text), valid) << "[" << text << "]";
}

}  // namespace installmodetest
