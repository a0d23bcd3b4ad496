// Conversions between BSTRs, wide strings and narrow (UTF-8 and ANSI) strings, ASCII-only case
// folding and comparison, splitting a text into words and trimming. None keeps state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "com/OleAuto.h"
#include "win32/WinTypes.h"

// The BSTR's whole length (inner null characters included) in the ANSI code page; characters
// the code page cannot hold become its default character. A null BSTR gives the empty string.
std::string BstrToAnsi(BSTR text);
// The same for `count` wide characters.
std::string WideToAnsi(const WCHAR* text, std::size_t count);

// UTF-16 to UTF-8 and back; an empty input gives an empty output.
std::string WideToUtf8(const WCHAR* text, std::size_t count);
std::u16string Utf8ToWide(const std::string& text);

// A copy with the ASCII letters A to Z lowered; every other byte stays.
std::string ToLowerCopy(const std::string& text);

// True when both have the same length and equal bytes after lowering the ASCII letters.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Orders two texts after lowering their ASCII letters: bytes compared unsigned over the common
// length, then the shorter one first. Zero means equal.
int CompareIgnoreCase(const std::string& a, const char* b);
// The same with the wide text converted to UTF-8 first.
int CompareIgnoreCase(const std::string& a, const WCHAR* b);

// The words of a text separated by white space (space, tab, line ends), in order.
std::vector<std::u16string> SplitWords(const std::u16string& text);

// The text without the characters of the set at its end and then at its start: both ends are
// trimmed, whatever the name says.
std::u16string TrimRight(const std::u16string& text, const std::u16string& set);
