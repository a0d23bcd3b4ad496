/*
 * Removes the print queues that belong to a device's serial number but to the other device class,
 * together with the devices and registry keys they leave behind. RemoveQueuesOfOtherKind drives
 * the work: it records queue names and ports, has the queues deleted, waits until they no longer
 * open, and then clears keys and devices. A last pass over the registry spares what live queues
 * still use, and a fresh search decides the result. Class 2 stands for no known class and matches
 * nothing.
 */
#include "OtherKindQueues.h"

#include <map>
#include <vector>

#include "ConfigManagerOps.h"
#include "RegistryCleanup.h"
#include "WmiSession.h"
#include "common/DeleteDuplicatePrinters.h"
#include "common/DriverPrinters.h"
#include "common/PrinterUsbIds.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
constexpr char16_t kTcpPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
// The wait polls every 250 ms for up to 30000 ms, which is about 120 rounds.
constexpr ULONGLONG kVanishWaitMs = 30000;
constexpr DWORD kVanishPollMs = 250;
constexpr DWORD kAttemptPauseMs = 1000;
constexpr int kDevicePasses = 3;

// Other errors, such as a denied access, do not prove that a queue is gone, so the wait treats the
// queue as still there.
bool IsGoneError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_FOUND || error == ERROR_INVALID_PRINTER_NAME;
}

// True once no queue of the set opens any more (each fails with a "no such queue" error); false
// after 30000 ms of waiting.
bool WaitForQueuesToVanish(const std::set<std::u16string>& names) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    // Points into the caller's set, which does not change during the wait, so the pointer stays
    // valid for the trace.
    const std::u16string* present = nullptr;
    for (const std::u16string& name : names) {
      HANDLE printer = nullptr;
      if (OpenPrinterW(name.c_str(), &printer, nullptr)) {
        // The handle is closed at once so that the probe itself does not hold on to a queue that
        // is being deleted.
        ClosePrinter(printer);
        present = &name;
        break;
      }
      if (!IsGoneError(GetLastError())) {
        present = &name;
        break;
      }
    }
    if (!present) return true;
    TRACE_INFO(u"RemoveQueuesOfOtherKind: %s is still there", present->c_str());
    // The time is checked after a probe, so the queues are looked at at least once and once more
    // when the time is up.
    if (GetTickCount64() - start >= kVanishWaitMs) {
      TRACE_ERROR("RemoveQueuesOfOtherKind: the deleted queues did not vanish within %u ms",
                  static_cast<unsigned>(kVanishWaitMs));
      return false;
    }
    Sleep(kVanishPollMs);
  }
}

// Adapts a test of the subkey's name to the predicate the registry helpers take, dropping the
// other two arguments. The test is copied, but what its lambda captured by reference is not, so
// the predicate must not outlive the caller's sets.
SubkeyPredicate ByName(std::function<bool(const std::u16string&)> test) {
  return [test](HKEY, const std::u16string&, const std::u16string& subkey) { return test(subkey); };
}

// The queues that are there now, and every port they print to.
void QueuesInUse(std::set<std::u16string>& queues, std::set<std::u16string>& ports) {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  // If nothing is listed or the call fails, both sets stay as they were.
  if (needed == 0 || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) return;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (info[i].pPrinterName) queues.insert(info[i].pPrinterName);
    std::u16string list = info[i].pPortName ? info[i].pPortName : u"";
    for (std::size_t start = 0; start <= list.size();) {
      // Splits a pool's port list at its commas. For "USB001, USB002" the comma is at 6, giving
      // "USB001"; the next start is 7, and " USB002" loses its blank below. After the last part
      // start becomes size + 1, which ends the loop.
      std::size_t comma = list.find(u',', start);
      if (comma == std::u16string::npos) comma = list.size();
      std::u16string port = list.substr(start, comma - start);
      while (!port.empty() && port.front() == u' ') port.erase(0, 1);
      while (!port.empty() && port.back() == u' ') port.pop_back();
      if (!port.empty()) ports.insert(port);
      start = comma + 1;
    }
  }
}

std::u16string DeviceId(DEVINST devnode) {
  WCHAR id[200] = {};
  // An empty result means that the ID could not be read; callers have to check for it.
  if (CM_Get_Device_IDW(devnode, id, 200, 0) != CR_SUCCESS) return u"";
  return id;
}

}  // namespace

