// The USB transaction executor's reply stream: the bytes of the input arrive in pieces (their
// sizes chosen by the input) and after each piece the reader's splitter takes the complete reply
// messages off its buffer. Every message it hands out starts with a status line and is exactly its
// header block and the body that block announces; the buffer keeps only what no message took; a
// stream the splitter gives up on is dropped, as the reader resets it. Each message's transaction
// number is looked up as the reader's dispatch does, and the input as a request gets its
// transaction header added at most once, after which the number reads back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "UsbTransactionExecutor.h"
#include "common/HttpMessageLength.h"

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string_view Text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void CheckMessage(const std::vector<unsigned char>& message) {
  const std::string_view text = Text(message);
  FUZZ_CHECK(text.substr(0, 5) == "HTTP/");
  const auto end = FindHeaderEnd(text);
  FUZZ_CHECK(end.has_value());
  FUZZ_CHECK(*end + kHeaderEnd.size() <= CUsbTransactionExecutor::kMaxHeaderBlock);
  const std::uint64_t body = ParseContentLength(text.substr(0, *end)).value_or(0);
  FUZZ_CHECK(body <= CUsbTransactionExecutor::kMaxBodyLength);
  FUZZ_CHECK(message.size() == *end + kHeaderEnd.size() + body);
  const auto number = ReplyTransactionNumber(text);
  FUZZ_CHECK(number == ParseTransactionId(text.substr(0, *end)));
}

// The input as a request that the executor frames with its transaction number.
void FrameRequest(std::string_view bytes, std::uint64_t number) {
  std::vector<unsigned char> request(bytes.begin(), bytes.end());
  const std::string value = std::to_string(number);
  const bool added = CUsbTransactionExecutor::AddHeaderIfMissing(request, kTransactionHeaderName, value);
  const auto end = FindHeaderEnd(bytes);
  if (!added) {
    FUZZ_CHECK(Text(request) == bytes);
    FUZZ_CHECK(!end || FindHeaderLine(bytes.substr(0, *end), kTransactionHeaderName, true));
    return;
  }
  FUZZ_CHECK(end.has_value());
  FUZZ_CHECK(request.size() == bytes.size() + kTransactionHeaderName.size() + 2 + value.size() + 2);
  const std::string_view framed = Text(request);
  const auto framedEnd = FindHeaderEnd(framed);
  FUZZ_CHECK(framedEnd.has_value());
  FUZZ_CHECK(ParseTransactionId(framed.substr(0, *framedEnd)) == number);
  FUZZ_CHECK(!CUsbTransactionExecutor::AddHeaderIfMissing(request, kTransactionHeaderName, "1"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::size_t piece = fuzz::PieceSize(input.Byte());
  // A small receive limit now and then, so that a full buffer is met too.
  const std::uint8_t limitControl = input.Byte();
  const std::uint64_t limit = limitControl < 0x10 ? 64u + limitControl * 256u : 67108864u;
  const std::string_view stream = input.Rest();

  static const std::u16string kPort = u"USB001";
  std::vector<unsigned char> buffer;
  std::size_t fed = 0;
  std::size_t taken = 0;
  std::size_t dropped = 0;
  auto take = [&](std::vector<unsigned char> message) {
    CheckMessage(message);
    taken += message.size();
  };
  while (fed < stream.size()) {
    const std::size_t n = piece == 0 ? stream.size() - fed : std::min(piece, stream.size() - fed);
    buffer.insert(buffer.end(), stream.begin() + fed, stream.begin() + fed + n);
    fed += n;
    const std::size_t before = buffer.size();
    const std::size_t takenBefore = taken;
    const bool sound = SplitReplyMessages(buffer, limit, take, kPort);
    FUZZ_CHECK(before - buffer.size() == taken - takenBefore);
    if (!sound) {
      dropped += buffer.size();
      buffer.clear();
    } else {
      FUZZ_CHECK(buffer.size() < limit);
      // What stays is the start of one reply.
      const std::string_view rest = Text(buffer);
      FUZZ_CHECK(rest.substr(0, 5) == std::string_view("HTTP/").substr(0, std::min<std::size_t>(5, rest.size())));
    }
  }
  FUZZ_CHECK(taken + dropped + buffer.size() == stream.size());

  FrameRequest(stream, 1 + limitControl);
  return 0;
}
