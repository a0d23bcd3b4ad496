/*
 * Finds out which protocol a printer speaks and keeps the proxy for it. Negotiate asks over TOVL1
 * first, and the option list in that answer decides whether to stay there, to probe TOVL2 on the
 * plain port or to go to HTTPS. Proxies that were tried and not chosen are dropped, so a
 * successful negotiation ends with the proxy of the agreed protocol. The Connect methods take
 * connectionLock_ themselves, while the probe and discovery methods below them expect it to be
 * held. Once protocol_ is set, Negotiate does nothing until ForgetProtocol clears it.
 */
#include "TovlConnection.h"

#include <cstring>
#include <utility>

#include "IUsbTransactionExecutor.h"
#include "TovlFaultLog.h"
#include "TovlFaultReport.h"
#include "TovlHttpsTransport.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

// The transport failures the library returns are the SOAP engine's own numbers.
static_assert(kTovlUdpError == SOAP_UDP_ERROR && kTovlTcpError == SOAP_TCP_ERROR && kTovlHttpError == SOAP_HTTP_ERROR &&
              kTovlTlsError == SOAP_SSL_ERROR);

namespace {
const char kHttp[] = "http://";
const char kHttps[] = "https://";
// Shared by TOVL1 and plain TOVL2; the secure port is used for TOVL2 over HTTPS.
const char kPlainPort[] = "9100";
const char kSecurePort[] = "9111";
}  // namespace

// The proxy's endpoint is a bare pointer into the buffer of the same object. CopyEndpoint can
// therefore retarget a proxy by filling the buffer, and the object must stay where it was
// allocated.
template <typename Proxy>
struct TovlConnection::ConnectionProxy : Proxy {
  char endpointBuffer[kTovlEndpointBufferSize] = {};

  ConnectionProxy() : Proxy(SOAP_ENC_MTOM, SOAP_ENC_MTOM) {
    // This sets the input and output modes; the current mode is a separate field, so the next line
    // adds the flag there too.
    soap_set_mode(this, SOAP_IO_KEEPALIVE);
    this->mode |= SOAP_IO_KEEPALIVE;
    this->soap_endpoint = endpointBuffer;
  }
};

std::string BuildEndpoint(const std::string& address, const char* scheme, const char* port) {
  if (address.empty()) {
    TRACE_ERROR("BuildEndpoint: the printer address is empty");
    // Neither scheme nor port is added. ConnectTovl1 and ProbeTovl2 test for an empty address
    // before they call this.
    return "0.0.0.0";
  }
  return std::string(scheme) + address + ":" + port;
}

// Members are initialized in the order the class declares them, and overUsb_ comes before
// executor_. The null test therefore reads the argument before it is moved from; swapping the
// declarations would make every connection look like a network one.
TovlConnection::TovlConnection(std::string printerAddress, std::string clientIdentifier,
                               std::shared_ptr<IUsbTransactionExecutor> executor)
    : printerAddressText_(std::move(printerAddress)),
      clientIdentifier_(std::move(clientIdentifier)),
      overUsb_(executor != nullptr),
      executor_(std::move(executor)) {
  TovlInstallFaultLog();
}

TovlConnection::~TovlConnection() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  ReplaceProxy(tovl1Proxy_, {});
  ReplaceProxy(tovl2Proxy_, {});
}

// Null when that generation has no proxy. The pointer is valid until the slot is next replaced, so
// it must not be kept after connectionLock_ is released.
Tovl1Proxy* TovlConnection::Tovl1() const { return tovl1Proxy_.get(); }

Tovl2Proxy* TovlConnection::Tovl2() const { return tovl2Proxy_.get(); }

// A failed allocation gives null instead of an exception, so callers test the slot after storing
// the result.
template <typename Proxy>
std::unique_ptr<TovlConnection::ConnectionProxy<Proxy>> TovlConnection::CreateProxy() {
  auto proxy = std::unique_ptr<ConnectionProxy<Proxy>>(new (std::nothrow) ConnectionProxy<Proxy>());
  if (proxy && overUsb_) InstallUsbHooks(proxy.get());
  return proxy;
}

// Puts next, or nothing when it is empty, into the slot and disposes of the proxy that was there.
// The caller holds connectionLock_.
template <typename Proxy>
void TovlConnection::ReplaceProxy(std::unique_ptr<ConnectionProxy<Proxy>>& slot,
                                  std::unique_ptr<ConnectionProxy<Proxy>> next) {
  std::unique_ptr<ConnectionProxy<Proxy>> old = std::exchange(slot, std::move(next));
  if (!old) return;
  // The gSOAP cleanup runs only on a context that still checks as valid, for which the result is
  // 0; the object itself is deleted in either case.
  if (soap_check_state(old.get()) == 0) {
    old->destroy();
    soap_closesock(old.get());
  }
  old.reset();
}

