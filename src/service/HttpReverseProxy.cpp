/*
 * Takes HTTP requests on a port of its host and sends them on to a printer, with a new client for
 * each forwarded request. Start binds the port and runs the accept loop on a thread of its own;
 * Stop ends the loop and joins the thread. A pre-routing check can refuse a request before its
 * body is read, the handlers turn the others into a RequestView, and Forward picks the printer's
 * port, sets the time-outs, sends and copies the answer back. The target may change while requests
 * run, so a mutex guards it and Forward works on a copy.
 */
#include "HttpReverseProxy.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ErrorPage.h"
#include "ForwardingTimeouts.h"
#include "ProxyHeaders.h"
#include "RequestView.h"
#include "common/SimpleCommHeader.h"
#include "net/winsock2.h"
#include "trace/Trace.h"
#include "win32/Clock.h"

namespace usb_web_proxy {

namespace {

// Idle, read and write limits on the browser's side; the waits for the printer are set for each
// request in Forward.
constexpr time_t kServerTimeoutSeconds = 5;
constexpr ULONGLONG kStartWaitMs = 5000;
constexpr DWORD kStartPollMs = 5;
// A body is read into memory before it goes out in one relay frame; room is left for the
// request line and headers.
constexpr std::size_t kMaxRequestBody = MAX_FRAME - 64 * 1024;

void AnswerError(httplib::Response& response, int status, const char* key) {
  response.status = status;
  response.set_content(BuildErrorPage(status, key), "text/html");
}

// A GET whose answer body is received into one buffer of the announced length (the whole reply
// came in one relay frame, so no more than a frame is reserved). The library's own body grows by
// doubling: for a dashboard image that is several copies of it and their page faults.
httplib::Result GetWithReservedBody(httplib::ClientImpl& client, const std::string& path,
                                    const httplib::Headers& headers) {
  std::string body;
  // With a content receiver the library hands the data over in pieces and leaves the result's own
  // body empty, so the body is collected here and moved in afterwards.
  httplib::Result result = client.Get(
      path, headers,
      [&body](const httplib::Response& answer) {
        const std::string length = answer.get_header_value("Content-Length");
        // The announced length just sizes the buffer. Text that is no number reserves nothing, a
        // huge number is held to one frame, and append still grows the body if more arrives.
        if (!length.empty())
          body.reserve(static_cast<std::size_t>(
              std::min<unsigned long long>(std::strtoull(length.c_str(), nullptr, 10), MAX_FRAME)));
        return true;
      },
      [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
  if (result) result.value().body = std::move(body);
  return result;
}

}  // namespace

// configured reads the member target, because the parameter of that name has been moved from by
// then, so target must be declared before configured. Nothing is bound until Start.
HttpReverseProxy::HttpReverseProxy(std::string host, int port, BackendTarget target, PortRange portRange,
                                   PortSelector portSelector, ClientFactory clientFactory)
    : host(std::move(host)),
      port(port),
      target(std::move(target)),
      portRange(portRange),
      configured(this->target.relayPort != 0),
      clientFactory(std::move(clientFactory)),
      portSelector(std::move(portSelector)) {}

// Stop comes first: once the accept loop is joined, the library has ended its workers too, and no
// handler can still call the callbacks released below.
HttpReverseProxy::~HttpReverseProxy() {
  Stop();
  clientFactory = nullptr;
  portSelector = nullptr;
  server.reset();
}

// Replaces the library's default socket options. With the exclusive flag Windows refuses a bind to
// a port that another socket holds, and Start relies on that refusal to move on to the next port.
void HttpReverseProxy::AllowExclusivePort(socket_t sock) {
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), int(sizeof on));
}

// Bind calls this for each attempt, so a port is tried on a fresh server whose options are set
// before its socket is created. The handlers capture this, so the proxy must outlive the server.
void HttpReverseProxy::SetupServer() {
  server = std::make_unique<httplib::Server>();
  server->set_socket_options(&HttpReverseProxy::AllowExclusivePort);
  const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    HandleRequest(request, response);
  };
  const auto handleWithBody = [this](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
    HandleRequestWithBody(request, response, reader);
  };
  server->Get(".*", handle);
  server->Post(".*", handleWithBody);
  server->Put(".*", handleWithBody);
  server->Delete(".*", handleWithBody);
  server->Options(".*", handle);
  server->Patch(".*", handleWithBody);
  // Runs before the body is read: a request from another site's page is refused unread, HEAD has
  // no route of its own, and any method outside the routes is answered by HandleRequest.
  server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (!IsAllowedRequest(request, host, port)) {
      TRACE_WARNING("proxy %s:%d: refused %s %s (Host \"%s\", Origin \"%s\")", host.c_str(), port,
                    request.method.c_str(), request.target.c_str(), request.get_header_value("Host").c_str(),
                    request.get_header_value("Origin").c_str());
      AnswerError(response, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string& m = request.method;
    const bool routed = m == "GET" || m == "POST" || m == "PUT" || m == "DELETE" || m == "OPTIONS" || m == "PATCH";
    if (routed) return httplib::Server::HandlerResponse::Unhandled;
    // HEAD is forwarded from here; a method such as TRACE gets Forward's 405, unless one of the
    // 503 checks answers first.
    HandleRequest(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  // An answer goes out as its header block and its body in two writes; without this the second
  // waits for the browser's delayed acknowledgement of the first.
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(kServerTimeoutSeconds);
  server->set_read_timeout(kServerTimeoutSeconds, 0);
  server->set_write_timeout(kServerTimeoutSeconds, 0);
  server->set_payload_max_length(kMaxRequestBody);
}

bool HttpReverseProxy::Bind(int candidate) {
  SetupServer();
  return server->bind_to_port(host, candidate);
}

// Tries the current port first, then the range upwards without trying that port twice: with port
// 8081 and range 8080..8082 the order is 8081, 8080, 8082. While the server runs, another call
// changes nothing.
HttpReverseProxy::StartResult HttpReverseProxy::Start() {
  if (server && server->is_running()) return {port, true};
  // Checked even when the current port is free. Port 0 is ruled out because a bind to it lets the
  // system pick a port.
  if (portRange.first <= 0 || portRange.last > 65535 || portRange.last < portRange.first) {
    TRACE_ERROR("proxy %s: invalid port range %d..%d", host.c_str(), portRange.first, portRange.last);
    return {port, false};
  }
  if (!Bind(port)) {
    int last = port;
    bool bound = false;
    for (int candidate = portRange.first; candidate <= portRange.last; ++candidate) {
      if (candidate == port) continue;
      TRACE_INFO("proxy %s: port %d taken, trying %d", host.c_str(), last, candidate);
      last = candidate;
      if (Bind(candidate)) {
        // Set before the listener thread starts, because the request check and the traces read
        // port without a lock.
        port = candidate;
        bound = true;
        break;
      }
    }
    if (!bound) {
      TRACE_ERROR("proxy %s: no free port in %d..%d", host.c_str(), portRange.first, portRange.last);
      return {port, false};
    }
  }
  // Assigning to a std::thread that is still joinable ends the process, so a thread left from an
  // earlier run is joined first.
  if (listenThread.joinable()) listenThread.join();
  listenThread = std::thread([this] { ListenThread(); });
  // listen_after_bind blocks its own thread, so Start polls is_running for up to 5 s before it
  // reports the outcome.
  const ULONGLONG deadline = GetTickCount64() + kStartWaitMs;
  while (!server->is_running() && GetTickCount64() < deadline) Sleep(kStartPollMs);
  if (!server->is_running()) {
    TRACE_ERROR("proxy %s:%d: the listener did not start", host.c_str(), port);
    server->stop();
    if (listenThread.joinable()) listenThread.join();
    return {port, false};
  }
  TRACE_INFO("proxy %s:%d: listening", host.c_str(), port);
  return {port, true};
}

// Runs until Stop ends the loop. An exception that left a thread's function would end the process,
// so it is caught and traced here.
void HttpReverseProxy::ListenThread() {
  TRACE_INFO("proxy %s:%d: accept loop starts", host.c_str(), port);
  try {
    server->listen_after_bind();
  } catch (const std::exception& e) {
    TRACE_ERROR("proxy %s:%d: accept loop failed: %s", host.c_str(), port, e.what());
  } catch (...) {
    TRACE_ERROR("proxy %s:%d: accept loop failed", host.c_str(), port);
  }
}

void HttpReverseProxy::Stop() {
  TRACE_INFO("proxy %s:%d: stop", host.c_str(), port);
  if (server) server->stop();
  if (listenThread.joinable()) {
    if (listenThread.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    listenThread.join();
  }
}

// Holds for requests that copy the target afterwards; those under way keep their port. Port 0
// marks the proxy as not configured, and Forward then answers 503.
void HttpReverseProxy::SetSimpleCommPort(std::uint16_t relayPort) {
  std::lock_guard lock(mutex);
  if (relayPort == target.relayPort) return;
  target.relayPort = relayPort;
  configured = relayPort != 0;
}

bool HttpReverseProxy::IsConfigured() const {
  std::lock_guard lock(mutex);
  return configured;
}

std::string HttpReverseProxy::GetDevicePath() const {
  std::lock_guard lock(mutex);
  return target.devicePath;
}

void HttpReverseProxy::HandleRequest(const httplib::Request& request, httplib::Response& response) {
  const RequestView view = MakeRequestView(request);
  Forward(request, view, true, response);
}

void HttpReverseProxy::HandleRequestWithBody(const httplib::Request& request, httplib::Response& response,
                                             const httplib::ContentReader& reader) {
  RequestView view;
  std::string boundary;
  const std::string contentType = request.get_header_value("Content-Type");
  if (IsMultipartFormData(contentType) && !ReadMultipartBoundary(contentType, boundary)) {
    // Nothing to read the body by: the forwarding answers the bad request.
    view.request = &request;
    // Set by hand because ReadRequestView is skipped. Together with bodyRead false it leads
    // Forward to its 400, once the 503 checks have passed.
    view.multipart = true;
    Forward(request, view, false, response);
    return;
  }
  if (!ReadRequestView(request, reader, view)) {
    TRACE_WARNING("proxy %s:%d: %s %s: the body could not be read", host.c_str(), port, request.method.c_str(),
                  request.target.c_str());
    // A body over the payload limit keeps the library's 413.
    if (response.status != 413) AnswerError(response, 400, "bad_request");
    return;
  }
  Forward(request, view, true, response);
}

void HttpReverseProxy::Forward(const httplib::Request& request, const RequestView& view, bool bodyRead,
                               httplib::Response& response) {
  TRACE_INFO("proxy %s:%d: %s %s", host.c_str(), port, request.method.c_str(), request.target.c_str());
  // A copy, so that the mutex is not held during a request that may take minutes and the target
  // stays the same to its end.
  BackendTarget snapshot;
  bool isConfigured = false;
  {
    std::lock_guard lock(mutex);
    isConfigured = configured;
    snapshot = target;
  }
  if (!isConfigured) {
    AnswerError(response, 503, "printer_not_configured");
    return;
  }
  bool portChanged = false;
  if (portSelector) {
    const std::uint16_t chosen = portSelector(request);
    // Compared before the port is overwritten, since the difference selects the 300 s base: 9100
    // chosen for a target port of 80 makes this true.
    portChanged = chosen != snapshot.targetPort;
    snapshot.targetPort = chosen;
  }
  std::unique_ptr<httplib::ClientImpl> client;
  // Has to follow the port selection, because the client is made from the snapshot with the chosen
  // port.
  if (clientFactory) client = clientFactory(snapshot);
  if (!online || !client) {
    AnswerError(response, 503, "printer_offline");
    return;
  }
  // No "Connection: close" of the client's own, and the target goes out as it came.
  client->set_keep_alive(true);
  client->set_url_encode(false);
  try {
    ApplyBackendTimeouts(*client, view, portChanged);
    const httplib::Headers headers =
        BuildBackendHeaders(request.headers, request.method, snapshot.host, snapshot.targetPort);
    const std::string contentType = request.get_header_value("Content-Type");
    std::string boundary;
    httplib::MultipartFormDataItems items;
    if (view.multipart || IsMultipartFormData(contentType)) {
      if (!bodyRead || !ReadMultipartBoundary(contentType, boundary)) {
        TRACE_WARNING("proxy %s:%d: no multipart boundary in \"%s\"", host.c_str(), port, contentType.c_str());
        AnswerError(response, 400, "bad_request");
        return;
      }
      // Plain fields go first and files after them, each group in its own order: file a, field b,
      // field c are sent as b, c, a.
      for (const httplib::MultipartFormData& item : view.formItems)
        if (item.filename.empty()) items.push_back({item.name, item.content, {}, {}});
      for (const httplib::MultipartFormData& item : view.formItems)
        if (!item.filename.empty()) items.push_back(item);
    }
    // boundary is filled in the block above and nowhere else, so an empty one means that the body
    // goes out as it was read.
    const bool multipart = !boundary.empty();
    const std::string& method = request.method;
    const std::string& path = request.target;
    httplib::Result result{nullptr, httplib::Error::Unknown};
    if (method == "GET") {
      result = GetWithReservedBody(*client, path, headers);
    } else if (method == "HEAD") {
      result = client->Head(path, headers);
    } else if (method == "OPTIONS") {
      result = client->Options(path, headers);
    } else if (method == "POST") {
      result = multipart ? client->Post(path, headers, items, boundary)
                         : client->Post(path, headers, view.body, contentType.c_str());
    } else if (method == "PUT") {
      result = multipart ? client->Put(path, headers, items, boundary)
                         : client->Put(path, headers, view.body, contentType.c_str());
    } else if (method == "PATCH") {
      // The library has no multipart form for PATCH: the same body, encoded here.
      result = multipart ? client->Patch(path, headers, EncodeMultipartBody(items, boundary),
                                         ("multipart/form-data; boundary=" + boundary).c_str())
                         : client->Patch(path, headers, view.body, contentType.c_str());
    } else if (method == "DELETE") {
      // Never as a form: a multipart body goes as the items arrived.
      result = client->Delete(path, headers, multipart ? EncodeMultipartBody(view.formItems, boundary) : view.body,
                              contentType.c_str());
    } else {
      TRACE_WARNING("proxy %s:%d: method %s not supported", host.c_str(), port, method.c_str());
      AnswerError(response, 405, "method_not_supported");
      return;
    }
    // A result means that the printer answered, whatever the status: its 404 is copied like a 200,
    // and the 503 below is for a failed exchange.
    if (result) {
      CopyBackendResponse(std::move(result.value()), response);
      TRACE_INFO("proxy %s:%d: %s %s -> %d from %s:%u", host.c_str(), port, method.c_str(), path.c_str(),
                 response.status, snapshot.host.c_str(), unsigned(snapshot.targetPort));
    } else {
      TRACE_ERROR("proxy %s:%d: %s %s: no answer: %s", host.c_str(), port, method.c_str(), path.c_str(),
                  httplib::to_string(result.error()).c_str());
      AnswerError(response, 503, "printer_unreachable");
    }
  } catch (const std::exception& e) {
    TRACE_ERROR("proxy %s:%d: %s %s failed: %s", host.c_str(), port, request.method.c_str(), request.target.c_str(),
                e.what());
    // The failure may have come halfway through copying the answer, so the response starts anew
    // and none of the printer's headers mix with the error page.
    response = httplib::Response();
    AnswerError(response, 502, "internal_server_error");
  } catch (...) {
    TRACE_ERROR("proxy %s:%d: %s %s failed", host.c_str(), port, request.method.c_str(), request.target.c_str());
    response = httplib::Response();
    AnswerError(response, 502, "internal_server_error");
  }
}

}  // namespace usb_web_proxy
