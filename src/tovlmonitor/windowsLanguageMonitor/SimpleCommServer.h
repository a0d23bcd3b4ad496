// The loopback relay of a USB port: a TCP server on 127.0.0.1 that carries each request of the
// USB web proxy service through the port's transaction executor to the printer. Its port number
// is published as "SimpleCommPort" under the USB port's key. One connection carries one frame:
//
//   request  destination port (uint16 LE: 80 or 9100), payload length (uint32 LE, at most
//            MAX_FRAME), time-out per attempt in ms (uint32 LE; 0 means 15000, at most
//            kMaxForwardingTimeoutMs, 12,010,000, is used), then the payload: one complete HTTP
//            request;
//   answer   the reply's length (uint32 LE; 0 when the exchange failed), then the reply.
// The frame itself is common/SimpleCommHeader.h, shared with the proxy service's client.
//
// Only clients of the monitor's own user or of root are served: the relay reaches the printer
// past the spooler's access checks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "IUsbTransactionExecutor.h"
#include "common/SimpleCommHeader.h"
#include "net/winsock2.h"

// One accepted connection, owned by its thread.
class CSocketStream {
 public:
  explicit CSocketStream(SOCKET s) : socket_(s) {}
  virtual ~CSocketStream();
  CSocketStream(const CSocketStream&) = delete;
  CSocketStream& operator=(const CSocketStream&) = delete;

  virtual int Receive(char* buffer, int length);
  virtual int Send(const char* buffer, int length);
  // Shuts the socket down in that direction and closes it.
  virtual void Shutdown(int how);
  SOCKET Socket() const { return socket_; }

 private:
  SOCKET socket_;
};

class CSimpleCommServer {
 public:
  static constexpr std::uint32_t kMaxPayload = MAX_FRAME;
  static constexpr std::uint32_t kDefaultTimeoutMs = kSimpleCommDefaultTimeoutMs;
  static constexpr std::uint32_t kMaxTimeoutMs = kMaxForwardingTimeoutMs;
  static constexpr int kAttempts = 5;

  CSimpleCommServer(std::u16string portName, std::shared_ptr<IUsbTransactionExecutor> executor);
  virtual ~CSimpleCommServer();
  CSimpleCommServer(const CSimpleCommServer&) = delete;
  CSimpleCommServer& operator=(const CSimpleCommServer&) = delete;

  // Binds 127.0.0.1 on a port the system picks, listens, publishes the port and starts the
  // accept thread; false (nothing left open, nothing published) on any failure.
  virtual bool Start();
  // Unpublishes, closes the listener, ends the connections and joins every thread. Safe to call
  // more than once. A connection inside Transact ends when the executor answers or is stopped
  // (an attempt may last as long as the longest dashboard operation, kMaxForwardingTimeoutMs),
  // so the port context stops the executor first.
  virtual void Stop();
  virtual std::uint16_t GetPort() const { return port_; }
  virtual std::u16string GetPortName() const { return portName_; }
  virtual bool PublishPort();
  void UnpublishPort();
  bool IsRunning() const { return running_; }

  // The registry key of the USB port, under HKEY_LOCAL_MACHINE.
  static std::u16string PortKey(const std::u16string& portName);

 private:
  friend void HandleSimpleCommConnection(CSimpleCommServer& server, std::unique_ptr<CSocketStream> stream);

  struct Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void AcceptThread();
  void ReapConnections(bool all);
  bool PeerAllowed(SOCKET s);

  std::u16string portName_;
  std::shared_ptr<IUsbTransactionExecutor> executor_;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> running_{false};
  bool holdsWinsock_ = false;

  std::mutex connectionLock_;
  std::list<Connection> connections_;
  std::set<SOCKET> openSockets_;  // connections still open, shut down by Stop
};

// Serves one connection: reads the frame, carries it through the executor, answers, closes.
void HandleSimpleCommConnection(CSimpleCommServer& server, std::unique_ptr<CSocketStream> stream);

// The uid owning the TCP socket at the other end of a loopback connection; none when it cannot be
// found.
std::optional<uid_t> LoopbackPeerUid(SOCKET s);

// A new relay for the port that shares the executor (not started yet). Defined with the monitor's
// entry points, which make every relay through it.
std::unique_ptr<CSimpleCommServer> CreateSimpleCommServer(const std::u16string& portName,
                                                          std::shared_ptr<IUsbTransactionExecutor> executor);

// The relay of a USB port with an executor (a port context holds the lock and the pointer): asks
// a running relay to publish its port again, or makes and starts a new one, deleting it again when
// it does not start. Nothing happens without an executor.
void EnsureLoopbackRelay(std::mutex& relayLock, std::unique_ptr<CSimpleCommServer>& relay,
                         const std::u16string& portName, const std::shared_ptr<IUsbTransactionExecutor>& executor);
// Stops and deletes the relay, when there is one.
void StopLoopbackRelay(std::mutex& relayLock, std::unique_ptr<CSimpleCommServer>& relay);
