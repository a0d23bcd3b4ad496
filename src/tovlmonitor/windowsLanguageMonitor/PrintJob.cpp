/*
 * Keeps the list that ties printer jobs to the Windows jobs they came from, and brings both to
 * their end. Records read from the printer enter through ApplyPrinterJobStates, which stores final
 * results. CompleteFinishedWindowsJobs then picks the Windows jobs whose entries are all final,
 * gives them their last spooler status, deletes them and trims the list. One list lock guards the
 * entries and the ids being completed, and it is let go while the spooler is polled. Methods call
 * each other with the lock held, so it must be re-entrant for its thread.
 */
#include "PrintJob.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "PrinterStatusData.h"
#include "common/files/ConfigFile.h"
#include "common/files/TextLog.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/ComputerName.h"
#include "win32/Format.h"
#include "win32/WinError.h"

namespace {

// Five minutes, counted from the creation of the entry, before FailVanishedJobs gives up on a job
// that the printer does not list.
constexpr DWORD kVanishedJobMs = 300000;
// Checked only between polls, so a wait can run past the minute by about one kDeletePollMs.
constexpr DWORD kDeleteLimitMs = 60000;
// Counts only the reads that find the job without a printed, complete or error status. Each such
// pass also sleeps kDeletePollMs, so the third read comes about 2 * (500 + 5000) = 11000 ms after
// the first.
constexpr DWORD kDeleteTries = 3;
constexpr DWORD kDeleteRetryMs = 500;
constexpr DWORD kDeletePollMs = 5000;

// Indexed by the printer's state number, so the order is fixed: entries 11, 12 and 13 are
// Cancelled, Failed and Succeeded, the numbers that ResultOfState and IsFinishedPrinterJobState
// test.
const char* const kSecondGenerationStates[] = {
    "TOVL2:Queued",     "TOVL2:Staging",   "TOVL2:Prepping", "TOVL2:Running",  "TOVL2:Waiting",
    "TOVL2:Cancelling", "TOVL2:Failing",   "TOVL2:Held",     "TOVL2:Blocked",  "TOVL2:Stopped",
    "TOVL2:Inhibited",  "TOVL2:Cancelled", "TOVL2:Failed",   "TOVL2:Succeeded"};
// The same kind of index for protocol kind 1, where the final states are 4, 5 and 6 and come in a
// different order: succeeded, failed, cancelled.
const char* const kFirstGenerationStates[] = {"Queued",    "Held",   "Running",  "Blocked",
                                              "Succeeded", "Failed", "Cancelled"};

// The result a printer job state stands for: 0 succeeded, 1 failed, 2 cancelled; 100 not final.
std::uint32_t ResultOfState(std::uint32_t state, std::uint32_t protocolKind) {
  // The numbers overlap between the protocols: state 4 is a success here but "Waiting" in the
  // second generation, so protocolKind must be that of the printer that sent the record.
  if (protocolKind == 1) {
    if (state == 4) return 0;
    if (state == 5) return 1;
    if (state == 6) return 2;
  } else {
    if (state == 13) return 0;
    if (state == 12) return 1;
    if (state == 11) return 2;
  }
  return 100;
}

// The printer's record of the printer job `id`. A job that the protocol client cancelled and
// started again under its id (when an answer lost with the connection left a job holding a
// picked card) is listed twice: the open record is the job's present one, and of finished ones
// the last listed, as the printer lists its jobs oldest first. Null when none is listed.
const PrinterJobEntry* RecordOf(const std::vector<PrinterJobEntry>& records, std::uint32_t id,
                                std::uint32_t protocolKind) {
  const PrinterJobEntry* found = nullptr;
  for (const PrinterJobEntry& r : records) {
    if (r.id != id) continue;
    // Keeps an open record against a later finished one; in all other cases the later record wins.
    // Running then Cancelled gives Running, Cancelled then Running gives Running, and Failed then
    // Succeeded gives Succeeded.
    if (found && ResultOfState(found->state, protocolKind) == 100 && ResultOfState(r.state, protocolKind) != 100)
      continue;
    found = &r;
  }
  return found;
}

// A record in any state counts, finished ones too: the question is only whether the printer still
// knows the id.
bool HasRecord(const std::vector<PrinterJobEntry>& records, std::uint32_t id) {
  return std::any_of(records.begin(), records.end(), [id](const PrinterJobEntry& r) { return r.id == id; });
}

// Reads a job at `level` into `buffer` with the size query first; false with the spooler's error.
bool ReadJob(HANDLE queue, DWORD jobId, DWORD level, std::vector<BYTE>& buffer, DWORD& error) {
  DWORD needed = 0;
  // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER; any other error is the real
  // answer, such as a job that no longer exists.
  if (!GetJobW(queue, jobId, level, nullptr, 0, &needed)) {
    error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  // Never smaller than the fixed structure, so that callers can cast the buffer to JOB_INFO_1W or
  // JOB_INFO_2W. The strings of the job lie behind the structure in the same buffer, so pointers
  // in it die with the buffer.
  buffer.assign(std::max<DWORD>(needed, level == 2 ? sizeof(JOB_INFO_2W) : sizeof(JOB_INFO_1W)), 0);
  // The job can change or go between the two calls, so this one can fail as well and its error is
  // passed on.
  if (!GetJobW(queue, jobId, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    error = GetLastError();
    return false;
  }
  error = ERROR_SUCCESS;
  return true;
}

}  // namespace

JobEntry::JobEntry() {
  std::memset(printerAddress, 0, sizeof printerAddress);
  std::memset(clientId, 0, sizeof clientId);
  std::memset(machineName, 0, sizeof machineName);
  std::memset(clientComputer, 0, sizeof clientComputer);
  // Two clocks for two uses: the 32-bit count gives the age of the entry in FailVanishedJobs, the
  // 64-bit one is the base of the smart-card timer and is set anew by StartSmartCardTimer.
  createdTicks = GetTickCount();
  timerStart = GetTickCount64();
}

CPrintJob::CPrintJob() {
  listLock.Open("");
  // Without the lock no list is made. The methods test `entries` for null and then answer as if
  // there were no jobs, so a failed lock does not stop construction.
  if (listLock.IsOpen()) {
    entries = std::make_unique<std::list<JobEntry>>();
  } else {
    TRACE_ERROR("CPrintJob: the list lock could not be created; the job list is not usable");
  }
}

CPrintJob::~CPrintJob() {
  // Both handles are opened on first use by OpenQueueOnce and kept, so either can still be null
  // here.
  if (deleteHandle) ClosePrinter(deleteHandle);
  if (statusHandle) ClosePrinter(statusHandle);
  deleteHandle = statusHandle = nullptr;
  listLock.Close();
}

// The caller must hold the list lock, and the returned pointer is good only while it does: another
// thread may erase the entry afterwards.
JobEntry* CPrintJob::FindLocked(std::uint32_t printerJobId) {
  if (!entries) return nullptr;
  if (printerJobId == 0) {
    // Several Windows jobs may wait for their printer job at once: 0 names the newest of them
    // (the one whose message is shown now).
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
      if (it->printerJobId == 0) return &*it;
    return nullptr;
  }
  for (JobEntry& e : *entries)
    if (e.printerJobId == printerJobId) return &e;
  return nullptr;
}

void CPrintJob::Add(const JobEntry& entry) {
  if (!entries) return;
  JobListLockHold hold(*this);
  // For example, with printer job id 0, Windows jobs 10 and 11 keep an entry each; once printer
  // job 5 is listed, a new entry with id 5 replaces it whatever its Windows job is.
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    // Before the printer gave a job id, entries of different Windows jobs are distinct; one
    // without any id replaces the one before it, as nothing could tell them apart.
    const bool same =
        it->printerJobId == entry.printerJobId && (entry.printerJobId != 0 || it->windowsJobId == entry.windowsJobId);
    if (same) {
      TRACE_ERROR("CPrintJob::Add: printer job %u (Windows job %u) replaces the entry of Windows job %u",
                  entry.printerJobId, entry.windowsJobId, it->windowsJobId);
      // The erase makes the iterator invalid, hence the break. The replacement is appended below,
      // so it becomes the newest entry and takes over no state from the old one.
      entries->erase(it);
      break;
    }
  }
  if (entries->size() >= entries->max_size()) throw std::length_error("list too long");
  entries->push_back(entry);
  TRACE_INFO("CPrintJob::Add: printer job %u, Windows job %u; %zu entries", entry.printerJobId, entry.windowsJobId,
             entries->size());
}

void CPrintJob::AddPrinterSideJob(std::uint32_t printerJobId) {
  if (printerJobId == 0 || !entries) return;
  JobEntry entry;
  entry.printerJobId = printerJobId;
  // Held across Add and the lookup, so that no other thread sees the entry before its smart-card
  // fields are set.
  JobListLockHold hold(*this);
  Add(entry);
  if (JobEntry* e = FindLocked(printerJobId)) {
    // State 2 is a smart-card job whose timer has not started: StartSmartCardTimer accepts it,
    // while HasSmartCardJobTimedOut answers false until the state is 1.
    e->smartCardState = 2;
    e->timeoutSeconds = 0;
  }
}

// Fills only the fields assigned below; the others keep what the caller had in `entry`. CopyEntry
// gives the whole entry.
bool CPrintJob::GetEntry(std::uint32_t printerJobId, JobEntry& entry) {
  JobListLockHold hold(*this);
  const JobEntry* e = FindLocked(printerJobId);
  if (!e) return false;
  entry.printerJobId = e->printerJobId;
  entry.windowsJobId = e->windowsJobId;
  entry.jobValue = e->jobValue;
  entry.messageNumber = e->messageNumber;
  entry.result = e->result;
  entry.restartCount = e->restartCount;
  entry.kioskStatus = e->kioskStatus;
  entry.done = e->done;
  return true;
}

bool CPrintJob::CopyEntry(std::uint32_t printerJobId, JobEntry& entry) {
  JobListLockHold hold(*this);
  const JobEntry* e = FindLocked(printerJobId);
  if (!e) return false;
  entry = *e;
  return true;
}

// Runs `change` under the list lock, so it should be short and must not keep the reference.
// Returns false without calling it when no entry matches. As in FindLocked, id 0 means the newest
// entry still waiting for its printer job.
bool CPrintJob::UpdateEntry(std::uint32_t printerJobId, const std::function<void(JobEntry&)>& change) {
  JobListLockHold hold(*this);
  JobEntry* e = FindLocked(printerJobId);
  if (!e) return false;
  change(*e);
  return true;
}

// The copies are in list order, oldest first, and do not follow later changes.
std::vector<JobEntry> CPrintJob::Snapshot() {
  JobListLockHold hold(*this);
  if (!entries) return {};
  return {entries->begin(), entries->end()};
}

std::size_t CPrintJob::Size() {
  JobListLockHold hold(*this);
  return entries ? entries->size() : 0;
}

bool CPrintJob::Contains(std::uint32_t printerJobId) {
  JobListLockHold hold(*this);
  return FindLocked(printerJobId) != nullptr;
}

bool CPrintJob::HasUnfinishedEntry(std::uint32_t printerJobId) {
  JobListLockHold hold(*this);
  const JobEntry* e = FindLocked(printerJobId);
  return e && !IsFinalResult(e->result);
}

// The exact opposite of HasUnfinishedEntry: a job that is not in the list counts as finished.
bool CPrintJob::IsJobFinished(std::uint32_t printerJobId) {
  JobListLockHold hold(*this);
  const JobEntry* e = FindLocked(printerJobId);
  return !e || IsFinalResult(e->result);
}

bool CPrintJob::HasOpenEntries() {
  const bool open = CountOpenEntries() != 0;
  TRACE_VERBOSE("CPrintJob::HasOpenEntries: %s", open ? "Yes" : "No");
  return open;
}

// Open means that `done` is 0, which is not the same as having no final result:
// MarkDoneByWindowsJob sets `done` without touching the result.
std::uint32_t CPrintJob::CountOpenEntries() {
  JobListLockHold hold(*this);
  if (!entries) return 0;
  return static_cast<std::uint32_t>(
      std::count_if(entries->begin(), entries->end(), [](const JobEntry& e) { return e.done == 0; }));
}

bool CPrintJob::HasEntriesWithRunningWindowsJob() {
  JobListLockHold hold(*this);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [](const JobEntry& e) { return e.windowsJobEnded == 0; });
}

