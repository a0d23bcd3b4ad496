/*
 * Turns SDDL text into a self-describing memory block and back, and keeps a folder's descriptor in
 * a small file next to it. The conversion upper-cases the input, walks it part by part with the
 * checkers in sddltext, and stores the accepted text behind a marked header.
 * SecurityDescriptorText recognises such a block by its mark and size before it copies the text
 * out. WriteSecurityRecord and RecordedSecurityDescriptor share no memory: they meet only in the
 * path that RecordFile derives from the mapped folder.
 */
#include "win32/Sddl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "win32/LocalMemory.h"
#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace sddltext {

// The block ConvertStringSecurityDescriptorToSecurityDescriptorW hands out: a mark, the length
// of the canonical text and the text (UTF-16, with its terminator).
constexpr std::array<char, 8> kMark = {'V', 'L', 'Q', 'S', 'D', 'D', 'L', '1'};
// The text starts right behind these 12 bytes. The length counts UTF-16 units without the
// terminator, so "D:" is stored as 2.
struct BlockHeader {
  char mark[8];
  std::uint32_t length;
};

constexpr const char16_t* kSidAliases[] = {u"AU", u"BA", u"BU", u"SY", u"WD", u"CO", u"LS",
                                           u"NS", u"AN", u"IU", u"NU", u"BG", u"PU", u"RD"};
constexpr const char16_t* kRightCodes[] = {u"GA", u"GR", u"GW", u"GX", u"RC", u"SD", u"WD", u"WO",
                                           u"FA", u"FR", u"FW", u"FX", u"KA", u"KR", u"KW", u"KX"};
constexpr const char16_t* kAceFlags[] = {u"OI", u"CI", u"NP", u"IO", u"ID"};
constexpr const char16_t* kDaclFlags[] = {u"AI", u"AR", u"P"};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'A' && c <= u'F'); }

// Takes one code off the front of text and appends it to out; with no match both stay as they
// were. The first match wins, which is unambiguous because no code in a table is the beginning of
// another in the same table.
template <std::size_t N>
bool TakeCode(std::u16string_view& text, const char16_t* const (&codes)[N], std::u16string& out) {
  for (const char16_t* code : codes) {
    const std::u16string_view c(code);
    if (text.substr(0, c.size()) == c) {
      out += c;
      text.remove_prefix(c.size());
      return true;
    }
  }
  return false;
}

