// After an install: the dashboard shortcuts, the web page and the sample card as the driver's
// settings file asks, in that order. (Pages that open and cards that print: tests/install-flow.)
#include "PostInstallSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ShellFolders.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "system/MachineState.h"
#include "trace/TraceCapture.h"
#include "win32/KnownFolders.h"
#include "win32/MachineRoot.h"

namespace postinstalltest {

namespace fs = std::filesystem;

// MapPath turns the Windows path into the path of the file that the test can reach with
// std::filesystem. EXPECT_TRUE is used because the ASSERT macros cannot stand in a function that
// returns a value.
std::string DesktopLink() {
  WCHAR folder[MAX_PATH] = {};
  EXPECT_TRUE(GetSpecialFolderPath(folder, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY));
  return win32::MapPath(std::u16string(folder) + u"\\Printer Dashboard.LNK");
}

std::string StartMenuFolder() {
  WCHAR folder[MAX_PATH] = {};
  EXPECT_TRUE(GetCommonStartMenuFolder(folder));
  return win32::MapPath(std::u16string(folder) + u"Orvanta");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The position of the first trace holding the text, -1 when none does.
int TraceAt(const std::vector<trace::TraceRecord>& records, const std::string& text) {
  // The index doubles as a time stamp, since the records are compared by position to check the
  // order of the steps.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].message.find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(PostInstallSettings, ShortcutsPageAndCardFollowTheSettings) {
  // A queue that cannot answer a query: its web page address is empty.
  ASSERT_EQ(spooler::AddLocalPort(u"nul:"), 0u);
  // The queue record names its driver and its port, so both are added before it.
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), 0u);
  spooler::PrinterRecord queue;
  queue.name = u"Orvanta";
  queue.ports = u"nul:";
  queue.driver = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddPrinter(queue), 0u);
  const std::u16string settings = GetPrinterSettingsFilePath();
  ASSERT_FALSE(settings.empty());

  // The first group of fields sets up the files before the call, and the last four say what must
  // be seen after it.
  struct Case {
    const char* name;
    bool settingsFile;
    int printSampleCard, displayDashboard;
    bool desktopLinkBefore, orvantaFolder;
    bool desktopMade, startMenuMade, pageAsked, card;
  };
  // The rows vary one condition at a time where they can. A value of 2 in the third shows that
  // every non-zero number turns the page on, and the last row has a file with explicit zeros,
  // unlike the first, which has no file.
  const Case cases[] = {
      {"no settings file", false, 0, 0, false, true, true, true, false, false},
      {"no Orvanta folder: the desktop link alone", false, 0, 0, false, false, true, false, false, false},
      {"desktop link there: neither written, page still asked", true, 0, 2, true, true, false, false, true, false},
      {"sample card after the shortcuts and the page", true, 1, 1, false, true, true, true, true, true},
      {"zero values", true, 0, 0, false, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The overloads with an error code do not throw, so removing something that is not there is no
    // failure. The clean start matters because the cases share the same folders.
    std::error_code ec;
    fs::remove(DesktopLink(), ec);
    fs::remove_all(StartMenuFolder(), ec);
    fs::remove(win32::MapPath(settings), ec);
    // When this is skipped the folder stays missing, and the save of the Start-menu link is
    // expected to fail without hurting the desktop link.
    if (c.orvantaFolder) fs::create_directories(StartMenuFolder());
    if (c.desktopLinkBefore) {
      fs::create_directories(fs::path(DesktopLink()).parent_path());
      // The temporary stream is closed at the end of the statement, so the text is on disk before
      // the call. The same text afterwards proves that the existing link was not overwritten.
      std::ofstream(DesktopLink()) << "the user's own";
    }
    if (c.settingsFile) {
      fs::create_directories(fs::path(win32::MapPath(settings)).parent_path());
      WriteIniInt(settings, u"Global", u"PrintSampleCard", c.printSampleCard);
      WriteIniInt(settings, u"Global", u"DisplayDashboard", c.displayDashboard);
    }
    // Created after the set-up and anew for each case, so the records belong to this call.
    trace::TraceCapture capture;
    ApplyPostInstallSettings(u"Orvanta");
    const std::vector<trace::TraceRecord> records = capture.Records();

    if (c.desktopLinkBefore) {
      EXPECT_EQ(ReadAll(DesktopLink()), "the user's own");
    } else {
      EXPECT_EQ(fs::exists(DesktopLink()), c.desktopMade);
    }
    EXPECT_EQ(fs::exists(StartMenuFolder() + "/Printer Dashboard.LNK"), c.startMenuMade);
    // An empty address opens nothing: the shell is never asked.
    for (const std::string& line : sys::ReadJournal()) EXPECT_EQ(line.rfind("shell open", 0), std::string::npos);
    // This trace is written only when the page was asked for and the address came back empty, so
    // it stands for the request itself.
    EXPECT_EQ(TraceAt(records, "has no web page") >= 0, c.pageAsked);
    const int card = TraceAt(records, "RunPrintSampleCard:");
    EXPECT_EQ(card >= 0, c.card);
    // Only the row with both switches on and no earlier desktop link goes through all three steps,
    // so the order is checked there.
    if (c.card) {
      EXPECT_LT(TraceAt(records, "CreateShellLink:"), TraceAt(records, "has no web page"));
      EXPECT_LT(TraceAt(records, "has no web page"), card);
    }
  }
}

}  // namespace postinstalltest
