/*
 * Carries spooler calls between processes over a Unix stream socket, as request frames that are
 * each answered by a frame of the same type. On the client side a connector, installed at
 * start-up, pings the socket and hands out an endpoint whose calls each open a connection of their
 * own. On the server side an accept thread gives each client a thread, which decodes frames, calls
 * the local endpoint and writes the answers. The container encoders and decoders at the end serve
 * both sides, so each pair must agree on the order of fields. The serving flag joins the two
 * sides: while it is set, the connector declines to connect.
 */
#include "spooler/SpoolerSocket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "spooler/AsyncNotifyBroker.h"
#include "spooler/SpoolerWire.h"
#include "spooler/winsplp.h"
#include "trace/Trace.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

using namespace wire;

bool IsTextType(DWORD type) { return type == BIDI_STRING || type == BIDI_TEXT || type == BIDI_ENUM; }

// Writes the type, then a body whose form depends on it. GetData reads the same forms, so the
// branches of the two must change together.
void PutData(std::vector<std::uint8_t>& out, const BIDI_DATA& data) {
  PutU32(out, data.dwBidiType);
  if (IsTextType(data.dwBidiType)) {
    PutText(out, data.u.sData);
  } else if (data.dwBidiType == BIDI_BLOB) {
    // A null blob pointer is written as length 0 whatever cbBuf says, so the length matches the
    // bytes that follow.
    PutU32(out, data.u.biData.pData ? data.u.biData.cbBuf : 0);
    if (data.u.biData.pData) out.insert(out.end(), data.u.biData.pData, data.u.biData.pData + data.u.biData.cbBuf);
  } else if (data.dwBidiType != BIDI_NULL) {
    // The remaining types share four bytes of the union. Copying the bits instead of converting
    // keeps a float intact: 1.0f travels as 0x3F800000.
    std::uint32_t v;
    std::memcpy(&v, &data.u.iData, 4);
    PutU32(out, v);
  }
}

// Reads one item's data; texts and blobs as values (the caller places them).
bool GetData(const std::uint8_t*& p, const std::uint8_t* end, DWORD& type, std::uint32_t& scalar, std::u16string& text,
             std::vector<BYTE>& blob) {
  // Relies on BIDI_BLOB being the highest type value, so a larger number is malformed.
  if (!GetU32(p, end, type) || type > BIDI_BLOB) return false;
  if (IsTextType(type)) return GetText(p, end, text);
  if (type == BIDI_BLOB) return GetBytes(p, end, blob);
  // BIDI_NULL has no body and leaves scalar as the caller set it, which is why the callers start
  // it at 0.
  if (type != BIDI_NULL) return GetU32(p, end, scalar);
  return true;
}

// One exchange with the daemon: a request frame, its answer.
bool Exchange(SpoolerMessage type, const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& answer) {
  // Uses a new connection for each exchange. False covers a failed connect, a failed send and a
  // lost or mismatched answer alike, so the daemon may already have acted on the request.
  int fd = Connect(SpoolerSocketPath());
  if (fd < 0) return false;
  std::uint8_t answerType = 0;
  bool bad = false;
  bool ok = SendFrame(fd, type, payload) && ReadFrame(fd, answerType, answer, bad, kMaxFrame) &&
            answerType == static_cast<std::uint8_t>(type);
  ::close(fd);
  return ok;
}

// The daemon as this process's spooler.
class DaemonEndpoint : public SpoolerEndpoint {
 public:
  DWORD JobQueued(DWORD jobId) override {
    std::vector<std::uint8_t> payload, answer;
    PutU32(payload, jobId);
    std::uint32_t result;
    const std::uint8_t* p = answer.data();
    if (!Exchange(SpoolerMessage::kJobQueued, payload, answer)) return RPC_S_SERVER_UNAVAILABLE;
    // The pointer is taken again because filling the vector may have moved its storage.
    p = answer.data();
    return GetU32(p, answer.data() + answer.size(), result) ? result : RPC_S_SERVER_UNAVAILABLE;
  }
  // Payload order is access bit, printer, action, container, as the kBidi case in ServeFrames
  // reads it.
  DWORD SendRecvBidi(std::u16string_view printer, DWORD accessBit, std::u16string_view action,
                     const BIDI_REQUEST_CONTAINER* request, PBIDI_RESPONSE_CONTAINER* response) override {
    std::vector<std::uint8_t> payload, answer;
    PutU32(payload, accessBit);
    std::u16string printerText(printer), actionText(action);
    PutText(payload, printerText.c_str());
    PutText(payload, actionText.c_str());
    EncodeRequestContainer(request, payload);
    if (!Exchange(SpoolerMessage::kBidi, payload, answer)) return RPC_S_SERVER_UNAVAILABLE;
    const std::uint8_t* p = answer.data();
    const std::uint8_t* end = p + answer.size();
    std::uint32_t result, has;
    if (!GetU32(p, end, result) || !GetU32(p, end, has)) return RPC_S_SERVER_UNAVAILABLE;
    // Decodes into a local first, so the caller's pointer stays untouched when the bytes are
    // malformed.
    if (has && response) {
      PBIDI_RESPONSE_CONTAINER decoded = nullptr;
      if (!DecodeResponseContainer(p, end, decoded)) return RPC_S_SERVER_UNAVAILABLE;
      *response = decoded;
    }
    return result;
  }
};

