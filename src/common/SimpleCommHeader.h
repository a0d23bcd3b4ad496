// The frame of the language monitor's loopback relay, as both its ends speak it. One connection
// carries one frame each way:
//
//   request  SimpleCommHeader (10 bytes, little-endian: destination port u16 at 0, payload length
//            u32 at 2, time-out per attempt in ms u32 at 6, 0 for the relay's default), then the
//            payload: one complete HTTP request for the printer's port 80 or 9100;
//   answer   the reply's length (u32 little-endian; 0 when the exchange failed), then the reply.
//
// A payload in either direction holds at most MAX_FRAME bytes. A time-out is held to
// kMaxForwardingTimeoutMs, the longest printer operation the dashboard can start (its longest
// operation, 120 s a run for 100 runs, and 10 s to answer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::uint32_t MAX_FRAME = 0x1000000;

constexpr std::uint32_t kSimpleCommDefaultTimeoutMs = 15000;
constexpr std::uint32_t kMaxForwardingTimeoutSeconds = 120 * 100 + 10;
constexpr std::uint32_t kMaxForwardingTimeoutMs = kMaxForwardingTimeoutSeconds * 1000;

#pragma pack(push, 1)
struct SimpleCommHeader {
  std::uint16_t destinationPort;
  std::uint32_t payloadLength;
  std::uint32_t timeout;
};
#pragma pack(pop)
static_assert(sizeof(SimpleCommHeader) == 10);

constexpr std::size_t kSimpleCommHeaderSize = sizeof(SimpleCommHeader);

inline std::uint16_t LoadLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t LoadLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

inline void StoreLe16(unsigned char* p, std::uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

inline void StoreLe32(unsigned char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header's bytes as they go on the wire.
inline std::array<unsigned char, kSimpleCommHeaderSize> WriteSimpleCommHeader(const SimpleCommHeader& header) {
  std::array<unsigned char, kSimpleCommHeaderSize> bytes{};
  StoreLe16(bytes.data(), header.destinationPort);
  StoreLe32(bytes.data() + 2, header.payloadLength);
  StoreLe32(bytes.data() + 6, header.timeout);
  return bytes;
}

// The header read from kSimpleCommHeaderSize bytes of the wire.
inline SimpleCommHeader ReadSimpleCommHeader(const unsigned char* bytes) {
  return SimpleCommHeader{LoadLe16(bytes), LoadLe32(bytes + 2), LoadLe32(bytes + 6)};
}
