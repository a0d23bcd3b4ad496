// The read time-out and the printer's port of forwarded requests, as real requests reach a
// cpp-httplib server on 127.0.0.1 whose handler reads them through the ordered view (a POST
// through the route's content reader, as the proxy reads it) and answers what the rules chose.
#include "ForwardingTimeouts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RawRelayPeer_testhelper.h"
#include "UsbClient.h"
#include "common/SimpleCommHeader.h"

namespace {

using usb_web_proxy::ApplyBackendTimeouts;
using usb_web_proxy::BackendTarget;
using usb_web_proxy::GetJsonNumber;
using usb_web_proxy::MakeRequestView;
using usb_web_proxy::MakeUsbClient;
using usb_web_proxy::ParseJsonBody;
using usb_web_proxy::ParseUrlEncodedFields;
using usb_web_proxy::ReadRequestView;
using usb_web_proxy::RequestField;
using usb_web_proxy::RequestView;
using usb_web_proxy::SelectBackendPort;
using usb_web_proxy::SelectReadTimeoutSeconds;

// "<read time-out> <port>" for every request it receives.
class RuleServer {
 public:
  // The port is bound before the thread starts, so Port() is known when the constructor returns,
  // and a client that connects early waits in the socket's queue until the accept loop runs.
  RuleServer() {
    server_.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
      Answer(MakeRequestView(request), response);
    });
    server_.Post(
        ".*", [](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
          RequestView view;
          if (!ReadRequestView(request, reader, view)) {
            response.status = 400;
            return;
          }
          Answer(view, response);
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The loop has to end before the join can return, and the join has to come before server_ is
  // destroyed, since the thread uses it through this.
  ~RuleServer() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  // Compares the chosen port with 80 just as the proxy compares it with its target's port, so a
  // SOAP post counts as a changed port and gets the 300 s base: "300 9100".
  static void Answer(const RequestView& view, httplib::Response& response) {
    const std::uint16_t port = SelectBackendPort(*view.request);
    response.set_content(std::to_string(SelectReadTimeoutSeconds(view, port != 80)) + " " + std::to_string(port),
                         "text/plain");
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// kind decides which members Ask sends: the target alone, the body with its content type, or the
// items. The others stay empty in the row.
struct RuleCase {
  const char* name;
  enum { Get, Post, Multipart } kind;
  std::string target;
  std::string contentType;  // Post
  std::string body;         // Post
  httplib::MultipartFormDataItems items;
  std::string expected;  // "<seconds> <port>"
};

const char* kForm = "application/x-www-form-urlencoded";
const char* kJson = "application/json";

// Returns a failure as text, so that it shows up in the comparison next to the expected value. The
// test for a missing answer comes first because an empty result must not be dereferenced.
std::string Ask(RuleServer& server, const RuleCase& c) {
  httplib::Client client("127.0.0.1", server.Port());
  client.set_url_encode(false);  // the targets go as a browser sends them
  httplib::Result result = c.kind == RuleCase::Get    ? client.Get(c.target)
                           : c.kind == RuleCase::Post ? client.Post(c.target, c.body, c.contentType)
                                                      : client.Post(c.target, c.items);
  if (!result) return "no answer: " + httplib::to_string(result.error());
  if (result->status != 200) return "status " + std::to_string(result->status);
  return result->body;
}

void RunCases(const std::vector<RuleCase>& cases) {
  RuleServer server;
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const RuleCase& c : cases) EXPECT_EQ(Ask(server, c), c.expected) << c.name;
}

// The runTest rows fit seconds x count x 10 + 10: 60000 ms and 3 give 60 x 3 x 10 + 10 = 1810. A
// duration of 250000 ms is held to 120000, so one run gives 1210. Without JSON, 30 s and one run
// give 310.
TEST(ForwardingTimeouts, DashboardOperations) {
  // A prefix to which the form rows add their count and duration. There is no factor of ten here:
  // 5 loops of 30 s plus 10 give 160, and a count of 500 is held to 100, which gives 3010.
  const std::string troubleshooting = "SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Print";
  // The test card rows fit (300 + park time) x copies + 10. In JSON a park time of 25 is held to
  // 10, so four copies give 310 x 4 + 10 = 1250. In a form 0 is raised to 1 and gives 301 x 2 + 10
  // = 612, while "abc" adds nothing and gives 610.
  RunCases({
      {"GET of /index.html", RuleCase::Get, "/index.html", "", "", {}, "10 80"},
      {"SOAP post in any letter case", RuleCase::Post, "/", "Application/SOAP+XML", "<e/>", {}, "300 9100"},
      {"runTest Duration 60000, Count 3",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":60000,"Count":3})",
       {},
       "1810 80"},
      {"runTest testDuration as text 250000",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"testDuration":"250000"})",
       {},
       "1210 80"},
      {"runTest Count 0", RuleCase::Post, "/api/printer/runTest.php", kJson, R"({"Count":0})", {}, "10 80"},
      {"runTest with no JSON", RuleCase::Post, "/api/printer/runTest.php", kJson, "Duration=5", {}, "310 80"},
      {"troubleshooting LoopCount 5, Duration 30000",
       RuleCase::Post,
       "/",
       kForm,
       troubleshooting + "&LoopCount=5&Duration=30000",
       {},
       "160 80"},
      {"troubleshooting Count 500",
       RuleCase::Post,
       "/",
       kForm,
       troubleshooting + "&Count=500&Duration=30000",
       {},
       "3010 80"},
      {"cleaning", RuleCase::Post, "/", kForm, "SelectedMenu=Maintenance&SelectedSubmenuName=Cleaning", {}, "300 80"},
      {"log retrieval", RuleCase::Get, "/api/printer/retrieveLog.php", "", "", {}, "300 80"},
      {"activity log",
       RuleCase::Get,
       "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Activity%20Log",
       "",
       "",
       {},
       "300 80"},
      {"test card JSON park 25, copies 4",
       RuleCase::Post,
       "/api/printer/printTestCard.php",
       kJson,
       R"({"smartCardParkTime":25,"copies":4})",
       {},
       "1250 80"},
      {"test card form park 0, copies 2",
       RuleCase::Get,
       "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Card&park_time=0&copies=2",
       "",
       "",
       {},
       "612 80"},
      {"test card form park abc",
       RuleCase::Get,
       "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Card&park_time=abc&copies=2",
       "",
       "",
       {},
       "610 80"},
      {"test card form as POST: the test card rule, not the tests' rule",
       RuleCase::Post,
       "/",
       kForm,
       "SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Card&Duration=30000&park_time=5",
       {},
       "315 80"},
  });
}

// A later field of the form overrides an earlier one, in the order the browser sent them, from
// the query, an urlencoded body or a multipart body alike.
TEST(ForwardingTimeouts, FormFieldsCountInTheOrderSent) {
  const std::string fields = "SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Print&Duration=30000";
  // The empty file name and content type make these plain form fields. LoopCount and Count both
  // hold "Count" in their names, so they set the same value and the one read last wins.
  httplib::MultipartFormDataItems items = {{"SelectedMenu", "TroubleShooting", "", ""},
                                           {"SelectedSubmenuName", "Test Print", "", ""},
                                           {"Duration", "30000", "", ""},
                                           {"LoopCount", "5", "", ""},
                                           {"Count", "500", "", ""}};
  httplib::MultipartFormDataItems reversed = items;
  // Puts Count before LoopCount. With Count last, 500 is held to 100 and 100 x 30 + 10 is 3010;
  // with LoopCount last, 5 x 30 + 10 is 160. A view that sorted the fields would fail one row of
  // each pair.
  std::swap(reversed[3], reversed[4]);
  // The menu fields of a multipart form are request parameters only in the query.
  RunCases({
      {"query", RuleCase::Post, "/?" + fields + "&LoopCount=5&Count=500", kForm, "", {}, "3010 80"},
      {"query, reversed", RuleCase::Post, "/?" + fields + "&Count=500&LoopCount=5", kForm, "", {}, "160 80"},
      {"urlencoded", RuleCase::Post, "/", kForm, fields + "&LoopCount=5&Count=500", {}, "3010 80"},
      {"urlencoded, reversed", RuleCase::Post, "/", kForm, fields + "&Count=500&LoopCount=5", {}, "160 80"},
      {"multipart", RuleCase::Multipart, "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Print", "", "", items,
       "3010 80"},
      {"multipart, reversed", RuleCase::Multipart, "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Print", "",
       "", reversed, "160 80"},
      {"test card park time from a multipart form",
       RuleCase::Multipart,
       "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Card",
       "",
       "",
       {{"park_time", "400", "", ""}, {"copies", "3", "", ""}},
       "1810 80"},
  });
}

// In the JSON rows an unusable duration leaves 30 s and an unusable count leaves one run: an array
// with a count of 2 gives 30 x 2 x 10 + 10 = 610. Large numbers are held instead, so 1e300 becomes
// 120 s and gives 1210. The product is held to 12000 s before the last 10 s are added.
TEST(ForwardingTimeouts, UnreadableAndRunawayValues) {
  // Ends in "Duration=" so that a row adds just the value. An unusable duration leaves 300 s here,
  // not 30: 2 x 300 + 10 = 610. "+%2B60000x" decodes to a blank, a plus sign and 60000x, is read
  // as 60000 ms and gives 2 x 60 + 10 = 130.
  const std::string test = "SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Print&Count=2&Duration=";
  // The park time's upper limit depends on the source: 10 in JSON, 300 in a form. So -3 with 99
  // copies gives 301 x 10 + 10 = 3020, and park_time=301 with copies=0 gives 600 x 1 + 10 = 610.
  RunCases({
      {"runaway product held to the longest operation",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":120000,"Count":3580})",
       {},
       "12010 80"},
      {"floating duration 1e300",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":1e300})",
       {},
       "1210 80"},
      {"unsigned duration beyond 64 bits",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":18446744073709551615})",
       {},
       "1210 80"},
      {"1e400 is no JSON", RuleCase::Post, "/api/printer/runTest.php", kJson, R"({"Duration":1e400})", {}, "310 80"},
      {"floating count truncated",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":1000,"Count":2.9})",
       {},
       "30 80"},
      {"array duration ignored",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":[1],"Count":2})",
       {},
       "610 80"},
      {"null and boolean ignored",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":null,"Count":true})",
       {},
       "310 80"},
      {"object ignored, text's leading number read",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":{"a":1},"Count":"4x"})",
       {},
       "1210 80"},
      {"text without digits ignored",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":"abc","Count":" 2"})",
       {},
       "610 80"},
      {"negative duration ignored, the next duration taken",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":-5,"testDuration":60000})",
       {},
       "610 80"},
      {"count above 5000 held",
       RuleCase::Post,
       "/api/printer/runTest.php",
       kJson,
       R"({"Duration":100,"Count":9999})",
       {},
       "5010 80"},
      {"JSON array body", RuleCase::Post, "/api/printer/printTestCard.php", kJson, "[1,2]", {}, "310 80"},
      {"test card values held to 1..10",
       RuleCase::Post,
       "/api/printer/printTestCard.php",
       kJson,
       R"({"smartCardParkTime":-3,"copies":99})",
       {},
       "3020 80"},
      {"form duration empty", RuleCase::Post, "/", kForm, test, {}, "610 80"},
      {"form duration -", RuleCase::Post, "/", kForm, test + "-", {}, "610 80"},
      {"form duration beyond int", RuleCase::Post, "/", kForm, test + "99999999999", {}, "610 80"},
      {"form duration abc", RuleCase::Post, "/", kForm, test + "abc", {}, "610 80"},
      {"form duration with blanks, sign and more text", RuleCase::Post, "/", kForm, test + "+%2B60000x", {}, "130 80"},
      {"test card park above 300",
       RuleCase::Get,
       "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Card&park_time=301&copies=0",
       "",
       "",
       {},
       "610 80"},
      {"test card copies abc",
       RuleCase::Get,
       "/?SelectedMenu=TroubleShooting&SelectedSubmenuName=Test+Card&park_time=7&copies=abc",
       "",
       "",
       {},
       "317 80"},
      {"cleaning by GET keeps the base",
       RuleCase::Get,
       "/?SelectedMenu=Maintenance&SelectedSubmenuName=Cleaning",
       "",
       "",
       {},
       "10 80"},
  });
}

TEST(ForwardingTimeouts, JsonNumbersAndTheirErrors) {
  const nlohmann::json body = ParseJsonBody(R"({"i":-7,"f":-2.9,"s":"  -12abc","t":"x","n":null,"a":[],"b":true})");
  EXPECT_EQ(GetJsonNumber(body, "i"), -7);
  // Truncation goes toward zero; rounding down would give -3.
  EXPECT_EQ(GetJsonNumber(body, "f"), -2);
  EXPECT_EQ(GetJsonNumber(body, "s"), -12);
  // true has to raise the error rather than count as 1, and null has to look the same as a missing
  // member.
  const std::pair<const char*, const char*> errors[] = {{"t", "Failed to parse duration value as integer"},
                                                        {"n", "Key not found or value is invalid"},
                                                        {"a", "Key not found or value is invalid"},
                                                        {"b", "Key not found or value is invalid"},
                                                        {"missing", "Key not found or value is invalid"}};
  for (const auto& [key, text] : errors) {
    try {
      GetJsonNumber(body, key);
      ADD_FAILURE() << key;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), text) << key;
    }
  }
  EXPECT_TRUE(ParseJsonBody("").is_object());
  // "42" is valid JSON but no object, so it becomes an empty object too, and callers can look up
  // members without checking the kind first.
  EXPECT_TRUE(ParseJsonBody("42").empty());
  // Members are visited in byte order of their names.
  std::string names;
  // Upper-case letters sort before lower-case ones, so Duration is visited before testDuration
  // whatever order the browser sent them in.
  const nlohmann::json members = ParseJsonBody(R"({"b":1,"B":2,"a":3})");
  for (const auto& [name, value] : members.items()) names += name;
  EXPECT_EQ(names, "Bab");
}

