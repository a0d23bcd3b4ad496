/*
 * Chooses how long the proxy waits for a printer's answer, because some requests start work that
 * lasts minutes. The method, path and menu parameters pick the operation, and for tests and test
 * cards the time is computed from values in the JSON or form body. Values that cannot be read
 * leave the defaults in place. The chosen time is limited and then set on the HTTP client together
 * with fixed connection and write time-outs. The port choice for SOAP requests is made here too.
 */
#include "ForwardingTimeouts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/SimpleCommHeader.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

namespace {

// The three paths are compared for equality, so a trailing slash or different case selects no
// special time-out.
constexpr char kRunTestPath[] = "/api/printer/runTest.php";
constexpr char kRetrieveLogPath[] = "/api/printer/retrieveLog.php";
constexpr char kPrintTestCardPath[] = "/api/printer/printTestCard.php";

// Case-sensitive, which is why the JSON reader looks for both "duration" and "Duration".
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The leading decimal integer of a text (blanks skipped, then an optional sign); none when there
// is no digit or the number leaves [low, high].
std::optional<std::int64_t> LeadingInteger(const std::string& text, std::int64_t low, std::int64_t high) {
  // Text after the digits is ignored: " -12x" gives -12.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  // Accumulated as a negative number, which holds the lowest value too.
  std::int64_t value = 0;
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Tests for overflow before multiplying. Division rounds toward zero, so at
    // -922337203685477580 a further digit 8 is accepted and gives exactly the lowest value, while
    // a 9 is refused.
    if (value < (kLowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so negating it would overflow.
    if (value == kLowest) return std::nullopt;
    value = -value;
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The number of a form text: an int.
std::optional<std::int64_t> NumberOfText(const std::string& text) {
  return LeadingInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

std::int64_t SaturatedFromDouble(double value) {
  // As a double this limit rounds up to 2^63, which no longer fits. Using >= keeps that value away
  // from the cast, whose result would be undefined.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

std::int64_t Clamp(std::int64_t v, std::int64_t low, std::int64_t high) { return std::clamp(v, low, high); }

// The member's number, or none (traced) when it cannot be read.
std::optional<std::int64_t> ReadMember(const nlohmann::json& object, const std::string& key) {
  // GetJsonNumber reports failure by throwing. Catching it here lets one bad member be skipped
  // while the others still count.
  try {
    return GetJsonNumber(object, key);
  } catch (const std::exception& e) {
    TRACE_WARNING("time-out member \"%s\" ignored: %s", key.c_str(), e.what());
    return std::nullopt;
  }
}

// Printer test with a JSON body: the run's duration (1/100 of the first readable, non-negative
// duration member, at most 120000) times the count of runs, and 10 s to answer.
std::int64_t RunTestSeconds(const RequestView& view) {
  const nlohmann::json body = ParseJsonBody(view.body);
  // Without usable members the result is 300 * 1 + 10 = 310 s.
  std::int64_t duration = 300, count = 1;
  bool durationTaken = false;
  // The JSON object iterates in key order, not in the order sent, so the "first" duration is the
  // first by name. For counts, the last readable one wins.
  for (const auto& [name, value] : body.items()) {
    if (!durationTaken && (Contains(name, "duration") || Contains(name, "Duration"))) {
      if (const auto n = ReadMember(body, name)) {
        // Limited only from above, so a negative number stays recognizable and is passed over,
        // leaving a later duration member its chance.
        const std::int64_t limited = std::min<std::int64_t>(*n, 120000);
        if (limited >= 0) {
          durationTaken = true;
          duration = limited / 100;
        }
      }
    } else if (Contains(name, "Count")) {
      if (const auto n = ReadMember(body, name)) count = Clamp(*n, 0, 5000);
    }
  }
  // A duration of 6000 with a count of 3 gives 60 * 3 + 10 = 190 s. A count of 0 leaves just the
  // 10 s.
  return duration * count + 10;
}

// Troubleshooting tests from a form: duration times count, from the fields in the order sent.
std::int64_t TroubleshootingFormSeconds(const RequestView& view) {
  std::int64_t duration = 300, count = 1;
  // Each matching field overwrites the earlier value, so the last readable duration and the last
  // readable count apply.
  for (const RequestField& f : view.multipart ? view.FormTextFields() : view.parameters)
    ApplyFormTimeoutField(f.name, f.value, duration, count);
  return duration * count + 10;
}

// A test card with a JSON body: 300 s and the smart-card park time, for each copy.
std::int64_t TestCardJsonSeconds(const RequestView& view) {
  const nlohmann::json body = ParseJsonBody(view.body);
  // Members are looked up only if present, so an absent one is not traced as unreadable. The park
  // time is added before multiplying: a park time of 5 and 2 copies give 305 * 2 + 10 = 620 s.
  std::int64_t t = 300;
  if (body.contains("smartCardParkTime"))
    if (const auto n = ReadMember(body, "smartCardParkTime")) t = 300 + Clamp(*n, 1, 10);
  if (body.contains("copies"))
    if (const auto n = ReadMember(body, "copies")) t *= Clamp(*n, 1, 10);
  return t + 10;
}

// A test card from a form: 300 s and the park time (1..300), for each copy.
std::int64_t TestCardFormSeconds(const RequestView& view) {
  const std::string park = view.multipart ? view.FormTextField("park_time") : view.Parameter("park_time");
  const std::string copies = view.multipart ? view.FormTextField("copies") : view.Parameter("copies");
  std::int64_t t = 300;
  // A missing and an empty field both keep the 300 s without a warning. Otherwise 0 gives 301, 45
  // gives 345 and 900 gives 600.
  if (!park.empty()) {
    if (const auto v = NumberOfText(park))
      t = *v < 1 ? 301 : *v > 300 ? 600 : *v + 300;
    else
      TRACE_WARNING("park_time \"%s\" is no number", park.c_str());
  }
  std::int64_t m = 1;
  if (!copies.empty()) {
    if (const auto v = NumberOfText(copies))
      m = Clamp(*v, 1, 10);
    else
      TRACE_WARNING("copies \"%s\" is no number", copies.c_str());
  }
  // A park time of 45 and 3 copies give 345 * 3 + 10 = 1045 s; the largest result is 600 * 10 + 10
  // = 6010 s.
  return t * m + 10;
}

}  // namespace

bool IsSoapRequest(const httplib::Request& request) {
  if (request.method != "POST" || !request.has_header("Content-Type")) return false;
  std::string type = request.get_header_value("Content-Type");
  // Lower-cased because media types ignore case. The lambda takes an unsigned char since tolower
  // is undefined for negative values. The search below then also accepts a type followed by
  // parameters such as a charset.
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type.find("application/soap+xml") != std::string::npos;
}

std::uint16_t SelectBackendPort(const httplib::Request& request) { return IsSoapRequest(request) ? 9100 : 80; }

bool IsTroubleshootingTestRequest(const RequestView& view) {
  const std::string menu = view.Parameter("SelectedMenu");
  const std::string submenu = view.Parameter("SelectedSubmenuName");
  // "Test Card" contains "Test" but is excluded, because SelectReadTimeoutSeconds computes its
  // time from copies and park time in a later branch.
  const bool result = menu == "TroubleShooting" && Contains(submenu, "Test") && submenu != "Test Card";
  TRACE_VERBOSE("SelectedMenu \"%s\", SelectedSubmenuName \"%s\": troubleshooting test %d", menu.c_str(),
                submenu.c_str(), int(result));
  return result;
}

// Updates the caller's running values and leaves them alone when the name does not match or the
// value is no number. A name containing both words is taken as a count.
void ApplyFormTimeoutField(const std::string& name, const std::string& value, std::int64_t& duration,
                           std::int64_t& count) {
  const bool isCount = Contains(name, "Count");
  if (!isCount && !Contains(name, "Duration")) return;
  const std::optional<std::int64_t> n = NumberOfText(value);
  if (!n) {
    TRACE_WARNING("form field %s=\"%s\" is no number", name.c_str(), value.c_str());
    return;
  }
  // Form durations are divided by 1000, not by 100 as in RunTestSeconds, and whole seconds are
  // kept: 5999 becomes 5. The count limit is 100 here, not 5000.
  if (isCount)
    count = Clamp(*n, 0, 100);
  else
    duration = Clamp(*n, 0, 120000) / 1000;
}

// Accepts numbers and strings that begin with an integer, and throws std::invalid_argument for a
// missing member or another type. Fractions are cut off, so 2.9 gives 2.
std::int64_t GetJsonNumber(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) throw std::invalid_argument("Key not found or value is invalid");
  const auto member = object.find(key);
  if (member == object.end()) throw std::invalid_argument("Key not found or value is invalid");
  switch (member->type()) {
    case nlohmann::json::value_t::number_integer: return member->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      // Values above the signed maximum are held to it, since a plain cast would turn them
      // negative.
      const std::uint64_t v = member->get<std::uint64_t>();
      return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(v);
    }
    case nlohmann::json::value_t::number_float: return SaturatedFromDouble(member->get<double>());
    case nlohmann::json::value_t::string: {
      // Unlike a JSON number, a string beyond the 64-bit range is not held to the limit but fails.
      const auto n = LeadingInteger(member->get_ref<const std::string&>(), std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
      if (!n) throw std::invalid_argument("Failed to parse duration value as integer");
      return *n;
    }
    default: throw std::invalid_argument("Key not found or value is invalid");
  }
}

nlohmann::json ParseJsonBody(const std::string& body) {
  // The last argument turns parse exceptions off; malformed text gives a discarded value instead.
  // Returning an empty object for it lets callers iterate and look up members without checking
  // first.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

std::int64_t SelectReadTimeoutSeconds(const RequestView& view, bool portChanged) {
  const httplib::Request& request = *view.request;
  const bool post = request.method == "POST";
  // The default when no branch below matches; portChanged has no effect on the special operations.
  std::int64_t seconds = portChanged ? kSoapReadTimeoutSeconds : kBackendReadTimeoutSeconds;
  const std::string menu = view.Parameter("SelectedMenu");
  const std::string submenu = view.Parameter("SelectedSubmenuName");
  // The first match wins. The test run, the troubleshooting tests and the cleaning require POST,
  // while the log and test card branches accept any method.
  if (post && request.path == kRunTestPath)
    seconds = RunTestSeconds(view);
  else if (post && IsTroubleshootingTestRequest(view))
    seconds = TroubleshootingFormSeconds(view);
  else if (post && menu == "Maintenance" && submenu == "Cleaning")
    seconds = 300;
  else if (request.path == kRetrieveLogPath)
    seconds = 300;
  else if (menu == "TroubleShooting" && submenu == "Activity Log")
    seconds = 300;
  else if (request.path == kPrintTestCardPath)
    seconds = TestCardJsonSeconds(view);
  else if (menu == "TroubleShooting" && submenu == "Test Card")
    seconds = TestCardFormSeconds(view);
  // A runaway product of the dashboard's values is held to the longest operation it can start.
  return std::clamp<std::int64_t>(seconds, 0, kMaxForwardingTimeoutSeconds);
}

// Has to run before the request is sent, as the client uses the time-outs set at that moment. The
// second argument of each setter is the microseconds part.
std::int64_t ApplyBackendTimeouts(httplib::ClientImpl& client, const RequestView& view, bool portChanged) {
  client.set_connection_timeout(kBackendConnectionTimeoutSeconds, 0);
  client.set_write_timeout(kBackendWriteTimeoutSeconds, 0);
  const std::int64_t seconds = SelectReadTimeoutSeconds(view, portChanged);
  client.set_read_timeout(static_cast<time_t>(seconds), 0);
  TRACE_VERBOSE("%s %s: read time-out %lld s", view.request->method.c_str(), view.request->path.c_str(),
                static_cast<long long>(seconds));
  return seconds;
}

}  // namespace usb_web_proxy
