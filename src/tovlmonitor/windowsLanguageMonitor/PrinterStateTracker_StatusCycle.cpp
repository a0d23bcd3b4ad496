// The monitoring run, the status update that every reader of printer data uses, the condition
// handling after each answer and the busy tests.
#include <algorithm>
#include <iterator>
#include <vector>

#include "ClientId.h"
#include "PortAddressWatcher.h"
#include "PrinterStateTracker.h"
#include "trace/Trace.h"
#include "win32/Clock.h"

namespace {

// Passed as the wait of the status read in each monitoring pass. UpdateStatus holds updateLock for
// the whole read, so a larger value also makes other users of that lock wait longer.
constexpr std::uint32_t kLongPollSeconds = 30;
constexpr DWORD kFailedReadSleepMs = 5000;
constexpr DWORD kFailurePassSleepMs = 1000;
// Counted from run.failureStart. A failed pass pauses 5 s and then 1 s, so while the port runs the
// 300 s are used up after about 50 failed passes, or fewer when the calls themselves take time.
constexpr DWORD kFailureLimitMs = 300000;
constexpr DWORD kStoppedReadSleepMs = 5000;
constexpr DWORD kStoppedDrainLimitMs = 60000;
constexpr DWORD kWindowsJobWaitMs = 150000;
constexpr DWORD kWindowsJobWaitSleepMs = 1000;

// An open primary condition with one of these codes makes ProcessStatus show a message straight
// away and skip ProcessPausedJob.
bool IsImmediateCondition(std::uint32_t code) {
  return code == 123 || code == 124 || code == 152 || code == 165 || code == 170 || code == 171;
}

bool IsBusyCondition(std::uint32_t code) {
  return code == 172 || code == 173 || code == 242 || code == 278 || code == 294 || code == 295 || code == 297 ||
         code == 298;
}

// Events are below 100, conditions from 100 up.
bool IsOpenPrimaryCondition(const PrinterConditionEntry& c) { return c.state == 0 && c.primary && c.code >= 100; }

}  // namespace

// Runs MonitoringPass until it returns false, then settles what the run leaves behind: open
// entries fail, finished Windows jobs are completed and the pending message is dropped. While
// printerJobActive is set, none of this settling is done.
void CPrinterStateTracker::StatusThread() {
  if (!IsRunning()) {
    TRACE_ERROR("CPrinterStateTracker::StatusThread: %ls: the tracker does not run", printerName.c_str());
    return;
  }
  // Comes before the first read so that the read goes to the address the port has now. If the id
  // or address changed, this call has already replaced the printer object.
  RefreshClientId();
  if (CurrentPrinter() && addressWatcher) UpdateStatus(0, true, true);

  // Set before the loop because MonitoringPass refreshes the client id whenever the previous pass
  // left this false, and that has just been done.
  statusOk = true;
  MonitoringRun run;
  while (MonitoringPass(run)) {}

  if (!printerJobActive && jobList) {
    jobList->FailOpenEntries();
    jobList->CompleteFinishedWindowsJobs(printerName, [this](std::uint32_t n) { return MessageText(n); });
    bool pending = false;
    std::uint32_t pendingJob = 0;
    std::uint32_t pendingNumber = 0;
    {
      // The values are copied and the mutex released before DismissJobMessage runs, because that
      // method takes messageMutex itself and a std::mutex must not be locked twice by one thread.
      std::lock_guard<std::mutex> hold(messageMutex);
      if (pendingMessages && !pendingMessages->empty()) {
        pending = true;
        pendingJob = static_cast<std::uint32_t>(pendingMessages->front().printerJobId);
        pendingNumber = static_cast<std::uint32_t>(pendingMessages->front().messageNumber);
      }
    }
    if (pending) {
      // Numbers below 500 also have their message box dismissed. From 500 up only the pending
      // record goes: with 110 the box is asked to close, with 505 it is left for the user to read.
      if (pendingNumber < 500) {
        DismissJobMessage(pendingJob);
        std::lock_guard<std::mutex> hold(messageMutex);
        if (pendingMessages) pendingMessages->clear();
      } else if (!printerJobActive) {
        std::lock_guard<std::mutex> hold(messageMutex);
        if (pendingMessages) pendingMessages->clear();
      }
    }
  }
  statusOk = false;
  TRACE_INFO("CPrinterStateTracker::StatusThread: %ls: monitoring run ended", printerName.c_str());
}

