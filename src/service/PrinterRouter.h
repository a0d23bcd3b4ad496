// The heart of the USB web proxy: it owns the USB device enumerator, keeps one reverse proxy per
// USB printer (keyed by the printer's serial number), publishes each proxy's address as the
// printer's "ProxyURL", and serves the landing page that lists them on the landing port.
//
// Threads: the device callbacks come on the enumerator's threads (the service control dispatcher
// for arrivals and removals, the port watchers for the rest, the starting thread for the ports
// found at Start); the landing server's workers read the registry in parallel. The registry
// mutex guards the map of proxies and is always taken before a proxy's own mutex; the published
// addresses are written outside it.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "BackendTarget.h"
#include "HttpReverseProxy.h"
#include "LandingPage.h"
#include "ProxyUrlStore.h"
#include "Translations.h"
#include "UsbDevice.h"
#include "system/winsvc.h"

namespace usb_web_proxy {

using SecurityHeader = std::pair<std::string_view, std::string_view>;

// Added to the answers of "/" and "/printers", in this order.
inline constexpr std::array<SecurityHeader, 4> PAGE_SECURITY_HEADERS = {{
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'none'; frame-ancestors 'none'; script-src 'self'; img-src 'self'; style-src 'self'; "
     "connect-src 'self';"},
    {"Referrer-Policy", "no-referrer"},
}};

// Added to the files below "/static" and to "/favicon.ico".
inline constexpr std::array<SecurityHeader, 4> STATIC_SECURITY_HEADERS = {{
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none';"},
    {"Referrer-Policy", "no-referrer"},
}};

class PrinterRouter {
 public:
  using PortRange = HttpReverseProxy::PortRange;

  // Makes the enumerator (device notifications to `status`, the filter moved in, the default
  // ports key, the system's registrar), loads the landing page template and its translations
  // and assigns the device callbacks. `listenAddress` is where the landing server listens and
  // what every proxy is given as its host ("127.0.0.1" in the service).
  PrinterRouter(int port, PortRange portRange, const std::string& landingPagePath, std::string landingFolder,
                SERVICE_STATUS_HANDLE status, UsbIdFilter filter, std::string listenAddress);
  // Closes the landing server, stops and releases the enumerator (no callback runs after),
  // then destroys the server and every proxy.
  ~PrinterRouter();
  PrinterRouter(const PrinterRouter&) = delete;
  PrinterRouter& operator=(const PrinterRouter&) = delete;

  // Starts the enumerator and the landing server; true when the server runs (at once when it runs
  // already). On false the enumerator, once started, keeps running until the router is destroyed.
  bool Start();

  // Makes and starts a proxy for the target on the next port of the rotation (or the first free
  // one of the range) and keeps it under the target's name, replacing one held before. Returns
  // the bound port, or 0 when no proxy could be made.
  int CreateProxy(const BackendTarget& target, HttpReverseProxy::PortSelector selector);
  // Takes the serial's proxy out of the registry and destroys it; nothing when there is none.
  void RemoveProxy(const std::string& serial);
  void SetPrinterOnline(const std::string& serial, bool online);

  // The landing page in the locale, with one row per proxy that is not stopped.
  std::string RenderLandingPage(const std::string& locale);
  // The printer list: a compact JSON array of the proxies that are not stopped, by port.
  std::string BuildPrinterListJson();

  // The enumerator, for the service's device events.
  std::shared_ptr<UsbDeviceEnumerator> Enumerator() const { return enumerator; }

 private:
  void InitBody(const std::string& landingPagePath);
  void OnPrinterConfigured(const UsbDevice& device);
  void UpdateRelayPort(const UsbDevice& device);
  void StopProxy(const UsbDevice& device);
  void RestartProxy(const UsbDevice& device);
  std::unique_ptr<HttpReverseProxy> CreateReverseProxy(int preferredPort, const BackendTarget& target,
                                                       HttpReverseProxy::PortSelector selector) const;

  void ListenThread();
  void HandleLandingPage(const httplib::Request& request, httplib::Response& response);
  void HandlePrinterList(const httplib::Request& request, httplib::Response& response);
  void HandleFavicon(const httplib::Request& request, httplib::Response& response);
  void HandleStaticFile(const httplib::Request& request, httplib::Response& response);
  // Sends the landing folder's file at `relative` with the static headers; the library's
  // not-found answer when it cannot be read or lies outside the folder.
  void SendLandingFile(const std::string& relative, const char* contentType, httplib::Response& response);

  std::mutex registryMutex;
  std::mutex startMutex;
  std::map<std::string, std::unique_ptr<HttpReverseProxy>> proxies;
  std::unique_ptr<httplib::Server> server;
  std::thread listenThread;
  int port;
  std::string host;
  PortRange portRange;
  LandingTemplate page;  // page head, page tail and templateLoaded
  std::string landingFolder;
  std::atomic<int> nextPort{0};
  std::shared_ptr<UsbDeviceEnumerator> enumerator;
  std::shared_ptr<ProxyUrlStore> proxyUrlStore;
  TranslationTable translations;
};

}  // namespace usb_web_proxy
