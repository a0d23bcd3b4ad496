// The request documents of the smart-card exchanges with a card parked in the printer's
// smart-card station, and the card operation's time-out from the user's printer settings. The
// documents arrive as UTF-16 text (the bytes of a binary block); their texts go on to the print
// job object in the ANSI code page, their Base64 buffers as the decoded bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/WinTypes.h"

// The card operation's time-out when the user set none.
inline constexpr std::uint32_t kDefaultSmartCardSeconds = 5;

// The values of one smart-card request document.
struct SmartCardRequest {
  std::u16string attribute;          // "Attr" of a GetAttrib request
  std::u16string preferredProtocol;  // "PreferredProtocol" of a Connect or Reconnect request
  std::u16string initialization;     // "Initialization" of a Reconnect request
  std::u16string disposition;        // "Disposition" of a Disconnect request
  std::u16string bufferText;         // the Base64 text of "SendBuffer" or "InBuffer"
  std::vector<BYTE> bytes;           // the decoded buffer
};

// The time-out of a card operation: the REG_DWORD "MaxSeconds" of the user's key
// "Software\Mirelda\Orvanta\<printer>" (HKEY_CURRENT_USER); kDefaultSmartCardSeconds when the key
// or the value is missing, is no REG_DWORD or holds 0. False only for a null out pointer.
bool ReadSmartCardMaxSeconds(const std::u16string& printerName, std::uint32_t* seconds);

// Fill the record from the documents "SmartcardGetAttrib" ("Attr"), "SmartcardConnect"
// ("PreferredProtocol"), "SmartcardReconnect" ("PreferredProtocol", then "Initialization"),
// "SmartcardDisconnect" ("Disposition"), "SmartcardTransmit" ("SendBuffer") and
// "SmartcardControl" ("InBuffer"). A missing element leaves its field and those after it empty;
// a buffer that does not decode leaves the bytes empty.
void ParseSmartcardGetAttrib(SmartCardRequest& request, const std::u16string& text);
void ParseSmartcardConnect(SmartCardRequest& request, const std::u16string& text);
void ParseSmartcardReconnect(SmartCardRequest& request, const std::u16string& text);
void ParseSmartcardDisconnect(SmartCardRequest& request, const std::u16string& text);
void ParseSmartcardTransmit(SmartCardRequest& request, const std::u16string& text);
void ParseSmartcardControl(SmartCardRequest& request, const std::u16string& text);

// Read a request for the printer: its values (texts in the ANSI code page) and the time-out.
// True when the values the request needs are there (non-empty texts, at least one decoded byte).
bool ReadGetAttribRequest(const std::u16string& text, const std::u16string& printerName, std::string& attribute,
                          std::uint32_t& seconds);
bool ReadConnectRequest(const std::u16string& text, const std::u16string& printerName, std::string& protocol,
                        std::uint32_t& seconds);
bool ReadDisconnectRequest(const std::u16string& text, const std::u16string& printerName, std::string& disposition,
                           std::uint32_t& seconds);
bool ReadReconnectRequest(const std::u16string& text, const std::u16string& printerName, std::string& protocol,
                          std::string& initialization, std::uint32_t& seconds);
bool ReadTransmitRequest(const std::u16string& text, const std::u16string& printerName, std::uint32_t& seconds,
                         std::vector<BYTE>& bytes);
bool ReadControlRequest(const std::u16string& text, const std::u16string& printerName, std::uint32_t& seconds,
                        std::vector<BYTE>& bytes);
