// The job list of one printer port: one JobEntry per printer job that the port sent or found on
// the printer, kept in a CPrintJob. The list ties the print worker's printer jobs, the printer's
// own job records and the spooler's Windows jobs together: it records what became of each printer
// job, and it ends a Windows job in the spooler once every printer job of it is done.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/system/PrinterMutex.h"
#include "win32/WinTypes.h"

struct PrinterJobEntry;

// One printer job. A plain record: the list keeps copies.
struct JobEntry {
  char printerAddress[64];
  char clientId[64];                // the client id under which the job was sent
  bool workerFlag = false;          // the print worker's flag of the job; not read by the list
  WCHAR machineName[64];            // machine part of the job's printer path
  WCHAR clientComputer[64];         // the computer whose user gets the job's messages
  std::uint32_t printerJobId = 0;   // the key of the list
  std::uint32_t windowsJobId = 0;   // 0: no Windows job
  std::uint32_t jobValue = 0;       // the print worker's value of the job; not interpreted
  std::uint32_t messageNumber = 0;  // 0: no message raised for the job
  std::uint32_t messageSeverity = 0;
  bool parked = false;
  bool parkedForBarcode = false;
  bool picked = false;
  std::uint32_t kioskStatus = 0;  // 1 card ready to be retrieved, 2 taken back by the printer
  bool magStripeRead = false;
  bool magStripeEncoded = false;
  bool hasJobData = false;  // jobData holds data read for the job (the laminator barcode)
  std::string jobData;      // at most kMaxJobDataBytes bytes
  std::uint32_t jobDataLength = 0;
  std::uint32_t printerJobState = 100;  // 100: not yet known
  std::uint32_t queuePosition = 100;    // 0: the printer's current job; 100: not yet known
  bool printActionPending = true;
  std::uint32_t restartCount = 0;
  std::uint32_t result = 100;  // 0 succeeded, 1 failed, 2 cancelled; any other value: open
  std::uint32_t windowsJobEnded = 0;
  std::uint32_t done = 0;
  bool windowsJobDeleted = false;
  DWORD createdTicks = 0;            // tick count at creation
  ULONGLONG timerStart = 0;          // 64-bit tick count: creation, or the start of a smart-card time-out
  std::uint32_t smartCardState = 0;  // 0 none, 2 seen on the printer, 1 time-out runs
  bool takingActions = false;
  std::uint32_t timeoutSeconds = 0;  // smart-card time-out; 0 none

  // Texts zero-filled, states and result 100, times now.
  JobEntry();
};

// The largest job data (a laminator barcode) that the list keeps and hands out.
inline constexpr std::uint32_t kMaxJobDataBytes = 5000;
// The list trims itself down to this many entries.
inline constexpr std::size_t kMaxJobEntries = 100;

// True for the results 0 (succeeded), 1 (failed) and 2 (cancelled).
inline bool IsFinalResult(std::uint32_t result) { return result <= 2; }

class CPrintJob {
 public:
  CPrintJob();
  virtual ~CPrintJob();
  CPrintJob(const CPrintJob&) = delete;
  CPrintJob& operator=(const CPrintJob&) = delete;

  bool IsUsable() const { return entries != nullptr; }

  void Add(const JobEntry& entry);
  void AddPrinterSideJob(std::uint32_t printerJobId);
  // Copies the entry's ids, message number, result, restart count, kiosk state and done flag.
  bool GetEntry(std::uint32_t printerJobId, JobEntry& entry);
  // Copies the whole entry.
  bool CopyEntry(std::uint32_t printerJobId, JobEntry& entry);
  // Runs `change` on the entry under the list's lock; false when there is none.
  bool UpdateEntry(std::uint32_t printerJobId, const std::function<void(JobEntry&)>& change);
  // Copies of every entry, oldest first.
  std::vector<JobEntry> Snapshot();
  std::size_t Size();

  bool Contains(std::uint32_t printerJobId);
  bool HasUnfinishedEntry(std::uint32_t printerJobId);
  bool IsJobFinished(std::uint32_t printerJobId);
  bool HasOpenEntries();
  std::uint32_t CountOpenEntries();
  bool HasEntriesWithRunningWindowsJob();
  // An open entry whose Windows job has ended (all its data reached the monitor).
  bool HasSubmittedEntries();
  // The printer job id of the oldest open entry; 0 when none.
  std::uint32_t FirstOpenPrinterJobId();
  std::uint32_t GetWindowsJobId(std::uint32_t printerJobId);
  std::uint32_t FirstWindowsJobId();
  // The printer job id of the oldest entry; 0 when the list is empty.
  std::uint32_t FirstPrinterJobId();
  bool FindCurrentJob(std::uint32_t& printerJobId, std::uint32_t protocolKind = 2);
  bool IsCurrentJobBlocked();

  void SetKioskJobStatus(std::uint32_t printerJobId, std::uint32_t status);
  void MarkParked(std::uint32_t printerJobId);
  void MarkParkedForBarcode(std::uint32_t printerJobId);
  bool SetEntryMessageNumber(std::uint32_t printerJobId, std::uint32_t number);
  bool SetEntryClientId(const std::string& clientId, std::uint32_t printerJobId);
  void SetJobData(std::uint32_t printerJobId, bool present, const void* data, std::uint32_t length);
  // buffer: kMaxJobDataBytes bytes.
  bool GetJobData(std::uint32_t printerJobId, void* buffer, std::uint32_t& length);