// One pass of the monitoring loop; false when the run ends.
bool CPrinterStateTracker::MonitoringPass(MonitoringRun& run) {
  if (!addressWatcher) {
    TRACE_ERROR("CPrinterStateTracker::StatusThread: %ls: no address watcher", printerName.c_str());
    return false;
  }
  // After a failed pass the printer may have a new address. RefreshClientId then replaces the
  // printer object, so that the next read does not go to the old one.
  if (!statusOk) RefreshClientId();
  // Comes before the stop test because it can change what that test sees: with a smart-card
  // time-out set it reads a full status and may add a printer job to the job list, which
  // HasUnfinishedOwnPrinterJobs then counts.
  CheckSmartCardJobs();

  if (!IsRunning()) {
    // The port stopped: read on, 5 s apart, while printer jobs of this port are unfinished,
    // but not for longer than a minute.
    if (!HasUnfinishedOwnPrinterJobs()) {
      TRACE_INFO("CPrinterStateTracker::StatusThread: %ls: stopped, no unfinished printer job", printerName.c_str());
      return false;
    }
    // The first stopped pass only notes the time. The unsigned subtraction stays right when the
    // tick count wraps: from 0xFFFFF000 to 0x00001000 it gives 0x2000, which is 8192 ms.
    if (!run.draining) {
      run.draining = true;
      run.drainStart = GetTickCount();
    } else if (static_cast<DWORD>(GetTickCount() - run.drainStart) > kStoppedDrainLimitMs) {
      TRACE_ERROR("CPrinterStateTracker::StatusThread: %ls: stopped; printer jobs still unfinished after %u ms",
                  printerName.c_str(), kStoppedDrainLimitMs);
      return false;
    }
    if (jobList) jobList->RemoveFinishedWindowsJobs(printerName);
    // The drain limit is tested before this sleep and the read that follows, so a drain can run
    // past 60 s by one sleep and one read.
    Sleep(kStoppedReadSleepMs);
  }

  // While the port runs, a stop ends the pauses after a failed read at once: the next pass sees
  // it. Once it has stopped, the drain keeps its pace.
  const auto pause = [&](DWORD ms) {
    if (run.draining)
      Sleep(ms);
    else
      PauseUnlessStopping(ms);
  };
  // reconnectFirst is set by a failed pass, so the first read after a failure also fetches the
  // printer information again before it asks for the status.
  if (UpdateStatus(kLongPollSeconds, false, run.reconnectFirst)) {
    // Any answer clears the start time, so only an unbroken series of failures counts towards
    // kFailureLimitMs.
    run.failureStart = 0;
    statusOk = true;
    run.reconnectFirst = false;
    // The printer answers: the cancels it did not take go out now.
    if (HasUnsentCancels()) SendUnsentCancels(true);
  } else {
    pause(kFailedReadSleepMs);
    statusOk = false;
    // ResetWhenPrinterOff treats this state as off, so recovery after a long failure can fail the
    // open entries and end the barcode waits.
    SetPrinterState(PRINTER__Shutdown);
    run.reconnectFirst = true;
  }

  if (statusOk) {
    if (jobList) {
      // lastStatus can be replaced by a status update on another thread, so the job states are
      // applied under the lock. They go in before the two steps below, which decide from the job
      // list what has ended.
      std::lock_guard<std::recursive_mutex> hold(updateLock);
      jobList->ApplyPrinterJobStates(lastStatus.jobs, protocolKind);
    }
    CheckWaitingWindowsJobs(run.windowsWaitStart);
    if (jobList) jobList->CompleteFinishedWindowsJobs(printerName, [this](std::uint32_t n) { return MessageText(n); });
    // An unsent cancel keeps the run alive even with no job left, because SendUnsentCancels(true)
    // is called only from this loop's successful passes.
    if (IsBusy() || HasUnsentCancels()) return true;
    TRACE_INFO("CPrinterStateTracker::StatusThread: %ls: nothing more to follow", printerName.c_str());
    return false;
  }

  pause(kFailurePassSleepMs);
  // Zero means that no series of failures is running. The first failure only records the time, so
  // recovery is considered from the second failed pass at the earliest.
  if (run.failureStart == 0) {
    run.failureStart = GetTickCount();
    return true;
  }
  if (static_cast<DWORD>(GetTickCount() - run.failureStart) <= kFailureLimitMs) return true;
  // failureStart is kept when recovery returns true, so each further failed pass comes here again
  // until a read succeeds or nothing is left to recover.
  if (RecoverAfterFailures(run.windowsWaitStart) || HasUnsentCancels()) return true;
  TRACE_ERROR("CPrinterStateTracker::StatusThread: %ls: the printer does not answer", printerName.c_str());
  return false;
}

