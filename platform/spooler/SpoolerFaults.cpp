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

namespace {
std::u16string refusedPrinter;
}  // namespace

void SetRefusedNotificationPrinter(const std::u16string& printer) {
  std::lock_guard lock(faultLock);
  refusedPrinter = printer;
}

std::u16string RefusedNotificationPrinter() {
  std::lock_guard lock(faultLock);
  return refusedPrinter;
}

}  // namespace spooler
