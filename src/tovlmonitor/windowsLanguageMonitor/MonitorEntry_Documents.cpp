// The document functions of a port: StartDocPort, WritePort and EndDocPort, and what they do
// for the spool stream: cards into job pipes and the print worker's queue, raw jobs started and
// ended by command lines, pass-through to a printer connection, and the removal of finished
// Windows jobs.
#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "MonitorEntry.h"
#include "common/RestartNetworkAdapter.h"
#include "common/files/DebugFile.h"
#include "common/files/DriverFiles.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/Pipe.h"
#include "win32/Wait.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

constexpr DWORD kStartWaitStepMs = 5000;
constexpr DWORD kCleanupRoundMs = 5000;
constexpr int kCleanupRounds = 7;

// Waits `ms` of the platform clock; false when the port is being closed.
bool WaitStep(PortContext& port, DWORD ms) { return WaitForSingleObject(port.closeEvent, ms) == WAIT_TIMEOUT; }

// Runs a wait with the port lock released, when the calling document function holds it.
template <class Wait>
void WithoutPortLock(PortContext& port, Wait&& wait) {
  std::unique_lock<std::mutex>* held = port.heldPortLock;
  bool release = held && held->owns_lock();
  if (release) held->unlock();
  wait();
  if (release) held->lock();
}

// Holds the port's document lock and port lock for a document function.
class DocumentHold {
 public:
  explicit DocumentHold(PortContext& port) : port_(port), document_(port.documentLock), lock_(port.portLock) {
    port_.heldPortLock = &lock_;
  }
  ~DocumentHold() { port_.heldPortLock = nullptr; }
  DocumentHold(const DocumentHold&) = delete;
  DocumentHold& operator=(const DocumentHold&) = delete;

 private:
  PortContext& port_;
  std::lock_guard<std::mutex> document_;
  std::unique_lock<std::mutex> lock_;
};

// The per-job card counter of the debug file names, shared by every port.
DWORD NextDebugCardNumber(DWORD windowsJobId) {
  static std::mutex lock;
  static DWORD lastJob = 0;
  static DWORD counter = 0;
  std::lock_guard hold(lock);
  if (windowsJobId != lastJob || counter == 0) {
    lastJob = windowsJobId;
    counter = 0;
  }
  return ++counter;
}

}  // namespace

void CloseCardPipe(QueuedJob& card) {
  if (card.readHandle) CloseHandle(card.readHandle);
  if (card.writeHandle) CloseHandle(card.writeHandle);
  card.readHandle = nullptr;
  card.writeHandle = nullptr;
}

namespace {

void ClosePassThroughPrinter(PortContext& port) {
  if (!port.passThroughPrinter) return;
  if (!EndDocPrinter(port.passThroughPrinter))
    TRACE_WARNING("EndDocPrinter on %s failed: %u", win32::Utf16ToUtf8(port.portNameCopy).c_str(), GetLastError());
  ClosePrinter(port.passThroughPrinter);
  port.passThroughPrinter = nullptr;
}

// The job-cleanup threads of the module: tracked, so that Shutdown can end them before the
// spooler unloads the module.
struct CleanupThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
struct CleanupThreads {
  std::mutex lock;
  std::list<CleanupThread> threads;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // When the module unloads: ends the threads Shutdown did not (there are none after it).
  ~CleanupThreads() {
    if (stop) SetEvent(stop);
    for (CleanupThread& t : threads)
      if (t.thread.joinable()) t.thread.join();
    if (stop) CloseHandle(stop);
  }
};
CleanupThreads& Cleanups() {
  static CleanupThreads cleanups;
  return cleanups;
}

}  // namespace

bool CPortJobTarget::BeginCard(const FilterpipelineData& record) {
  QueuedJob& card = port_.currentCard;
  CloseCardPipe(card);
  if (port_.printWorker.FilesOnDisk()) {
    DWORD number = NextDebugCardNumber(port_.windowsJobId);
    std::string name = MakeDebugFileName(win32::Utf16ToUtf8(port_.printerName), port_.windowsJobId,
                                         static_cast<std::int32_t>(number), record.cardSide != 0) +
                       "PrefixData.xml";
    WriteFilterPrefixDocument(record, win32::Utf8ToUtf16(kDebugFolder + "\\" + name));
  }
  card = QueuedJobFromRecord(record);
  card.windowsJobId = port_.windowsJobId;
  if (!CreatePipe(&card.readHandle, &card.writeHandle, nullptr, record.zipFileSize)) {
    TRACE_ERROR("CreatePipe for a zip of %u bytes failed: %u", record.zipFileSize, GetLastError());
    card.readHandle = card.writeHandle = nullptr;
    return false;
  }
  return true;
}