// One status update at a time; the printer object is held through its shared owner, so that the
// worker lock is never held across the exchange.
bool CPrinterStateTracker::UpdateStatus(std::uint32_t wait, bool fullRefresh, bool reconnectFirst) {
  // Recursive because the steps called below lock it again. It spans them all, so that they work
  // on the same lastStatus.
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  if (!CurrentPrinter()) {
    TRACE_ERROR("CPrinterStateTracker::UpdateStatus: %ls: no printer object", printerName.c_str());
    return false;
  }
  if (reconnectFirst && !ReadPrinterInformation()) return false;
  if (!ReadStatus(wait, fullRefresh)) return false;
  // Needs the status just read. UpdateCurrentError follows it because ProcessPausedJob may replace
  // lastStatus with the conditions of a single job.
  ProcessStatus();
  UpdateCurrentError();
  return true;
}

// Tries twice. After a failure the client id and address are refreshed, which may replace the
// printer object and run a nested UpdateStatus on this thread; the recursive lock allows that, and
// the object is fetched anew for each attempt.
bool CPrinterStateTracker::ReadPrinterInformation() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  bool ok = false;
  for (int attemptsLeft = 1; attemptsLeft >= 0; --attemptsLeft) {
    std::shared_ptr<IPrinter> current = CurrentPrinter();
    if (!current) {
      TRACE_ERROR("CPrinterStateTracker::ReadPrinterInformation: %ls: no printer object", printerName.c_str());
      SetPrinterState(PRINTER__Shutdown);
      break;
    }
    PrinterDiscoveryData info;
    const std::uint32_t rc = current->GetPrinterInfo(&info);
    if (rc == 0) {
      // Replaced only after a successful call, so a failure leaves the previous information in
      // place. An answer without a model still counts as success but is not mapped.
      lastInfo = std::move(info);
      if (!lastInfo.model.empty()) {
        MapPrinterInformation();
        PublishPrintOptionsToRenderJobs(false);
      }
      ok = true;
      break;
    }
    TRACE_ERROR("CPrinterStateTracker::ReadPrinterInformation: %ls: failed (%u); %d attempts left", printerName.c_str(),
                rc, attemptsLeft);
    SetPrinterState(PRINTER__Shutdown);
    current->ReleaseResponses();
    RefreshClientId();
  }
  // Fetches the current object again, since RefreshClientId may have put a new one in place during
  // the loop.
  if (std::shared_ptr<IPrinter> current = CurrentPrinter()) current->ReleaseResponses();
  return ok;
}

namespace {
// One flag for each thread, so a read for the user interface does not shorten the long poll of the
// monitoring run.
thread_local bool t_uiReadRequest = false;
}  // namespace

