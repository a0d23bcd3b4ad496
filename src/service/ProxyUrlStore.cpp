/*
 * Checks a printer's proxy URL and keeps it in the registry. Writing tests the device's key first,
 * then the URL with ParseProxyUrlPort, and touches the registry after both pass; removal needs
 * just the key. Failures are traced and the methods return nothing, so a caller cannot tell them
 * from success. Both methods work below the root handle given at construction, which they do not
 * close.
 */
#include "ProxyUrlStore.h"

#include <cerrno>
#include <cstdlib>

#include "common/text/StringRoutines.h"
#include "trace/Trace.h"

namespace usb_web_proxy {

bool ParseProxyUrlPort(const std::u16string& url, const std::u16string& serial) {
  if (url.empty()) return false;
  const std::u16string prefix = u"http://" + serial + u".localhost:";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  // The rest as ASCII for strtol; any other character ends the number and refuses the URL.
  std::string rest;
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    char16_t c = url[i];
    // A zero character would end the C string early, so that "8631" followed by NUL and "x" would
    // pass as 8631.
    if (c == 0 || c > 0x7F) return false;
    rest.push_back(static_cast<char>(c));
  }
  if (rest.empty()) return false;
  // strtol sets errno on overflow but leaves it alone on success, so an ERANGE left by an earlier
  // call would refuse a good port.
  errno = 0;
  char* end = nullptr;
  long port = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || *end != '\0' || errno == ERANGE) return false;
  return port >= 1 && port <= 65535;
}

void ProxyUrlStore::SetProxyUrl(const UsbDevice& device, const std::string& url) {
  if (device.registryKey.empty()) {
    TRACE_WARNING("no registry key for serial \"%s\": ProxyURL not written", device.serial.c_str());
    return;
  }
  const std::u16string wideUrl = Utf8ToWide(url);
  if (!ParseProxyUrlPort(wideUrl, Utf8ToWide(device.serial))) {
    TRACE_WARNING("refused ProxyURL \"%s\" for serial \"%s\"", url.c_str(), device.serial.c_str());
    return;
  }
  const std::u16string key = Utf8ToWide(device.registryKey);
  HKEY handle = nullptr;
  LSTATUS e = RegCreateKeyExW(root_, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle,
                              nullptr);
  if (e != ERROR_SUCCESS) {
    TRACE_ERROR("cannot create key \"%s\": %u", device.registryKey.c_str(), static_cast<unsigned>(e));
    return;
  }
  e = RegSetValueExW(handle, u"ProxyURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(wideUrl.c_str()),
                     static_cast<DWORD>((wideUrl.size() + 1) * sizeof(char16_t)));
  if (e != ERROR_SUCCESS)
    TRACE_ERROR("cannot write ProxyURL under \"%s\": %u", device.registryKey.c_str(), static_cast<unsigned>(e));
  else
    TRACE_INFO("ProxyURL \"%s\" written under \"%s\"", url.c_str(), device.registryKey.c_str());
  RegCloseKey(handle);
}

void ProxyUrlStore::RemoveProxyUrl(const UsbDevice& device) {
  if (device.registryKey.empty()) {
    TRACE_WARNING("no registry key for serial \"%s\": nothing removed", device.serial.c_str());
    return;
  }
  const std::u16string key = Utf8ToWide(device.registryKey);
  // Splits at the last backslash, so that the parent is opened and the last part is deleted by
  // name below it: "A\B\C" opens "A\B" and deletes "C".
  const std::size_t slash = key.rfind(u'\\');
  if (slash == std::u16string::npos) {
    TRACE_WARNING("registry key \"%s\" has no parent: nothing removed", device.registryKey.c_str());
    return;
  }
  const std::u16string parent = key.substr(0, slash);
  const std::u16string name = key.substr(slash + 1);
  HKEY handle = nullptr;
  LSTATUS e = RegOpenKeyExW(root_, parent.c_str(), 0, KEY_SET_VALUE, &handle);
  if (e != ERROR_SUCCESS) {
    TRACE_WARNING("cannot open \"%s\": %u", WideToUtf8(parent.data(), parent.size()).c_str(), static_cast<unsigned>(e));
    return;
  }
  e = RegDeleteTreeW(handle, name.c_str());
  if (e != ERROR_SUCCESS)
    TRACE_WARNING("cannot delete \"%s\": %u", device.registryKey.c_str(), static_cast<unsigned>(e));
  RegCloseKey(handle);
}

}  // namespace usb_web_proxy
