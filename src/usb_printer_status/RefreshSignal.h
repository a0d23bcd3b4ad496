// The refresh worker's signal: a pending flag and a state word under one mutex, and a condition
// variable the worker waits on. Wake-ups that come while a refresh runs set the flag again and
// fold into one further refresh. At the process's end Stop lets the refresh that runs finish and
// starts no other, so that the worker does not use what the end takes down.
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
  // No refresh from now on: waits until the one that runs is done; the worker then waits for good.
  void Stop();
  bool Pending();
  int State();

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  bool m_pending = false;
  bool m_stopping = false;
  int m_state = kRefreshDone;
};
