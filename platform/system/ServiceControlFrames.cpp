/*
 * Turns service controls and their answers into length-prefixed byte frames and back, and moves
 * whole frames over a socket. A sender passes an encoded frame to WriteAll; a receiver takes a
 * body from ReadControlFrame and gives it to the decoder for the kind it expects, as the frame
 * itself doesn't name its kind. Malformed input gives an empty optional.
 */
#include "system/ServiceControlFrames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sys {

namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  // The top byte is made unsigned first, as a value of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Prefixes the body with its length.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> frame;
  PutU32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Control code and event type, 4 bytes each. ControlFrameLength applies this minimum to answers
// too, whose 32 bytes are above it.
constexpr std::size_t kRequestFixed = 8;
constexpr std::size_t kAnswerSize = 4 + 7 * 4;

// A stream socket may deliver a frame in pieces, so this loops until n bytes are in and retries
// after a signal. End of stream, a time-out or another error gives false.
bool ReadFull(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// The size isn't checked here: more than 65528 bytes of data make a body above kMaxControlFrame,
// which the reader refuses.
std::vector<std::uint8_t> EncodeControlRequest(const ControlRequest& request) {
  std::vector<std::uint8_t> body;
  PutU32(body, request.control);
  PutU32(body, request.eventType);
  body.insert(body.end(), request.data.begin(), request.data.end());
  return Frame(body);
}

std::vector<std::uint8_t> EncodeControlAnswer(const ControlAnswer& answer) {
  std::vector<std::uint8_t> body;
  PutU32(body, answer.result);
  const SERVICE_STATUS& s = answer.status;
  // This is the order on the wire; the field table in DecodeControlAnswer must match it.
  for (DWORD v : {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                  s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint})
    PutU32(body, v);
  return Frame(body);
}

std::optional<std::uint32_t> ControlFrameLength(const std::uint8_t header[4]) {
  const std::uint32_t length = GetU32(header);
  if (length < kRequestFixed || length > kMaxControlFrame) return std::nullopt;
  return length;
}

std::optional<ControlRequest> DecodeControlRequest(const std::uint8_t* body, std::size_t size) {
  if (size < kRequestFixed || size > kMaxControlFrame) return std::nullopt;
  ControlRequest request;
  request.control = GetU32(body);
  request.eventType = GetU32(body + 4);
  request.data.assign(body + kRequestFixed, body + size);
  return request;
}

std::optional<ControlAnswer> DecodeControlAnswer(const std::uint8_t* body, std::size_t size) {
  if (size != kAnswerSize) return std::nullopt;
  ControlAnswer answer;
  answer.result = GetU32(body);
  DWORD* fields[] = {&answer.status.dwServiceType,
                     &answer.status.dwCurrentState,
                     &answer.status.dwControlsAccepted,
                     &answer.status.dwWin32ExitCode,
                     &answer.status.dwServiceSpecificExitCode,
                     &answer.status.dwCheckPoint,
                     &answer.status.dwWaitHint};
  for (std::size_t i = 0; i < 7; ++i) *fields[i] = GetU32(body + 4 + 4 * i);
  return answer;
}

std::optional<std::vector<std::uint8_t>> ReadControlFrame(int fd) {
  std::uint8_t header[4];
  if (!ReadFull(fd, header, 4)) return std::nullopt;
  // Checked before the body is allocated, so a header can't make this reserve more than 64 KiB.
  const std::optional<std::uint32_t> length = ControlFrameLength(header);
  if (!length) return std::nullopt;
  std::vector<std::uint8_t> body(*length);
  if (!ReadFull(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace sys
