// printf-style formatting with a fixed failure text, the local date and time as text, and the
// text of a system error code.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// The formatted text, or "format failure; fmt=" followed by the format when the formatter fails
// or its output does not fit in 10,239 characters. An empty result is a valid result.
// The format follows the Windows C runtime's rules (win32/Format.h).
std::string FormatAnsiString(const char* format, ...);

// The current date in the user's short date form, a space, and the current time in the user's
// time form.
std::u16string FormatCurrentDateTime();

// The system's message text for an error code, without white space at either end; the empty
// string for a code without a message.
std::u16string FormatSystemMessage(DWORD code);