// The caller holds connectionLock_. gSOAP takes a positive number as seconds, 0 as no time-out and
// a negative number as microseconds.
void TovlConnection::ApplyTimeouts(struct soap* proxy, std::int32_t seconds) {
  currentTimeout_ = seconds;
  proxy->recv_timeout = seconds;
  proxy->send_timeout = seconds;
  proxy->connect_timeout = seconds;
  proxy->accept_timeout = seconds;
}

bool TovlConnection::CopyEndpoint(char* buffer, const std::string& endpoint) {
  // One byte is kept for the terminator, so 259 characters are the most that fit. The plain scheme
  // and port take 12 of them, leaving 247 for the address; the secure ones take 13, leaving 246.
  if (endpoint.size() >= kTovlEndpointBufferSize) {
    TRACE_ERROR("the endpoint of %s is %u bytes long, more than the buffer holds", printerAddressText_.c_str(),
                static_cast<unsigned>(endpoint.size()));
    return false;
  }
  // Zeroing the whole buffer supplies the terminator, since the copy below does not include one.
  std::memset(buffer, 0, kTovlEndpointBufferSize);
  std::memcpy(buffer, endpoint.data(), endpoint.size());
  return true;
}

// The value lasts until the next negotiation, whose Connect methods apply their own time-outs.
bool TovlConnection::SetTimeouts(std::int32_t seconds) {
  std::lock_guard<std::mutex> guard(connectionLock_);
  if (tovl1Proxy_)
    ApplyTimeouts(tovl1Proxy_.get(), seconds);
  else if (tovl2Proxy_)
    ApplyTimeouts(tovl2Proxy_.get(), seconds);
  else
    return false;
  return true;
}

// Takes connectionLock_, so a caller must not hold it. Since protocol_ is untouched, a following
// Negotiate returns 0 without creating a proxy; use ForgetProtocol when the connection should be
// built anew.
void TovlConnection::DropProxies() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  ReplaceProxy(tovl1Proxy_, {});
  ReplaceProxy(tovl2Proxy_, {});
}

void TovlConnection::ClearCapabilities() {
  printEngine2Or3_ = false;
  cardStocks_ = false;
  printEngine4_ = false;
  autoCleaningCard_ = false;
  dynamicEject_ = false;
}

// Must be called with neither lock held. Keeping the negotiation lock throughout stops another
// thread from negotiating between the loss of the proxies and the reset of the protocol, which
// would wipe out its fresh result.
void TovlConnection::ForgetProtocol() {
  std::lock_guard<std::mutex> negotiation(negotiationLock_);
  DropProxies();
  protocol_ = kTovlProtocolNone;
  printEngine2Or3_ = false;
  cardStocks_ = false;
  autoCleaningCard_ = false;
  dynamicEject_ = false;
}

std::uint32_t TovlConnection::Negotiate() {
  std::lock_guard<std::mutex> negotiation(negotiationLock_);
  // Tested under the lock: a thread that waited for another's negotiation finds the protocol set
  // and sends nothing.
  if (protocol_ != kTovlProtocolNone) return 0;

  printEngine2Or3_ = false;
  cardStocks_ = false;
  bool success = false;

  std::uint32_t protocol = ConnectTovl1();
  if (protocol == kTovlProtocol1) {
    success = true;
    TRACE_INFO("negotiated TOVL1 with %s", printerAddressText_.c_str());
  } else {
    // Locked only around the replacement, because the Connect methods lock the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> guard(connectionLock_);
    ReplaceProxy(tovl1Proxy_, {});
  }
  if (protocol == kTovlProtocol2) {
    protocol = ConnectTovl2();
    if (protocol == kTovlProtocol2) {
      success = true;
      TRACE_INFO("negotiated TOVL2 with %s", printerAddressText_.c_str());
    } else {
      std::lock_guard<std::mutex> guard(connectionLock_);
      ReplaceProxy(tovl2Proxy_, {});
    }
  }
  // Reached when an earlier answer offered just TOVL2Secure, and also when nothing usable came
  // from the plain port, so a printer that answers only over HTTPS is still found. USB printers
  // never get here.
  if (!overUsb_ && (protocol == kTovlProtocol2Secure || protocol == kTovlProtocolNone)) {
    protocol = ConnectTovl2Secure();
    if (protocol == kTovlProtocol2Secure) {
      success = true;
      TRACE_INFO("negotiated TOVL2Secure with %s", printerAddressText_.c_str());
    } else {
      std::lock_guard<std::mutex> guard(connectionLock_);
      ReplaceProxy(tovl2Proxy_, {});
    }
  }
  if (!success) protocol = kTovlProtocolNone;
  protocol_ = protocol;
  if (success)
    TRACE_INFO("Negotiate SUCCESS: protocol %u, printer %s, client %s", protocol, printerAddressText_.c_str(),
               clientIdentifier_.c_str());
  else
    TRACE_ERROR("Negotiate FAILURE: protocol %u, printer %s, client %s", protocol, printerAddressText_.c_str(),
                clientIdentifier_.c_str());
  return success ? 0 : kTovlNoConnection;
}

