// A printer proxy's checks and header filters over header values made from the input: the Host,
// Origin and Referer checks (a request passes only with a Host of the proxy's own port, and an
// Origin, when sent, of the proxy's own), the headers sent on to the printer (one Host, none of
// the hop-by-hop or library headers, no Content-Type or Content-Length for a method with a body),
// the printer's headers given back (no hop-by-hop header, no Content-Length or Content-Encoding)
// and the multipart boundary reader.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzInput.h"
#include "ProxyHeaders.h"

namespace {

using fuzz::TakeLine;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names compared whole (a name may hold any byte, a zero byte too) without regard to ASCII case.
bool Same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool Forbidden(const std::string& name, bool bodied) {
  if (usb_web_proxy::IsHopByHopHeader(name)) return true;
  for (const char* other : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
    if (Same(name, other)) return true;
  return bodied && (Same(name, "Content-Type") || Same(name, "Content-Length"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  const int port = 8631 + input.Byte() % 100;
  std::string_view rest = input.Rest();
  static const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE"};
  const std::string method = kMethods[control & 7];
  const std::string host = TakeLine(rest);
  const std::string origin = TakeLine(rest);
  const std::string referer = TakeLine(rest);
  const std::string contentType = TakeLine(rest);
  const bool hasOrigin = control & 8;
  const bool hasReferer = control & 16;

  const bool allowed = usb_web_proxy::IsAllowedRequest(method, host, hasOrigin ? &origin : nullptr,
                                                       hasReferer ? &referer : nullptr, "127.0.0.1", port);
  if (allowed) {
    FUZZ_CHECK(EndsWith(host, ":" + std::to_string(port)));
    FUZZ_CHECK(usb_web_proxy::IsProxyHost(host, "127.0.0.1", port));
    if (hasOrigin)
      FUZZ_CHECK(EndsWith(origin, ":" + std::to_string(port)) ||
                 origin.find(":" + std::to_string(port) + " ") != std::string::npos ||
                 origin.find(":" + std::to_string(port) + "\t") != std::string::npos);
  }

  // The remaining lines are headers "name: value"; the last line holds the backend host.
  httplib::Headers headers;
  std::string backendHost = "localhost";
  while (!rest.empty()) {
    const std::string line = TakeLine(rest);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      backendHost = line;
      continue;
    }
    headers.emplace(line.substr(0, colon), line.substr(colon + 1));
  }
  const bool bodied = usb_web_proxy::HasRequestBody(method);
  const httplib::Headers out = usb_web_proxy::BuildBackendHeaders(headers, method, backendHost, 80);
  FUZZ_CHECK(out.count("Host") == 1);
  for (const auto& [name, value] : out) FUZZ_CHECK(Same(name, "Host") || !Forbidden(name, bodied));

  httplib::Response printer;
  printer.status = 200;
  printer.headers = headers;
  printer.body = contentType;
  httplib::Response browser;
  usb_web_proxy::CopyBackendResponse(std::move(printer), browser);
  FUZZ_CHECK(browser.status == 200);
  FUZZ_CHECK(browser.body == contentType);
  FUZZ_CHECK(browser.get_header_value_count("Content-Type") <= 1);
  for (const auto& [name, value] : browser.headers) {
    FUZZ_CHECK(!usb_web_proxy::IsHopByHopHeader(name));
    FUZZ_CHECK(!Same(name, "Content-Length") && !Same(name, "Content-Encoding"));
  }

  std::string boundary;
  if (usb_web_proxy::ReadMultipartBoundary(contentType, boundary)) {
    FUZZ_CHECK(!boundary.empty());
    const std::string body = usb_web_proxy::EncodeMultipartBody({{"a", "1", "", ""}}, boundary);
    FUZZ_CHECK(EndsWith(body, "--" + boundary + "--\r\n"));
  }
  return 0;
}
