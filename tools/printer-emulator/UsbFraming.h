// The USB transaction framing: HTTP messages one after another on a byte stream, each request
// carrying "Corvexa-TRX-ID: <decimal>" in its header block and each reply the same number, with
// the body length in "Content-Length" or, when that is absent, "Corvexa-Content-Length".
// Functions over bytes, so that every parser of the stream can be fed anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

inline constexpr std::string_view kTransactionHeader = "Corvexa-TRX-ID";

// The offset of the first "\r\n\r\n", if any.
std::optional<std::size_t> FindHeaderEnd(std::string_view bytes);

// The value of a header in a header block: names compared without case at the start of a line;
// blanks allowed before the colon only when allowBlanksBeforeColon; the value must be decimal
// digits that fit in 64 bits (blanks around it allowed), else the header counts as absent.
std::optional<std::uint64_t> HeaderNumber(std::string_view headerBlock, std::string_view name,
                                          bool allowBlanksBeforeColon);

// The body length of a message: "Content-Length" wins over "Corvexa-Content-Length"; 0 without.
std::uint64_t BodyLength(std::string_view headerBlock);

std::optional<std::uint64_t> TransactionNumber(std::string_view headerBlock);

enum class FrameStatus { Incomplete, Complete, TooLarge };

// Looks for one complete message at the start of bytes; on Complete, size is its length.
FrameStatus NextMessage(std::string_view bytes, std::uint64_t maxBody, std::size_t& size);

// Inserts "name: value\r\n" at the end of a message's header block (before the empty line).
// The value of a header of a header block (name compared without case), trimmed and in lower
// case; "" without.
std::string HeaderText(std::string_view headerBlock, std::string_view name);

std::string InsertHeader(std::string message, std::string_view name, std::string_view value);

}  // namespace emulator
