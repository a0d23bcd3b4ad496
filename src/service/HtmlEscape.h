// Escaping text for HTML content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace usb_web_proxy {

// Replaces the double quote, ampersand, apostrophe, less-than and greater-than signs by their
// entities ("&quot;", "&amp;", "&#39;", "&lt;", "&gt;") and keeps every other byte.
std::string HtmlEscape(std::string_view text);

}  // namespace usb_web_proxy