// Entries whose Windows job has ended while the entry itself is not done yet.
bool CPrintJob::HasSubmittedEntries() {
  JobListLockHold hold(*this);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(),
                     [](const JobEntry& e) { return e.done == 0 && e.windowsJobEnded != 0; });
}

// 0 has two meanings here: no entry is open, or the oldest open one has no printer job id yet.
std::uint32_t CPrintJob::FirstOpenPrinterJobId() {
  JobListLockHold hold(*this);
  if (!entries) return 0;
  for (const JobEntry& e : *entries)
    if (e.done == 0) return e.printerJobId;
  return 0;
}

std::uint32_t CPrintJob::GetWindowsJobId(std::uint32_t printerJobId) {
  std::uint32_t id = 0;
  bool found = false;
  // Id 0 is kept from FindLocked, which would take it as the newest waiting entry and return the
  // Windows job of that one.
  if (printerJobId != 0) {
    JobListLockHold hold(*this);
    if (const JobEntry* e = FindLocked(printerJobId)) {
      id = e->windowsJobId;
      found = true;
    }
  }
  TRACE_VERBOSE("CPrintJob::GetWindowsJobId: printer job %u -> Windows job %u %s", printerJobId, id,
                found ? "SUCCESS" : "FAILURE");
  return id;
}

