// Text routines on wide text: upper-casing by a named locale, the blank test and trimming.
#pragma once

#include <string>

// Each unit mapped through the named locale's wide upper-case mapping (a locale object of the
// call's own; the process's locale is never changed). An unknown locale name maps through the
// classic "C" locale.
std::u16string ToUpperWithLocale(const std::u16string& text, const std::string& localeName);
// True for an empty text and for one of white space only (space, tab, line feed, vertical tab,
// form feed, carriage return and the other units of the space class).
bool IsBlank(const std::u16string& text);
// The text without the units of the set at both ends.
std::u16string Trim(const std::u16string& text, const std::u16string& set);
