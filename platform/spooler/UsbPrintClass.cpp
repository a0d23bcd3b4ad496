// The USB Monitor's and the spooler's share in a USB printing-class printer: the port made at its
// arrival, and the queue the spooler adds once a driver is on its printing-class node.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace spooler {

namespace {

// Marks that queues are pending, so listing queues reads the machine state only then.
std::string PendingMark() { return win32::MachineFolder("system") + "/pending-queues"; }

}  // namespace

// Finds the USB Monitor port whose registry value "Device Id" equals the given id without regard
// to case, and returns its name. The result is empty when no port matches, and also when the ports
// cannot be listed.
std::u16string UsbPortOfDevice(const std::string& deviceId) {
  std::vector<PortRecord> ports;
  if (SpoolerStore::ListPorts(ports)) return u"";
  for (const PortRecord& p : ports) {
    if (!win32::EqualIgnoreAsciiCase(p.monitor, kUsbMonitor)) continue;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PortKeyPath(kUsbMonitor, p.name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      continue;
    char16_t id[260] = {};
    // One unit less than the buffer is offered: 518 of the 520 bytes. The zeroed last unit thus
    // ends the text even if the stored value has no terminator.
    DWORD size = sizeof id - sizeof(char16_t);
    DWORD type = 0;
    const bool named =
        RegQueryValueExW(key, u"Device Id", nullptr, &type, reinterpret_cast<BYTE*>(id), &size) == ERROR_SUCCESS &&
        type == REG_SZ && sys::EqualNoCase(win32::Utf16ToUtf8(id), deviceId);
    RegCloseKey(key);
    if (named) return p.name;
  }
  return u"";
}

namespace {

// Tries USB001 to USB999 in order and returns the first name GetPort does not find, so a gap left
// by a removed port is used again. Empty when all 999 are taken.
std::u16string FreeUsbPortName() {
  for (int n = 1; n < 1000; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "USB%03d", n);
    PortRecord existing;
    if (SpoolerStore::GetPort(win32::Utf8ToUtf16(name), existing) != ERROR_SUCCESS) return win32::Utf8ToUtf16(name);
  }
  return u"";
}

// With "Model" and "Model (Copy 1)" in the store, the result is "Model (Copy 2)".
std::u16string FreeQueueName(const std::u16string& model) {
  PrinterRecord existing;
  if (SpoolerStore::GetPrinter(model, existing) != ERROR_SUCCESS) return model;
  for (int n = 1;; ++n) {
    const std::u16string name = model + u" (Copy " + win32::Utf8ToUtf16(std::to_string(n)) + u")";
    if (SpoolerStore::GetPrinter(name, existing) != ERROR_SUCCESS) return name;
  }
}

}  // namespace

// Settles the port before plugging the device in. The port is handed back through the reference,
// and it stays in place when PlugDevice fails and ERROR_CANTWRITE is returned.
DWORD PlugUsbPrinter(const sys::DeviceRecord& device, std::u16string& port) {
  port = UsbPortOfDevice(device.instanceId);
  if (port.empty()) {
    port = FreeUsbPortName();
    if (port.empty()) return ERROR_NO_MORE_ITEMS;
    if (DWORD e = AddUsbPort(port, device)) return e;
  } else {
    // The same printer again: its port stays, pointed at where the device is now.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PortKeyPath(kUsbMonitor, port).c_str(), 0, KEY_WRITE, &key) ==
        ERROR_SUCCESS) {
      for (const sys::DeviceInterface& i : device.interfaces) {
        if (!sys::EqualNoCase(i.classGuid, sys::kUsbPrintInterfaceGuid)) continue;
        const std::u16string path = win32::Utf8ToUtf16(i.path);
        // REG_SZ data is sized in bytes with its terminator: a path of 10 units is written as 22
        // bytes.
        RegSetValueExW(key, u"Device Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
      }
      RegCloseKey(key);
    }
  }
  return sys::PlugDevice(device) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Works in two steps: due entries are taken out of the machine state inside one update, then their
// queues are added after that update has ended.
void AddDueUsbQueues() {
  struct stat st {};
  if (::stat(PendingMark().c_str(), &st) != 0) return;
  const ULONGLONG now = GetTickCount64();
  std::vector<sys::PendingQueue> due;
  bool left = false;
  sys::UpdateMachineState([&](sys::MachineState& s) {
    std::vector<sys::PendingQueue> keep;
    // An entry is due from its own tick on: at tick 5000, one with dueTick 5000 is taken and one
    // with 5001 is kept.
    for (const sys::PendingQueue& q : s.pendingQueues) (q.dueTick <= now ? due : keep).push_back(q);
    s.pendingQueues = keep;
    left = !keep.empty();
  });
  // The mark stays while entries wait for a later tick, so the next call looks at them again.
  if (!left) ::remove(PendingMark().c_str());
  for (const sys::PendingQueue& q : due) {
    // Made once: a queue on that port with that driver is there already.
    std::vector<PrinterRecord> printers;
    SpoolerStore::ListPrinters(printers);
    const std::u16string model = win32::Utf8ToUtf16(q.model), port = win32::Utf8ToUtf16(q.port);
    bool there = false;
    // The whole port text is compared, so a pooled queue that lists this port among others does
    // not count as a match.
    for (const PrinterRecord& p : printers) there = there || (p.ports == port && p.driver == model);
    if (there) continue;
    const std::u16string name = FreeQueueName(model);
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(name.c_str());
    info.pPortName = const_cast<LPWSTR>(port.c_str());
    info.pDriverName = const_cast<LPWSTR>(model.c_str());
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_WORK_OFFLINE;  // as Windows leaves it
    // AddPrinterW returns an open handle that is not needed here, so it is closed at once. A
    // failed add leaves the loop running for the remaining entries.
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (h) ClosePrinter(h);
  }
}

// The due tick is the present tick plus the delay held in the machine state: 10000 with a delay of
// 3000 gives 13000. The result tells only whether the state was written.
bool AddUsbQueueLater(const std::u16string& model, const std::u16string& port) {
  const ULONGLONG now = GetTickCount64();
  const bool written = sys::UpdateMachineState([&](sys::MachineState& s) {
    s.pendingQueues.push_back({win32::Utf16ToUtf8(model), win32::Utf16ToUtf8(port), now + s.printQueueDelayMs});
  });
  // Made after the entry: were the mark there first, AddDueUsbQueues could find nothing pending,
  // remove it, and leave the new entry unnoticed.
  if (FILE* f = std::fopen(PendingMark().c_str(), "w")) std::fclose(f);
  return written;
}

}  // namespace spooler
