/*
 * Encodes and decodes the values of the socket protocol and moves whole frames over a stream
 * socket. The Put functions append to a byte vector, which SendFrame puts behind a header and
 * hands to WriteFull. In the other direction ReadFrame pulls one frame through ReadFull, and the
 * Get functions walk its payload with a cursor that moves past a value once it is read. Values
 * carry no tags, so they must be read in the order they were written. No state is kept between
 * calls.
 */
#include "spooler/SpoolerWire.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "com/Unknwn.h"

namespace spooler::wire {

// Byte writer and reader of the wire format.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first whatever the host's own order: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutText(std::vector<std::uint8_t>& out, const WCHAR* text) {
  // A null text is written like an empty one, as a count of 0, so the reader cannot tell them
  // apart.
  std::u16string_view s = text ? std::u16string_view(text) : std::u16string_view();
  PutU32(out, static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<std::uint8_t>& out, const std::vector<BYTE>& bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void PutGuid(std::vector<std::uint8_t>& out, const GUID& guid) {
  // The raw memory image goes out without a count, since the size is fixed; GetGuid copies it back
  // the same way.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&guid);
  out.insert(out.end(), p, p + sizeof guid);
}
bool GetU64(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  if (end - p < 8) return false;
  v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  p += 8;
  return true;
}
bool GetGuid(const std::uint8_t*& p, const std::uint8_t* end, GUID& guid) {
  if (end - p < static_cast<long>(sizeof guid)) return false;
  std::memcpy(&guid, p, sizeof guid);
  p += sizeof guid;
  return true;
}
bool GetU32(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& v) {
  if (end - p < 4) return false;
  // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 does not fit a
  // signed int.
  v = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
  p += 4;
  return true;
}
bool GetText(const std::uint8_t*& p, const std::uint8_t* end, std::u16string& s) {
  std::uint32_t n;
  // The count is compared with half the bytes left instead of being doubled, which could wrap:
  // 0x80000000 units times 2 is 0 in 32 bits. With 5 bytes left, at most 2 units pass. After a
  // refusal here the cursor may already be past the count, so the rest of the payload can't be
  // read on.
  if (!GetU32(p, end, n) || n > std::uint32_t(end - p) / 2) return false;
  s.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  p += 2 * std::size_t(n);
  return true;
}
bool GetBytes(const std::uint8_t*& p, const std::uint8_t* end, std::vector<BYTE>& b) {
  std::uint32_t n;
  if (!GetU32(p, end, n) || n > std::uint32_t(end - p)) return false;
  b.assign(p, p + n);
  p += n;
  return true;
}

// Reads exactly n bytes; false on end of stream or error.
bool ReadFull(int fd, void* buffer, std::size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n) {
    long r = ::read(fd, p, n);
    // A signal that arrives before any byte is moved is no error, so the read is simply repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
bool WriteFull(int fd, const void* buffer, std::size_t n) {
  auto* p = static_cast<const char*>(buffer);
  while (n) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the process.
    long w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool SendFrame(int fd, SpoolerMessage type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame;
  // The length counts the type byte too: a payload of 10 bytes gives length 11 and 15 bytes on the
  // wire.
  PutU32(frame, static_cast<std::uint32_t>(payload.size() + 1));
  frame.push_back(static_cast<std::uint8_t>(type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return WriteFull(fd, frame.data(), frame.size());
}

// One frame; false on a closed stream or a frame out of bounds.
bool ReadFrame(int fd, std::uint8_t& type, std::vector<std::uint8_t>& payload, bool& bad, std::uint32_t limit) {
  bad = false;
  std::uint8_t header[4];
  if (!ReadFull(fd, header, 4)) return false;
  std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
  // A length of 0 has no room for the type byte and would make length - 1 below wrap around. After
  // a refusal the rest of the frame is still unread, so the stream no longer stands at a frame
  // boundary.
  if (length == 0 || length > limit) {
    bad = true;
    return false;
  }
  if (!ReadFull(fd, &type, 1)) return false;
  payload.resize(length - 1);
  return payload.empty() || ReadFull(fd, payload.data(), payload.size());
}

sockaddr_un Address(const std::string& path, bool& ok) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly smaller, to leave room for the NUL that is copied along.
  ok = path.size() < sizeof addr.sun_path;
  if (ok) std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

int Connect(const std::string& path) {
  bool ok;
  sockaddr_un addr = Address(path, ok);
  if (!ok) return -1;
  // The caller owns the returned descriptor and has to close it; SOCK_CLOEXEC keeps it out of
  // programs started by exec.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace spooler::wire
