// The print worker of one printer port: it owns the port's print job object and a queue of card
// sides that WritePort fills, and its thread prints them card by card (StartJob, PrintCardSide,
// EndJob), choosing the printer job ids, reacting to the printer's refusals with retries, a new
// client id or a user message, and recording every printer job in the state tracker's job list.
// Besides the queue it offers the operations that the raw-command path and the bidirectional
// requests call on the spooler's threads (raw job start and end, cleaning, settings, barcode and
// stripe reads, the user's answer to a printer message, a renamed queue).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CardSideJob.h"
#include "LusterImages.h"
#include "WorkerThread.h"
#include "common/system/PrinterMutex.h"
#include "win32/WinTypes.h"

class CPortAddressWatcher;
class CPrinterStateTracker;
class IPrintJob;
class IUsbTransactionExecutor;
struct _MONITORINIT;
struct FilterpipelineData;

// One card side waiting in the worker's queue; copied by value.
struct QueuedJob {
  HANDLE readHandle = nullptr;   // read end of the card's job pipe
  HANDLE writeHandle = nullptr;  // write end of the job pipe
  std::uint32_t zipSize = 0;     // bytes of the card's zip in the pipe
  std::uint32_t windowsJobId = 0;
  std::uint8_t cardSide = 0;      // 0 front, 1 back
  std::uint8_t twoSided = 0;      // 1 for a side of a two-sided card
  std::uint32_t filterError = 0;  // the renderer's error for this side; 0 = none
  std::uint8_t lastZip = 0;       // 1 on the last zip of the card
  std::uint32_t numberOfCopies = 0;
  std::uint32_t copyNumber = 0;
  WCHAR clientComputerName[64] = {};
  WCHAR serverComputerName[64] = {};
  std::uint8_t sharedPrinter = 0;
  std::uint32_t inputHopperNumber = 0;
  std::uint8_t sendImageOrigin = 0;
  std::uint8_t defaultImageOrigin = 0;
  std::uint32_t securePrinting = 0;
  std::uint32_t ejectPageValue = 0;
  std::uint32_t colorModeValue = 0;
  std::uint8_t textOnlyMonochrome = 0;
  // Impress side, two further impress values, impress positions 1 to 3.
  std::uint32_t impressValues[6] = {};
  std::uint32_t laminatorImpressSide = 0;
  // Lamination L1, lamination L2, station value 1, station value 2, laminator debow side.
  std::uint32_t stationValues[5] = {};
  std::uint32_t retransferPassesFront = 0;
  std::uint32_t retransferPassesBack = 0;
  std::uint32_t debowAfterRetransfer = 0;
  // No card side: the document of windowsJobId was aborted, and the worker drops the rest of the
  // card it holds of that document when it comes to this entry.
  bool abortsDocument = false;
};

// The card record's values as a queued card: everything but the pipe handles and the Windows job
// id, which the caller sets.
QueuedJob QueuedJobFromRecord(const FilterpipelineData& record);

// The values of a PrinterAction document: the root "PrinterAction" with "Action", "PrinterJobID"
// and "ErrorCode", each an unsigned decimal number that fits 32 bits. A value that is missing,
// empty or no such number is 0; a document that does not parse or has another root gives zeros.
struct PrinterActionValues {
  std::uint32_t action = 0;
  std::uint32_t printerJobId = 0;
  std::uint32_t errorCode = 0;
};
PrinterActionValues ParsePrinterActionXml(const std::string& text);

// A stripe read's answer of `length` bytes in `buffer` (capacity `size`): when the element name
// "TOVLMagStripe:MagStripe" occurs exactly twice it becomes "magstripe", the text is stored back
// with its terminator and the length becomes the new text's. False when the changed text does not
// fit. Other answers are left as they are (true).
bool ChangeStripeTag(char* buffer, std::uint32_t size, std::uint32_t& length);

// A printer job id kept within 1000 to 9999: the id itself, or 1000 outside that range.
std::uint32_t WrapPrinterJobId(std::uint32_t id);

class CTovlMonitor : public CWorkerThread {
 public:
  // Job-object results of the worker itself.
  static constexpr std::uint32_t kNoPrintJob = 99;
  static constexpr std::uint32_t kPrinterNotReachable = 2;
  // How often one start renews the client id (or retries 700) before it gives message 500.
  static constexpr std::uint32_t kMaxRenewals = 3;
  // The default bound of the wait for a user's answer (seconds); the data folder's
  // "VLQ07Config.INI", section "PrintWorker", key "UserAnswerTimeoutSeconds" changes it.
  static constexpr int kDefaultAnswerTimeoutSeconds = 1800;

  CTovlMonitor();
  ~CTovlMonitor() override;

