// The request documents of the printer settings and state requests, and the settings document the
// monitor sends for a colour profile. The documents arrive as UTF-16 text (the bytes of a binary
// block); the lock and queue documents are read through the DOM reader of the bidirectional
// requests, the colour and settings documents with tinyxml2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/WinError.h"
#include "win32/WinTypes.h"

// The eleven zero values that a colour channel of "true" stands for when the defaults are set.
inline constexpr char kDefaultColorChannel[] = "0,0,0,0,0,0,0,0,0,0,0";

// A lock request: the flag (true locks the printer) and the passwords in the ANSI code page.
// The passwords are the user's secrets: they are handed to the print job object and nowhere else
// (never traced); the record wipes them when it goes.
struct LockRequest {
  bool lock = true;
  std::string currentPassword;
  std::string nextPassword;
  LockRequest() = default;
  LockRequest(const LockRequest&) = delete;
  LockRequest& operator=(const LockRequest&) = delete;
  ~LockRequest();
};

// "ChangeLocks": "CurrentPassword", then "LockPrinter". A missing element ends the reading; the
// values after it keep their defaults (an empty password, locking). False only when the text is
// no XML document, so that an unreadable request changes no lock.
bool ParseChangeLocksRequest(const std::u16string& text, LockRequest& request);
// "ChangeLocksPassword": "CurrentPassword", "NextPassword", then "LockPrinter", read the same way.
bool ParseChangeLocksPasswordRequest(const std::u16string& text, LockRequest& request);
// "ChangePrinterState": the job queue state "State" (0 online, 1 suspended, 2 offline). False when
// the element is missing or the number is no queue state (negative, above 2 or out of range).
bool ParseChangePrinterStateRequest(const std::u16string& text, std::uint32_t& state);

// The colour document: the texts of "RedColorChannel", "GreenColorChannel" and "BlueColorChannel"
// under its first element, with every white-space character removed. With `defaults` a text of
// exactly "true" or "True" becomes kDefaultColorChannel and any other text becomes empty. Anything
// after the last "</AdjustColor>" (or, without one, the last "</SetDefaultColor>") is dropped.
// 0, or ERROR_XML_PARSE_ERROR for a document that does not parse (the texts are then empty).
std::uint32_t ParseColorRequest(const WCHAR* text, std::size_t count, bool defaults, std::string& red,
                                std::string& green, std::string& blue);

// The settings document: under its first element the first "module", its first "subsystem", that
// one's first "element" and the text of that element's first child element, in UTF-8 (empty when
// a level is missing). Anything after the last "</TOVLSettings:Settings>" is dropped. 0; the
// tinyxml2 error number for a document that does not parse; ERROR_XML_PARSE_ERROR when the reading
// fails otherwise.
std::uint32_t ParseSettingsRequest(const WCHAR* text, std::size_t count, std::string& value);

// The settings document that sets the colour mode of the print subsystem to a colour profile key
// (UTF-8, no white space between the elements).
std::string BuildColorModeSettings(const std::string& profileKey);
