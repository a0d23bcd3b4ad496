/*
 * Builds the escaped copy in one pass over the source, so the ampersand that starts an inserted
 * entity is not escaped again.
 */
#include "HtmlEscape.h"

namespace usb_web_proxy {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace usb_web_proxy
