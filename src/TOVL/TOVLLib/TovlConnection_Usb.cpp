// The USB transport of the connection: gSOAP's open, send, receive and close hooks. The send hook
// collects the HTTP request gSOAP writes in pieces and, once the header block and the whole body
// are there, hands it to the monitor's executor as one transaction; the receive hook then hands
// out the reply. The hooks run only under the connection lock (one exchange at a time), so the
// buffers need no lock of their own.
#include "TovlConnection.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "IUsbTransactionExecutor.h"
#include "common/HttpMessageLength.h"
#include "trace/Trace.h"

namespace {
// The pseudo socket of a USB connection: valid for gSOAP, never a real descriptor, so it is never
// closed, shut down or polled.
constexpr SOAP_SOCKET kUsbPseudoSocket = 0;

int KeepPseudoSocket(struct soap*, SOAP_SOCKET) { return SOAP_OK; }

int KeepPseudoSocketShutdown(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }

std::string_view AsText(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

void TovlConnection::InstallUsbHooks(struct soap* proxy) {
  proxy->user = this;
  proxy->fopen = UsbOpen;
  proxy->fsend = UsbSend;
  proxy->frecv = UsbReceive;
  proxy->fclose = UsbClose;
  proxy->fclosesocket = KeepPseudoSocket;
  proxy->fshutdownsocket = KeepPseudoSocketShutdown;
  // Without a poll the next request always opens afresh (through the hook above).
  proxy->fpoll = nullptr;
  // The request always carries its length: no chunked transfer coding over USB.
  if ((proxy->omode & SOAP_IO) == SOAP_IO_CHUNK) proxy->omode = (proxy->omode & ~SOAP_IO) | SOAP_IO_BUFFER;
}

TovlConnection* TovlConnection::UsbConnection(struct soap* soap) {
  return soap != nullptr ? static_cast<TovlConnection*>(soap->user) : nullptr;
}

SOAP_SOCKET TovlConnection::UsbOpen(struct soap* soap, const char* endpoint, const char* host, int port) {
  TovlConnection* connection = UsbConnection(soap);
  TRACE_VERBOSE("USB open: host %s, endpoint %s, port %d", host != nullptr ? host : "",
                endpoint != nullptr ? endpoint : "", port);
  if (connection == nullptr || !connection->overUsb_) {
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  if (!connection->executor_) {
    TRACE_ERROR("USB open: no transaction executor");
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  connection->replyBuffer_.clear();
  connection->readPosition_ = 0;
  return kUsbPseudoSocket;
}

int TovlConnection::UsbSend(struct soap* soap, const char* data, std::size_t length) {
  TovlConnection* connection = UsbConnection(soap);
  if (connection == nullptr || !connection->executor_) {
    TRACE_ERROR("USB send: no connection or no transaction executor");
    return SOAP_EOF;
  }
  std::vector<unsigned char>& buffer = connection->sendBuffer_;
  if (buffer.empty() && buffer.capacity() > kUsbLargeRequestBytes && connection->largeBufferHeld_ &&
      std::chrono::steady_clock::now() - connection->lastLargeTransaction_ > kUsbLargeBufferIdle) {
    TRACE_VERBOSE("USB send: releasing a send buffer of %u bytes", static_cast<unsigned>(buffer.capacity()));
    std::vector<unsigned char>().swap(buffer);
    connection->largeBufferHeld_ = false;
  }
  buffer.insert(buffer.end(), reinterpret_cast<const unsigned char*>(data),
                reinterpret_cast<const unsigned char*>(data) + length);

  if (!connection->expectedLength_) {
    const auto headerEnd = FindHeaderEnd(AsText(buffer));
    if (!headerEnd) return SOAP_OK;
    const std::string_view header = AsText(buffer).substr(0, *headerEnd);
    if (IsChunkedTransfer(header)) {
      TRACE_ERROR("USB send: a chunked request cannot be carried over USB");
      buffer.clear();
      return SOAP_EOF;
    }
    // A request without a length header has an empty body.
    const std::uint64_t body = ParseContentLength(header).value_or(0);
    const std::size_t head = *headerEnd + 4;
    if (body > std::numeric_limits<std::size_t>::max() - head) {
      TRACE_ERROR("USB send: the request announces an impossible body length %llu",
                  static_cast<unsigned long long>(body));
      buffer.clear();
      return SOAP_EOF;
    }
    connection->expectedLength_ = head + static_cast<std::size_t>(body);
  }
  if (buffer.size() < *connection->expectedLength_) return SOAP_OK;
  return connection->SendUsbRequest();
}

int TovlConnection::SendUsbRequest() {
  std::vector<unsigned char> request;
  request.swap(sendBuffer_);
  expectedLength_.reset();
  replyBuffer_.clear();
  const std::uint32_t result =
      executor_->Transact(request.data(), request.size(), &replyBuffer_, kUsbTransactTimeoutMs, kUsbTransactAttempts);
  readPosition_ = 0;
  if (request.size() > kUsbLargeRequestBytes) {
    lastLargeTransaction_ = std::chrono::steady_clock::now();
    largeBufferHeld_ = true;
  }
  request.clear();
  sendBuffer_.swap(request);
  if (result != 0) {
    TRACE_ERROR("USB transaction with %s failed: %u", printerAddressText_.c_str(), result);
    replyBuffer_.clear();
    readPosition_ = 0;
    return SOAP_EOF;
  }
  return SOAP_OK;
}

std::size_t TovlConnection::UsbReceive(struct soap* soap, char* buffer, std::size_t size) {
  TovlConnection* connection = UsbConnection(soap);
  if (connection == nullptr || !connection->executor_) {
    TRACE_ERROR("USB receive: no connection or no transaction executor");
    return 0;
  }
  const std::size_t available = connection->replyBuffer_.size() - connection->readPosition_;
  const std::size_t count = std::min(size, available);
  if (count != 0) std::memcpy(buffer, connection->replyBuffer_.data() + connection->readPosition_, count);
  connection->readPosition_ += count;
  return count;
}

int TovlConnection::UsbClose(struct soap* soap) {
  TovlConnection* connection = UsbConnection(soap);
  if (connection == nullptr || !connection->overUsb_) return SOAP_EOF;
  if (!connection->sendBuffer_.empty()) {
    TRACE_WARNING("USB close: %u bytes of an incomplete request are discarded",
                  static_cast<unsigned>(connection->sendBuffer_.size()));
    connection->sendBuffer_.clear();
  }
  connection->expectedLength_.reset();
  connection->replyBuffer_.clear();
  connection->readPosition_ = 0;
  soap->socket = SOAP_INVALID_SOCKET;
  return SOAP_OK;
}
