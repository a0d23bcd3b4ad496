// The spooler's monitor host: it loads a language monitor (the module named by "Driver" under
// "SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>"), initialises it with
// InitializePrintMonitor2, and opens ports through it over their underlying port monitor
// ("USB Monitor", "Standard TCP/IP Port", "Local Port"). A queue whose driver names no language
// monitor writes straight to the underlying port monitor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "spooler/PortMonitors.h"
#include "spooler/winsplp.h"

namespace spooler {

// The registry key of a monitor: "SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>".
std::u16string MonitorKeyPath(std::u16string_view name);
// Registers a language monitor's module (its "Driver" value), as its installer does.
DWORD RegisterLanguageMonitor(std::u16string_view name, std::u16string_view module);

class LanguageMonitor {
 public:
  // Loads and initialises the monitor. A missing key or module, a module without
  // InitializePrintMonitor2, or a null table or one shorter than MONITOR2 gives
  // ERROR_INVALID_PRINT_MONITOR (nothing stays loaded).
  static DWORD Load(std::u16string_view name, std::shared_ptr<LanguageMonitor>& out);
  ~LanguageMonitor();  // Shutdown, then the module is unloaded
  LanguageMonitor(const LanguageMonitor&) = delete;
  LanguageMonitor& operator=(const LanguageMonitor&) = delete;

  const std::u16string& Name() const { return name_; }
  LPMONITOR2 Table() const { return table_; }
  HANDLE Handle() const { return handle_; }
  // Calls pfnShutdown once and unloads the module; later calls do nothing.
  void Shutdown();

 private:
  LanguageMonitor() = default;
  std::u16string name_;
  HMODULE module_ = nullptr;
  MONITORINIT init_{};  // the monitor keeps a pointer to it
  LPMONITOR2 table_ = nullptr;
  HANDLE handle_ = nullptr;
  std::mutex lock_;
  bool shut_ = false;
};

// One open port of a queue: through its language monitor when it has one, else on the
// underlying port monitor. Every call counts as in flight until it returns, so Close can wait
// for the calls that other threads are making.
class MonitorPort {
 public:
  // Opens the port: OpenPortEx of the language monitor (with the underlying monitor's handle
  // and table), or pfnOpenPort of the underlying monitor.
  static DWORD Open(std::shared_ptr<LanguageMonitor> monitor, std::u16string_view port, std::u16string_view printer,
                    std::shared_ptr<MonitorPort>& out);
  ~MonitorPort();

  const std::u16string& PortName() const { return port_; }
  const std::u16string& PrinterName() const { return printer_; }
  const std::shared_ptr<LanguageMonitor>& Monitor() const { return monitor_; }
  bool HasBidi() const;

  BOOL StartDoc(std::u16string_view printer, DWORD jobId, const DOC_INFO_1W& doc);
  BOOL Write(const BYTE* data, DWORD size, DWORD& written);
  BOOL EndDoc();
  BOOL Read(BYTE* buffer, DWORD size, DWORD& read);
  BOOL GetPrinterData(std::u16string_view valueName, DWORD controlId, BYTE* out, DWORD outSize, DWORD& returned);
  DWORD SendRecvBidi(DWORD accessBit, std::u16string_view action, const BIDI_REQUEST_CONTAINER* request,
                     PBIDI_RESPONSE_CONTAINER* response);

  // ClosePort, tried again while the monitor answers FALSE (a busy port) until `retryMs` of the
  // platform clock have passed; then waits for the calls in flight. True when closed.
  bool Close(DWORD retryMs);
  bool IsClosed() const { return closed_; }

 private:
  MonitorPort() = default;
  LPMONITOR2 Table() const;
  // Marks a call in flight; false once the port is closed.
  bool Enter();
  void Leave();

  std::shared_ptr<LanguageMonitor> monitor_;
  PortMonitor underlying_;
  std::u16string port_;
  std::u16string printer_;
  HANDLE handle_ = nullptr;
  std::mutex lock_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace spooler