// Keeps the earlier value for the destructor to restore, so scopes can be nested: leaving an inner
// scope brings back the setting of the outer one.
CPrinterStateTracker::UiReadRequestScope::UiReadRequestScope(bool on) : previous_(t_uiReadRequest) {
  t_uiReadRequest = on;
}

CPrinterStateTracker::UiReadRequestScope::~UiReadRequestScope() { t_uiReadRequest = previous_; }

bool CPrinterStateTracker::uiReadRequest() { return t_uiReadRequest; }

bool CPrinterStateTracker::ReadStatus(std::uint32_t wait, bool fullRefresh) {
  // A read for the user interface is answered at once.
  if (uiReadRequest()) wait = 0;
  // Up to two attempts share this lock. lastStatus and protocolKind change only on success, so
  // after two failures readers still see the last good status.
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  bool ok = false;
  for (int attemptsLeft = 1; attemptsLeft >= 0 && !ok; --attemptsLeft) {
    std::shared_ptr<IPrinter> current = CurrentPrinter();
    if (!current) break;
    PrinterStatusData status;
    const std::uint32_t rc = current->GetPrinterStatus(wait, &status, fullRefresh ? 1 : 0);
    if (rc == 0) {
      lastStatus = std::move(status);
      // Set before MapStatusData, and together with lastStatus, because the job states in that
      // status are judged by the protocol kind.
      protocolKind = current->GetProtocol();
      MapStatusData();
      ok = true;
    } else {
      TRACE_ERROR("CPrinterStateTracker::ReadStatus: %ls: failed (%u); %d attempts left", printerName.c_str(), rc,
                  attemptsLeft);
    }
    current->ReleaseResponses();
  }
  return ok;
}

// Works in two stages. The first reads through the present printer object; if that fails, the
// object is replaced and a full refresh is tried. The colour profile list is rebuilt here only
// after the second stage.
bool CPrinterStateTracker::EnsureStatus() {
  RefreshClientId();
  if (UpdateStatus(0, false, true)) return true;
  RefreshClientId();
  ReplacePrinter(nullptr);
  ReplacePrinter(GetPrinter());
  if (!CurrentPrinter()) return false;
  const bool ok = UpdateStatus(0, true, true);
  if (ok) BuildColorProfileList();
  return ok;
}

// Returns true when the printer object was replaced, not when the printer answered: the result of
// the UpdateStatus call below is not part of it. An empty id leaves the old client id in place.
bool CPrinterStateTracker::RefreshClientId() {
  if (!addressWatcher) return false;
  std::string id = clientId;
  GetClientId(printerName, id, true);
  bool changed = false;
  if (!id.empty() && id != clientId) {
    TRACE_INFO("CPrinterStateTracker::RefreshClientId: %ls: client id %s", printerName.c_str(), id.c_str());
    clientId = id;
    changed = true;
  }
  std::string address;
  addressWatcher->GetAddress(address);
  // A new client id is enough to rebuild the printer object, even at an unchanged address.
  if (address == printerAddress && !changed) return false;
  TRACE_INFO("CPrinterStateTracker::RefreshClientId: %ls: address %s -> %s", printerName.c_str(),
             printerAddress.c_str(), address.c_str());
  printerAddress = address;
  ReplacePrinter(nullptr);
  ReplacePrinter(GetPrinter());
  UpdateStatus(0, true, true);
  BuildColorProfileList();
  return true;
}

void CPrinterStateTracker::LogConditions() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  for (const PrinterConditionEntry& c : lastStatus.conditions)
    TRACE_VERBOSE("CPrinterStateTracker::LogConditions: %ls: %s %s %u job %u action %u data %u client %s",
                  printerName.c_str(), c.primary ? "PRIMARY" : "Not_Primary", c.state ? "Resolved" : "Unresolved",
                  c.code, c.jobId, c.actionId, c.dataId, c.client.c_str());
}

