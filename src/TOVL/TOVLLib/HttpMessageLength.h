#pragma once

// Where an HTTP message in a byte buffer ends, as the printer's USB framing reads it: a header
// block ended by the four bytes 13, 10, 13, 10, then a body whose length the header
// "Content-Length" gives or, when that is absent, "Corvexa-Content-Length". Header names are
// compared without regard to ASCII case and must start a line; the colon follows the name
// directly; the value is one or more decimal digits (blanks and tabs around it allowed) that fit
// in 64 bits, otherwise the header counts as absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Offset of the first 13, 10, 13, 10 in the bytes, if any.
std::optional<std::size_t> FindHeaderEnd(std::string_view bytes);

// The body length a header block announces ("Content-Length" winning over
// "Corvexa-Content-Length"); none when neither header holds a valid number.
std::optional<std::uint64_t> ParseContentLength(std::string_view headerBlock);

// True when the header block asks for a chunked body ("Transfer-Encoding" naming "chunked").
bool IsChunkedTransfer(std::string_view headerBlock);

// The length of the complete message at the start of bytes, once the whole header block and the
// whole body are there; a header block without a length header has an empty body. None while the
// message is incomplete, or when its end cannot be represented.
std::optional<std::size_t> CompleteMessageLength(std::string_view bytes);
