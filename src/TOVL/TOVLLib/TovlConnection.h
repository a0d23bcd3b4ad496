#pragma once

// The connection of a print-job or printer object to its one printer: the printer's address and
// the client identifier, the two generated proxies (Tovl1Proxy for the first protocol generation,
// Tovl2Proxy for the second, over HTTP or HTTPS) and, for a printer on a USB port, the monitor's
// transaction executor. It negotiates once, on first use, which protocol the printer speaks, builds
// the endpoint and sets the socket time-outs; for USB printers it replaces gSOAP's network
// transport by hooks that carry each complete HTTP request through the executor.
//
// Locks: the negotiation lock is taken first (Negotiate and the reset after a transport error),
// then the connection lock, which guards the proxies and is held for each SOAP exchange. Neither
// is recursive.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TovlResults.h"
#include "stdsoap2.h"

class IUsbTransactionExecutor;
class Tovl1Proxy;
class Tovl2Proxy;
struct TOVL__DiscoverPrinterOutput;

// Protocol numbers.
enum : std::uint32_t {
  kTovlProtocolNone = 0,
  kTovlProtocol1 = 1,
  kTovlProtocol2 = 2,
  kTovlProtocol2Secure = 3,
};

// True for the second generation, over HTTP or HTTPS.
constexpr bool IsTovl2(std::uint32_t protocol) {
  return protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure;
}

// Size of the endpoint buffer of each proxy, terminator included.
inline constexpr std::size_t kTovlEndpointBufferSize = 260;

// Socket time-outs, in seconds.
inline constexpr int kTovl1DiscoveryTimeout = 15;
inline constexpr int kTovl1Timeout = 30;
inline constexpr int kTovl2DiscoveryTimeout = 2;
inline constexpr int kTovl2Timeout = 15;
inline constexpr int kTovl2SecureTimeout = 30;

// What one USB exchange asks of the executor.
inline constexpr std::uint32_t kUsbTransactTimeoutMs = 15000;
inline constexpr int kUsbTransactAttempts = 5;
// A request above this many bytes is large; a large send buffer is released once it has been
// idle for kUsbLargeBufferIdle.
inline constexpr std::size_t kUsbLargeRequestBytes = 65536;
inline constexpr std::chrono::nanoseconds kUsbLargeBufferIdle{29'999'999'999};

// scheme + address + ":" + port; "0.0.0.0" (with an error trace) for an empty address.
std::string BuildEndpoint(const std::string& address, const char* scheme, const char* port);

class TovlConnection {
 public:
  TovlConnection(std::string printerAddress, std::string clientIdentifier,
                 std::shared_ptr<IUsbTransactionExecutor> executor);
  virtual ~TovlConnection();
  TovlConnection(const TovlConnection&) = delete;
  TovlConnection& operator=(const TovlConnection&) = delete;

  // 0 when a protocol is in use (already, or after a successful negotiation); kTovlNoConnection
  // when none could be agreed (the next call tries again). Two threads never negotiate at once.
  std::uint32_t Negotiate();

  virtual std::uint32_t ConnectTovl1();
  virtual std::uint32_t ConnectTovl2();
  virtual std::uint32_t ConnectTovl2Secure();
  // Send DiscoverPrinter (includeActions true) through that proxy: gSOAP's error number, 0 on
  // success, kTovlNoConnection without the proxy. The caller holds the connection lock.
  virtual int DiscoverPrinterTovl1(TOVL__DiscoverPrinterOutput& answer);
  virtual int DiscoverPrinterTovl2(TOVL__DiscoverPrinterOutput& answer);

  // Sets the receive, send, connect and accept time-outs of the active proxy (the TOVL1 proxy
  // when it exists, else the TOVL2 proxy); false, with nothing changed, when neither exists.
  bool SetTimeouts(std::int32_t seconds);
  // Destroys both proxies; the protocol keeps its value.
  void DropProxies();

  std::uint32_t Protocol() const { return protocol_.load(); }
  std::int32_t CurrentTimeout() const { return currentTimeout_; }
  bool OverUsb() const { return overUsb_; }
  const std::string& PrinterAddress() const { return printerAddressText_; }
  const std::string& ClientIdentifier() const { return clientIdentifier_; }

  // Capabilities from the printer's option list.
  bool PrintEngine2Or3() const { return printEngine2Or3_; }
  bool CardStocks() const { return cardStocks_; }
  bool PrintEngine4() const { return printEngine4_; }
  bool AutoCleaningCard() const { return autoCleaningCard_; }
  bool DynamicEject() const { return dynamicEject_; }

 protected:
  // A proxy with its endpoint buffer, set up as every proxy of the connection is.
  template <typename Proxy>
  struct ConnectionProxy;

  // Forgets the protocol (after a transport error, or when the owner disconnects): drops both
  // proxies, sets the protocol to 0 and clears the capabilities print engine 2 or 3, card stocks,
  // auto cleaning card and dynamic eject, so that the next negotiating operation negotiates again.
  void ForgetProtocol();

  // The proxies; read and used only under connectionLock_.
  Tovl1Proxy* Tovl1() const;
  Tovl2Proxy* Tovl2() const;

  std::mutex connectionLock_;

 private:
  std::uint32_t ProbeTovl2(const char* scheme, const char* port);
  void ReadCapabilities(const TOVL__DiscoverPrinterOutput& answer);
  void ClearCapabilities();
  template <typename Proxy>
  std::unique_ptr<ConnectionProxy<Proxy>> CreateProxy();
  template <typename Proxy>
  void ReplaceProxy(std::unique_ptr<ConnectionProxy<Proxy>>& slot, std::unique_ptr<ConnectionProxy<Proxy>> next);
  void ApplyTimeouts(struct soap* proxy, std::int32_t seconds);
  bool CopyEndpoint(char* buffer, const std::string& endpoint);

  // USB transport: gSOAP's open, send, receive and close hooks.
  void InstallUsbHooks(struct soap* proxy);
  static SOAP_SOCKET UsbOpen(struct soap* soap, const char* endpoint, const char* host, int port);
  static int UsbSend(struct soap* soap, const char* data, std::size_t length);
  static std::size_t UsbReceive(struct soap* soap, char* buffer, std::size_t size);
  static int UsbClose(struct soap* soap);
  static TovlConnection* UsbConnection(struct soap* soap);
  int SendUsbRequest();

  std::unique_ptr<ConnectionProxy<Tovl2Proxy>> tovl2Proxy_;
  std::unique_ptr<ConnectionProxy<Tovl1Proxy>> tovl1Proxy_;
  bool printEngine2Or3_ = false;
  std::atomic<std::uint32_t> protocol_{kTovlProtocolNone};
  bool cardStocks_ = false;
  bool printEngine4_ = false;
  bool autoCleaningCard_ = false;
  bool dynamicEject_ = false;
  std::int32_t currentTimeout_ = 0;
  std::string printerAddressText_;
  std::string clientIdentifier_;
  std::mutex negotiationLock_;
  bool overUsb_ = false;
  std::shared_ptr<IUsbTransactionExecutor> executor_;
  std::vector<unsigned char> sendBuffer_;
  std::optional<std::size_t> expectedLength_;
  std::chrono::steady_clock::time_point lastLargeTransaction_{};
  bool largeBufferHeld_ = false;
  std::vector<unsigned char> replyBuffer_;
  std::size_t readPosition_ = 0;
};