std::uint32_t CPrintJob::FirstWindowsJobId() {
  JobListLockHold hold(*this);
  return entries && !entries->empty() ? entries->front().windowsJobId : 0;
}

std::uint32_t CPrintJob::FirstPrinterJobId() {
  JobListLockHold hold(*this);
  return entries && !entries->empty() ? entries->front().printerJobId : 0;
}

// Only open entries count: a finished entry keeps the queue position it had last.
bool CPrintJob::FindCurrentJob(std::uint32_t& printerJobId, std::uint32_t protocolKind) {
  JobListLockHold hold(*this);
  if (!entries) return false;
  for (const JobEntry& e : *entries) {
    // Position 0 is the head of the printer's queue. The first match in list order wins, and
    // printerJobId stays unchanged when there is none.
    if (e.queuePosition == 0 && !IsFinalResult(e.result)) {
      printerJobId = e.printerJobId;
      TRACE_VERBOSE("CPrintJob::FindCurrentJob: printer job %u, state %s", e.printerJobId,
                    JobStateName(e.printerJobState, protocolKind));
      return true;
    }
  }
  return false;
}

bool CPrintJob::IsCurrentJobBlocked() {
  bool blocked = false;
  {
    JobListLockHold hold(*this);
    if (entries) {
      for (const JobEntry& e : *entries) {
        // States 8 and 9 are "TOVL2:Blocked" and "TOVL2:Stopped" in the second-generation table.
        if (e.queuePosition == 0 && !IsFinalResult(e.result) && (e.printerJobState == 8 || e.printerJobState == 9)) {
          blocked = true;
          break;
        }
      }
    }
  }
  TRACE_VERBOSE("CPrintJob::IsCurrentJobBlocked: %s", blocked ? "Yes" : "No");
  return blocked;
}

// Status 1 is a finished card waiting to be taken, 2 one that the printer took back. A final
// result later resets 1 to 0 but leaves 2 as it is (see SetEntryResultLocked).
void CPrintJob::SetKioskJobStatus(std::uint32_t printerJobId, std::uint32_t status) {
  if (!UpdateEntry(printerJobId, [status](JobEntry& e) { e.kioskStatus = status; })) return;
  if (status == 1)
    TRACE_INFO("CPrintJob::SetKioskJobStatus kiosk card complete and ready to be retrieved for printerJobID: %u",
               printerJobId);
  else if (status == 2)
    TRACE_INFO("CPrintJob::SetKioskJobStatus kiosk card complete but printer took the card back for printerJobID: %u",
               printerJobId);
}

void CPrintJob::MarkParked(std::uint32_t printerJobId) {
  UpdateEntry(printerJobId, [](JobEntry& e) { e.parked = true; });
}

void CPrintJob::MarkParkedForBarcode(std::uint32_t printerJobId) {
  UpdateEntry(printerJobId, [](JobEntry& e) { e.parkedForBarcode = true; });
}

bool CPrintJob::SetEntryMessageNumber(std::uint32_t printerJobId, std::uint32_t number) {
  return UpdateEntry(printerJobId, [number](JobEntry& e) { e.messageNumber = number; });
}

