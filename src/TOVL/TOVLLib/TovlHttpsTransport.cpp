/*
 * Puts a gSOAP plugin in front of gSOAP's own open, send, receive and close hooks so that an HTTPS
 * request is collected whole before a connection is needed. The open hook only hands out a
 * placeholder socket; the send hook, once header and body are complete, connects, checks the
 * printer's certificate against its pin, writes the request and reads the start of the reply.
 * Because the request is kept, it can be tried again on a new connection as long as writing it has
 * not succeeded. The receive hook hands out the buffered start and then reads from the connection
 * directly.
 */
#include "TovlHttpsTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "PrinterCertificatePins.h"
#include "common/HttpMessageLength.h"
#include "stdsoap2.h"
#include "trace/Trace.h"

namespace {
// The key under which each hook finds its state again in the soap context.
const char kPluginId[] = "TovlHttps";
// Bounds only the first read of a reply; HttpsReceive fetches what lies beyond it.
constexpr std::size_t kFirstReadBytes = 4096;

// State of one soap context. The address and the four saved hooks last as long as the plugin; the
// rest belongs to the current exchange and is not carried over by CopyTransport.
struct HttpsTransport {
  std::string address;
  SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int) = nullptr;
  int (*send)(struct soap*, const char*, std::size_t) = nullptr;
  std::size_t (*receive)(struct soap*, char*, std::size_t) = nullptr;
  int (*close)(struct soap*) = nullptr;

  std::string endpoint, host;
  int port = 0;
  // An unconnected socket that gives gSOAP a valid descriptor between open and the real
  // connection. It is owned here and closed by ClosePlaceholder.
  SOAP_SOCKET placeholder = SOAP_INVALID_SOCKET;
  std::string request;
  // Full length of the request, or 0 while the end of its header has not been seen. A known length
  // includes the 4 bytes that end the header, so 0 is free as a marker.
  std::size_t expected = 0;
  std::string reply;
  std::size_t replyPosition = 0;
};

HttpsTransport* Transport(struct soap* soap) {
  return static_cast<HttpsTransport*>(soap_lookup_plugin(soap, kPluginId));
}

// soap->socket is cleared first when it names the placeholder, as gSOAP would otherwise hold the
// number of a closed descriptor, which the system may give to another file.
void ClosePlaceholder(HttpsTransport& transport, struct soap* soap) {
  if (soap_valid_socket(transport.placeholder)) {
    if (soap->socket == transport.placeholder) soap->socket = SOAP_INVALID_SOCKET;
    ::close(transport.placeholder);
    transport.placeholder = SOAP_INVALID_SOCKET;
  }
}

// A valid socket alone proves nothing, since it may be the placeholder; a real connection also has
// its TLS object.
bool Connected(const HttpsTransport& transport, struct soap* soap) {
  return soap_valid_socket(soap->socket) && soap->socket != transport.placeholder && soap->ssl != nullptr;
}

// Closes the connection without the TLS closing handshake: a printer that did not answer will
// not answer that either.
void Disconnect(HttpsTransport& transport, struct soap* soap) {
  ClosePlaceholder(transport, soap);
  // Must precede the saved close hook, which is where the TLS shutdown would take place.
  if (soap->ssl != nullptr) SSL_set_quiet_shutdown(soap->ssl, 1);
  if (soap_valid_socket(soap->socket)) transport.close(soap);
  soap->socket = SOAP_INVALID_SOCKET;
}