std::uint32_t TovlConnection::ConnectTovl1() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  ReplaceProxy(tovl1Proxy_, CreateProxy<Tovl1Proxy>());
  if (!tovl1Proxy_ || printerAddressText_.empty()) {
    TRACE_ERROR("ConnectTovl1: no proxy or no printer address");
    return kTovlProtocolNone;
  }
  const std::string endpoint = BuildEndpoint(printerAddressText_, kHttp, kPlainPort);
  if (!CopyEndpoint(tovl1Proxy_->endpointBuffer, endpoint)) {
    TRACE_ERROR("ConnectTovl1: the endpoint does not fit (error %d)", SOAP_TCP_ERROR);
    return kTovlProtocolNone;
  }
  // Discovery gets 15 seconds; once the printer has answered, the proxy is switched to the 30
  // seconds used for normal exchanges.
  ApplyTimeouts(tovl1Proxy_.get(), kTovl1DiscoveryTimeout);

  TOVL__DiscoverPrinterOutput answer;
  if (DiscoverPrinterTovl1(answer) != SOAP_OK) {
    ReplaceProxy(tovl1Proxy_, {});
    TRACE_ERROR("ConnectTovl1 FAILURE: %s", endpoint.c_str());
    return kTovlProtocolNone;
  }
  ApplyTimeouts(tovl1Proxy_.get(), kTovl1Timeout);
  // TOVL2 wins over TOVL2Secure wherever it stands in the list: TOVL2Secure followed by TOVL2
  // gives 3, then 2, and stops. TOVL2Secure alone gives 3, and a list with neither gives 1.
  std::uint32_t result = kTovlProtocol1;
  for (const TOVL__Option* option : answer.option) {
    if (option == nullptr) continue;
    if (option->name == "TOVL2") {
      result = kTovlProtocol2;
      break;
    }
    if (option->name == "TOVL2Secure" && !overUsb_) result = kTovlProtocol2Secure;
  }
  TRACE_INFO("ConnectTovl1 SUCCESS: %s, result %u", endpoint.c_str(), result);
  return result;
}

std::uint32_t TovlConnection::ConnectTovl2() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  ReplaceProxy(tovl2Proxy_, CreateProxy<Tovl2Proxy>());
  if (!tovl2Proxy_) return kTovlProtocolNone;
  ApplyTimeouts(tovl2Proxy_.get(), kTovl2DiscoveryTimeout);
  // The answer may still be kTovlProtocol2Secure, when the printer lists that option without
  // TOVL2. Negotiate then drops this proxy and connects over HTTPS.
  const std::uint32_t result = ProbeTovl2(kHttp, kPlainPort);
  if (result == kTovlProtocolNone) {
    ReplaceProxy(tovl2Proxy_, {});
    return kTovlProtocolNone;
  }
  ApplyTimeouts(tovl2Proxy_.get(), kTovl2Timeout);
  return result;
}

std::uint32_t TovlConnection::ConnectTovl2Secure() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  ReplaceProxy(tovl2Proxy_, CreateProxy<Tovl2Proxy>());
  if (!tovl2Proxy_) return kTovlProtocolNone;
  ApplyTimeouts(tovl2Proxy_.get(), kTovl2DiscoveryTimeout);
  // The transport has to be in place before the probe, which is the first exchange on this proxy.
  if (!overUsb_ && TovlRegisterHttps(tovl2Proxy_.get(), printerAddressText_) != SOAP_OK) {
    TRACE_ERROR("ConnectTovl2Secure: the HTTPS transport could not be set up for %s", printerAddressText_.c_str());
    ReplaceProxy(tovl2Proxy_, {});
    return kTovlProtocolNone;
  }
  // Any answer over HTTPS counts as secure. Even if the probe reads TOVL2 from the list and
  // returns 2, this method returns 3, since the proxy is now bound to the secure endpoint.
  if (ProbeTovl2(kHttps, kSecurePort) == kTovlProtocolNone) {
    ReplaceProxy(tovl2Proxy_, {});
    return kTovlProtocolNone;
  }
  ApplyTimeouts(tovl2Proxy_.get(), kTovl2SecureTimeout);
  return kTovlProtocol2Secure;
}