bool CPrintJob::SetEntryClientId(const std::string& clientIdText, std::uint32_t printerJobId) {
  // An id that is too long is stored all the same, but reported: of 70 characters the first 63 are
  // kept and the method returns false even though the entry was found.
  const bool cut = clientIdText.size() > 63;
  const bool found = UpdateEntry(printerJobId, [&clientIdText](JobEntry& e) {
    std::memset(e.clientId, 0, sizeof e.clientId);
    std::memcpy(e.clientId, clientIdText.data(), std::min<std::size_t>(clientIdText.size(), 63));
  });
  if (cut) TRACE_ERROR("CPrintJob::SetEntryClientId: client id of %zu characters cut to 63", clientIdText.size());
  return found && !cut;
}

void CPrintJob::SetJobData(std::uint32_t printerJobId, bool present, const void* data, std::uint32_t length) {
  UpdateEntry(printerJobId, [&](JobEntry& e) {
    e.hasJobData = present;
    if (!present) return;
    // Refused data also drops what was stored before; the length of 0 makes GetJobData answer
    // false.
    if (length > kMaxJobDataBytes || (length != 0 && data == nullptr)) {
      TRACE_ERROR("CPrintJob::SetJobData: %u bytes for printer job %u are not kept", length, printerJobId);
      e.jobData.clear();
      e.jobDataLength = 0;
      return;
    }
    e.jobData.assign(static_cast<const char*>(data), length);
    e.jobDataLength = length;
  });
}

// No capacity is passed in, so `buffer` must have room for kMaxJobDataBytes. `length` is output
// only and is set just on success.
bool CPrintJob::GetJobData(std::uint32_t printerJobId, void* buffer, std::uint32_t& length) {
  JobListLockHold hold(*this);
  const JobEntry* e = FindLocked(printerJobId);
  if (!e || e->jobDataLength == 0) return false;
  if (e->jobDataLength > kMaxJobDataBytes || e->jobData.size() < e->jobDataLength) {
    TRACE_ERROR("CPrintJob::GetJobData: stored length %u is not handed out", e->jobDataLength);
    return false;
  }
  std::memcpy(buffer, e->jobData.data(), e->jobDataLength);
  length = e->jobDataLength;
  return true;
}

// The end of the printer job also ends the Windows job for the list; CompleteFinishedWindowsJobs
// skips entries whose windowsJobEnded is 0. The caller holds the list lock.
void CPrintJob::MarkDoneByPrinterJobLocked(JobEntry& entry) {
  entry.done = 1;
  entry.windowsJobEnded = 1;
}

bool CPrintJob::SetEntryResult(std::uint32_t printerJobId, std::uint32_t state, std::uint32_t restartCount) {
  JobListLockHold hold(*this);
  JobEntry* e = FindLocked(printerJobId);
  return e && SetEntryResultLocked(*e, state, restartCount);
}

bool CPrintJob::SetEntryResultLocked(JobEntry& e, std::uint32_t state, std::uint32_t restartCount) {
  // The first final result stays: when an entry already failed with 1, a later success from the
  // printer changes nothing and the method returns false. `state` is a result code as
  // ResultOfState gives it, not a printer state number.
  if (IsFinalResult(e.result)) return false;
  e.result = state;
  e.restartCount = restartCount;
  if (IsFinalResult(state)) {
    if (e.kioskStatus == 1) e.kioskStatus = 0;
    MarkDoneByPrinterJobLocked(e);
    // Only success clears the message. A failed or cancelled entry keeps its number, from which
    // CompleteFinishedWindowsJobs takes the text for the spooler.
    if (state == 0) e.messageNumber = 0;
  }
  TRACE_INFO("CPrintJob::SetEntryResult: printer job %u (Windows job %u) result %u", e.printerJobId, e.windowsJobId,
             state);
  return true;
}

void CPrintJob::ApplyPrinterJobStates(const std::vector<PrinterJobEntry>& records, std::uint32_t protocolKind) {
  LogLastPrinterJobs(records, protocolKind);
  JobListLockHold hold(*this);
  if (!entries) return;
  for (JobEntry& e : *entries) {
    // An entry that the printer does not list is left alone here; FailVanishedJobs deals with it
    // once it is old enough.
    const PrinterJobEntry* r = RecordOf(records, e.printerJobId, protocolKind);
    if (!r) continue;
    const std::uint32_t result = ResultOfState(r->state, protocolKind);
    if (result != 100) SetEntryResultLocked(e, result, 0);
  }
}

std::vector<JobEntry> CPrintJob::FailVanishedJobs(const std::vector<PrinterJobEntry>& records) {
  JobListLockHold hold(*this);
  std::vector<JobEntry> failed;
  if (!entries) return failed;
  const DWORD now = GetTickCount();
  for (JobEntry& e : *entries) {
    if (e.done != 0 || IsFinalResult(e.result)) continue;
    // While its Windows job is still running, an entry may rightly have no printer job. Entries
    // without a Windows job are not spared by this test.
    if (e.windowsJobEnded == 0 && e.windowsJobId != 0) continue;
    if (HasRecord(records, e.printerJobId)) {
      TRACE_VERBOSE("CPrintJob::FailVanishedJobs: printer job %u is listed by the printer", e.printerJobId);
      continue;
    }
    // The unsigned 32-bit difference stays right when the tick count wraps: created at 0xFFFFFF00
    // and now at 0x00000100 gives 0x200, or 512 ms.
    if (static_cast<DWORD>(now - e.createdTicks) > kVanishedJobMs) {
      TRACE_ERROR("CPrintJob::FailVanishedJobs: printer job %u is not listed by the printer; it failed",
                  e.printerJobId);
      // Set before the copy is taken, so that the returned entries carry the failed result. The
      // caller can use them without the lock.
      SetEntryResultLocked(e, 1, 0);
      failed.push_back(e);
    }
  }
  return failed;
}

