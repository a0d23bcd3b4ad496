/*
 * Writes resource entries as a blob and reads blobs back. Building first works out where names and
 * data go, then fills a buffer of the final size; parsing walks the section blob by blob and
 * copies the entries out. Offsets count from the blob's own start, so blobs can be placed one
 * after another without being adjusted.
 */
#include "resources/ResourceFormat.h"

#include <cstring>

namespace resources {
namespace {

constexpr char kMagic[8] = {'V', 'L', 'Q', '7', 'R', 'S', 'R', 'C'};
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint32_t kNamedType = 0x80000000u;

// Rounds up to a multiple of 8: 16 stays 16, and 17 becomes 24.
std::size_t Align8(std::size_t n) { return (n + 7) / 8 * 8; }

// Writes byte by byte, lowest first, so the result does not depend on the machine's byte order.
// The buffer must already reach to at + 4.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> BuildResourceBlob(const std::vector<ResourceEntry>& entries) {
  // One numbered entry with 2 bytes of data gives 16 + 16 = 32 for the directory; the data starts
  // at 32 and the blob ends at 34, rounded up to 40.
  std::size_t size = Align8(kHeaderSize + kEntrySize * entries.size());
  std::vector<std::size_t> nameOffsets;
  for (const auto& e : entries) {
    // Recorded for unnamed entries too, so that the index matches the entry's.
    nameOffsets.push_back(size);
    // The extra unit is the terminator: "PNG" takes (3 + 1) * 2 = 8 bytes.
    if (!e.typeName.empty()) size = Align8(size + (e.typeName.size() + 1) * 2);
  }
  std::vector<std::size_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(size);
    size = Align8(size + e.data.size());
  }
  // The zero fill supplies both the padding and the names' terminators, which are not written
  // separately.
  std::vector<std::uint8_t> out(size, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  Put32(out, 8, static_cast<std::uint32_t>(size));
  Put32(out, 12, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t at = kHeaderSize + i * kEntrySize;
    if (entries[i].typeName.empty()) {
      Put32(out, at, entries[i].type);
    } else {
      Put32(out, at, kNamedType | static_cast<std::uint32_t>(nameOffsets[i]));
      for (std::size_t c = 0; c < entries[i].typeName.size(); ++c) {
        out[nameOffsets[i] + 2 * c] = static_cast<std::uint8_t>(entries[i].typeName[c]);
        out[nameOffsets[i] + 2 * c + 1] = static_cast<std::uint8_t>(entries[i].typeName[c] >> 8);
      }
    }
    Put32(out, at + 4, entries[i].id);
    Put32(out, at + 8, static_cast<std::uint32_t>(offsets[i]));
    Put32(out, at + 12, static_cast<std::uint32_t>(entries[i].data.size()));
    if (!entries[i].data.empty()) std::memcpy(out.data() + offsets[i], entries[i].data.data(), entries[i].data.size());
  }
  return out;
}

bool ParseResourceSection(const std::vector<std::uint8_t>& section, std::vector<ResourceEntry>& entries,
                          std::string& error) {
  // The list is emptied at the start; after a failure it may hold the entries read before the
  // fault.
  entries.clear();
  std::size_t pos = 0;
  while (pos < section.size()) {
    // The linker may pad between blobs with zeros.
    if (section[pos] == 0) {
      ++pos;
      continue;
    }
    std::size_t left = section.size() - pos;
    const std::uint8_t* blob = section.data() + pos;
    if (left < kHeaderSize || std::memcmp(blob, kMagic, sizeof kMagic) != 0) {
      error = "no resource blob at offset " + std::to_string(pos);
      return false;
    }
    std::size_t size = Get32(blob + 8);
    std::size_t count = Get32(blob + 12);
    // The first test keeps size - kHeaderSize from wrapping, and the division avoids an overflow
    // in the product. A 40-byte blob has room for (40 - 16) / 16 = 1 entry.
    if (size < kHeaderSize || size > left || count > (size - kHeaderSize) / kEntrySize) {
      error = "resource blob at offset " + std::to_string(pos) + " has a bad size or entry count";
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = blob + kHeaderSize + i * kEntrySize;
      std::size_t offset = Get32(e + 8), length = Get32(e + 12);
      if (offset > size || length > size - offset) {
        error = "resource entry " + std::to_string(i) + " lies outside its blob";
        return false;
      }
      // The bytes are copied, so the entry does not depend on `section` afterwards.
      ResourceEntry entry{Get32(e), Get32(e + 4), std::vector<std::uint8_t>(blob + offset, blob + offset + length), {}};
      if (entry.type & kNamedType) {
        // The low 31 bits are the name's offset. The field is then set to 0, because a named entry
        // is told apart by its typeName.
        std::size_t at = entry.type & ~kNamedType;
        entry.type = 0;
        for (;; at += 2) {
          // Tested before each unit is read, so a name without a terminator ends in an error at
          // the blob's edge.
          if (at + 2 > size) {
            error = "resource entry " + std::to_string(i) + " has a type name outside its blob";
            return false;
          }
          const char16_t unit = static_cast<char16_t>(blob[at] | blob[at + 1] << 8);
          if (unit == 0) break;
          entry.typeName.push_back(unit);
        }
        if (entry.typeName.empty()) {
          error = "resource entry " + std::to_string(i) + " has an empty type name";
          return false;
        }
      }
      entries.push_back(std::move(entry));
    }
    // The size is at least 16 here, so the loop always moves forward.
    pos += size;
  }
  return true;
}

}  // namespace resources
