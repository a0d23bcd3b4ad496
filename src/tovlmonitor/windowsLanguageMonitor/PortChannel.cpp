#include "PortChannel.h"

#include "trace/Trace.h"
#include "win32/WinError.h"

HANDLE UsbPortState::TakePort() {
  std::lock_guard lock(handleLock);
  HANDLE h = port;
  port = nullptr;
  return h;
}

CPortChannel::CPortChannel(std::shared_ptr<UsbPortState> state) : state_(std::move(state)) {}

CPortChannel::~CPortChannel() = default;

std::uint32_t CPortChannel::Write(const unsigned char* data, std::uint32_t length) {
  if (!state_) return ERROR_INVALID_HANDLE;
  // A write that comes while the port is being reopened waits for the fresh handle rather than
  // failing on the gap between the old handle's close and the new one's open.
  std::shared_lock reopen(reopenLock_);
  std::lock_guard lock(state_->handleLock);
  if (!state_->port || !state_->table || !state_->table->pfnWritePort) return ERROR_INVALID_HANDLE;
  DWORD written = 0;
  if (!state_->table->pfnWritePort(state_->port, const_cast<LPBYTE>(data), length, &written)) {
    DWORD e = GetLastError();
    return e ? e : ERROR_WRITE_FAULT;
  }
  return written == length ? 0 : ERROR_WRITE_FAULT;
}

std::int32_t CPortChannel::Read(unsigned char* buffer, std::uint32_t capacity) {
  if (!state_) return -static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  std::shared_lock reopen(reopenLock_);
  HANDLE port;
  {
    // The handle cannot be closed while the reopen lock is held shared; the read itself runs
    // without the handle lock, so that writes go on while it waits.
    std::lock_guard lock(state_->handleLock);
    port = state_->port;
  }
  if (!port || !state_->table || !state_->table->pfnReadPort) return -static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  DWORD read = 0;
  if (!state_->table->pfnReadPort(port, buffer, capacity, &read)) {
    DWORD e = GetLastError();
    return -static_cast<std::int32_t>(e ? e : ERROR_GEN_FAILURE);
  }
  return static_cast<std::int32_t>(read);
}

void CPortChannel::SetTimeouts(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs) {
  readTimeout_ = readTimeoutMs;
  writeTimeout_ = writeTimeoutMs;
  if (!state_) return;
  std::lock_guard lock(state_->handleLock);
  ApplyTimeouts(state_->port);
}

void CPortChannel::ApplyTimeouts(HANDLE port) {
  if (!port || !state_->table || !state_->table->pfnSetPortTimeOuts) return;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = readTimeout_;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = writeTimeout_;
  if (!state_->table->pfnSetPortTimeOuts(port, &timeouts, 0))
    TRACE_WARNING(u"SetPortTimeOuts on %s failed: %u", state_->portName.c_str(), GetLastError());
}

bool CPortChannel::Reopen() {
  if (!state_ || !state_->table || !state_->table->pfnOpenPort || !state_->table->pfnClosePort) return false;
  std::unique_lock reopen(reopenLock_);
  HANDLE old = state_->TakePort();
  if (old) state_->table->pfnClosePort(old);
  HANDLE fresh = nullptr;
  std::u16string name = state_->portName;
  if (!state_->table->pfnOpenPort(state_->monitor, name.data(), &fresh) || !fresh) {
    TRACE_WARNING(u"Reopening port %s failed: %u", name.c_str(), GetLastError());
    return false;
  }
  std::lock_guard lock(state_->handleLock);
  state_->port = fresh;
  ApplyTimeouts(fresh);
  return true;
}