bool CPrintJob::FailOpenEntries() {
  JobListLockHold hold(*this);
  if (!entries) return false;
  bool any = false;
  for (JobEntry& e : *entries) {
    // An entry with a message number is left open. The restart count is passed back in so that
    // failing the entry does not reset it.
    if (e.done == 0 && e.messageNumber == 0) any |= SetEntryResultLocked(e, 1, e.restartCount);
  }
  return any;
}

void CPrintJob::MarkDoneByWindowsJob(std::uint32_t windowsJobId) {
  if (windowsJobId == 0) return;  // 0 is no Windows job: raw and maintenance jobs keep their state
  JobListLockHold hold(*this);
  if (!entries) return;
  // No break: several printer jobs can belong to one Windows job, and all of them are marked. The
  // result is left as it is.
  for (JobEntry& e : *entries)
    if (e.windowsJobId == windowsJobId) e.done = 1;
}

void CPrintJob::MarkDoneByPrinterJob(std::uint32_t printerJobId) {
  JobListLockHold hold(*this);
  if (JobEntry* e = FindLocked(printerJobId)) MarkDoneByPrinterJobLocked(*e);
}

// The mark stops CompleteFinishedWindowsJobs from taking the job up again and lets TrimList remove
// its entries in the first pass.
void CPrintJob::MarkWindowsJobDeleted(std::uint32_t windowsJobId) {
  if (windowsJobId == 0) return;
  JobListLockHold hold(*this);
  if (!entries) return;
  for (JobEntry& e : *entries)
    if (e.windowsJobId == windowsJobId) e.windowsJobDeleted = true;
}

// Returns whether the list knows the Windows job, not whether the flag changed.
bool CPrintJob::MarkWindowsJobEnded(std::uint32_t windowsJobId) {
  if (windowsJobId == 0) return false;
  JobListLockHold hold(*this);
  if (!entries) return false;
  bool any = false;
  for (JobEntry& e : *entries) {
    if (e.windowsJobId == windowsJobId) {
      e.windowsJobEnded = 1;
      any = true;
    }
  }
  return any;
}

bool CPrintJob::IsWindowsJobEnded(std::uint32_t windowsJobId) {
  // No Windows job counts as ended, while an id that the list does not know counts as not ended.
  // With several entries the first one decides.
  if (windowsJobId == 0) return true;
  JobListLockHold hold(*this);
  if (!entries) return false;
  for (const JobEntry& e : *entries)
    if (e.windowsJobId == windowsJobId) return e.windowsJobEnded != 0;
  return false;
}

CPrintJob::WindowsJobOutcome CPrintJob::GetWindowsJobOutcome(std::uint32_t windowsJobId) {
  JobListLockHold hold(*this);
  if (!entries || windowsJobId == 0) return WindowsJobOutcome::Unknown;
  WindowsJobOutcome outcome = WindowsJobOutcome::Unknown;
  for (const JobEntry& e : *entries) {
    if (e.windowsJobId != windowsJobId) continue;
    // One open entry settles the answer. Otherwise a failure outweighs successes in any order, and
    // a cancelled entry counts as failed: results 0, 2, 0 give Failed.
    if (!IsFinalResult(e.result)) return WindowsJobOutcome::Open;
    if (e.result != 0)
      outcome = WindowsJobOutcome::Failed;
    else if (outcome == WindowsJobOutcome::Unknown)
      outcome = WindowsJobOutcome::Succeeded;
  }
  return outcome;
}

// Works in two steps: it chooses the jobs and reserves them under the list lock, then talks to the
// spooler without it. Returns false only without a list, so true does not mean that a job was
// completed.
bool CPrintJob::CompleteFinishedWindowsJobs(const std::u16string& printerName, const MessageTextSource& messageText) {
  struct Completion {
    std::uint32_t windowsJobId;
    bool succeeded;
    std::uint32_t messageNumber;
  };
  std::vector<Completion> work;
  {
    JobListLockHold hold(*this);
    if (!entries) return false;
    std::vector<std::uint32_t> seen;
    for (const JobEntry& e : *entries) {
      const std::uint32_t id = e.windowsJobId;
      if (id == 0 || e.windowsJobEnded == 0 || e.windowsJobDeleted) continue;
      // Each Windows job is judged once per call, at its first eligible entry; the inner loop then
      // looks at all its entries.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      // Another call is already completing this job and holds no lock while it polls; without this
      // test both would set the status and delete it.
      if (std::find(completing.begin(), completing.end(), id) != completing.end()) continue;
      Completion c{id, true, 0};
      bool open = false;
      for (const JobEntry& other : *entries) {
        if (other.windowsJobId != id) continue;
        if (!IsFinalResult(other.result)) open = true;
        if (other.result != 0) {
          c.succeeded = false;
          // The first message number found among the entries that did not succeed is used. Entries
          // with result 0, result 1 without a message and result 2 with message 12 make a failed
          // job with message 12.
          if (c.messageNumber == 0) c.messageNumber = other.messageNumber;
        }
      }
      if (open) {
        TRACE_INFO("CPrintJob::CompleteFinishedWindowsJobs: Windows job %u Still printing", id);
        continue;
      }
      // Called with the list lock held, so the callback must not wait for a thread that needs the
      // list.
      if (holdsWindowsJob && holdsWindowsJob(id)) {
        TRACE_INFO("CPrintJob::CompleteFinishedWindowsJobs: Windows job %u has cards at the print worker", id);
        continue;
      }
      TRACE_INFO("CPrintJob::CompleteFinishedWindowsJobs: Windows job %u Complete (%s)", id,
                 c.succeeded ? "printed" : "failed");
      completing.push_back(id);
      work.push_back(c);
    }
    // Still under the lock of the selection, so that no other thread sees a reserved job with open
    // entries.
    for (const Completion& c : work) MarkDoneByWindowsJob(c.windowsJobId);
  }
  // The spooler is polled for up to a minute per job: without the list's lock.
  for (const Completion& c : work) {
    if (c.succeeded) {
      SetWindowsJobStatus(printerName, c.windowsJobId, u"", JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED);
    } else {
      // An empty text is meaningful: SetWindowsJobStatus then keeps the message that the job
      // already shows.
      const std::u16string text = messageText && c.messageNumber ? messageText(c.messageNumber) : std::u16string();
      SetWindowsJobStatus(printerName, c.windowsJobId, text, JOB_STATUS_ERROR);
    }
    DeleteWindowsJobWhenPrinted(printerName, c.windowsJobId);
    JobListLockHold hold(*this);
    // Releases the reservation whatever the outcome. A job that could not be deleted is not marked
    // as deleted, so a later call takes it up again.
    completing.erase(std::remove(completing.begin(), completing.end(), c.windowsJobId), completing.end());
  }
  TrimList();
  return true;
}

