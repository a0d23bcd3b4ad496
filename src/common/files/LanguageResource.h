// The language of the texts the driver shows: the language code and the file name of the message
// resource library, chosen by the machine-wide setting "Locale" of section "Global" in
// PrinterSettings.ini. Read afresh on every call, so a changed setting counts at the next call.
#pragma once

#include <string>

// The three-letter language code of the setting ("ENU", "FRA", ...), or of the calling thread's
// locale for "Use System Language" (any letter case). "ENU" when the setting is missing, empty,
// or not a three-letter code.
std::u16string GetUiLanguageCode();

// "vlq07" + code + ".DLL" when that library lies in the driver's file folder, else
// "vlq07enu.dll" (always for English). Only "Use System Language" written exactly so follows
// the system's language.
std::u16string GetLanguageDllName();
