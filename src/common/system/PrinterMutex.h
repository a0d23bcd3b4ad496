// The per-printer lock that every process takes around each exchange with one printer: a named
// mutex whose name comes from the printer's network address, so every process that knows the
// address finds the same lock. An empty address gives an unnamed mutex, a plain lock inside the
// process.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class CPrinterMutex {
 public:
  // How long Close waits for the lock before it closes the handle anyway.
  static constexpr DWORD kDefaultCloseWaitMs = 10000;

  CPrinterMutex() = default;
  explicit CPrinterMutex(DWORD closeWaitMs) : m_closeWaitMs(closeWaitMs) {}
  CPrinterMutex(const CPrinterMutex&) = delete;
  CPrinterMutex& operator=(const CPrinterMutex&) = delete;
  ~CPrinterMutex();

  // Opens (or creates) the lock of the printer at `address`; IsOpen() tells the outcome. A lock
  // that cannot be opened leaves Lock and Unlock without effect, and is traced at error level.
  void Open(std::string address);
  // "CorvexaMutex" followed by the address without its dots; empty for an empty address.
  void BuildName(const std::string& address);
  // Waits for the lock without a time limit. Abandoned by a dead holder, it is taken all the same.
  void Lock();
  void Unlock();
  // Waits (at most the close wait) for the lock, releases it and closes the handle.
  void Close();

  bool IsOpen() const { return m_open; }
  const std::string& Name() const { return m_name; }

 private:
  HANDLE m_mutex = nullptr;
  bool m_open = false;
  std::string m_name;
  DWORD m_closeWaitMs = kDefaultCloseWaitMs;
};
