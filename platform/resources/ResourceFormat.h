// The resource format of our modules: the resources a Windows module carries in its resource
// section (strings, bitmaps, the version block), keyed by type and number, in an ELF section
// named ".vlq07_rsrc" of the shared library or program.
//
// The section holds one or more blobs, each 8-byte aligned (a module that links several
// generated resource units gets their blobs one after the other):
//   offset 0   "VLQ7RSRC"                      magic, 8 bytes
//   offset 8   uint32 blob size                 header, directory and data, a multiple of 8
//   offset 12  uint32 entry count
//   offset 16  count x { uint32 type, uint32 id, uint32 offset, uint32 size }  (offset from the blob's start)
//   then the data of each entry, 8-byte aligned.
// A resource of a named type (such as "PNG") has a type field with its top bit set; the low 31
// bits are the offset of the type's name in the blob: UTF-16LE, ended by a zero unit, 8-byte
// aligned, placed before the entries' data.
// All numbers are little-endian. Strings (type RT_STRING) are stored one per entry, the entry's
// number being the string's number, as UTF-16LE without a terminator; bitmaps (RT_BITMAP) hold the
// bytes of the image file they were made from; the version block (RT_VERSION, number 1) is laid
// out as Windows lays out VS_VERSIONINFO.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resources {

inline constexpr char kSectionName[] = ".vlq07_rsrc";

struct ResourceEntry {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
  // The type's name for a resource of a named type (then `type` is 0); empty for a numbered type.
  std::u16string typeName{};
};

// One blob of the entries (the entries' order is kept).
std::vector<std::uint8_t> BuildResourceBlob(const std::vector<ResourceEntry>& entries);

// Reads every blob of a section's bytes. False (and `error` says why) for bytes that are not
// well-formed blobs; nothing is read out of bounds.
bool ParseResourceSection(const std::vector<std::uint8_t>& section, std::vector<ResourceEntry>& entries,
                          std::string& error);

}  // namespace resources
