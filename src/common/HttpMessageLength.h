#pragma once

// The header rules of the printer's USB transaction framing, used by every reader and writer of
// that stream: a header block ended by the four bytes 13, 10, 13, 10, then a body whose length
// the header "Content-Length" gives or, when that is absent, "Corvexa-Content-Length"; each
// message carries its transaction number in "Corvexa-TRX-ID". Header names are compared without
// regard to ASCII case and must start a line (after a line end or at the start of the block); a
// line counts only when it holds a colon. For the length headers the colon follows the name
// directly; for the transaction header blanks and tabs may stand before the colon. A value is one
// or more decimal digits (blanks and tabs around it allowed) that fit in 64 bits, otherwise the
// header counts as absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr std::string_view kTransactionHeaderName = "Corvexa-TRX-ID";

// Offset of the first 13, 10, 13, 10 in the bytes, if any.
std::optional<std::size_t> FindHeaderEnd(std::string_view bytes);

// The body length a header block announces ("Content-Length" winning over
// "Corvexa-Content-Length"); none when neither header holds a valid number.
std::optional<std::uint64_t> ParseContentLength(std::string_view headerBlock);

// The value of the first line of the header block that names the header (without the blanks
// and tabs around the value); none when no line does.
std::optional<std::string_view> FindHeaderLine(std::string_view headerBlock, std::string_view name,
                                               bool allowBlanksBeforeColon);

// The transaction number of a message's header block ("Corvexa-TRX-ID"); none when the header is
// absent or its value is no decimal number that fits in 64 bits.
std::optional<std::uint64_t> ParseTransactionId(std::string_view headerBlock);

// True when the header block asks for a chunked body ("Transfer-Encoding" naming "chunked").
bool IsChunkedTransfer(std::string_view headerBlock);

// The length of the complete message at the start of bytes, once the whole header block and the
// whole body are there; a header block without a length header has an empty body. None while the
// message is incomplete, or when its end cannot be represented.
std::optional<std::size_t> CompleteMessageLength(std::string_view bytes);
