#include "spooler/SpoolerFaults.h"

#include <mutex>

namespace spooler {
namespace {
std::mutex faultLock;
WritePrinterFault currentFault;
}  // namespace

void SetWritePrinterFault(const WritePrinterFault& fault) {
  std::lock_guard lock(faultLock);
  currentFault = fault;
}

WritePrinterFault CurrentWritePrinterFault() {
  std::lock_guard lock(faultLock);
  return currentFault;
}

}  // namespace spooler
