// The printer router over the real USB device enumerator in a test service: port keys written by
// another process make, stop, start again and remove the printers' proxies on the ports of the
// rotation, and the published addresses follow; the printer emulator plugged in as a USB printer
// is reached through its proxy and the monitor's relay, and unplugging it shows it offline.
#include "PrinterRouter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FaultModes.h"
#include "Journal.h"
#include "RegistrySteps_testhelper.h"
#include "RelayedPrinter_testhelper.h"
#include "RouterService_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

using RouterAnswer = routertest::Answer;
using routertest::GetProxy;
using routertest::PortKey;
using routertest::PrinterRouter;
using routertest::PublishedUrl;
using routertest::WaitUntil;

std::string Serial(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "P%03d", n);
  return text;
}
// Zero-padded: the watcher announces new port keys in the order of their names.
std::string PortName(int n) {
  char text[12];
  std::snprintf(text, sizeof text, "RUSB%03d", n);
  return text;
}
std::string Url(const std::string& serial, int port) {
  return "http://" + serial + ".localhost:" + std::to_string(port);
}

// One step of a printer's life: registry words written by another process (or a change made
// here), then what the printer list and the published addresses hold.
struct Step {
  std::string what{};
  std::vector<std::string> words{};                          // written by another process
  std::function<void()> local{};                             // done here, before the words
  std::vector<std::pair<std::string, int>> listed{};         // serial -> port; 0: not listed
  std::vector<std::pair<std::string, std::string>> url{};    // serial -> "ProxyURL", "(none)": no value
  std::string trace{};                                       // a trace the step waits for first
  std::vector<std::tuple<std::string, int, int>> answers{};  // serial, port, its status; 0: refused
};

class PrinterRouterTest : public routertest::RouterService {};

TEST_F(PrinterRouterTest, ProxiesOfThePrintersAndTheirAddresses) {
  for (int n = 1; n <= 101; ++n) ASSERT_TRUE(sys::PlugFakeDevice(routertest::PrinterNode(Serial(n))));
  for (const char* s : {"A.B", "A B"}) ASSERT_TRUE(sys::PlugFakeDevice(routertest::PrinterNode(s)));
  PrinterRouter& r = Make();
  ASSERT_TRUE(r.Start());
  trace::TraceCapture capture;

  // One after another, so that the order of the ports is the order of the printers.
  std::vector<Step> steps = {
      {.what = "the first printer, before its relay port is known",
       .words = PortKey(PortName(1), Serial(1)),
       .listed = {{Serial(1), 8631}},
       .url = {{Serial(1), Url(Serial(1), 8631)}},
       .answers = {{Serial(1), 8631, 503}}},
      {.what = "DisableProxy 1: stopped, unlisted, no address",
       .words = {"dword", routertest::kPortsKey + PortName(1), "DisableProxy", "1"},
       .listed = {{Serial(1), 0}},
       .url = {{Serial(1), "(none)"}},
       .answers = {{Serial(1), 8631, 0}}},
      {.what = "DisableProxy 0: the same proxy on the same port (a new one would get 8632)",
       .words = {"dword", routertest::kPortsKey + PortName(1), "DisableProxy", "0"},
       .listed = {{Serial(1), 8631}},
       .url = {{Serial(1), Url(Serial(1), 8631)}},
       .answers = {{Serial(1), 8631, 503}}},
  };
  Step more{.what = "99 more printers: the rest of the range, in order"};
  for (int n = 2; n <= 100; ++n) {
    const std::vector<std::string> key = PortKey(PortName(n), Serial(n));
    more.words.insert(more.words.end(), key.begin(), key.end());
    more.listed.emplace_back(Serial(n), 8630 + n);
    more.url.emplace_back(Serial(n), Url(Serial(n), 8630 + n));
  }
  steps.push_back(more);
  const std::string stale = Url(Serial(101), 8700);
  const std::vector<Step> rest = {
      {.what = "the 101st printer: every port is taken, nothing is published",
       .words = PortKey(PortName(101), Serial(101)),
       .local = [&] { routertest::PublishUrl(Serial(101), stale); },
       .listed = {{Serial(101), 0}},
       .url = {{Serial(101), stale}},
       .trace = "printer P101: no proxy, no address published"},
      {.what = "DisableProxy 1 without a proxy still removes the address",
       .words = {"dword", routertest::kPortsKey + PortName(101), "DisableProxy", "1"},
       .url = {{Serial(101), "(none)"}},
       .trace = "printer P101: proxy disabled, but there is no proxy"},
      {.what = "DisableProxy 0 without a proxy only traces",
       .words = {"dword", routertest::kPortsKey + PortName(101), "DisableProxy", "0"},
       .local = [&] { routertest::PublishUrl(Serial(101), stale); },
       .url = {{Serial(101), stale}},
       .trace = "printer P101: proxy enabled, but there is no proxy"},
      {.what = "a port key removed for a serial without a proxy only removes the address",
       .words = {"tree", routertest::kPortsKey + PortName(101)},
       .url = {{Serial(101), "(none)"}}},
      {.what = "a removal frees 8635",
       .words = {"tree", routertest::kPortsKey + PortName(5)},
       .listed = {{Serial(5), 0}},
       .url = {{Serial(5), "(none)"}},
       .answers = {{Serial(5), 8635, 0}}},
      {.what = "the 101st printer again: the scan finds 8635",
       .words = PortKey(PortName(102), Serial(101)),
       .listed = {{Serial(101), 8635}},
       .url = {{Serial(101), Url(Serial(101), 8635)}},
       .answers = {{Serial(101), 8635, 503}}},
      {.what = "two more removals free 8636 and 8637",
       .words = {"tree", routertest::kPortsKey + PortName(6), "tree", routertest::kPortsKey + PortName(7)},
       .listed = {{Serial(6), 0}, {Serial(7), 0}},
       .url = {{Serial(6), "(none)"}, {Serial(7), "(none)"}}},
      {.what = "a serial with a dot gets a proxy and no address",
       .words = PortKey("RDOT", "A.B"),
       .listed = {{"A.B", 8636}},
       .url = {{"A.B", "(none)"}}},
      {.what = "a serial with a blank gets a proxy and no address",
       .words = PortKey("RBLANK", "A B"),
       .listed = {{"A B", 8637}},
       .url = {{"A B", "(none)"}}},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());

  std::map<std::string, int> model;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.local) step.local();
    ASSERT_EQ(testsupport::RunChild("registry_steps", step.words), 0);
    for (const auto& [serial, port] : step.listed) {
      if (port == 0)
        model.erase(serial);
      else
        model[serial] = port;
    }
    if (!step.trace.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return capture.Contains(step.trace); })) << step.trace;
    }
    EXPECT_TRUE(WaitUntil([&] { return Listed() == model; })) << r.BuildPrinterListJson();
    for (const auto& [serial, url] : step.url)
      EXPECT_TRUE(WaitUntil([&] { return PublishedUrl(serial) == url; })) << serial << ": " << PublishedUrl(serial);
    for (const auto& [serial, port, status] : step.answers) {
      const RouterAnswer a = GetProxy(serial, port);
      EXPECT_EQ(a.status, status) << serial << " on " << port;
      if (status == 503) {
        EXPECT_NE(a.body.find("Printer Not Configured"), std::string::npos);
      }
    }
    if (HasFailure()) break;
  }
  // The list gives the unpublishable serials no address either.
  EXPECT_EQ(Entry("A.B")["url"], "");
  EXPECT_EQ(Entry("A B")["url"], "");
}

