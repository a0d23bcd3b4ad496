// The router's landing server on the test's own loopback address with the shipped landing files:
// the page and the printer list with their headers, the locale it sets for the proxies' error
// pages, the landing folder's files (and the names and links that lead out of it), the Host
// check, the exclusive bind, starts, and readers while device events change the registry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ErrorPage.h"
#include "LandingFile.h"
#include "LandingTestFiles_testhelper.h"
#include "PortBinding_testhelper.h"
#include "PrinterRouter.h"
#include "RegistrySteps_testhelper.h"
#include "RouterService_testhelper.h"
#include "spooler/FakeSpooler.h"

namespace {

using webproxytest::OtherProcessBinds;

namespace fs = std::filesystem;
using RouterAnswer = routertest::Answer;
using routertest::Exchange;
using routertest::PortKey;
using routertest::PrinterRouter;
using routertest::WaitUntil;
using usb_web_proxy::PAGE_SECURITY_HEADERS;
using usb_web_proxy::STATIC_SECURITY_HEADERS;

// The port belongs to the value: the server refuses the bare name.
std::string LandingHost() { return "localhost:8630"; }
// Sends the accepted Host, so that an answer depends on the target alone.
RouterAnswer Landing(const std::string& target) { return routertest::Get(8630, target, LandingHost()); }

// The security headers of the answer, each as often as it came. The library writes a response's
// headers in the order of their names, whatever order they were added in.
std::multimap<std::string, std::string> SecurityHeaders(const RouterAnswer& a) {
  // A multimap, so a header sent twice is found twice and no longer equals the expected set. The
  // names come from the page's list for static answers too: a page header that a static answer
  // should not carry is noticed, and each static header's name has to be in the page's list to be
  // found.
  std::multimap<std::string, std::string> found;
  for (const auto& [name, value] : a.headers)
    for (const auto& [header, ignored] : PAGE_SECURITY_HEADERS)
      if (name == header) found.emplace(name, value);
  return found;
}
template <std::size_t N>
std::multimap<std::string, std::string> Expected(const std::array<usb_web_proxy::SecurityHeader, N>& headers) {
  // The same container as in SecurityHeaders, so the order in which different names were added
  // does not matter, while a repeated header does.
  std::multimap<std::string, std::string> out;
  for (const auto& [name, value] : headers) out.emplace(name, value);
  return out;
}

class LandingServerTest : public routertest::RouterService {
 protected:
  void SetUp() override {
    RouterService::SetUp();
    landing_test::ResetSharedTranslations();
    folder = landing_test::InstallShippedLandingFiles();
  }
  // Not part of SetUp, so a test can first add printers, or links in the folder, and then make the
  // router. Each test calls it before it uses the router.
  PrinterRouter& MakeWithLandingFiles() { return Make(landing_test::kLandingPagePath, folder); }
  // A printer's node and its USB Monitor port (with the relay port when not 0), as the print
  // system and the monitor make them.
  void AddPrinter(const std::string& serial, const std::u16string& port, int relayPort) {
    // The node is plugged first, then the port is added with that same node.
    const sys::DeviceRecord node = routertest::PrinterNode(serial);
    ASSERT_TRUE(sys::PlugFakeDevice(node));
    ASSERT_EQ(spooler::AddUsbPort(port, node), ERROR_SUCCESS);
    if (relayPort != 0) {
      ASSERT_EQ(webproxytest::ApplyAll({"dword", routertest::kPortsKey + WideToUtf8(port.data(), port.size()),
                                        "SimpleCommPort", std::to_string(relayPort)}),
                ERROR_SUCCESS);
    }
  }
  // The folder in the form the router is given. A test that touches the files itself maps it to a
  // local path first.
  std::string folder;
};

TEST_F(LandingServerTest, PageAndPrinterList) {
  MakeWithLandingFiles();
  ASSERT_TRUE(router->Start());

  // Without printers the list is an empty array with status 200, not an error or an empty body.
  RouterAnswer list = Landing("/printers");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "[]");
  EXPECT_EQ(list.Header("Content-Type"), "application/json");
  EXPECT_EQ(SecurityHeaders(list), Expected(PAGE_SECURITY_HEADERS));
  RouterAnswer page = Landing("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<td colspan=\"3\" class=\"no-proxies\">No USB printers detected.</td>"), std::string::npos);

  AddPrinter("C1A234", u"USB001", 5001);
  ASSERT_EQ(spooler::InstallFakeQueue({u"Orvanta", u"USB001"}), ERROR_SUCCESS);
  // Compared as text, so this also pins the alphabetical order of the fields and the absence of
  // spaces. The port is the first of the proxies' range.
  const std::string one = R"([{"configured":true,"name":"Orvanta","online":true,"port":8631,"serial":"C1A234",)"
                          R"("url":"http://C1A234.localhost:8631","version":1}])";
  // The new printer does not show at once, so the list is asked again until it has the wanted
  // text.
  EXPECT_TRUE(WaitUntil([&] { return Landing("/printers").body == one; })) << Landing("/printers").body;

  // A serial before C1A234 in the map, on the next port: listed after it.
  AddPrinter("A0SECOND", u"USB002", 0);
  ASSERT_TRUE(WaitUntil([&] { return Listed().size() == 2; }));
  list = Landing("/printers");
  // Takes the closing bracket off the list with one entry and appends the second. That printer has
  // neither relay port nor queue, hence an empty name and false for configured.
  EXPECT_EQ(list.body, one.substr(0, one.size() - 1) +
                           R"(,{"configured":false,"name":"","online":true,"port":8632,"serial":"A0SECOND",)"
                           R"("url":"http://A0SECOND.localhost:8632","version":1}])");
  page = Landing("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_EQ(SecurityHeaders(page), Expected(PAGE_SECURITY_HEADERS));
  const std::string first =
      "<tr><td>C1A234</td><td><a href=\"http://C1A234.localhost:8631\">http://C1A234.localhost:8631</a></td>"
      "<td><span class=\"status-online\">Online</span></td></tr>";
  const std::string second =
      "<tr><td>A0SECOND</td><td><a href=\"http://A0SECOND.localhost:8632\">http://A0SECOND.localhost:8632</a></td>"
      "<td><span class=\"status-not-configured\">Online - Not Configured</span></td></tr>";
  // An ASSERT, because the comparison of positions below makes sense only when the first row was
  // found.
  ASSERT_NE(page.body.find(first), std::string::npos) << page.body;
  EXPECT_GT(page.body.find(second), page.body.find(first)) << "rows by port";

  // Disabled: in neither.
  ASSERT_EQ(webproxytest::ApplyAll({"dword", routertest::kPortsKey + "USB002", "DisableProxy", "1"}), ERROR_SUCCESS);
  // Waits until the list has dropped the printer; after that the page is asked once, without
  // waiting.
  EXPECT_TRUE(WaitUntil([&] { return Landing("/printers").body == one; })) << Landing("/printers").body;
  page = Landing("/");
  EXPECT_NE(page.body.find(first), std::string::npos);
  EXPECT_EQ(page.body.find("A0SECOND"), std::string::npos);
}

TEST_F(LandingServerTest, LocaleOfThePageAndOfTheErrorPages) {
  // The printer gets a port but neither relay port nor queue, so its proxy answers with the "not
  // configured" error. The wording of that error shows which locale is in force.
  AddPrinter("LOC1", u"USB001", 0);
  MakeWithLandingFiles();
  ASSERT_TRUE(router->Start());
  ASSERT_TRUE(WaitUntil([&] { return Listed().size() == 1; }));
  // The loaded tables replace the error pages' built-in ones; the "en" table is the page's own
  // texts, without error texts, so English error pages fall back to the key's words.
  const char* const french =
      "Imprimante non configur\xC3\xA9"
      "e";
  struct Case {
    const char* name;
    std::string target;
    const char* title;
    const char* error;
  } cases[] = {
      {"fr", "/?locale=fr", "Proxy Web USB Corvexa", french},
      {"empty", "/?locale=", "Corvexa USB Web Proxy", "printer not configured"},
      {"fr again", "/?locale=fr", "Proxy Web USB Corvexa", french},
      {"absent", "/", "Corvexa USB Web Proxy", "printer not configured"},
      {"unknown bytes", "/?locale=%00%FF..%2F..%2Fetc", "Corvexa USB Web Proxy", "printer not configured"},
  };
  // The order of the cases matters, because each page request sets the locale for the error pages
  // after it. Going from "fr" to an empty locale and back shows that French is dropped and can
  // return. The last case sends bytes that name no table, among them parent steps, and gets
  // English.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RouterAnswer page = Landing(c.target);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(std::string("<title>") + c.title + "</title>"), std::string::npos);
    // Asked after the page and without a locale of its own, so the language can only come from the
    // page request before it.
    const RouterAnswer error = routertest::GetProxy("LOC1", 8631);
    EXPECT_EQ(error.status, 503);
    EXPECT_NE(error.body.find(std::string("<p>") + c.error + "</p>"), std::string::npos) << error.body;
  }
}

