// The frame reader of a service's control socket, over a socket pair: the input is what a client
// sends. A frame is taken only when its header announces a bounded length and the body is all
// there; a control frame decodes to the fields it was made of and encodes back to the same bytes;
// the reader never waits for bytes the client does not send once it has stopped sending.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "system/ServiceControlFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int sndbuf = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t w = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<std::size_t>(w);
  }
  ::shutdown(pair[1], SHUT_WR);
  const std::optional<std::vector<std::uint8_t>> body = sys::ReadControlFrame(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);

  std::optional<std::uint32_t> length;
  if (sent >= 4) length = sys::ControlFrameLength(data);
  const bool whole = length && sent >= 4 + *length;
  if (body.has_value() != whole) std::abort();
  if (!body) return 0;
  if (body->size() != *length || !std::equal(body->begin(), body->end(), data + 4)) std::abort();

  const std::optional<sys::ControlRequest> request = sys::DecodeControlRequest(body->data(), body->size());
  if (!request) std::abort();  // every bounded frame holds at least a control
  const std::vector<std::uint8_t> again = sys::EncodeControlRequest(*request);
  if (again.size() != 4 + body->size() || !std::equal(again.begin(), again.end(), data)) std::abort();

  if (const std::optional<sys::ControlAnswer> answer = sys::DecodeControlAnswer(body->data(), body->size())) {
    const std::vector<std::uint8_t> encoded = sys::EncodeControlAnswer(*answer);
    if (!std::equal(encoded.begin(), encoded.end(), data)) std::abort();
  }
  return 0;
}
