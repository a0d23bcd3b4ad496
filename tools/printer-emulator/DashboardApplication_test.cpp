// The dashboard over the USB stream: which requests it takes from the SOAP engine, what it serves
// and what its API paths report of a request.
#include "DashboardApplication.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "EmulatorTestSupport.h"
#include "PrinterModel.h"
#include "Scenario.h"
#include "testsupport/TestRoot.h"

namespace {

using emulator::AnswerDashboardRequest;

// A response cut into its status number, its header block and its body, so that a test can check
// each by itself.
struct Parsed {
  int status = 0;
  std::string head;
  std::string body;
};

// Cuts at the first blank line, so a body with blank lines of its own stays whole. Without one,
// the entire text counts as head and the body is empty.
Parsed Split(const std::string& reply) {
  Parsed p;
  const std::size_t end = reply.find("\r\n\r\n");
  p.head = reply.substr(0, end);
  p.body = end == std::string::npos ? std::string() : reply.substr(end + 4);
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at position 9.
  // stoi throws if no number stands there, which fails the test.
  p.status = std::stoi(reply.substr(9, 3));
  return p;
}

TEST(DashboardApplication, SoapContentTypesStayWithTheSoapEngine) {
  // The cases cover mixed letter case, a parameter after the type and an empty value. A
  // multipart/form-data type must not be taken for SOAP although multipart/related is.
  const std::pair<const char*, bool> cases[] = {
      {"application/soap+xml; charset=utf-8", true},
      {"Application/SOAP+XML", true},
      {"text/xml", true},
      {"multipart/related; type=\"application/xop+xml\"", true},
      {"application/dime", true},
      {"", false},
      {"multipart/form-data; boundary=x", false},
      {"application/json", false},
      {"application/x-www-form-urlencoded", false},
  };
  for (const auto& [type, soap] : cases) EXPECT_EQ(emulator::IsSoapContentType(type), soap) << type;
}

struct PageCase {
  const char* request;
  int status;
  const char* contentType;  // "" for none
  const char* bodyHolds;    // "" for none
};

TEST(DashboardApplication, ServesPagesFilesAndMethods) {
  emulator::PrinterModel model(emulator::DefaultScenario(), testsupport::MakeTempFolder("dashboard"));
  // The table covers both sides of the method check: PUT on a page gives 405, while DELETE and
  // PATCH under "/api/" give 200 and are named in the JSON. The query on "/index.html" must not
  // change the page, and the picture is recognised by the first four bytes of the PNG signature.
  const PageCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:80\r\n\r\n", 200, "text/html", "href=\"css/dashboard.css\""},
      {"GET /index.html?lang=de HTTP/1.1\r\n\r\n", 200, "text/html", "src=\"js/dashboard.js\""},
      {"GET /form.html HTTP/1.1\r\n\r\n", 200, "text/html", "enctype=\"multipart/form-data\""},
      {"GET /status.json HTTP/1.1\r\n\r\n", 200, "application/json", "\"model\""},
      {"GET /js/dashboard.js HTTP/1.1\r\n\r\n", 200, "application/javascript", "status.json"},
      {"GET /css/dashboard.css HTTP/1.1\r\n\r\n", 200, "text/css", "font-family"},
      {"GET /images/printer.png HTTP/1.1\r\n\r\n", 200, "image/png", "\x89PNG"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", 200, "image/x-icon", ""},
      {"GET /nothing HTTP/1.1\r\n\r\n", 404, "text/plain", ""},
      {"HEAD /index.html HTTP/1.1\r\n\r\n", 200, "text/html", ""},
      {"OPTIONS /index.html HTTP/1.1\r\n\r\n", 204, "", ""},
      {"PUT /index.html HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405, "text/plain", ""},
      {"DELETE /api/printer/job HTTP/1.1\r\n\r\n", 200, "application/json", "\"DELETE\""},
      {"PATCH /api/printer/settings HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 200, "application/json", "\"PATCH\""},
      {"not a request", 400, "text/plain", ""},
  };
  for (const PageCase& c : cases) {
    // Adds the request text to any failure message, as the checks inside the loop share the same
    // lines.
    SCOPED_TRACE(c.request);
    const Parsed p = Split(AnswerDashboardRequest(c.request, model).reply);
    EXPECT_EQ(p.status, c.status);
    // An empty contentType skips the check; it does not prove that the header is absent.
    if (*c.contentType) {
      EXPECT_NE(p.head.find(std::string("Content-Type: ") + c.contentType), std::string::npos) << p.head;
    }
    // Searching for "" succeeds at position 0 of any body, so rows with an empty bodyHolds check
    // only status and type.
    EXPECT_NE(p.body.find(c.bodyHolds), std::string::npos);
  }
  // HEAD: no body, and a length that says so (the USB stream frames a message by its length).
  const Parsed head = Split(AnswerDashboardRequest("HEAD /images/printer.png HTTP/1.1\r\n\r\n", model).reply);
  EXPECT_TRUE(head.body.empty());
  EXPECT_NE(head.head.find("Content-Length: 0"), std::string::npos) << head.head;
  const auto size = emulator::DashboardImage().size();
  // The bounds are 245760 and 278528 bytes, on either side of the 262848 bytes of raw pixels, so a
  // picture that compressed well would fail.
  EXPECT_GT(size, 240u * 1024);
  EXPECT_LT(size, 272u * 1024);
}

TEST(DashboardApplication, StylesheetIsGzippedOnlyWhenAccepted) {
  emulator::PrinterModel model(emulator::DefaultScenario(), testsupport::MakeTempFolder("dashboard"));
  const Parsed zipped = Split(
      AnswerDashboardRequest("GET /css/dashboard.css HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\n\r\n", model).reply);
  EXPECT_NE(zipped.head.find("Content-Encoding: gzip"), std::string::npos);
  // Compares the unpacked text rather than the compressed bytes, which may differ from one zlib
  // release to another.
  EXPECT_EQ(emulatortest::Gunzip(zipped.body), emulator::DashboardStylesheet());
  const Parsed plain = Split(AnswerDashboardRequest("GET /css/dashboard.css HTTP/1.1\r\n\r\n", model).reply);
  EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos);
  EXPECT_EQ(plain.body, emulator::DashboardStylesheet());
}