  // ---- Lifecycle and queue ----
  void Start(const std::u16string& printerName, struct _MONITORINIT* monitorInit, CPortAddressWatcher* watcher,
             CPrinterStateTracker* tracker, std::shared_ptr<IUsbTransactionExecutor> executor);
  void Stop();
  // The worker as the request handlers find it, without its thread: the printer's name, the
  // state tracker, the client id and the print job object (released as its own, with Disconnect
  // and Release, when the worker ends). For the tests of the handlers, whose printer objects are
  // fakes.
  void PrepareForRequests(const std::u16string& printerName, CPrinterStateTracker* tracker, IPrintJob* printJob,
                          const std::string& clientId);
  // Appends a copy of the card (always true).
  bool QueueJob(const QueuedJob& job);
  // The most card sides the queue holds, the one being printed included, before a writer of
  // further sides waits (WaitForQueueRoom): the card stream is held back while the printer is
  // behind, so a job's memory does not grow with its number of cards.
  static constexpr std::size_t kMaxQueuedCardSides = 4;
  // Returns once the queue holds fewer than kMaxQueuedCardSides card sides, or at once when the
  // worker does not run, or when `cancelEvent` (may be null) is signalled. Waits on the platform
  // clock.
  void WaitForQueueRoom(HANDLE cancelEvent);
  // Wakes the thread; false (traced) when it does not run.
  bool SignalJobQueued();
  // True while a card side of the Windows job waits in the queue or is being printed.
  bool HoldsWindowsJob(std::uint32_t windowsJobId);
  // The document of the Windows job was aborted: after the sides queued before, the worker gives
  // up the card of that document it has begun (its printer job is cancelled) and waits for no
  // further side of it.
  void QueueDocumentAbort(std::uint32_t windowsJobId);
  static DWORD PrintThread(CWorkerThread* worker);
  bool ProcessQueue();
  bool Print(const QueuedJob& job);

  // ---- Printer job control ----
  void CreatePrintJob();
  void RefreshPrinterConnection();
  std::uint32_t StartPrinterJob(std::uint32_t windowsJobId, bool checkRibbon, bool checkEmboss, bool notifiesCompletion,
                                const std::string& hopperText, std::uint32_t ejectPage, std::uint32_t colorMode,
                                bool frontOutputTray);
  std::uint32_t CheckBeforeJob();
  bool HandleStartJobError(std::uint32_t code);
  void MapJobCondition(std::uint32_t code, std::uint32_t& message, std::int32_t& kind);
  // Sleeps on the clock in short steps; false at once when the worker is told to stop.
  bool PauseBeforeRetry(DWORD milliseconds);
  bool ShowUserMessage(std::uint32_t windowsJobId, std::uint32_t printerJobId, std::uint32_t message, std::int32_t kind,
                       bool wait);
  bool QueueUserMessage(std::uint32_t message, std::int32_t kind, std::uint32_t windowsJobId,
                        std::uint32_t printerJobId);
  void WaitForUserAnswer();
  void RenewClientId();
  std::uint32_t WaitForJobEnd();
  void AddJobEntry();
  bool DecideJobBoundaries(std::uint8_t side, std::uint8_t twoSided, std::uint8_t last, std::int32_t duplexSequence);
  std::uint32_t SubmitCard(const CardSideJob& job, bool startNewJob, bool endJob, const std::string& hopperText);
  bool CanPrintPanels(const CardSideJob& job);
  bool HasCoatingOrLamination(const CardSideJob& job);
  void AttachLusterImages(CardSideJob& job);
  static std::string HopperNameFor(int hopperKind, std::uint32_t hopperNumber);

  // ---- The card package ----
  bool ReadCardPackage(const void* bytes, std::size_t length, CardSideJob& job, std::uint32_t windowsJobId,
                       std::uint8_t cardSide);
  void DumpPanelFile(const std::string& fileName, const char* data, std::uint32_t size, std::uint32_t windowsJobId,
                     std::uint8_t cardSide);
  // Reads count bytes of a job pipe; the bytes read (fewer when the writer stops short).
  static std::uint32_t DrainJobPipe(HANDLE readHandle, void* buffer, std::uint32_t count);

  // ---- Requests from the raw-command path and the bidirectional requests ----
  std::uint32_t StartJob(bool checkRibbon, bool checkEmboss, bool notifiesCompletion, const std::string& hopperText,
                         const std::string& sideText, const std::string& outputTrayText);
  std::string SelectInputHopper(const std::string& hopperText);
  void SetJobStarted(bool started);
  std::uint32_t CleanPrinter(int kind, bool rejectCard, bool laminator, bool exceptionSlot);
  std::uint32_t SubmitSettings(const char* settings, std::int32_t length);
  std::uint32_t EnableBarcodeRead(bool on);
  std::uint32_t EnableBarcodeVerify(bool on);
  std::uint32_t ReadMagStripe(char* buffer, std::uint32_t size, std::uint32_t* length, int side, bool secondUnit);
  void ApplyPrinterAction(const std::string& text, bool flag);
  void DeleteUserPrinterKey(const std::u16string& newPrinterName);

