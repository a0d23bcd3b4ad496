// Seeds ports and queues of the driver in the test's own machine root.
#pragma once

#include <string>

#include "spooler/FakeSpooler.h"
#include "spooler/PortMonitors.h"
#include "win32/Registry.h"

namespace porttest {

// Ends in a backslash so that SetPortValue can append the port name directly to get that port's
// key.
inline const std::u16string kTcpPorts =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

inline void SetPortValue(const std::u16string& port, const std::u16string& name, const std::u16string& value) {
  // The size is in bytes and includes the terminating zero, as REG_SZ needs: a value of three
  // characters is written as (3 + 1) * 2 = 8 bytes.
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, (kTcpPorts + port).c_str(), name.c_str(), REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

inline void AddTcpQueue(const std::u16string& queue, const std::u16string& port, const std::u16string& instance) {
  spooler::AddTcpPort(port, u"", 9100, instance);
  spooler::FakeQueue q;
  q.name = queue;
  q.ports = port;
  q.portMonitor = u"Standard TCP/IP Port";
  spooler::InstallFakeQueue(q);
}

// Unlike AddTcpQueue, leaves the queue's portMonitor at its FakeQueue default.
inline void AddUsbQueue(const std::u16string& queue, const std::u16string& port, const std::u16string& deviceId) {
  spooler::AddUsbPort(port, u"", deviceId);
  spooler::FakeQueue q;
  q.name = queue;
  q.ports = port;
  spooler::InstallFakeQueue(q);
}

inline bool QueueExists(const std::u16string& queue) {
  HANDLE printer = nullptr;
  // The handle is opened only as proof that the queue exists, so it is closed again at once.
  if (!OpenPrinterW(queue.c_str(), &printer, nullptr)) return false;
  ClosePrinter(printer);
  return true;
}

}  // namespace porttest
