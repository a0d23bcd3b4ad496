/*
 * Decides whether a browser's request may pass, and filters the headers and multipart bodies that
 * cross between browser and printer. The request overload of IsAllowedRequest takes Host, Origin
 * and Referer out of the request and hands them to the text overload, which rests on IsProxyOrigin
 * and IsProxyHost. BuildBackendHeaders and CopyBackendResponse filter the two directions through
 * the same hop-by-hop test. No function keeps state between calls, so each result follows from the
 * arguments alone.
 */
#include "ProxyHeaders.h"

#include <algorithm>
#include <utility>

#include "ProxyUrl.h"

namespace usb_web_proxy {

namespace {

// Changes only A to Z, so the result does not depend on the locale and bytes above 127 stay as
// they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal with three iterators reads as many bytes of b as
  // a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Headers the HTTP library adds to a received request that no browser sent.
constexpr std::array<std::string_view, 4> kPseudoHeaders = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

bool IsPseudoHeader(std::string_view name) {
  return std::any_of(kPseudoHeaders.begin(), kPseudoHeaders.end(),
                     [&](std::string_view p) { return EqualsNoCase(p, name); });
}

}  // namespace

bool IsHopByHopHeader(std::string_view name) {
  return std::any_of(HOP_BY_HOP_HEADERS.begin(), HOP_BY_HOP_HEADERS.end(),
                     [&](std::string_view h) { return EqualsNoCase(h, name); });
}

namespace {

// The host name before ":<port>", lower-cased; false when the host does not end in that port.
bool HostNameOfPort(std::string_view host, int port, std::string& name) {
  if (port < 1 || port > 65535) return false;
  const std::string suffix = ":" + std::to_string(port);
  // "<=" also refuses a host that is nothing but ":8631", so a name handed back is never empty.
  // With port 8631, "P001.localhost:8631" gives "p001.localhost"; a host without a port fails.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  name = LowerText(host.substr(0, host.size() - suffix.size()));
  return true;
}

bool IsLocalServerName(const std::string& name, std::string_view listenHost) {
  // Expects a name already in lower case, as HostNameOfPort returns it. An empty listening address
  // leaves "localhost" as the one match.
  return name == "localhost" || (!listenHost.empty() && name == LowerText(listenHost));
}

}  // namespace

bool IsLocalServerHost(std::string_view host, std::string_view listenHost, int port) {
  std::string name;
  return HostNameOfPort(host, port, name) && IsLocalServerName(name, listenHost);
}

bool IsProxyHost(std::string_view host, std::string_view listenHost, int port) {
  std::string name;
  if (!HostNameOfPort(host, port, name)) return false;
  if (IsLocalServerName(name, listenHost)) return true;
  constexpr std::string_view kLocal = ".localhost";
  // The name must be longer than the suffix, so ".localhost" without a label fails. For
  // "p001.localhost" the comparison starts at position 4.
  if (name.size() <= kLocal.size() || name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) != 0)
    return false;
  // The label must be one a proxy address may carry.
  const std::string label = name.substr(0, name.size() - kLocal.size());
  // BuildProxyUrl serves as the check, so the hosts accepted here and the addresses built there
  // follow one rule: "a.b" holds a dot and fails.
  return !BuildProxyUrl(label, port).empty();
}

bool IsProxyOrigin(std::string_view origin, std::string_view listenHost, int port) {
  constexpr std::string_view kScheme = "http://";
  // An origin of "null", which browsers send for opaque origins, is too short and fails here. A
  // path or a slash after the port fails in IsProxyHost, because the text then no longer ends in
  // the port.
  if (origin.size() <= kScheme.size() || !EqualsNoCase(origin.substr(0, kScheme.size()), kScheme)) return false;
  return IsProxyHost(origin.substr(kScheme.size()), listenHost, port);
}

bool HasRequestBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool IsAllowedRequest(std::string_view method, std::string_view host, const std::string* origin,
                      const std::string* referer, std::string_view listenHost, int port) {
  if (!IsProxyHost(host, listenHost, port)) return false;
  // An Origin that is present decides alone, whatever the method, and the Referer is not looked
  // at; an empty one is refused.
  if (origin) return IsProxyOrigin(Trim(*origin), listenHost, port);
  if (referer && HasRequestBody(method)) {
    // The Referer's origin: scheme and authority, up to the path, query or fragment.
    std::string_view value = Trim(*referer);
    const std::size_t scheme = value.find("://");
    if (scheme == std::string_view::npos) return false;
    const std::size_t end = value.find_first_of("/?#", scheme + 3);
    return IsProxyOrigin(value.substr(0, end), listenHost, port);
  }
  return true;
}

