#include "common/text/VersionText.h"

#include <cstdlib>
#include <optional>

#include "common/system/HrError.h"
#include "win32/WideText.h"

namespace {

// Reads tokens the way a strtok-style tokenizer does: skips the delimiter before a token, runs to
// the next delimiter or the end, and continues after that delimiter.
class Tokenizer {
 public:
  explicit Tokenizer(const std::u16string& text) : text_(text) {}

  std::optional<std::u16string> Next(char16_t delimiter) {
    while (pos_ < text_.size() && text_[pos_] == delimiter) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t end = text_.find(delimiter, pos_);
    std::u16string token = text_.substr(pos_, end == std::u16string::npos ? std::u16string::npos : end - pos_);
    pos_ = end == std::u16string::npos ? text_.size() : end + 1;
    return token;
  }

 private:
  const std::u16string& text_;
  std::size_t pos_ = 0;
};

// atol's reading (leading white space, a sign, digits up to the first other character; no digits
// give 0), kept to the low 16 bits. Saturating at 64 bits first keeps a long digit run defined.
std::int16_t LowBitsOfNumber(const std::u16string& token) {
  const std::string narrow = win32::Utf16ToUtf8(token);
  const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu));
}

std::u16string RequireToken(Tokenizer& tokens, char16_t delimiter) {
  std::optional<std::u16string> token = tokens.Next(delimiter);
  if (!token) ThrowHrError(E_INVALIDARG, __FILE__, __LINE__);
  return *token;
}

}  // namespace

VersionParts ParseVersionText(const std::u16string& text) {
  VersionParts parts;
  if (text.empty()) return parts;
  Tokenizer tokens(text);
  parts.Prefix = RequireToken(tokens, u'.');
  parts.Major = LowBitsOfNumber(RequireToken(tokens, u'.'));
  parts.Minor = LowBitsOfNumber(RequireToken(tokens, u'-'));
  if (std::optional<std::u16string> build = tokens.Next(u'-'); build && !build->empty())
    parts.Build = LowBitsOfNumber(*build);
  return parts;
}
