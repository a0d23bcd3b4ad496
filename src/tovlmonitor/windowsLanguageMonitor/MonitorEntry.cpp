// The monitor's entry point, its port functions other than the document functions, and the
// port context's life: creation, the objects each kind of port gets, the handle registry and
// teardown.
#include "MonitorEntry.h"

#include "MonitorBidi.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "trace/Trace.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

namespace {

// The monitor lock and the port list.
std::mutex& MonitorLock() {
  // Built on first use, so the lock exists by the time the first entry point asks for it, whatever
  // the order in which the module's other statics are set up.
  static std::mutex lock;
  return lock;
}
// Linked through PortContext::next and guarded by MonitorLock(). A context joins the list in
// CreatePortContext, before RegisterPort makes its handle usable; both happen under one hold of
// the monitor lock in OpenPortEx.
PortContext* g_portList = nullptr;

// The handle registry: every live port context with its calls in flight, and the monitor
// handles handed out.
struct RegistryEntry {
  // Tells apart two contexts that got the same address one after the other: a PortCall remembers
  // the id and lowers the count only of the entry it raised.
  std::uint64_t id = 0;
  int callsInFlight = 0;
  // Set once by ClaimPort and not cleared again; from then on the PortCall constructor refuses the
  // handle, so callsInFlight can only fall.
  bool closing = false;
};
struct HandleRegistry {
  std::mutex lock;
  std::condition_variable changed;
  // Keyed by address, so a handle is looked up by its value and its memory is read only after the
  // entry was found.
  std::unordered_map<const PortContext*, RegistryEntry> ports;
  std::unordered_set<const MonitorHandle*> monitors;
  std::uint64_t nextId = 1;
};
HandleRegistry& Registry() {
  // Shutdown has ended every port thread before the module unloads; the registry goes with it.
  static HandleRegistry registry;
  return registry;
}

std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }
// A null name becomes an empty string, so the trace calls can pass optional spooler arguments
// straight through.
std::string Narrow(const WCHAR* text) { return text ? win32::Utf16ToUtf8(text) : std::string(); }

// The last step of a successful open: until the entry exists, PortCall refuses the context, so no
// table call reaches a port whose threads are still starting.
void RegisterPort(PortContext* context) {
  HandleRegistry& r = Registry();
  std::lock_guard lock(r.lock);
  r.ports[context] = RegistryEntry{r.nextId++, 0, false};
}

// Marks the port as closing (no new call gets it); false when it is not registered or already
// closing, i.e. another thread tears it down.
bool ClaimPort(PortContext* context) {
  // The test and the mark happen under one hold of the lock, so of two threads closing the same
  // port exactly one gets true and goes on to free it.
  HandleRegistry& r = Registry();
  std::lock_guard lock(r.lock);
  auto it = r.ports.find(context);
  if (it == r.ports.end() || it->second.closing) return false;
  it->second.closing = true;
  return true;
}

// Waits until only `ownHolds` calls are in flight on the claimed port, then forgets it.
void RetirePort(PortContext* context, int ownHolds) {
  HandleRegistry& r = Registry();
  std::unique_lock lock(r.lock);
  // ClosePort passes 1 because its own PortCall is counted. With a WritePort still running the
  // count is 2 and the wait goes on; when WritePort leaves it is 1 and the wait ends. Passing 0
  // there would wait for the caller itself forever. Shutdown holds no PortCall and passes 0.
  r.changed.wait(lock, [&] {
    auto it = r.ports.find(context);
    return it == r.ports.end() || it->second.callsInFlight <= ownHolds;
  });
  r.ports.erase(context);
}

// Unlinks the context from the port list; the caller holds the monitor lock.
bool UnlinkLocked(PortContext* context) {
  // Walks the addresses of the links rather than the nodes, so removing the head and removing a
  // later context are the same assignment.
  for (PortContext** link = &g_portList; *link; link = &(*link)->next) {
    if (*link == context) {
      *link = context->next;
      context->next = nullptr;
      return true;
    }
  }
  return false;
}

