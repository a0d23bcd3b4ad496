// The network front end: gSOAP's own HTTP server on a loopback address and port, a thread per
// connection with keep-alive, and TLS (no client certificate asked for) when given a server key
// and certificate file. Network fault modes act here: refused connections, resets, delayed,
// cut-off and replaced replies.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "ConnectionSet.h"
#include "SoapEngine.h"

namespace emulator {

class HttpFrontEnd {
 public:
  // certificateFile empty: plain HTTP.
  HttpFrontEnd(SoapEngine& engine, std::string address, int port, std::string certificateFile);
  ~HttpFrontEnd();

  bool Start(std::string& error);
  void Stop();
  int Port() const { return port_; }

 private:
  bool Bind(std::string& error);
  void AcceptLoop();
  void Serve(struct soap* connection);
  // The "reset" fault mode: waits for the request, then aborts the connection.
  void Reset(struct soap* connection);
  bool Deliver(struct soap* connection, RequestInfo& info, int (*send)(struct soap*, const char*, std::size_t),
               bool keepOpen);

  SoapEngine& engine_;
  std::string address_;
  int port_;
  std::string certificateFile_;
  struct soap* master_ = nullptr;
  std::mutex masterLock_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  ConnectionSet connections_;
};

}  // namespace emulator
