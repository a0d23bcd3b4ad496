/*
 * Turns JSON text into a Scenario by laying the document over the default one. The text is parsed
 * with a callback that refuses fractional numbers, then the members are read one after another
 * into a working copy. A problem at either stage is thrown and becomes an error message in one
 * place. The caller's scenario is replaced only once the whole document has been read, so a failed
 * load leaves it as it was. Members with names the reader does not look for are ignored.
 */
#include "ScenarioLoader.h"

#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace emulator {

namespace {

using nlohmann::json;

// The index is the severity number: "Emergency" is 0, "Error" 3 and "Debug" 7. Reordering the
// names would change what SeverityFromText returns.
constexpr std::array<std::string_view, 8> kSeverityNames = {"Emergency", "Alert",  "Critical",    "Error",
                                                            "Warning",   "Notice", "Information", "Debug"};

// value() returns its second argument when the member is absent, so c keeps what it held on entry.
// A member that is present but cannot be converted throws.
void ReadCondition(const json& j, ConditionRecord& c) {
  c.code = j.value("code", c.code);
  if (j.contains("severity")) {
    const json& s = j.at("severity");
    // 3, "3" and "Error" all give 3. Text that SeverityFromText does not know comes back as -1 and
    // fails the range check below.
    int severity = s.is_number_integer() ? s.get<int>() : SeverityFromText(s.get<std::string>());
    if (severity < 0 || severity > 7) throw std::invalid_argument("unknown condition severity " + s.dump());
    c.severity = severity;
  }
  c.module = j.value("module", c.module);
  c.client = j.value("client", c.client);
  c.jobId = j.value("jobId", c.jobId);
  c.actionId = j.value("actionId", c.actionId);
  c.dataId = j.value("dataId", c.dataId);
  c.primary = j.value("primary", c.primary);
  c.notification = j.value("notification", c.notification);
}

// The caller chooses the defaults by what it passes in. ReadScenario passes a new SupplyRecord, so
// a supply in a document inherits nothing from the default ribbon or film.
void ReadSupply(const json& j, SupplyRecord& s) {
  s.installed = j.value("installed", s.installed);
  s.supported = j.value("supported", s.supported);
  s.supplyCode = j.value("supplyCode", s.supplyCode);
  s.productCode = j.value("productCode", s.productCode);
  s.specialCode = j.value("specialCode", s.specialCode);
  s.regionCode = j.value("regionCode", s.regionCode);
  s.mfgCode = j.value("mfgCode", s.mfgCode);
  s.module = j.value("module", s.module);
  s.percentRemain = j.value("percentRemain", s.percentRemain);
  s.percentReady = j.value("percentReady", s.percentReady);
  s.maxLength = j.value("maxLength", s.maxLength);
  s.partNumber = j.value("partNumber", s.partNumber);
  s.lotCode = j.value("lotCode", s.lotCode);
  s.serialNumber = j.value("serialNumber", s.serialNumber);
}

// Expects an object whose values are strings; a number as a value throws. nlohmann::json keeps
// object members sorted by name, so the pairs come out in that order and not in the document's.
NameValueList ReadPairs(const json& j) {
  NameValueList pairs;
  for (const auto& [name, value] : j.items()) pairs.emplace_back(name, value.get<std::string>());
  return pairs;
}

// Every number of a scenario is a whole number. A fraction, or an integer too large for 64 bits
// (which the parser keeps as a floating-point value), is refused as it is parsed: converting it
// to a member's integer type would be undefined.
bool RefuseFractions(int, json::parse_event_t event, json& parsed) {
  // Even 3.0 is refused, because the parser holds a number with a decimal point as floating point;
  // 3 passes.
  if (event == json::parse_event_t::value && parsed.is_number_float())
    throw std::invalid_argument("a scenario's numbers are whole numbers, not " + parsed.dump());
  // Returning false would make the parser silently drop the value instead of keeping it.
  return true;
}

// Throws at the first problem and may leave sc partly changed, so the caller must pass a copy it
// can throw away.
void ReadScenario(const json& root, Scenario& sc) {
  if (!root.is_object()) throw std::invalid_argument("a scenario is a JSON object");
  if (root.contains("identity")) {
    const json& id = root.at("identity");
    PrinterIdentity& p = sc.identity;
    p.manufacturer = id.value("manufacturer", p.manufacturer);
    p.model = id.value("model", p.model);
    p.agencyModel = id.value("agencyModel", p.agencyModel);
    // "serial" is a short form for a single entry named "Printer". When "serializations" is
    // present too, the next line replaces that entry.
    if (id.contains("serial")) p.serializations = {{"Printer", id.at("serial").get<std::string>()}};
    if (id.contains("serializations")) p.serializations = ReadPairs(id.at("serializations"));
    if (id.contains("versions")) p.versions = ReadPairs(id.at("versions"));
    if (id.contains("options")) p.options = id.at("options").get<std::vector<std::string>>();
    p.answerTovl1 = id.value("answerTovl1", p.answerTovl1);
    p.speaksTovl2 = id.value("speaksTovl2", p.speaksTovl2);
  }
  if (root.contains("supplies")) {
    // A given list replaces the default supplies, so an empty array leaves the printer with none.
    sc.supplies.clear();
    for (const json& s : root.at("supplies")) {
      SupplyRecord supply;
      ReadSupply(s, supply);
      sc.supplies.push_back(supply);
    }
  }
  if (root.contains("settings")) {
    sc.settings.clear();
    // Only "group" may be left out, and becomes "Group01". The others are fetched with at(), which
    // throws an error naming the missing key.
    for (const json& s : root.at("settings"))
      sc.settings.push_back({s.value("group", std::string("Group01")), s.at("module").get<std::string>(),
                             s.at("subsystem").get<std::string>(), s.at("element").get<std::string>(),
                             s.at("value").get<std::string>()});
  }
  // Must follow the supplies, because reading them clears the list and would drop the hoppers.
  // Without a "supplies" member the hoppers go behind the two default entries, so
  // "SixInputHoppers" then makes eight.
  if (root.contains("hopperLayout")) {
    const std::string layout = root.at("hopperLayout").get<std::string>();
    if (!AddHopperLayout(sc, layout)) throw std::invalid_argument("unknown hopperLayout \"" + layout + "\"");
  }
  // The default scenario leaves this list empty, as it does adapters, sensors, tunnels, cloud,
  // wifi and events, so appending starts from nothing.
  if (root.contains("settingsGroupHashes"))
    for (const auto& [group, hash] : root.at("settingsGroupHashes").items())
      sc.settingsGroupHashes.emplace_back(group, hash.get<std::uint32_t>());
  if (root.contains("settingsHash")) sc.settingsHash = root.at("settingsHash").get<std::uint32_t>();
  // An absent list is read as an empty array, so the loop body does not run. value() returns a
  // copy, which the range-based for keeps alive until the loop ends.
  for (const json& a : root.value("adapters", json::array()))
    sc.adapters.push_back({a.value("name", std::string()), a.value("type", std::string()),
                           a.value("macAddress", std::string()), a.value("ipAddress", std::string()),
                           a.value("netmask", std::string()), a.value("gateway", std::string())});
  for (const json& sensor : root.value("sensors", json::array()))
    sc.sensors.push_back({sensor.at("name").get<std::string>(), sensor.value("value", std::string())});
  for (const json& t : root.value("tunnels", json::array())) {
    TunnelRecord tunnel;
    tunnel.name = t.at("name").get<std::string>();
    if (t.contains("message")) {
      const json& m = t.at("message");
      // The presence of "message" alone sets this, so an empty object counts as a message with an
      // empty type and state 0.
      tunnel.hasMessage = true;
      tunnel.messageType = m.value("type", std::string());
      // The state may be text or a number: "MessageResponding" gives 1, other text gives 0, and an
      // absent state is 0.
      const json& state = m.value("state", json(0));
      tunnel.messageState =
          state.is_string() ? (state.get<std::string>() == "MessageResponding" ? 1 : 0) : state.get<int>();
      if (tunnel.messageState < 0 || tunnel.messageState > 1)
        throw std::invalid_argument("unknown message state " + state.dump());
      if (m.contains("requestParameters")) tunnel.requestParameters = ReadPairs(m.at("requestParameters"));
      if (m.contains("respondParameters")) tunnel.respondParameters = ReadPairs(m.at("respondParameters"));
      tunnel.requestAttachmentType = m.value("requestAttachmentType", std::string());
      tunnel.respondAttachmentType = m.value("respondAttachmentType", std::string());
    }
    sc.tunnels.push_back(tunnel);
  }
  for (const json& c : root.value("cloud", json::array()))
    sc.cloud.push_back({c.value("connId", 0u), c.value("name", std::string()), c.value("type", std::string()),
                        c.value("status", std::string())});
  for (const json& w : root.value("wifi", json::array())) {
    WifiRecord r;
    // Both bounds are included, and the fallback is checked like a given value. "enabled": 3 is
    // refused with "wifi enabled out of range".
    const auto number = [&w](const char* name, int low, int high, int fallback) {
      const int value = w.value(name, fallback);
      if (value < low || value > high) throw std::invalid_argument(std::string("wifi ") + name + " out of range");
      return value;
    };
    r.enabled = number("enabled", 0, 2, r.enabled);
    r.addressMode = number("addressMode", 0, 1, r.addressMode);
    r.dnsAddress1 = w.value("dnsAddress1", r.dnsAddress1);
    r.dnsAddress2 = w.value("dnsAddress2", r.dnsAddress2);
    r.ipAddress = w.value("ipAddress", r.ipAddress);
    r.subnetMask = w.value("subnetMask", r.subnetMask);
    r.gatewayAddress = w.value("gatewayAddress", r.gatewayAddress);
    r.macAddress = w.value("macAddress", r.macAddress);
    r.ssid = w.value("ssid", r.ssid);
    r.authenticationMode = number("authenticationMode", 0, 4, r.authenticationMode);
    r.passphrase = w.value("passphrase", r.passphrase);
    r.certificate = w.value("certificate", r.certificate);
    r.connected = w.value("connected", r.connected);
    r.signalStrength = w.value("signalStrength", r.signalStrength);
    r.accessPointAddressMode = number("accessPointAddressMode", 0, 1, r.accessPointAddressMode);
    r.accessPointSubnetAddress = w.value("accessPointSubnetAddress", r.accessPointSubnetAddress);
    r.accessPointIpAddress = w.value("accessPointIpAddress", r.accessPointIpAddress);
    r.accessPointSubnetMask = w.value("accessPointSubnetMask", r.accessPointSubnetMask);
    r.accessPointSsid = w.value("accessPointSsid", r.accessPointSsid);
    r.accessPointAuthenticationMode = number("accessPointAuthenticationMode", 0, 1, r.accessPointAuthenticationMode);
    sc.wifi.push_back(r);
  }
  // This count and the entries that "hopperLayout" adds are separate; neither is derived from the
  // other here.
  sc.hoppers = root.value("hoppers", sc.hoppers);
  sc.actionMilliseconds = root.value("actionMilliseconds", sc.actionMilliseconds);
  sc.completionEvents = root.value("completionEvents", sc.completionEvents);
  sc.powerState = root.value("powerState", sc.powerState);
  sc.jobQueueState = root.value("jobQueueState", sc.jobQueueState);
  sc.lockState = root.value("lockState", sc.lockState);
  sc.printerState = root.value("printerState", sc.printerState);
  // Zero is accepted for both.
  if (sc.actionMilliseconds < 0 || sc.hoppers < 0)
    throw std::invalid_argument("actionMilliseconds and hoppers must not be negative");
  if (root.contains("events")) {
    for (const json& e : root.at("events")) {
      ScenarioEvent ev;
      // -1 and 0 mean "not given", since times start at 0 and cards at 1. An event with only
      // "atMilliseconds": 0 therefore passes the check below, as does one with only "card": 2.
      ev.atMilliseconds = e.value("atMilliseconds", -1);
      ev.card = e.value("card", 0);
      if (ev.atMilliseconds < 0 && ev.card <= 0)
        throw std::invalid_argument("an event needs atMilliseconds or card: " + e.dump());
      // "raise", "resolve" and "supply" are read independently, so one event can carry all three.
      if (e.contains("raise")) {
        ConditionRecord c;
        ReadCondition(e.at("raise"), c);
        ev.raise = c;
      }
      if (e.contains("resolve")) ev.resolveCode = e.at("resolve").get<std::uint32_t>();
      if (e.contains("supply")) {
        // Inside "supply" a missing index means the first supply, whereas an event without
        // "supply" keeps the index -1. A missing percentRemain means 0.
        ev.supplyIndex = e.at("supply").value("index", 0);
        ev.supplyPercentRemain = e.at("supply").value("percentRemain", 0u);
      }
      ev.untilResume = e.value("until", std::string()) == "resume";
      sc.events.push_back(ev);
    }
  }
}

}  // namespace

