// The shipped landing page in headless Chromium, served by the printer router with two printer
// emulators plugged in as USB printers on two USB ports, each with the monitor's relay: the page
// loads its stylesheet and script under its own policy, the script reads the printer list and
// fills the rows, and the links are the printers' proxy addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Chromium_testhelper.h"
#include "LandingTestFiles_testhelper.h"
#include "RegistrySteps_testhelper.h"
#include "RelayedPrinter_testhelper.h"
#include "RouterService_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

namespace fs = std::filesystem;
using routertest::WaitUntil;

// A printer emulator plugged in as a USB printer, its USB Monitor port naming the printer's node,
// and the monitor's relay of that port.
struct UsbPrinter {
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::unique_ptr<monitortest::UsbPort> port;
  std::unique_ptr<CSimpleCommServer> relay;

  UsbPrinter(const std::string& serial, const std::u16string& portName) {
    emulator::EmulatorOptions o;
    o.scenario.identity.options = {"TOVL2", "PrintEngineType2"};
    o.httpPort = -1;
    o.httpsPort = -1;
    o.usbSocket = testsupport::MakeTempFolder("browser") + "/usb.sock";
    o.usbPrinterSerial = serial;
    printer.Start(o);
    port = std::make_unique<monitortest::UsbPort>(o.usbSocket, portName);
    EXPECT_EQ(webproxytest::ApplyAll(routertest::PortKey(WideToUtf8(portName.data(), portName.size()), serial)),
              ERROR_SUCCESS);
    relay = std::make_unique<CSimpleCommServer>(port->name, port->executor);
    EXPECT_TRUE(relay->Start());
  }
  ~UsbPrinter() {
    port->Close();
    relay.reset();
    port.reset();
    printer.Stop();
  }
};

class LandingInBrowser : public routertest::RouterService {};

TEST_F(LandingInBrowser, ShippedPageListsTheUsbPrinters) {
  landing_test::ResetSharedTranslations();
  const std::string folder = landing_test::InstallShippedLandingFiles();
  UsbPrinter first("BRW1", u"USB001");
  UsbPrinter second("BRW2", u"USB002");
  Make(landing_test::kLandingPagePath, folder);
  ASSERT_TRUE(router->Start());
  ASSERT_TRUE(WaitUntil([&] {
    return router->BuildPrinterListJson().find(R"("configured":false)") == std::string::npos && Listed().size() == 2;
  })) << router->BuildPrinterListJson();

  trace::TraceCapture capture;
  // The landing address as the toolbox opens it.
  const std::string url = "http://localhost:8630/";
  const fs::path errors = browsertest::OutputFolder() / "chromium-stderr.txt";
  const std::string dom =
      browsertest::RunChromium(url, {"--dump-dom", "--enable-logging=stderr", "--v=0"}, errors.string());
  for (const char* link : {"<a href=\"http://BRW1.localhost:8631\">http://BRW1.localhost:8631</a>",
                           "<a href=\"http://BRW2.localhost:8632\">http://BRW2.localhost:8632</a>"})
    EXPECT_NE(dom.find(link), std::string::npos) << link << "\n" << dom.substr(0, 3000);
  EXPECT_NE(dom.find("<span class=\"status-online\">Online</span>"), std::string::npos);
  EXPECT_NE(dom.find("<title>Corvexa USB Web Proxy</title>"), std::string::npos);

  // What the page loaded, as the landing server saw it.
  EXPECT_TRUE(capture.Contains("landing server: file css/landing_page.css served"));
  EXPECT_TRUE(capture.Contains("landing server: file js/landing_page.js served"));
  EXPECT_TRUE(capture.Contains("landing server: printer list")) << "the script's read of /printers";
  std::ifstream in(errors);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str().find("Content Security Policy"), std::string::npos) << log.str();

  const fs::path shot = browsertest::OutputFolder() / "landing.png";
  fs::remove(shot);
  browsertest::RunChromium(url, {"--screenshot=" + shot.string()});
  ASSERT_TRUE(fs::exists(shot)) << shot;
  EXPECT_GT(browsertest::SampledColours(shot), 2) << "the screenshot is blank";
  Destroy();
}

}  // namespace