// Removes the oldest entries that need no more work until at most kMaxJobEntries remain: first
// those whose Windows job is gone from the spooler (or that have none), then, when that is not
// enough, any done entry. Open entries are never removed.
void CPrintJob::TrimList() {
  JobListLockHold hold(*this);
  if (!entries || entries->size() <= kMaxJobEntries) return;
  std::size_t removed = 0;
  for (int pass = 0; pass < 2 && entries->size() > kMaxJobEntries; ++pass) {
    for (auto it = entries->begin(); it != entries->end() && entries->size() > kMaxJobEntries;) {
      const bool gone = it->windowsJobId == 0 || it->windowsJobDeleted;
      // Entries of a job that another call is still completing stay, so that MarkWindowsJobDeleted
      // finds them when the spooler lets go of the job.
      const bool busy = std::find(completing.begin(), completing.end(), it->windowsJobId) != completing.end();
      if (it->done != 0 && !busy && (gone || pass == 1)) {
        TRACE_VERBOSE("CPrintJob::TrimList: removes printer job %u (Windows job %u)", it->printerJobId,
                      it->windowsJobId);
        it = entries->erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
  }
  TRACE_INFO("CPrintJob::TrimList: removed %zu entries; %zu left", removed, entries->size());
}

void CPrintJob::StartSmartCardTimer(std::uint32_t printerJobId, bool restart) {
  UpdateEntry(printerJobId, [restart](JobEntry& e) {
    if (e.smartCardState == 0) return;  // not a smart-card job
    // Without `restart` a running timer keeps its start time, so repeated calls do not extend the
    // limit.
    if (e.smartCardState == 1 && !restart) return;
    e.smartCardState = 1;
    // Read from the configuration at every start, so a changed setting holds from the next start
    // on. 0 switches the limit off, as HasSmartCardJobTimedOut then answers false.
    e.timeoutSeconds = GetSmartCardJobTimeout();
    e.timerStart = GetTickCount64();
    TRACE_INFO("CPrintJob::StartSmartCardTimer: printer job %u, %u seconds", e.printerJobId, e.timeoutSeconds);
  });
}

bool CPrintJob::HasSmartCardJobTimedOut(std::uint32_t printerJobId) {
  // Works on a copy, so that the log line is written without the list lock.
  JobEntry e;
  if (!CopyEntry(printerJobId, e)) return false;
  if (e.timeoutSeconds == 0 || e.smartCardState != 1 || !e.takingActions) return false;
  const ULONGLONG elapsed = GetTickCount64() - e.timerStart;
  // Widened before the multiplication to count in 64 bits. The limit itself counts as expired:
  // with 60 seconds, 59999 ms is still in time and 60000 ms is not.
  if (elapsed < static_cast<ULONGLONG>(e.timeoutSeconds) * 1000) return false;
  WriteLogLine(
      win32::FormatNarrow("Display message 530. Smartcard Job timeout expired. Timeout seconds:%d, elapsed "
                          "seconds:%f",
                          static_cast<int>(e.timeoutSeconds), static_cast<double>(elapsed) / 1000.0));
  return true;
}

bool CPrintJob::OpenQueueOnce(HANDLE& handle, const std::u16string& printerName, DWORD access) {
  // The lock keeps two threads from both opening the queue and losing one handle. Once open, the
  // handle is used whatever printerName says, so one object must serve one queue.
  JobListLockHold hold(*this);
  if (handle) return true;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  // With access 0 no defaults are passed, and the spooler opens the queue with its default access.
  if (!OpenPrinterW(printerName.c_str(), &handle, access ? &defaults : nullptr)) {
    TRACE_ERROR("CPrintJob: OpenPrinter of %ls failed (error %u)", printerName.c_str(), GetLastError());
    handle = nullptr;
    return false;
  }
  return true;
}

void CPrintJob::SetWindowsJobStatus(const std::u16string& printerName, std::uint32_t windowsJobId,
                                    const std::u16string& text, DWORD status) {
  if (windowsJobId == 0) return;
  if (!OpenQueueOnce(statusHandle, printerName, PRINTER_ALL_ACCESS)) return;
  std::vector<BYTE> buffer;
  DWORD error = 0;
  // The whole job is read and written back with three fields changed, because SetJob at level 2
  // takes the complete structure.
  if (!ReadJob(statusHandle, windowsJobId, 2, buffer, error)) {
    TRACE_ERROR("CPrintJob::SetWindowsJobStatus: GetJob %u failed (error %u)", windowsJobId, error);
    return;
  }
  auto* info = reinterpret_cast<JOB_INFO_2W*>(buffer.data());
  std::u16string statusText = text;
  // A job that ends in error without a text of its own keeps the message it shows (the printer
  // condition raised for it), so that its failure keeps its reason whichever comes first: the
  // printer's end of the job or the bookkeeping of the user's answer.
  if (statusText.empty() && (status & JOB_STATUS_ERROR) && info->pStatus) statusText = info->pStatus;
  // Points into the local string, which must live until SetJobW returns. An empty text on success
  // clears the message that the job showed.
  info->pStatus = statusText.data();
  info->Status = status;
  // Leaves the job at its place in the queue.
  info->Position = JOB_POSITION_UNSPECIFIED;
  if (!SetJobW(statusHandle, windowsJobId, 2, buffer.data(), 0))
    TRACE_ERROR("CPrintJob::SetWindowsJobStatus: SetJob %u failed (error %u)", windowsJobId, GetLastError());
  // Follows the text that was passed in, not one kept from the job: an empty text clears the
  // printer's own status.
  const DWORD printerStatus = text.empty() ? 0 : (PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_ERROR);
  // At level 0 with PRINTER_CONTROL_SET_STATUS the pointer argument is the status value itself,
  // not an address.
  if (!SetPrinterW(statusHandle, 0, reinterpret_cast<LPBYTE>(static_cast<ULONG_PTR>(printerStatus)),
                   PRINTER_CONTROL_SET_STATUS))
    TRACE_ERROR("CPrintJob::SetWindowsJobStatus: SetPrinter failed (error %u)", GetLastError());
}

// Blocks the calling thread for up to about a minute, so it must not be called with the list lock
// held. When it gives up, it only logs.
void CPrintJob::DeleteWindowsJobWhenPrinted(const std::u16string& printerName, std::uint32_t windowsJobId) {
  if (windowsJobId == 0) return;
  if (!OpenQueueOnce(deleteHandle, printerName, 0)) return;
  // Whether the spooler still has the job (a size query that fails otherwise than for the size
  // means that there is no such job).
  const auto stillQueued = [&] {
    DWORD needed = 0;
    return GetJobW(deleteHandle, windowsJobId, 1, nullptr, 0, &needed) || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  };
  const DWORD start = GetTickCount();
  DWORD triesLeft = kDeleteTries;
  for (;;) {
    bool deleted = false;
    std::vector<BYTE> buffer;
    DWORD error = 0;
    if (ReadJob(deleteHandle, windowsJobId, 2, buffer, error)) {
      const DWORD status = reinterpret_cast<JOB_INFO_2W*>(buffer.data())->Status;
      // A printed job, or one that ended with an error once all its printer jobs had ended.
      if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_ERROR)) {
        if (!SetJobW(deleteHandle, windowsJobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED))
          TRACE_ERROR("CPrintJob::DeleteWindowsJobWhenPrinted: LAST_PAGE_EJECTED %u failed (error %u)", windowsJobId,
                      GetLastError());
        if (SetJobW(deleteHandle, windowsJobId, 0, nullptr, JOB_CONTROL_DELETE)) {
          TRACE_INFO("CPrintJob::DeleteWindowsJobWhenPrinted: Windows job %u deleted from %ls", windowsJobId,
                     printerName.c_str());
          // Marked as soon as the spooler accepts the delete; the job itself may stay listed for a
          // while, which the polling below waits out.
          MarkWindowsJobDeleted(windowsJobId);
          deleted = true;
        } else {
          TRACE_ERROR("CPrintJob::DeleteWindowsJobWhenPrinted: DELETE %u failed (error %u)", windowsJobId,
                      GetLastError());
        }
      } else {
        if (--triesLeft == 0) {
          TRACE_ERROR("CPrintJob::DeleteWindowsJobWhenPrinted: Windows job %u never printed", windowsJobId);
          return;
        }
        Sleep(kDeleteRetryMs);
      }
    } else if (error == ERROR_INVALID_PARAMETER) {
      TRACE_INFO("CPrintJob::DeleteWindowsJobWhenPrinted: Windows job %u is gone", windowsJobId);
      MarkWindowsJobDeleted(windowsJobId);
      return;
    } else {
      TRACE_ERROR("CPrintJob::DeleteWindowsJobWhenPrinted: GetJob %u failed (error %u)", windowsJobId, error);
    }
    // A job the spooler removed at once is not waited for: the caller may be the print worker
    // with a card of the next document between its sides and its eject.
    if (deleted && !stillQueued()) {
      TRACE_INFO("CPrintJob::DeleteWindowsJobWhenPrinted: Windows job %u no longer exists: Yes", windowsJobId);
      return;
    }
    // The unsigned difference also holds across a wrap of the tick count.
    if (static_cast<DWORD>(GetTickCount() - start) > kDeleteLimitMs) {
      TRACE_ERROR("CPrintJob::DeleteWindowsJobWhenPrinted: gave up on Windows job %u", windowsJobId);
      return;
    }
    Sleep(kDeletePollMs);
    if (!stillQueued()) {
      TRACE_INFO("CPrintJob::DeleteWindowsJobWhenPrinted: Windows job %u no longer exists: Yes", windowsJobId);
      MarkWindowsJobDeleted(windowsJobId);
      return;
    }
  }
}

