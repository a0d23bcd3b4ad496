/*
 * Runs the installer's program entry and its sample-card functions against a medium folder, a fake
 * spooler and a recording program that stands in for the uninstaller. The exit code is the main
 * thing checked; the record and the files on disk show which steps ran before the run ended. Each
 * test makes its own TestMedium first, because that object turns the process's working folder into
 * the medium while it lives.
 */
#include <gtest/gtest.h>

#include "InstallRuns.h"
#include "NetInstall_testhelper.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "win32/KnownFolders.h"
#include "win32/WideText.h"

namespace networkinstallertest {

namespace fs = std::filesystem;
using netinstalltest::TestMedium;
using netinstalltest::WriteText;

std::string StartMenu() {
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return win32::MapPath(std::u16string(path));
}

std::string Recorded() { return netinstalltest::Recorded("vlq07uninst.exe"); }

// A medium whose uninstaller is the recording stand-in, ending with `exitCode`.
void PlaceUninstaller(const TestMedium& medium, int exitCode) {
  // Placing the recorder again also empties what it recorded, so a later Recorded() call covers
  // only the runs since then.
  netinstalltest::PlaceRecorder(medium.Root() + "/network/AMD64/vlq07uninst.exe", exitCode);
}

TEST(NetworkInstaller, EndsWithMinusOneWithoutTheStartMenuBeforeTheParse) {
  TestMedium medium("5.1.3");
  PlaceUninstaller(medium, 0);
  win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, true);
  // The command line would start the uninstaller, so the empty record below shows that the run
  // ended before the dispatch.
  EXPECT_EQ(NetworkInstallerMain("uninstall"), -1);
  EXPECT_EQ(NetworkInstallerMain(""), -1);
  // The setting outlives the installer call, so it is taken back here for whatever needs the
  // folder next.
  win32::SetFolderUnavailable(CSIDL_COMMON_STARTMENU, false);
  EXPECT_EQ(Recorded(), "");
}

TEST(NetworkInstaller, DeletesTheOlderPackagesShortcutsAndKeepsTheirFolder) {
  TestMedium medium("5.1.3");
  const std::string folder = StartMenu() + "/Mirelda Printers";
  WriteText(folder + "/Orvanta Uninstall.lnk", "link");
  WriteText(folder + "/Printer Dashboard.LNK", "link");
  WriteText(folder + "/Other.lnk", "link");
  // An empty command line ends with 1, yet both links are gone: they are deleted before the parse
  // and stay deleted when the run fails.
  EXPECT_EQ(NetworkInstallerMain(""), 1);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder + "/Orvanta Uninstall.lnk"));
  EXPECT_FALSE(fs::exists(folder + "/Printer Dashboard.LNK"));
  EXPECT_TRUE(fs::exists(folder + "/Other.lnk"));
  // Without the folder there is nothing to do.
  fs::remove_all(folder);
  EXPECT_EQ(NetworkInstallerMain(" "), 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(NetworkInstaller, RunsTheMediumsUninstallerAndPassesItsOutcomeOn) {
  TestMedium medium("5.1.3");
  // Pairs of the uninstaller's exit code and the installer's. Only 0 and 100 pass through; the
  // uninstaller's own 4 becomes 1, so a 4 from the installer still means that the program is not
  // there.
  const std::pair<int, int> cases[] = {{0, 0}, {100, 100}, {7, 1}, {1, 1}, {4, 1}};
  for (const auto& [uninstallerCode, exitCode] : cases) {
    PlaceUninstaller(medium, uninstallerCode);
    EXPECT_EQ(NetworkInstallerMain("uninstall MagstripeFonts"), exitCode) << uninstallerCode;
    EXPECT_EQ(Recorded(), "-q\n") << uninstallerCode;
  }
  // A word that is no option keyword ends the run before the uninstaller.
  PlaceUninstaller(medium, 0);
  EXPECT_EQ(NetworkInstallerMain("uninstall foo"), 1);
  EXPECT_EQ(Recorded(), "");
  // No uninstaller on the medium.
  fs::remove(medium.Root() + "/network/AMD64/vlq07uninst.exe");
  EXPECT_EQ(NetworkInstallerMain("UNINSTALL"), 4);
}

class SampleCardQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* name : {u"Orvanta", u"Other Card Printer"}) {
      spooler::DriverRecord driver;
      driver.name = name;
      ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    }
    // Blanks, quotes and percent signs in the name check that it reaches the queue lookup
    // unchanged.
    AddQueue(u"Card \"Desk\" %PATH%", u"Orvanta");
    AddQueue(u"Orvanta lower", u"orvanta");
    AddQueue(u"Other", u"Other Card Printer");
  }
  static void AddQueue(const std::u16string& name, const std::u16string& driver) {
    spooler::AddLocalPort(u"LPT1:");
    spooler::PrinterRecord printer;
    printer.name = name;
    printer.ports = u"LPT1:";
    printer.driver = driver;
    const DWORD e = spooler::SpoolerStore::AddPrinter(printer);
    // An assertion that fails here leaves only AddQueue; SetUp goes on with the next queue.
    ASSERT_TRUE(e == ERROR_SUCCESS || e == ERROR_PRINTER_ALREADY_EXISTS) << e;
  }
};

TEST_F(SampleCardQueueTest, PrintsOnlyOnAQueueOfTheDriver) {
  TestMedium medium("5.1.3");
  EXPECT_EQ(CheckQueueUsesDriver(u"Card \"Desk\" %PATH%"), 0);
  EXPECT_EQ(CheckQueueUsesDriver(u"Orvanta lower"), 1);  // the driver name is compared exactly
  EXPECT_EQ(PrintSampleCardOnQueue(u"Other"), 1);
  EXPECT_EQ(PrintSampleCardOnQueue(u"Missing"), 5);
  // The card is started; the plug-in's own outcome does not count.
  EXPECT_EQ(PrintSampleCardOnQueue(u"Card \"Desk\" %PATH%"), 0);
  // Through the program: the sample-card step alone, its result the exit code.
  EXPECT_EQ(NetworkInstallerMain("PrinterName Other PrintSampleCard"), 1);
  EXPECT_EQ(NetworkInstallerMain("PrinterName 'No Such Queue' PrintSampleCard"), 5);
  // Without PrintSampleCard the queue is not looked up, so the missing name does no harm.
  EXPECT_EQ(NetworkInstallerMain("PrinterName 'No Such Queue'"), 0);
}

}  // namespace networkinstallertest
