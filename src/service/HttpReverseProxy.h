// One small HTTP server per USB printer, listening on the loopback address: a browser that opens
// the printer's proxy address talks to it as to the printer's own web server, and every request
// goes on to the printer over USB through the language monitor's loopback relay, one backend
// client (and so one relay connection) per request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BackendTarget.h"
#include "RequestView.h"
#include "UsbClient.h"

namespace usb_web_proxy {

class HttpReverseProxy {
 public:
  struct PortRange {
    int first;
    int last;
  };
  struct StartResult {
    int port;
    bool ok;
  };
  using ClientFactory = std::function<std::unique_ptr<httplib::ClientImpl>(const BackendTarget&)>;
  using PortSelector = std::function<std::uint16_t(const httplib::Request&)>;

  // Copies everything in; nothing is bound until Start.
  HttpReverseProxy(std::string host, int port, BackendTarget target, PortRange portRange, PortSelector portSelector,
                   ClientFactory clientFactory = DefaultClientFactory);
  // Stops, then releases the functions, texts and server.
  ~HttpReverseProxy();
  HttpReverseProxy(const HttpReverseProxy&) = delete;
  HttpReverseProxy& operator=(const HttpReverseProxy&) = delete;

  // Binds the preferred port, else the first free port of the range, and runs the accept loop on
  // a thread of its own. A proxy that runs already keeps its port.
  StartResult Start();
  // Stops the accept loop and joins its thread; returns when the thread has ended.
  void Stop();

  void SetSimpleCommPort(std::uint16_t port);
  bool IsConfigured() const;
  std::string GetDevicePath() const;
  // The port asked for at construction; after a successful Start the port bound.
  int Port() const { return port; }

  // Forwards one request to the printer and writes its answer (or an error page) into response.
  void HandleRequest(const httplib::Request& request, httplib::Response& response);

  // The socket options of the servers on the listening address: no other socket may bind the
  // port while the server holds it (the library's Linux default would share it).
  static void AllowExclusivePort(socket_t sock);

 private:
  void SetupServer();
  bool Bind(int candidate);
  void ListenThread();
  // A request of a method with a body, read through the route's content reader so that its
  // form items keep their order.
  void HandleRequestWithBody(const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader);
  void Forward(const httplib::Request& request, const RequestView& view, bool bodyRead, httplib::Response& response);

  std::string host;
  int port;
  std::unique_ptr<httplib::Server> server;
  BackendTarget target;
  PortRange portRange;
  std::thread listenThread;

 public:
  std::atomic<bool> online{true};

 private:
  bool configured = false;

 public:
  std::atomic<bool> stopped{false};

 private:
  mutable std::mutex mutex;
  ClientFactory clientFactory;
  PortSelector portSelector;
};

}  // namespace usb_web_proxy