// The server side.
std::mutex serverLock;
std::atomic<bool> serving{false};
// Written only while the accept thread is not running, so AcceptLoop reads it without a lock.
int listener = -1;
std::thread acceptor;
std::shared_ptr<SpoolerEndpoint> served;
struct Connection {
  int fd;
  std::thread thread;
  std::atomic<bool> done{false};
};
// A list, because each thread keeps a reference to its element and list nodes do not move when
// others come and go.
std::list<Connection> connections;
// Held while ReapConnections joins threads, so a connection's thread must not take it.
std::mutex connectionsLock;

// Answers frames until the peer ends, a message is malformed or a send fails. The notify client is
// handed back by reference so that Serve can end it whichever return was taken.
void ServeFrames(int fd, const std::shared_ptr<SpoolerEndpoint>& endpoint,
                 std::shared_ptr<SocketNotifyClient>& notify) {
  auto writeLock = std::make_shared<std::mutex>();
  for (;;) {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload, answer;
    bool bad = false;
    // The limit drops from 16 MiB to 1 MiB once the connection has a notify client; the first
    // notification frame is still read under the larger one.
    if (!ReadFrame(fd, type, payload, bad, notify ? kMaxNotifyFrame : kMaxFrame)) {
      if (bad) TRACE_ERROR("spooler socket: a frame out of bounds; connection closed");
      return;
    }
    const std::uint8_t* p = payload.data();
    const std::uint8_t* end = p + payload.size();
    switch (static_cast<SpoolerMessage>(type)) {
      case SpoolerMessage::kPing: PutU32(answer, ERROR_SUCCESS); break;
      case SpoolerMessage::kJobQueued: {
        std::uint32_t id;
        // Bytes left over after the last field make the message malformed, here and in the bidi
        // case.
        if (!GetU32(p, end, id) || p != end) {
          TRACE_ERROR("spooler socket: a malformed job message; connection closed");
          return;
        }
        PutU32(answer, endpoint->JobQueued(id));
        break;
      }
      case SpoolerMessage::kBidi: {
        std::uint32_t access;
        std::u16string printer, action;
        // Owns the memory the container points into, so it must outlive the endpoint call.
        DecodedRequest request;
        if (!GetU32(p, end, access) || !GetText(p, end, printer) || !GetText(p, end, action) ||
            !DecodeRequestContainer(p, end, request) || p != end) {
          TRACE_ERROR("spooler socket: a malformed bidi message; connection closed");
          return;
        }
        PBIDI_RESPONSE_CONTAINER response = nullptr;
        DWORD result = endpoint->SendRecvBidi(printer, access, action, request.Container(), &response);
        PutU32(answer, result);
        PutU32(answer, response ? 1 : 0);
        if (response) {
          EncodeResponseContainer(response, answer);
          RouterFreeBidiResponseContainer(response);  // the client gets its own copy
        }
        break;
      }
      case SpoolerMessage::kNotifyRegister:
      case SpoolerMessage::kNotifyUnregister:
      case SpoolerMessage::kNotifyClose:
      case SpoolerMessage::kNotifySend:
        if (!notify) notify = std::make_shared<SocketNotifyClient>(fd, writeLock);
        if (!notify->Handle(static_cast<SpoolerMessage>(type), p, end, answer)) {
          TRACE_ERROR("spooler socket: a malformed notification message; connection closed");
          return;
        }
        break;
      default: TRACE_ERROR("spooler socket: unknown message %u; connection closed", type); return;
    }
    // Held for the whole frame so that a notification event cannot land inside an answer. It is
    // taken after the request was handled, so a slow call does not hold up deliveries.
    std::lock_guard write(*writeLock);
    if (!SendFrame(fd, static_cast<SpoolerMessage>(type), answer)) return;
  }
}

