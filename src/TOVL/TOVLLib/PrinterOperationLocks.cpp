#include "PrinterOperationLocks.h"

PrinterOperationLocks& PrinterOperationLocks::Instance() {
  // A static of the library's own, so that unloading the library frees its table.
  static PrinterOperationLocks registry;
  return registry;
}

PrinterOperationLocks::PrinterOperationLocks() : m_locks(8) { m_locks.max_load_factor(1.0f); }

std::shared_ptr<std::mutex> PrinterOperationLocks::get(const std::string& address) {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::shared_ptr<std::mutex>& entry = m_locks[address];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}
