// The install runs in the installer's own process, over the print system, WMI and the test's
// clock: a USB run over the medium's driver handles only the web proxy service's program; a first
// install whose data deployment fails still writes the language settings and installs no driver;
// "network" without an address opens the new queue's properties; an upgrade stops the spooler
// before the old files go and starts it before both drivers are installed again, making no queue;
// it purges the driver's pending jobs first, another driver's stay.
#include "InstallRuns.h"

#include <gtest/gtest.h>

#include "DataFolders.h"
#include "NetInstall_testhelper.h"
#include "SpoolerControl.h"
#include "WmiSession_testhelper.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "spooler/FakeSpooler.h"
#include "system/MachineServices.h"
#include "system/Processes.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/Profile.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace installrunstest {

namespace fs = std::filesystem;
using netinstalltest::InstallDriverModule;
using netinstalltest::TestMedium;

std::vector<std::u16string> Queues() {
  std::vector<std::u16string> names;
  std::vector<spooler::PrinterRecord> printers;
  EXPECT_EQ(spooler::SpoolerStore::ListPrinters(printers), 0u);
  for (const spooler::PrinterRecord& p : printers) names.push_back(p.name);
  return names;
}

std::string Locale() {
  WCHAR text[64] = {};
  GetPrivateProfileStringW(u"Global", u"Locale", u"(none)", text, 64, GetPrinterSettingsFilePath().c_str());
  return win32::Utf16ToUtf8(text);
}

class InstallRunsTest : public WmiSessionTest {
 protected:
  void TearDown() override {
    InstallDriverModule("");
    WmiSessionTest::TearDown();
  }

  // The web proxy service's program in the driver folder: the recording stand-in.
  void PlaceWebProxyProgram() {
    CFileDeployer deployer;
    netinstalltest::PlaceRecorder(win32::MapPath(deployer.m_driverDirectory + u"\\vlq07XPSWinService.exe"), 0);
  }

  static std::size_t CountSince(std::size_t from, const std::string& start) {
    const std::vector<std::string> journal = sys::ReadJournal();
    std::size_t n = 0;
    for (std::size_t i = from; i < journal.size(); ++i) n += journal[i].rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  static int TraceAt(const std::vector<trace::TraceRecord>& records, const std::string& text) {
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].message.find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
};

TEST_F(InstallRunsTest, AUsbRunOverTheMediumsDriverInstallsOnlyTheWebProxyService) {
  TestMedium medium("5.1.3");
  InstallDriverModule("5.1.3");
  PlaceWebProxyProgram();
  const std::size_t mark = sys::ReadJournal().size();
  EXPECT_TRUE(RunNetworkInstall(2, true, "", true, true, true));
  EXPECT_EQ(netinstalltest::Recorded("vlq07XPSWinService.exe"), "-i\n");
  EXPECT_TRUE(Queues().empty());
  EXPECT_EQ(CountSince(mark, "wmi"), 0u);
  EXPECT_EQ(CountSince(mark, "pnputil"), 0u);
  CFileDeployer deployer;
  EXPECT_FALSE(fs::exists(win32::MapPath(DataFolderOf(deployer))));
  EXPECT_FALSE(fs::exists(win32::MapPath(GetPrinterSettingsFilePath())));
}

TEST_F(InstallRunsTest, AUsbRunRestartsARunningWebProxyService) {
  TestMedium medium("5.1.3");
  InstallDriverModule("5.1.3");
  PlaceWebProxyProgram();
  // The program runs (held) while the run looks.
  CFileDeployer deployer;
  const std::u16string program = deployer.m_driverDirectory + u"\\vlq07XPSWinService.exe";
  const std::string hold = win32::MachineRoot() + "/vlq07XPSWinService.exe.hold";
  netinstalltest::WriteText(hold, "");
  std::u16string line = sys::JoinCommandLine({program, u"--hold"});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &process));
  WaitForInputIdle(process.hProcess, INFINITE);
  ASSERT_TRUE(IsProcessRunning(u"vlq07XPSWinService.exe"));
  EXPECT_TRUE(RunNetworkInstall(2, true, "", true, false, false));
  EXPECT_EQ(netinstalltest::Recorded("vlq07XPSWinService.exe"), "-k\n-s\n");
  fs::remove(hold);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST_F(InstallRunsTest, AFailedDataDeploymentStillWritesTheLanguageAndInstallsNoDriver) {
  // A medium without its "AutoPlay\Images": no card image to copy.
  TestMedium medium("5.1.3");
  PlaceWebProxyProgram();
  const std::size_t mark = sys::ReadJournal().size();
  EXPECT_FALSE(RunNetworkInstall(1, true, "10.0.0.5", false, false, false));
  EXPECT_EQ(Locale(), "Use System Language");
  EXPECT_EQ(CountSince(mark, "wmi Win32_PrinterDriver"), 0u);
  EXPECT_EQ(CountSince(mark, "wmi Win32_TCPIPPrinterPort"), 0u);
  EXPECT_TRUE(Queues().empty());
  EXPECT_EQ(netinstalltest::Recorded("vlq07XPSWinService.exe"), "") << "a failed run installs no service";
  // The program ends with 1.
  EXPECT_EQ(NetworkInstallerMain("network 10.0.0.5"), 1);
}

