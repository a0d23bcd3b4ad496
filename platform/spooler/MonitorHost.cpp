/*
 * Loads language monitor modules named in the registry and opens printer ports through them, or
 * straight on the underlying port monitor when no language monitor is given. An open MonitorPort
 * shares ownership of its LanguageMonitor, so the monitor's destructor cannot unload the module
 * while the port exists. Port calls run between Enter and Leave, which count them without holding
 * the lock during the call. Close closes the port, then refuses new calls and waits for that count
 * to reach zero.
 */
#include "spooler/MonitorHost.h"

#include "spooler/SpoolerStore.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

// A missing key, a missing value, a value of another type and one too long for the buffer all give
// the same empty text, which Load takes as no module.
std::u16string ReadText(std::u16string_view keyPath, const char16_t* name) {
  HKEY key = nullptr;
  std::u16string path(keyPath);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  WCHAR buffer[512] = {};
  // Offers one WCHAR less than the zeroed buffer holds, 1022 of 1024 bytes, so the text stays
  // terminated even when the stored value has no null.
  DWORD size = sizeof buffer - sizeof(WCHAR), type = 0;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::u16string(buffer) : std::u16string();
}

}  // namespace

std::u16string MonitorKeyPath(std::u16string_view name) {
  return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + std::u16string(name);
}

DWORD RegisterLanguageMonitor(std::u16string_view name, std::u16string_view module) {
  std::u16string path = MonitorKeyPath(name), value(module);
  // The size is in bytes and counts the terminating null: a module name of 3 characters is stored
  // as (3 + 1) * 2 = 8 bytes.
  return static_cast<DWORD>(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), u"Driver", REG_SZ, value.c_str(),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))));
}

// Assigns out only at the very end, so a failed load leaves the caller's pointer as it was. Each
// early return after the object exists drops its only reference, and the destructor cleans up.
DWORD LanguageMonitor::Load(std::u16string_view name, std::shared_ptr<LanguageMonitor>& out) {
  std::string text = win32::Utf16ToUtf8(name);
  std::u16string module = ReadText(MonitorKeyPath(name), u"Driver");
  if (module.empty()) {
    TRACE_ERROR("monitor %s: no \"Driver\" under its key", text.c_str());
    return ERROR_INVALID_PRINT_MONITOR;
  }
  std::shared_ptr<LanguageMonitor> monitor(new LanguageMonitor);
  monitor->name_ = std::u16string(name);
  monitor->module_ = LoadLibraryW(module.c_str());
  if (!monitor->module_) {
    TRACE_ERROR("monitor %s: module %s does not load (%u)", text.c_str(), win32::Utf16ToUtf8(module).c_str(),
                GetLastError());
    return ERROR_INVALID_PRINT_MONITOR;
  }
  auto entry =
      reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(monitor->module_, "InitializePrintMonitor2"));
  if (!entry) {
    TRACE_ERROR("monitor %s: no InitializePrintMonitor2", text.c_str());
    return ERROR_INVALID_PRINT_MONITOR;  // the destructor unloads the module
  }
  monitor->init_.cbSize = sizeof(MONITORINIT);
  monitor->init_.hSpooler = monitor.get();
  monitor->init_.bLocal = TRUE;
  monitor->init_.pszServerName = nullptr;
  HANDLE handle = nullptr;
  LPMONITOR2 table = entry(&monitor->init_, &handle);
  if (!table || table->cbSize < sizeof(MONITOR2)) {
    TRACE_ERROR("monitor %s: %s table", text.c_str(), table ? "short" : "no");
    return ERROR_INVALID_PRINT_MONITOR;
  }
  // Set only after the size check, so the destructor of a refused monitor skips pfnShutdown, a
  // slot that a short table may not have.
  monitor->table_ = table;
  monitor->handle_ = handle;
  out = std::move(monitor);
  return ERROR_SUCCESS;
}

LanguageMonitor::~LanguageMonitor() { Shutdown(); }

