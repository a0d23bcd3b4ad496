// What a printer's proxy lets through in each direction: which browsers' requests it serves (the
// Host, Origin and Referer checks), the headers it sends on to the printer and the headers of the
// printer's answer it gives back. Functions over the header values alone, so that a fuzz target
// can call them.
#pragma once

#include <httplib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace usb_web_proxy {

// The headers that never cross the proxy, compared without regard to letter case.
inline constexpr std::array<std::string_view, 9> HOP_BY_HOP_HEADERS = {
    "Connection", "Keep-Alive",          "Transfer-Encoding",  "Upgrade", "TE",
    "Trailer",    "Proxy-Authorization", "Proxy-Authenticate", "Expect"};

bool IsHopByHopHeader(std::string_view name);

// The names of a server on the listening address, with its port, compared without case:
// "localhost:<port>" or "<listening address>:<port>". The landing server answers only these.
bool IsLocalServerHost(std::string_view host, std::string_view listenHost, int port);
// The proxy's own names with the bound port, compared without case (browsers lower-case the
// host): "<name>.localhost:<port>" for a name a proxy address may carry, or a local server's name
// above.
bool IsProxyHost(std::string_view host, std::string_view listenHost, int port);
// An origin ("http://" and a host as above, nothing after it) of the proxy itself.
bool IsProxyOrigin(std::string_view origin, std::string_view listenHost, int port);

// Whether a browser's request may reach the printer: its Host names the proxy; an Origin, when
// sent, is the proxy's own; a POST, PUT, PATCH or DELETE without Origin whose Referer names
// another origin is refused too. Without Origin and Referer a request passes.
bool IsAllowedRequest(std::string_view method, std::string_view host, const std::string* origin,
                      const std::string* referer, std::string_view listenHost, int port);
bool IsAllowedRequest(const httplib::Request& request, std::string_view listenHost, int port);

// POST, PUT, PATCH and DELETE.
bool HasRequestBody(std::string_view method);

// The headers a request goes on to the printer with: the request's own in order, without any
// Host (a Host for the backend takes its place: the backend host after any "://", with
// ":<targetPort>" when it has no port), the hop-by-hop headers and the library's pseudo-headers
// (REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR, LOCAL_PORT); for a method with a body also without
// Content-Type and Content-Length, which the client sets from the body it sends.
httplib::Headers BuildBackendHeaders(const httplib::Headers& headers, std::string_view method,
                                     const std::string& backendHost, std::uint16_t targetPort);

// The printer's answer as the browser gets it: status, headers in order without the hop-by-hop
// ones, Content-Length (the server writes its own) and Content-Encoding (the client has decoded
// the body), then the body (moved out of `from`) with the printer's Content-Type, once.
void CopyBackendResponse(httplib::Response&& from, httplib::Response& to);

// The boundary of a multipart Content-Type value ("multipart/form-data; boundary=..."), quotes
// taken off; false when it has none or an empty one.
bool ReadMultipartBoundary(std::string_view contentType, std::string& boundary);
// Whether a Content-Type value's media type is multipart/form-data (letter case aside).
bool IsMultipartFormData(std::string_view contentType);

// A multipart/form-data body of the items, in their order, with the boundary.
std::string EncodeMultipartBody(const httplib::MultipartFormDataItems& items, const std::string& boundary);

}  // namespace usb_web_proxy
