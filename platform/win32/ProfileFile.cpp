/*
 * Turns the bytes of an INI file into a list of lines, answers lookups and edits on that list, and
 * joins it into bytes again. Parse fills the list, and Serialize writes it back in the encoding
 * that Parse recorded. No index of sections or keys is kept: each lookup runs Classify over the
 * lines again, so an edit needs no other state updated. Line positions from FindSection and
 * FindKey hold only until the next insertion or erasure.
 */
#include "win32/ProfileFile.h"

#include "win32/WideString.h"
#include "win32/WideText.h"

namespace win32 {

namespace {

constexpr std::size_t npos = std::string::npos;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Low byte first, whatever the byte order of the host: U+20AC is appended as AC 20.
void AppendUtf16(std::string& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
}

}  // namespace

ProfileFile ProfileFile::Parse(std::string_view bytes) {
  ProfileFile file;
  // The casts matter where char is signed: the byte FF would otherwise compare as -1 and not match
  // 0xFF.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    file.encoding_ = Encoding::Utf16;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd last byte is no character and is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find(u'\n', start);
      Line line;
      std::size_t stop = nl == npos ? text.size() : nl;
      // Only the one CR right before the LF, or at the end of the text, belongs to the line end;
      // "a\r\r\n" keeps its first CR in the text. The test stop > start keeps an empty line from
      // looking at a character of the line before.
      bool cr = stop > start && text[stop - 1] == u'\r';
      line.text = text.substr(start, stop - start - (cr ? 1 : 0));
      line.end = nl == npos ? (cr ? "\r" : "") : (cr ? "\r\n" : "\n");
      file.lines_.push_back(std::move(line));
      start = nl == npos ? text.size() : nl + 1;
    }
    return file;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    file.encoding_ = Encoding::Utf8WithBom;
    bytes.remove_prefix(3);
  }
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t nl = bytes.find('\n', start);
    std::size_t stop = nl == npos ? bytes.size() : nl;
    bool cr = stop > start && bytes[stop - 1] == '\r';
    Line line;
    // The bytes are kept beside the converted text so that Serialize can return an unchanged line
    // without converting it back, even when it was not valid UTF-8.
    line.raw = std::string(bytes.substr(start, stop - start - (cr ? 1 : 0)));
    line.text = Utf8ToUtf16(line.raw);
    line.end = nl == npos ? (cr ? "\r" : "") : (cr ? "\r\n" : "\n");
    file.lines_.push_back(std::move(line));
    start = nl == npos ? bytes.size() : nl + 1;
  }
  return file;
}

std::string ProfileFile::Serialize() const {
  std::string out;
  if (encoding_ == Encoding::Utf16) {
    out = "\xFF\xFE";
    for (const auto& line : lines_) {
      AppendUtf16(out, line.text);
      for (char c : line.end) {
        out.push_back(c);
        out.push_back('\0');
      }
    }
    return out;
  }
  if (encoding_ == Encoding::Utf8WithBom) out = "\xEF\xBB\xBF";
  for (const auto& line : lines_) {
    out += line.changed ? Utf16ToUtf8(line.text) : line.raw;
    out += line.end;
  }
  return out;
}

// The order of the tests decides: "; k=v" is a comment and "[a=b]" a section, because both are
// settled before '=' is looked for.
ProfileFile::Parsed ProfileFile::Classify(std::u16string_view text) {
  Parsed p;
  std::u16string_view t = Trim(text);
  if (t.empty() || t.front() == u';') return p;
  if (t.front() == u'[') {
    std::size_t close = t.find(u']');
    p.kind = Kind::Section;
    // Text after the ']' is ignored, and a header without one takes the rest of the line: "[Good"
    // names the section Good.
    p.name = Trim(t.substr(1, close == npos ? npos : close - 1));
    return p;
  }
  // The first '=' divides the line, so "a=b=c" is the key a with the value "b=c".
  std::size_t eq = t.find(u'=');
  if (eq == npos) return p;
  p.name = Trim(t.substr(0, eq));
  if (p.name.empty()) return p;
  std::u16string_view value = Trim(t.substr(eq + 1));
  // One pair of quotes goes, and blanks inside it stay. The size test keeps a lone quote, which is
  // both first and last character, as the value.
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  p.kind = Kind::Key;
  p.value = value;
  return p;
}

