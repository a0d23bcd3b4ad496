/*
 * Checks every byte of the name before joining it with the port, so a dot or blank yields an empty
 * string, not an altered name.
 */
#include "ProxyUrl.h"

namespace usb_web_proxy {

namespace {
bool IsHostLabelByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::string BuildProxyUrl(const std::string& name, int port) {
  if (name.empty() || port < 1 || port > 65535) return {};
  for (char c : name) {
    if (!IsHostLabelByte(c)) return {};
  }
  return "http://" + name + ".localhost:" + std::to_string(port);
}

}  // namespace usb_web_proxy