// The order matters: job states and events are applied first, then messages whose condition is
// resolved are removed, and only then is a new message chosen. A new one would otherwise meet the
// old one still pending.
void CPrinterStateTracker::ProcessStatus() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  LogConditions();
  const bool firstGeneration = protocolKind == 1;
  if (!firstGeneration) UpdateJobStates();
  ProcessEvents();
  HandleResolvedMessages();
  // True means that at least one condition was answered by cancelling its job, so no message is
  // raised for this status.
  if (ApplyErrorOverrides()) return;
  const bool immediate = std::any_of(
      lastStatus.conditions.begin(), lastStatus.conditions.end(),
      [](const PrinterConditionEntry& c) { return IsOpenPrimaryCondition(c) && IsImmediateCondition(c.code); });
  if (firstGeneration || immediate) {
    // Only the job of the first open primary condition is taken. ShowConditionMessage then picks
    // among that job's conditions by action id.
    for (const PrinterConditionEntry& c : lastStatus.conditions) {
      if (IsOpenPrimaryCondition(c)) {
        ShowConditionMessage(c.jobId);
        break;
      }
    }
    return;
  }
  ProcessPausedJob();
}

void CPrinterStateTracker::ProcessPausedJob() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  LogLastPrinterJobs(lastStatus.jobs, protocolKind);
  std::uint32_t current = 0;
  // HasJobInProgress tests for a pending message, so nothing new is raised here while one waits
  // for its answer.
  if (!HasJobInProgress() && printerState == PRINTER__Paused && jobList && jobList->IsCurrentJobBlocked() &&
      jobList->FindCurrentJob(current, protocolKind)) {
    std::shared_ptr<IPrinter> p = CurrentPrinter();
    PrinterStatusData status;
    if (p && p->GetJobConditions(current, &status) == 0) {
      // From here on lastStatus holds the answer for this one job. HasConditionForJob,
      // ShowConditionMessage and later UpdateCurrentError all read that answer.
      lastStatus = std::move(status);
      LogConditions();
      if (HasConditionForJob(current)) ShowConditionMessage(current);
    }
    if (p) p->ReleaseResponses();
  } else if (!HasJobInProgress() && (printerState == PRINTER__Busy || printerState == PRINTER__Paused)) {
    ShowBusyConditions();
  }
  CheckPrinterLocked();
}

// Stops at the first busy code, whatever its state. ShowConditionMessage does the filtering, so if
// that job has no open primary condition, nothing is shown and later busy codes are not tried.
void CPrinterStateTracker::ShowBusyConditions() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  for (const PrinterConditionEntry& c : lastStatus.conditions) {
    if (IsBusyCondition(c.code)) {
      ShowConditionMessage(c.jobId);
      break;
    }
  }
}

void CPrinterStateTracker::UpdateCurrentError() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  if (printerState != PRINTER__Paused) {
    currentErrorMessageId = 0;
    currentErrorJobId = 0;
    return;
  }
  // A paused printer that reports no conditions keeps the error found earlier, which
  // WritePrinterStatusXml goes on reporting.
  if (lastStatus.conditions.empty()) return;
  currentErrorMessageId = 0;
  currentErrorJobId = 0;
  for (const PrinterConditionEntry& c : lastStatus.conditions) {
    if (IsOpenPrimaryCondition(c)) {
      currentErrorMessageId = c.code;
      currentErrorJobId = c.jobId;
      break;
    }
  }
}

// Counts the unfinished jobs in the last status whoever sent them. HasUnfinishedOwnPrinterJobs
// narrows this to jobs in the job list, so that other computers' jobs do not prolong the drain
// after a stop.
bool CPrinterStateTracker::HasUnfinishedPrinterJobs() {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  LogLastPrinterJobs(lastStatus.jobs, protocolKind);
  const std::uint32_t kind = protocolKind;
  const auto count = std::count_if(lastStatus.jobs.begin(), lastStatus.jobs.end(), [kind](const PrinterJobEntry& j) {
    return !IsFinishedPrinterJobState(j.state, kind);
  });
  TRACE_VERBOSE("CPrinterStateTracker::HasUnfinishedPrinterJobs: %ls: %zd %s", printerName.c_str(),
                static_cast<std::ptrdiff_t>(count), count ? "Yes" : "No");
  return count != 0;
}

