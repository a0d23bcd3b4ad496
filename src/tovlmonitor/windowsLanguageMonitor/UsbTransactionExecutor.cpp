/*
 * Sends requests over one shared port channel and hands each reply to the caller that waits for
 * it. Transact numbers a request, registers it as pending, writes it on the caller's thread and
 * waits on its event; a single reader thread collects bytes, cuts them into messages and completes
 * the pending entry with the same number. A failed read, a failed write or an unusable stream
 * makes the reader fail what is pending, pause and reopen the channel. Stop ends the reader and
 * fails the rest, and has to come before the port is closed.
 */
#include "UsbTransactionExecutor.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/HttpMessageLength.h"
#include "trace/Trace.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WinError.h"

namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kStatusLineStart = "HTTP/";

// The view points into the vector, so it must not be used after the vector is changed.
std::string_view AsText(const std::vector<unsigned char>& bytes, std::size_t from = 0) {
  return {reinterpret_cast<const char*>(bytes.data()) + from, bytes.size() - from};
}

// These codes mean that a read ended without data, not that the connection broke. The reader
// simply reads again, without a reset.
bool IsBenignReadError(std::uint32_t e) {
  return e == ERROR_TIMEOUT || e == ERROR_SEM_TIMEOUT || e == ERROR_OPERATION_ABORTED;
}

}  // namespace

// A manual-reset event stays set once signalled, so Transact can test it before a write and wait
// on it afterwards without using the signal up.
PendingTransaction::PendingTransaction() : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!done) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

PendingTransaction::~PendingTransaction() { CloseHandle(done); }

CUsbTransactionExecutor::CUsbTransactionExecutor(std::shared_ptr<CPortChannel> channel, std::u16string portName)
    : channel_(std::move(channel)),
      portName_(std::move(portName)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!stopEvent_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  try {
    reader_ = std::thread(&CUsbTransactionExecutor::ReaderThread, this);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the event has to be
    // closed here.
    CloseHandle(stopEvent_);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

CUsbTransactionExecutor::~CUsbTransactionExecutor() {
  try {
    Stop();
  } catch (const std::exception& e) {
    TRACE_ERROR("stopping the USB executor failed: %s", e.what());
  }
  CloseHandle(stopEvent_);
}

// Can be called repeatedly: stopLock_ lets one call through at a time, and a later one finds no
// joinable reader. The flag is set before the event, so a reader woken from its reopen pause sees
// that it must end.
void CUsbTransactionExecutor::Stop() {
  std::lock_guard stop(stopLock_);
  stopping_ = true;
  SetEvent(stopEvent_);
  if (reader_.joinable()) {
    // A thread that joins itself would deadlock, so a Stop that comes from the reader detaches it
    // instead.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // the reader ends on its own once it sees stopping
    } else {
      reader_.join();
    }
  }
  running_ = false;
  FailAllPending(ERROR_INVALID_HANDLE);
}

// Returns false both when the header block has no end and when the header is already there; the
// buffer is unchanged in either case.
bool CUsbTransactionExecutor::AddHeaderIfMissing(std::vector<unsigned char>& buffer, std::string_view name,
                                                 std::string_view value) {
  const std::string_view text = AsText(buffer);
  const auto end = FindHeaderEnd(text);
  if (!end) return false;
  if (FindHeaderLine(text.substr(0, *end), name, true)) return false;
  std::string line;
  line.reserve(name.size() + value.size() + 4);
  line.append(name).append(": ").append(value).append("\r\n");
  // The end found is the position of the blank line's "\r\n\r\n". Two bytes further is just behind
  // the last header's line break: in "POST / HTTP/1.1\r\nHost: p\r\n\r\n" the end is 24 and the
  // new line goes in at 26.
  buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(*end + 2), line.begin(), line.end());
  return true;
}

// Moves the reply out, so it can be fetched once. With an error status the caller's vector is
// emptied, leaving no old content next to an error code.
std::uint32_t CUsbTransactionExecutor::Complete(PendingTransaction& transaction, std::vector<unsigned char>* response) {
  std::lock_guard lock(transaction.lock);
  if (transaction.status == 0) {
    *response = std::move(transaction.response);
  } else {
    response->clear();
  }
  return transaction.status;
}

