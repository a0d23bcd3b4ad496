// The small HTML page a printer's proxy answers with when it cannot forward a request, in the
// language last chosen on the landing page.
#pragma once

#include <string>

namespace usb_web_proxy {

// The page for the HTTP status and the proxy's error key ("printer_offline", ...): its text is
// "error_" + key of the current locale's shared texts (else of "en"); without one, the key with
// every "_" replaced by a space.
std::string BuildErrorPage(int status, const std::string& key);

}  // namespace usb_web_proxy
