// UTF-16 text: the one conversion between UTF-8 and UTF-16 of the project, and the basic
// routines over null-terminated wide strings.
#pragma once

#include <string>
#include <string_view>

#include "win32/WinTypes.h"

namespace win32 {

// UTF-8 to UTF-16. Ill-formed input becomes U+FFFD per bad sequence; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a null-terminated wide string (0 for a null pointer).
std::size_t WideLength(const WCHAR* s);

}  // namespace win32
