/*
 * Turns request documents into plain values and builds one settings document. Lock and state
 * requests go through BidiRequestDocument, which is asked for values by root and element name;
 * colour and settings requests are converted to UTF-8, cut after their last closing tag and walked
 * with tinyxml2. Results go to the caller's variables, and the return value tells whether the text
 * could be used. Passwords are wiped from the intermediate text once converted and from
 * LockRequest when it is destroyed.
 */
#include "PrinterSettingsRequests.h"

#include <tinyxml2.h>

#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "MonitorBidi.h"
#include "common/text/StringRoutines.h"
#include "trace/Trace.h"

namespace {

constexpr char kAdjustColorEnd[] = "</AdjustColor>";
constexpr char kSetDefaultColorEnd[] = "</SetDefaultColor>";
constexpr char kSettingsEnd[] = "</TOVLSettings:Settings>";

// Drops what follows the last occurrence of `end`; false when the text has none.
bool CutAfterLast(std::string& text, const char* end) {
  const std::size_t at = text.rfind(end);
  if (at == std::string::npos) return false;
  text.resize(at + std::strlen(end));
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A null text, as GetText gives for an element without text, counts as empty.
std::string WithoutBlanks(const char* text) {
  std::string result;
  if (!text) return result;
  for (; *text; ++text)
    if (!IsBlank(*text)) result += *text;
  return result;
}

// Takes the attribute by position, whatever its name, and gives an empty text instead of null, so
// the result can go straight into a std::string or a %s.
const char* FirstAttributeValue(const tinyxml2::XMLElement* element) {
  const tinyxml2::XMLAttribute* attribute = element ? element->FirstAttribute() : nullptr;
  return attribute && attribute->Value() ? attribute->Value() : "";
}

std::string Ansi(const std::u16string& text) {
  return text.empty() ? std::string() : WideToAnsi(text.data(), text.size());
}

void Wipe(std::u16string& text) {
  // A plain memset before clear() could be optimised away, leaving the characters in memory;
  // clear() alone need not erase them. explicit_bzero is not dropped.
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

// Reads the passwords and the lock flag of a lock document into the request; false when the
// text is no XML document. The texts read are wiped once converted.
bool ReadLockValues(const std::u16string& text, const char16_t* root, bool withNext, LockRequest& request) {
  BidiRequestDocument document(text);
  std::u16string value;
  if (document.Read(root, u"CurrentPassword", value)) {
    request.currentPassword = Ansi(value);
    Wipe(value);
    // Without a next password the short circuit skips this read, and the value just wiped makes
    // nextPassword empty before the lock flag is read. With one, a missing element stops here and
    // the flag keeps its default.
    if (!withNext || document.Read(root, u"NextPassword", value)) {
      request.nextPassword = Ansi(value);
      Wipe(value);
      document.ReadFlag(root, u"LockPrinter", request.lock);
    }
  }
  // Depends on the parsing alone: a document with missing elements still returns true.
  return document.Loaded();
}

// A decimal number as the requests write it (leading white space and a sign allowed, ending at
// the first other character, 0 without digits), held at the ends of the 64-bit range.
long long RequestNumber(const std::u16string& text) {
  const std::string narrow = WideToUtf8(text.data(), text.size());
  errno = 0;
  return std::strtoll(narrow.c_str(), nullptr, 10);
}

}  // namespace

LockRequest::~LockRequest() {
  Wipe(currentPassword);
  Wipe(nextPassword);
}

bool ParseChangeLocksRequest(const std::u16string& text, LockRequest& request) {
  return ReadLockValues(text, u"ChangeLocks", false, request);
}

bool ParseChangeLocksPasswordRequest(const std::u16string& text, LockRequest& request) {
  return ReadLockValues(text, u"ChangeLocksPassword", true, request);
}

// On false the caller's state is left as it was, since it is assigned only after both checks.
bool ParseChangePrinterStateRequest(const std::u16string& text, std::uint32_t& state) {
  BidiRequestDocument document(text);
  std::u16string stateText;
  if (!document.Read(u"ChangePrinterState", u"State", stateText)) {
    TRACE_ERROR("ParseChangePrinterStateRequest: no State");
    return false;
  }
  const long long value = RequestNumber(stateText);
  // The range is checked in 64 bits before narrowing: 4294967298 is 2^32 + 2 and would otherwise
  // become 2.
  if (value < 0 || value > 2) {
    TRACE_ERROR("ParseChangePrinterStateRequest: %lld is no job queue state", value);
    return false;
  }
  state = static_cast<std::uint32_t>(value);
  return true;
}

std::uint32_t ParseColorRequest(const WCHAR* text, std::size_t count, bool defaults, std::string& red,
                                std::string& green, std::string& blue) {
  red.clear();
  green.clear();
  blue.clear();
  std::string document = text && count ? WideToUtf8(text, count) : std::string();
  TRACE_INFO("ParseColorRequest: %s", document.c_str());
  // The closing tag itself is kept, so only text after the root is lost. Without either tag the
  // text goes to the parser uncut.
  if (!CutAfterLast(document, kAdjustColorEnd)) CutAfterLast(document, kSetDefaultColorEnd);

  tinyxml2::XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
  const tinyxml2::XMLError parsed = xml.Parse(document.data(), document.size());
  if (parsed != tinyxml2::XML_SUCCESS) {
    TRACE_ERROR("ParseColorRequest: the document does not parse (tinyxml2 error %d)", static_cast<int>(parsed));
    return ERROR_XML_PARSE_ERROR;
  }
  const tinyxml2::XMLElement* root = xml.FirstChildElement();
  const struct {
    const char* name;
    std::string* target;
  } channels[] = {{"RedColorChannel", &red}, {"GreenColorChannel", &green}, {"BlueColorChannel", &blue}};
  for (const auto& channel : channels) {
    const tinyxml2::XMLElement* element = root ? root->FirstChildElement(channel.name) : nullptr;
    const char* value = element ? element->GetText() : nullptr;
    TRACE_INFO("ParseColorRequest: %s \"%s\"", channel.name, value ? value : "");
    *channel.target = WithoutBlanks(value);
    // Compared after the blanks are gone, so "t r u e" counts as true, while "TRUE" or "1,2" is
    // sent empty.
    if (defaults) *channel.target = *channel.target == "true" || *channel.target == "True" ? kDefaultColorChannel : "";
    TRACE_INFO("ParseColorRequest: %s sent as \"%s\"", channel.name, channel.target->c_str());
  }
  return 0;
}

std::uint32_t ParseSettingsRequest(const WCHAR* text, std::size_t count, std::string& value) {
  value.clear();
  try {
    std::string document = text && count ? WideToUtf8(text, count) : std::string();
    CutAfterLast(document, kSettingsEnd);
    tinyxml2::XMLDocument xml;
    const tinyxml2::XMLError parsed = xml.Parse(document.data(), document.size());
    if (parsed != tinyxml2::XML_SUCCESS) {
      TRACE_ERROR("ParseSettingsRequest: the document does not parse (tinyxml2 error %d)", static_cast<int>(parsed));
      // This is tinyxml2's own number, not ERROR_XML_PARSE_ERROR; it cannot be 0, which is
      // XML_SUCCESS.
      return static_cast<std::uint32_t>(parsed);
    }
    const tinyxml2::XMLElement* root = xml.FirstChildElement();
    // Each level is looked up only if the one above was found, so a missing one leaves value empty
    // while the result is still 0.
    const tinyxml2::XMLElement* module = root ? root->FirstChildElement("module") : nullptr;
    if (module) TRACE_INFO("ParseSettingsRequest: module %s", FirstAttributeValue(module));
    const tinyxml2::XMLElement* subsystem = module ? module->FirstChildElement("subsystem") : nullptr;
    const std::string subsystemName = FirstAttributeValue(subsystem);
    if (subsystem) TRACE_INFO("ParseSettingsRequest: subsystem %s", subsystemName.c_str());
    const tinyxml2::XMLElement* element = subsystem ? subsystem->FirstChildElement("element") : nullptr;
    const std::string elementName = FirstAttributeValue(element);
    if (element) TRACE_INFO("ParseSettingsRequest: element %s", elementName.c_str());
    // The child's name does not matter and only the first counts: with a child x before value, the
    // text of x is taken.
    const tinyxml2::XMLElement* child = element ? element->FirstChildElement() : nullptr;
    const char* childText = child ? child->GetText() : nullptr;
    if (childText) value = childText;
    TRACE_INFO("ParseSettingsRequest: subsystem \"%s\", element \"%s\", value \"%s\"", subsystemName.c_str(),
               elementName.c_str(), value.c_str());
    return 0;
  } catch (const std::exception& e) {
    const char* what = e.what();
    TRACE_ERROR("ParseSettingsRequest: %s", what && *what ? what : "Unknown exception");
  } catch (...) {
    TRACE_ERROR("ParseSettingsRequest: Unknown exception");
  }
  // Reached only from the handlers; drops whatever was read before the exception.
  value.clear();
  return ERROR_XML_PARSE_ERROR;
}

// The levels nest as ParseSettingsRequest walks them, so a key such as Legacy_PV410LUT can be read
// back from this text.
std::string BuildColorModeSettings(const std::string& profileKey) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TOVLSettings:Settings><module name=\"D1\">"
         "<subsystem name=\"Print\"><element name=\"ColorMode\"><value>" +
         profileKey + "</value></element></subsystem></module></TOVLSettings:Settings>";
}
