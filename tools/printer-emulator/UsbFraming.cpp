/*
 * Cuts a byte stream into HTTP messages and reads or adds their headers. NextMessage finds the end
 * of the header block, takes the body length from it and reports whether the whole message has
 * arrived. Numeric headers go through HeaderNumber, which walks the block line by line, while
 * HeaderText searches a lowercased copy. No state is kept between calls, so the caller holds the
 * buffer and asks again when more bytes come.
 */
#include "UsbFraming.h"

#include <cctype>

namespace emulator {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because the product itself could wrap. At 1844674407370955161 a
    // next digit of 5 passes and gives UINT64_MAX, while 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::size_t> FindHeaderEnd(std::string_view bytes) {
  const std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<std::uint64_t> HeaderNumber(std::string_view block, std::string_view name, bool allowBlanksBeforeColon) {
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    if (line.size() > name.size() && EqualNoCase(line.substr(0, name.size()), name)) {
      std::size_t pos = name.size();
      if (allowBlanksBeforeColon)
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
      if (pos < line.size() && line[pos] == ':') {
        // A value that does not parse does not end the search: a later line with the same name can
        // still supply the number.
        if (auto value = ParseDecimal(line.substr(pos + 1))) return value;
      }
    }
    if (end == block.size()) break;
    start = end + 2;
  }
  return std::nullopt;
}

std::uint64_t BodyLength(std::string_view block) {
  if (auto length = HeaderNumber(block, "Content-Length", false)) return *length;
  return HeaderNumber(block, "Corvexa-Content-Length", false).value_or(0);
}

std::optional<std::uint64_t> TransactionNumber(std::string_view block) {
  return HeaderNumber(block, kTransactionHeader, true);
}

FrameStatus NextMessage(std::string_view bytes, std::uint64_t maxBody, std::size_t& size) {
  const auto end = FindHeaderEnd(bytes);
  if (!end) return FrameStatus::Incomplete;
  const std::uint64_t body = BodyLength(bytes.substr(0, *end));
  // Comes before the completeness test, so an oversized body is refused from its header block
  // alone, without waiting for its bytes.
  if (body > maxBody) return FrameStatus::TooLarge;
  // The 4 covers the two line breaks that end the block: a block of 53 bytes with a body of 5
  // makes 62.
  const std::uint64_t total = *end + 4 + body;
  if (bytes.size() < total) return FrameStatus::Incomplete;
  size = static_cast<std::size_t>(total);
  return FrameStatus::Complete;
}

std::string InsertHeader(std::string message, std::string_view name, std::string_view value) {
  const auto end = FindHeaderEnd(message);
  if (!end) return message;
  std::string line;
  line.append(name).append(": ").append(value).append("\r\n");
  // Skips the line break that ends the last header, so the new line lands just before the empty
  // one.
  message.insert(*end + 2, line);
  return message;
}

std::string HeaderText(std::string_view block, std::string_view name) {
  std::string lower(block);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a line, so the block's first line is
  // never matched.
  std::string key = "\r\n" + std::string(name) + ":";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  std::size_t begin = at + key.size();
  std::size_t end = lower.find("\r\n", begin);
  if (end == std::string::npos) end = lower.size();
  while (begin < end && (lower[begin] == ' ' || lower[begin] == '\t')) ++begin;
  while (end > begin && (lower[end - 1] == ' ' || lower[end - 1] == '\t')) --end;
  return lower.substr(begin, end - begin);
}

}  // namespace emulator