// Names must match exactly, including case, and a number must be a single digit from 0 to 7.
// "error", "03", "8" and empty text all give -1.
int SeverityFromText(std::string_view text) {
  for (std::size_t i = 0; i < kSeverityNames.size(); ++i)
    if (kSeverityNames[i] == text) return static_cast<int>(i);
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return text[0] - '0';
  return -1;
}

bool ParseScenario(std::string_view text, Scenario& scenario, std::string& error) {
  Scenario sc = DefaultScenario();
  try {
    // Syntax errors, refused fractions and the reader's own checks all arrive as exceptions
    // derived from std::exception, so one handler can prefix each with "bad scenario: ". On
    // success error keeps its earlier text.
    ReadScenario(json::parse(text, RefuseFractions), sc);
  } catch (const std::exception& e) {
    error = std::string("bad scenario: ") + e.what();
    return false;
  }
  scenario = std::move(sc);
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& scenario, std::string& error) {
  // Binary mode hands the parser the file's bytes without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read scenario file " + path;
    return false;
  }
  std::stringstream text;
  // An empty file gives empty text, which the parser then refuses as malformed.
  text << in.rdbuf();
  if (!ParseScenario(text.str(), scenario, error)) {
    // The path goes in front of the parser's message, giving "<path>: bad scenario: ...".
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace emulator