bool CPortJobTarget::WriteCardData(const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(port_.currentCard.writeHandle, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    TRACE_ERROR("writing %zu zip bytes to the job pipe failed: %u", size, GetLastError());
    return false;
  }
  return true;
}

void CPortJobTarget::QueueCard() {
  // While the printer is behind, the spooler's write waits here (the port lock released) rather
  // than the cards piling up in memory; closing the port releases it.
  WithoutPortLock(port_, [&] { port_.printWorker.WaitForQueueRoom(port_.closeEvent); });
  // The print worker reads the pipe and closes both of its handles.
  port_.printWorker.QueueJob(port_.currentCard);
  port_.printWorker.SignalJobQueued();
  port_.documentQueuedCard = true;
  port_.currentCard.readHandle = nullptr;
  port_.currentCard.writeHandle = nullptr;
}

void CPortJobTarget::AbortJob() {
  AbortPortJob(&port_);
  CloseCardPipe(port_.currentCard);
}

void CPortJobTarget::StartRawJob(std::string_view) {
  WithoutPortLock(port_, [&] {
    while (!port_.stateTracker.CanStartJob()) {
      TRACE_INFO("VLQ_JS: the printer cannot take a new job yet");
      if (!WaitStep(port_, kStartWaitStepMs)) return;
    }
  });
  if (WaitForSingleObject(port_.closeEvent, 0) == WAIT_OBJECT_0) return;
  port_.printWorker.SetJobStarted(true);
  port_.rawJobStarted = true;
  WithoutPortLock(port_, [&] {
    port_.printWorker.StartJob(true, false, port_.stateTracker.notifiesCompletion, "1", "Default", "");
  });
  port_.stateTracker.SetActivePrinterJob(port_.printWorker.PrinterJobId());
}

void CPortJobTarget::EndRawJob(std::string_view) {
  WithoutPortLock(port_, [&] { port_.printWorker.WaitForJobEnd(); });
  port_.printWorker.SetJobStarted(false);
  port_.rawJobStarted = false;
  port_.stateTracker.FlagPrinterJob(port_.windowsJobId);
}

BOOL AbortPortJob(PortContext* context) {
  if (!context || context->signature != kPortContextSignature) return FALSE;
  TRACE_WARNING("AbortPortJob: printer %s, Windows job %u, zip %u of %u bytes",
                win32::Utf16ToUtf8(context->printerName).c_str(), context->windowsJobId,
                context->jobStream.ZipBytesWritten(), context->jobStream.ZipSize());
  if (!context->stateTrackerStarted) return TRUE;
  context->stateTracker.FlagPrinterJob(context->windowsJobId);
  // The document's own printer jobs are cancelled: the open entries of its Windows job.
  std::vector<std::uint32_t> printerJobs;
  if (context->stateTracker.jobList) {
    for (const JobEntry& entry : context->stateTracker.jobList->Snapshot())
      if (entry.windowsJobId == context->windowsJobId && !IsFinalResult(entry.result))
        printerJobs.push_back(entry.printerJobId);
  }
  WithoutPortLock(*context, [&] {
    for (std::uint32_t printerJob : printerJobs) {
      TRACE_INFO("AbortPortJob: cancelling printer job %u", printerJob);
      context->stateTracker.SendUserAction(printerJob, 100, "");
    }
  });
  // The print worker drops what it holds of the document's card: a side printed into a printer
  // job that no further side will end.
  if (context->printWorkerStarted) context->printWorker.QueueDocumentAbort(context->windowsJobId);
  if (context->rawJobStarted) {
    context->printWorker.SetJobStarted(false);
    context->rawJobStarted = false;
  }
  return TRUE;
}

void WaitForTrackerIdle(PortContext* context) {
  PortContext& port = *context;
  WithoutPortLock(port, [&] {
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < 5000 && port.stateTracker.CountPendingJobs() == 0) {
      TRACE_INFO("pooled printer %s: waiting for its job entries", win32::Utf16ToUtf8(port.printerName).c_str());
      if (!WaitStep(port, 1000)) return;
    }
    while (port.stateTracker.HasJobInProgress()) {
      TRACE_INFO("pooled printer %s: a job is in progress", win32::Utf16ToUtf8(port.printerName).c_str());
      if (!WaitStep(port, 1000)) return;
    }
    while (port.stateTracker.CountPendingJobs() != 0) {
      TRACE_INFO("pooled printer %s: job entries pending", win32::Utf16ToUtf8(port.printerName).c_str());
      if (!WaitStep(port, 500)) return;
    }
  });
}

