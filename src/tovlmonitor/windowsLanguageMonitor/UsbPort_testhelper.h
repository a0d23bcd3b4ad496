// A USB port of the tests: the print system's "USB Monitor" port monitor connected to a Unix
// socket, with the channel and the executor over it as the port context makes them. The socket's
// other end is either a scripted device that the test answers itself (ScriptedUsbDevice) or the
// printer emulator's USB front end.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "EmulatorTestSupport.h"
#include "PortChannel.h"
#include "UsbTransactionExecutor.h"
#include "common/HttpMessageLength.h"
#include "spooler/PortMonitors.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace monitortest {

inline std::string Reply(std::uint64_t transaction, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nCorvexa-TRX-ID: " + std::to_string(transaction) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string Request(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: p\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::uint64_t TransactionOf(const std::string& message) {
  auto end = FindHeaderEnd(message);
  return end ? ParseTransactionId(std::string_view(message).substr(0, *end)).value_or(0) : 0;
}

// The printer end of a USB port, answered by the test.
class ScriptedUsbDevice {
 public:
  ScriptedUsbDevice() : path_(testsupport::MakeTempFolder("usb") + "/device.sock") {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), socklen_t(sizeof a));
    ::listen(listener_, 8);
  }
  ~ScriptedUsbDevice() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  const std::string& Path() const { return path_; }

  // Takes the port's connection (a new one after the port is reopened); false after timeoutMs.
  bool Accept(int timeoutMs = 10000) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::accept(listener_, nullptr, nullptr);
    buffer_.clear();
    return fd_ >= 0;
  }
  // The next framed request, or "" when none comes within timeoutMs.
  std::string NextRequest(int timeoutMs = 10000) { return emulatortest::ReadMessage(fd_, buffer_, timeoutMs); }
  void Send(const std::string& bytes) {
    ::send(fd_, static_cast<const void*>(bytes.data()), bytes.size(), MSG_NOSIGNAL);
  }
  // The device goes away: its end of the connection closes (the port's reads and writes fail).
  void Disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int listener_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// A port name of its own for each port a test process adds: USB001, USB002, ...
inline std::u16string NextPortName() {
  static std::atomic<int> next{1};
  std::string name = std::to_string(next++);
  return win32::Utf8ToUtf16("USB" + std::string(3 - std::min<std::size_t>(3, name.size()), '0') + name);
}

// A USB port over "USB Monitor" to a Unix socket, with its channel and executor.
class UsbPort {
 public:
  explicit UsbPort(const std::string& socketPath, const std::u16string& name = NextPortName()) : name(name) {
    spooler::AddUsbPort(name, win32::Utf8ToUtf16(socketPath), u"USB\\VID_0F3E&PID_0100\\CARD01");
    spooler::PortMonitor monitor;
    spooler::FindPortMonitor(spooler::kUsbMonitor, monitor);
    state = std::make_shared<UsbPortState>();
    state->table = monitor.table;
    state->monitor = monitor.handle;
    state->portName = name;
    std::u16string n = name;
    opened = monitor.table->pfnOpenPort(monitor.handle, n.data(), &state->port) != FALSE;
    channel = std::make_shared<CPortChannel>(state);
    channel->SetTimeouts(1000, 30000);
    executor = std::make_shared<CUsbTransactionExecutor>(channel, name);
  }
  ~UsbPort() { Close(); }
  // As the port context closes a port: stop the executor, then close the underlying port.
  void Close() {
    if (executor) executor->Stop();
    if (HANDLE h = state->TakePort()) state->table->pfnClosePort(h);
  }

  std::uint32_t Transact(const std::string& request, std::string& reply, std::uint32_t timeout = 15000,
                         int attempts = 5) {
    std::vector<unsigned char> response;
    std::uint32_t rc = executor->Transact(reinterpret_cast<const unsigned char*>(request.data()), request.size(),
                                          &response, timeout, attempts);
    reply.assign(response.begin(), response.end());
    return rc;
  }

  std::u16string name;
  bool opened = false;
  std::shared_ptr<UsbPortState> state;
  std::shared_ptr<CPortChannel> channel;
  std::shared_ptr<CUsbTransactionExecutor> executor;
};

}  // namespace monitortest
