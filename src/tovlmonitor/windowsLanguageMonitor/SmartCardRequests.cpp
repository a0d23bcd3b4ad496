/*
 * Turns the text of a smart-card request document into plain values and adds the printer's
 * time-out. The Parse functions name a root and its child elements and let ReadInto fill a
 * SmartCardRequest; the two buffer documents go through ReadBuffer, which also decodes the Base64.
 * The Read functions parse into a fresh record, hand its values out and return whether the needed
 * ones are non-empty. They set the time-out even when the document is refused, so a false result
 * says nothing about it.
 */
#include "SmartCardRequests.h"

#include "MonitorBidi.h"
#include "common/text/Base64.h"
#include "common/text/StringRoutines.h"
#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

std::string Ansi(const std::u16string& text) {
  return text.empty() ? std::string() : WideToAnsi(text.data(), text.size());
}

// Reads the documents' values into the fields in order.
void ReadInto(const std::u16string& text, const char16_t* root, std::initializer_list<const char16_t*> children,
              std::initializer_list<std::u16string*> fields) {
  BidiRequestDocument document(text);
  auto field = fields.begin();
  for (const char16_t* child : children) {
    // The end check must come first, because the end iterator may not be dereferenced. Fields
    // behind the first failed child are not touched, so they are empty only if the record came in
    // empty.
    if (field == fields.end() || !document.Read(root, child, **field)) break;
    ++field;
  }
}

// The Base64 buffer of a Transmit or Control document.
void ReadBuffer(SmartCardRequest& request, const std::u16string& text, const char16_t* root, const char16_t* child) {
  // Cleared first, so that a reused record cannot keep an earlier buffer when the element is
  // missing or does not decode.
  request.bufferText.clear();
  request.bytes.clear();
  ReadInto(text, root, {child}, {&request.bufferText});
  if (request.bufferText.empty()) return;
  const std::string ansi = Ansi(request.bufferText);
  // Four characters give at most three bytes.
  std::vector<BYTE> buffer(ansi.size() / 4 * 3 + 3);
  // Goes in as the room in the buffer and comes back as the bytes written: "AKQEAA==" has 8
  // characters, so 8 / 4 * 3 + 3 = 9 bytes of room, of which 4 are used. The extra 3 cover a last
  // group of fewer than four characters, which the division drops.
  DWORD count = static_cast<DWORD>(buffer.size());
  if (Base64Decode(ansi.data(), static_cast<DWORD>(ansi.size()), buffer.data(), &count)) {
    buffer.resize(count);
    request.bytes = std::move(buffer);
  } else {
    TRACE_ERROR(u"%s: the buffer does not decode", root);
  }
}

// The parser and the member pointer must belong together: the field has to be the one that this
// parser fills. The value is overwritten even on failure, with an empty string.
bool ReadText(const std::u16string& text, const std::u16string& printerName,
              void (*parse)(SmartCardRequest&, const std::u16string&), std::u16string SmartCardRequest::*field,
              std::string& value, std::uint32_t& seconds) {
  SmartCardRequest request;
  parse(request, text);
  value = Ansi(request.*field);
  // The result can be ignored, since it is false only for a null pointer.
  ReadSmartCardMaxSeconds(printerName, &seconds);
  return !value.empty();
}

bool ReadBytes(const std::u16string& text, const std::u16string& printerName,
               void (*parse)(SmartCardRequest&, const std::u16string&), std::uint32_t& seconds,
               std::vector<BYTE>& bytes) {
  SmartCardRequest request;
  parse(request, text);
  ReadSmartCardMaxSeconds(printerName, &seconds);
  bytes.clear();
  bytes.reserve(request.bytes.size());
  for (BYTE b : request.bytes) bytes.push_back(b);
  return !bytes.empty();
}

}  // namespace

