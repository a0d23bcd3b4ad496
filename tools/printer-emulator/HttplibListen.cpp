/*
 * Binds first so the real port is known, then runs the accept loop on the caller's thread object,
 * whose captured server reference must outlive that thread.
 */
#include "HttplibListen.h"

#include <chrono>

#include <httplib.h>

namespace emulator {

int ListenInBackground(httplib::Server& server, const std::string& address, int port, std::thread& thread) {
  const int bound = port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) return -1;
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

}  // namespace emulator
