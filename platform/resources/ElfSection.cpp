/*
 * Finds a section by name through a reading callback, so the same bounds checks serve a file on
 * disk and bytes in memory. ReadElfSection and ParseElfSection differ in how they supply the size
 * and the bytes; FindSection checks ranges against that size before it allocates or reads.
 */
#include "resources/ElfSection.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "win32/WinError.h"

namespace resources {
namespace {

// Reads `size` bytes at `offset` of the file into `out`; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, void* out)>;

// Finds the section by reading only the file's header, its section headers, the section-name table
// and the section itself.
DWORD FindSection(std::uint64_t fileSize, const ReadAt& read, const std::string& name, std::vector<std::uint8_t>& out) {
  out.clear();
  Elf64_Ehdr eh;
  if (fileSize < sizeof eh || !read(0, sizeof eh, &eh)) return ERROR_BAD_FORMAT;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
    return ERROR_BAD_FORMAT;
  std::uint64_t count = eh.e_shnum;
  // Dividing the bytes that remain avoids an overflow in count times header size: with 128 bytes
  // left, at most two 64-byte headers fit. The last test also refuses a count of 0, so the name
  // table's index is valid below.
  if (eh.e_shoff > fileSize || count > (fileSize - eh.e_shoff) / sizeof(Elf64_Shdr) || eh.e_shstrndx >= count)
    return ERROR_BAD_FORMAT;
  std::vector<Elf64_Shdr> sections(count);
  if (!read(eh.e_shoff, count * sizeof(Elf64_Shdr), sections.data())) return ERROR_BAD_FORMAT;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // The offset is compared first so that the unsigned subtraction cannot wrap.
  if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset) return ERROR_BAD_FORMAT;
  std::vector<char> table(names.sh_size);
  if (!read(names.sh_offset, table.size(), table.data())) return ERROR_BAD_FORMAT;
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_name >= table.size()) continue;
    const char* n = table.data() + sh.sh_name;
    // strnlen stops at the table's end when a name has no terminator. Comparing lengths first
    // keeps a mere prefix from matching.
    if (strnlen(n, table.size() - sh.sh_name) != name.size() || std::memcmp(n, name.data(), name.size()) != 0) continue;
    // Such a section occupies no bytes in the file, so it counts as found and `out` stays empty.
    if (sh.sh_type == SHT_NOBITS) return ERROR_SUCCESS;
    if (sh.sh_offset > fileSize || sh.sh_size > fileSize - sh.sh_offset) return ERROR_BAD_FORMAT;
    out.resize(sh.sh_size);
    if (!read(sh.sh_offset, out.size(), out.data())) return ERROR_BAD_FORMAT;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_FOUND;
}

}  // namespace

DWORD ParseElfSection(const std::vector<std::uint8_t>& file, const std::string& name, std::vector<std::uint8_t>& out) {
  auto read = [&](std::uint64_t offset, std::size_t size, void* to) {
    if (offset > file.size() || size > file.size() - offset) return false;
    if (size) std::memcpy(to, file.data() + offset, size);
    return true;
  };
  return FindSection(file.size(), read, name, out);
}

DWORD ReadElfSection(const std::string& path, const std::string& name, std::vector<std::uint8_t>& out) {
  // Opening at the end lets tellg give the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return ERROR_FILE_NOT_FOUND;
  std::streamoff end = in.tellg();
  if (end < 0) return ERROR_READ_FAULT;
  auto read = [&](std::uint64_t offset, std::size_t size, void* to) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(to), static_cast<std::streamsize>(size));
    // A short read sets the stream's fail state, which makes this false.
    return static_cast<bool>(in);
  };
  return FindSection(static_cast<std::uint64_t>(end), read, name, out);
}

}  // namespace resources