TEST(DashboardApplication, ApiPathsReportWhatArrivedInOrder) {
  emulator::PrinterModel model(emulator::DefaultScenario(), testsupport::MakeTempFolder("dashboard"));
  // The field "b" comes before "a" with a file between them, so a result sorted by name would fail
  // the check on the fields. The boundary mixes upper and lower case, which shows that its value
  // is not lowered along with header names.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nsecond name first\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"c.bin\"\r\nContent-Type: "
      "application/octet-stream\r\n\r\n\x01\x02\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n";
  // The length is computed from the body, because the parser takes exactly that many bytes and
  // refuses a request that has fewer.
  const std::string request =
      "POST /api/printer/runTest.php?x=1 HTTP/1.1\r\nHost: localhost:80\r\nContent-Type: "
      "multipart/form-data; boundary=XyZ\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const emulator::DashboardAnswer answer = AnswerDashboardRequest(request, model);
  // The operation drops the query, while the target keeps it.
  EXPECT_EQ(answer.operation, "POST /api/printer/runTest.php");
  EXPECT_EQ(answer.members["target"], "/api/printer/runTest.php?x=1");
  const nlohmann::json j = nlohmann::json::parse(Split(answer.reply).body);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["target"], "/api/printer/runTest.php?x=1");
  EXPECT_EQ(j["boundary"], "XyZ");
  EXPECT_EQ(j["multipartValid"], true);
  EXPECT_EQ(j["fields"], nlohmann::json::parse(R"([["b","second name first"],["a","1"]])"));
  ASSERT_EQ(j["files"].size(), 1u);
  EXPECT_EQ(j["files"][0]["filename"], "c.bin");
  EXPECT_EQ(j["files"][0]["size"], 2);
  // The two content bytes 1 and 2 become two hex digits each.
  EXPECT_EQ(j["files"][0]["hex"], "0102");
  // Header names are reported in the letter case in which they arrived.
  EXPECT_EQ(j["headers"][0], nlohmann::json::parse(R"(["Host","localhost:80"])"));

  // One valid body, then one for each of three faults: no delimiter after the content, no
  // delimiter at the start, and a part header without a colon.
  const std::pair<const char*, bool> bodies[] = {
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", false},
      {"garbage", false},
      {"--XyZ\r\nno colon\r\n\r\nv\r\n--XyZ--", false},
  };
  for (const auto& [text, valid] : bodies) {
    std::vector<emulator::FormItem> items;
    EXPECT_EQ(emulator::ParseMultipartBody(text, "XyZ", items), valid) << text;
  }
}

}  // namespace
