// A byte channel over a port of the underlying port monitor (the "USB Monitor" below the language
// monitor): writes, reads with the port's time-outs, and a reopen after the device has gone.
//
// The channel does not point into the port context: the executor that owns it lives as long as
// any print-job or printer object holds it, which can be after the port is closed. The channel
// and the port context share a UsbPortState instead, which holds the underlying handle under a
// lock of its own (not the document functions' port lock, which WritePort holds while it waits
// for the printer).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "spooler/winsplp.h"

// The underlying port as the port context and its channel share it.
struct UsbPortState {
  std::mutex handleLock;     // taken by every user of the handle
  HANDLE port = nullptr;     // the underlying port handle; null while closed
  HANDLE monitor = nullptr;  // the underlying monitor's handle
  std::u16string portName;
  LPMONITOR2 table = nullptr;  // the underlying monitor's function table

  // Takes the handle out (null left in its place), for the port context to close the port.
  HANDLE TakePort();
};

class CPortChannel {
 public:
  explicit CPortChannel(std::shared_ptr<UsbPortState> state);
  virtual ~CPortChannel();
  CPortChannel(const CPortChannel&) = delete;
  CPortChannel& operator=(const CPortChannel&) = delete;

  // 0 when all bytes went out, 29 (ERROR_WRITE_FAULT) when fewer did, the port's last error when
  // the write failed, 6 (ERROR_INVALID_HANDLE) without a port or write function.
  virtual std::uint32_t Write(const unsigned char* data, std::uint32_t length);
  // The number of bytes read (0 allowed), minus the port's last error, or -6 without a port or
  // read function.
  virtual std::int32_t Read(unsigned char* buffer, std::uint32_t capacity);
  // Keeps both values and applies them to the open port.
  virtual void SetTimeouts(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs);
  // Closes the underlying port and opens it again; false leaves it closed.
  virtual bool Reopen();

 private:
  void ApplyTimeouts(HANDLE port);

  std::shared_ptr<UsbPortState> state_;
  std::shared_mutex reopenLock_;  // shared by Read and Write, exclusive by Reopen
  std::uint32_t readTimeout_ = 0;
  std::uint32_t writeTimeout_ = 0;
};
