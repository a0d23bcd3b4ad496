// The forwarding time-out rules over a request made from the input: its method, target, one
// header and its body (JSON, urlencoded, multipart text fields or any bytes), read through the
// ordered request view as the proxy reads it. The rules must give a read time-out between 0 and
// the longest dashboard operation and a port of 80 or 9100; the urlencoded reader must keep
// every field's name non-empty and hand out no more fields than the text has pieces.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "ForwardingTimeouts.h"
#include "FuzzInput.h"
#include "RequestView.h"
#include "common/SimpleCommHeader.h"

namespace {

using fuzz::TakeLine;

void CheckFields(std::string_view text) {
  const auto fields = usb_web_proxy::ParseUrlEncodedFields(text);
  FUZZ_CHECK(fields.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
  for (const auto& f : fields) FUZZ_CHECK(!f.name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  std::string_view rest = input.Rest();

  static const char* const kMethods[] = {"GET", "POST", "PUT", "HEAD"};
  static const char* const kTypes[] = {"application/json", "application/x-www-form-urlencoded",
                                       "multipart/form-data; boundary=x", "application/soap+xml", ""};
  httplib::Request request;
  request.method = kMethods[control & 3];
  request.target = TakeLine(rest);
  request.path = request.target.substr(0, request.target.find('?'));
  const std::string type = kTypes[(control >> 2) % 5];
  if (!type.empty()) request.set_header("Content-Type", type);
  const std::string body(rest);
  CheckFields(request.target);
  CheckFields(body);

  // The route's content reader: a multipart body's items are its lines, "name=value" each (a
  // line with a '/' in its name counts as a file); any other body comes in one piece.
  httplib::ContentReader reader(
      [&body](httplib::ContentReceiver receiver) { return body.empty() || receiver(body.data(), body.size()); },
      [&body](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
        std::string_view items = body;
        while (!items.empty()) {
          const std::string line = TakeLine(items);
          const std::size_t equals = line.find('=');
          httplib::MultipartFormData item;
          item.name = line.substr(0, equals);
          if (item.name.find('/') != std::string::npos) item.filename = item.name;
          if (!header(item)) return false;
          const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
          if (!value.empty() && !receiver(value.data(), value.size())) return false;
        }
        return true;
      });
  usb_web_proxy::RequestView view;
  FUZZ_CHECK(usb_web_proxy::ReadRequestView(request, reader, view));

  const std::uint16_t port = usb_web_proxy::SelectBackendPort(request);
  FUZZ_CHECK(port == 80 || port == 9100);
  FUZZ_CHECK((port == 9100) == (request.method == "POST" && type == "application/soap+xml"));
  for (bool portChanged : {false, true}) {
    const std::int64_t seconds = usb_web_proxy::SelectReadTimeoutSeconds(view, portChanged);
    FUZZ_CHECK(seconds >= 0 && seconds <= kMaxForwardingTimeoutSeconds);
  }
  if (!view.parameters.empty())
    FUZZ_CHECK(view.Parameter(view.parameters.front().name) == view.parameters.front().value);
  return 0;
}