bool CPrinterStateTracker::HasUnfinishedOwnPrinterJobs() {
  if (!jobList) return false;
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  const std::uint32_t kind = protocolKind;
  for (const PrinterJobEntry& j : lastStatus.jobs)
    if (!IsFinishedPrinterJobState(j.state, kind) && jobList->Contains(j.id)) return true;
  return false;
}

bool CPrinterStateTracker::HasPendingWork() {
  const bool pending =
      (jobList && jobList->HasOpenEntries()) || printerJobActive || barcodeReadWait || barcodeVerifyWait;
  TRACE_VERBOSE("CPrinterStateTracker::HasPendingWork: %ls: %s", printerName.c_str(), pending ? "Yes" : "No");
  return pending;
}

// Evaluated left to right, so the Windows queue is looked at only when neither the printer nor the
// tracker has work.
bool CPrinterStateTracker::IsBusy() {
  const bool busy = HasUnfinishedPrinterJobs() || HasPendingWork() || HasQueuedWindowsJobs();
  TRACE_VERBOSE("CPrinterStateTracker::IsBusy: %ls: %s", printerName.c_str(), busy ? "Yes" : "No");
  return busy;
}

std::uint32_t CPrinterStateTracker::CountPendingJobs() { return jobList ? jobList->CountOpenEntries() : 0; }

bool CPrinterStateTracker::HasSubmittedJobs() { return jobList && jobList->HasSubmittedEntries(); }

// With protocol kind 1 any open entry blocks a new job and nothing else is tested. The other kinds
// accept a new job beside open entries, unless a Windows job still runs, a printer job is active
// or a barcode wait is on.
bool CPrinterStateTracker::CanStartJob() {
  if (!jobList) return false;
  if (protocolKind == 1) return !jobList->HasOpenEntries();
  if (jobList->HasEntriesWithRunningWindowsJob()) return false;
  if (printerJobActive) return false;
  if (barcodeReadWait || barcodeVerifyWait) return false;
  return true;
}

// windowsWaitStart belongs to the caller's run and carries the idle time from pass to pass; 0
// means not counting. Queued Windows jobs must wait longer than 150 s with nothing else going on
// before the finished ones are removed.
void CPrinterStateTracker::CheckWaitingWindowsJobs(DWORD& windowsWaitStart) {
  std::vector<JobEntry> vanished;
  if (statusOk && jobList) {
    std::lock_guard<std::recursive_mutex> hold(updateLock);
    vanished = jobList->FailVanishedJobs(lastStatus.jobs);
  }
  // A printer job the printer lost (a printer started again forgets its jobs) took its card with
  // it: the user of its Windows job hears of it.
  for (const JobEntry& e : vanished)
    if (e.windowsJobId != 0) ShowPrinterMessage(e.clientId, e.windowsJobId, e.printerJobId, 505, MessageSeverity(505));
  ResetWhenPrinterOff();
  if (!HasQueuedWindowsJobs()) return;
  if (HasUnfinishedPrinterJobs() || (jobList && jobList->HasOpenEntries()) || printerJobActive || barcodeReadWait ||
      barcodeVerifyWait) {
    // Any work restarts the count, so separate short idle spells do not add up to the limit.
    windowsWaitStart = 0;
    return;
  }
  if (windowsWaitStart == 0) {
    windowsWaitStart = GetTickCount();
    Sleep(kWindowsJobWaitSleepMs);
    return;
  }
  if (static_cast<DWORD>(GetTickCount() - windowsWaitStart) > kWindowsJobWaitMs) {
    TRACE_ERROR("CPrinterStateTracker::CheckWaitingWindowsJobs: %ls: Windows jobs wait with nothing at the printer",
                printerName.c_str());
    if (jobList) jobList->RemoveFinishedWindowsJobs(printerName);
  }
}

