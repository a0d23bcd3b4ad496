// A printer's dashboard opened in headless Chromium at its proxy address, as a user opens it from
// the landing page: every file of the page through the proxy and the monitor's relay to the
// printer emulator over USB, the page's script reading the printer's status and posting a form
// with a file; with the relay gone, the proxy's error page.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Chromium_testhelper.h"
#include "EmulatorTestSupport.h"
#include "ForwardingTimeouts.h"
#include "HttpReverseProxy.h"
#include "Journal.h"
#include "RelayedPrinter_testhelper.h"
#include "net/LoopbackSocket_testhelper.h"
#include "testsupport/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using browsertest::OutputFolder;
using browsertest::RunChromium;
using browsertest::SampledColours;
using usb_web_proxy::BackendTarget;
using usb_web_proxy::HttpReverseProxy;

// Header names are compared without regard to case and the first match wins; a missing header
// gives "(none)", so a comparison fails with a readable text.
std::string HeaderOf(const emulator::JournalEntry& entry, const std::string& name) {
  for (const auto& h : entry.members["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  return "(none)";
}

class DashboardInBrowser : public ::testing::Test {
 protected:
  // The port in both addresses is the one Start reports, since the proxy is given a range and not
  // just 8631.
  void SetUp() override {
    proxy_ = std::make_unique<HttpReverseProxy>(
        emulatortest::TestAddress(), 8631,
        BackendTarget{"C1A234", "localhost", relayed_.relay->GetPort(), 80, "\\\\?\\USB#VID_0F3E&PID_0100#C1A234"},
        HttpReverseProxy::PortRange{8631, 8730}, usb_web_proxy::SelectBackendPort);
    const auto started = proxy_->Start();
    ASSERT_TRUE(started.ok);
    url_ = "http://C1A234.localhost:" + std::to_string(started.port) + "/";
    // Browsers lower-case the host of a URL, so a page opened at C1A234.localhost sends its Origin
    // with c1a234.localhost.
    origin_ = "http://c1a234.localhost:" + std::to_string(started.port);
  }

  // Declared before proxy_, so the relay exists when SetUp reads its port and is destroyed only
  // after the proxy that forwards to it.
  monitortest::RelayedPrinter relayed_;
  std::unique_ptr<HttpReverseProxy> proxy_;
  std::string url_;
  std::string origin_;
};

TEST_F(DashboardInBrowser, RendersThePrintersDashboardThroughTheProxy) {
  const std::string dom = RunChromium(url_, {"--dump-dom"});
  EXPECT_NE(dom.find("CX-7 Card Printer"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("Status: CX-7 Card Printer"), std::string::npos) << "the script read /status.json";
  EXPECT_NE(dom.find("Posted: note, files 1"), std::string::npos) << "the script's form arrived";

  emulator::Journal& journal = relayed_.printer.Log();
  for (const char* file : {"GET /", "GET /css/dashboard.css", "GET /js/dashboard.js", "GET /images/printer.png",
                           "GET /status.json", "POST /api/printer/printTestCard.php"}) {
    SCOPED_TRACE(file);
    // Exactly one entry holds only while the page has been loaded once, so the journal is read
    // before the screenshot run below loads it again.
    const auto entries = journal.Entries(file);
    ASSERT_EQ(entries.size(), 1u) << "one frame per file";
    // The printer sees the backend's name and port as Host, not the proxy address the browser
    // used; the Origin checked below arrives as the browser sent it.
    EXPECT_EQ(HeaderOf(entries[0], "Host"), "localhost:80");
  }
  const auto post = journal.Entries("POST /api/printer/printTestCard.php");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(HeaderOf(post[0], "Origin"), origin_);
  // The browser makes up the boundary for each form, so only the text before it can be compared.
  EXPECT_NE(HeaderOf(post[0], "Content-Type").find("multipart/form-data; boundary="), std::string::npos);

  const fs::path shot = OutputFolder() / "dashboard.png";
  // A picture left by an earlier run would satisfy the exists check even if Chromium wrote
  // nothing.
  fs::remove(shot);
  RunChromium(url_, {"--screenshot=" + shot.string()});
  ASSERT_TRUE(fs::exists(shot)) << shot;
  // SampledColours gives 0 for an unreadable picture and stops at 64, so this asks for at least 9
  // distinct colours in the sample.
  EXPECT_GT(SampledColours(shot), 8) << "the screenshot is blank";
}

TEST_F(DashboardInBrowser, WithTheRelayGoneTheErrorPageRenders) {
  nettest::UnansweredPort nobody;
  // The proxy is already running and keeps its own port, so url_ stays valid; only the relay port
  // it forwards to changes.
  proxy_->SetSimpleCommPort(nobody.Port());
  const std::string dom = RunChromium(url_, {"--dump-dom"});
  EXPECT_NE(dom.find("Printer Unreachable"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("<h1>503</h1>"), std::string::npos);
  const fs::path shot = OutputFolder() / "unreachable.png";
  fs::remove(shot);
  RunChromium(url_, {"--screenshot=" + shot.string()});
  ASSERT_TRUE(fs::exists(shot)) << shot;
  // The bar is lower than for the dashboard: two sampled colours are enough to tell the page from
  // a blank one, which gives 1.
  EXPECT_GT(SampledColours(shot), 1) << "the screenshot is blank";
}

}  // namespace
