// The refresh worker's signal: a pending flag and a state word under one mutex, and a condition
// variable the worker waits on. Wake-ups that come while a refresh runs set the flag again and
// fold into one further refresh.
#pragma once

#include <condition_variable>
#include <mutex>

#include "USBPrinterStatus.h"

class RefreshSignal {
 public:
  // Sets the pending flag and wakes the worker; traces whether a refresh runs now.
  void Wake();
  // The worker's wait: until the flag is set; clears it and sets the state to running.
  void WaitForWork();
  // The worker's refresh is done.
  void Finished();
  bool Pending();
  int State();

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_pending = false;
  int m_state = kRefreshDone;
};
