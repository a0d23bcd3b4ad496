// How long the proxy waits for the printer's answer to one forwarded request, and which of the
// printer's ports the request goes to. Some dashboard operations (printer tests, cleaning, logs,
// test cards) run for minutes; the read time-out then follows values the dashboard sends in the
// request. The read time-out also becomes the relay frame's time-out and the relay socket's
// receive time-out. Every read time-out is held to kMaxForwardingTimeoutSeconds.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "RequestView.h"

namespace usb_web_proxy {

constexpr time_t kBackendConnectionTimeoutSeconds = 10;
constexpr time_t kBackendWriteTimeoutSeconds = 10;
constexpr std::int64_t kBackendReadTimeoutSeconds = 10;
constexpr std::int64_t kSoapReadTimeoutSeconds = 300;

// A POST whose Content-Type holds "application/soap+xml" in any letter case.
bool IsSoapRequest(const httplib::Request& request);
// 9100 for a SOAP request, else 80.
std::uint16_t SelectBackendPort(const httplib::Request& request);
// The dashboard's troubleshooting tests: SelectedMenu "TroubleShooting" and a SelectedSubmenuName
// that holds "Test" and is not "Test Card".
bool IsTroubleshootingTestRequest(const RequestView& view);
// One field of a troubleshooting test form: a name holding "Count" sets count (0..100), else a
// name holding "Duration" sets duration in seconds (from milliseconds, 0..120000). A value that is
// not a number changes nothing.
void ApplyFormTimeoutField(const std::string& name, const std::string& value, std::int64_t& duration,
                           std::int64_t& count);
// The number of a JSON member: an integer as it is (beyond the signed 64-bit range held at its
// ends), a floating-point number truncated toward zero (held likewise), a text's leading decimal
// integer. Raises std::invalid_argument "Failed to parse duration value as integer" for a text
// without one and "Key not found or value is invalid" for a missing member or any other kind.
std::int64_t GetJsonNumber(const nlohmann::json& object, const std::string& key);
// The body as a JSON object; an empty object when it is no JSON or not an object.
nlohmann::json ParseJsonBody(const std::string& body);

// The read time-out in seconds for the request: the base (300 s when the port selector sent it to
// another port, 10 s otherwise), or the first of the dashboard's operation rules that matches.
std::int64_t SelectReadTimeoutSeconds(const RequestView& view, bool portChanged);
// Sets the backend client's connection (10 s), write (10 s) and read time-outs for the request;
// returns the read time-out in seconds.
std::int64_t ApplyBackendTimeouts(httplib::ClientImpl& client, const RequestView& view, bool portChanged);

}  // namespace usb_web_proxy