  // ---- What the port context and the request handlers read ----
  const std::u16string& PrinterName() const { return m_printerName; }
  std::string PrinterAddress();
  std::string ClientId();
  std::uint32_t PrinterJobId();
  // Moves the printer job id on by one (1000 when that leaves 1000 to 9999) under the job lock,
  // as a stand-alone printer operation that needs an id of its own does; the new id.
  std::uint32_t AdvancePrinterJobId();
  std::string HopperText();
  bool IsRawJobStarted();
  bool DebugFolderPresent() const { return m_debugFolderPresent; }
  bool FilesOnDisk() const { return m_filesOnDisk; }
  // The print job object (null when none); use it under JobLock().
  IPrintJob* PrintJob() { return m_printJob; }
  CPrinterMutex& JobLock() { return m_jobLock; }
  std::uint32_t CardCounter() const { return m_cardCounter; }
  // The decision of the last DecideJobBoundaries.
  bool StartsNewJob() const { return m_startNewJob; }
  bool EndsJob() const { return m_endJob; }
  std::uint32_t LastCardResult() const { return m_lastCardResult; }

 private:
  void GiveUpPrintJob();
  bool PrinterReachable() const;
  void FillComputerNames();
  bool AnswerMatches(std::uint32_t action, std::uint32_t printerJobId, std::uint32_t errorCode) const;
  DWORD AnswerTimeoutMs() const;
  void FreeQueue();
  // Cancels the printer job of the current card when one is open and fails its entry.
  void AbandonCardJob();
  // The worker's side of QueueDocumentAbort.
  void DropAbortedCard(std::uint32_t windowsJobId);
  // Cancels a printer job; false when the printer did not take the cancel.
  bool CancelPrinterJob(std::uint32_t printerJobId, const std::string& clientId);
  // Cancels a card's printer job on the printer (kept until the printer has heard it) and ends
  // its job-list entry as failed.
  void CancelCardJob(std::uint32_t printerJobId);
  // A cancel the printer may not have taken: the tracker keeps it until the printer lists the job
  // ended, and sends it again (before the next printer job and when the printer answers).
  void KeepUnsentCancel(std::uint32_t printerJobId, const std::string& clientId);

  std::u16string m_printerName;
  std::unique_ptr<std::list<QueuedJob>> m_jobQueue;
  // Set each time an entry leaves the queue, and when the worker stops (auto-reset).
  HANDLE m_queueRoomEvent = nullptr;
  struct _MONITORINIT* m_monitorInit = nullptr;
  LusterImagePaths m_lusterImages;
  CPortAddressWatcher* m_watcher = nullptr;
  std::string m_printerAddress;
  std::string m_clientId;
  bool m_startNewJob = true;
  bool m_endJob = true;
  IPrintJob* m_printJob = nullptr;
  std::uint32_t m_currentWindowsJobId = 0;
  std::uint32_t m_jobValue = 0;
  std::atomic<std::uint32_t> m_printerJobId{0};
  bool m_lastCopy = false;
  std::uint32_t m_cardCounter = 1;
  std::uint32_t m_jobCounter = 1;
  bool m_debugFolderPresent = false;
  bool m_filesOnDisk = false;
  std::atomic<bool> m_rawJobStarted{false};
  std::u16string m_clientComputerName;
  std::u16string m_serverComputerName;
  bool m_sharedPrinter = false;
  std::string m_hopperText = "1";
  std::uint32_t m_lastCardResult = 0;
  std::uint32_t m_userAnswer = 0;
  bool m_twoSidedCard = false;
  CPrinterMutex m_jobLock;
  CPrinterStateTracker* m_tracker = nullptr;
  std::uint32_t m_retryBudget = 1;
  std::uint32_t m_stationValue1 = 0;
  std::uint32_t m_stationValue2 = 0;
  std::string m_frontLusterPath;
  std::string m_backLusterPath;
  std::string m_lusterPathBuffer;
  std::uint32_t m_cardSide = 0;
  std::shared_ptr<IUsbTransactionExecutor> m_executor;

  // The message whose answer the worker waits for; an answer counts only when it matches.
  std::uint32_t m_awaitedMessage = 0;
  std::uint32_t m_awaitedPrinterJobId = 0;
  // Guards the texts that the spooler's threads read (address, client id, hopper text): they are
  // changed under the job lock and this lock, and read under this lock alone, so a reader never
  // waits for a printer job.
  std::mutex m_textLock;
  // Client id renewals (and 700 retries) of the current start.
  std::uint32_t m_renewals = 0;
  // Where the card of the last record stands: a record of it came and its last has not; the last
  // record was the card's first; the card's printer job is open (started and not yet ended).
  bool m_cardInProgress = false;
  bool m_firstOfCard = true;
  bool m_cardJobOpen = false;
};
