#pragma once

// The USB transaction executor of the tests, tools and benchmarks: it stands where the language
// monitor's executor stands and is set up for what a test needs. Each call is recorded (the
// request as sent, the time-out and the attempts it asked for); then the call is answered as set
// up, the last setup winning:
//   RouteToTcp         carries the request over a new socket to a printer's HTTP port (the
//                      printer emulator's plain port by default) and returns the whole reply;
//   RouteToUsbSocket   carries it to the emulator's USB front end (a Unix stream socket) with the
//                      transaction framing a printer on USB expects, one exchange at a time;
//   AnswerWith         answers with the given replies in order, then fails with an error;
//   FailWith           fails every call with a Windows error code (0 routes again).
// A null or empty request fails with ERROR_INVALID_PARAMETER, as the monitor's executor does.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IUsbTransactionExecutor.h"
#include "win32/WinError.h"

namespace tovltest {
class TestUsbExecutor : public IUsbTransactionExecutor {
 public:
  struct Call {
    std::string request;
    std::uint32_t timeout = 0;
    int attempts = 0;
  };

  TestUsbExecutor() = default;
  ~TestUsbExecutor() override;
  TestUsbExecutor(const TestUsbExecutor&) = delete;
  TestUsbExecutor& operator=(const TestUsbExecutor&) = delete;

  void RouteToTcp(std::string address, int port = 9100);
  void RouteToUsbSocket(std::string socketPath);
  void AnswerWith(std::vector<std::string> replies, std::uint32_t thenFailWith = ERROR_TIMEOUT);
  void FailWith(std::uint32_t code);

  std::vector<Call> Calls() const;
  std::size_t CallCount() const;
  // The last call's; an empty call before the first.
  Call LastCall() const;

  std::uint32_t Transact(const unsigned char* request, std::size_t requestLength, std::vector<unsigned char>* response,
                         std::uint32_t timeoutMilliseconds, int attempts) override;

 private:
  enum class Route {
    None,
    Tcp,
    UsbSocket,
    Replies,
  };

  std::uint32_t ExchangeTcp(const std::string& request, std::uint32_t timeoutMilliseconds,
                            std::vector<unsigned char>* response) const;
  std::uint32_t ExchangeUsb(const std::string& request, std::uint32_t timeoutMilliseconds,
                            std::vector<unsigned char>* response);
  void CloseUsb();

  mutable std::mutex lock_;
  Route route_ = Route::None;
  std::uint32_t failWith_ = 0;
  std::vector<Call> calls_;
  std::string address_;
  int port_ = 0;
  std::string socketPath_;
  std::vector<std::string> replies_;
  std::size_t nextReply_ = 0;
  std::uint32_t afterReplies_ = ERROR_TIMEOUT;

  // The USB stream: one exchange at a time, each with a transaction number of its own.
  std::mutex usbLock_;
  int usbSocket_ = -1;
  std::string usbBuffer_;
  std::uint64_t transaction_ = 0;
};
}  // namespace tovltest