bool IsAllowedRequest(const httplib::Request& request, std::string_view listenHost, int port) {
  // A request with more than one Host names no single host.
  if (request.get_header_value_count("Host") != 1) return false;
  const std::string host = request.get_header_value("Host");
  // Presence is kept apart from the value: a missing Origin passes as a null pointer, while an
  // empty one must still be refused.
  const bool hasOrigin = request.has_header("Origin");
  const bool hasReferer = request.has_header("Referer");
  const std::string origin = hasOrigin ? request.get_header_value("Origin") : std::string();
  const std::string referer = hasReferer ? request.get_header_value("Referer") : std::string();
  // get_header_value returns a single value, so further Origin headers would go unchecked.
  if (request.get_header_value_count("Origin") > 1) return false;
  return IsAllowedRequest(request.method, host, hasOrigin ? &origin : nullptr, hasReferer ? &referer : nullptr,
                          listenHost, port);
}

httplib::Headers BuildBackendHeaders(const httplib::Headers& headers, std::string_view method,
                                     const std::string& backendHost, std::uint16_t targetPort) {
  const bool bodied = HasRequestBody(method);
  httplib::Headers out;
  for (const auto& [name, value] : headers) {
    if (EqualsNoCase(name, "Host") || IsHopByHopHeader(name) || IsPseudoHeader(name)) continue;
    if (bodied && (EqualsNoCase(name, "Content-Type") || EqualsNoCase(name, "Content-Length"))) continue;
    out.emplace(name, value);
  }
  std::string host = backendHost;
  const std::size_t scheme = host.find("://");
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  if (host.find(':') == std::string::npos) host += ":" + std::to_string(targetPort);
  out.emplace("Host", host);
  return out;
}

void CopyBackendResponse(httplib::Response&& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) {
    if (IsHopByHopHeader(name) || EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Content-Encoding") ||
        EqualsNoCase(name, "Content-Type"))
      continue;
    // The headers are a multimap, so repeated names such as Set-Cookie all survive.
    to.headers.emplace(name, value);
  }
  // The printer's Content-Type, once, with its body (moved: an image is a few hundred KiB).
  if (from.has_header("Content-Type")) to.headers.emplace("Content-Type", from.get_header_value("Content-Type"));
  to.body = std::move(from.body);
}

bool IsMultipartFormData(std::string_view contentType) {
  // Without a semicolon end is npos and substr takes the whole value.
  const std::size_t end = contentType.find(';');
  return EqualsNoCase(Trim(contentType.substr(0, end)), "multipart/form-data");
}

bool ReadMultipartBoundary(std::string_view contentType, std::string& boundary) {
  boundary.clear();
  std::size_t start = contentType.find(';');
  while (start != std::string_view::npos) {
    std::string_view rest = contentType.substr(start + 1);
    const std::size_t end = rest.find(';');
    const std::string_view parameter = Trim(rest.substr(0, end));
    const std::size_t equals = parameter.find('=');
    // The first boundary parameter decides, even when it is empty; later ones are not read.
    if (equals != std::string_view::npos && EqualsNoCase(Trim(parameter.substr(0, equals)), "boundary")) {
      std::string_view value = Trim(parameter.substr(equals + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      boundary = std::string(value);
      return !boundary.empty();
    }
    // end counts from start + 1, where rest begins. In "multipart/form-data; charset=utf-8;
    // boundary=x-1" start is 19 and end is 14, so the next semicolon is at 34.
    start = end == std::string_view::npos ? std::string_view::npos : start + 1 + end;
  }
  return false;
}

std::string EncodeMultipartBody(const httplib::MultipartFormDataItems& items, const std::string& boundary) {
  std::string body;
  for (const httplib::MultipartFormData& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    // The empty line ends the part's headers. The line break after the content belongs to the next
    // delimiter, so the content itself arrives unchanged.
    body += "\r\n" + item.content + "\r\n";
  }
  // The closing delimiter is written even without items, so an empty list still gives a terminated
  // body.
  body += "--" + boundary + "--\r\n";
  return body;
}

}  // namespace usb_web_proxy
