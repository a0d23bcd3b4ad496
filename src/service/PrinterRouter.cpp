// The router's construction, its registry of proxies and what it does for each device event.
#include "PrinterRouter.h"

#include <utility>

#include "ForwardingTimeouts.h"
#include "ProxyUrl.h"
#include "UsbClient.h"
#include "WindowsUsbDeviceEnumerator.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

// Turns USB device events into reverse proxies, held in a map by serial number, and into published
// proxy addresses. The constructor only wires things up: it assigns the callbacks and checks the
// port range, and events are handled once Start has started the enumerator. A configured port
// leads to CreateProxy, then the online flag, then the published address; later events look the
// proxy up by serial to change, stop, restart or remove it. The map is touched only under the
// registry mutex, while the address store is called after that mutex is released.
PrinterRouter::PrinterRouter(int port, PortRange portRange, const std::string& landingPagePath,
                             std::string landingFolder, SERVICE_STATUS_HANDLE status, UsbIdFilter filter,
                             std::string listenAddress)
    : port(port),
      host(std::move(listenAddress)),
      portRange(portRange),
      landingFolder(std::move(landingFolder)),
      translations(BuiltInTranslations()) {
  // One object serves both as event source and as address store, so both members share its
  // ownership and it lives until both let go.
  auto windows = std::make_shared<WindowsUsbDeviceEnumerator>(status, std::move(filter));
  enumerator = windows;
  proxyUrlStore = windows;
  InitBody(landingPagePath);
}

void PrinterRouter::InitBody(const std::string& landingPagePath) {
  page = InitLandingTemplate(landingPagePath, landingFolder, translations);

  // Arrival and removal share one handler because the device carries its own online state. An
  // unplugged printer keeps its proxy and is only marked offline; the proxy goes when the port
  // itself is removed.
  const UsbDeviceEnumerator::Callback online = [this](const UsbDevice& d) { SetPrinterOnline(d.serial, d.online); };
  enumerator->onDeviceArrived = online;
  enumerator->onDeviceRemoved = online;
  enumerator->onPortConfigured = [this](const UsbDevice& d) { OnPrinterConfigured(d); };
  enumerator->onPortRemoved = [this](const UsbDevice& d) {
    RemoveProxy(d.serial);
    proxyUrlStore->RemoveProxyUrl(d);
  };
  enumerator->onRelayPortChanged = [this](const UsbDevice& d) { UpdateRelayPort(d); };
  enumerator->onProxyDisabled = [this](const UsbDevice& d) { StopProxy(d); };
  enumerator->onProxyEnabled = [this](const UsbDevice& d) { RestartProxy(d); };

  // A range that fails a check leaves nextPort at 0, which CreateProxy takes as "no valid range",
  // so the router still runs but makes no proxies.
  if (portRange.first > portRange.last)
    TRACE_ERROR("proxy port range %d..%d: the first port lies after the last", portRange.first, portRange.last);
  else if (portRange.first < 1)
    TRACE_ERROR("proxy port range %d..%d: the first port is below 1", portRange.first, portRange.last);
  else if (portRange.last > 65535)
    TRACE_ERROR("proxy port range %d..%d: the last port is above 65535", portRange.first, portRange.last);
  else
    nextPort = portRange.first;
}

void PrinterRouter::OnPrinterConfigured(const UsbDevice& device) {
  const BackendTarget target{device.serial, "localhost", device.port, 80, device.devicePath};
  const int bound = CreateProxy(target, SelectBackendPort);
  if (bound == 0) {
    TRACE_ERROR("printer %s: no proxy, no address published", device.serial.c_str());
    return;
  }
  // Must follow CreateProxy: the flag lives in the proxy, and SetPrinterOnline does nothing for a
  // serial that is not registered yet.
  SetPrinterOnline(device.serial, device.online);
  proxyUrlStore->SetProxyUrl(device, BuildProxyUrl(device.serial, bound));
}

std::unique_ptr<HttpReverseProxy> PrinterRouter::CreateReverseProxy(int preferredPort, const BackendTarget& target,
                                                                    HttpReverseProxy::PortSelector selector) const {
  return std::make_unique<HttpReverseProxy>(host, preferredPort, target, portRange, std::move(selector),
                                            DefaultClientFactory);
}

