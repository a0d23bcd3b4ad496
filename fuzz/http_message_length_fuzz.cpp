// Where a message on the USB byte stream ends, as the client reads the printer's replies: any
// bytes give a length within them, or none; a length covers the header block and the body it
// announces, and the message it delimits has the same length on its own; a transaction number is
// only read from a header line that names it.
#include <cstdint>
#include <string_view>

#include "FuzzInput.h"
#include "common/HttpMessageLength.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto headerEnd = FindHeaderEnd(bytes);
  const auto length = CompleteMessageLength(bytes);
  if (headerEnd) {
    const std::string_view block = bytes.substr(0, *headerEnd);
    ParseContentLength(block);
    IsChunkedTransfer(block);
    const auto transaction = ParseTransactionId(block);
    FUZZ_CHECK(transaction.has_value() <= FindHeaderLine(block, kTransactionHeaderName, true).has_value());
  }
  if (!length) return 0;
  FUZZ_CHECK(headerEnd.has_value());
  FUZZ_CHECK(*length >= *headerEnd + 4 && *length <= bytes.size());
  FUZZ_CHECK(*length == *headerEnd + 4 + ParseContentLength(bytes.substr(0, *headerEnd)).value_or(0));
  FUZZ_CHECK(CompleteMessageLength(bytes.substr(0, *length)) == length);
  return 0;
}
