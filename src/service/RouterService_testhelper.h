// Test support of the printer router's tests: the router inside a test service, so that device
// notifications reach its enumerator through the service's control handler as the proxy host
// hands them on; printers as USB device nodes; raw HTTP exchanges with the landing server and the
// proxies on the test's own loopback address; the published proxy addresses.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "EmulatorTestSupport.h"
#include "PrinterRouter.h"
#include "WindowsUsbDeviceEnumerator.h"
#include "common/PrinterUsbIds.h"
#include "common/text/StringRoutines.h"
#include "system/FakeDevices.h"
#include "system/ServiceHarness.h"
#include "win32/Clock.h"
#include "win32/Registry.h"

namespace routertest {

using usb_web_proxy::PrinterRouter;
using usb_web_proxy::WindowsUsbDeviceEnumerator;

inline const std::string kPortsKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

inline std::string PrinterId(const std::string& serial) { return "USB\\VID_2B4C&PID_0310\\" + serial; }
// The printing interface of the printer's node: what a USB Monitor port's "Device Path" names.
inline std::string PrintPath(const std::string& serial) {
  return sys::InterfacePath(PrinterId(serial), sys::kUsbPrintInterfaceGuid);
}
inline sys::DeviceRecord PrinterNode(const std::string& serial) {
  return sys::FakeUsbNode(PrinterId(serial), {"USB\\VID_2B4C&PID_0310&REV_0100", "USB\\VID_2B4C&PID_0310"},
                          "Card Printer", {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid},
                          "/nonexistent/usb.sock");
}
// The registry words of a port key naming the printer.
inline std::vector<std::string> PortKey(const std::string& port, const std::string& serial) {
  return {"sz", kPortsKey + port, "Device Path", PrintPath(serial)};
}

// The router in the service; the handler hands device events to its enumerator under this lock,
// so a router is never destroyed while an event is being handed on.
inline std::mutex serviceLock;
inline PrinterRouter* serviceRouter = nullptr;
inline SERVICE_STATUS_HANDLE serviceStatus = nullptr;

inline DWORD ServiceHandler(DWORD control, DWORD eventType, LPVOID data, LPVOID) {
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    std::lock_guard lock(serviceLock);
    auto* e = serviceRouter ? dynamic_cast<WindowsUsbDeviceEnumerator*>(serviceRouter->Enumerator().get()) : nullptr;
    if (e && record && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      std::u16string path(record->dbcc_name);
      if (eventType == DBT_DEVICEARRIVAL) e->OnUsbDeviceArrival(path);
      if (eventType == DBT_DEVICEREMOVECOMPLETE) e->OnUsbDeviceRemoval(path);
    }
  }
  if (control == SERVICE_CONTROL_STOP) {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    SetServiceStatus(serviceStatus, &s);
  }
  return NO_ERROR;
}

inline void ServiceMain(DWORD, LPWSTR*) {
  serviceStatus = RegisterServiceCtrlHandlerExW(u"RouterTestSvc", ServiceHandler, nullptr);
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(serviceStatus, &s);
}

// An HTTP answer as it came: status, headers in order, body.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) values.push_back(h.second);
    return values;
  }
  std::string Header(const std::string& name) const {
    const std::vector<std::string> values = Values(name);
    return values.empty() ? std::string("(none)") : values.front();
  }
};

// Sends the request bytes to the test's address and port and parses what comes back (status 0:
// nothing, or no HTTP answer).
inline Answer Exchange(int port, const std::string& bytes, int timeoutMs = 30000) {
  const std::string reply = emulatortest::RawExchange(emulatortest::TestAddress(), port, bytes, timeoutMs);
  Answer a;
  const std::size_t end = reply.find("\r\n\r\n");
  if (reply.compare(0, 5, "HTTP/") != 0 || reply.size() < 12 || end == std::string::npos) return a;
  a.status = std::atoi(reply.substr(9, 3).c_str());
  std::size_t at = reply.find("\r\n") + 2;
  while (at < end) {
    const std::size_t eol = reply.find("\r\n", at);
    const std::string line = reply.substr(at, eol - at);
    const std::size_t colon = line.find(':');
    a.headers.emplace_back(line.substr(0, colon), colon + 2 <= line.size() ? line.substr(colon + 2) : "");
    at = eol + 2;
  }
  a.body = reply.substr(end + 4);
  return a;
}

// A GET of the target with the Host given.
inline Answer Get(int port, const std::string& target, const std::string& host) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}
// A GET of a proxy, as its printer's address names it.
inline Answer GetProxy(const std::string& serial, int port, const std::string& target = "/index.html") {
  return Get(port, target, serial + ".localhost:" + std::to_string(port));
}

// The printer's published "ProxyURL", or "(none)".
inline std::string PublishedUrl(const std::string& serial) {
  const std::u16string key = Utf8ToWide("SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\" + serial);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "(none)";
  char16_t text[512] = {};
  DWORD size = sizeof text - sizeof(char16_t);
  DWORD type = 0;
  const LSTATUS e = RegQueryValueExW(h, u"ProxyURL", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(h);
  if (e != ERROR_SUCCESS || type != REG_SZ) return "(none)";
  return WideToUtf8(text, std::char_traits<char16_t>::length(text));
}
inline void PublishUrl(const std::string& serial, const std::string& url) {
  const std::u16string key = Utf8ToWide("SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\" + serial);
  const std::u16string value = Utf8ToWide(url);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ProxyURL", REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
}

// Polls (every 10 ms, at most 30 s) until the condition holds; the last result.
inline bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    Sleep(10);
  }
  return condition();
}

class RouterService : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<sys::ServiceHarness>(u"RouterTestSvc", ServiceMain);
    ASSERT_NE(harness->StatusHandle(), nullptr);
    // The USB Monitor's ports key, as the print system has it before any port.
    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(kPortsKey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &ports, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(ports);
  }
  void TearDown() override {
    Destroy();
    harness->Control(SERVICE_CONTROL_STOP);
    harness.reset();
  }
  // The router of the service as the proxy host makes it, on the test's address.
  PrinterRouter& Make(const std::string& landingPagePath = {}, const std::string& landingFolder = {}) {
    Destroy();
    auto made = std::make_unique<PrinterRouter>(
        8630, PrinterRouter::PortRange{8631, 8730}, landingPagePath, landingFolder, harness->StatusHandle(),
        usb_web_proxy::UsbIdFilter{{kMakerVendorId, 0}}, emulatortest::TestAddress());
    std::lock_guard lock(serviceLock);
    router = std::move(made);
    serviceRouter = router.get();
    return *router;
  }
  void Destroy() {
    std::unique_ptr<PrinterRouter> gone;
    {
      std::lock_guard lock(serviceLock);
      serviceRouter = nullptr;
      gone = std::move(router);
    }
  }
  // serial -> port of the printer list.
  std::map<std::string, int> Listed() {
    std::map<std::string, int> ports;
    for (const auto& entry : nlohmann::json::parse(router->BuildPrinterListJson()))
      ports[entry["serial"].get<std::string>()] = entry["port"].get<int>();
    return ports;
  }
  // The printer list's entry of the serial, or null.
  nlohmann::json Entry(const std::string& serial) {
    for (const auto& entry : nlohmann::json::parse(router->BuildPrinterListJson()))
      if (entry["serial"] == serial) return entry;
    return nullptr;
  }

  std::unique_ptr<sys::ServiceHarness> harness;
  std::unique_ptr<PrinterRouter> router;
};

}  // namespace routertest
