// A scripted underlying port monitor for tests of a language monitor or of the monitor host: it
// counts the handles it has open, can fail a number of opens, take at most a given number of
// bytes per write (a short write), fail reads with an error, and keeps every byte written.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "spooler/winsplp.h"

namespace spooler {

class FakePortMonitor {
 public:
  FakePortMonitor() {
    table_.cbSize = sizeof(MONITOR2);
    table_.pfnOpenPort = &OpenPort;
    table_.pfnStartDocPort = &StartDocPort;
    table_.pfnWritePort = &WritePort;
    table_.pfnReadPort = &ReadPort;
    table_.pfnEndDocPort = &EndDocPort;
    table_.pfnClosePort = &ClosePort;
    table_.pfnSetPortTimeOuts = &SetPortTimeOuts;
  }

  // The table and the monitor handle its port functions receive.
  LPMONITOR2 Table() { return &table_; }
  HANDLE Handle() { return this; }

  // Knobs.
  void FailOpens(int count, DWORD error) {
    std::lock_guard lock(lock_);
    failOpens_ = count;
    openError_ = error;
  }
  void ShortWrites(DWORD limit) { writeLimit_ = limit; }
  void FailReads(DWORD error) { readError_ = error; }
  // Bytes ReadPort hands out (then 0 bytes, as a time-out does).
  void QueueReply(const std::string& bytes) {
    std::lock_guard lock(lock_);
    reply_ += bytes;
  }

  // What happened.
  int OpenHandles() const { return openHandles_; }
  int Opens() const { return opens_; }
  std::string Written() {
    std::lock_guard lock(lock_);
    return written_;
  }
  COMMTIMEOUTS Timeouts() {
    std::lock_guard lock(lock_);
    return timeouts_;
  }

 private:
  struct PortHandle {
    FakePortMonitor* owner;
  };
  static FakePortMonitor* Self(HANDLE h) { return h ? static_cast<PortHandle*>(h)->owner : nullptr; }

  static BOOL OpenPort(HANDLE monitor, LPWSTR, PHANDLE handle) {
    auto* self = static_cast<FakePortMonitor*>(monitor);
    std::lock_guard lock(self->lock_);
    ++self->opens_;
    if (self->failOpens_ > 0) {
      --self->failOpens_;
      SetLastError(self->openError_);
      return FALSE;
    }
    *handle = new PortHandle{self};
    ++self->openHandles_;
    return TRUE;
  }
  static BOOL StartDocPort(HANDLE h, LPWSTR, DWORD, DWORD, LPBYTE) { return Self(h) ? TRUE : FALSE; }
  static BOOL EndDocPort(HANDLE h) { return Self(h) ? TRUE : FALSE; }
  static BOOL WritePort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD written) {
    FakePortMonitor* self = Self(h);
    DWORD take = self->writeLimit_ && size > self->writeLimit_ ? self->writeLimit_.load() : size;
    std::lock_guard lock(self->lock_);
    self->written_.append(reinterpret_cast<const char*>(buffer), take);
    *written = take;
    return TRUE;
  }
  static BOOL ReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
    FakePortMonitor* self = Self(h);
    *read = 0;
    if (DWORD e = self->readError_) {
      SetLastError(e);
      return FALSE;
    }
    std::lock_guard lock(self->lock_);
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, self->reply_.size()));
    std::memcpy(buffer, self->reply_.data(), n);
    self->reply_.erase(0, n);
    *read = n;
    return TRUE;
  }
  static BOOL ClosePort(HANDLE h) {
    FakePortMonitor* self = Self(h);
    if (!self) return FALSE;
    delete static_cast<PortHandle*>(h);
    --self->openHandles_;
    return TRUE;
  }
  static BOOL SetPortTimeOuts(HANDLE h, LPCOMMTIMEOUTS timeouts, DWORD) {
    FakePortMonitor* self = Self(h);
    std::lock_guard lock(self->lock_);
    self->timeouts_ = *timeouts;
    return TRUE;
  }

  MONITOR2 table_{};
  std::mutex lock_;
  int failOpens_ = 0;
  DWORD openError_ = 0;
  std::atomic<DWORD> writeLimit_{0};
  std::atomic<DWORD> readError_{0};
  std::atomic<int> openHandles_{0};
  std::atomic<int> opens_{0};
  std::string written_;
  std::string reply_;
  COMMTIMEOUTS timeouts_{};
};

}  // namespace spooler