// Sends the first request through the current TOVL2 proxy; the caller holds connectionLock_ and
// has set the time-outs. On failure the proxy stays in its slot for the caller to drop.
std::uint32_t TovlConnection::ProbeTovl2(const char* scheme, const char* port) {
  if (!tovl2Proxy_) {
    TRACE_ERROR("ProbeTovl2: no TOVL2 proxy");
    return kTovlProtocolNone;
  }
  if (printerAddressText_.empty()) {
    TRACE_ERROR("ProbeTovl2: no printer address");
    return kTovlProtocolNone;
  }
  const std::string endpoint = BuildEndpoint(printerAddressText_, scheme, port);
  if (!CopyEndpoint(tovl2Proxy_->endpointBuffer, endpoint)) return kTovlProtocolNone;

  TOVL__DiscoverPrinterOutput answer;
  if (DiscoverPrinterTovl2(answer) != SOAP_OK) {
    TRACE_ERROR("ProbeTovl2 FAILURE: %s", endpoint.c_str());
    return kTovlProtocolNone;
  }
  // Capabilities are taken from the second-generation answer; ConnectTovl1 does not read them from
  // its own.
  ReadCapabilities(answer);
  // An answer that names neither option still counts as TOVL2, because the printer has just
  // replied in that protocol.
  std::uint32_t result = kTovlProtocol2;
  for (const TOVL__Option* option : answer.option) {
    if (option == nullptr) continue;
    if (option->name == "TOVL2Secure" && !overUsb_)
      result = kTovlProtocol2Secure;
    else if (option->name == "TOVL2") {
      result = kTovlProtocol2;
      break;
    }
  }
  TRACE_INFO("ProbeTovl2 SUCCESS: %s, result %u", endpoint.c_str(), result);
  return result;
}

// Starts from a cleared set, so options missing from this answer do not survive from an earlier
// one. PrintEngineType3 implies card stocks: that option alone sets both printEngine2Or3_ and
// cardStocks_.
void TovlConnection::ReadCapabilities(const TOVL__DiscoverPrinterOutput& answer) {
  ClearCapabilities();
  for (const TOVL__Option* option : answer.option) {
    if (option == nullptr) continue;
    const std::string& name = option->name;
    if (name == "PrintEngineType2")
      printEngine2Or3_ = true;
    else if (name == "PrintEngineType3")
      printEngine2Or3_ = cardStocks_ = true;
    else if (name == "CardStocks")
      cardStocks_ = true;
    else if (name == "PrintEngineType4")
      printEngine4_ = true;
    else if (name == "AutoCleaningCard")
      autoCleaningCard_ = true;
    else if (name == "DynamicEject")
      dynamicEject_ = true;
  }
}

int TovlConnection::DiscoverPrinterTovl1(TOVL__DiscoverPrinterOutput& answer) {
  if (!tovl1Proxy_) return kTovlNoConnection;
  TOVL__DiscoverPrinterInput input;
  input.includeActions = true;
  TOVL__DiscoverPrinterResponse response;
  const int error = tovl1Proxy_->DiscoverPrinter(&input, response);
  if (error != SOAP_OK) {
    // The fault details live in the proxy, which ConnectTovl1 drops as soon as this method returns
    // an error, so they are reported here.
    TovlReportFault(tovl1Proxy_.get(), "DiscoverPrinter (TOVL1)");
    TRACE_ERROR("DiscoverPrinter (TOVL1) to %s failed: %d", printerAddressText_.c_str(), error);
    return error;
  }
  // This copies the option pointers, not the options. gSOAP allocated those in the proxy's
  // context, so answer may be read only while that proxy and its data exist.
  answer = response.output;
  return SOAP_OK;
}

int TovlConnection::DiscoverPrinterTovl2(TOVL__DiscoverPrinterOutput& answer) {
  if (!tovl2Proxy_) return kTovlNoConnection;
  TOVL__DiscoverPrinterInput input;
  input.includeActions = true;
  TOVL2__DiscoverPrinterResponse response;
  const int error = tovl2Proxy_->DiscoverPrinter(&input, response);
  if (error != SOAP_OK) {
    TovlReportFault(tovl2Proxy_.get(), "DiscoverPrinter (TOVL2)");
    TRACE_ERROR("DiscoverPrinter (TOVL2) to %s failed: %d", printerAddressText_.c_str(), error);
    return error;
  }
  // The same lifetime holds here: ProbeTovl2 finishes with the options before its callers can
  // replace the proxy.
  answer = response.output;
  return SOAP_OK;
}
