/*
 * Implements anonymous pipes as a byte queue in memory. CreatePipe makes one PipeQueue and two
 * PipeEnd objects that share it, each behind its own handle. The bytes and the open flags are
 * touched only under the queue's lock, and a write or the closing of an end signals the condition
 * variable on which a read waits. An end counts as closed when its PipeEnd is destroyed, that is,
 * when the last reference to it goes.
 */
#include "win32/Pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "win32/Handle.h"
#include "win32/WinError.h"

namespace {

// What both ends share: the bytes written and not yet read, and which ends are still open.
struct PipeQueue {
  // Guards all the members below, and is the mutex that a waiting read gives up while it sleeps.
  // The open flags only ever go from true to false.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<char> bytes;
  bool readerOpen = true;
  bool writerOpen = true;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

class PipeEnd final : public win32::IoObject {
 public:
  PipeEnd(std::shared_ptr<PipeQueue> queue, bool readEnd) : queue_(std::move(queue)), readEnd_(readEnd) {}
  // A closing reader discards the bytes, since no one can take them any more; a closing writer
  // leaves them to be drained. The notification wakes a read that would otherwise wait for ever.
  // The guard is released before queue_ is destroyed, because members go after the body.
  ~PipeEnd() override {
    std::lock_guard<std::mutex> hold(queue_->lock);
    (readEnd_ ? queue_->readerOpen : queue_->writerOpen) = false;
    if (readEnd_) queue_->bytes.clear();
    queue_->changed.notify_all();
  }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED*) override {
    *read = 0;
    if (!readEnd_) return Fail(ERROR_ACCESS_DENIED);
    // Returns before the wait, so a read of zero bytes does not block on an empty pipe.
    if (toRead == 0) return TRUE;
    std::unique_lock<std::mutex> hold(queue_->lock);
    // The wait releases the lock so that a writer can append. The condition is tested before
    // sleeping and after each wake-up, so bytes already there are taken at once and a spurious
    // wake-up does no harm.
    queue_->changed.wait(hold, [&] { return !queue_->bytes.empty() || !queue_->writerOpen; });
    // Empty at this point means that the writer has closed. Bytes left behind are delivered first:
    // with 3 waiting, a read of 10 returns 3 and the next one fails.
    if (queue_->bytes.empty()) return Fail(ERROR_BROKEN_PIPE);
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(toRead, queue_->bytes.size()));
    std::copy_n(queue_->bytes.begin(), n, static_cast<char*>(buffer));
    queue_->bytes.erase(queue_->bytes.begin(), queue_->bytes.begin() + n);
    *read = n;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED*) override {
    *written = 0;
    if (readEnd_) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> hold(queue_->lock);
    if (!queue_->readerOpen) return Fail(ERROR_NO_DATA);
    const char* p = static_cast<const char*>(buffer);
    queue_->bytes.insert(queue_->bytes.end(), p, p + toWrite);
    *written = toWrite;
    queue_->changed.notify_all();
    return TRUE;
  }

  BOOL Flush() override { return TRUE; }
  DWORD FileType() const override { return FILE_TYPE_PIPE; }

  BOOL Peek(void* buffer, DWORD size, DWORD* copied, DWORD* available) {
    std::lock_guard<std::mutex> hold(queue_->lock);
    // Capped at the largest DWORD, so a longer queue is not reported by its low 32 bits.
    const DWORD waiting = static_cast<DWORD>(std::min<std::size_t>(queue_->bytes.size(), 0xFFFFFFFFu));
    const DWORD n = buffer ? std::min(size, waiting) : 0;
    if (n) std::copy_n(queue_->bytes.begin(), n, static_cast<char*>(buffer));
    // The counts are stored before the broken-pipe test, so the caller gets zeros even when the
    // call fails.
    if (copied) *copied = n;
    if (available) *available = waiting;
    // As on Windows: a pipe whose writer has gone and that holds nothing more is broken.
    if (waiting == 0 && !queue_->writerOpen) return Fail(ERROR_BROKEN_PIPE);
    return TRUE;
  }

  bool IsReadEnd() const { return readEnd_; }

 private:
  std::shared_ptr<PipeQueue> queue_;
  bool readEnd_;
};

}  // namespace

BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, LPSECURITY_ATTRIBUTES, DWORD) {
  if (!hReadPipe || !hWritePipe) return Fail(ERROR_INVALID_PARAMETER);
  *hReadPipe = *hWritePipe = nullptr;
  // Owned jointly by the two ends once this function returns, so it lives until both are gone.
  auto queue = std::make_shared<PipeQueue>();
  HANDLE read = win32::InsertHandle(std::make_shared<PipeEnd>(queue, true));
  if (!read) return FALSE;
  HANDLE write = win32::InsertHandle(std::make_shared<PipeEnd>(queue, false));
  // Closing the read handle undoes the first half. The caller's handles are still null, as they
  // are set only after both inserts succeed.
  if (!write) {
    CloseHandle(read);
    return FALSE;
  }
  *hReadPipe = read;
  *hWritePipe = write;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
  // Zeroed before the handle is looked up, so a refused handle also leaves zeros in the outputs.
  if (lpBytesRead) *lpBytesRead = 0;
  if (lpTotalBytesAvail) *lpTotalBytesAvail = 0;
  if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
  auto end = win32::ReferenceHandleAs<PipeEnd>(hNamedPipe);
  if (!end) return FALSE;
  if (!end->IsReadEnd()) return Fail(ERROR_ACCESS_DENIED);
  return end->Peek(lpBuffer, nBufferSize, lpBytesRead, lpTotalBytesAvail);
}
