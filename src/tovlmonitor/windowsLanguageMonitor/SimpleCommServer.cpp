/*
 * Relays framed requests from loopback TCP connections to a USB transaction executor and sends
 * back the replies. Start opens the listener, publishes its port number in the registry and hands
 * the socket to the accept thread, which checks who owns each peer and gives each admitted
 * connection a thread of its own. That thread reads one frame, calls the executor, answers and
 * closes. connectionLock_ guards the connection list and the set of open sockets, which Stop uses
 * to wake blocked threads before it joins them. Joins happen outside that lock, because a
 * connection thread needs it to finish.
 */
#include "SimpleCommServer.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kSimpleCommPort[] = u"SimpleCommPort";
constexpr int kReceiveBlock = 4096;

// Receives exactly length bytes; false when the peer closed or the receive failed first.
bool ReceiveAll(CSocketStream& stream, char* buffer, int length) {
  int have = 0;
  while (have < length) {
    int n = stream.Receive(buffer + have, length - have);
    // Zero means the peer closed its sending side, a negative value an error; both leave the
    // buffer incomplete, so the caller drops the frame.
    if (n <= 0) return false;
    have += n;
  }
  return true;
}

bool SendAll(CSocketStream& stream, const char* data, std::size_t length) {
  std::size_t sent = 0;
  while (sent < length) {
    // Each piece is held to 1 MiB so that the size_t remainder fits the int that Send takes. A
    // length of zero never enters the loop and counts as sent.
    int n = stream.Send(data + sent, static_cast<int>(std::min<std::size_t>(length - sent, 1 << 20)));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// "0100007F:1F90" for 127.0.0.1:8080, as /proc/net/tcp writes an endpoint.
std::string ProcEndpoint(const sockaddr_in& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
  return text;
}

}  // namespace

// CSocketStream

CSocketStream::~CSocketStream() {
  if (socket_ != INVALID_SOCKET) Shutdown(SD_BOTH);
}

int CSocketStream::Receive(char* buffer, int length) { return recv(socket_, buffer, length, 0); }

int CSocketStream::Send(const char* buffer, int length) { return send(socket_, buffer, length, 0); }

void CSocketStream::Shutdown(int how) {
  // The socket is reset below, so a second call, such as the destructor's after
  // HandleSimpleCommConnection has closed the stream, does nothing.
  if (socket_ == INVALID_SOCKET) return;
  shutdown(socket_, how);
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

// The peer's owner

std::optional<uid_t> LoopbackPeerUid(SOCKET s) {
  // Both ends of a loopback connection have a line in the table, so the ends must be matched
  // crosswise. With the relay on port 40000 and a client on 50000, the wanted line has local end
  // 0100007F:C350 and remote end 0100007F:9C40; the reverse line would give the relay's own uid.
  sockaddr_in local{}, peer{};
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  socklen_t peerLength = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET)
    return std::nullopt;
  // The peer's socket is the line whose local end is the peer and whose remote end is us.
  const std::string wantLocal = ProcEndpoint(peer), wantRemote = ProcEndpoint(local);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localEnd, remoteEnd, state, queues, timer, retransmits;
    unsigned long uid;
    // The uid is the eighth column; the two queue sizes are joined by a colon and read as one
    // word, as are the timer's parts. A line that does not parse is skipped.
    if (!(fields >> slot >> localEnd >> remoteEnd >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (localEnd == wantLocal && remoteEnd == wantRemote) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// CSimpleCommServer

CSimpleCommServer::CSimpleCommServer(std::u16string portName, std::shared_ptr<IUsbTransactionExecutor> executor)
    : portName_(std::move(portName)), executor_(std::move(executor)) {}

CSimpleCommServer::~CSimpleCommServer() {
  // An exception must not leave a destructor. The executor is released only after Stop has joined
  // the connection threads, which use it through a plain pointer.
  try {
    Stop();
  } catch (...) {}
  executor_.reset();
}

std::u16string CSimpleCommServer::PortKey(const std::u16string& portName) {
  return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\" + portName;
}

bool CSimpleCommServer::PublishPort() {
  const std::u16string path = PortKey(portName_);
  HKEY key = nullptr;
  // Opening does not create the key, so a port without one makes this fail, and Start with it.
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (rc != ERROR_SUCCESS) {
    TRACE_ERROR(u"cannot open the key %s: %u", path.c_str(), static_cast<unsigned>(rc));
    return false;
  }
  const DWORD value = port_;
  // Each bidi request publishes the port again; a value already in place is left alone, so that
  // a request costs no registry write and wakes no one who watches the key.
  DWORD stored = 0, storedSize = sizeof stored, storedType = 0;
  // Type and size are compared as well as the number, so a value of another kind is overwritten
  // even if its first bytes happen to match.
  if (RegQueryValueExW(key, kSimpleCommPort, nullptr, &storedType, reinterpret_cast<BYTE*>(&stored), &storedSize) ==
          ERROR_SUCCESS &&
      storedType == REG_DWORD && storedSize == sizeof stored && stored == value) {
    RegCloseKey(key);
    return true;
  }
  rc = RegSetValueExW(key, kSimpleCommPort, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    TRACE_ERROR(u"cannot write SimpleCommPort under %s: %u", path.c_str(), static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

void CSimpleCommServer::UnpublishPort() {
  const std::u16string path = PortKey(portName_);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key);
  if (rc != ERROR_SUCCESS) {
    TRACE_WARNING(u"cannot open the key %s: %u", path.c_str(), static_cast<unsigned>(rc));
    return;
  }
  rc = RegDeleteValueW(key, kSimpleCommPort);
  // A value that is already gone is no cause for a warning: Stop may run twice, and the destructor
  // calls it again.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    TRACE_WARNING(u"cannot delete SimpleCommPort under %s: %u", path.c_str(), static_cast<unsigned>(rc));
  RegCloseKey(key);
}

bool CSimpleCommServer::Start() {
  // Set before the accept thread exists, because its loop ends as soon as it sees false. Each
  // failure path below sets it back.
  running_ = true;
  WSADATA data;
  if (int e = WSAStartup(MAKEWORD(2, 2), &data)) {
    TRACE_ERROR(u"%s: WSAStartup failed: %d", portName_.c_str(), e);
    running_ = false;
    return false;
  }
  const char* failed = nullptr;
  int error = 0;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) {
    failed = "socket";
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the chosen number back into port_,
    // which PublishPort needs. Publishing comes after listen, so a client that reads the value can
    // connect at once and wait in the backlog until the accept thread runs.
    address.sin_port = 0;
    int length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), int(sizeof address)) != 0) {
      failed = "bind";
    } else if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      failed = "getsockname";
    } else {
      port_ = ntohs(address.sin_port);
      if (listen(listener_, SOMAXCONN) != 0) {
        failed = "listen";
      } else if (!PublishPort()) {
        failed = "PublishPort";
        shutdown(listener_, SD_BOTH);
      }
    }
  }
  if (!failed) {
    // From here on Stop owes the WSACleanup. The failure path clears the flag and calls WSACleanup
    // itself, so each successful WSAStartup is paired once.
    holdsWinsock_ = true;
    try {
      acceptThread_ = std::thread(&CSimpleCommServer::AcceptThread, this);
      TRACE_INFO(u"%s: relay listens on 127.0.0.1:%u", portName_.c_str(), unsigned(port_));
      return true;
    } catch (const std::exception&) {
      failed = "accept thread";
      UnpublishPort();
      holdsWinsock_ = false;
    }
  }
  // Read before closesocket and WSACleanup, which may replace the last error.
  error = WSAGetLastError();
  TRACE_ERROR(u"%s: relay start failed in %S: %d", portName_.c_str(), failed, error);
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
  port_ = 0;
  WSACleanup();
  running_ = false;
  return false;
}

void CSimpleCommServer::Stop() {
  // Cleared before the listener is shut down, so that the accept thread takes the failing accept
  // as the end and not as an error to retry.
  running_ = false;
  try {
    UnpublishPort();
  } catch (const std::exception& e) {
    TRACE_ERROR("unpublishing the relay port failed: %s", e.what());
  }
  if (listener_ != INVALID_SOCKET) {
    // The shutdown wakes a thread blocked in accept; on Linux closing the descriptor alone would
    // leave it waiting and the join below would hang.
    shutdown(listener_, SD_BOTH);
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
  if (acceptThread_.joinable()) {
    // A thread that joins itself would deadlock, so a Stop called on the accept thread detaches it
    // instead.
    if (acceptThread_.get_id() == std::this_thread::get_id())
      acceptThread_.detach();
    else
      acceptThread_.join();
  }
  {
    // Connections waiting for their client end at once; one inside Transact ends when the
    // executor answers or is stopped.
    std::lock_guard lock(connectionLock_);
    // Only shut down here, not closed: a blocked receive returns, and the connection's own thread
    // then removes the socket from the set and closes it.
    for (SOCKET s : openSockets_) shutdown(s, SD_BOTH);
  }
  ReapConnections(true);
  if (holdsWinsock_) {
    holdsWinsock_ = false;
    WSACleanup();
  }
}

void CSimpleCommServer::ReapConnections(bool all) {
  // Entries are spliced out under the lock and joined after it is released, since a thread still
  // running needs connectionLock_ to close its socket. Splicing moves the list node without moving
  // the Connection, so the reference held by its thread stays valid. The next iterator is taken
  // first because afterwards the node belongs to the other list.
  std::list<Connection> done;
  {
    std::lock_guard lock(connectionLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (all || it->finished) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& c : done)
    if (c.thread.joinable()) c.thread.join();
}

bool CSimpleCommServer::PeerAllowed(SOCKET s) {
  const std::optional<uid_t> uid = LoopbackPeerUid(s);
  // An owner that could not be found is refused like a foreign one, and logged as uid -1.
  if (uid && (*uid == 0 || *uid == ::geteuid())) return true;
  TRACE_ERROR(u"%s: relay connection of uid %d refused", portName_.c_str(), uid ? int(*uid) : -1);
  return false;
}

void CSimpleCommServer::AcceptThread() {
  while (running_) {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      if (!running_) break;
      TRACE_ERROR(u"%s: accept failed: %d", portName_.c_str(), WSAGetLastError());
      // The pause keeps a lasting failure, such as a process out of descriptors, from spinning the
      // loop.
      Sleep(50);
      continue;
    }
    // Finished threads are joined when the next connection arrives, or by Stop; until then their
    // entries stay in the list.
    ReapConnections(false);
    if (!PeerAllowed(s)) {
      shutdown(s, SD_BOTH);
      closesocket(s);
      continue;
    }
    std::lock_guard lock(connectionLock_);
    if (!running_) {
      closesocket(s);
      break;
    }
    connections_.emplace_back();
    Connection& connection = connections_.back();
    // Entered before the thread starts, so that the thread's own erase finds it. The lock is held
    // until the thread object is stored.
    openSockets_.insert(s);
    try {
      connection.thread = std::thread([this, s, &connection] {
        HandleSimpleCommConnection(*this, std::make_unique<CSocketStream>(s));
        connection.finished = true;
      });
    } catch (const std::exception& e) {
      TRACE_ERROR(u"%s: no thread for a relay connection: %S", portName_.c_str(), e.what());
      openSockets_.erase(s);
      connections_.pop_back();
      shutdown(s, SD_BOTH);
      closesocket(s);
    }
  }
}

namespace {

// Reads one frame from the stream, carries it through the executor and answers.
void ServeOneFrame(CSocketStream& stream, const std::u16string& name, IUsbTransactionExecutor* executor) {
  unsigned char header[sizeof(SimpleCommHeader)];
  if (!ReceiveAll(stream, reinterpret_cast<char*>(header), sizeof header)) {
    TRACE_WARNING(u"%s: relay frame header cut short: %d", name.c_str(), WSAGetLastError());
    return;
  }
  const SimpleCommHeader frame = ReadSimpleCommHeader(header);
  const std::uint16_t destination = frame.destinationPort;
  const std::uint32_t length = frame.payloadLength;
  std::uint32_t timeout = frame.timeout;
  if (destination != 80 && destination != 9100) {
    TRACE_WARNING(u"%s: relay frame for port %u refused", name.c_str(), unsigned(destination));
    return;
  }
  // Checked before the buffer is allocated, so the length a client claims cannot by itself cause a
  // huge allocation.
  if (length > CSimpleCommServer::kMaxPayload) {
    TRACE_WARNING(u"%s: relay frame of %u bytes refused", name.c_str(), length);
    return;
  }
  std::vector<unsigned char> payload;
  try {
    payload.resize(length);
  } catch (const std::bad_alloc&) {
    TRACE_ERROR(u"%s: no memory for a relay frame of %u bytes", name.c_str(), length);
    return;
  }
  std::uint32_t have = 0;
  while (have < length) {
    int n = stream.Receive(reinterpret_cast<char*>(payload.data()) + have,
                           static_cast<int>(std::min<std::uint32_t>(kReceiveBlock, length - have)));
    if (n <= 0) {
      TRACE_WARNING(u"%s: relay payload receive ended: %d", name.c_str(), WSAGetLastError());
      break;
    }
    have += static_cast<std::uint32_t>(n);
  }
  if (have < length) {
    TRACE_WARNING(u"%s: relay payload cut short (%u of %u bytes)", name.c_str(), have, length);
    return;
  }

  std::vector<unsigned char> response;
  // An empty payload skips the executor but is still answered, with length 0. Refused or
  // incomplete frames above return without an answer, and the client sees only the close.
  if (executor && length > 0) {
    if (timeout == 0) timeout = CSimpleCommServer::kDefaultTimeoutMs;
    // The limit applies to each attempt: 12,010,001 ms becomes 12,010,000, while 70,000 passes
    // unchanged.
    timeout = std::min(timeout, CSimpleCommServer::kMaxTimeoutMs);
    try {
      std::uint32_t rc =
          executor->Transact(payload.data(), payload.size(), &response, timeout, CSimpleCommServer::kAttempts);
      if (rc != 0) {
        TRACE_WARNING(u"%s: relayed request failed: %u", name.c_str(), rc);
        // Whatever part of a reply arrived is dropped, so that the client reads length 0 as
        // failure and never takes a fragment for a reply.
        response.clear();
      }
    } catch (const std::exception& e) {
      TRACE_ERROR(u"%s: relayed request threw: %S", name.c_str(), e.what());
      response.clear();
    }
  } else {
    TRACE_WARNING(u"%s: relay frame without payload or executor", name.c_str());
  }

  const std::uint32_t size = static_cast<std::uint32_t>(response.size());
  unsigned char prefix[4];
  StoreLe32(prefix, size);
  if (!SendAll(stream, reinterpret_cast<const char*>(prefix), sizeof prefix)) {
    TRACE_WARNING(u"%s: relay answer length not sent: %d", name.c_str(), WSAGetLastError());
    return;
  }
  if (!SendAll(stream, reinterpret_cast<const char*>(response.data()), response.size()))
    TRACE_WARNING(u"%s: relay answer cut short: %d", name.c_str(), WSAGetLastError());
}

}  // namespace

void HandleSimpleCommConnection(CSimpleCommServer& server, std::unique_ptr<CSocketStream> stream) {
  const SOCKET s = stream->Socket();
  // The plain pointer stays valid because the server keeps its share of the executor until Stop
  // has joined this thread.
  ServeOneFrame(*stream, server.portName_, server.executor_.get());
  // The socket leaves the open set before it is closed, so that Stop never shuts down a
  // descriptor number that has been reused.
  std::lock_guard lock(server.connectionLock_);
  server.openSockets_.erase(s);
  stream->Shutdown(SD_BOTH);
}

void EnsureLoopbackRelay(std::mutex& relayLock, std::unique_ptr<CSimpleCommServer>& relay,
                         const std::u16string& portName, const std::shared_ptr<IUsbTransactionExecutor>& executor) {
  if (!executor) return;
  // Held over the check and the start, so that two callers cannot both make a relay for the same
  // port.
  std::lock_guard lock(relayLock);
  if (relay && relay->IsRunning()) {
    if (!relay->PublishPort()) TRACE_ERROR(u"%s: publishing the relay port again failed", portName.c_str());
    return;
  }
  // Assigning destroys a relay that has stopped running, and its destructor unpublishes the port.
  // That happens before Start publishes the new number, so the new value is not deleted.
  relay = CreateSimpleCommServer(portName, executor);
  if (!relay->Start()) {
    TRACE_ERROR(u"%s: the relay did not start", portName.c_str());
    relay.reset();
  }
}

void StopLoopbackRelay(std::mutex& relayLock, std::unique_ptr<CSimpleCommServer>& relay) {
  std::lock_guard lock(relayLock);
  if (!relay) return;
  // The lock is held through the joins, so a concurrent EnsureLoopbackRelay waits until the old
  // relay is gone before it starts another.
  relay->Stop();
  relay.reset();
  TRACE_INFO("relay stopped");
}
