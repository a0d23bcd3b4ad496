/*
 * Measures and reads messages in a byte stream by their header text. CompleteMessageLength finds
 * the end of the header block, takes the body length from it and answers only when the buffer
 * holds the whole message. The header lookups all go through HeaderValue, and the numeric ones
 * then through DecimalValue, so the rules on names, blanks and digits live in one place. Nothing
 * is kept between calls, and returned views point into the caller's bytes, which must outlive
 * them. IsChunkedTransfer is a separate question that CompleteMessageLength does not ask.
 */
#include "HttpMessageLength.h"

#include <limits>

namespace {
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Works without the locale, so names compare alike in every process and bytes outside A to Z stay
// as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithName(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (LowerAscii(line[i]) != LowerAscii(name[i])) return false;
  return true;
}

// The value of the first line that names the header: the name at the start of the line, then
// (when allowed) blanks and tabs, then the colon.
std::optional<std::string_view> HeaderValue(std::string_view block, std::string_view name, bool blanksBeforeColon) {
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find("\r\n", start);
    // The last line of a block has no line end, since FindHeaderEnd points at the line end that
    // closes it.
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    if (StartsWithName(line, name)) {
      std::size_t at = name.size();
      if (blanksBeforeColon)
        while (at < line.size() && IsBlank(line[at])) ++at;
      // A line that has the name but no colon in the right place is passed over and the search
      // goes on; "Content-Length-X: 5" is therefore no match for "Content-Length".
      if (at < line.size() && line[at] == ':') {
        std::string_view value = line.substr(at + 1);
        while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
        while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
        return value;
      }
    }
    start = end + 2;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> DecimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far, a
    // digit 5 gives the largest 64-bit value and passes; for a digit 6 the limit drops to
    // 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}
}  // namespace

std::optional<std::size_t> FindHeaderEnd(std::string_view bytes) {
  const std::size_t at = bytes.find(kHeaderEnd);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<std::uint64_t> ParseContentLength(std::string_view headerBlock) {
  for (std::string_view name : {std::string_view("Content-Length"), std::string_view("Corvexa-Content-Length")}) {
    if (auto value = HeaderValue(headerBlock, name, false))
      if (auto number = DecimalValue(*value)) return number;
  }
  return std::nullopt;
}

std::optional<std::string_view> FindHeaderLine(std::string_view headerBlock, std::string_view name,
                                               bool allowBlanksBeforeColon) {
  return HeaderValue(headerBlock, name, allowBlanksBeforeColon);
}

std::optional<std::uint64_t> ParseTransactionId(std::string_view headerBlock) {
  if (auto value = HeaderValue(headerBlock, kTransactionHeaderName, true)) return DecimalValue(*value);
  return std::nullopt;
}

bool IsChunkedTransfer(std::string_view headerBlock) {
  auto value = HeaderValue(headerBlock, "Transfer-Encoding", false);
  if (!value) return false;
  // Looks for the word at each position, so it is found behind other codings: in "gzip, Chunked"
  // it matches at i = 6.
  for (std::size_t i = 0; i + 7 <= value->size(); ++i)
    if (StartsWithName(value->substr(i), "chunked")) return true;
  return false;
}

std::optional<std::size_t> CompleteMessageLength(std::string_view bytes) {
  const auto headerEnd = FindHeaderEnd(bytes);
  if (!headerEnd) return std::nullopt;
  const std::uint64_t body = ParseContentLength(bytes.substr(0, *headerEnd)).value_or(0);
  const std::uint64_t head = *headerEnd + kHeaderEnd.size();
  // Compares by subtraction, because head + body could wrap and make a huge message look complete.
  if (body > std::numeric_limits<std::size_t>::max() - head) return std::nullopt;
  const std::size_t total = static_cast<std::size_t>(head + body);
  // Bytes beyond the total are allowed, as they may belong to the next message. With the header
  // end at 30 and a length of 3 the total is 30 + 4 + 3 = 37.
  if (bytes.size() < total) return std::nullopt;
  return total;
}