// The backend client gets the base time-outs and the rule's read time-out, which its frame carries
// in milliseconds.
TEST(ForwardingTimeouts, BackendClientCarriesTheReadTimeoutIntoItsFrame) {
  httplib::Request request;
  request.method = "POST";
  request.path = request.target = "/api/printer/runTest.php";
  request.set_header("Content-Type", "application/json");
  // 120 s x 3580 runs is far beyond the limit, so the client and its frame must carry the held
  // value and not the product.
  request.body = R"({"Duration":120000,"Count":3580})";
  const RequestView view = MakeRequestView(request);
  webproxytest::RawRelayPeer peer(webproxytest::RelayReply("HTTP/1.1 204 No Content\r\n\r\n"));
  auto client = MakeUsbClient(BackendTarget{"C1A234", "localhost", peer.Port(), 80, ""});
  EXPECT_EQ(ApplyBackendTimeouts(*client, view, false), 12010);
  // The peer has a frame to show only after a request, so the time-outs must be set on the client
  // before this call.
  ASSERT_TRUE(client->Get("/"));
  const std::string frame = peer.Received();
  // ASSERT, because the header is read straight from these bytes and a shorter frame would be read
  // past its end.
  ASSERT_GE(frame.size(), kSimpleCommHeaderSize);
  // The header is packed: its fields are read by value.
  const std::uint32_t timeout = ReadSimpleCommHeader(reinterpret_cast<const unsigned char*>(frame.data())).timeout;
  // 12010 s x 1000 = 12010000 ms.
  EXPECT_EQ(timeout, 12010000u);
}

// Splitting comes before decoding, so %3D and %26 stay inside the name and the value. Empty pieces
// and pieces without a name are dropped, and the first "=" ends the name: "b==c" gives "=c". A "%"
// without two hex digits after it stays as it is.
TEST(ForwardingTimeouts, UrlEncodedFields) {
  const struct {
    const char* text;
    std::vector<RequestField> fields;
  } cases[] = {
      {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}},
      {"&&a&=skip&b==c&", {{"a", ""}, {"b", "=c"}}},
      {"k=%4&l=%zz&m=%", {{"k", "%4"}, {"l", "%zz"}, {"m", "%"}}},
      {"n%3Dame=v%26alue", {{"n=ame", "v&alue"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUrlEncodedFields(c.text), c.fields) << c.text;
}

}  // namespace
