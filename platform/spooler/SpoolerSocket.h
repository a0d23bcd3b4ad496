// The spooler socket: <machine root>/spooler/spooler.sock, mode 0600, served by the process that
// runs the spooler service with serveSocket (the daemon vlq07-spooler), for what only the
// spooler answers: job submission, bidirectional requests. Frames are length-prefixed and
// bounded; a bad frame closes its connection (traced) and the next client is served.
//
// Frame: a 32-bit little-endian length of the rest (at most kMaxFrame), a type byte, the
// payload. Texts are a 32-bit count of UTF-16 units and the units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spooler/SpoolerLink.h"

namespace spooler {

inline constexpr std::uint32_t kMaxFrame = 16u * 1024 * 1024;

enum class SpoolerMessage : std::uint8_t {
  kPing = 1,       // -> result
  kJobQueued = 2,  // job id -> result
  kBidi = 3,       // access bit, printer, action, request container -> result, response container
  // Asynchronous notifications (prnasnot.h). A connection that registers stays open: the spooler
  // writes each delivery to it as a kNotifyEvent frame, between the answers to its requests, and
  // its frames may then hold at most kMaxNotifyFrame bytes. Registration and channel numbers are
  // 64-bit; a payload is a type GUID and a byte block.
  kNotifyRegister = 4,    // printer, type, user filter, conversation style -> HRESULT, registration
  kNotifyUnregister = 5,  // registration -> HRESULT
  kNotifyClose = 6,       // registration, channel, has data, [payload] -> HRESULT
  kNotifySend = 7,        // registration, channel, payload -> HRESULT
  kNotifyEvent = 8,       // (spooler to client) registration, channel, payload
};

inline constexpr std::uint32_t kMaxNotifyFrame = 1024 * 1024;

std::string SpoolerSocketPath();

// Serves the socket for this endpoint. ERROR_BUSY when another process serves it.
DWORD StartSpoolerSocket(std::shared_ptr<SpoolerEndpoint> endpoint);
void StopSpoolerSocket();

// The request and response containers on the wire (also used by the tests of bad frames).
void EncodeRequestContainer(const BIDI_REQUEST_CONTAINER* request, std::vector<std::uint8_t>& out);
// The decoded container and the memory its items point into; false on malformed bytes.
struct DecodedRequest {
  std::vector<std::uint8_t> storage;  // the container
  std::vector<std::u16string> texts;
  std::vector<std::vector<BYTE>> blobs;
  const BIDI_REQUEST_CONTAINER* Container() const {
    return reinterpret_cast<const BIDI_REQUEST_CONTAINER*>(storage.data());
  }
};
bool DecodeRequestContainer(const std::uint8_t*& p, const std::uint8_t* end, DecodedRequest& out);
void EncodeResponseContainer(const BIDI_RESPONSE_CONTAINER* response, std::vector<std::uint8_t>& out);
// A response container allocated with the router's allocators; false on malformed bytes.
bool DecodeResponseContainer(const std::uint8_t*& p, const std::uint8_t* end, PBIDI_RESPONSE_CONTAINER& out);

}  // namespace spooler