// Sweeps the queue itself instead of the list, so it also removes printed jobs that the list does
// not know. It tries each job once and does not wait for the spooler to drop it.
void CPrintJob::RemoveFinishedWindowsJobs(const std::u16string& printerName) {
  HANDLE queue = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(printerName.c_str(), &queue, &defaults)) {
    TRACE_ERROR("CPrintJob::RemoveFinishedWindowsJobs: OpenPrinter of %ls failed (error %u)", printerName.c_str(),
                GetLastError());
    return;
  }
  DWORD needed = 0;
  DWORD count = 0;
  std::vector<BYTE> buffer;
  // An empty queue lets the size query succeed, which leads to a count of 0. If the queue grows
  // before the second call, that call fails and nothing is removed this time.
  if (!EnumJobsW(queue, 0, 0xFFFF, 1, nullptr, 0, &needed, &count) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.assign(needed, 0);
    if (!EnumJobsW(queue, 0, 0xFFFF, 1, buffer.data(), needed, &needed, &count)) count = 0;
  } else {
    count = 0;
  }
  const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    const DWORD id = jobs[i].JobId;
    const DWORD status = jobs[i].Status;
    if (!(status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))) continue;
    // The list decides for the Windows jobs it knows: an open one is still printing, and a failed
    // one keeps its job until the completion has given it its final status.
    const WindowsJobOutcome outcome = GetWindowsJobOutcome(id);
    if (outcome == WindowsJobOutcome::Open) continue;
    if (outcome == WindowsJobOutcome::Failed && !(status & JOB_STATUS_ERROR)) continue;
    // A card of the job still at the print worker (its printer job not started yet, as while the
    // printer refuses the start) is no finished job.
    if (holdsWindowsJob && holdsWindowsJob(id)) {
      TRACE_INFO("CPrintJob::RemoveFinishedWindowsJobs: Windows job %u has cards at the print worker", id);
      continue;
    }
    if (!SetJobW(queue, id, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED))
      TRACE_ERROR("CPrintJob::RemoveFinishedWindowsJobs: LAST_PAGE_EJECTED %u failed (error %u)", id, GetLastError());
    if (SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE)) {
      TRACE_INFO("CPrintJob::RemoveFinishedWindowsJobs: deleted Windows job %u of %ls", id, printerName.c_str());
      MarkWindowsJobDeleted(id);
    } else {
      TRACE_ERROR("CPrintJob::RemoveFinishedWindowsJobs: DELETE %u failed (error %u)", id, GetLastError());
    }
  }
  ClosePrinter(queue);
}