void RemoveFinishedWindowsJob(const std::u16string& printerName, DWORD windowsJobId, HANDLE stopEvent) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName.c_str(), &printer, nullptr)) {
    TRACE_ERROR("job cleanup: OpenPrinterW %s failed: %u", win32::Utf16ToUtf8(printerName).c_str(), GetLastError());
    return;
  }
  for (int round = 0; round < kCleanupRounds; ++round) {
    if (WaitForSingleObject(stopEvent, kCleanupRoundMs) != WAIT_TIMEOUT) break;
    DWORD needed = 0;
    if (!GetJobW(printer, windowsJobId, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      TRACE_WARNING("job cleanup: GetJobW %u failed: %u", windowsJobId, GetLastError());
      break;
    }
    std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(JOB_INFO_2W)));
    if (!GetJobW(printer, windowsJobId, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) continue;
    const auto* job = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
    if (job->Status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) {
      SetJobW(printer, windowsJobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
      SetJobW(printer, windowsJobId, 0, nullptr, JOB_CONTROL_DELETE);
      TRACE_INFO("job cleanup: Windows job %u of %s removed", windowsJobId, win32::Utf16ToUtf8(printerName).c_str());
      break;
    }
  }
  ClosePrinter(printer);
}

void StartWindowsJobCleanup(PortContext* context) {
  CleanupThreads& cleanups = Cleanups();
  std::lock_guard lock(cleanups.lock);
  cleanups.threads.remove_if([](CleanupThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([printer = context->printerName, job = context->windowsJobId, stop = cleanups.stop, done] {
      RemoveFinishedWindowsJob(printer, job, stop);
      done->store(true);
    });
    cleanups.threads.push_back({std::move(thread), done});
  } catch (const std::exception& e) {
    TRACE_ERROR("job cleanup thread not started: %s", e.what());
  }
}

void EndWindowsJobCleanups() {
  CleanupThreads& cleanups = Cleanups();
  std::list<CleanupThread> threads;
  {
    std::lock_guard lock(cleanups.lock);
    threads.swap(cleanups.threads);
    SetEvent(cleanups.stop);
  }
  for (CleanupThread& t : threads) t.thread.join();
  std::lock_guard lock(cleanups.lock);
  ResetEvent(cleanups.stop);
}

BOOL StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  PortCall call(hPort);
  if (!call) {
    TRACE_ERROR("StartDocPort: not a port handle");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PortContext& port = *call.get();
  try {
    RestartNetworkAdapter recovery(port.closeEvent);
    recovery.EnableAllNetworkAdapters();
  } catch (const std::exception& e) {
    TRACE_ERROR("StartDocPort: network adapter recovery failed: %s", e.what());
  } catch (...) {
    TRACE_ERROR("StartDocPort: network adapter recovery failed");
  }
  if (port.stateFlags.load() & kPortDocumentOpenFlag) return TRUE;
  DocumentHold hold(port);
  WriteLogLine("        StartDocPort");
  const bool passThrough = IsPassThroughPrinter(&port);
  port.stateFlags |= kPortDocumentOpenFlag;
  port.windowsJobId = JobId;
  port.documentQueuedCard = false;
  port.jobStream.StartDocument();
  if (pPrinterName && lstrcmpiW(pPrinterName, port.printerName.c_str()) != 0) {
    TRACE_INFO("StartDocPort: printer %s is now %s", win32::Utf16ToUtf8(port.printerName).c_str(),
               win32::Utf16ToUtf8(pPrinterName).c_str());
    port.printerName = pPrinterName;
    if (port.stateTrackerStarted) port.stateTracker.PrinterChangeEvent(port.printerName);
    if (port.printWorkerStarted) port.printWorker.DeleteUserPrinterKey(port.printerName);
  }
  port.passDocument = 0;
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  if (doc && doc->pDocName && doc->pDatatype && std::u16string_view(doc->pDocName) == u"My Document" &&
      std::u16string_view(doc->pDatatype) == u"XPS_PASS")
    port.passDocument = 1;
  if (passThrough) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(port.portNameCopy.c_str(), &port.passThroughPrinter, &defaults)) {
      TRACE_ERROR("StartDocPort: OpenPrinterW %s failed: %u", win32::Utf16ToUtf8(port.portNameCopy).c_str(),
                  GetLastError());
      port.passThroughPrinter = nullptr;
    } else if (!StartDocPrinterW(port.passThroughPrinter, Level, pDocInfo)) {
      TRACE_ERROR("StartDocPort: StartDocPrinterW on %s failed: %u", win32::Utf16ToUtf8(port.portNameCopy).c_str(),
                  GetLastError());
    }
  }
  TRACE_INFO("StartDocPort SUCCESS: printer %s, port %s, Windows job %u", win32::Utf16ToUtf8(port.printerName).c_str(),
             win32::Utf16ToUtf8(port.portNameCopy).c_str(), JobId);
  return TRUE;
}

