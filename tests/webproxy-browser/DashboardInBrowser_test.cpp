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

#include "EmulatorTestSupport.h"
#include "ForwardingTimeouts.h"
#include "HttpReverseProxy.h"
#include "Journal.h"
#include "RelayedPrinter_testhelper.h"
#include "net/LoopbackSocket_testhelper.h"
#include "testsupport/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using usb_web_proxy::BackendTarget;
using usb_web_proxy::HttpReverseProxy;

// The test's own folder for what the browser leaves: build/<preset>/test-output/<test name>/.
fs::path OutputFolder() { return testsupport::TestOutputFolder(); }

// Runs headless Chromium on the URL with a fresh profile, every name under .localhost mapped to
// the test's address and every other name unresolvable; gives what it printed on its standard
// output (the DOM with --dump-dom).
std::string RunChromium(const std::string& url, const std::vector<std::string>& extra) {
  const std::string profile = testsupport::MakeTempFolder("chromium-profile");
  std::vector<std::string> args = {
      VLQ07_CHROMIUM,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profile,
      "--host-resolver-rules=MAP *.localhost " + emulatortest::TestAddress() + ", MAP * ~NOTFOUND",
      "--virtual-time-budget=10000",
      "--window-size=900,1200"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // root cannot use the sandbox
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char block[4096];
  for (ssize_t n; (n = ::read(out[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// How many distinct colours the screenshot holds in a sample of its pixels (a blank page: 1).
int SampledColours(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  std::vector<unsigned> seen;
  for (std::size_t i = 0; i + 2 < pixels.size() && seen.size() < 64; i += 3 * 997) {
    const unsigned c = pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2];
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  }
  return static_cast<int>(seen.size());
}

std::string HeaderOf(const emulator::JournalEntry& entry, const std::string& name) {
  for (const auto& h : entry.members["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  return "(none)";
}

class DashboardInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = std::make_unique<HttpReverseProxy>(
        emulatortest::TestAddress(), 8631,
        BackendTarget{"C1A234", "localhost", relayed_.relay->GetPort(), 80, "\\\\?\\USB#VID_0F3E&PID_0100#C1A234"},
        HttpReverseProxy::PortRange{8631, 8730}, usb_web_proxy::SelectBackendPort);
    const auto started = proxy_->Start();
    ASSERT_TRUE(started.ok);
    url_ = "http://C1A234.localhost:" + std::to_string(started.port) + "/";
    origin_ = "http://c1a234.localhost:" + std::to_string(started.port);
  }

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
    const auto entries = journal.Entries(file);
    ASSERT_EQ(entries.size(), 1u) << "one frame per file";
    EXPECT_EQ(HeaderOf(entries[0], "Host"), "localhost:80");
  }
  const auto post = journal.Entries("POST /api/printer/printTestCard.php");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(HeaderOf(post[0], "Origin"), origin_);
  EXPECT_NE(HeaderOf(post[0], "Content-Type").find("multipart/form-data; boundary="), std::string::npos);

  const fs::path shot = OutputFolder() / "dashboard.png";
  fs::remove(shot);
  RunChromium(url_, {"--screenshot=" + shot.string()});
  ASSERT_TRUE(fs::exists(shot)) << shot;
  EXPECT_GT(SampledColours(shot), 8) << "the screenshot is blank";
}

TEST_F(DashboardInBrowser, WithTheRelayGoneTheErrorPageRenders) {
  nettest::UnansweredPort nobody;
  proxy_->SetSimpleCommPort(nobody.Port());
  const std::string dom = RunChromium(url_, {"--dump-dom"});
  EXPECT_NE(dom.find("Printer Unreachable"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("<h1>503</h1>"), std::string::npos);
  const fs::path shot = OutputFolder() / "unreachable.png";
  fs::remove(shot);
  RunChromium(url_, {"--screenshot=" + shot.string()});
  ASSERT_TRUE(fs::exists(shot)) << shot;
  EXPECT_GT(SampledColours(shot), 1) << "the screenshot is blank";
}

}  // namespace