// A kept-alive connection that the printer closed while it was idle: nothing is due on an idle
// connection, so anything to read (the peer's close, a TLS alert) or a hang-up means it is gone.
bool ClosedWhileIdle(struct soap* soap) {
  // A time-out of 0 makes this a look without waiting. Hang-ups and errors are reported though
  // only POLLIN is asked for, and a failing poll (-1) counts as closed too.
  pollfd p{soap->socket, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// Gives the three digits after the first space, or 0 when the reply does not begin with a usable
// status line. In "HTTP/1.1 401" the space is at index 8, so indexes 9 to 11 are read: 4, then 40,
// then 401. Twelve bytes are the least that can hold this.
int StatusCode(std::string_view reply) {
  // "HTTP/1.1 401 ..."
  if (reply.size() < 12 || reply.substr(0, 5) != "HTTP/") return 0;
  const std::size_t space = reply.find(' ');
  if (space == std::string_view::npos || space + 4 > reply.size()) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    status = status * 10 + (reply[i] - '0');
  }
  return status;
}

// Connects, checks the certificate against its pin. SOAP_OK, or the error that ends the attempt
// (SOAP_TCP_ERROR: worth another attempt).
int Connect(HttpsTransport& transport, struct soap* soap) {
  Disconnect(transport, soap);
  // Cleared so that an error found after the open belongs to this attempt.
  soap->error = SOAP_OK;
  const SOAP_SOCKET socket = transport.open(soap, transport.endpoint.c_str(), transport.host.c_str(), transport.port);
  // A socket without a TLS object is refused as well: the request must not go out unencrypted.
  // Disconnect works on soap->socket, so the new socket is stored there before it is dropped.
  if (!soap_valid_socket(socket) || soap->ssl == nullptr) {
    const int error = soap->error != SOAP_OK ? soap->error : SOAP_TCP_ERROR;
    if (soap_valid_socket(socket)) {
      soap->socket = socket;
      Disconnect(transport, soap);
    }
    return error;
  }
  soap->socket = socket;
  // The check comes before any request byte is written. An empty fingerprint counts as Unavailable
  // and is refused like a changed certificate. The error is SOAP_SSL_ERROR rather than
  // SOAP_TCP_ERROR, so SendRequest gives up instead of trying again.
  const std::string fingerprint = TovlPeerCertificateFingerprint(soap);
  const auto verdict = fingerprint.empty() ? PrinterCertificatePins::Verdict::Unavailable
                                           : PrinterCertificatePins::Check(transport.address, fingerprint);
  if (verdict == PrinterCertificatePins::Verdict::Changed || verdict == PrinterCertificatePins::Verdict::Unavailable) {
    Disconnect(transport, soap);
    return soap_set_receiver_error(soap, "printer certificate refused",
                                   verdict == PrinterCertificatePins::Verdict::Changed
                                       ? "the printer's HTTPS certificate differs from the one pinned for its address"
                                       : "the printer's HTTPS certificate could not be checked against its pin",
                                   SOAP_SSL_ERROR);
  }
  return SOAP_OK;
}

// Delivers the collected request and reads the start of its reply. Failed connects and failed
// writes use up one of kHttpsAttempts each; a refused certificate or a missing answer ends the
// exchange at once.
int SendRequest(HttpsTransport& transport, struct soap* soap) {
  std::string request;
  // The local copy survives the retries, while the shared buffer is empty for the next request
  // even if that one reuses the connection.
  request.swap(transport.request);
  transport.expected = 0;
  transport.reply.clear();
  transport.replyPosition = 0;

  for (int attempt = 1; attempt <= kHttpsAttempts; ++attempt) {
    // Tested before writing, because a write to a connection the peer has closed can still appear
    // to succeed; the request would then count as sent and could not be repeated.
    if (Connected(transport, soap) && ClosedWhileIdle(soap)) {
      TRACE_INFO("HTTPS to %s: the kept-alive connection was closed; connecting again", transport.address.c_str());
      Disconnect(transport, soap);
    }
    if (!Connected(transport, soap)) {
      const int error = Connect(transport, soap);
      if (error == SOAP_TCP_ERROR) {
        TRACE_WARNING("HTTPS attempt %d to %s: cannot connect", attempt, transport.address.c_str());
        continue;
      }
      if (error != SOAP_OK) {
        TRACE_ERROR("HTTPS attempt %d to %s failed: %d", attempt, transport.address.c_str(), error);
        soap->error = SOAP_HTTP_ERROR;
        return SOAP_HTTP_ERROR;
      }
    }
    soap->error = SOAP_OK;
    if (transport.send(soap, request.data(), request.size()) != SOAP_OK) {
      TRACE_WARNING("HTTPS attempt %d to %s: the request could not be written", attempt, transport.address.c_str());
      Disconnect(transport, soap);
      continue;
    }
    // The request is out: the printer may act on it, so it is never written again. A reply
    // that does not begin fails the exchange; the caller's own rules decide what follows.
    transport.reply.resize(kFirstReadBytes);
    // Reading here rather than in the receive hook lets a missing answer fail the send itself. The
    // buffer is then cut to the bytes that arrived.
    const std::size_t got = transport.receive(soap, transport.reply.data(), transport.reply.size());
    transport.reply.resize(got);
    if (got == 0) {
      TRACE_ERROR("HTTPS to %s: no answer to the request (attempt %d); it is not sent again", transport.address.c_str(),
                  attempt);
      Disconnect(transport, soap);
      soap_set_receiver_error(soap, "no answer", "the printer did not answer the HTTPS request", SOAP_HTTP_ERROR);
      return SOAP_HTTP_ERROR;
    }
    const int status = StatusCode(transport.reply);
    // Only traced: the reply still goes to gSOAP, which handles the status itself.
    if (status == 401 || status == 407)
      TRACE_ERROR("HTTPS: printer %s asks for credentials (HTTP %d); none are configured", transport.address.c_str(),
                  status);
    soap->error = SOAP_OK;
    return SOAP_OK;
  }
  TRACE_ERROR("HTTPS: the request could not be sent to %s in %d attempts", transport.address.c_str(), kHttpsAttempts);
  soap_set_receiver_error(soap, "not sent", "the HTTPS request could not be sent to the printer", SOAP_HTTP_ERROR);
  return SOAP_HTTP_ERROR;
}

SOAP_SOCKET HttpsOpen(struct soap* soap, const char* endpoint, const char* host, int port) {
  HttpsTransport* transport = Transport(soap);
  if (transport == nullptr) {
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  transport->endpoint = endpoint != nullptr ? endpoint : "";
  transport->host = host != nullptr ? host : "";
  transport->port = port;
  transport->request.clear();
  transport->expected = 0;
  // A placeholder left from an earlier open is closed first, otherwise its descriptor would be
  // lost when the field is overwritten.
  ClosePlaceholder(*transport, soap);
  // The connection is made when the request is complete; until then gSOAP writes to a socket
  // that is never connected.
  transport->placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!soap_valid_socket(transport->placeholder)) soap->error = SOAP_TCP_ERROR;
  return transport->placeholder;
}

// gSOAP may call this many times for one request. Pieces are gathered and SOAP_OK is returned
// until the announced length is reached; the piece that completes the request triggers the whole
// exchange and returns its result.
int HttpsSend(struct soap* soap, const char* data, std::size_t length) {
  HttpsTransport* transport = Transport(soap);
  if (transport == nullptr) return SOAP_EOF;
  transport->request.append(data, length);
  // The header is examined once per request. With its end found at 34 and a Content-Length of 5,
  // the total is 34 + 4 + 5 = 43; without a length header the body is taken as empty.
  if (transport->expected == 0) {
    const auto headerEnd = FindHeaderEnd(transport->request);
    if (!headerEnd) return SOAP_OK;
    const std::string_view header = std::string_view(transport->request).substr(0, *headerEnd);
    if (IsChunkedTransfer(header)) {
      TRACE_ERROR("HTTPS: chunked requests are not sent");
      transport->request.clear();
      return SOAP_HTTP_ERROR;
    }
    transport->expected = *headerEnd + 4 + static_cast<std::size_t>(ParseContentLength(header).value_or(0));
  }
  if (transport->request.size() < transport->expected) return SOAP_OK;
  return SendRequest(*transport, soap);
}

std::size_t HttpsReceive(struct soap* soap, char* buffer, std::size_t size) {
  HttpsTransport* transport = Transport(soap);
  if (transport == nullptr) return 0;
  // Buffered bytes go first and are not topped up from the connection: with 4096 buffered and room
  // for 3000, the calls return 3000, then 1096, and the next one reads the connection.
  if (transport->replyPosition < transport->reply.size()) {
    const std::size_t count = std::min(size, transport->reply.size() - transport->replyPosition);
    std::memcpy(buffer, transport->reply.data() + transport->replyPosition, count);
    transport->replyPosition += count;
    return count;
  }
  // Keeps the saved hook from reading the placeholder; 0 tells gSOAP that there is no more data.
  if (!Connected(*transport, soap)) return 0;
  return transport->receive(soap, buffer, size);
}

int HttpsClose(struct soap* soap) {
  HttpsTransport* transport = Transport(soap);
  if (transport == nullptr) return SOAP_OK;
  transport->request.clear();
  transport->expected = 0;
  transport->reply.clear();
  transport->replyPosition = 0;
  // Noted before ClosePlaceholder, which resets both values. Only a real connection is passed on
  // to gSOAP's own close hook.
  const bool placeholder = soap->socket == transport->placeholder;
  ClosePlaceholder(*transport, soap);
  if (!placeholder && soap_valid_socket(soap->socket)) return transport->close(soap);
  return SOAP_OK;
}

void DeleteTransport(struct soap*, struct soap_plugin* plugin) {
  delete static_cast<HttpsTransport*>(plugin->data);
  plugin->data = nullptr;
}

// Runs when gSOAP copies a context. The copy starts without buffers or placeholder, so two
// contexts never own the same descriptor or share a half-collected request.
int CopyTransport(struct soap*, struct soap_plugin* target, struct soap_plugin* source) {
  auto* from = static_cast<HttpsTransport*>(source->data);
  auto* copy = new (std::nothrow) HttpsTransport();
  if (copy == nullptr) return SOAP_EOM;
  copy->address = from->address;
  copy->open = from->open;
  copy->send = from->send;
  copy->receive = from->receive;
  copy->close = from->close;
  target->data = copy;
  return SOAP_OK;
}

// Saves the context's hooks before replacing them; in the other order the transport would call
// itself. When memory runs out the hooks stay as they were.
int CreateTransport(struct soap* soap, struct soap_plugin* plugin, void* argument) {
  auto* transport = new (std::nothrow) HttpsTransport();
  if (transport == nullptr) return SOAP_EOM;
  transport->address = *static_cast<const std::string*>(argument);
  transport->open = soap->fopen;
  transport->send = soap->fsend;
  transport->receive = soap->frecv;
  transport->close = soap->fclose;
  plugin->id = kPluginId;
  plugin->data = transport;
  plugin->fcopy = CopyTransport;
  plugin->fdelete = DeleteTransport;
  soap->fopen = HttpsOpen;
  soap->fsend = HttpsSend;
  soap->frecv = HttpsReceive;
  soap->fclose = HttpsClose;
  return SOAP_OK;
}
}  // namespace

