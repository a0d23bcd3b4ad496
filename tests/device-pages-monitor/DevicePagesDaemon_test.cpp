// The device pages asked through the spooler daemon in a process of its own: the real language
// monitor loaded by the daemon answers the pages' bidi queries from printer emulators of this
// process, one on a Standard TCP/IP port and one plugged in as the USB printer on "USB001".
// The daemon runs on the real clock and the monitor waits seconds before a port's first status
// cycle: one case holds both printers, so that the daemon starts once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MonitorPrinters_testhelper.h"
#include "common/BidiPrinterInfo.h"
#include "spooler/SpoolerLink.h"
#include "ui/CardCountsPropertyPage.h"
#include "ui/DevicePages_testhelper.h"
#include "ui/HopperStatusPage.h"
#include "ui/PrinterStatusPage.h"
#include "win32/Clock.h"

extern char** environ;

namespace {

using namespace monitorpages;

constexpr char16_t kNetwork[] = u"Every Option";
constexpr char16_t kUsb[] = u"Six Hoppers USB";

// Polls (bounded, `seconds`) until the condition holds.
template <class Condition>
bool WithinSeconds(int seconds, Condition condition) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (condition()) return true;
    Sleep(10);
  }
  return condition();
}

class DevicePagesDaemon : public devicepages::DeviceSheetTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(InstallMonitorDriver());
    ASSERT_NO_FATAL_FAILURE(network_.Start(kNetwork, "ready_every_option.json", 0, false));
    ASSERT_NO_FATAL_FAILURE(usb_.Start(kUsb, "six_input_hoppers.json", 1, true));
    ASSERT_NO_FATAL_FAILURE(devicepages::RecordShellOpens());
    std::string program = testsupport::BinaryFolder() + "/vlq07-spooler";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&daemon_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(WithinSeconds(30, [] { return spooler::ReachSpooler() != nullptr; })) << "the daemon does not answer";
    // A port is ready once the monitor has had its printer's first status cycle, which it starts
    // seconds after the daemon opened the port (the ports open one after the other, the USB one
    // last): until then a query fails or answers a printer that is not ready. Both are asked at
    // once, each until it answers ready (bounded).
    const auto ready = [](const char16_t* queue) {
      return WithinSeconds(60, [queue] {
        CPrinterInfo info;
        return BidiGetPrinterInfo(queue, kOptionsPath, info) == S_OK && info.PrinterStatus == 2;
      });
    };
    bool usbReady = false;
    std::thread usbWait([&] { usbReady = ready(kUsb); });
    const bool networkReady = ready(kNetwork);
    usbWait.join();
    ASSERT_TRUE(networkReady) << "the network printer's port";
    ASSERT_TRUE(usbReady) << "the USB printer's port";
  }
  static void TearDownTestSuite() {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    network_.printer->Stop();
    usb_.printer->Stop();
  }

  // Adds the page for the queue and shows it: the page asks the printer.
  void Show(CDocPropertyPage& page, const std::u16string& queue) {
    ASSERT_EQ(Add(page, queue), S_OK);
    ASSERT_TRUE(Host().Show(Host().PageCount() - 1));
  }

  static inline MonitorPrinter network_, usb_;
  static inline pid_t daemon_ = -1;
};

TEST_F(DevicePagesDaemon, NetworkAndUsbPrintersAnswerThePagesThroughTheDaemon) {
  // The network printer with every option of the information list, line by line.
  CPrinterStatusPage networkStatus(Open(kNetwork), kNetwork);
  ASSERT_NO_FATAL_FAILURE(Show(networkStatus, kNetwork));
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Ready");
  EXPECT_EQ(devicepages::ShownIcon(Host().State(kStatusIcon), kStatusIcons), 172);
  EXPECT_EQ(Host().Text(kStatusPortText), u"Network - " + win32::Utf8ToUtf16(network_.address));
  const std::vector<std::u16string> expected = {
      u"Model: CX3 Direct",
      u"Serial Number: CX3-004217",
      u"Firmware Version: J6.12.4-0",
      u"Protocol: Version 2",
      u"Magnetic Stripe Option: JIS, JIS",
      u"Smart Card Option: Installed",
      u"Printer Barcode Reader Option: Installed",
      u"Obscure Black Panel: Installed",
      u"Duplex Option: Installed",
      u"Hopper: Multi-card hopper, Three input, Three output, Exception slot",
      u"Hopper: Multi-card hopper Firmware Version: MH1.2.0",
      u"Locking Option: Installed",
      u"Indent Option: Installed",
      u"Printhead: Installed",
      u"Rewritable Cards: Supported",
      u"Color Print Resolution (dpi): 600 x 300, 600 x 600",
      u"Monochrome Print Resolution (dpi): 600 x 600",
      u"Embosser: Installed",
      u"Embosser Firmware Version: E2.3.1",
      u"Laminator: L1, L2",
      u"Laminator Firmware Version: L4.4.0",
      u"Laminator Scanner Option: Installed",
      u"Laminator Impresser Option: Installed",
      u"Tactile Impress Option: Installed",
      u"Kiosk Option: Installed",
      // The monitor's colour profiles of a J6 firmware, without the one a 600 dpi direct-to-card
      // printer does not offer.
      u"Color Mode:TrueColor (ICC) | Vivid | Custom",
      u"Cloaking Option: Installed",
      u"Light Curing Module: Installed",
  };
  const std::vector<std::u16string> shown = Host().Items(kStatusInformationList);
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(shown[n], expected[n]) << "line " << n;

  // The USB printer: its status, its hoppers and its counters.
  CPrinterStatusPage usbStatus(Open(kUsb), kUsb);
  ASSERT_NO_FATAL_FAILURE(Show(usbStatus, kUsb));
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Ready");
  EXPECT_EQ(Host().Text(kStatusPortText), u"USB - PCD");
  const std::vector<std::u16string> usbLines = Host().Items(kStatusInformationList);
  ASSERT_GE(usbLines.size(), 3u);
  EXPECT_EQ(usbLines[0], u"Model: CX7 Retransfer");
  EXPECT_EQ(usbLines[2], u"Firmware Version: Q7.19.2-0");
  CHopperStatusPage hoppers(Open(kUsb), kUsb);
  ASSERT_NO_FATAL_FAILURE(Show(hoppers, kUsb));
  EXPECT_EQ(Host().Items(kHopperList), (std::vector<std::u16string>{u"1", u"2", u"3", u"4", u"5", u"6", u"Exception"}));
  EXPECT_EQ(Host().Text(kHopperTypeText), u"Input");
  EXPECT_EQ(Host().Text(kHopperStateText), u"Empty");
  EXPECT_EQ(devicepages::ShownIcon(Host().State(kHopperIcon), {172, 175}), 175);
  CCardCountsPropertyPage counts(Open(kUsb), kUsb, 0);
  ASSERT_NO_FATAL_FAILURE(Show(counts, kUsb));
  EXPECT_EQ(Host().Items(kCountsHopperSelector),
            (std::vector<std::u16string>{u"All", u"1", u"2", u"3", u"4", u"5", u"6", u"Exception"}));
  EXPECT_EQ(Host().Text(kCountsCompletedCurrent), u"0");
  EXPECT_EQ(Host().Text(kCountsPickedCurrent), u"0");
}

}  // namespace