// Accepts the queue's own name or the name followed by a comma: for "Orvanta" the subkeys
// "Orvanta" and "Orvanta,x" match, but "Orvanta 2" does not, so a queue with a longer name keeps
// its key.
bool IsPrinterKeyOfQueue(const std::set<std::u16string>& names, const std::u16string& subkey) {
  for (const std::u16string& name : names)
    if (subkey == name || (subkey.size() > name.size() && subkey.starts_with(name) && subkey[name.size()] == u','))
      return true;
  return false;
}

bool IsRecordedProductPort(const std::set<std::u16string>& ports, const std::u16string& subkey) {
  // Both conditions are needed: the prefix keeps other products' ports out even if a queue printed
  // to them, and the set keeps out product ports that were not recorded.
  return subkey.size() >= 5 && subkey.starts_with(u"VLQ07") && ports.count(subkey) != 0;
}

bool IsRecordedUsbPort(const std::set<std::u16string>& ports, const std::u16string& subkey) {
  return subkey.size() >= 3 && subkey.starts_with(u"USB") && ports.count(subkey) != 0;
}

std::set<std::u16string> GetPrintersOfOtherKind(std::u16string serial, int deviceClass) {
  std::set<std::u16string> names;
  // An empty set can also mean that the input was unusable or, below, that the printers could not
  // be listed.
  if (serial.empty() || deviceClass == 2) return names;
  std::map<std::u16string, std::u16string> printers;
  if (!EnumDriverPrinters(printers)) return names;
  for (const auto& [name, port] : printers) {
    std::u16string ipAddress;
    // Starts as the unknown class, so a queue is skipped unless the lookup gives it another one.
    // For deviceClass 1, kinds 1 and 2 are skipped and a kind of 0 is kept if the serial matches.
    int kind = 2;
    const std::u16string address = GetPrinterPortAddress(name, ipAddress, kind);
    // A USB Monitor port's address is "VID_vvvv&PID_pppp\serial": the serial is its last part.
    if (!address.empty() && kind != 2 && kind != deviceClass &&
        win32::EqualIgnoreCaseOrdinal(SerialOfAddress(address), serial))
      names.insert(name);
  }
  return names;
}

// Works in two steps: first the software devices whose friendly name is that of a deleted queue,
// then, for class 1, the USB printing devices of the serial. Without a serial nothing is touched.
void RemoveDevicesOfDeletedQueues(std::u16string serial, const std::set<std::u16string>& names, int deviceClass) {
  if (serial.empty()) return;
  TRACE_INFO(u"RemoveDevicesOfDeletedQueues: %u queues, class %d, serial %s", static_cast<unsigned>(names.size()),
             deviceClass, serial.c_str());
  if (!names.empty()) {
    std::vector<std::u16string> ids;
    UninstallMatchingDevices(u"SWD", u"SWD\\PRINTENUM\\", [&](DEVINST devnode) {
      const std::u16string friendly = GetDevNodeFriendlyName(devnode);
      for (const std::u16string& name : names) {
        if (!win32::EqualIgnoreCaseOrdinal(friendly, name)) continue;
        const std::u16string id = DeviceId(devnode);
        // A device whose ID cannot be read is not matched, since the pnputil step below would have
        // nothing to name it by.
        if (id.empty()) return false;
        ids.push_back(id);
        TRACE_INFO(u"RemoveDevicesOfDeletedQueues: the device %s of %s", id.c_str(), name.c_str());
        return true;
      }
      return false;
    });
    // The IDs were collected during the walk, so pnputil runs after it has ended.
    for (const std::u16string& id : ids) RemoveDeviceWithPnputil(win32::Utf16ToUtf8(id));
  }
  if (deviceClass == 1) {
    std::vector<std::u16string> ids;
    UninstallMatchingDevices(u"USBPRINT", u"USBPRINT\\", [&](DEVINST devnode) {
      // The ancestor ties the device to this serial; without one the device may belong to another
      // printer and is left alone. The ID passed to pnputil is the ancestor's, not the device's
      // own.
      const auto ancestor = FindPrintingClassAncestor(devnode, serial);
      if (!ancestor) return false;
      ids.push_back(*ancestor);
      return true;
    });
    for (const std::u16string& id : ids) RemoveDeviceWithPnputil(win32::Utf16ToUtf8(id));
  }
}

