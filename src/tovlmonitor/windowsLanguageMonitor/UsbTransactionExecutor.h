// The USB transaction executor of one open USB port: it frames each caller's HTTP request with a
// transaction number ("Corvexa-TRX-ID"), writes it to the port, and hands back the printer's
// reply that carries the same number. One reader thread splits the incoming byte stream into
// reply messages and completes the waiting callers; any number of threads may call Transact.
//
// A stream that goes wrong (a read error, a failed write, a reply that does not start with
// "HTTP/", a header block without its end within 64 KiB, a body length above 16 MiB) is reset:
// the buffered bytes are dropped, the transactions waiting at that moment fail, the port is
// reopened after a 2 s pause (the transactions written during the pause, on the connection that
// closes, fail then too), and the executor goes on. Every wait runs on the platform clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "IUsbTransactionExecutor.h"
#include "PortChannel.h"
#include "win32/WinTypes.h"

// One call of Transact, shared between the waiting caller and the pending map.
struct PendingTransaction {
  PendingTransaction();
  ~PendingTransaction();
  PendingTransaction(const PendingTransaction&) = delete;
  PendingTransaction& operator=(const PendingTransaction&) = delete;

  std::uint64_t number = 0;
  std::vector<unsigned char> response;
  std::uint32_t status = 0;
  bool completed = false;
  std::mutex lock;
  HANDLE done;  // manual-reset event, set once completed
};

class CUsbTransactionExecutor : public IUsbTransactionExecutor {
 public:
  // The largest body a reply may announce, and the longest header block.
  static constexpr std::uint64_t kMaxBodyLength = 16777216;
  static constexpr std::size_t kMaxHeaderBlock = 65536;
  static constexpr DWORD kReopenPauseMs = 2000;
  static constexpr DWORD kReopenStepMs = 100;

  // Starts the reader thread; std::system_error when it cannot be started.
  CUsbTransactionExecutor(std::shared_ptr<CPortChannel> channel, std::u16string portName);
  ~CUsbTransactionExecutor() override;
  CUsbTransactionExecutor(const CUsbTransactionExecutor&) = delete;
  CUsbTransactionExecutor& operator=(const CUsbTransactionExecutor&) = delete;

  std::uint32_t Transact(const unsigned char* request, std::size_t requestLength, std::vector<unsigned char>* response,
                         std::uint32_t timeoutMilliseconds, int attempts) override;

  // Fails every pending transaction with 6 (ERROR_INVALID_HANDLE), ends and joins the reader;
  // later calls of Transact return 6. The port context calls it before it closes the port, since
  // print-job and printer objects may keep the executor alive longer. Safe to call more than once.
  void Stop();

  // Inserts "name: value\r\n" at the end of the header block, when the block ends and does not
  // name the header yet; false (nothing changed) otherwise.
  static bool AddHeaderIfMissing(std::vector<unsigned char>& buffer, std::string_view name, std::string_view value);

 private:
  void ReaderThread();
  void DispatchResponse(std::vector<unsigned char> message);
  void FailAllPending(std::uint32_t code);
  bool WaitAndReopen();
  // Drops the buffered bytes, fails what is pending with code and reopens the port.
  bool ResetStream(std::vector<unsigned char>& buffer, std::uint32_t code);
  static std::uint32_t Complete(PendingTransaction& transaction, std::vector<unsigned char>* response);

  std::shared_ptr<CPortChannel> channel_;
  std::u16string portName_;
  std::mutex writeLock_;
  std::mutex pendingLock_;
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingTransaction>> pending_;
  std::atomic<std::uint64_t> nextTransaction_{1};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resetRequested_{false};
  const std::uint64_t receiveLimit_ = 67108864;
  std::atomic<bool> running_{true};
  HANDLE stopEvent_;  // manual-reset, set by Stop: ends the reset pause at once
  std::mutex stopLock_;
  std::thread reader_;
};

// The reply stream's framing as the reader applies it to the bytes it has buffered: splits the
// complete reply messages off the front of `buffer` and hands each to `take`, in order; the bytes
// of a message not yet complete stay in the buffer. False when the stream must be reset: it does
// not start with a status line, a header block does not end within kMaxHeaderBlock bytes, a body
// length is above kMaxBodyLength, or `receiveLimit` bytes stay buffered. The messages before the
// fault have been handed out and have left the buffer. `portName` names the port in the trace.
bool SplitReplyMessages(std::vector<unsigned char>& buffer, std::uint64_t receiveLimit,
                        const std::function<void(std::vector<unsigned char>)>& take, const std::u16string& portName);

// The transaction number of a reply message ("Corvexa-TRX-ID" in its header block); none when
// the header block has no end or no usable number.
std::optional<std::uint64_t> ReplyTransactionNumber(std::string_view message);
