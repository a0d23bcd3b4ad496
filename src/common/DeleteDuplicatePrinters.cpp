/*
 * Compares the serial number behind each of the driver's print queues with that of the given
 * printer and deletes the matching queues on the other kind of port. The queues are first
 * collected into a map, so deleting one does not disturb the loop. A queue that cannot be judged,
 * opened or deleted is logged and passed over, and the remaining ones are still tried.
 */
#include "common/DeleteDuplicatePrinters.h"

#include <map>

#include "common/DriverPrinters.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WideString.h"

std::u16string SerialOfAddress(const std::u16string& address) {
  const std::size_t slash = address.rfind(u'\\');
  return slash == std::u16string::npos ? address : address.substr(slash + 1);
}

bool DeleteDuplicatePrinters(const std::u16string& instance, int portKind, const std::u16string& keepName) {
  TRACE_INFO(u"DeleteDuplicatePrinters: instance '%s', port kind %d, keep '%s'", instance.c_str(), portKind,
             keepName.c_str());
  // Kind 2 means unknown. Letting it through would make both known kinds count as different, and
  // the queues of both would be deleted.
  if (instance.empty() || portKind == 2) {
    TRACE_INFO("DeleteDuplicatePrinters: no instance or unknown port kind: nothing to do");
    return false;
  }
  std::map<std::u16string, std::u16string> printers;
  if (!EnumDriverPrinters(printers)) {
    TRACE_ERROR("DeleteDuplicatePrinters: no print queue of the driver found");
    return false;
  }
  // A USB Monitor port's address is "VID_vvvv&PID_pppp\serial", a Standard TCP/IP port's the
  // serial itself, and the monitor passes either form: the printer is the serial of both.
  const std::u16string serial = SerialOfAddress(instance);
  // An instance such as "VID_2B4C&PID_0310\" has no serial; an empty one would match every address
  // that also ends in a backslash.
  if (serial.empty()) {
    TRACE_INFO("DeleteDuplicatePrinters: no serial number after the last backslash: nothing to do");
    return false;
  }
  bool deleted = false;
  for (const auto& [name, port] : printers) {
    if (!keepName.empty() && win32::EqualIgnoreCaseOrdinal(keepName, name)) {
      TRACE_VERBOSE(u"DeleteDuplicatePrinters: keeping %s", name.c_str());
      continue;
    }
    std::u16string ipAddress;
    int kind = 2;
    const std::u16string address = GetPrinterPortAddress(name, ipAddress, kind);
    if (address.empty()) {
      TRACE_VERBOSE(u"DeleteDuplicatePrinters: %s (port %s) has no device address", name.c_str(), port.c_str());
      continue;
    }
    // "VID_2B4C&PID_0310\SN1" from a USB port and "sn1" from a TCP/IP port count as the same
    // printer.
    if (!win32::EqualIgnoreCaseOrdinal(SerialOfAddress(address), serial)) continue;
    if (kind == 2) {
      TRACE_VERBOSE(u"DeleteDuplicatePrinters: %s has a port of unknown kind: kept", name.c_str());
      continue;
    }
    // With portKind 1, a matching queue of kind 0 goes on to deletion and one of kind 1 stops
    // here.
    if (kind == portKind) {
      TRACE_VERBOSE(u"DeleteDuplicatePrinters: %s has a port of the same kind: kept", name.c_str());
      continue;
    }
    HANDLE printer = nullptr;
    // Deleting a queue needs administrative rights on its handle, which a default open would not
    // request.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.c_str(), &printer, &defaults)) {
      TRACE_ERROR(u"DeleteDuplicatePrinters: cannot open %s (error %u)", name.c_str(), GetLastError());
      continue;
    }
    if (DeletePrinter(printer)) {
      TRACE_INFO(u"DeleteDuplicatePrinters: deleted %s SUCCESS", name.c_str());
      deleted = true;
    } else {
      // The error code is read before ClosePrinter, which could overwrite it.
      TRACE_ERROR(u"DeleteDuplicatePrinters: deleting %s FAILURE (error %u)", name.c_str(), GetLastError());
    }
    ClosePrinter(printer);
  }
  TRACE_INFO("DeleteDuplicatePrinters: %s", deleted ? "SUCCESS" : "nothing deleted");
  return deleted;
}
