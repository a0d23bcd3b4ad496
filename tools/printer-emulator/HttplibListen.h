// Starts a cpp-httplib server on a loopback address in a thread of its own, and returns once it
// accepts connections: a server stopped before its loop runs would otherwise never stop.
#pragma once

#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace emulator {

// port 0: a free port. Returns the port listened on, or -1 when it cannot bind.
int ListenInBackground(httplib::Server& server, const std::string& address, int port, std::thread& thread);

}  // namespace emulator