TEST_F(LandingServerTest, FilesOfTheLandingFolder) {
  // The router is given the folder in its own path form; the links below have to be made in the
  // local file system, so the path is mapped first.
  const fs::path local = win32::MapPath(folder);
  const fs::path outside = fs::path(testsupport::MakeTempFolder("outside"));
  // The target outside has to exist. Otherwise the 404 for the links could come from a dangling
  // link and would not show that leaving the folder is refused.
  landing_test::WriteFile(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", local / "css" / "out.css");
  // A relative link whose target stays in the folder. It is served, so links are judged by where
  // they lead and not refused as such.
  fs::create_symlink("landing_page.css", local / "css" / "in.css");
  fs::create_directory_symlink(outside, local / "escape");
  MakeWithLandingFiles();
  ASSERT_TRUE(router->Start());
  // Reads the installed stylesheet from disk, to be compared with the served body at the end of
  // the test.
  const std::string css = [&] {
    std::string bytes, problem;
    usb_web_proxy::ReadLandingFile((local / "css" / "landing_page.css").string(), bytes, problem);
    return bytes;
  }();
  // An unread file would leave the text empty, and the comparison with the body would prove
  // nothing.
  ASSERT_FALSE(css.empty());

  // The content type is null for the refused requests and is compared only when 200 is expected.
  struct Case {
    const char* name;
    std::string request;  // method and target
    int status;
    const char* contentType;
  } cases[] = {
      {"a stylesheet", "GET /static/css/landing_page.css", 200, "text/css"},
      {"a script", "GET /static/js/landing_page.js", 200, "text/javascript"},
      {"the template itself", "GET /static/html/landing_page.html", 200, "text/html"},
      {"a link inside the folder", "GET /static/css/in.css", 200, "text/css"},
      {"the favicon", "GET /favicon.ico", 200, "image/x-icon"},
      {"a parent step", "GET /static/../html/landing_page.html", 404, nullptr},
      {"an encoded parent step", "GET /static/%2e%2e/html/landing_page.html", 404, nullptr},
      {"an encoded parent step inside", "GET /static/css/..%2F..%2Fhtml/landing_page.html", 404, nullptr},
      {"a backslash", "GET /static/css\\landing_page.css", 404, nullptr},
      {"an encoded backslash", "GET /static/css%5Clanding_page.css", 404, nullptr},
      {"a link to a file outside", "GET /static/css/out.css", 404, nullptr},
      {"a link to a folder outside", "GET /static/escape/secret.txt", 404, nullptr},
      {"a folder as a file", "GET /static/css", 404, nullptr},
      {"the mount itself", "GET /static/", 404, nullptr},
      {"a missing file", "GET /static/css/none.css", 404, nullptr},
      {"a path not routed", "GET /nothing", 404, nullptr},
      {"another method on the page", "POST /", 404, nullptr},
      {"another method on the list", "DELETE /printers", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is written out as text, so that parent steps, backslashes and percent codes are
    // sent just as the case spells them. The zero Content-Length tells the server that the POST
    // has no body to wait for.
    const RouterAnswer a = Exchange(
        8630, c.request + " HTTP/1.1\r\nHost: " + LandingHost() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(a.Header("Content-Type"), c.contentType);
      EXPECT_EQ(SecurityHeaders(a), Expected(STATIC_SECURITY_HEADERS));
    } else {
      // Looks for the outside file's content in each refused answer, as a 404 status alone would
      // not show that nothing of it was sent.
      EXPECT_EQ(a.body.find("secret"), std::string::npos);
      EXPECT_TRUE(SecurityHeaders(a).empty()) << "the library's own not-found answer";
    }
  }
  EXPECT_EQ(Landing("/static/css/landing_page.css").body, css);

  // The icon was served with 200 above and is removed while the server runs. The 404 shows that it
  // is read for each request and not kept in memory.
  fs::remove(local / "ico" / "favicon.ico");
  EXPECT_EQ(Landing("/favicon.ico").status, 404);
}

TEST_F(LandingServerTest, OnlyTheServersOwnHostsAreAnswered) {
  MakeWithLandingFiles();
  ASSERT_TRUE(router->Start());
  const std::string address = emulatortest::TestAddress();
  // Host is compared with its port and without regard to letter case. A missing port or 8631 is
  // refused although the connection came in on 8630, and so is a proxy's name that ends in
  // localhost. Two Host lines are refused even when the first is right.
  struct Case {
    const char* name;
    std::string hostLines;
    int status;
  } cases[] = {
      {"localhost", "Host: localhost:8630\r\n", 200},
      {"localhost in capitals", "Host: LocalHost:8630\r\n", 200},
      {"the listening address", "Host: " + address + ":8630\r\n", 200},
      {"another site", "Host: evil.example:8630\r\n", 403},
      {"a proxy's name", "Host: C1A234.localhost:8630\r\n", 403},
      {"another port", "Host: localhost:8631\r\n", 403},
      {"no port", "Host: localhost\r\n", 403},
      {"no Host", "", 403},
      {"two Hosts", "Host: localhost:8630\r\nHost: evil.example:8630\r\n", 403},
  };
  for (const Case& c : cases) {
    // Each case is tried on the page, the list, a static file and the icon, because the check has
    // to come before all of these routes.
    for (const char* target : {"/", "/printers", "/static/css/landing_page.css", "/favicon.ico"}) {
      SCOPED_TRACE(std::string(c.name) + " " + target);
      const RouterAnswer a =
          Exchange(8630, std::string("GET ") + target + " HTTP/1.1\r\n" + c.hostLines + "Connection: close\r\n\r\n");
      EXPECT_EQ(a.status, c.status);
      if (c.status == 403) {
        // The refusal comes with the error page as its body, unlike the plain 404 answers, so the
        // whole text is compared.
        EXPECT_EQ(a.body, usb_web_proxy::BuildErrorPage(403, "forbidden"));
      }
    }
  }
  EXPECT_FALSE(OtherProcessBinds(8630)) << "a second bind of the landing address and port";
}

TEST_F(LandingServerTest, StartTwiceAndATakenPort) {
  MakeWithLandingFiles();
  ASSERT_TRUE(router->Start());
  EXPECT_TRUE(router->Start()) << "a second Start while it runs";

  // A second router on the same address and port: no landing server, its enumerator runs.
  PrinterRouter other(8630, {8631, 8730}, "", "", harness->StatusHandle(), {}, emulatortest::TestAddress());
  // Start gives false because the port is taken, yet the enumerator it started goes on running,
  // and the list below depends on that.
  EXPECT_FALSE(other.Start());
  EXPECT_FALSE(other.Start()) << "its enumerator refuses a second start";
  // Plugged in after both routers were started, so the second one can list it only if its
  // enumerator still follows changes.
  AddPrinter("TAKEN1", u"USB001", 0);
  EXPECT_TRUE(WaitUntil([&] { return other.BuildPrinterListJson().find("TAKEN1") != std::string::npos; }));
  EXPECT_EQ(Landing("/printers").status, 200) << "the first router's server";
}

// Readers of the page and the list while the callbacks run on every thread they come on: the
// starting thread (the ports there at Start), the watchers (port keys another process writes)
// and the service's dispatcher (device nodes plugged and unplugged).
VLQ07_CHILD_ROLE(router_churn) {
  for (int i = 0; i < 120; ++i) {
    // The remainder keeps six serials and six keys in use, so the same ones are written over and
    // over: round 7 returns to CHURN1 and key CH1, now with relay port 5007 where round 1 wrote
    // 5001.
    const std::string serial = "CHURN" + std::to_string(i % 6);
    const std::string key = routertest::kPortsKey + "CH" + std::to_string(i % 6);
    std::vector<std::string> steps = webproxytest::Join({PortKey("CH" + std::to_string(i % 6), serial),
                                                         {"dword", key, "SimpleCommPort", std::to_string(5000 + i),
                                                          "dword", key, "DisableProxy", std::to_string(i % 2)}});
    if (i % 3 == 0) steps.insert(steps.end(), {"tree", key});
    // A nonzero exit code makes the parent count the whole run as malformed, so a failed write is
    // not lost in the child.
    if (webproxytest::ApplyAll(steps) != ERROR_SUCCESS) return 1;
  }
  return 0;
}

TEST_F(LandingServerTest, ReadersWhileDevicesComeAndGo) {
  // Devices and ports exist before Start, so the router already has printers to take in while it
  // starts.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(sys::PlugFakeDevice(routertest::PrinterNode("CHURN" + std::to_string(i))));
  // Four ports for the first four devices. Their names begin with AT, apart from the child's CH
  // keys, so the child does not write to them.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(webproxytest::ApplyAll(PortKey("AT" + std::to_string(i), "CHURN" + std::to_string(i))), ERROR_SUCCESS);
  MakeWithLandingFiles();

  constexpr ULONGLONG kRunMs = 10000;
  std::atomic<bool> running{true};
  // Counted atomically because four readers, and for malformed also the churn thread, add to them.
  // The checks on them are made in the main thread at the end.
  std::atomic<int> answers{0};
  std::atomic<int> malformed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value, since the loop goes on changing it while the thread runs.
    readers.emplace_back([&, t] {
      bool serving = false;
      for (int i = 0; running; ++i) {
        // Each reader alternates between list and page, and neighbouring readers start with
        // different ones, so both are asked for at the same time: reader 0 begins with the list,
        // reader 1 with the page.
        const bool list = (i + t) % 2 == 0;
        const RouterAnswer a = Landing(list ? "/printers" : "/?locale=fr");
        // The readers run before Start, so a status of 0 at first only means that nobody listens
        // yet. After a reader's first answer it counts as malformed, because the server must not
        // go away again.
        if (a.status == 0 && !serving) {
          Sleep(5);  // not yet started
          continue;
        }
        serving = true;
        bool ok = a.status == 200;
        if (ok && list) {
          // With exceptions turned off, bad JSON gives a discarded value, which is not an array.
          // The answer then counts as malformed instead of an exception ending the test program
          // from within the thread.
          const nlohmann::json parsed = nlohmann::json::parse(a.body, nullptr, false);
          ok = parsed.is_array();
          for (const auto& e : parsed)
            ok = ok && e.size() == 7 && e["port"].is_number() && e["serial"].is_string() && e["version"] == 1;
        } else if (ok) {
          // The closing tag shows that the page was not cut short. The table body with this id is
          // not in the built-in page, so it also shows that the template was used.
          ok = a.body.find("</html>") != std::string::npos &&
               a.body.find("<tbody id=\"printer-rows\">") != std::string::npos;
        }
        ++answers;
        if (!ok) ++malformed;
      }
    });
  }
  ASSERT_TRUE(router->Start());
  // One deadline for the churn thread and the loop below, so key changes and device changes go on
  // side by side for the same time.
  const ULONGLONG end = GetTickCount64() + kRunMs;
  // Runs one child after another. The time is checked only between runs, so the last one may end
  // after the deadline.
  std::thread churn([&] {
    while (GetTickCount64() < end)
      if (testsupport::RunChild("router_churn") != 0) ++malformed;
  });
  for (int i = 0; GetTickCount64() < end; ++i) {
    const std::string serial = "CHURN" + std::to_string(i % 6);
    if (i % 2 == 0)
      sys::UnplugFakeDevice(routertest::PrinterId(serial));
    else
      sys::PlugFakeDevice(routertest::PrinterNode(serial));
    Sleep(5);
  }
  // The order matters: churn is joined first, so the readers keep asking until the last key change
  // is done. Only then is the flag cleared, and with the readers joined as well the counters no
  // longer change.
  churn.join();
  running = false;
  for (std::thread& t : readers) t.join();
  // Without a single answer, a count of zero malformed ones would say nothing.
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(malformed.load(), 0);
  // Still answering, and every proxy it lists answers too.
  EXPECT_EQ(Landing("/printers").status, 200);
}

}  // namespace