const char* JobStateName(std::uint32_t state, std::uint32_t protocolKind) {
  // The size check makes a state number beyond the table read as "unknown".
  if (protocolKind == 1) return state < std::size(kFirstGenerationStates) ? kFirstGenerationStates[state] : "unknown";
  return state < std::size(kSecondGenerationStates) ? kSecondGenerationStates[state] : "unknown";
}

bool IsFinishedPrinterJobState(std::uint32_t state, std::uint32_t protocolKind) {
  // Must name the same states as ResultOfState, which turns exactly these into a result other than
  // 100.
  return protocolKind == 1 ? (state >= 4 && state <= 6) : (state >= 11 && state <= 13);
}

void LogLastPrinterJobs(const std::vector<PrinterJobEntry>& records, std::uint32_t protocolKind) {
  TRACE_VERBOSE("LogLastPrinterJobs: %zu printer jobs", records.size());
  // Only the last three are traced, the newest as the printer lists the oldest first: of 10
  // records those at index 7, 8 and 9.
  const std::size_t first = records.size() > 3 ? records.size() - 3 : 0;
  for (std::size_t i = first; i < records.size(); ++i) {
    const PrinterJobEntry& r = records[i];
    TRACE_VERBOSE("LogLastPrinterJobs: job %u state %s position %d type %u", r.id, JobStateName(r.state, protocolKind),
                  r.queuePosition, r.type);
  }
}

void GetLocalComputerName(std::u16string& name) {
  // Room for 64 characters and the terminating zero.
  std::vector<WCHAR> buffer(65);
  DWORD size = static_cast<DWORD>(buffer.size());
  BOOL ok = GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size);
  // On ERROR_MORE_DATA `size` holds the needed length with the terminating zero; after a
  // successful call it holds the length without it.
  if (!ok && GetLastError() == ERROR_MORE_DATA) {
    // A longer name: read it whole, then keep its first 64 characters.
    buffer.assign(size, 0);
    ok = GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size);
  }
  if (!ok) {
    TRACE_ERROR("GetLocalComputerName: GetComputerNameEx failed (error %u)", GetLastError());
    // `name` keeps the caller's value on failure.
    return;
  }
  name.assign(buffer.data(), std::min<DWORD>(size, 64));
}

std::uint32_t GetSmartCardJobTimeout() {
  const std::u16string path = GetConfigFilePath(CONFIG_FILE_JOB_TIMEOUT);
  int seconds = 0;
  if (IniFileExists(path)) ReadIniInt(path, u"SmartCardJobTimeout", u"cancelJobInSeconds", seconds);
  std::uint32_t result = 0;
  // 0, also the value when the file is missing, means no limit; any other value is brought into 60
  // to 900 seconds: 30 becomes 60, 300 stays, 1200 becomes 900.
  if (seconds != 0) result = static_cast<std::uint32_t>(std::clamp(seconds, 60, 900));
  TRACE_VERBOSE("GetSmartCardJobTimeout: %u seconds", result);
  return result;
}