// A sid: an alias, or "S-1-" followed by numbers separated by '-'.
bool ValidSid(std::u16string_view sid) {
  for (const char16_t* alias : kSidAliases)
    if (sid == alias) return true;
  if (sid.substr(0, 4) != u"S-1-" || sid.size() == 4) return false;
  // True while the last character read was a digit. It makes a '-' legal only after a number and,
  // at the end, refuses a trailing one: "S-1-5-32-544" passes, "S-1--5" and "S-1-5-" do not.
  bool digitBefore = false;
  for (char16_t c : sid.substr(4)) {
    if (IsDigit(c)) {
      digitBefore = true;
    } else if (c == u'-' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

bool ValidRights(std::u16string_view rights) {
  if (rights.empty()) return false;
  // Only the capital form is tested, since CanonicalText has already upper-cased the input. At
  // most eight digits follow, so the number fits 32 bits.
  if (rights.substr(0, 2) == u"0X") {
    const std::u16string_view digits = rights.substr(2);
    if (digits.empty() || digits.size() > 8) return false;
    for (char16_t c : digits)
      if (!IsHexDigit(c)) return false;
    return true;
  }
  std::u16string ignored;
  // Codes stand back to back: "GRGWGX" is used up as GR, GW, GX, while "GRG" leaves a lone "G"
  // that matches nothing.
  while (!rights.empty())
    if (!TakeCode(rights, kRightCodes, ignored)) return false;
  return true;
}

// One ACE's text between its parentheses.
bool ValidAce(std::u16string_view ace) {
  std::u16string_view fields[6];
  // Five fields must end in ';' and the sixth must hold none, so exactly five separators pass.
  // "A;OICI;GA;;;AU" gives "A", "OICI", "GA", two empty fields and "AU".
  for (int i = 0; i < 6; ++i) {
    const std::size_t semi = ace.find(u';');
    if (i < 5) {
      if (semi == std::u16string_view::npos) return false;
      fields[i] = ace.substr(0, semi);
      ace.remove_prefix(semi + 1);
    } else {
      if (semi != std::u16string_view::npos) return false;
      fields[i] = ace;
    }
  }
  if (fields[0] != u"A" && fields[0] != u"D") return false;
  // Codes are only checked here; ReadDacl copies the whole ACE once it is accepted.
  std::u16string ignored;
  for (std::u16string_view flags = fields[1]; !flags.empty();)
    if (!TakeCode(flags, kAceFlags, ignored)) return false;
  if (!ValidRights(fields[2])) return false;
  // Object ACEs are not read: their guid fields stay empty.
  if (!fields[3].empty() || !fields[4].empty()) return false;
  return ValidSid(fields[5]);
}

// The DACL after "D:": its flags, then its ACEs up to the next part.
bool ReadDacl(std::u16string_view& text, std::u16string& out) {
  // Flags end at the first '(' or at a letter followed by ':', which opens the next part. In
  // "PO:BA" the P is taken as a flag, then "O:" stops the loop.
  while (!text.empty() && text.front() != u'(' && !(text.size() > 1 && text[1] == u':'))
    if (!TakeCode(text, kDaclFlags, out)) return false;
  while (!text.empty() && text.front() == u'(') {
    const std::size_t close = text.find(u')');
    if (close == std::u16string_view::npos || !ValidAce(text.substr(1, close - 1))) return false;
    out += text.substr(0, close + 1);
    text.remove_prefix(close + 1);
  }
  // Text left over is the caller's to judge. A DACL with neither flags nor ACEs is accepted.
  return true;
}

// The canonical (upper-case) text of a valid descriptor string; false when it is malformed.
bool CanonicalText(std::u16string_view input, std::u16string& out) {
  std::u16string upper(input);
  for (char16_t& c : upper) c = win32::UpperCase(c);
  std::u16string_view text(upper);
  // One entry each for O, G and D, to refuse a repeated part.
  bool seen[3] = {false, false, false};
  while (!text.empty()) {
    if (text.size() < 2 || text[1] != u':') return false;
    const char16_t part = text[0];
    text.remove_prefix(2);
    out += part;
    out += u':';
    if (part == u'O' || part == u'G') {
      bool& once = seen[part == u'O' ? 0 : 1];
      if (once) return false;
      once = true;
      // A sid has no end mark, so it runs until the character before the next ':'. For "BAG:SY"
      // the scan stops at 2, where 'G' precedes the colon, and the sid is "BA".
      std::size_t end = 0;
      while (end < text.size() && !(end + 1 < text.size() && text[end + 1] == u':')) ++end;
      if (!ValidSid(text.substr(0, end))) return false;
      out += text.substr(0, end);
      text.remove_prefix(end);
    } else if (part == u'D') {
      if (seen[2]) return false;
      seen[2] = true;
      if (!ReadDacl(text, out)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Trailing slashes go first, or the name after the last slash would be empty: "/root/Data/"
// becomes "/root/.Data.security".
std::string RecordFile(const std::string& mappedFolder) {
  std::string folder = mappedFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return "." + folder + ".security";
  return folder.substr(0, slash + 1) + "." + folder.substr(slash + 1) + ".security";
}

}  // namespace sddltext

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          ULONG* SecurityDescriptorSize) {
  if (!StringSecurityDescriptor || !SecurityDescriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *SecurityDescriptor = nullptr;
  // Checked after the output pointer is cleared, so a refused revision or text leaves the caller
  // with null rather than a stale pointer.
  if (StringSDRevision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  std::u16string text;
  if (!sddltext::CanonicalText(StringSecurityDescriptor, text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Header plus text plus terminator, in bytes: "D:" needs 12 + 3 * 2 = 18.
  const std::size_t size = sizeof(sddltext::BlockHeader) + (text.size() + 1) * sizeof(char16_t);
  HLOCAL block = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  sddltext::BlockHeader header{};
  std::memcpy(header.mark, sddltext::kMark.data(), sddltext::kMark.size());
  header.length = static_cast<std::uint32_t>(text.size());
  std::memcpy(block, &header, sizeof header);
  // The extra unit copied from c_str() is the terminator.
  std::memcpy(static_cast<char*>(block) + sizeof header, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *SecurityDescriptor = block;
  if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(size);
  return TRUE;
}

namespace win32 {

// Text is cleared first, so a refused descriptor leaves it empty.
bool SecurityDescriptorText(PSECURITY_DESCRIPTOR descriptor, std::u16string& text) {
  text.clear();
  sddltext::BlockHeader header{};
  // The header is read only when the block is large enough to hold one. Otherwise the local copy
  // stays zeroed and fails the mark comparison below.
  if (descriptor && LocalSize(descriptor) >= sizeof header) std::memcpy(&header, descriptor, sizeof header);
  if (!descriptor || std::memcmp(header.mark, sddltext::kMark.data(), sddltext::kMark.size()) != 0 ||
      LocalSize(descriptor) < sizeof header + (header.length + 1) * sizeof(char16_t)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  text.resize(header.length);
  std::memcpy(text.data(), static_cast<const char*>(descriptor) + sizeof header, header.length * sizeof(char16_t));
  return true;
}

bool WriteSecurityRecord(const std::string& mappedFolder, const std::u16string& text) {
  const std::string file = sddltext::RecordFile(mappedFolder);
  // A record that is already absent counts as removed, so folders created without a descriptor
  // need no special case.
  if (text.empty()) return ::unlink(file.c_str()) == 0 || errno == ENOENT;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // The newline ends the one line that RecordedSecurityDescriptor reads back; getline drops it
  // again.
  out << Utf16ToUtf8(text) << '\n';
  return static_cast<bool>(out);
}

std::u16string RecordedSecurityDescriptor(const std::u16string& folder) {
  std::ifstream in(sddltext::RecordFile(MapPath(std::u16string_view(folder))), std::ios::binary);
  std::string line;
  // With no record file the read fails and the line stays empty, which is how a folder without a
  // descriptor is reported.
  std::getline(in, line);
  return Utf8ToUtf16(line);
}

}  // namespace win32