  bool SetEntryResult(std::uint32_t printerJobId, std::uint32_t state, std::uint32_t restartCount);
  void ApplyPrinterJobStates(const std::vector<PrinterJobEntry>& records, std::uint32_t protocolKind);
  // Fails the open entries whose Windows job has ended and that the printer has not listed for
  // long; copies of the entries it failed.
  std::vector<JobEntry> FailVanishedJobs(const std::vector<PrinterJobEntry>& records);
  bool FailOpenEntries();

  void MarkDoneByWindowsJob(std::uint32_t windowsJobId);
  void MarkDoneByPrinterJob(std::uint32_t printerJobId);
  void MarkWindowsJobDeleted(std::uint32_t windowsJobId);
  // Every entry of the Windows job gets windowsJobEnded; false when the job has none.
  bool MarkWindowsJobEnded(std::uint32_t windowsJobId);
  // windowsJobEnded of the first entry of the Windows job; false when there is none.
  bool IsWindowsJobEnded(std::uint32_t windowsJobId);

  // How the Windows jobs of the list ended: no entry of it, an entry still open, every entry
  // succeeded, or some entry failed or was cancelled.
  enum class WindowsJobOutcome { Unknown, Open, Succeeded, Failed };
  WindowsJobOutcome GetWindowsJobOutcome(std::uint32_t windowsJobId);

  // The text of a user message number (for the status of a Windows job that failed).
  using MessageTextSource = std::function<std::u16string(std::uint32_t messageNumber)>;
  // Ends the Windows jobs whose printer jobs have all ended: COMPLETE|PRINTED when every one of
  // them succeeded, else JOB_STATUS_ERROR with the text of the job's message; then deletes them
  // from the queue (the spooler's job history keeps their final status).
  bool CompleteFinishedWindowsJobs(const std::u16string& printerName, const MessageTextSource& messageText = {});
  void TrimList();

  // Starts the time-out of a smart-card job seen on the printer (state 2); with `restart` also
  // one that already runs. Entries of other jobs (state 0) are left alone.
  void StartSmartCardTimer(std::uint32_t printerJobId, bool restart = false);
  bool HasSmartCardJobTimedOut(std::uint32_t printerJobId);

  void SetWindowsJobStatus(const std::u16string& printerName, std::uint32_t windowsJobId, const std::u16string& text,
                           DWORD status);
  void DeleteWindowsJobWhenPrinted(const std::u16string& printerName, std::uint32_t windowsJobId);
  void RemoveFinishedWindowsJobs(const std::u16string& printerName);

  // The list's lock, for callers that read several entries as one (taken after the tracker's
  // stateLock, never before it).
  CPrinterMutex& ListLock() { return listLock; }

  // True while the print worker still holds card sides of the Windows job (queued or printing):
  // the job is not ended then, even when every printer job it has so far is done. Set before the
  // list is used; empty: no worker.
  std::function<bool(std::uint32_t windowsJobId)> holdsWindowsJob;

  std::unique_ptr<std::list<JobEntry>> entries;
  CPrinterMutex listLock;
  HANDLE deleteHandle = nullptr;
  HANDLE statusHandle = nullptr;

 private:
  JobEntry* FindLocked(std::uint32_t printerJobId);
  void MarkDoneByPrinterJobLocked(JobEntry& entry);
  // The result of this entry (loops over the list reach every entry, also several without a
  // printer job id).
  bool SetEntryResultLocked(JobEntry& entry, std::uint32_t state, std::uint32_t restartCount);
  bool OpenQueueOnce(HANDLE& handle, const std::u16string& printerName, DWORD access);
  // Ids of the Windows jobs the completion is working on, so that two threads never end one twice.
  std::vector<std::uint32_t> completing;
};

// Holds a job list's lock for a scope.
class JobListLockHold {
 public:
  explicit JobListLockHold(CPrintJob& list) : m_lock(list.ListLock()) { m_lock.Lock(); }
  ~JobListLockHold() { m_lock.Unlock(); }
  JobListLockHold(const JobListLockHold&) = delete;
  JobListLockHold& operator=(const JobListLockHold&) = delete;

 private:
  CPrinterMutex& m_lock;
};

// The name of a printer job state: the first-generation names for protocolKind 1, else the
// second-generation ones; "unknown" for a code not in the table.
const char* JobStateName(std::uint32_t state, std::uint32_t protocolKind);
// True when the state is a final one: 4 to 6 for the first generation, 11 to 13 for the second.
bool IsFinishedPrinterJobState(std::uint32_t state, std::uint32_t protocolKind);
void LogLastPrinterJobs(const std::vector<PrinterJobEntry>& records, std::uint32_t protocolKind);
// This computer's DNS host name (at most 64 characters); a failure leaves the text unchanged.
void GetLocalComputerName(std::u16string& name);
// Seconds of the smart-card job time-out from "JobTimeout.ini": 0 (off), else 60 to 900.
std::uint32_t GetSmartCardJobTimeout();