void Serve(int fd, std::shared_ptr<SpoolerEndpoint> endpoint) {
  std::shared_ptr<SocketNotifyClient> notify;
  ServeFrames(fd, endpoint, notify);
  if (notify) notify->Ended();  // its registrations and the conversations offered only to it end
}

void ReapConnections(bool all) {
  std::lock_guard lock(connectionsLock);
  for (auto it = connections.begin(); it != connections.end();) {
    // Wakes a thread blocked on its socket; without it the join could wait as long as the peer
    // stays connected.
    if (all) ::shutdown(it->fd, SHUT_RDWR);
    if (all || it->done) {
      // Joined before the close, so the thread's own last shutdown cannot hit a descriptor number
      // that was reused.
      if (it->thread.joinable()) it->thread.join();
      ::close(it->fd);
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void AcceptLoop(std::shared_ptr<SpoolerEndpoint> endpoint) {
  while (serving) {
    pollfd pfd{listener, POLLIN, 0};
    // The 100 ms timeout bounds how long a cleared serving flag goes unnoticed. Timeouts and poll
    // errors both go back to test it.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Takes connectionsLock itself, so it must run before the guard below. Finished connections
    // wait here for the next client or for the stop.
    ReapConnections(false);
    std::lock_guard lock(connectionsLock);
    Connection& c = connections.emplace_back();
    c.fd = fd;
    c.thread = std::thread([&c, endpoint] {
      Serve(c.fd, endpoint);
      ::shutdown(c.fd, SHUT_RDWR);  // the peer sees the end now; the descriptor goes at the next reap
      c.done = true;
    });
  }
}

// Runs during static initialization, so linking this code in is enough to install the connector.
[[maybe_unused]] const bool connectorInstalled = [] {
  SetDaemonConnector([]() -> std::shared_ptr<SpoolerEndpoint> {
    if (serving) return nullptr;  // this process is the spooler
    std::vector<std::uint8_t> answer;
    // The endpoint keeps no connection: a daemon that goes away after this ping shows up as an
    // error of the later call.
    if (!Exchange(SpoolerMessage::kPing, {}, answer)) return nullptr;
    return std::make_shared<DaemonEndpoint>();
  });
  return true;
}();

}  // namespace

std::string SpoolerSocketPath() { return win32::MachineFolder("spooler") + "/spooler.sock"; }

DWORD StartSpoolerSocket(std::shared_ptr<SpoolerEndpoint> endpoint) {
  std::lock_guard lock(serverLock);
  if (serving) return ERROR_ALREADY_EXISTS;
  std::string path = SpoolerSocketPath();
  std::vector<std::uint8_t> answer;
  // Must precede the unlink: removing the path of a live daemon would cut it off from new clients.
  if (Exchange(SpoolerMessage::kPing, {}, answer)) return ERROR_BUSY;  // a daemon serves it
  ::unlink(path.c_str());                                              // a socket left by a spooler that died
  bool ok;
  sockaddr_un addr = Address(path, ok);
  if (!ok) return ERROR_FILENAME_EXCED_RANGE;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  // A socket file is created with 0777 less the umask: 0777 & ~0177 = 0600. The umask is
  // process-wide, so it is put back right after the bind.
  mode_t old = ::umask(0177);  // 0600 from the start
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // The listener and the flag are set before the thread starts; with the flag still clear,
  // AcceptLoop would end at once.
  listener = fd;
  served = endpoint;
  serving = true;
  acceptor = std::thread(AcceptLoop, endpoint);
  return ERROR_SUCCESS;
}

// Joins the acceptor before reaping, so no connection can be added after the list is emptied.
// Endpoint calls in progress run to their end first, so a connection's own thread must not call
// this.
void StopSpoolerSocket() {
  std::lock_guard lock(serverLock);
  if (!serving) return;
  serving = false;
  if (acceptor.joinable()) acceptor.join();
  ::close(listener);
  listener = -1;
  ::unlink(SpoolerSocketPath().c_str());
  ReapConnections(true);
  served.reset();
}

// A null request is written as count 0 and comes back as an empty container, not as null. Version
// does not travel.
void EncodeRequestContainer(const BIDI_REQUEST_CONTAINER* request, std::vector<std::uint8_t>& out) {
  DWORD count = request ? request->Count : 0;
  PutU32(out, count);
  for (DWORD i = 0; i < count; ++i) {
    const BIDI_REQUEST_DATA& item = request->aData[i];
    PutU32(out, item.dwReqNumber);
    PutText(out, item.pSchema);
    PutData(out, item.data);
  }
}

bool DecodeRequestContainer(const std::uint8_t*& p, const std::uint8_t* end, DecodedRequest& out) {
  // The 12 bytes are request number, schema length and data type, 4 each. With 100 bytes left, a
  // count of 9 is refused because 100 / 12 = 8.
  std::uint32_t count;
  // Each item takes at least 12 bytes on the wire: a count that cannot fit is refused at once.
  if (!GetU32(p, end, count) || count > std::uint32_t(end - p) / 12) return false;
  out.storage.assign(offsetof(BIDI_REQUEST_CONTAINER, aData) + sizeof(BIDI_REQUEST_DATA) * (count ? count : 1), 0);
  // Item i keeps its schema at 2i and its data text at 2i + 1. Both vectors get their full size
  // before the loop, since growing them later could move strings already pointed to.
  out.texts.assign(2 * std::size_t(count), {});
  out.blobs.assign(count, {});
  auto* c = reinterpret_cast<BIDI_REQUEST_CONTAINER*>(out.storage.data());
  c->Version = 1;
  c->Count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    BIDI_REQUEST_DATA& item = c->aData[i];
    std::uint32_t scalar = 0;
    DWORD type = 0;
    if (!GetU32(p, end, item.dwReqNumber) || !GetText(p, end, out.texts[2 * i]) ||
        !GetData(p, end, type, scalar, out.texts[2 * i + 1], out.blobs[i]))
      return false;
    item.pSchema = out.texts[2 * i].data();
    item.data.dwBidiType = type;
    if (IsTextType(type)) {
      item.data.u.sData = out.texts[2 * i + 1].data();
    } else if (type == BIDI_BLOB) {
      item.data.u.biData.cbBuf = static_cast<DWORD>(out.blobs[i].size());
      item.data.u.biData.pData = out.blobs[i].data();
    } else {
      std::memcpy(&item.data.u.iData, &scalar, 4);
    }
  }
  return true;
}

void EncodeResponseContainer(const BIDI_RESPONSE_CONTAINER* response, std::vector<std::uint8_t>& out) {
  DWORD count = response ? response->Count : 0;
  PutU32(out, count);
  for (DWORD i = 0; i < count; ++i) {
    const BIDI_RESPONSE_DATA& item = response->aData[i];
    PutU32(out, item.dwResult);
    PutU32(out, item.dwReqNumber);
    PutText(out, item.pSchema);
    PutData(out, item.data);
  }
}

bool DecodeResponseContainer(const std::uint8_t*& p, const std::uint8_t* end, PBIDI_RESPONSE_CONTAINER& out) {
  out = nullptr;
  std::uint32_t count;
  // An item takes at least 16 bytes here: result, request number, schema length and type.
  if (!GetU32(p, end, count) || count > std::uint32_t(end - p) / 16) return false;
  PBIDI_RESPONSE_CONTAINER c = RouterAllocBidiResponseContainer(count);
  if (!c) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    BIDI_RESPONSE_DATA& item = c->aData[i];
    std::u16string schema, text;
    std::vector<BYTE> blob;
    std::uint32_t scalar = 0;
    DWORD type = 0;
    if (!GetU32(p, end, item.dwResult) || !GetU32(p, end, item.dwReqNumber) || !GetText(p, end, schema) ||
        !GetData(p, end, type, scalar, text, blob)) {
      c->Count = i;  // free what was placed so far
      RouterFreeBidiResponseContainer(c);
      return false;
    }
    // The extra unit is the terminator, which c_str() supplies to the copy.
    item.pSchema = static_cast<LPWSTR>(RouterAllocBidiMem((schema.size() + 1) * sizeof(WCHAR)));
    if (item.pSchema) std::memcpy(item.pSchema, schema.c_str(), (schema.size() + 1) * sizeof(WCHAR));
    item.data.dwBidiType = type;
    if (IsTextType(type)) {
      item.data.u.sData = static_cast<LPWSTR>(RouterAllocBidiMem((text.size() + 1) * sizeof(WCHAR)));
      if (item.data.u.sData) std::memcpy(item.data.u.sData, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    } else if (type == BIDI_BLOB) {
      item.data.u.biData.cbBuf = static_cast<DWORD>(blob.size());
      item.data.u.biData.pData = static_cast<LPBYTE>(RouterAllocBidiMem(blob.size()));
      if (item.data.u.biData.pData && !blob.empty()) std::memcpy(item.data.u.biData.pData, blob.data(), blob.size());
    } else {
      std::memcpy(&item.data.u.iData, &scalar, 4);
    }
  }
  out = c;
  return true;
}

}  // namespace spooler
