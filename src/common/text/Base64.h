// Standard Base64 (RFC 4648 alphabet "A"-"Z", "a"-"z", "0"-"9", "+", "/") in both directions.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// Decodes at most `length` characters of the text into the buffer. Characters outside the
// alphabet ("=" among them) are skipped; a zero character where a group of four starts ends the
// text; a last group of two or three characters gives one or two bytes, a single one none. On
// return *count holds the decoded length. False for a null text or count, and for a null buffer
// or one smaller than the decoded length (nothing beyond what fits is written).
bool Base64Decode(const char* text, DWORD length, BYTE* buffer, DWORD* count);

// The Base64 text of the bytes, padded with "=", without line breaks.
std::string Base64Encode(const BYTE* bytes, std::size_t count);
