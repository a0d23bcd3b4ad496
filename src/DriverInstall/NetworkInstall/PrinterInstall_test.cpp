// The printer install step over the print system and WMI: the port and queue of a network
// install, the properties dialog, a USB install that makes neither, a reinstall that makes no
// queue, the post-install choices stored first, and the forced driver installs of an upgrade.
#include "PrinterInstall.h"

#include <gtest/gtest.h>

#include "NetInstall_testhelper.h"
#include "TcpIpPortValue_testhelper.h"
#include "WmiSession.h"
#include "WmiSession_testhelper.h"
#include "common/files/DriverFiles.h"
#include "spooler/SpoolerStore.h"
#include "win32/FakeClock.h"
#include "win32/KnownFolders.h"
#include "win32/Profile.h"
#include "win32/WideText.h"

namespace printerinstalltest {

using netinstalltest::InstallDriverModule;
using netinstalltest::TestMedium;

std::u16string QueuePort(const std::u16string& queue) {
  spooler::PrinterRecord record;
  return spooler::SpoolerStore::GetPrinter(queue, record) == ERROR_SUCCESS ? record.ports : u"(no queue)";
}

std::string PortHost(const std::u16string& port) {
  return win32::Utf16ToUtf8(tcpipporttest::PortValue(port, u"HostName"));
}

int Setting(const char16_t* key) {
  return static_cast<int>(GetPrivateProfileIntW(u"Global", key, -1, GetPrinterSettingsFilePath().c_str()));
}

class PrinterInstallTest : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    // The installed driver is the medium's: the step leaves the driver packages alone.
    InstallDriverModule("5.1.3");
  }
  void TearDown() override {
    InstallDriverModule("");
    WmiSessionTest::TearDown();
  }

  // The step with a session of its own, as the runs make it.
  static bool Install(bool skipProperties, bool usb, const std::string& address, bool reinstall,
                      bool sampleCard = false, bool dashboard = false) {
    auto* session = new CWmiSession;
    const bool installed = InstallPrinter(session, skipProperties, usb, address, reinstall, sampleCard, dashboard);
    EXPECT_EQ(session->services, nullptr);
    delete session;
    return installed;
  }

  // The journal lines since `from` that begin with the text.
  static std::size_t CountSince(std::size_t from, const std::string& start) {
    const std::vector<std::string> journal = sys::ReadJournal();
    std::size_t n = 0;
    for (std::size_t i = from; i < journal.size(); ++i) n += journal[i].rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
  TestMedium medium_{"5.1.3"};
};

TEST_F(PrinterInstallTest, NetworkInstallsMakeThePortAndQueueAndTheirCopies) {
  std::size_t mark = sys::ReadJournal().size();
  ASSERT_TRUE(Install(true, false, "10.0.0.5", false));
  EXPECT_EQ(QueuePort(u"Orvanta"), u"VLQ07 Network Port");
  EXPECT_EQ(PortHost(u"VLQ07 Network Port"), "10.0.0.5");
  EXPECT_EQ(CountSince(mark, "printui /p"), 0u);
  // The post-install settings ran on the new queue: the dashboard shortcut is there.
  WCHAR desktop[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
  EXPECT_TRUE(std::filesystem::exists(win32::MapPath(std::u16string(desktop) + u"\\Printer Dashboard.LNK")));

  // Again, and without an address: the next free names, the host 0.0.0.0 and the properties
  // dialog of the new queue on its third tab.
  mark = sys::ReadJournal().size();
  ASSERT_TRUE(Install(false, false, "0.0.0.0", false));
  EXPECT_EQ(QueuePort(u"Orvanta (Copy 1)"), u"VLQ07 Network Port (Copy 1)");
  EXPECT_EQ(PortHost(u"VLQ07 Network Port (Copy 1)"), "0.0.0.0");
  EXPECT_EQ(CountSince(mark, "printui /p /n Orvanta (Copy 1) /t2"), 1u);
}

TEST_F(PrinterInstallTest, UsbAndReinstallMakeNoPortAndNoQueue) {
  // The settings file lies in the data folder, which the runs make before this step.
  std::filesystem::create_directories(
      std::filesystem::path(win32::MapPath(GetPrinterSettingsFilePath())).parent_path());
  const std::size_t mark = sys::ReadJournal().size();
  ASSERT_TRUE(Install(true, true, "", false, true, false));
  // The choices are stored before the flow.
  EXPECT_EQ(Setting(u"PrintSampleCard"), 1);
  EXPECT_EQ(Setting(u"DisplayDashboard"), 0);
  ASSERT_TRUE(Install(true, false, "0.0.0.0", true, false, true));
  EXPECT_EQ(Setting(u"PrintSampleCard"), 0);
  EXPECT_EQ(Setting(u"DisplayDashboard"), 1);
  EXPECT_EQ(CountSince(mark, "wmi Win32_TCPIPPrinterPort"), 0u);
  EXPECT_EQ(CountSince(mark, "wmi Win32_Printer "), 0u);
  EXPECT_EQ(QueuePort(u"Orvanta"), u"(no queue)");
  // An equal installed driver: the packages are not touched.
  EXPECT_EQ(CountSince(mark, "wmi Win32_PrinterDriver"), 0u);
  EXPECT_EQ(CountSince(mark, "pnputil"), 0u);
}

TEST_F(PrinterInstallTest, AnUpgradeInstallsTheDriverAgainThoughAQueueUsesItsPort) {
  AddQueue(u"Orvanta", u"VLQ07 Network Port");
  InstallDriverModule("5.1.2");
  std::size_t mark = sys::ReadJournal().size();
  // Not forced: the queue on the driver's port counts as the driver in place.
  RefreshDriverPackage(nullptr, cimv2, u"Orvanta", u"", false);
  EXPECT_EQ(CountSince(mark, "wmi Win32_PrinterDriver.AddPrinterDriver"), 0u);
  mark = sys::ReadJournal().size();
  ASSERT_TRUE(Install(true, false, "0.0.0.0", true));
  EXPECT_EQ(CountSince(mark, "wmi Win32_PrinterDriver.AddPrinterDriver"), 1u);
  EXPECT_EQ(CountSince(mark, "wmi Win32_Printer "), 0u);
  EXPECT_EQ(QueuePort(u"Orvanta (Copy 1)"), u"(no queue)");
}

TEST_F(PrinterInstallTest, ShowPrinterPropertiesOpensTheThirdTab) {
  AddQueue(u"Orvanta", u"VLQ07 Network Port");
  const std::size_t mark = sys::ReadJournal().size();
  EXPECT_TRUE(ShowPrinterProperties(u"Orvanta"));
  EXPECT_EQ(CountSince(mark, "printui /p /n Orvanta /t2"), 1u);
}

}  // namespace printerinstalltest