// Returns 0 with the reply, or an error code. The timeout applies to each attempt: 15000 ms with 5
// attempts can wait 75 seconds, besides the time for writing. The request is written at least
// once, even if attempts is 0. Every attempt sends the same bytes with the same number, so a late
// reply to an earlier attempt still completes the call.
std::uint32_t CUsbTransactionExecutor::Transact(const unsigned char* request, std::size_t requestLength,
                                                std::vector<unsigned char>* response, std::uint32_t timeoutMilliseconds,
                                                int attempts) {
  if (!channel_ || !request || requestLength == 0 || !response) return ERROR_INVALID_PARAMETER;
  if (stopping_ || !running_) return ERROR_INVALID_HANDLE;
  const std::uint64_t number = nextTransaction_.fetch_add(1);

  std::vector<unsigned char> framed(request, request + requestLength);
  if (!AddHeaderIfMissing(framed, kTransactionHeaderName, std::to_string(number))) {
    TRACE_ERROR(u"%s: request %I64u has no header end or holds a transaction header already", portName_.c_str(),
                number);
    return ERROR_INVALID_DATA;
  }
  if (framed.size() > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;

  auto transaction = std::make_shared<PendingTransaction>();
  transaction->number = number;
  {
    std::lock_guard lock(pendingLock_);
    // Tested again under pendingLock_. Stop sets the flag before it fails the pending entries
    // under this lock, so a request is either refused here or registered early enough to be
    // failed; none is left behind waiting.
    if (stopping_) return ERROR_INVALID_HANDLE;
    // Registered before the write, because the reply may reach the reader before Write returns.
    pending_.emplace(number, transaction);
  }

  int attempt = 0;
  do {
    {
      std::lock_guard lock(writeLock_);
      // A transaction completed since it was registered or last written (a reset failed it, or
      // the late reply of an earlier attempt came) is not written again: the printer never runs
      // a request whose caller hears it failed.
      if (WaitForSingleObject(transaction->done, 0) == WAIT_OBJECT_0) return Complete(*transaction, response);
      const std::uint32_t written = channel_->Write(framed.data(), static_cast<std::uint32_t>(framed.size()));
      if (written != 0) {
        {
          std::lock_guard pendingHold(pendingLock_);
          // This call reports the write error itself, so its entry is taken out before the others
          // are failed.
          pending_.erase(number);
        }
        TRACE_ERROR(u"%s: writing request %I64u failed: %u", portName_.c_str(), number, written);
        // Fail the waiting calls with the write's code before the reader is told to reset: the
        // reader's reset fails whatever is still pending with its own code. Both under the write
        // lock, so that the request to reset names the connection this write failed on, never
        // one the reader has opened since.
        FailAllPending(written);
        resetRequested_ = true;
        return written;
      }
    }
    // The wait happens outside the write lock, so other callers can send their requests meanwhile.
    if (WaitForSingleObject(transaction->done, timeoutMilliseconds) == WAIT_OBJECT_0)
      return Complete(*transaction, response);
    ++attempt;
    TRACE_WARNING(u"%s: request %I64u timed out in attempt %d", portName_.c_str(), number, attempt);
  } while (attempt < attempts);

  {
    std::lock_guard lock(pendingLock_);
    pending_.erase(number);
  }
  {
    std::lock_guard lock(transaction->lock);
    // A reply may have been dispatched between the last timeout and the removal above. It is then
    // returned as a success instead of being lost to ERROR_TIMEOUT.
    if (!transaction->completed) {
      TRACE_ERROR(u"%s: request %I64u got no reply", portName_.c_str(), number);
      return ERROR_TIMEOUT;
    }
  }
  return Complete(*transaction, response);
}

void CUsbTransactionExecutor::FailAllPending(std::uint32_t code) {
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingTransaction>> failed;
  {
    std::lock_guard lock(pendingLock_);
    // Swapping empties the map in one step, so pendingLock_ is not held while the transactions are
    // locked and signalled.
    failed.swap(pending_);
  }
  for (auto& [number, transaction] : failed) {
    {
      std::lock_guard lock(transaction->lock);
      // The first result stands; a reply that has already been stored is not overwritten by a
      // failure.
      if (transaction->completed) continue;
      transaction->status = code;
      transaction->response.clear();
      transaction->completed = true;
    }
    SetEvent(transaction->done);
  }
}

std::optional<std::uint64_t> ReplyTransactionNumber(std::string_view message) {
  const auto end = FindHeaderEnd(message);
  return end ? ParseTransactionId(message.substr(0, *end)) : std::nullopt;
}

void CUsbTransactionExecutor::DispatchResponse(std::vector<unsigned char> message) {
  const auto number = ReplyTransactionNumber(AsText(message));
  if (!number) {
    TRACE_ERROR(u"%s: a reply without a usable transaction number is dropped", portName_.c_str());
    return;
  }
  std::shared_ptr<PendingTransaction> transaction;
  {
    std::lock_guard lock(pendingLock_);
    auto it = pending_.find(*number);
    if (it == pending_.end()) {
      TRACE_WARNING(u"%s: the reply to %I64u is for no pending request and is dropped", portName_.c_str(), *number);
      return;
    }
    transaction = std::move(it->second);
    // Removed before completion, so a second reply to a repeated request finds no entry and is
    // dropped.
    pending_.erase(it);
  }
  {
    std::lock_guard lock(transaction->lock);
    transaction->response = std::move(message);
    // Status 0 says only that a reply came. An HTTP error answer counts as a reply too and is left
    // to the caller to judge.
    transaction->status = 0;
    transaction->completed = true;
  }
  SetEvent(transaction->done);
}

// Passes each complete message to take and keeps an unfinished tail in buffer for the next read.
// False means the stream cannot be followed any further and the caller must reset it; messages
// found before the bad spot have been delivered by then.
bool SplitReplyMessages(std::vector<unsigned char>& buffer, std::uint64_t receiveLimit,
                        const std::function<void(std::vector<unsigned char>)>& take, const std::u16string& portName) {
  constexpr std::size_t kMaxHeaderBlock = CUsbTransactionExecutor::kMaxHeaderBlock;
  constexpr std::uint64_t kMaxBodyLength = CUsbTransactionExecutor::kMaxBodyLength;
  std::size_t offset = 0;
  bool sound = true;
  while (offset < buffer.size()) {
    const std::string_view rest = AsText(buffer, offset);
    const std::size_t prefix = std::min(rest.size(), kStatusLineStart.size());
    // Compares only as many characters as have arrived: "HT" passes and waits for more, while "XT"
    // is refused at once.
    if (rest.compare(0, prefix, kStatusLineStart.substr(0, prefix)) != 0) {
      TRACE_ERROR(u"%s: the reply stream does not start with a status line", portName.c_str());
      sound = false;
      break;
    }
    const auto end = FindHeaderEnd(rest.substr(0, std::min(rest.size(), kMaxHeaderBlock + kHeaderEnd.size())));
    if (!end || *end + kHeaderEnd.size() > kMaxHeaderBlock) {
      // Without an end, a short rest is merely incomplete and waits for more bytes. It becomes an
      // error once the rest reaches the limit, or when the end lies beyond it.
      if (rest.size() >= kMaxHeaderBlock || end) {
        TRACE_ERROR(u"%s: a reply's header block does not end within %u bytes", portName.c_str(),
                    unsigned(kMaxHeaderBlock));
        sound = false;
      }
      break;
    }
    // A reply without a usable Content-Length counts as having no body, so the next message is
    // expected right behind its header block.
    const std::uint64_t body = ParseContentLength(rest.substr(0, *end)).value_or(0);
    // Checked before the length is narrowed and added below, which keeps the sum small.
    if (body > kMaxBodyLength) {
      TRACE_ERROR(u"%s: a reply announces %I64u body bytes", portName.c_str(), body);
      sound = false;
      break;
    }
    // For a reply whose header end is at 53 and whose Content-Length is 5, the total is 53 + 4 + 5
    // = 62. With 60 bytes received, the message stays in the buffer.
    const std::size_t total = *end + kHeaderEnd.size() + static_cast<std::size_t>(body);
    if (rest.size() < total) break;
    std::vector<unsigned char> message(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                       buffer.begin() + static_cast<std::ptrdiff_t>(offset + total));
    offset += total;
    take(std::move(message));
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  // Only the unfinished tail counts against the limit, since complete messages have been removed
  // by now.
  if (sound && buffer.size() >= receiveLimit) {
    TRACE_ERROR(u"%s: the receive buffer is full", portName.c_str());
    sound = false;
  }
  return sound;
}

// Pauses in short steps before reopening and returns false as soon as a stop is seen, which tells
// the reader to end.
bool CUsbTransactionExecutor::WaitAndReopen() {
  for (DWORD waited = 0; waited < kReopenPauseMs; waited += kReopenStepMs) {
    if (stopping_ || WaitForSingleObject(stopEvent_, kReopenStepMs) == WAIT_OBJECT_0) return false;
  }
  if (stopping_) return false;
  {
    // No request is written while the port changes, so each one goes whole to the old connection
    // or to the new one. What was written during the pause went to the connection closed now:
    // its reply can never come, and written again on the new connection it would run a second
    // time (the printer answers a repeated transaction number from the replies of its own
    // connection only). Those transactions fail, as the ones pending at the reset did. A write
    // that failed during the pause failed on the old connection: it asks no reset of the new one.
    std::lock_guard lock(writeLock_);
    FailAllPending(ERROR_INVALID_HANDLE);
    if (channel_) channel_->Reopen();
    resetRequested_ = false;
  }
  return !stopping_;
}

// Callers are failed before the pause, so they need not sit through it. The buffer is emptied
// because half a reply from the old connection must not be joined to bytes of the new one.
bool CUsbTransactionExecutor::ResetStream(std::vector<unsigned char>& buffer, std::uint32_t code) {
  FailAllPending(code);
  buffer.clear();
  buffer.shrink_to_fit();
  return WaitAndReopen();
}

void CUsbTransactionExecutor::ReaderThread() {
  std::vector<unsigned char> buffer;
  bool inErrorRun = false;
  while (!stopping_) {
    if (resetRequested_.exchange(false)) {
      if (!ResetStream(buffer, ERROR_INVALID_HANDLE)) break;
      continue;
    }
    unsigned char block[kReadBlock] = {};
    const std::int32_t n =
        channel_ ? channel_->Read(block, kReadBlock) : -static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
    if (n < 0) {
      // Read reports an error as its negated code. Widening to 64 bits first keeps the negation
      // defined even for the smallest 32-bit value.
      const std::uint32_t e = static_cast<std::uint32_t>(-static_cast<std::int64_t>(n));
      if (IsBenignReadError(e)) continue;
      // Only the first failure of a run is logged; otherwise a device that is away would add a
      // line for each reopen.
      if (!inErrorRun) TRACE_ERROR(u"%s: reading the port failed: %u", portName_.c_str(), e);
      inErrorRun = true;
      resetRequested_ = false;
      if (!ResetStream(buffer, e)) break;
      continue;
    }
    if (inErrorRun) {
      TRACE_INFO(u"%s: reading the port works again", portName_.c_str());
      inErrorRun = false;
    }
    // A write may have failed while the read was in progress. The bytes just read then belong to
    // the connection being given up and are discarded.
    if (resetRequested_.exchange(false)) {
      if (!ResetStream(buffer, ERROR_INVALID_HANDLE)) break;
      continue;
    }
    if (n == 0) continue;
    buffer.insert(buffer.end(), block, block + n);
    if (!SplitReplyMessages(
            buffer, receiveLimit_, [this](std::vector<unsigned char> message) { DispatchResponse(std::move(message)); },
            portName_)) {
      if (!ResetStream(buffer, ERROR_INSUFFICIENT_BUFFER)) break;
    }
  }
  // Makes Transact refuse new requests once no reader is left to complete them.
  running_ = false;
}
