// The version block of a module (Windows' VS_VERSIONINFO layout): a tree of blocks, each
//   WORD wLength (the block with its children), WORD wValueLength (characters for text values,
//   bytes for binary ones), WORD wType (1 text, 0 binary), the UTF-16 key and its NUL, padding to
//   4 bytes, the value, padding to 4 bytes, the children.
// The root "VS_VERSION_INFO" holds the fixed file information; its children are
// "StringFileInfo" (one table per language and code page, such as "040904b0", of named texts:
// "FileVersion", "ProductVersion", ...) and "VarFileInfo" with "Translation" (pairs of WORD
// language and WORD code page).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win32/WinTypes.h"

namespace resources {

struct VersionInfoSpec {
  std::string fileVersion = "0.0.0.0";  // dotted, up to four parts: the fixed information's numbers
  std::string productVersion = "0.0.0.0";
  DWORD fileType = 2;  // VFT_DLL; VFT_APP is 1
  // Language and code page of each string table, and the "Translation" value. An empty list gives
  // a block without "VarFileInfo" (the strings then go into the table "040904b0").
  std::vector<std::pair<WORD, WORD>> translations = {{0x0409, 0x04b0}};
  // The named texts of the string table, in order ("FileVersion", "ProductVersion", ...).
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

std::vector<std::uint8_t> BuildVersionBlock(const VersionInfoSpec& spec);

// The value of a path ("\", "\VarFileInfo\Translation", "\StringFileInfo\040904b0\FileVersion")
// in a version block of `size` bytes; keys compare without regard to ASCII case. Sets the value's
// address and its length (characters with the NUL for texts, bytes otherwise). False when the
// path is not there or the block is malformed.
bool FindVersionValue(const std::uint8_t* block, std::size_t size, std::u16string_view path, const void** value,
                      UINT* length);

}  // namespace resources
