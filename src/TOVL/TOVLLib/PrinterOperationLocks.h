// The operation lock of each printer address in the process: every job and printer object of one
// address gets the same std::mutex, which they hold around the steps that must not interleave with
// other objects of that printer. Entries are never removed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class PrinterOperationLocks {
 public:
  // The process's registry, created on first use and never destroyed.
  static PrinterOperationLocks& Instance();

  // The lock of `address` (compared exactly), created on first request.
  std::shared_ptr<std::mutex> get(const std::string& address);

 private:
  PrinterOperationLocks();

  std::mutex m_mutex;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> m_locks;
};