// The caller holds the monitor lock, and context->next must be null, or the list would run on into
// whatever it points to.
void AppendLocked(PortContext* context) {
  PortContext** link = &g_portList;
  while (*link) link = &(*link)->next;
  *link = context;
}

// Stops the threads of the port: print worker, state tracker, address watcher.
void StopPortThreads(PortContext* context) {
  // The started flags are set right after Start and before WaitUntilRunning, so a thread that
  // failed to come up is stopped too. The worker goes first because it was given pointers to the
  // tracker and the address watcher; the tracker also uses the watcher, which therefore stops
  // last.
  if (context->printWorkerStarted) context->printWorker.Stop();
  if (context->stateTrackerStarted) context->stateTracker.Stop();
  if (context->addressWatcher) context->addressWatcher->StopWatching();
}

// The rest of the teardown once no call is in flight: the executor (its pending transactions
// fail), the relay, the underlying port, the pass-through printer, the memory.
void DestroyPortContext(PortContext* context, const char* caller) {
  if (context->executor) context->executor->Stop();
  // Closes the pipe of a card that was begun but not queued; QueueCard nulls both handles once the
  // print worker owns them, so a queued card is not closed twice here.
  CloseCardPipe(context->currentCard);
  StopLoopbackRelay(context->relayLock, context->relay);
  CloseUnderlyingPort(context, caller);
  {
    // The block ends before the destructor runs, because portLock is a member of the context and
    // must not be held when it is destroyed.
    std::lock_guard lock(context->portLock);
    if (context->passThroughPrinter) {
      ClosePrinter(context->passThroughPrinter);
      context->passThroughPrinter = nullptr;
    }
    context->signature = kReleasedPortContextSignature;
  }
  // The context was built with placement new in a calloc block, so it needs an explicit destructor
  // call followed by free. The free also releases the port name stored behind the struct.
  context->~PortContext();
  std::free(context);
}

// Tears the port down: claimed through the registry, so that only one thread does it.
bool FreePortContext(PortContext* context, const char* caller, int ownHolds) {
  // The order matters: claim, so that no new call enters; wake the waiting document calls; unlink,
  // so that OpenPortEx cannot find the port; stop the threads; wait for the calls to leave; and
  // only then destroy. False means another thread has the port, and the context must not be
  // touched any more.
  if (!ClaimPort(context)) return false;
  TRACE_INFO("%s: freeing port %s of printer %s", caller, Narrow(context->portNameCopy).c_str(),
             Narrow(context->printerName).c_str());
  // The document functions wait on this event between their steps. Without it, RetirePort would
  // have to sit out a call that is waiting for the printer.
  SetEvent(context->closeEvent);
  {
    // Held for the unlinking alone: stopping threads and waiting for calls can take long, and
    // would otherwise block opening or looking up any other port.
    std::lock_guard lock(MonitorLock());
    UnlinkLocked(context);
  }
  StopPortThreads(context);
  RetirePort(context, ownHolds);
  DestroyPortContext(context, caller);
  return true;
}

