// The contents of an INI profile file, as the profile functions read and change it: lines of
// "[section]" headers, "key=value" entries, comments (';') and anything else, kept in order.
// Names compare without regard to case; blanks around names, around '=' and around values do not
// count, and a value in matching quotes ("..." or '...') is read without them.
//
// Encodings: a file that begins with FF FE is UTF-16LE and is written back so, BOM first; any
// other file is 8-bit (the ANSI code page, which is UTF-8 here; a UTF-8 BOM is kept). Lines that
// are not changed are written back byte for byte, with their own line ends; new and changed lines
// end with CR LF. Parsing takes any bytes: a damaged or binary file gives whatever sections and
// keys it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

class ProfileFile {
 public:
  enum class Encoding { Ansi, Utf8WithBom, Utf16 };

  // A new, empty file: 8-bit, as a profile file that the profile functions create.
  ProfileFile() = default;
  static ProfileFile Parse(std::string_view bytes);
  std::string Serialize() const;

  Encoding FileEncoding() const { return encoding_; }

  // The section names, each once, in the order of their first appearance.
  std::vector<std::u16string> Sections() const;
  // The keys of a section (its first appearance), in file order.
  std::vector<std::u16string> Keys(std::u16string_view section) const;
  // A key's value; nothing when the section or key is missing.
  std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

  // Each answers whether the contents changed.
  bool SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  bool DeleteKey(std::u16string_view section, std::u16string_view key);
  bool DeleteSection(std::u16string_view section);

 private:
  struct Line {
    std::u16string text;   // the characters, without the line end
    std::string raw;       // 8-bit files: the bytes as read, written back while unchanged
    bool changed = false;  // new or changed: written from text
    std::string end;       // "\r\n", "\n" or "" (the last line of a file without a final line end)
  };
  enum class Kind { Section, Key, Other };
  struct Parsed {
    Kind kind = Kind::Other;
    std::u16string name;
    std::u16string value;
  };
  static Parsed Classify(std::u16string_view text);

  // The index of the header of the section's first appearance, or npos.
  std::size_t FindSection(std::u16string_view section) const;
  // One past the last line of the section whose header is at `header`.
  std::size_t SectionEnd(std::size_t header) const;
  std::size_t FindKey(std::size_t header, std::u16string_view key) const;
  void Insert(std::size_t at, std::u16string text);

  Encoding encoding_ = Encoding::Ansi;
  std::vector<Line> lines_;
};

}  // namespace win32
