// The frames on a running service's control socket. A connection carries one control and its
// answer, each a frame: a 32-bit little-endian length of the rest (at most kMaxControlFrame),
// then the body.
//   control: control code, event type (32-bit each), the event data (the rest; a device event's
//            DEV_BROADCAST record).
//   answer:  the handler's result, then the service's status (the seven fields of SERVICE_STATUS).
// A bad frame (a length out of bounds, a body too short for its fields) closes that connection
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "system/winsvc.h"

namespace sys {

inline constexpr std::uint32_t kMaxControlFrame = 64 * 1024;

struct ControlRequest {
  DWORD control = 0;
  DWORD eventType = 0;
  std::vector<std::uint8_t> data;
};

struct ControlAnswer {
  DWORD result = 0;
  SERVICE_STATUS status{};
};

std::vector<std::uint8_t> EncodeControlRequest(const ControlRequest& request);
std::vector<std::uint8_t> EncodeControlAnswer(const ControlAnswer& answer);

// The length of the body a frame's 4-byte header announces, or nothing when it is out of bounds.
std::optional<std::uint32_t> ControlFrameLength(const std::uint8_t header[4]);
// Decodes a frame body (without its header); nothing for a malformed one.
std::optional<ControlRequest> DecodeControlRequest(const std::uint8_t* body, std::size_t size);
std::optional<ControlAnswer> DecodeControlAnswer(const std::uint8_t* body, std::size_t size);

// Reads one frame body from a socket (whose receive time-out bounds each read); nothing on a bad
// header, a short read or a time-out. Writes a whole buffer; false when the peer is gone.
std::optional<std::vector<std::uint8_t>> ReadControlFrame(int fd);
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes);

}  // namespace sys
