// Reads one named section of a 64-bit little-endian ELF file (a shared library or program) by
// parsing the file itself, without loading it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/WinTypes.h"

namespace resources {

// The bytes of the section `name` of the file at `path` (a Linux path). Returns ERROR_SUCCESS;
// ERROR_FILE_NOT_FOUND when the file cannot be opened; ERROR_BAD_FORMAT when it is not a
// well-formed ELF file; ERROR_NOT_FOUND when it has no such section.
DWORD ReadElfSection(const std::string& path, const std::string& name, std::vector<std::uint8_t>& out);

// The same over the bytes of a whole file (what the function above reads), for parsing tests.
DWORD ParseElfSection(const std::vector<std::uint8_t>& file, const std::string& name, std::vector<std::uint8_t>& out);

}  // namespace resources