bool RemoveQueuesOfOtherKind(std::u16string serial, int deviceClass, int attempts, std::u16string& oldName) {
  // Cleared first, so the caller finds a name here only if this call deleted queues.
  oldName.clear();
  if (serial.empty() || deviceClass == 2) {
    TRACE_ERROR(u"RemoveQueuesOfOtherKind: no serial number or no class of the driver (%s, %d)", serial.c_str(),
                deviceClass);
    return false;
  }
  std::set<std::u16string> names, ports;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The names are replaced in each attempt, while the ports add up over the attempts.
    names = GetPrintersOfOtherKind(serial, deviceClass);
    if (names.empty()) return true;
    // The ports are read before the deletion, because a deleted queue can no longer be asked for
    // them.
    for (const std::u16string& name : names)
      for (const std::u16string& port : GetPrinterPorts(name)) ports.insert(port);
    // The session must be deleted on each way out of the attempt: the failed wait, the break after
    // success and the end of the round.
    auto* session = new CWmiSession;  // COM on this thread, as the monitor's routine expects
    const bool deleted = DeleteDuplicatePrinters(serial, deviceClass, u"");
    TRACE_INFO(u"RemoveQueuesOfOtherKind: attempt %d for %s: %s", attempt, serial.c_str(),
               deleted ? u"deleted" : u"nothing deleted");
    if (deleted) {
      // The set is sorted, so with several queues this is the name that sorts first.
      oldName = *names.begin();
      // While a queue still opens, its keys and devices are not touched here; the call gives up
      // instead, with oldName already set.
      if (!WaitForQueuesToVanish(names)) {
        delete session;
        return false;
      }
      Sleep(kAttemptPauseMs);
      DeleteMatchingSubkeys(kPrintersKey,
                            ByName([&](const std::u16string& n) { return IsPrinterKeyOfQueue(names, n); }));
      // Three passes with a pause between them, so devices still present after one pass are tried
      // again in the next.
      for (int pass = 1; pass <= kDevicePasses; ++pass) {
        TRACE_INFO("RemoveQueuesOfOtherKind: device pass %d", pass);
        RemoveDevicesOfDeletedQueues(serial, names, deviceClass);
        if (pass < kDevicePasses) Sleep(kAttemptPauseMs);
      }
      delete session;
      break;
    }
    // No pause follows the last attempt: three attempts wait twice.
    if (attempt < attempts) Sleep(kAttemptPauseMs);
    delete session;
  }
  // The keys of queues that are still there (not deleted in any attempt), and of the ports such
  // queues still print to, stay: they are not left-overs, and without them those queues could no
  // longer be told apart.
  std::set<std::u16string> liveQueues, livePorts;
  QueuesInUse(liveQueues, livePorts);
  for (const std::u16string& q : liveQueues) names.erase(q);
  for (const std::u16string& p : livePorts) ports.erase(p);
  // Runs also when no attempt deleted anything. If "A" and "B" were recorded and "B" still exists,
  // the keys of "A" alone are removed.
  DeleteMatchingSubkeys(kPrintersKey, ByName([&](const std::u16string& n) { return IsPrinterKeyOfQueue(names, n); }));
  for (const char16_t* key : {kTcpPortsKey, kUsbMonitorPortsKey})
    DeleteMatchingSubkeys(key, ByName([&](const std::u16string& n) { return IsRecordedProductPort(ports, n); }));
  // The keys of recorded USB ports are not deleted but marked with DisableProxy = 1.
  SetDwordOnMatchingSubkeys(kUsbMonitorPortsKey, u"DisableProxy", 1,
                            ByName([&](const std::u16string& n) { return IsRecordedUsbPort(ports, n); }));
  // The result rests on a new search and not on the outcome of the single steps above.
  if (!GetPrintersOfOtherKind(serial, deviceClass).empty()) {
    TRACE_ERROR(u"RemoveQueuesOfOtherKind: queues of the other kind of %s are left", serial.c_str());
    return false;
  }
  return true;
}
