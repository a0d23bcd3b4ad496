// The proxy's header rules alone: the backend Host, the headers left out each way and the
// multipart boundary.
#include "ProxyHeaders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using usb_web_proxy::BuildBackendHeaders;
using usb_web_proxy::ReadMultipartBoundary;

// Runs each backend host and target port through BuildBackendHeaders and compares the one Host
// that comes out.
TEST(ProxyHeaders, BackendHostFromTheTarget) {
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* expected;
  };
  const Case cases[] = {
      {"localhost", 80, "localhost:80"},         {"localhost", 9100, "localhost:9100"},
      {"http://localhost", 80, "localhost:80"},  {"localhost:8080", 80, "localhost:8080"},
      {"http://printer:81", 9100, "printer:81"},
  };
  for (const Case& c : cases) {
    // The header map compares names without case, so both spellings count as Host. If either one
    // got through, the count below would be 2 instead of 1.
    const httplib::Headers in = {{"Host", "C1A234.localhost:8631"}, {"host", "second"}};
    const httplib::Headers out = BuildBackendHeaders(in, "GET", c.host, c.port);
    ASSERT_EQ(out.count("Host"), 1u) << c.host;
    EXPECT_EQ(out.find("Host")->second, c.expected) << c.host;
  }
}

TEST(ProxyHeaders, HeadersLeftOutByMethod) {
  // Of these 14 headers, eight are hop-by-hop and two are pseudo-headers, some in unusual letter
  // case to show that case does not matter. There is no Host among them, so the one in the results
  // comes from the backend host.
  const httplib::Headers in = {{"connection", "keep-alive"},
                               {"KEEP-ALIVE", "5"},
                               {"Transfer-Encoding", "chunked"},
                               {"Upgrade", "h2c"},
                               {"te", "trailers"},
                               {"Trailer", "X"},
                               {"Proxy-Authorization", "x"},
                               {"Expect", "100-continue"},
                               {"REMOTE_ADDR", "127.0.0.9"},
                               {"LOCAL_PORT", "8631"},
                               {"Content-Type", "text/plain"},
                               {"Content-Length", "3"},
                               {"Accept", "*/*"},
                               {"Cookie", "a=1"}};
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
    const httplib::Headers out = BuildBackendHeaders(in, method, "localhost", 80);
    // 14 less the ten dropped for every method leaves 4, and the added Host makes 5.
    EXPECT_EQ(out.size(), 5u) << method << ": Accept, Cookie, Host, Content-Type, Content-Length";
    EXPECT_EQ(out.count("Content-Type"), 1u) << method;
  }
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    const httplib::Headers out = BuildBackendHeaders(in, method, "localhost", 80);
    // Content-Type and Content-Length go as well, so 4 less 2 plus the Host makes 3.
    EXPECT_EQ(out.size(), 3u) << method << ": Accept, Cookie, Host";
    EXPECT_EQ(out.count("Content-Type") + out.count("Content-Length"), 0u) << method;
  }

  httplib::Response printer;
  printer.status = 302;
  // Three of these six must not reach the browser: the length, the encoding and the connection
  // header, two of them in other letter case than the code's own spelling.
  printer.headers = {{"Location", "http://localhost:80/next"},
                     {"content-length", "2"},
                     {"Content-Encoding", "gzip"},
                     {"CONNECTION", "close"},
                     {"Content-Type", "text/plain"},
                     {"Set-Cookie", "a=1"}};
  printer.body = "ok";
  httplib::Response browser;
  // The printer's response is moved from here, so the checks below read only the browser's.
  usb_web_proxy::CopyBackendResponse(std::move(printer), browser);
  EXPECT_EQ(browser.status, 302);
  EXPECT_EQ(browser.body, "ok");
  // Content-Type is skipped in the copying loop and added once afterwards; a second copy would
  // make this 4.
  EXPECT_EQ(browser.headers.size(), 3u);
  EXPECT_EQ(browser.get_header_value("Location"), "http://localhost:80/next") << "copied unchanged";
  EXPECT_EQ(browser.get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(browser.get_header_value("Set-Cookie"), "a=1");
}

TEST(ProxyHeaders, MultipartBoundary) {
  struct Case {
    const char* contentType;
    bool multipart;
    bool found;
    const char* boundary;
  };
  // The two functions are judged separately: "multipart/form-datax" is not multipart, yet its
  // boundary is found, since ReadMultipartBoundary does not look at the media type. An empty
  // boundary counts as not found, with or without quotes.
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", true, true, "abc"},
      {"Multipart/Form-Data;BOUNDARY=\"a b\"", true, true, "a b"},
      {"multipart/form-data; charset=utf-8; boundary=x-1", true, true, "x-1"},
      {"multipart/form-data", true, false, ""},
      {"multipart/form-data; boundary=", true, false, ""},
      {"multipart/form-data; boundary=\"\"", true, false, ""},
      {"multipart/form-datax; boundary=a", false, true, "a"},
      {"text/plain", false, false, ""},
  };
  for (const Case& c : cases) {
    std::string boundary;
    EXPECT_EQ(usb_web_proxy::IsMultipartFormData(c.contentType), c.multipart) << c.contentType;
    EXPECT_EQ(ReadMultipartBoundary(c.contentType, boundary), c.found) << c.contentType;
    // Holds for the failing cases too, where the boundary must come back empty.
    EXPECT_EQ(boundary, c.boundary) << c.contentType;
  }
  // The fields of an item are name, content, file name and content type. The first item leaves the
  // last two empty, so its part must have neither a filename nor a Content-Type line; the second
  // has both.
  const std::string body =
      usb_web_proxy::EncodeMultipartBody({{"a", "1", "", ""}, {"f", "xy", "f.bin", "application/octet-stream"}}, "B");
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\nxy\r\n--B--\r\n");
}

}  // namespace