// Does nothing unless the printer state or a powerState from 1 to 4 says off. Then the open
// entries fail and the waits end, since no answer can be expected for them; a pending message from
// 500 up is kept.
void CPrinterStateTracker::ResetWhenPrinterOff() {
  const std::uint32_t state = printerState;
  const bool off = state == PRINTER__Initialize || state == PRINTER__Shutdown || (powerState >= 1 && powerState <= 4);
  if (!off) return;
  if (jobList) {
    jobList->FailOpenEntries();
    jobList->CompleteFinishedWindowsJobs(printerName, [this](std::uint32_t n) { return MessageText(n); });
  }
  SetPrinterJobActive(false);
  SetBarcodeReadWait(false);
  SetBarcodeVerifyWait(false);
  bool pending = false;
  std::uint32_t pendingJob = 0;
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages && !pendingMessages->empty() && pendingMessages->front().messageNumber < 500) {
      pending = true;
      pendingJob = static_cast<std::uint32_t>(pendingMessages->front().printerJobId);
    }
  }
  if (pending) {
    DismissJobMessage(pendingJob);
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages) pendingMessages->clear();
  }
}

// Returns false, which lets the run end, only when there is no pending message, no open entry and
// no queued Windows job. Otherwise it takes one step and the run goes on.
bool CPrinterStateTracker::RecoverAfterFailures(DWORD& windowsWaitStart) {
  bool pending = false;
  std::uint32_t pendingJob = 0;
  std::uint32_t pendingNumber = 0;
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages && !pendingMessages->empty()) {
      pending = true;
      pendingJob = static_cast<std::uint32_t>(pendingMessages->front().printerJobId);
      pendingNumber = static_cast<std::uint32_t>(pendingMessages->front().messageNumber);
    }
  }
  if (pending) {
    if (pendingNumber < 500) DismissJobMessage(pendingJob);
    return true;
  }
  if (!jobList || !jobList->HasOpenEntries()) {
    if (!HasQueuedWindowsJobs()) return false;
    CheckWaitingWindowsJobs(windowsWaitStart);
    return true;
  }
  if (jobList->HasEntriesWithRunningWindowsJob()) {
    RefreshClientId();
    return true;
  }
  // Open entries with no Windows job still running: the first open printer job gets state 1 and
  // message 501. The ids come from the job list because the printer is not answering.
  JobEntry job;
  job.messageNumber = 501;
  job.messageSeverity = MessageSeverity(501);
  job.printerJobId = jobList->FirstOpenPrinterJobId();
  job.printerJobState = 1;
  job.windowsJobId = jobList->GetWindowsJobId(job.printerJobId);
  SetJobEntryState(job.printerJobId, 1);
  ShowJobMessage(job);
  return true;
}

bool CPrinterStateTracker::CancelPrinterJob(std::uint32_t printerJobId, const std::string& clientIdText) {
  std::shared_ptr<IPrinter> p = CurrentPrinter();
  // 99 and 28 are set here, not returned by CancelJob: 99 stands when there is no printer object,
  // 28 when the protocol is 0, for which no cancel is sent.
  std::uint32_t result = 99;
  if (p) result = p->GetProtocol() == 0 ? 28 : p->CancelJob(printerJobId, clientIdText.c_str());
  if (result != 0)
    TRACE_ERROR("CPrinterStateTracker::CancelPrinterJob: %ls: printer job %u not cancelled (%u)", printerName.c_str(),
                printerJobId, result);
  return result == 0;
}

void CPrinterStateTracker::AddUnsentCancel(std::uint32_t printerJobId, const std::string& clientIdText) {
  {
    std::lock_guard<std::mutex> hold(unsentCancelMutex);
    // The same job and client are queued once. A repeat returns without a signal, because the
    // entry already waiting keeps its count of tries.
    for (const UnsentCancel& c : unsentCancels)
      if (c.printerJobId == printerJobId && c.clientId == clientIdText) return;
    unsentCancels.push_back({printerJobId, clientIdText, 0});
  }
  TRACE_INFO("CPrinterStateTracker::AddUnsentCancel: %ls: printer job %u", printerName.c_str(), printerJobId);
  // The monitoring run may have ended: it runs again and reads on until the cancel is sent.
  SignalWork();
}