int PrinterRouter::CreateProxy(const BackendTarget& target, HttpReverseProxy::PortSelector selector) {
  // The preferred port from the rotating counter, without a lock: first..last, then first again.
  int counter = nextPort.load();
  int preferred = 0;
  while (counter != 0) {
    preferred = counter > portRange.last ? portRange.first : counter;
    // A failed exchange reloads counter, so the port is worked out afresh and concurrent callers
    // get successive turns. With 5000..5002 the preferred ports run 5000, 5001, 5002; the counter
    // then holds 5003, which wraps to 5000 and stores 5001.
    if (nextPort.compare_exchange_weak(counter, preferred + 1)) break;
  }
  if (counter == 0) {
    TRACE_ERROR("printer %s: no valid proxy port range", target.name.c_str());
    return 0;
  }

  std::unique_ptr<HttpReverseProxy> proxy = CreateReverseProxy(preferred, target, std::move(selector));
  // Started before the registry is locked, so page requests need not wait for it. A failed start
  // returns before the map is touched, leaving a proxy already held under that name in place.
  const HttpReverseProxy::StartResult started = proxy->Start();
  if (!started.ok) {
    TRACE_ERROR("printer %s: the proxy did not start (preferred port %d)", target.name.c_str(), preferred);
    return 0;
  }

  std::lock_guard lock(registryMutex);
  auto it = proxies.find(target.name);
  if (it == proxies.end()) {
    proxies.emplace(target.name, std::move(proxy));
    TRACE_INFO("printer %s: proxy on port %d", target.name.c_str(), started.port);
  } else {
    TRACE_INFO("printer %s: proxy on port %d replaces the one on port %d", target.name.c_str(), started.port,
               it->second->Port());
    it->second = std::move(proxy);  // the old proxy stops and is destroyed here, under the mutex
  }
  return started.port;
}

void PrinterRouter::RemoveProxy(const std::string& serial) {
  std::unique_ptr<HttpReverseProxy> removed;
  {
    std::lock_guard lock(registryMutex);
    auto it = proxies.find(serial);
    if (it == proxies.end()) return;
    // Ownership moves out first, since erasing the entry while it still owned the proxy would
    // destroy it under the mutex.
    removed = std::move(it->second);
    proxies.erase(it);
  }
  TRACE_INFO("printer %s: proxy on port %d removed", serial.c_str(), removed->Port());
  // Destroyed after the mutex is released: its Stop joins the listener.
  removed.reset();
}

void PrinterRouter::SetPrinterOnline(const std::string& serial, bool online) {
  std::lock_guard lock(registryMutex);
  auto it = proxies.find(serial);
  if (it != proxies.end()) it->second->online.exchange(online);
}

void PrinterRouter::UpdateRelayPort(const UsbDevice& device) {
  std::lock_guard lock(registryMutex);
  auto it = proxies.find(device.serial);
  if (it != proxies.end()) it->second->SetSimpleCommPort(device.port);
}

void PrinterRouter::StopProxy(const UsbDevice& device) {
  {
    std::lock_guard lock(registryMutex);
    auto it = proxies.find(device.serial);
    if (it != proxies.end()) {
      // The proxy stays registered so that RestartProxy can revive it; the flag keeps it off the
      // landing page and the printer list meanwhile.
      it->second->stopped = true;
      it->second->Stop();
    } else {
      TRACE_WARNING("printer %s: proxy disabled, but there is no proxy", device.serial.c_str());
    }
  }
  proxyUrlStore->RemoveProxyUrl(device);
}

void PrinterRouter::RestartProxy(const UsbDevice& device) {
  HttpReverseProxy::StartResult started{0, false};
  {
    std::lock_guard lock(registryMutex);
    auto it = proxies.find(device.serial);
    if (it == proxies.end()) {
      TRACE_WARNING("printer %s: proxy enabled, but there is no proxy", device.serial.c_str());
      return;
    }
    it->second->stopped = false;
    // Set before Start, so the proxy comes back with the device's present port even if that
    // changed while it was disabled.
    it->second->SetSimpleCommPort(device.port);
    started = it->second->Start();
  }
  if (started.ok && started.port != 0) {
    // Publishes the port Start reported, copied out of the locked block so that the store is
    // called without the mutex.
    proxyUrlStore->SetProxyUrl(device, BuildProxyUrl(device.serial, started.port));
    return;
  }
  TRACE_ERROR("printer %s: the proxy did not start again", device.serial.c_str());
}

}  // namespace usb_web_proxy