// The printer emulator plugged in as a USB printer: its port key comes before its relay, so its
// proxy answers "not configured" until the monitor's relay publishes "SimpleCommPort", then
// forwards through it; unplugged, the printer is offline and its proxy says so; plugged again,
// it is online and reached again.
TEST_F(PrinterRouterTest, EmulatorAsUsbPrinterThroughItsProxy) {
  emulator::EmulatorOptions o;
  o.scenario.identity.options = {"TOVL2", "PrintEngineType2"};
  o.httpPort = -1;
  o.httpsPort = -1;
  o.usbSocket = testsupport::MakeTempFolder("router") + "/usb.sock";
  o.usbPrinterSerial = "ROUTE1";
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  printer.Start(o);
  auto port = std::make_unique<monitortest::UsbPort>(o.usbSocket, u"USBROUTE1");
  ASSERT_EQ(testsupport::RunChild("registry_steps", PortKey("USBROUTE1", "ROUTE1")), 0);

  PrinterRouter& r = Make();
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(WaitUntil([&] { return Listed() == std::map<std::string, int>{{"ROUTE1", 8631}}; }));
  EXPECT_EQ(Entry("ROUTE1")["configured"], false);
  EXPECT_EQ(Entry("ROUTE1")["online"], true);
  RouterAnswer a = GetProxy("ROUTE1", 8631);
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.body.find("Printer Not Configured"), std::string::npos);

  auto relay = std::make_unique<CSimpleCommServer>(port->name, port->executor);
  ASSERT_TRUE(relay->Start());
  ASSERT_TRUE(WaitUntil([&] { return Entry("ROUTE1")["configured"] == true; }));
  a = GetProxy("ROUTE1", 8631);
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("CX-7 Card Printer"), std::string::npos) << a.body.substr(0, 500);
  EXPECT_FALSE(printer.Log().Entries("GET /index.html").empty()) << "through the relay to the printer";

  std::string error;
  ASSERT_TRUE(printer.Faults().Set("usbUnplug", emulator::FaultMode{}, error)) << error;
  EXPECT_TRUE(WaitUntil([&] { return Entry("ROUTE1")["online"] == false; }));
  a = GetProxy("ROUTE1", 8631);
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.body.find("Printer Offline"), std::string::npos);

  printer.Faults().Clear("usbUnplug");
  EXPECT_TRUE(WaitUntil([&] { return Entry("ROUTE1")["online"] == true; }));
  // The USB port finds the device again on its own; until it does, requests fail.
  EXPECT_TRUE(WaitUntil([&] { return GetProxy("ROUTE1", 8631).status == 200; }));

  Destroy();
  port->Close();
  relay.reset();
  port.reset();
  printer.Stop();
}

TEST_F(PrinterRouterTest, InvalidRangesMakeNoProxy) {
  struct Case {
    const char* name;
    PrinterRouter::PortRange range;
  } cases[] = {
      {"first after last", {8731, 8730}},
      {"first below 1", {0, 8730}},
      {"last above 65535", {8631, 65536}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterRouter r(8630, c.range, "", "", harness->StatusHandle(), {}, emulatortest::TestAddress());
    EXPECT_EQ(r.CreateProxy({"C1A234", "localhost", 0, 80, "path"}, nullptr), 0);
    EXPECT_EQ(r.BuildPrinterListJson(), "[]");
  }
}

}  // namespace