bool CPrinterStateTracker::HasUnsentCancels() {
  std::lock_guard<std::mutex> hold(unsentCancelMutex);
  return !unsentCancels.empty();
}

// The list is swapped out so that CancelJob runs without the mutex; cancels added meanwhile stay
// in the member, and those kept are appended to it. A sent cancel is not dropped on the printer's
// reply, but when a later status shows the job finished or the tries run out.
void CPrinterStateTracker::SendUnsentCancels(bool afterStatusRead) {
  std::vector<UnsentCancel> sending;
  {
    std::lock_guard<std::mutex> hold(unsentCancelMutex);
    sending.swap(unsentCancels);
  }
  std::vector<PrinterJobEntry> jobs;
  std::uint32_t kind = 0;
  if (afterStatusRead) {
    std::lock_guard<std::recursive_mutex> hold(updateLock);
    jobs = lastStatus.jobs;
    kind = protocolKind;
  }
  std::vector<UnsentCancel> left;
  for (UnsentCancel& c : sending) {
    if (afterStatusRead) {
      const auto job =
          std::find_if(jobs.begin(), jobs.end(), [&](const PrinterJobEntry& j) { return j.id == c.printerJobId; });
      if (job != jobs.end() && IsFinishedPrinterJobState(job->state, kind)) {
        TRACE_INFO("CPrinterStateTracker::SendUnsentCancels: %ls: printer job %u has ended", printerName.c_str(),
                   c.printerJobId);
        continue;
      }
      if (job != jobs.end()) CancelPrinterJob(c.printerJobId, c.clientId);
      // Counts each pass after a status read, also when the job is not in the status and nothing
      // was sent. With a limit of N, the Nth such pass gives the cancel up. Sends without a status
      // read are not counted.
      if (++c.tries >= kCancelTries) {
        TRACE_ERROR("CPrinterStateTracker::SendUnsentCancels: %ls: the cancel of printer job %u is given up",
                    printerName.c_str(), c.printerJobId);
        continue;
      }
    } else {
      CancelPrinterJob(c.printerJobId, c.clientId);
    }
    left.push_back(std::move(c));
  }
  std::lock_guard<std::mutex> hold(unsentCancelMutex);
  unsentCancels.insert(unsentCancels.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
}

bool CPrinterStateTracker::ShowJobMessage(const JobEntry& job) {
  if (!IsRunning()) {
    TRACE_ERROR("CPrinterStateTracker::ShowJobMessage: %ls: the tracker does not run", printerName.c_str());
    return false;
  }
  // With a message for job 12 pending and a new one for job 13, nothing is shown while job 12 is
  // open. Once the list says job 12 is finished, the new message goes on and ShowPrinterMessage
  // replaces the old one.
  std::uint32_t pendingJob = 0;
  bool pending = false;
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages && !pendingMessages->empty()) {
      pending = true;
      pendingJob = static_cast<std::uint32_t>(pendingMessages->front().printerJobId);
    }
  }
  // Another message is pending: this one is not shown, and the caller must not wait for an answer.
  // A pending message of another printer job that has ended holds nothing up any more: the new
  // one takes its place, so that the user hears of every job that failed, also of jobs printed
  // one after the other with nobody answering the first message.
  if (pending && (pendingJob == 0 || pendingJob == job.printerJobId || !jobList || !jobList->IsJobFinished(pendingJob)))
    return false;
  // Stored in the entry as well because MarkWindowsJobPrinted takes the error text of a failed job
  // from there.
  if (jobList) jobList->SetEntryMessageNumber(job.printerJobId, job.messageNumber);
  return ShowPrinterMessage(clientId, job.windowsJobId, job.printerJobId, job.messageNumber, job.messageSeverity);
}
