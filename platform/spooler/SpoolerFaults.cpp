/*
 * Holds the process-wide fault settings behind one mutex. A setter replaces its setting under the
 * lock and a getter returns a copy, so a reader never sees half of a change, such as a new printer
 * with the old fault.
 */
#include "spooler/SpoolerFaults.h"

#include <mutex>

#include "win32/WideString.h"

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

namespace {
std::u16string faultyDeletePrinter;
DeletePrinterFault deletePrinterFault = DeletePrinterFault::kNone;
}  // namespace

void SetDeletePrinterFault(const std::u16string& printer, DeletePrinterFault fault) {
  std::lock_guard lock(faultLock);
  faultyDeletePrinter = printer;
  deletePrinterFault = fault;
}

DeletePrinterFault CurrentDeletePrinterFault(const std::u16string& printer) {
  std::lock_guard lock(faultLock);
  // The empty name is tested first, so a fault set without a printer matches nothing, not even an
  // empty query. A fault set for "card" also applies to "CARD".
  if (faultyDeletePrinter.empty() || !win32::EqualIgnoreCaseOrdinal(faultyDeletePrinter, printer))
    return DeletePrinterFault::kNone;
  return deletePrinterFault;
}

}  // namespace spooler
