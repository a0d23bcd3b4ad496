#pragma once

// Test transport for the binding's proxies: no network. The proxy's hooks write the request into
// `sent` and read the reply from `reply`, as a USB transport's hooks would.
#include "stdsoap2.h"

#include <cstring>
#include <string>

struct TovlTestWire {
  std::string sent;
  std::string reply;
  std::size_t position = 0;

  // Attaches the wire to a context. The socket value is a placeholder that the hooks never use.
  void Attach(struct soap* soap) {
    soap->user = this;
    soap->fopen = [](struct soap*, const char*, const char*, int) -> SOAP_SOCKET { return 3; };
    soap->fclose = [](struct soap*) { return SOAP_OK; };
    soap->fclosesocket = [](struct soap*, SOAP_SOCKET) { return SOAP_OK; };
    soap->fshutdownsocket = [](struct soap*, SOAP_SOCKET, int) { return SOAP_OK; };
    soap->fpoll = [](struct soap*) { return SOAP_OK; };
    soap->fsend = [](struct soap* s, const char* data, std::size_t n) {
      static_cast<TovlTestWire*>(s->user)->sent.append(data, n);
      return SOAP_OK;
    };
    soap->frecv = [](struct soap* s, char* buffer, std::size_t n) -> std::size_t {
      auto* wire = static_cast<TovlTestWire*>(s->user);
      std::size_t count = std::min(n, wire->reply.size() - wire->position);
      std::memcpy(buffer, wire->reply.data() + wire->position, count);
      wire->position += count;
      return count;
    };
  }

  // Sets the reply to an HTTP 200 answer carrying a SOAP 1.2 body.
  void ReplyWith(const std::string& body, const std::string& contentType = "application/soap+xml; charset=utf-8") {
    reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
    position = 0;
  }

  // The request's body: what follows the HTTP header.
  std::string SentBody() const {
    auto end = sent.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : sent.substr(end + 4);
  }

  std::string SentHeader() const {
    auto end = sent.find("\r\n\r\n");
    return end == std::string::npos ? sent : sent.substr(0, end);
  }
};
