// The backend HTTP client of a printer's proxy: an HTTP library client that, in place of a TCP
// connection to the printer, opens the language monitor's loopback relay for the printer's USB
// port, writes the whole HTTP request into one relay frame and reads the printer's HTTP response
// out of the relay's reply. One client serves one forwarded request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "BackendTarget.h"
#include "SimpleCommProxy.h"

namespace usb_web_proxy {

// The library's stream over one relay frame: what the client writes is kept, the first read
// sends it as the frame and every read then takes from the reply.
class UsbClientStream : public httplib::Stream {
 public:
  UsbClientStream(SimpleCommProxy& proxy, std::uint16_t targetPort, std::uint32_t timeoutMs)
      : proxy_(proxy), targetPort_(targetPort), timeoutMs_(timeoutMs) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  // Errors of the exchange (time-out, peer closed, reply too large, send or receive failure)
  // propagate as the proxy's exceptions.
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& /*ip*/, int& /*port*/) const override {}
  void get_local_ip_and_port(std::string& /*ip*/, int& /*port*/) const override {}
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  SimpleCommProxy& proxy_;
  std::string requestBuffer_;
  std::string responseBuffer_;
  std::size_t readPosition_ = 0;
  bool exchanged_ = false;
  std::uint16_t targetPort_;
  std::uint32_t timeoutMs_;
};

class UsbClientImpl : public httplib::ClientImpl {
 public:
  explicit UsbClientImpl(const BackendTarget& target);
  // Closes the relay connection.
  ~UsbClientImpl() override;

  const BackendTarget& Target() const { return target_; }

 protected:
  // Opens the relay connection (no socket of the library's own): Error::Connection when there is
  // no relay port or the relay does not answer.
  bool create_and_connect_socket(Socket& socket, httplib::Error& error) override;

 private:
  // Runs the library's request on a stream over the relay connection, its frame time-out the
  // client's read time-out.
  bool process_socket(const Socket& socket, std::function<bool(httplib::Stream& strm)> callback) override;
  void EnsureConnected();

  BackendTarget target_;
  std::unique_ptr<SimpleCommProxy> proxy_;
  std::atomic<bool> connected_{false};
};

std::unique_ptr<httplib::ClientImpl> MakeUsbClient(const BackendTarget& target);
// The proxy's default backend client factory.
std::unique_ptr<httplib::ClientImpl> DefaultClientFactory(const BackendTarget& target);

}  // namespace usb_web_proxy