TEST_F(InstallRunsTest, NetworkWithoutAnAddressOpensTheNewQueuesProperties) {
  TestMedium medium("5.1.3");
  InstallDriverModule("5.1.3");
  CFileDeployer deployer;
  fs::create_directories(win32::MapPath(DataFolderOf(deployer)));
  const std::size_t mark = sys::ReadJournal().size();
  EXPECT_TRUE(RunNetworkInstall(1, false, "0.0.0.0", true, false, true));
  EXPECT_EQ(CountSince(mark, "printui /p /n Orvanta /t2"), 1u);
  EXPECT_EQ(CountSince(mark, "wmi Win32_TCPIPPrinterPort VLQ07 Network Port 0.0.0.0"), 1u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Global", u"DisplayDashboard", -1, GetPrinterSettingsFilePath().c_str()), 1u);
}

TEST_F(InstallRunsTest, AnUpgradeRestartsTheSpoolerAroundTheOldFilesAndMakesNoQueue) {
  TestMedium medium("5.1.3");
  InstallDriverModule("5.1.2");
  AddQueue(u"Orvanta", u"VLQ07 Network Port");
  // Pending jobs on the driver's queue and on another driver's: only the driver's are purged,
  // before the spooler stops.
  spooler::FakeQueue office;
  office.name = u"Office";
  office.driver = u"Other Driver";
  office.ports = u"LPT1:";
  ASSERT_EQ(spooler::InstallFakeQueue(office), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddFakeJobs(u"Orvanta", 2), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddFakeJobs(u"Office", 1), ERROR_SUCCESS);
  CFileDeployer deployer;
  const std::string data = win32::MapPath(DataFolderOf(deployer));
  netinstalltest::WriteText(data + "/tool.exe", "old");
  ASSERT_TRUE(sys::StartAutomaticServices().size() >= 1);
  const std::size_t mark = sys::ReadJournal().size();
  trace::TraceCapture capture;
  EXPECT_TRUE(PrepareReinstall(false));
  const std::vector<trace::TraceRecord> records = capture.Records();
  const int purge = TraceAt(records, "PurgePendingPrintJobs: purged Orvanta");
  EXPECT_GE(purge, 0);
  EXPECT_EQ(CountPrinterJobs(u"Orvanta"), 0u);
  EXPECT_EQ(CountPrinterJobs(u"Office"), 1u);
  const int stop = TraceAt(records, "net stop spooler /y"),
            removed = TraceAt(records, "PrepareReinstall: the old programs"),
            start = TraceAt(records, "net start spooler /y"), driver = TraceAt(records, "AddPrinterDriver");
  EXPECT_GT(stop, purge);
  EXPECT_GT(removed, stop);
  EXPECT_GT(start, removed);
  EXPECT_GT(driver, start);
  EXPECT_FALSE(fs::exists(data + "/tool.exe"));
  // Both drivers again although a queue uses the driver's port; no queue made.
  EXPECT_EQ(CountSince(mark, "wmi Win32_PrinterDriver.AddPrinterDriver"), 1u);
  EXPECT_EQ(Queues(), (std::vector<std::u16string>{u"Office", u"Orvanta"}));
  sys::StopRunningServices();
}

}  // namespace installrunstest