// pfnShutdown must run before FreeLibrary, because its code lives in the module. Afterwards
// Table() gives null, so ports opened through this monitor have to be closed before an explicit
// call.
void LanguageMonitor::Shutdown() {
  std::lock_guard lock(lock_);
  if (shut_) return;
  shut_ = true;
  if (table_ && table_->pfnShutdown) table_->pfnShutdown(handle_);
  table_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

DWORD MonitorPort::Open(std::shared_ptr<LanguageMonitor> monitor, std::u16string_view port, std::u16string_view printer,
                        std::shared_ptr<MonitorPort>& out) {
  PortRecord record;
  if (DWORD e = SpoolerStore::GetPort(port, record)) return e;
  std::shared_ptr<MonitorPort> p(new MonitorPort);
  if (!FindPortMonitor(record.monitor, p->underlying_)) {
    TRACE_ERROR("port %s: no port monitor %s", win32::Utf16ToUtf8(port).c_str(),
                win32::Utf16ToUtf8(record.monitor).c_str());
    return ERROR_INVALID_PRINT_MONITOR;
  }
  p->monitor_ = std::move(monitor);
  // Keeps the spelling of the store, which may differ from the caller's: a port stored as "nul:"
  // can be opened as "NUL:".
  p->port_ = record.name;
  p->printer_ = std::u16string(printer);
  // The open functions take writable text, so they get copies and the members stay unchanged.
  std::u16string portName = p->port_, printerName = p->printer_;
  BOOL ok;
  if (p->monitor_) {
    LPMONITOR2 table = p->monitor_->Table();
    if (!table || !table->pfnOpenPortEx) return ERROR_INVALID_PRINT_MONITOR;
    ok = table->pfnOpenPortEx(p->monitor_->Handle(), p->underlying_.handle, portName.data(), printerName.data(),
                              &p->handle_, p->underlying_.table);
  } else {
    ok = p->underlying_.table->pfnOpenPort(p->underlying_.handle, portName.data(), &p->handle_);
  }
  if (!ok) {
    DWORD e = GetLastError();
    TRACE_ERROR("port %s: open failed (%u)", win32::Utf16ToUtf8(port).c_str(), e);
    // Nothing was opened, so this keeps the destructor from calling pfnClosePort.
    p->closed_ = true;
    // A monitor may fail without setting an error; returning its 0 would look like success while
    // out is still unset.
    return e ? e : ERROR_GEN_FAILURE;
  }
  out = std::move(p);
  return ERROR_SUCCESS;
}

MonitorPort::~MonitorPort() {
  // A retry time of 0 gives one pfnClosePort attempt without a sleep.
  if (!closed_) Close(0);
}

LPMONITOR2 MonitorPort::Table() const { return monitor_ ? monitor_->Table() : underlying_.table; }

// Needs a language monitor: on a direct port the answer is false whatever the underlying table
// holds.
bool MonitorPort::HasBidi() const {
  LPMONITOR2 t = Table();
  return monitor_ && t && t->pfnSendRecvBidiDataFromPort;
}

// The check and the increment share one lock, so a call is either refused or already counted when
// Close starts to wait. Each true result needs exactly one Leave.
bool MonitorPort::Enter() {
  std::lock_guard lock(lock_);
  if (closed_) return false;
  ++inFlight_;
  return true;
}

void MonitorPort::Leave() {
  std::lock_guard lock(lock_);
  if (--inFlight_ == 0) idle_.notify_all();
}

BOOL MonitorPort::StartDoc(std::u16string_view printer, DWORD jobId, const DOC_INFO_1W& doc) {
  if (!Enter()) return FALSE;
  std::u16string name(printer);
  DOC_INFO_1W info = doc;
  BOOL ok = Table()->pfnStartDocPort(handle_, name.data(), jobId, 1, reinterpret_cast<LPBYTE>(&info));
  Leave();
  return ok;
}

// Makes a single call and does not repeat a short write: on TRUE, written may be below size and
// the caller has to send the rest.
BOOL MonitorPort::Write(const BYTE* data, DWORD size, DWORD& written) {
  written = 0;
  if (!Enter()) return FALSE;
  BOOL ok = Table()->pfnWritePort(handle_, const_cast<BYTE*>(data), size, &written);
  Leave();
  return ok;
}

BOOL MonitorPort::EndDoc() {
  if (!Enter()) return FALSE;
  // EndDocPort is optional and its absence counts as success, whereas a missing ReadPort below
  // makes the read fail.
  BOOL ok = Table()->pfnEndDocPort ? Table()->pfnEndDocPort(handle_) : TRUE;
  Leave();
  return ok;
}

BOOL MonitorPort::Read(BYTE* buffer, DWORD size, DWORD& read) {
  read = 0;
  if (!Enter()) return FALSE;
  BOOL ok = Table()->pfnReadPort ? Table()->pfnReadPort(handle_, buffer, size, &read) : FALSE;
  Leave();
  return ok;
}

BOOL MonitorPort::GetPrinterData(std::u16string_view valueName, DWORD controlId, BYTE* out, DWORD outSize,
                                 DWORD& returned) {
  returned = 0;
  if (!Enter()) return FALSE;
  LPMONITOR2 t = Table();
  std::u16string name(valueName);
  BOOL ok = t->pfnGetPrinterDataFromPort
                ? t->pfnGetPrinterDataFromPort(handle_, controlId, name.data(), nullptr, 0,
                                               reinterpret_cast<LPWSTR>(out), outSize, &returned)
                : FALSE;
  Leave();
  return ok;
}

// Returns an error code, not a BOOL like its neighbours: ERROR_NOT_SUPPORTED without a bidi
// function, ERROR_INVALID_HANDLE once closed, else the monitor's own result.
DWORD MonitorPort::SendRecvBidi(DWORD accessBit, std::u16string_view action, const BIDI_REQUEST_CONTAINER* request,
                                PBIDI_RESPONSE_CONTAINER* response) {
  if (!HasBidi()) return ERROR_NOT_SUPPORTED;
  if (!Enter()) return ERROR_INVALID_HANDLE;
  std::u16string act(action);
  DWORD rc = Table()->pfnSendRecvBidiDataFromPort(handle_, accessBit, act.c_str(),
                                                  const_cast<PBIDI_REQUEST_CONTAINER>(request), response);
  Leave();
  return rc;
}

// The deadline is tested only after a failed attempt, so there is at least one. With retryMs 250 a
// busy port is asked at about 0, 100, 200 and 300 ms, then given up. After false, closed_ is still
// clear, so the port takes calls and Close may be called again.
bool MonitorPort::Close(DWORD retryMs) {
  {
    std::lock_guard lock(lock_);
    if (closed_) return true;
  }
  LPMONITOR2 t = Table();
  ULONGLONG deadline = GetTickCount64() + retryMs;
  for (;;) {
    if (!t || t->pfnClosePort(handle_)) break;
    if (GetTickCount64() >= deadline) {
      TRACE_ERROR("port %s stays busy: not closed", win32::Utf16ToUtf8(port_).c_str());
      return false;
    }
    Sleep(100);  // a busy port (a document or a printer job still running): ask again
  }
  std::unique_lock lock(lock_);
  // From here Enter refuses new calls. The wait gives up the lock while it sleeps, which lets
  // Leave count down and wake it.
  closed_ = true;
  // The calls other threads are making still hold the handle until they return.
  idle_.wait(lock, [&] { return inFlight_ == 0; });
  return true;
}

}  // namespace spooler