std::size_t ProfileFile::FindSection(std::u16string_view section) const {
  std::u16string_view wanted = Trim(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Parsed p = Classify(lines_[i].text);
    if (p.kind == Kind::Section && EqualIgnoreCaseOrdinal(p.name, wanted)) return i;
  }
  return npos;
}

// The header must be a found index, not npos, since npos + 1 wraps to 0. For the last section the
// result is lines_.size().
std::size_t ProfileFile::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && Classify(lines_[i].text).kind != Kind::Section) ++i;
  return i;
}

std::size_t ProfileFile::FindKey(std::size_t header, std::u16string_view key) const {
  std::u16string_view wanted = Trim(key);
  std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    Parsed p = Classify(lines_[i].text);
    if (p.kind == Kind::Key && EqualIgnoreCaseOrdinal(p.name, wanted)) return i;
  }
  return npos;
}

std::vector<std::u16string> ProfileFile::Sections() const {
  std::vector<std::u16string> names;
  for (const auto& line : lines_) {
    Parsed p = Classify(line.text);
    if (p.kind != Kind::Section) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || EqualIgnoreCaseOrdinal(n, p.name);
    if (!seen) names.push_back(std::move(p.name));
  }
  return names;
}

// A key that occurs twice is listed twice, while Value reads its first line.
std::vector<std::u16string> ProfileFile::Keys(std::u16string_view section) const {
  std::vector<std::u16string> keys;
  std::size_t header = FindSection(section);
  if (header == npos) return keys;
  std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    Parsed p = Classify(lines_[i].text);
    if (p.kind == Kind::Key) keys.push_back(std::move(p.name));
  }
  return keys;
}

// An entry "k=" gives an empty string, which is distinct from the empty optional of a missing key.
std::optional<std::u16string> ProfileFile::Value(std::u16string_view section, std::u16string_view key) const {
  std::size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  std::size_t line = FindKey(header, key);
  if (line == npos) return std::nullopt;
  return Classify(lines_[line].text).value;
}

// Accepts lines_.size() as the position, to append. Giving the old last line its CR LF does not
// mark it as changed, so its raw bytes are still written as they were.
void ProfileFile::Insert(std::size_t at, std::u16string text) {
  // The line before a new last line needs a line end of its own.
  if (at == lines_.size() && !lines_.empty() && lines_.back().end != "\r\n" && lines_.back().end != "\n")
    lines_.back().end = "\r\n";
  Line line;
  line.text = std::move(text);
  line.changed = true;
  line.end = "\r\n";
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// The key is trimmed, but the value is stored as given. Replacing an entry leaves its line end
// alone, so a line that ended with LF still does.
bool ProfileFile::SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  std::u16string entry = std::u16string(Trim(key)) + u"=" + std::u16string(value);
  std::size_t header = FindSection(section);
  if (header == npos) {
    Insert(lines_.size(), u"[" + std::u16string(section) + u"]");
    Insert(lines_.size(), std::move(entry));
    return true;
  }
  if (std::size_t line = FindKey(header, key); line != npos) {
    // The key keeps its spelling; the value is replaced.
    Parsed p = Classify(lines_[line].text);
    entry = p.name + u"=" + std::u16string(value);
    // The whole line is compared, not just the value: setting k to 1 where the line reads "k = 1"
    // rewrites it as "k=1" and counts as a change.
    if (lines_[line].text == entry) return false;
    lines_[line].text = std::move(entry);
    lines_[line].changed = true;
    return true;
  }
  // A new key goes after the section's last entry, before any blank or comment lines that end it.
  std::size_t at = header + 1;
  std::size_t end = SectionEnd(header);
  // With a header at 0, a key at 1, a blank line at 2 and the next header at 3, the new line goes
  // in at 2. A section without keys gets it right below its header.
  for (std::size_t i = header + 1; i < end; ++i)
    if (Classify(lines_[i].text).kind == Kind::Key) at = i + 1;
  Insert(at, std::move(entry));
  return true;
}

// Removes the first matching line only; a later line with the same key then becomes the one that
// Value finds.
bool ProfileFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
  std::size_t header = FindSection(section);
  if (header == npos) return false;
  std::size_t line = FindKey(header, key);
  if (line == npos) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  return true;
}

bool ProfileFile::DeleteSection(std::u16string_view section) {
  std::size_t header = FindSection(section);
  if (header == npos) return false;
  // Everything up to the next header goes, including comments that stand right above that header.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
  return true;
}

}  // namespace win32
