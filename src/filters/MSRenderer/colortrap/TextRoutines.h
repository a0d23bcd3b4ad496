// Text routines on wide text: upper-casing by a named locale and the blank test (trimming is
// TrimRight of the shared text routines).
#pragma once

#include <string>

// Each UTF-16 unit upper-cased through the platform's case mapping; the locale name is not
// looked at (the process's locale is never changed).
std::u16string ToUpperWithLocale(const std::u16string& text, const std::string& localeName);
// True for an empty text and for one of white space only (space, tab, line feed, vertical tab,
// form feed, carriage return and the other units of the space class).
bool IsBlank(const std::u16string& text);
