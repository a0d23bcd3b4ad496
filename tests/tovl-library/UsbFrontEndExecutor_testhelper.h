// A USB transaction executor for tests: it carries each request to the printer emulator's USB
// front end (a Unix stream socket) with the transaction framing the printer expects, a
// "Corvexa-TRX-ID" header of its own number, and returns the reply with that number. One request
// at a time; a failed exchange closes the connection so the next one starts clean.
#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "IUsbTransactionExecutor.h"
#include "UsbFraming.h"

namespace tovllibrarytest {

class UsbFrontEndExecutor : public IUsbTransactionExecutor {
 public:
  explicit UsbFrontEndExecutor(std::string socketPath) : path_(std::move(socketPath)) {}
  ~UsbFrontEndExecutor() override { Close(); }

  std::uint32_t Transact(const unsigned char* request, std::size_t length, std::vector<unsigned char>* response,
                         std::uint32_t timeoutMilliseconds, int attempts) override {
    if (request == nullptr || length == 0 || response == nullptr) return 87;
    std::lock_guard<std::mutex> guard(lock_);
    ++calls_;
    lastTimeout_ = timeoutMilliseconds;
    lastAttempts_ = attempts;
    const std::string number = std::to_string(++transaction_);
    const std::string framed = emulator::InsertHeader(
        std::string(reinterpret_cast<const char*>(request), length), emulator::kTransactionHeader, number);
    if (fd_ < 0) fd_ = emulatortest::ConnectUnix(path_);
    if (fd_ < 0) return 6;
    if (::write(fd_, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) {
      Close();
      return 1167;  // the device is not connected
    }
    const std::string reply = emulatortest::ReadMessage(fd_, buffer_, static_cast<int>(timeoutMilliseconds));
    const auto header = emulator::FindHeaderEnd(reply);
    if (reply.empty() || !header ||
        emulator::TransactionNumber(std::string_view(reply).substr(0, *header)) != transaction_) {
      Close();
      return 1460;
    }
    response->assign(reply.begin(), reply.end());
    return 0;
  }

  int Calls() const { return calls_; }
  std::uint32_t LastTimeout() const { return lastTimeout_; }
  int LastAttempts() const { return lastAttempts_; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  std::string path_;
  std::mutex lock_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t transaction_ = 0;
  std::atomic<int> calls_{0};
  std::atomic<std::uint32_t> lastTimeout_{0};
  std::atomic<int> lastAttempts_{0};
};

}  // namespace tovllibrarytest
