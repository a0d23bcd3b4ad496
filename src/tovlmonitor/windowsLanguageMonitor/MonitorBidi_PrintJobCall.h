// Runs one operation of a port's print job object for a bidirectional request: under the print
// worker's job lock, the only place the object may be used from the spooler's threads, and with
// the worker's "no print job object" result when the port has none.
#pragma once

#include <cstdint>

#include "IPrintJob.h"
#include "TovlMonitor.h"

// Holds the print worker's job lock for a scope.
class JobLockHold {
 public:
  explicit JobLockHold(CTovlMonitor& worker) : m_lock(worker.JobLock()) { m_lock.Lock(); }
  ~JobLockHold() { m_lock.Unlock(); }
  JobLockHold(const JobLockHold&) = delete;
  JobLockHold& operator=(const JobLockHold&) = delete;

 private:
  CPrinterMutex& m_lock;
};

template <typename Operation>
std::uint32_t CallPrintJob(CTovlMonitor& worker, Operation&& operation) {
  JobLockHold hold(worker);
  IPrintJob* job = worker.PrintJob();
  return job ? static_cast<std::uint32_t>(operation(*job)) : CTovlMonitor::kNoPrintJob;
}