BOOL WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  PortCall call(hPort);
  if (!call || !pcbWritten) {
    TRACE_ERROR("WritePort: not a port handle");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PortContext& port = *call.get();
  if (port.jobStream.Discarding()) {
    TRACE_VERBOSE("WritePort: %u bytes of an aborted document dropped", cbBuf);
    *pcbWritten = cbBuf;
    return TRUE;
  }
  DocumentHold hold(port);
  const bool passThrough = IsPassThroughPrinter(&port);
  const DWORD flags = port.stateFlags.load();
  if (!(flags & kPortPrinterFlag)) {
    TRACE_VERBOSE("WritePort: %u bytes for the file port %s dropped", cbBuf,
                  win32::Utf16ToUtf8(port.portNameCopy).c_str());
  } else if (!(flags & kPortDocumentOpenFlag)) {
    TRACE_WARNING("WritePort: %u bytes without an open document dropped", cbBuf);
  } else if (passThrough) {
    if (!port.passThroughPrinter) {
      TRACE_WARNING("WritePort: no printer connection for %s: %u bytes dropped",
                    win32::Utf16ToUtf8(port.portNameCopy).c_str(), cbBuf);
    } else {
      // What the connection took is what this port wrote.
      DWORD written = 0;
      BOOL ok = WritePrinter(port.passThroughPrinter, pBuffer, cbBuf, &written);
      *pcbWritten = written;
      if (!ok) {
        DWORD error = GetLastError();
        TRACE_ERROR("WritePort: WritePrinter on %s failed: %u", win32::Utf16ToUtf8(port.portNameCopy).c_str(), error);
        return Fail(error ? error : ERROR_WRITE_FAULT);
      }
      return TRUE;
    }
  } else if (pBuffer) {
    port.jobStream.Write(pBuffer, cbBuf);
  }
  *pcbWritten = cbBuf;
  return TRUE;
}

BOOL EndDocPort(HANDLE hPort) {
  PortCall call(hPort);
  if (!call) {
    TRACE_ERROR("EndDocPort: not a port handle");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PortContext& port = *call.get();
  DocumentHold hold(port);
  if (!(port.stateFlags.load() & kPortDocumentOpenFlag)) return TRUE;
  WriteLogLine("        EndDocPort");
  const DWORD flags = port.stateFlags.load();
  // File and pass-through ports, and pass documents, have their finished Windows job removed
  // (once per document).
  bool cleanup = port.passDocument != 0;
  if ((flags & kPortFileFlag) || IsPassThroughPrinter(&port)) {
    ClosePassThroughPrinter(port);
    port.jobStream.EndDocument();
    cleanup = true;
  } else {
    if (port.jobStream.EndDocument()) {
      AbortPortJob(&port);
      CloseCardPipe(port.currentCard);
    }
    if (port.rawJobStarted) {
      // A raw job that its document did not end ("VLQ_JE") ends with the document.
      TRACE_WARNING("EndDocPort: the raw printer job of Windows job %u ends with its document", port.windowsJobId);
      port.jobTarget.EndRawJob("");
    }
    // A document that handed no card to the print worker (no card at all, or only a raw job's
    // commands) has no printer job whose end would complete its Windows job: it is removed once
    // the print system reports it printed, instead of holding the queue (and the port) until the
    // tracker's watch on idle queues gives up on it.
    if (!port.documentQueuedCard) cleanup = true;
    HANDLE printer = nullptr;
    if (OpenPrinterW(port.printerName.c_str(), &printer, nullptr)) {
      if (IsPrinterPooled(printer)) WaitForTrackerIdle(&port);
      ClosePrinter(printer);
    } else {
      TRACE_ERROR("EndDocPort: OpenPrinterW %s failed: %u", win32::Utf16ToUtf8(port.printerName).c_str(),
                  GetLastError());
    }
  }
  if (cleanup) StartWindowsJobCleanup(&port);
  port.passDocument = 0;
  port.stateFlags &= ~kPortDocumentOpenFlag;
  TRACE_INFO("EndDocPort SUCCESS: printer %s, port %s, Windows job %u", win32::Utf16ToUtf8(port.printerName).c_str(),
             win32::Utf16ToUtf8(port.portNameCopy).c_str(), port.windowsJobId);
  return TRUE;
}