// Builds the context and, for a USB port, opens the port beneath it. The caller holds the monitor
// lock, as the new context is appended to the list. On failure it returns null with the last error
// set and leaves nothing behind.
PortContext* CreatePortContext(MonitorHandle* monitor, HANDLE underlyingMonitor, LPWSTR portName,
                               LPMONITOR2 underlyingTable) {
  if (!portName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::size_t length = std::char_traits<char16_t>::length(portName);
  // The terminator counts towards the limit of 247, so a name of 246 units passes and one of 247
  // is refused.
  if (length + 1 > kMaxPortNameUnits) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The name lives in the same block, right after the struct: "USB001" adds (6 + 1) * 2 = 14
  // bytes. One free therefore releases both.
  const std::size_t blockSize = sizeof(PortContext) + (length + 1) * sizeof(WCHAR);
  void* block = std::calloc(1, blockSize);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  PortContext* context = nullptr;
  try {
    context = new (block) PortContext;
  } catch (...) {
    std::free(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  context->portName = reinterpret_cast<WCHAR*>(static_cast<char*>(block) + sizeof(PortContext));
  std::memcpy(context->portName, portName, (length + 1) * sizeof(WCHAR));
  context->size = static_cast<DWORD>(blockSize);
  context->signature = kPortContextSignature;
  context->monitor = monitor;
  // These members allocate and can throw. The exception is turned into a last error here, since
  // the caller is the spooler's C interface. The context is not on the list yet, so destroying and
  // freeing it is the whole cleanup.
  try {
    context->portNameCopy = portName;
    context->underlying = std::make_shared<UsbPortState>();
  } catch (...) {
    context->~PortContext();
    std::free(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  context->portKind = ClassifyPortName(portName);
  context->underlying->table = underlyingTable;
  context->underlying->portName = context->portNameCopy;
  if (context->portKind == kPortKindUsb) {
    HANDLE port = nullptr;
    // Success with a null handle counts as a failure as well.
    if (!underlyingTable->pfnOpenPort(underlyingMonitor, portName, &port) || !port) {
      // Read before the trace call and the cleanup, either of which may change the last error. If
      // it is 0, ERROR_INVALID_HANDLE is reported, so a failure never shows up as error 0.
      DWORD error = GetLastError();
      TRACE_ERROR("opening the underlying port %s failed: %u", Narrow(portName).c_str(), error);
      context->~PortContext();
      std::free(block);
      SetLastError(error ? error : ERROR_INVALID_HANDLE);
      return nullptr;
    }
    context->underlying->port = port;
    context->underlying->monitor = underlyingMonitor;
  }
  // Appended last, so the failure exits above have no list entry to undo.
  AppendLocked(context);
  return context;
}

// The body of OpenPortEx for a port not open yet; the caller holds the monitor lock.
BOOL OpenPortContext(MonitorHandle* monitor, HANDLE underlyingMonitor, LPWSTR portName, LPWSTR printerName,
                     PHANDLE handle, LPMONITOR2 underlyingTable) {
  PortContext* context = CreatePortContext(monitor, underlyingMonitor, portName, underlyingTable);
  if (!context) {
    TRACE_ERROR("no port context for %s", Narrow(portName).c_str());
    return FALSE;
  }
  // Undoes an open that got as far as the list but not the registry. No PortCall can hold such a
  // context, so there is nothing to claim or wait for. SetLastError comes last because the
  // teardown calls may overwrite the error.
  auto fail = [&](const char* why, DWORD error) {
    TRACE_ERROR("port %s of printer %s: %s", Narrow(portName).c_str(), Narrow(printerName).c_str(), why);
    // A context whose threads did not start is not kept: a later OpenPortEx tries again.
    UnlinkLocked(context);
    StopPortThreads(context);
    DestroyPortContext(context, "DMonOpenPort");
    SetLastError(error);
    return FALSE;
  };
  if (!printerName) return fail("no printer name", ERROR_INVALID_PARAMETER);
  context->printerName = printerName;

  if (!IsPrinterPort(portName)) {
    // A file port: only the state tracker runs, and nothing is sent to a printer.
    context->stateTracker.Start(context->printerName, "", "", nullptr, nullptr);
    // Set before the wait, so that the failure path stops a tracker that did not report itself
    // running.
    context->stateTrackerStarted = true;
    if (!context->stateTracker.WaitUntilRunning()) return fail("the state tracker did not start", ERROR_GEN_FAILURE);
    context->stateFlags |= kPortFileFlag;
    RegisterPort(context);
    *handle = context;
    return TRUE;
  }

  context->stateFlags |= kPortPrinterFlag;
  // Stays null for a port that is not USB; the worker and the tracker are then started without an
  // executor.
  std::shared_ptr<IUsbTransactionExecutor> executor;
  if (context->portKind == kPortKindUsb) {
    try {
      auto channel = std::make_shared<CPortChannel>(context->underlying);
      channel->SetTimeouts(1000, 30000);
      context->executor = std::make_shared<CUsbTransactionExecutor>(channel, context->portNameCopy);
    } catch (const std::exception& e) {
      return fail(e.what(), ERROR_NOT_ENOUGH_MEMORY);
    }
    executor = context->executor;
    // Must follow the creation of the executor: the one-argument overload does nothing while
    // context->executor is null.
    EnsureLoopbackRelay(context);
  }
  try {
    // Created before the threads start, because both get a raw pointer to it. The context owns it,
    // and it is destroyed only after StopPortThreads.
    context->addressWatcher = std::make_unique<CPortAddressWatcher>(context->portNameCopy);
  } catch (const std::exception& e) {
    return fail(e.what(), ERROR_NOT_ENOUGH_MEMORY);
  }
  // The worker starts before the tracker, whose Start takes the printer address and client id from
  // the worker. The tracker is passed by address here although it is not running yet.
  context->printWorker.Start(context->printerName, monitor ? monitor->monitorInit : nullptr,
                             context->addressWatcher.get(), &context->stateTracker, executor);
  context->printWorkerStarted = true;
  if (!context->printWorker.WaitUntilRunning()) return fail("the print worker did not start", ERROR_GEN_FAILURE);
  // A Windows job ends once the worker has none of its cards left, not at its first card's end.
  context->stateTracker.windowsJobHeld = [context](std::uint32_t id) {
    // The captured raw pointer stays good because StopPortThreads stops the tracker before the
    // context is destroyed. The callback is set before Start, so the tracker's thread does not run
    // without it.
    return context->printWorker.HoldsWindowsJob(id);
  };
  context->stateTracker.Start(context->printerName, context->printWorker.PrinterAddress(),
                              context->printWorker.ClientId(), context->addressWatcher.get(), executor);
  context->stateTrackerStarted = true;
  if (!context->stateTracker.WaitUntilRunning()) return fail("the state tracker did not start", ERROR_GEN_FAILURE);
  context->stateTracker.isPrinterConnection = IsPassThroughPrinter(context);
  RegisterPort(context);
  *handle = context;
  return TRUE;
}

// Returns the context already open under this name, compared without case, or opens a new one. The
// underlying table must provide the five functions checked below, and the monitor handle must be
// one that InitializePrintMonitor2 handed out.
BOOL OpenPortEx(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
                LPMONITOR2 pMonitor2) {
  if (!pPortName || !pHandle) return Fail(ERROR_INVALID_PARAMETER);
  *pHandle = nullptr;
  if (!pMonitor2 || !pMonitor2->pfnOpenPort || !pMonitor2->pfnStartDocPort || !pMonitor2->pfnWritePort ||
      !pMonitor2->pfnReadPort || !pMonitor2->pfnClosePort)
    return Fail(ERROR_INVALID_PRINT_MONITOR);
  auto* monitor = static_cast<MonitorHandle*>(hMonitor);
  {
    // This lock is released before the monitor lock is taken. Elsewhere the registry lock is taken
    // under the monitor lock, and nesting them the other way round here could deadlock.
    HandleRegistry& r = Registry();
    std::lock_guard lock(r.lock);
    if (!r.monitors.count(monitor)) {
      TRACE_ERROR("OpenPortEx with a handle that is not this monitor's");
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  // Held over the search and the whole open, including the start of the threads, so two opens of
  // one name cannot both miss it and build two contexts.
  std::lock_guard lock(MonitorLock());
  BOOL result = FALSE;
  PortContext* found = nullptr;
  for (PortContext* c = g_portList; c; c = c->next)
    if (lstrcmpiW(c->portName, pPortName) == 0) {
      found = c;
      break;
    }
  // The context keeps the printer name of its first open; StartDocPort switches it when a document
  // arrives for another printer.
  if (found) {
    *pHandle = found;
    result = TRUE;
    TRACE_INFO("port %s is open already (busy %s)", Narrow(pPortName).c_str(),
               IsPortContextBusy(found) ? "TRUE" : "FALSE");
  } else {
    result = OpenPortContext(monitor, hMonitorPort, pPortName, pPrinterName, pHandle, pMonitor2);
  }
  TRACE_INFO("OpenPortEx %s: printer %s, port %s", result ? "SUCCESS" : "FAILURE", Narrow(pPrinterName).c_str(),
             Narrow(pPortName).c_str());
  return result;
}

BOOL ClosePort(HANDLE hPort) {
  PortCall call(hPort);
  if (!call) {
    TRACE_ERROR("ClosePort: not a port handle");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A busy port stays open and untouched; the caller gets ERROR_BUSY and may close it later.
  if (IsPortContextBusy(call.get())) {
    TRACE_INFO("ClosePort: port %s is busy", Narrow(call->portNameCopy).c_str());
    return Fail(ERROR_BUSY);
  }
  // The 1 stands for the PortCall above. The context is gone afterwards, yet that hold's
  // destructor is harmless: it uses the address only as a key and finds no entry, or one with
  // another id.
  if (!FreePortContext(call.get(), "DMonClosePort", 1)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

// Nothing is read from the printer: the call succeeds with 0 bytes. Taking and dropping the port
// lock makes it wait for a document function that holds the lock at that moment.
BOOL ReadPort(HANDLE hPort, LPBYTE, DWORD, LPDWORD pcbRead) {
  if (pcbRead) *pcbRead = 0;
  PortCall call(hPort);
  if (!call) return Fail(ERROR_INVALID_PARAMETER);
  { std::lock_guard lock(call->portLock); }
  return TRUE;
}

// Returns no data, just success with 0 bytes; what it does for a USB port is to call for the
// loopback relay.
BOOL GetPrinterDataFromPort(HANDLE hPort, DWORD, LPWSTR pValueName, LPWSTR, DWORD, LPWSTR, DWORD,
                            LPDWORD lpcbReturned) {
  if (lpcbReturned) *lpcbReturned = 0;
  PortCall call(hPort);
  if (!call) return Fail(ERROR_INVALID_PARAMETER);
  EnsureLoopbackRelay(call.get());
  TRACE_INFO("GetPrinterDataFromPort %s: %s", Narrow(call->portNameCopy).c_str(), Narrow(pValueName).c_str());
  return TRUE;
}

// The access bit is not looked at: every caller of these paths binds with user access.
DWORD SendRecvBidiDataFromPort(HANDLE hPort, DWORD, LPCWSTR pAction, PBIDI_REQUEST_CONTAINER pReqData,
                               PBIDI_RESPONSE_CONTAINER* ppResData) {
  // Failures come back as the return value here, not through the last error as in the BOOL
  // functions. The hold lasts until the requests are done.
  PortCall call(hPort);
  if (!call) {
    TRACE_ERROR("SendRecvBidiDataFromPort: not a port handle");
    return ERROR_INVALID_PARAMETER;
  }
  return SendRecvBidiRequests(call.get(), pAction, pReqData, ppResData);
}

void Shutdown(HANDLE hMonitor) {
  auto* monitor = static_cast<MonitorHandle*>(hMonitor);
  {
    HandleRegistry& r = Registry();
    std::lock_guard lock(r.lock);
    // Membership is tested before the signature is read, so an unknown pointer is not
    // dereferenced.
    if (!monitor || !r.monitors.count(monitor) || monitor->signature != kMonitorHandleSignature) {
      TRACE_ERROR("Shutdown with a handle that is not this monitor's");
      return;
    }
  }
  // The ports one at a time: each is freed with the monitor lock released.
  for (;;) {
    PortContext* context = nullptr;
    {
      std::lock_guard lock(MonitorLock());
      // The head is fetched anew each round instead of following next, since a context may be
      // freed as soon as the lock is released. If another thread has claimed it, ClaimPort returns
      // false without reading the context, and the loop yields until that thread has unlinked it.
      context = g_portList;
    }
    if (!context) break;
    if (!FreePortContext(context, "DMonShutdown", 0)) std::this_thread::yield();  // another thread frees it
  }
  // Comes after the ports because EndDocPort starts these threads; once every port is gone, no
  // document call can add another.
  EndWindowsJobCleanups();
  {
    HandleRegistry& r = Registry();
    std::lock_guard lock(r.lock);
    r.monitors.erase(monitor);
  }
  monitor->signature = ~kMonitorHandleSignature;
  std::free(monitor);
  TRACE_INFO("Shutdown: every port is closed");
}

// The table is value-initialized, so entries not assigned here stay null. It is shared by every
// monitor handle and lives as long as the module.
const MONITOR2 kMonitorTable = [] {
  MONITOR2 table{};
  table.cbSize = sizeof(MONITOR2);
  table.pfnOpenPortEx = OpenPortEx;
  table.pfnStartDocPort = StartDocPort;
  table.pfnWritePort = WritePort;
  table.pfnReadPort = ReadPort;
  table.pfnEndDocPort = EndDocPort;
  table.pfnClosePort = ClosePort;
  table.pfnGetPrinterDataFromPort = GetPrinterDataFromPort;
  table.pfnShutdown = Shutdown;
  table.pfnSendRecvBidiDataFromPort = SendRecvBidiDataFromPort;
  return table;
}();

}  // namespace

// jobTarget only stores the reference to this still unfinished object. It is declared before
// jobStream, so it is built by the time jobStream receives it.
PortContext::PortContext() : jobTarget(*this), jobStream(jobTarget) {
  // Manual reset and initially unset: once the port is closing, the event stays set and ends every
  // wait, not just the first.
  closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

PortContext::~PortContext() {
  if (closeEvent) CloseHandle(closeEvent);
}

// Hands out a new monitor handle and the shared table. The handle is registered so that OpenPortEx
// and Shutdown can recognize it, and Shutdown frees it.
extern "C" LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
  std::lock_guard lock(MonitorLock());
  if (!phMonitor) return nullptr;
  *phMonitor = nullptr;
  auto* monitor = static_cast<MonitorHandle*>(std::calloc(1, sizeof(MonitorHandle)));
  if (!monitor) return nullptr;
  monitor->signature = kMonitorHandleSignature;
  monitor->monitorInit = pMonitorInit;
  {
    HandleRegistry& r = Registry();
    std::lock_guard registryLock(r.lock);
    r.monitors.insert(monitor);
  }
  *phMonitor = monitor;
  TRACE_INFO("InitializePrintMonitor2: SUCCESS");
  return const_cast<LPMONITOR2>(&kMonitorTable);
}

std::unique_ptr<PortCall> PinPortByName(std::u16string_view portName) {
  // The registry's lock is taken under the monitor lock here, and no lock under it: a port being
  // freed is either claimed already (the hold is empty) or waits for this hold.
  std::lock_guard lock(MonitorLock());
  for (PortContext* c = g_portList; c; c = c->next) {
    if (c->portNameCopy != portName) continue;
    // The hold can come out empty when the port is already claimed for closing; the search then
    // goes on and may end with null.
    auto held = std::make_unique<PortCall>(c);
    if (*held) return held;
  }
  return nullptr;
}

PortCall::PortCall(HANDLE handle) {
  auto* context = static_cast<PortContext*>(handle);
  HandleRegistry& r = Registry();
  std::lock_guard lock(r.lock);
  auto it = r.ports.find(context);
  // The order of the tests matters: the signature is read only after the registry has shown that
  // the context is alive.
  if (it == r.ports.end() || it->second.closing || context->signature != kPortContextSignature) return;
  ++it->second.callsInFlight;
  id_ = it->second.id;
  context_ = context;
}

PortCall::~PortCall() {
  if (!context_) return;
  HandleRegistry& r = Registry();
  std::lock_guard lock(r.lock);
  auto it = r.ports.find(context_);
  // The entry may be gone, since ClosePort retires the port while its own hold still exists, or
  // may belong to a newer port at the same address; the id rules out lowering that one's count.
  if (it != r.ports.end() && it->second.id == id_) --it->second.callsInFlight;
  r.changed.notify_all();
}

// Takes no hold, so the answer is good only for the moment of the call; code that goes on to use
// the context needs a PortCall.
bool IsValidPortContext(const PortContext* context) {
  HandleRegistry& r = Registry();
  std::lock_guard lock(r.lock);
  return r.ports.count(context) && context->signature == kPortContextSignature;
}

int ClassifyPortName(const WCHAR* portName) {
  if (!portName) return kPortKindOther;
  std::u16string_view name(portName);
  // Tested first and with exact case, anywhere in the name.
  if (name.size() > 4 && name.find(u"VLQ07") != std::u16string_view::npos) return kPortKindDriver;
  // Exactly "USB" in any case plus three digits: "USB001" and "usb012" match, while "USB01" and
  // "USB0001" fall through to kPortKindOther.
  if (name.size() == 6 && win32::EqualIgnoreCaseOrdinal(name.substr(0, 3), u"USB") &&
      std::all_of(name.begin() + 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
    return kPortKindUsb;
  return kPortKindOther;
}

// Everything counts as a printer port unless the name says otherwise, a null name included. After
// case folding "NUL:" and "C:\out\card.XPS" give false, while "nul1" gives true because the null
// port names must match in full.
bool IsPrinterPort(const WCHAR* portName) {
  if (!portName) return true;
  std::u16string name(portName);
  for (char16_t& c : name) c = win32::FoldCase(c);
  auto endsWith = [&](std::u16string_view end) {
    // The size test keeps the subtraction from wrapping around for names shorter than the
    // extension.
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  // Exact names of the null port, and the file kinds by their extension at the end.
  if (name == u"nul" || name == u"nul:" || name == u"nulport") return false;
  return !endsWith(u".xps") && !endsWith(u".zip");
}

bool IsPassThroughPrinter(const PortContext* context) {
  // The file flag is tested first because a file path such as "C:\temp\card.xps" contains
  // backslashes too.
  if (!context || (context->stateFlags.load() & kPortFileFlag)) return false;
  // A backslash marks a printer connection such as "\\server\printer"; StartDocPort then opens the
  // port name itself as a printer.
  return context->portNameCopy.find(u'\\') != std::u16string::npos;
}

// Busy means a raw job has started, a document is open between StartDocPort and EndDocPort, or the
// tracker still has work. The started flags keep a worker or tracker that was never started from
// being asked.
bool IsPortContextBusy(PortContext* context) {
  if (!context) return false;
  if (context->printWorkerStarted && context->printWorker.IsRawJobStarted()) return true;
  if (context->stateFlags.load() & kPortDocumentOpenFlag) return true;
  return context->stateTrackerStarted && context->stateTracker.IsBusy();
}

void EnsureLoopbackRelay(PortContext* context) {
  if (!context || context->portKind != kPortKindUsb || !context->executor) return;
  EnsureLoopbackRelay(context->relayLock, context->relay, context->portNameCopy, context->executor);
}

void CloseUnderlyingPort(PortContext* context, const char* caller) {
  // Drops the context's share of the executor, which also turns later EnsureLoopbackRelay calls on
  // this context into no-ops.
  context->executor.reset();
  if (!context->underlying) return;
  HANDLE port = context->underlying->TakePort();
  if (port && context->underlying->table && context->underlying->table->pfnClosePort) {
    TRACE_INFO("%s: closing the underlying port of printer %s, port %s", caller, Narrow(context->printerName).c_str(),
               Narrow(context->portNameCopy).c_str());
    context->underlying->table->pfnClosePort(port);
  }
  // The state is shared with the port channel, so clearing the table here also takes it from a
  // channel that is still referenced elsewhere.
  context->underlying->table = nullptr;
}
