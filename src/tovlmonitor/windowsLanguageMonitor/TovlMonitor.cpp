// The print worker: its life, its queue and the card path (pipe, package, job boundaries).
#include "TovlMonitor.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "CardPackage.h"
#include "ClientId.h"
#include "IPrintJob.h"
#include "PortAddressWatcher.h"
#include "PrinterStateTracker.h"
#include "TovlLibrary.h"
#include "common/FilterpipelineData.h"
#include "common/files/DebugFile.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "spooler/winsplp.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Files.h"
#include "win32/Format.h"
#include "win32/Handle.h"
#include "win32/IoObject.h"
#include "win32/Pipe.h"
#include "win32/Thread.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

// DrainJobPipe uses these limits. With two retries a silent pipe is given up after about 5 + 2 + 5
// + 2 + 5 = 19 seconds.
constexpr DWORD kPipeIdleMs = 5000;
constexpr DWORD kPipeRetrySleepMs = 2000;
constexpr int kPipeRetries = 2;
constexpr DWORD kPipeRoundMs = 10;

// The bound of 64 keeps the scan inside the field when no terminator is present.
std::u16string TextOf(const WCHAR (&field)[64]) {
  std::size_t n = 0;
  while (n < 64 && field[n]) ++n;
  return std::u16string(field, n);
}

}  // namespace

// Copies the settings of one card side from the filter's record into a queue entry. The pipe
// handles, the Windows job id and the abort flag are not set here, so the caller has to supply
// what applies before queueing the entry.
QueuedJob QueuedJobFromRecord(const FilterpipelineData& record) {
  QueuedJob job;
  job.zipSize = record.zipFileSize;
  job.cardSide = record.cardSide;
  job.twoSided = record.twoSidedCard;
  job.filterError = static_cast<std::uint32_t>(record.filterError);
  job.lastZip = record.isLastZipInJob;
  job.numberOfCopies = record.numberOfCopies;
  job.copyNumber = record.copyNumber;
  std::memcpy(job.clientComputerName, record.clientComputerName, sizeof job.clientComputerName);
  std::memcpy(job.serverComputerName, record.serverComputerName, sizeof job.serverComputerName);
  // The copied names may fill all 64 places. Forcing the last one to zero ends the string, at the
  // price of the 64th character.
  job.clientComputerName[63] = job.serverComputerName[63] = 0;
  job.sharedPrinter = record.sharedPrinter;
  job.inputHopperNumber = static_cast<std::uint32_t>(record.inputHopperNumber);
  job.sendImageOrigin = record.imageOrigin == 1 ? 1 : 0;
  job.defaultImageOrigin = record.imageOriginPageSizeDTC;
  job.securePrinting = record.obscureBlackPanel;
  job.ejectPageValue = record.cardEjectSide;
  job.colorModeValue = record.colorMode;
  job.textOnlyMonochrome = record.kPanelMasked;
  // Print reads these arrays back by index, so the slots are a contract between the two functions:
  // impressValues holds the action, two extra values and three locations, and stationValues two
  // actions, two settings and the debow action.
  job.impressValues[0] = record.impresserAction;
  std::uint32_t extra[2];
  // Copying the bytes avoids reading the reserved area through a pointer of another type, which
  // alignment and aliasing rules would not allow.
  std::memcpy(extra, record.reserved1BC, sizeof extra);
  job.impressValues[1] = extra[0];
  job.impressValues[2] = extra[1];
  job.impressValues[3] = record.impresserLocation1;
  job.impressValues[4] = record.impresserLocation2;
  job.impressValues[5] = record.impresserLocation3;
  job.laminatorImpressSide = record.laminatorimpresserAction;
  job.stationValues[0] = record.station1Action;
  job.stationValues[1] = record.station2Action;
  job.stationValues[2] = record.station1Setting;
  job.stationValues[3] = record.station2Setting;
  job.stationValues[4] = record.laminatorDebowAction;
  job.retransferPassesFront = record.retransferActionPassesFront;
  job.retransferPassesBack = record.retransferActionPassesBack;
  job.debowAfterRetransfer = record.debowActionAfterRetransfer;
  return job;
}