bool ReadSmartCardMaxSeconds(const std::u16string& printerName, std::uint32_t* seconds) {
  if (!seconds) return false;
  *seconds = kDefaultSmartCardSeconds;
  HKEY key = nullptr;
  const std::u16string path = u"Software\\Mirelda\\Orvanta\\" + printerName;
  // Opened for reading only: reading the setting never creates the key.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  DWORD value = 0;
  DWORD type = 0;
  // Goes in as the room in value, so longer data fails with ERROR_MORE_DATA and the default stays.
  DWORD size = sizeof value;
  const LSTATUS status = RegQueryValueExW(key, u"MaxSeconds", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  // The type needs its own check: the REG_SZ text "3" with its terminator also takes exactly 4
  // bytes.
  if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0) *seconds = value;
  return true;
}

void ParseSmartcardGetAttrib(SmartCardRequest& request, const std::u16string& text) {
  ReadInto(text, u"SmartcardGetAttrib", {u"Attr"}, {&request.attribute});
}

void ParseSmartcardConnect(SmartCardRequest& request, const std::u16string& text) {
  ReadInto(text, u"SmartcardConnect", {u"PreferredProtocol"}, {&request.preferredProtocol});
}

void ParseSmartcardReconnect(SmartCardRequest& request, const std::u16string& text) {
  // Both lists are walked in step, so their order must match.
  ReadInto(text, u"SmartcardReconnect", {u"PreferredProtocol", u"Initialization"},
           {&request.preferredProtocol, &request.initialization});
}

void ParseSmartcardDisconnect(SmartCardRequest& request, const std::u16string& text) {
  ReadInto(text, u"SmartcardDisconnect", {u"Disposition"}, {&request.disposition});
}

void ParseSmartcardTransmit(SmartCardRequest& request, const std::u16string& text) {
  ReadBuffer(request, text, u"SmartcardTransmit", u"SendBuffer");
}

void ParseSmartcardControl(SmartCardRequest& request, const std::u16string& text) {
  ReadBuffer(request, text, u"SmartcardControl", u"InBuffer");
}

bool ReadGetAttribRequest(const std::u16string& text, const std::u16string& printerName, std::string& attribute,
                          std::uint32_t& seconds) {
  return ReadText(text, printerName, ParseSmartcardGetAttrib, &SmartCardRequest::attribute, attribute, seconds);
}

bool ReadConnectRequest(const std::u16string& text, const std::u16string& printerName, std::string& protocol,
                        std::uint32_t& seconds) {
  return ReadText(text, printerName, ParseSmartcardConnect, &SmartCardRequest::preferredProtocol, protocol, seconds);
}

bool ReadDisconnectRequest(const std::u16string& text, const std::u16string& printerName, std::string& disposition,
                           std::uint32_t& seconds) {
  return ReadText(text, printerName, ParseSmartcardDisconnect, &SmartCardRequest::disposition, disposition, seconds);
}

bool ReadReconnectRequest(const std::u16string& text, const std::u16string& printerName, std::string& protocol,
                          std::string& initialization, std::uint32_t& seconds) {
  SmartCardRequest request;
  ParseSmartcardReconnect(request, text);
  protocol = Ansi(request.preferredProtocol);
  initialization = Ansi(request.initialization);
  ReadSmartCardMaxSeconds(printerName, &seconds);
  // The outputs are already set here: with a protocol but no initialization the caller gets false
  // and still the protocol.
  return !protocol.empty() && !initialization.empty();
}

bool ReadTransmitRequest(const std::u16string& text, const std::u16string& printerName, std::uint32_t& seconds,
                         std::vector<BYTE>& bytes) {
  TRACE_INFO("ReadTransmitRequest: start");
  const bool ok = ReadBytes(text, printerName, ParseSmartcardTransmit, seconds, bytes);
  TRACE_INFO("ReadTransmitRequest: end, %zu bytes", bytes.size());
  return ok;
}

bool ReadControlRequest(const std::u16string& text, const std::u16string& printerName, std::uint32_t& seconds,
                        std::vector<BYTE>& bytes) {
  return ReadBytes(text, printerName, ParseSmartcardControl, seconds, bytes);
}
