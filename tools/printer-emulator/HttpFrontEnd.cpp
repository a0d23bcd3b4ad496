/*
 * Accepts HTTP connections, or HTTPS ones when a certificate file is given, passes their requests
 * to the SOAP engine and applies the network fault modes to the answers. An accept thread owns the
 * listening context while it runs, dropping and rebinding it as "refuse" comes and goes, and gives
 * each connection a copy of that context. Requests on a connection are then served in turn until a
 * reply, a fault or stopping ends it. Stopping sets a shared flag that the waits look at, and
 * joins the accept thread before the listening context is freed.
 */
#include "HttpFrontEnd.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>

#include "FaultModes.h"
#include "Journal.h"
#include "stdsoap2.h"

namespace emulator {

namespace {

// Sleeps in slices of 5 ms, so that a long delay does not hold up Stop.
void SleepUnless(const std::atomic<bool>& stopping, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopping && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string RawReply(const std::string& status, const std::string& contentType, const std::string& body,
                     const std::string& extraHeaders = {}) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" +
         body;
}

}  // namespace

HttpFrontEnd::HttpFrontEnd(SoapEngine& engine, std::string address, int port, std::string certificateFile)
    : engine_(engine), address_(std::move(address)), port_(port), certificateFile_(std::move(certificateFile)) {}

HttpFrontEnd::~HttpFrontEnd() { Stop(); }

// Runs on Start and again in the accept loop after "refuse" is cleared. The context is stored in
// master_ once it listens; on failure it is freed here and master_ stays as it was.
bool HttpFrontEnd::Bind(std::string& error) {
  struct soap* master = engine_.NewContext();
  if (master == nullptr) {
    error = "out of memory";
    return false;
  }
  master->accept_timeout = -100000;  // 100 ms, so that stopping and fault modes are noticed
  if (!certificateFile_.empty() && soap_ssl_server_context(master, SOAP_SSL_DEFAULT, certificateFile_.c_str(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr)) {
    char text[512];
    soap_sprint_fault(master, text, sizeof text);
    error = "TLS set-up failed: " + std::string(text);
    SoapEngine::FreeContext(master);
    return false;
  }
  if (!soap_valid_socket(soap_bind(master, address_.c_str(), port_, 64))) {
    char text[256];
    soap_sprint_fault(master, text, sizeof text);
    error = "cannot listen on " + address_ + ":" + std::to_string(port_) + ": " + text;
    SoapEngine::FreeContext(master);
    return false;
  }
  // The port the system picked is written back to port_, so a later Bind takes the same one and
  // clients that know the endpoint find the printer again.
  if (port_ == 0) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(master->master, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      port_ = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }
  std::lock_guard<std::mutex> guard(masterLock_);
  master_ = master;
  return true;
}

bool HttpFrontEnd::Start(std::string& error) {
  if (!certificateFile_.empty()) {
    // The OpenSSL set-up belongs to the process, so it runs once however many front ends start.
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
  }
  // Has to be false before the thread starts, or a front end started again after Stop would leave
  // its accept loop at once.
  stopping_ = false;
  if (!Bind(error)) return false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpFrontEnd::Stop() {
  // The order matters: the flag ends the accept loop, the join makes sure that no connection is
  // added and master_ no longer changes, and then the connections are closed and the context
  // freed.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  connections_.CloseAll();
  std::lock_guard<std::mutex> guard(masterLock_);
  SoapEngine::FreeContext(master_);
  master_ = nullptr;
}

void HttpFrontEnd::AcceptLoop() {
  while (!stopping_) {
    FaultModes& faults = engine_.Faults();
    // Active does not use the mode up, so the listener stays down until the mode is cleared.
    if (faults.Active("refuse")) {
      // No listener at all: connection attempts are refused until the mode is cleared.
      std::lock_guard<std::mutex> guard(masterLock_);
      SoapEngine::FreeContext(master_);
      master_ = nullptr;
    } else if (master_ == nullptr) {
      std::string error;
      // A failure is not reported: master_ stays null and the loop tries again 20 ms later.
      Bind(error);
    }
    if (master_ == nullptr) {
      SleepUnless(stopping_, 20);
      continue;
    }
    if (!soap_valid_socket(soap_accept(master_))) continue;  // the accept time-out, or a failed accept
    struct soap* connection = soap_copy(master_);
    // The accepted socket now belongs to the copy; the master forgets it, so that it does not
    // close it.
    master_->socket = SOAP_INVALID_SOCKET;
    if (connection == nullptr) continue;
    // Taken per connection, before a request is read. No operation is known yet, so a "reset" set
    // for one operation does not apply here.
    const bool reset = faults.Take("reset").has_value();
    // The callbacks capture the context by value, because the loop goes on to the next connection.
    // The second one closes the socket and frees the copy, for reset and served connections alike.
    connections_.Run(
        connection->socket,
        [this, connection, reset](int) {
          if (reset)
            Reset(connection);
          else
            Serve(connection);
        },
        [connection](int) {
          soap_force_closesock(connection);
          SoapEngine::FreeContext(connection);
        });
  }
}

void HttpFrontEnd::Reset(struct soap* connection) {
  // The reset comes once the request is on its way, so that the client always sees an
  // established connection torn down, never a refused or failed connect.
  if (!certificateFile_.empty() && soap_ssl_accept(connection) != SOAP_OK) return;
  // Waits for the first bytes in up to 250 polls of 20 ms; data, a hang-up or a poll error ends
  // the wait.
  for (int waited = 0; waited < 5000 && !stopping_; waited += 20) {
    pollfd p{connection->socket, POLLIN, 0};
    if (::poll(&p, 1, 20) != 0) break;
  }
  // Lingering with a time of zero makes the later close send a reset instead of an orderly end.
  linger abort{1, 0};
  setsockopt(connection->socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void HttpFrontEnd::Serve(struct soap* connection) {
  const bool tls = !certificateFile_.empty();
  if (tls && soap_ssl_accept(connection) != SOAP_OK) return;
  // Kept after the TLS handshake, so that Deliver writes with this connection's own sender
  // whatever fsend is set to later.
  auto* const send = connection->fsend;
  // The starting value gSOAP's own soap_serve uses, where the count goes down by one before each
  // request.
  connection->keep_alive = connection->max_keep_alive + 1;
  std::string carry;  // bytes of the next request read with the previous one
  while (!stopping_) {
    // Fresh for each request, so no operation, reply or journal entry carries over; carry alone
    // outlives the round.
    RequestInfo info;
    info.frontEnd = tls ? "https" : "http";
    info.carry = &carry;
    bool keepOpen = engine_.ServeOne(connection, info);
    // An empty reply leaves nothing to send or to spoil, and the engine's own verdict on the
    // connection stands.
    if (!info.reply.empty()) keepOpen = Deliver(connection, info, send, keepOpen);
    if (!keepOpen) break;
  }
}

bool HttpFrontEnd::Deliver(struct soap* connection, RequestInfo& info,
                           int (*send)(struct soap*, const char*, std::size_t), bool keepOpen) {
  // The engine has already handled the request, so a fault here changes what the client sees and
  // not what the request did.
  FaultModes& faults = engine_.Faults();
  const std::string& op = info.operation;
  // Taken apart from the faults below, so a delay can come before any of them. A value that is not
  // an integer means 3000 ms.
  if (auto delay = faults.Take("delay", op))
    SleepUnless(stopping_, delay->is_number_integer() ? delay->get<int>() : 3000);
  std::string raw;
  // One of these is taken per reply, the first that applies; the others keep their count for later
  // requests. The two HTTP errors are also entered in the journal, when the request has an entry.
  if (faults.Take("http401", op)) {
    raw = RawReply("401 Unauthorized", "text/plain", "Unauthorized", "WWW-Authenticate: Basic realm=\"printer\"\r\n");
    if (info.journalId) engine_.Log().SetFault(*info.journalId, 401, "", "Unauthorized");
  } else if (faults.Take("http500", op)) {
    raw = RawReply("500 Internal Server Error", "text/plain", "Internal Server Error");
    if (info.journalId) engine_.Log().SetFault(*info.journalId, 500, "", "Internal Server Error");
  } else if (faults.Take("malformedXml", op))
    raw = RawReply("200 OK", "application/soap+xml; charset=utf-8",
                   "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="
                   "\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body><broken");
  // The reply announces that the connection closes, so the result has to end it.
  if (!raw.empty()) {
    send(connection, raw.data(), raw.size());
    return false;
  }
  if (faults.Take("closeMidReply", op)) {
    // Half of the reply goes out, 500 bytes of 1001, and the connection ends inside it.
    send(connection, info.reply.data(), info.reply.size() / 2);
    return false;
  }
  if (send(connection, info.reply.data(), info.reply.size()) != SOAP_OK) return false;
  return keepOpen;
}

}  // namespace emulator