// An auto-reset event, so one SetEvent releases one waiting writer. If it cannot be created,
// WaitForQueueRoom returns instead of waiting.
CTovlMonitor::CTovlMonitor() : m_queueRoomEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CTovlMonitor::~CTovlMonitor() {
  try {
    Stop();
  } catch (...) {}
  // Stop returns early when there is no worker, which leaves the print job held. After a full Stop
  // the pointer is already null and this call does nothing.
  GiveUpPrintJob();
  // Stop leaves a worker that never ran as it is: the job pipes of the cards queued to it are
  // closed here.
  FreeQueue();
  // Closed last because Stop still signals this event.
  if (m_queueRoomEvent) CloseHandle(m_queueRoomEvent);
}

// Resets the state of the monitor and then starts the worker. The thread start comes last because
// PrintThread may run at once and uses the queue, the print job and the lock prepared here.
void CTovlMonitor::Start(const std::u16string& printerName, struct _MONITORINIT* monitorInit,
                         CPortAddressWatcher* watcher, CPrinterStateTracker* tracker,
                         std::shared_ptr<IUsbTransactionExecutor> executor) {
  m_executor = std::move(executor);
  m_running = false;
  m_startNewJob = m_endJob = true;
  m_rawJobStarted = false;
  m_printJob = nullptr;

  m_printerName = printerName;
  m_currentWindowsJobId = 0;
  std::srand(static_cast<unsigned>(win32::UnixTime()));
  // The remainder runs from 0 to 8998, so the first printer job id lies between 1000 and 9998.
  m_printerJobId = static_cast<std::uint32_t>(std::rand() % 8999 + 1000);
  m_cardCounter = 1;
  m_jobCounter = 1;
  m_printerAddress.clear();
  m_jobQueue = std::make_unique<std::list<QueuedJob>>();
  m_tracker = tracker;
  m_hopperText = "1";
  m_lastCardResult = 0;

  GetClientId(m_printerName, m_clientId, true);

  m_watcher = watcher;
  if (m_watcher) {
    // A USB port gets a fixed text in place of a network address. Without a watcher the address
    // stays empty.
    if (m_watcher->IsUsbPort())
      m_printerAddress = "0.0.0.0";
    else
      m_watcher->GetAddress(m_printerAddress);
  }
  m_monitorInit = monitorInit;

  const DWORD attributes = GetFileAttributesW(kDebugFolderW.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so a missing folder
  // would pass the second test if the first were left out.
  m_debugFolderPresent = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  m_filesOnDisk = m_debugFolderPresent && IsWriteFilesOnDiskEnabled(m_printerName);

  CreatePrintJob();
  m_jobLock.Open("");
  TRACE_INFO(u"CTovlMonitor::Start: %s, address %s, printer job id %u, files on disk %d", m_printerName.c_str(),
             win32::Utf8ToUtf16(m_printerAddress).c_str(), m_printerJobId.load(), m_filesOnDisk ? 1 : 0);

  if (CWorkerThread::Start(&CTovlMonitor::PrintThread) && m_thread)
    SetThreadPriority(m_thread, THREAD_PRIORITY_HIGHEST);
}

// Sets up the queue, the lock and the printer's identity without starting a worker. The print job
// is kept without AddRef and released by GiveUpPrintJob, so the caller hands over a reference.
void CTovlMonitor::PrepareForRequests(const std::u16string& printerName, CPrinterStateTracker* tracker,
                                      IPrintJob* printJob, const std::string& clientId) {
  m_printerName = printerName;
  m_tracker = tracker;
  m_printJob = printJob;
  m_clientId = clientId;
  // An address, so that the printer counts as reachable; the print job object never uses it.
  m_printerAddress = "127.0.0.1";
  m_printerJobId = 1000;
  m_jobQueue = std::make_unique<std::list<QueuedJob>>();
  m_jobLock.Open("");
}

void CTovlMonitor::GiveUpPrintJob() {
  if (!m_printJob) return;
  IPrintJob* job = m_printJob;
  // Cleared before the calls below, so that a further call finds nothing left to release.
  m_printJob = nullptr;
  job->Disconnect();
  job->Release();
}

// The queue owns the pipe handles of its entries, so they are closed before the list goes.
// Afterwards the null pointer stands for "no queue": waiting writers return, ProcessQueue ends its
// pass, and QueueJob makes a new list.
void CTovlMonitor::FreeQueue() {
  WorkerLockHold hold(*this);
  if (!m_jobQueue) return;
  for (QueuedJob& job : *m_jobQueue) {
    if (job.readHandle) CloseHandle(job.readHandle);
    if (job.writeHandle) CloseHandle(job.writeHandle);
  }
  m_jobQueue.reset();
}

// The order matters: the worker is stopped before the print job is released and the queue freed,
// because Print and ProcessQueue use both. Exceptions end here, so a caller sees none.
void CTovlMonitor::Stop() {
  TRACE_INFO(u"CTovlMonitor::Stop: %s", m_printerName.c_str());
  try {
    if (!IsRunning() && !m_thread) return;
    CWorkerThread::Stop();
    // Wakes a writer in WaitForQueueRoom, which then looks at the state again without sitting out
    // its one-second wait.
    if (m_queueRoomEvent) SetEvent(m_queueRoomEvent);
    {
      m_jobLock.Lock();
      GiveUpPrintJob();
      m_jobLock.Unlock();
    }
    m_jobLock.Close();
    FreeQueue();
  } catch (...) {
    TRACE_ERROR("CTovlMonitor::Stop: exception dropped");
  }
}

// Stores a copy of the entry, and with it the duty to close its pipe handles. It neither checks
// the queue limit nor wakes the worker; those steps belong to WaitForQueueRoom and
// SignalJobQueued.
bool CTovlMonitor::QueueJob(const QueuedJob& job) {
  WorkerLockHold hold(*this);
  if (!m_jobQueue) m_jobQueue = std::make_unique<std::list<QueuedJob>>();
  m_jobQueue->push_back(job);
  return true;
}

// Returning is no promise of room: the wait also ends when the queue is gone, the worker does not
// run, the cancel event is set or the wait fails. No place is reserved either.
void CTovlMonitor::WaitForQueueRoom(HANDLE cancelEvent) {
  // Rechecked once a second besides the wake-ups, so that a worker that has ended releases the
  // writer even when it set no event on its way out.
  constexpr DWORD kRecheckMs = 1000;
  for (;;) {
    {
      // The lock is held for the count alone. Holding it during the wait would keep the worker
      // from removing the entry the writer is waiting for.
      WorkerLockHold hold(*this);
      if (!m_jobQueue) return;
      std::size_t sides = 0;
      for (const QueuedJob& job : *m_jobQueue)
        if (!job.abortsDocument) ++sides;
      // Abort markers carry no card side and are left out of the count, so they cannot use up the
      // room for cards.
      if (sides < kMaxQueuedCardSides) return;
    }
    if (!IsRunning() || !m_queueRoomEvent) return;
    const HANDLE handles[2] = {m_queueRoomEvent, cancelEvent};
    const DWORD result = WaitForMultipleObjects(cancelEvent ? 2 : 1, handles, FALSE, kRecheckMs);
    // A timeout or the room event leads back to the count. Index 1 can be reported only if a
    // cancel event was passed, since otherwise a single handle is waited on.
    if (result == WAIT_OBJECT_0 + 1 || result == WAIT_FAILED) return;
  }
}

// On false the entry stays in the queue; this call removes nothing.
bool CTovlMonitor::SignalJobQueued() {
  if (!IsRunning()) {
    TRACE_ERROR(u"CTovlMonitor::SignalJobQueued: the worker of %s does not run", m_printerName.c_str());
    return false;
  }
  SignalWork();
  return true;
}

// A card being printed counts as held as well, because ProcessQueue removes its entry only after
// Print has returned.
bool CTovlMonitor::HoldsWindowsJob(std::uint32_t windowsJobId) {
  WorkerLockHold hold(*this);
  if (!m_jobQueue) return false;
  for (const QueuedJob& job : *m_jobQueue)
    if (!job.abortsDocument && job.windowsJobId == windowsJobId) return true;
  return false;
}

// The abort travels through the queue like a card, so the worker handles the sides queued before
// it first and meets the marker in its proper place.
void CTovlMonitor::QueueDocumentAbort(std::uint32_t windowsJobId) {
  QueuedJob marker;
  marker.windowsJobId = windowsJobId;
  marker.abortsDocument = true;
  QueueJob(marker);
  SignalJobQueued();
}

void CTovlMonitor::DropAbortedCard(std::uint32_t windowsJobId) {
  // A marker for a document other than the one whose card was printed last has nothing to undo
  // here.
  if (windowsJobId != m_currentWindowsJobId) return;
  // True after, say, the front of a two-sided card came with last = 0 and its back has not
  // arrived.
  if (m_cardInProgress) {
    TRACE_WARNING("CTovlMonitor: the document of Windows job %u was aborted inside a card: the card is given up",
                  windowsJobId);
    m_cardInProgress = false;
    m_firstOfCard = true;
    m_lastCardResult = 504;
    // Noted before AbandonCardJob deals with the open job; the user gets a message only if a
    // printer job had been opened for the card.
    const bool jobOpen = m_cardJobOpen;
    AbandonCardJob();
    if (jobOpen) QueueUserMessage(504, static_cast<std::int32_t>(MessageSeverity(504)), windowsJobId, m_printerJobId);
  }
  // The printer jobs the worker sent for the document after its abort was seen are the last of
  // its Windows job: the job ends once they are done.
  if (m_tracker) m_tracker->FlagPrinterJob(windowsJobId);
}

// The worker sleeps until signalled and then works through the queue. The running flag is tested
// right after the wake-up, so a stop request ends the loop before another pass begins.
DWORD CTovlMonitor::PrintThread(CWorkerThread* worker) {
  auto* self = static_cast<CTovlMonitor*>(worker);
  {
    WorkerLockHold hold(*self);
    self->SetRunning();
    TRACE_INFO("CTovlMonitor::PrintThread: thread %u runs", GetCurrentThreadId());
  }
  for (;;) {
    self->WaitForWork();
    if (!self->IsRunning()) break;
    // An exception ends the current pass but not the thread, so later signals are still served.
    try {
      self->ProcessQueue();
    } catch (const std::exception& e) {
      TRACE_ERROR("CTovlMonitor::PrintThread: %s", e.what());
    } catch (...) {
      TRACE_ERROR("CTovlMonitor::PrintThread: unexpected exception");
    }
  }
  self->SetExited();
  return 0;
}

bool CTovlMonitor::ProcessQueue() {
  if (!IsRunning()) {
    TRACE_WARNING("CTovlMonitor::ProcessQueue: not running");
    return false;
  }
  // The count is taken once; entries added during the pass are left for the signal that follows
  // them.
  std::size_t count = 0;
  {
    WorkerLockHold hold(*this);
    count = m_jobQueue ? m_jobQueue->size() : 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    QueuedJob card;
    {
      // The front entry is copied and stays in the list while Print runs without the worker lock.
      // Writers can queue meanwhile, and the side still counts for WaitForQueueRoom and
      // HoldsWindowsJob.
      WorkerLockHold hold(*this);
      if (!m_jobQueue || m_jobQueue->empty()) break;
      card = m_jobQueue->front();
    }
    if (card.abortsDocument)
      DropAbortedCard(card.windowsJobId);
    else
      Print(card);
    // The list entry holds the same handle values as this copy, so it has to leave the list next;
    // otherwise FreeQueue would close them a second time.
    if (card.readHandle) CloseHandle(card.readHandle);
    if (card.writeHandle) CloseHandle(card.writeHandle);
    WorkerLockHold hold(*this);
    if (m_jobQueue && !m_jobQueue->empty()) m_jobQueue->pop_front();
    // Signalled after the removal, so that the writer it wakes counts one entry less.
    if (m_queueRoomEvent) SetEvent(m_queueRoomEvent);
  }
  return true;
}

// Takes one card side from the pipe to the printer: drain the zip, read the package, settle the
// job boundaries, submit. A failure on the way becomes a message number that is handled in one
// place near the end. The result says that the package was read, not that the side was sent: it is
// also true for a side that was skipped or whose submission failed.
bool CTovlMonitor::Print(const QueuedJob& card) {
  TRACE_INFO(
      "CTovlMonitor::Print: Windows job %u, side %u, two-sided %u, last %u, copy %u of %u, zip %u bytes, "
      "filter error %u, hopper %u",
      card.windowsJobId, card.cardSide, card.twoSided, card.lastZip, card.copyNumber, card.numberOfCopies, card.zipSize,
      card.filterError, card.inputHopperNumber);
  WriteLogLine(win32::FormatNarrow("        CTovlMonitor::Print Windows job id:%d ", card.windowsJobId));

  CPrinterMutex& jobLock = m_jobLock;
  jobLock.Lock();
  m_serverComputerName = TextOf(card.serverComputerName);
  m_clientComputerName = TextOf(card.clientComputerName);
  m_sharedPrinter = card.sharedPrinter != 0;
  m_cardSide = card.cardSide;
  // A new Windows job resets the per-job counters first, so that a first card that fails leaves
  // nothing of the job before it behind.
  if (card.windowsJobId == m_currentWindowsJobId) {
    // Counts sides, not cards: front and back of job 12 get 1 and 2, and the first side of job 13
    // starts at 1 again. DumpPanelFile puts the number into its file names.
    ++m_cardCounter;
  } else {
    m_currentWindowsJobId = card.windowsJobId;
    m_cardCounter = 1;
    m_lastCopy = false;
    m_jobCounter = 1;
  }
  jobLock.Unlock();

  CardSideJob job;
  job.debowAfterRetransfer = static_cast<std::int32_t>(card.debowAfterRetransfer);
  job.retransferPassesFront = static_cast<std::int32_t>(card.retransferPassesFront);
  job.retransferPassesBack = static_cast<std::int32_t>(card.retransferPassesBack);
  job.laminatorImpressSide = static_cast<std::int32_t>(card.laminatorImpressSide);
  job.impressSide = static_cast<std::int32_t>(card.impressValues[0]);
  job.impressExtra1 = static_cast<std::int32_t>(card.impressValues[1]);
  job.impressExtra2 = static_cast<std::int32_t>(card.impressValues[2]);
  job.impressPosition1 = static_cast<std::int32_t>(card.impressValues[3]);
  job.impressPosition2 = static_cast<std::int32_t>(card.impressValues[4]);
  job.impressPosition3 = static_cast<std::int32_t>(card.impressValues[5]);
  job.laminationL1 = static_cast<std::int32_t>(card.stationValues[0]);
  job.laminationL2 = static_cast<std::int32_t>(card.stationValues[1]);
  job.laminatorDebowSide = static_cast<std::int32_t>(card.stationValues[4]);
  job.customMonochromePanel = m_tracker && m_tracker->CustomMonoChromePanelSupport == 1;
  job.securePrinting = static_cast<std::int32_t>(card.securePrinting);
  job.ejectPageValue = static_cast<std::int32_t>(card.ejectPageValue);
  job.colorModeValue = static_cast<std::int32_t>(card.colorModeValue);
  job.textOnlyMonochrome = card.textOnlyMonochrome != 0;
  job.sendImageOrigin = card.sendImageOrigin != 0;
  job.defaultImageOrigin = card.defaultImageOrigin != 0;
  m_stationValue1 = card.stationValues[2];
  m_stationValue2 = card.stationValues[3];

  bool result = false;
  std::uint32_t message = 0;
  // With a renderer error the pipe is not read at all, and the renderer's number itself becomes
  // the message.
  if (card.filterError != 0) {
    TRACE_ERROR("CTovlMonitor::Print: the renderer reported error %u for Windows job %u", card.filterError,
                card.windowsJobId);
    message = card.filterError;
  } else {
    // The nothrow form turns a failed allocation into message 504 instead of an exception. A size
    // of 0 still allocates one byte, so null can only mean that memory ran out.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[card.zipSize ? card.zipSize : 1]());
    if (!buffer) {
      TRACE_ERROR("CTovlMonitor::Print: no memory for a zip of %u bytes", card.zipSize);
      message = 504;
    } else if (DrainJobPipe(card.readHandle, buffer.get(), card.zipSize) < card.zipSize) {
      TRACE_ERROR("CTovlMonitor::Print: the job pipe held fewer than %u bytes", card.zipSize);
      message = 504;
    } else if (!ReadCardPackage(buffer.get(), card.zipSize, job, card.windowsJobId, card.cardSide)) {
      TRACE_ERROR("CTovlMonitor::Print: the card package of Windows job %u cannot be read", card.windowsJobId);
      message = 504;
    } else {
      result = true;
      const std::int32_t duplexSequence = job.panelCount > 0 ? job.panels[0].duplexSequence : 0;
      m_twoSidedCard = card.twoSided == 1;
      if (!DecideJobBoundaries(card.cardSide, card.twoSided, card.lastZip, duplexSequence)) {
        message = 504;
      } else if (!m_firstOfCard && m_lastCardResult != 0) {
        TRACE_WARNING("CTovlMonitor::Print: an earlier side of this card failed (%u); this side is not sent",
                      m_lastCardResult);
      } else {
        const std::string hopper =
            HopperNameFor(m_tracker ? static_cast<int>(m_tracker->GetHopperKind()) : 3, card.inputHopperNumber);
        {
          // The worker replaces the text under the lock, so a reader that takes m_textLock does
          // not meet a half-written string.
          std::lock_guard<std::mutex> hold(m_textLock);
          m_hopperText = hopper;
        }
        if (card.numberOfCopies == card.copyNumber) m_lastCopy = true;
        // Kept beyond this call: a nonzero result makes the later side of the same card take the
        // warning branch above and stay unsent.
        m_lastCardResult = SubmitCard(job, m_startNewJob, m_endJob, hopper);
      }
      // Reached on each path after a successful read, so the panels are freed for refused and
      // skipped sides too.
      FreeCardPanels(job);
    }
  }
  if (message != 0) {
    // The side is not printed. Its place in the card still counts, so that the card's other sides
    // are not sent into a job of their own, and a job the card had started is given up.
    if (!result) DecideJobBoundaries(card.cardSide, card.twoSided, card.lastZip, 0);
    AbandonCardJob();
    // Has to follow DecideJobBoundaries, which sets the result back to 0 for the first side of a
    // card.
    m_lastCardResult = message;
    QueueUserMessage(message, static_cast<std::int32_t>(MessageSeverity(message)), card.windowsJobId, 0);
  }

  jobLock.Lock();
  m_clientComputerName.clear();
  m_serverComputerName.clear();
  m_sharedPrinter = false;
  jobLock.Unlock();
  return result;
}

// Reads up to count bytes and returns how many arrived; fewer than count means the pipe stayed
// silent too long or a read failed. A null handle gives 0.
std::uint32_t CTovlMonitor::DrainJobPipe(HANDLE readHandle, void* buffer, std::uint32_t count) {
  if (!readHandle) return 0;
  char* out = static_cast<char*>(buffer);
  std::uint32_t total = 0;
  int retries = kPipeRetries;
  DWORD lastData = GetTickCount();
  while (total < count) {
    DWORD available = 0;
    // Peeking first keeps the worker out of a ReadFile that would block on an empty pipe. A failed
    // peek counts as "no data" and runs into the same time limit.
    if (!PeekNamedPipe(readHandle, nullptr, 0, nullptr, &available, nullptr)) available = 0;
    if (available > 0) {
      lastData = GetTickCount();
      DWORD read = 0;
      if (!ReadFile(readHandle, out + total, count - total, &read, nullptr)) {
        TRACE_ERROR("DrainJobPipe: ReadFile failed (error %u) after %u of %u bytes", GetLastError(), total, count);
        break;
      }
      // Keeps total from passing count; the unsigned difference count - total would otherwise wrap
      // to a huge size.
      if (read > count - total) break;
      total += read;
      continue;
    }
    // The unsigned subtraction stays right when the tick counter wraps to 0. Arriving data
    // restarts the idle time but does not give back used retries.
    if (GetTickCount() - lastData >= kPipeIdleMs) {
      if (retries == 0) {
        TRACE_ERROR("DrainJobPipe: nothing arrived; %u of %u bytes read", total, count);
        break;
      }
      Sleep(kPipeRetrySleepMs);
      lastData = GetTickCount();
      --retries;
      TRACE_WARNING("DrainJobPipe: nothing arrived; %d retries left", retries);
    }
    Sleep(kPipeRoundMs);
  }
  return total;
}

bool CTovlMonitor::ReadCardPackage(const void* bytes, std::size_t length, CardSideJob& job, std::uint32_t windowsJobId,
                                   std::uint8_t cardSide) {
  CardPackageReadOptions options;
  options.indent = m_tracker && m_tracker->Indent == 1;
  // The callback refers to the parameters of this call, so it must not be kept beyond it. Without
  // the files-on-disk flag it stays unset.
  if (m_filesOnDisk)
    options.dump = [&](const std::string& name, const char* data, std::uint32_t size) {
      DumpPanelFile(name, data, size, windowsJobId, cardSide);
    };
  const bool ok = ReadCardPackageData(bytes, length, job, cardSide, options);
  TRACE_INFO("CTovlMonitor::ReadCardPackage: %s", ok ? "TRUE" : "FALSE");
  return ok;
}

void CTovlMonitor::DumpPanelFile(const std::string& fileName, const char* data, std::uint32_t size,
                                 std::uint32_t windowsJobId, std::uint8_t cardSide) {
  if (!m_filesOnDisk) return;
  // The dump stays inside the debug folder: the printer name's and the entry's separators are
  // not carried into the file name.
  std::string prefix = win32::Utf16ToUtf8(m_printerName);
  // A printer named \\PC1\Cards gives the prefix __PC1_Cards.
  for (char& c : prefix)
    if (c == '\\' || c == '/') c = '_';
  const std::string name =
      MakeDebugFileName(prefix, windowsJobId, static_cast<std::int32_t>(m_cardCounter), cardSide != 0) +
      PanelBaseName(fileName);
  WriteDebugFile(win32::Utf8ToUtf16(name), data, size);
}

// Sets the start and end flags that Print passes to SubmitCard. A front with two-sided 1 and last
// 0 gives start and no end; its back with last 1 gives end and no start. A one-sided card gives
// both at once.
bool CTovlMonitor::DecideJobBoundaries(std::uint8_t side, std::uint8_t twoSided, std::uint8_t last,
                                       std::int32_t duplexSequence) {
  // The records of one card: the first starts the printer job, the last ends it, in whichever
  // order the renderer sends the sides (front first, or back first for a back of black only),
  // and no record in between starts another.
  const bool oneSided = side == 0 && twoSided == 0 && last == 1;
  const bool sideOfTwo = side <= 1 && twoSided == 1;
  // Side 1 without the two-sided flag is refused, and so is a one-sided record without last = 1.
  // The card state is reset, so the next valid record starts a new card.
  if (!oneSided && !sideOfTwo) {
    TRACE_ERROR("DecideJobBoundaries: side %u, two-sided %u, last %u (sequence %d) is no card", side, twoSided, last,
                duplexSequence);
    m_cardInProgress = false;
    m_firstOfCard = true;
    return false;
  }
  // Must be worked out before m_cardInProgress changes below, because it asks whether an earlier
  // side left the card open. A one-sided record counts as first even then.
  m_firstOfCard = oneSided || !m_cardInProgress;
  m_startNewJob = m_firstOfCard;
  m_endJob = last == 1;
  m_cardInProgress = !m_endJob;
  // A new card must not inherit the failure of the one before, or Print would hold back its second
  // side.
  if (m_firstOfCard) m_lastCardResult = 0;
  // When a raw job has already been started, the card does not start another.
  if (m_rawJobStarted) m_startNewJob = false;
  TRACE_INFO("DecideJobBoundaries: side %u, two-sided %u, last %u, sequence %d: start %d, end %d", side, twoSided, last,
             duplexSequence, m_startNewJob ? 1 : 0, m_endJob ? 1 : 0);
  return true;
}

// Turns the hopper kind and the requested number into the name sent with the job. For kind 2,
// number 4 gives "4", 0 gives "Exception" and 9 falls back to "1"; for kind 1, number 4 gives "1".
// Print passes kind 3 when it has no tracker, and an unknown kind gives an empty name.
std::string CTovlMonitor::HopperNameFor(int hopperKind, std::uint32_t hopperNumber) {
  switch (hopperKind) {
    case 0: return "Exception";
    case 1: return hopperNumber == 0 ? "Exception" : "1";
    case 2:
      if (hopperNumber == 0) return "Exception";
      if (hopperNumber >= 1 && hopperNumber <= 6) return std::to_string(hopperNumber);
      return "1";
    case 3: return "1";
    default: return std::string();
  }
}