// Prepares the TLS client context, then installs the plugin, returning gSOAP's error code if
// either step fails. Handing over a pointer to the local address is sound because CreateTransport
// copies the string during registration.
int TovlRegisterHttps(struct soap* soap, const std::string& printerAddress) {
  static std::once_flag once;
  std::call_once(once, [] { soap_ssl_init(); });
  // The printer's certificate is checked against its pin, never against an authority, so the
  // system's certificate authorities are not loaded.
  if (soap_ssl_client_context(soap,
                              SOAP_SSL_NO_AUTHENTICATION | SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_TLSv1_2 | SOAP_TLSv1_3,
                              nullptr, nullptr, nullptr, nullptr, nullptr) != SOAP_OK)
    return soap->error;
  std::string address = printerAddress;
  return soap_register_plugin_arg(soap, CreateTransport, &address);
}

// Returns the SHA-256 digest of the peer's certificate as 64 lower-case hex digits, or an empty
// string without a TLS connection, certificate or digest; Connect refuses the printer on an empty
// result.
std::string TovlPeerCertificateFingerprint(struct soap* soap) {
  if (soap == nullptr || soap->ssl == nullptr) return {};
  // This call takes a reference of its own, so the certificate is freed before the digest result
  // is looked at, on success and failure alike.
  X509* certificate = SSL_get1_peer_certificate(soap->ssl);
  if (certificate == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = X509_digest(certificate, EVP_sha256(), digest, &length) == 1;
  X509_free(certificate);
  if (!ok) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: a byte 0xA5 becomes "a5".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}
