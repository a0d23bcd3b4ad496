// Holds a CPrinterMutex for a scope. The job and printer objects take their own lock this way
// around each operation; the lock is re-entrant, so operations may call one another.
#pragma once

#include "common/system/PrinterMutex.h"

class PrinterMutexHold {
 public:
  explicit PrinterMutexHold(CPrinterMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~PrinterMutexHold() { m_mutex.Unlock(); }
  PrinterMutexHold(const PrinterMutexHold&) = delete;
  PrinterMutexHold& operator=(const PrinterMutexHold&) = delete;

 private:
  CPrinterMutex& m_mutex;
};
