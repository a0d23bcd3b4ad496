/*
 * Runs the HTTP library's client over the relay instead of a socket of its own. The library asks
 * create_and_connect_socket for a connection, which opens the relay proxy, and then process_socket
 * hands it a stream. That stream collects what is written and performs the whole exchange at the
 * first read.
 */
#include "UsbClient.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/SimpleCommHeader.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

// UsbClientStream

ssize_t UsbClientStream::read(char* ptr, size_t size) {
  // The first read sends everything written so far, so the request must be complete by then; later
  // writes on this stream are not sent. A failed exchange leaves by exception with exchanged_
  // still false.
  if (!exchanged_) {
    responseBuffer_ = proxy_.exchange(targetPort_, requestBuffer_, timeoutMs_);
    exchanged_ = true;
    readPosition_ = 0;
  }
  // Gives 0 once the reply is used up, which the caller sees as the end of the stream.
  const std::size_t n = std::min(size, responseBuffer_.size() - readPosition_);
  if (n) std::memcpy(ptr, responseBuffer_.data() + readPosition_, n);
  readPosition_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t UsbClientStream::write(const char* ptr, size_t size) {
  requestBuffer_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

// UsbClientImpl

UsbClientImpl::UsbClientImpl(const BackendTarget& target)
    : httplib::ClientImpl(target.host, target.relayPort),
      target_(target),
      proxy_(std::make_unique<SimpleCommProxy>(target.host, target.relayPort)) {}

UsbClientImpl::~UsbClientImpl() {
  if (proxy_) proxy_->close();
  proxy_.reset();
}

void UsbClientImpl::EnsureConnected() {
  // Checked before connected_, so a target without a relay port never keeps an old connection.
  if (target_.relayPort == 0) {
    TRACE_WARNING("%s: no relay port", target_.name.c_str());
    proxy_.reset();
    connected_ = false;
    return;
  }
  if (connected_) return;
  try {
    // An earlier failure dropped the proxy, so a retry starts with a new one.
    if (!proxy_) proxy_ = std::make_unique<SimpleCommProxy>(target_.host, target_.relayPort);
    proxy_->connect();
    connected_ = true;
  } catch (const std::exception& e) {
    proxy_.reset();
    connected_ = false;
    TRACE_ERROR("%s: relay connection failed: %s", target_.name.c_str(), e.what());
  } catch (...) {
    proxy_.reset();
    connected_ = false;
    TRACE_ERROR("%s: relay connection failed", target_.name.c_str());
  }
}

bool UsbClientImpl::create_and_connect_socket(Socket& socket, httplib::Error& error) {
  // The connection lives in proxy_, so the library gets no socket handle.
  socket.sock = INVALID_SOCKET;
  error = httplib::Error::Success;
  EnsureConnected();
  if (!connected_) error = httplib::Error::Connection;
  return connected_;
}

bool UsbClientImpl::process_socket(const Socket& /*socket*/, std::function<bool(httplib::Stream& strm)> callback) {
  if (!proxy_ || !connected_) {
    TRACE_ERROR("%s: no relay connection for the request", target_.name.c_str());
    return false;
  }
  // The read time-out in milliseconds, held to what a relay frame may ask for.
  const std::int64_t milliseconds = static_cast<std::int64_t>(read_timeout_sec_) * 1000 + read_timeout_usec_ / 1000;
  const auto timeoutMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(milliseconds, 0, kMaxForwardingTimeoutMs));
  UsbClientStream stream(*proxy_, target_.targetPort, timeoutMs);
  return callback(stream);
}

std::unique_ptr<httplib::ClientImpl> MakeUsbClient(const BackendTarget& target) {
  return std::make_unique<UsbClientImpl>(target);
}

std::unique_ptr<httplib::ClientImpl> DefaultClientFactory(const BackendTarget& target) {
  const BackendTarget copy = target;
  return MakeUsbClient(copy);
}

}  // namespace usb_web_proxy
