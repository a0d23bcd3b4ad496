/*
 * Takes an arrived printer through one ordered sequence: queues of its other connection kind go,
 * the interface is opened, the queue for the present kind is set up, and that queue inherits the
 * removed one's name. The serial number and device class read from the path steer each step, and a
 * path lacking a serial or of class 2 ends the work before a mutex is taken. The mutexes stay held
 * until the sequence has returned.
 */
#include "UsbPrinterArrival.h"

#include <map>

#include "OtherKindQueues.h"
#include "UsbPrintInstall.h"
#include "UsbPrinterConfiguration.h"
#include "common/DeleteDuplicatePrinters.h"
#include "common/DriverPrinters.h"
#include "common/InstallMutex.h"
#include "common/PrinterUsbIds.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kWho[] = u"HandleUsbPrinterArrival";
constexpr int kFirstPassAttempts = 1;
constexpr int kSecondPassAttempts = 5;

// The queue of the driver whose port leads to the printer through a port of its present kind.
std::u16string FindNewQueue(const std::u16string& serial, int deviceClass) {
  std::map<std::u16string, std::u16string> printers;
  if (!EnumDriverPrinters(printers)) return u"";
  for (const auto& [name, port] : printers) {
    std::u16string ipAddress;
    // Starts at 2, a class that HandleUsbPrinterArrival turns away beforehand, so a kind left
    // unset cannot equal deviceClass.
    int kind = 2;
    const std::u16string address = GetPrinterPortAddress(name, ipAddress, kind);
    if (!address.empty() && kind == deviceClass && win32::EqualIgnoreCaseOrdinal(SerialOfAddress(address), serial))
      return name;
  }
  return u"";
}

// Gives the printer's new queue the name its queue of the other kind had, when that name is free.
void TakeOverOldName(const std::u16string& serial, int deviceClass, const std::u16string& oldName) {
  const std::u16string newQueue = FindNewQueue(serial, deviceClass);
  if (newQueue.empty() || win32::EqualIgnoreCaseOrdinal(newQueue, oldName)) return;
  HANDLE printer = nullptr;
  // Opening serves only as a test of existence: success means some queue already bears the old
  // name.
  if (OpenPrinterW(oldName.c_str(), &printer, nullptr)) {
    ClosePrinter(printer);
    TRACE_INFO(u"%s: %s is taken by another queue: %s keeps its name", kWho, oldName.c_str(), newQueue.c_str());
    return;
  }
  const DWORD error = GetLastError();
  // Only these errors prove the name free. After another one, such as access denied, a queue may
  // still exist under it, so nothing is renamed.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_FOUND || error == ERROR_INVALID_PRINTER_NAME) {
    if (RenamePrinter(newQueue, oldName)) TRACE_INFO(u"%s: %s renamed %s", kWho, newQueue.c_str(), oldName.c_str());
  } else {
    TRACE_ERROR(u"%s: cannot tell whether %s is free (error %u)", kWho, oldName.c_str(), error);
  }
}

void RunSequence(const std::u16string& path, const std::u16string& serial, int deviceClass,
                 const OpenDeviceStep& openDevice) {
  std::u16string oldName;
  // Must come before the install, since it frees the old name and reports it in oldName. A failure
  // here stops everything, leaving the device unopened and unconfigured.
  if (!RemoveQueuesOfOtherKind(serial, deviceClass, kFirstPassAttempts, oldName)) {
    TRACE_ERROR(u"%s: queues of the other kind of %s are left: %s is not configured", kWho, serial.c_str(),
                path.c_str());
    return;
  }
  if (openDevice) openDevice(path);
  ConfigureUsbPrinter(path);
  // Needs the queue that ConfigureUsbPrinter made: with Card Desk removed and Orvanta created,
  // Orvanta becomes Card Desk.
  if (!oldName.empty()) TakeOverOldName(serial, deviceClass, oldName);
  std::u16string unused;
  RemoveQueuesOfOtherKind(serial, deviceClass, kSecondPassAttempts, unused);
}

}  // namespace

void HandleUsbPrinterArrival(std::u16string path, const OpenDeviceStep& openDevice) {
  const auto serial = GetSerialSegment(path);
  if (!serial) {
    TRACE_ERROR(u"%s: no serial number in %s", kWho, path.c_str());
    return;
  }
  const auto vidPid = GetDeviceIdSegment(path);
  const int deviceClass = ClassifyDeviceId(vidPid ? *vidPid : path);
  if (deviceClass == 2) {
    TRACE_INFO(u"%s: %s is not a printer of the driver", kWho, path.c_str());
    return;
  }
  HANDLE mutex = nullptr;
  if (AcquireInstallMutex(MakeInstallMutexName(*serial), mutex, kWho)) return;  // traced: dropped
  // The monitor takes the mutex of the USB port's address ("VID_vvvv&PID_pppp\serial") when it
  // opens the port: a printing-class printer holds that one too, so the two never overlap.
  HANDLE portMutex = nullptr;
  // The port mutex is taken second and released first. If it cannot be had, the serial's mutex
  // must be given back before leaving.
  if (deviceClass == 0 && vidPid &&
      AcquireInstallMutex(MakeInstallMutexName(*vidPid + u"\\" + *serial), portMutex, kWho)) {
    ReleaseInstallMutex(mutex, kWho);
    return;
  }
  RunSequence(path, *serial, deviceClass, openDevice);
  ReleaseInstallMutex(portMutex, kWho);
  ReleaseInstallMutex(mutex, kWho);
}

bool RenamePrinter(std::u16string queueName, std::u16string newName) {
  // newName is this function's own copy, so the pointer stays valid until RewritePrinterInfo2 has
  // written the level-2 data.
  return RewritePrinterInfo2(
      queueName, [&](PRINTER_INFO_2W& info) { info.pPrinterName = newName.data(); }, u"RenamePrinter");
}
