// Whether a listening port is held for its server alone: another process tries to bind it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "EmulatorTestSupport.h"

namespace webproxytest {

// Whether another process can bind the port on the test's address, with every sharing option on.
inline bool OtherProcessBinds(int port) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, emulatortest::TestAddress().c_str(), &a.sin_addr);
    _exit(::bind(s, reinterpret_cast<sockaddr*>(&a), socklen_t(sizeof a)) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace webproxytest
