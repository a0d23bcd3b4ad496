// The address of a printer's local proxy, as the landing page, the printer list and the
// published "ProxyURL" value give it.
#pragma once

#include <string>

namespace usb_web_proxy {

// "http://" + name + ".localhost:" + port in decimal. Empty when the name is empty, holds any
// byte other than the ASCII letters, the digits, "-" and "_", or the port is outside 1..65535.
std::string BuildProxyUrl(const std::string& name, int port);

}  // namespace usb_web_proxy
