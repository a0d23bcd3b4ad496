// The language monitor's entry points and the port context behind every port handle the
// spooler holds. The spooler loads the module, calls InitializePrintMonitor2 and then calls the
// port functions of the returned MONITOR2 table for every queue whose port uses this monitor:
// OpenPortEx, the document functions StartDocPort, WritePort and EndDocPort, ReadPort,
// GetPrinterDataFromPort, SendRecvBidiDataFromPort, ClosePort and Shutdown.
//
// Each open port has one PortContext: its document state, its print worker and state tracker,
// its address watcher, and for a USB port the underlying port, the transaction executor and the
// loopback relay. Every table function looks its handle up in the handle registry first, so a
// stray or stale handle is refused with the last error ERROR_INVALID_PARAMETER, and a port is
// torn down only once the calls in flight on it have left.
//
// Locks: a port's lock is never taken while the monitor lock is held, and neither is held while a
// document function waits for the printer (the port lock is released around each such wait; the
// document lock keeps the document calls of one port in order meanwhile). The handle registry has
// a lock of its own, which no other lock is taken under.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "JobStreamIntake.h"
#include "PortAddressWatcher.h"
#include "PortChannel.h"
#include "PrinterStateTracker.h"
#include "SimpleCommServer.h"
#include "TovlMonitor.h"
#include "UsbTransactionExecutor.h"
#include "inc/Vlq07Export.h"
#include "spooler/winsplp.h"

// A port function's failure: sets the last error and returns FALSE.
BOOL Fail(DWORD error);

// The monitor's name under the spooler's monitor key, and its module.
inline constexpr char16_t kLanguageMonitorName[] = u"VLQ Language Monitor";
inline constexpr char16_t kLanguageMonitorModule[] = u"vlq07mon.dll";

// "ILM" as a little-endian number: a live port context; its inverse once released.
inline constexpr DWORD kPortContextSignature = 0x004D4C49;
inline constexpr DWORD kReleasedPortContextSignature = ~kPortContextSignature;
// "ILMH": the monitor handle. It differs from the port context's, so that neither is taken for
// the other.
inline constexpr DWORD kMonitorHandleSignature = 0x484D4C49;

// The longest port name, with its terminator.
inline constexpr std::size_t kMaxPortNameUnits = 247;

// Port kinds of ClassifyPortName.
inline constexpr int kPortKindOther = 0;
inline constexpr int kPortKindUsb = 1;
inline constexpr int kPortKindDriver = 2;

// State flags of a port context. Bits 0 and 1 are the job stream's (CJobStreamIntake).
inline constexpr DWORD kPortFileFlag = 0x4;
inline constexpr DWORD kPortDocumentOpenFlag = 0x8;
inline constexpr DWORD kPortPrinterFlag = 0x10;

struct MonitorHandle {
  DWORD signature;
  PMONITORINIT monitorInit;
};

struct PortContext;

// The port's printer side as the job stream sees it: cards go into job pipes and the print
// worker's queue; aborts and raw jobs go to the worker and the tracker.
class CPortJobTarget : public IJobStreamTarget {
 public:
  explicit CPortJobTarget(PortContext& port) : port_(port) {}
  bool BeginCard(const FilterpipelineData& record) override;
  bool WriteCardData(const std::uint8_t* data, std::size_t size) override;
  void QueueCard() override;
  void AbortJob() override;
  void StartRawJob(std::string_view line) override;
  void EndRawJob(std::string_view line) override;

 private:
  PortContext& port_;
};

struct PortContext {
  PortContext();
  ~PortContext();
  PortContext(const PortContext&) = delete;
  PortContext& operator=(const PortContext&) = delete;

  DWORD signature = 0;
  DWORD size = 0;
  PortContext* next = nullptr;
  WCHAR* portName = nullptr;  // the name stored at the end of this block
  std::atomic<DWORD> stateFlags{0};
  std::u16string printerName;
  HANDLE passThroughPrinter = nullptr;
  DWORD windowsJobId = 0;
  DWORD passDocument = 0;
  bool rawJobStarted = false;  // this document started a raw printer job ("VLQ_JS")
  // This document handed a card to the print worker, whose printer job ends its Windows job. (A
  // raw printer job's entries carry no Windows job.)
  bool documentQueuedCard = false;
  CPortJobTarget jobTarget;
  CJobStreamIntake jobStream;
  CTovlMonitor printWorker;
  bool printWorkerStarted = false;
  CPrinterStateTracker stateTracker;
  bool stateTrackerStarted = false;
  std::unique_ptr<CPortAddressWatcher> addressWatcher;
  QueuedJob currentCard;
  std::mutex portLock;
  std::mutex documentLock;
  MonitorHandle* monitor = nullptr;
  std::u16string portNameCopy;
  int portKind = kPortKindOther;
  // The underlying port, monitor and table, shared with the port channel.
  std::shared_ptr<UsbPortState> underlying;
  std::shared_ptr<CUsbTransactionExecutor> executor;
  std::unique_ptr<CSimpleCommServer> relay;
  std::mutex relayLock;
  // Set when the port is being closed: the document functions' waits end.
  HANDLE closeEvent = nullptr;
  // While a document function holds the port lock: that hold, so that its waits can release it.
  std::unique_lock<std::mutex>* heldPortLock = nullptr;

  // State bits of the document and the port together.
  DWORD StateBits() const { return stateFlags.load() | jobStream.StateBits(); }
};

// The module's single export.
extern "C" VLQ07_EXPORT LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

// Operations on port contexts, for the table functions and the other parts of the monitor.
bool IsValidPortContext(const PortContext* context);
int ClassifyPortName(const WCHAR* portName);
bool IsPrinterPort(const WCHAR* portName);
bool IsPassThroughPrinter(const PortContext* context);
bool IsPortContextBusy(PortContext* context);
void EnsureLoopbackRelay(PortContext* context);
void CloseUnderlyingPort(PortContext* context, const char* caller);

// The document functions and their steps.
BOOL StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
BOOL WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL EndDocPort(HANDLE hPort);
BOOL AbortPortJob(PortContext* context);
void WaitForTrackerIdle(PortContext* context);
void StartWindowsJobCleanup(PortContext* context);
void RemoveFinishedWindowsJob(const std::u16string& printerName, DWORD windowsJobId, HANDLE stopEvent);
// Closes both ends of a card's job pipe that was not handed to the print worker.
void CloseCardPipe(QueuedJob& card);
// Ends the job-cleanup threads still running (at Shutdown, before the module may be unloaded).
void EndWindowsJobCleanups();

// A copy of the text on the process heap (HeapFree-able with std::free here); null for null.
WCHAR* DuplicateHeapString(const WCHAR* text);

class PortCall;
// The open port of that name (exact, case-sensitive), held as a table call holds its port: found
// under the monitor lock, and not torn down until the hold ends; null when no such port is open or
// it is being closed.
std::unique_ptr<PortCall> PinPortByName(std::u16string_view portName);

// Holds a port handle for one table call: the handle is looked up in the handle registry, and the
// context is not torn down until the hold ends. Empty for a handle that is not a live port.
class PortCall {
 public:
  explicit PortCall(HANDLE handle);
  ~PortCall();
  PortCall(const PortCall&) = delete;
  PortCall& operator=(const PortCall&) = delete;
  explicit operator bool() const { return context_ != nullptr; }
  PortContext* operator->() const { return context_; }
  PortContext* get() const { return context_; }

 private:
  PortContext* context_ = nullptr;
  std::uint64_t id_ = 0;
};
