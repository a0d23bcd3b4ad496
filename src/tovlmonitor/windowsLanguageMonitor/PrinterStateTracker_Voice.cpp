// The tracker's voice: the PrinterStatus document, the user messages it raises and the answers
// users give, the bookkeeping of jobs that end by an error, the JobStatus document and the waits
// of the printer-control requests, and the smart-card job time-out.
//
// Locks: the job list's lock is taken before messageMutex; messageMutex is held only to read or
// replace pendingMessages and is never held while the printer object, the notification client,
// the spooler or another process is called.
#include <algorithm>
#include <cstring>
#include <vector>

#include "HopperStatus.h"
#include "JobStatusDocument.h"
#include "PortAddressWatcher.h"
#include "PrinterMessages.h"
#include "PrinterStateTracker.h"
#include "PrinterStatusDocument.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "common/files/TextLog.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Format.h"
#include "win32/Synchronization.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

constexpr std::uint32_t kCancelAllJobsNow = 10009;
constexpr char kInitializationJobClient[] = "Internal_Initialization_Job";
constexpr char16_t kPrinterStatusDebugFile[] = u"c:\\XPSDriverLog\\PrinterStatus.xml";
constexpr char16_t kJobStatusDebugFile[] = u"c:\\XPSDriverLog\\JobStatus.xml";
constexpr char16_t kCsrPrefix[] = u"\\\\CSR|";

// The text of a fixed wide field, up to its first null.
std::u16string FieldText(const WCHAR* field, std::size_t capacity) {
  // Bounded by capacity, so a field filled to its last character without a null is still read
  // correctly.
  std::size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// Copies at most capacity - 1 characters and terminates.
template <std::size_t N>
void SetField(WCHAR (&field)[N], const std::u16string& text) {
  std::memset(field, 0, sizeof field);
  StringCchCopyNW(field, N, text.c_str(), std::min(text.size(), N - 1));
}

template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
  // memcpy writes no terminator; the zero fill supplies it. A text of 70 characters in a field of
  // 64 keeps 63, and the last byte stays 0.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// For these messages ShowPrinterMessage asks the printer for the address where supplies are
// ordered.
bool IsSupplyMessage(std::uint32_t number) { return number == 110 || number == 202 || number == 207 || number == 282; }

// A machine name without the "\\CSR|" prefix that marks a connection through the print server.
std::u16string WithoutCsrPrefix(std::u16string name) {
  // The prefix is six characters long once the escapes are resolved, hence the two sixes.
  // "\\CSR|PC1" becomes "PC1"; a name without the prefix is returned unchanged.
  if (name.compare(0, 6, kCsrPrefix) == 0) name.erase(0, 6);
  return name;
}

// The "Park" action that decides whether a smart-card job waits: the newest one.
const PrinterActionEntry* NewestPark(const PrinterJobEntry& job) {
  // Walks from the back, where the newest action stands. The pointer leads into job.actions, so
  // the caller must keep the job alive and unchanged while using it; FindWaitingSmartCardJob holds
  // updateLock for that.
  for (auto it = job.actions.rbegin(); it != job.actions.rend(); ++it)
    if (it->type == "Park") return &*it;
  return nullptr;
}

// A newest "Park" in one of these states is reported as complete, and CheckSmartCardJobs then
// starts the job's timer.
bool IsFinishedParkState(std::uint32_t state) { return state == 11 || state == 15 || state == 16 || state == 17; }

}  // namespace

void CPrinterStateTracker::CreateHopperStatus() {
  hopperStatus = std::make_shared<CHopperStatus>(printerAddress, clientId, executor);
}

void CPrinterStateTracker::ReleaseHopperStatus() { hopperStatus.reset(); }

// ---- printer status document and user messages ----

std::u16string CPrinterStateTracker::WritePrinterStatusXml(std::u16string& text, bool saveToFile,
                                                           const std::string& dataFromPrinter,
                                                           std::uint32_t messageNumber) {
  // Picks one source of values in a fixed order: the number passed in, the oldest pending message,
  // the current printer error, then the first job of the list. The text is both stored in the
  // parameter and returned, and is empty after an exception.
  text.clear();
  try {
    PrinterStatusValues values;
    values.clientId = clientId;
    values.dataFromPrinter = dataFromPrinter;
    bool pending = false;
    // The pending message is looked at only when the caller names no number. Its values are copied
    // under the mutex, which is released before the calls into the job list below, as the lock
    // order requires.
    if (messageNumber == 0) {
      std::lock_guard<std::mutex> hold(messageMutex);
      if (pendingMessages && !pendingMessages->empty()) {
        const NotificationMessage& oldest = pendingMessages->front();
        values.windowsJobId = static_cast<std::uint32_t>(oldest.windowsJobId);
        values.printerJobId = static_cast<std::uint32_t>(oldest.printerJobId);
        values.errorCode = static_cast<std::uint32_t>(oldest.messageNumber);
        values.errorSeverity = static_cast<std::uint32_t>(oldest.severity);
        pending = true;
      }
    }
    if (messageNumber != 0) {
      // Of the numbers passed in, only 516 brings job ids along, taken from the barcode job. The
      // others report an error without naming a job.
      if (messageNumber == 516) {
        values.printerJobId = barcodeJobId;
        values.windowsJobId = jobList ? jobList->GetWindowsJobId(values.printerJobId) : 0;
      }
      values.errorCode = messageNumber;
      values.errorSeverity = MessageSeverity(messageNumber);
    } else if (pending) {
      // The values of the oldest pending message, taken above.
    } else if (currentErrorMessageId != 0) {
      values.errorCode = currentErrorMessageId;
      values.printerJobId = currentErrorJobId;
      values.errorSeverity = MessageSeverity(currentErrorMessageId);
    } else if (HasSubmittedJobs() || printerJobActive || (jobList && jobList->HasOpenEntries())) {
      values.printerJobId = jobList ? jobList->FirstPrinterJobId() : 0;
      values.windowsJobId = jobList ? jobList->GetWindowsJobId(values.printerJobId) : 0;
      // Writing the document can therefore cancel a job whose time is up. The cancel raises
      // message 530 after the pending list was read above, so it is the next document that reports
      // it.
      if (jobList && values.printerJobId != 0 && jobList->HasSmartCardJobTimedOut(values.printerJobId))
        CancelSmartCardJob(values.printerJobId, values.windowsJobId);
    } else if (GetSmartCardJobTimeout() != 0) {
      // A monitoring run checks the smart-card jobs.
      AddJob(nullptr);
    }
    values.errorString = MessageText(values.errorCode);
    text = BuildPrinterStatusXml(values, saveToFile ? kPrinterStatusDebugFile : nullptr);
  } catch (const std::bad_alloc&) {
    TRACE_ERROR("CPrinterStateTracker::WritePrinterStatusXml: %ls: 0x%08X", printerName.c_str(),
                static_cast<unsigned>(E_OUTOFMEMORY));
    text.clear();
  } catch (const std::exception& e) {
    TRACE_ERROR("CPrinterStateTracker::WritePrinterStatusXml: %ls: 0x%08X %s", printerName.c_str(),
                static_cast<unsigned>(E_FAIL), e.what());
    text.clear();
  } catch (...) {
    TRACE_ERROR("CPrinterStateTracker::WritePrinterStatusXml: %ls: 0x%08X", printerName.c_str(),
                static_cast<unsigned>(E_UNEXPECTED));
    text.clear();
  }
  return text;
}

// Fills the message, makes it the single pending one, passes it to the notification client and
// marks the Windows job. The result says only whether it was shown: in silent mode it is false,
// yet the message is pending and the Windows job has its error status.
bool CPrinterStateTracker::ShowPrinterMessage(const std::string& clientIdText, std::uint32_t windowsJobId,
                                              std::uint32_t printerJobId, std::uint32_t messageNumber,
                                              std::uint32_t severity) {
  NotificationMessage next;
  next.Clear();
  next.printerJobId = static_cast<std::int32_t>(printerJobId);
  next.windowsJobId = static_cast<std::int32_t>(windowsJobId);
  next.messageNumber = static_cast<std::int32_t>(messageNumber);
  // A configured severity for this number takes precedence over the one the caller passes.
  next.severity = static_cast<std::int32_t>(GetSeverityOverride(messageNumber).value_or(severity));
  if (printerAddress.size() > 63) TRACE_ERROR("ShowPrinterMessage: the printer address is cut to 63 characters");
  SetField(next.printerAddress, printerAddress);
  if (!isPrinterConnection && addressWatcher) SetField(next.portName, addressWatcher->PortName());

  // These messages get the reorder address only if the printer gives one. With an empty address
  // both reorder fields stay as Clear left them.
  if (IsSupplyMessage(messageNumber)) {
    std::string url;
    GetDataFromPrinter(messageNumber, url);
    if (!url.empty()) {
      // At most 499 characters fit; a longer address is cut.
      SetField(next.suppliesReorderUrl, win32::Utf8ToUtf16(url));
      SetField(next.suppliesReorderUrlBodyText, u"1000");
    }
  }
  // The help reference is the number followed by the model suffix, so message 110 gives "110" plus
  // that suffix. Numbers from 500 up get none.
  if (messageNumber < 500) SetField(next.helpUrl, win32::Utf8ToUtf16(std::to_string(messageNumber)) + GetModelSuffix());
  if (protocolKind != 1 && messageNumber <= 499) {
    if (std::shared_ptr<IPrinter> p = CurrentPrinter()) {
      // Zeroed before the call and terminated after it, because the contents are used even when
      // GetServiceCode reports an error; untouched, the buffer gives an empty code.
      char code[260] = {};
      const std::uint32_t result = p->GetServiceCode(messageNumber, code, clientIdText.c_str(), printerJobId);
      code[sizeof code - 1] = 0;
      if (result != 0) TRACE_ERROR("ShowPrinterMessage: GetServiceCode %u failed with %u", messageNumber, result);
      // The field holds 63 characters.
      SetField(next.serviceCode, win32::Utf8ToUtf16(code));
    }
  }
  SetField(next.clientId, clientIdText);

  std::u16string name = printerName;
  // The name built from the job's own entry is preferred. When the job has no entry the call
  // returns false, and the plain queue name is used even though jobName was filled.
  std::u16string jobName;
  if (GetJobMessagePrinterName(printerJobId, jobName) && !jobName.empty())
    name = jobName;
  else
    TRACE_VERBOSE("ShowPrinterMessage: printer job %u has no printer text of its own", printerJobId);
  SetField(next.printerName, name);

  // The computer stored with the job decides where the message belongs. The local computer's name
  // stands in when the job has no entry or the entry names none.
  std::u16string computer;
  JobEntry entry;
  if (jobList && jobList->CopyEntry(printerJobId, entry))
    computer = FieldText(entry.clientComputer, std::size(entry.clientComputer));
  if (computer.empty()) GetLocalComputerName(computer);
  SetField(next.clientComputerName, computer);

  {
    // Exactly one message is pending: the new one.
    std::lock_guard<std::mutex> hold(messageMutex);
    // This copy outlives the pending list: DismissJobMessage takes the computer name from it even
    // after pendingMessages has been cleared.
    message = next;
    if (!pendingMessages) pendingMessages = std::make_unique<std::list<NotificationMessage>>();
    pendingMessages->clear();
    pendingMessages->push_back(next);
  }

  // Comes after the message is pending, because HandleUserAnswer sends an answer on only if it
  // finds a pending message for the job. An answer that arrives at once would otherwise be
  // dropped.
  StartClientNotify();
  bool shown = false;
  if (silentMode) {
    TRACE_INFO("ShowPrinterMessage: %ls: silent mode, message %u for printer job %u not shown", printerName.c_str(),
               messageNumber, printerJobId);
  } else {
    TRACE_INFO("ShowPrinterMessage: %ls: message %u severity %d for printer job %u, Windows job %u",
               printerName.c_str(), messageNumber, next.severity, printerJobId, windowsJobId);
    shown = notifyClient.ShowMessage(next);
  }
  // Done whether or not the message was shown, so that the print queue carries the error text in
  // silent mode too.
  if (jobList)
    jobList->SetWindowsJobStatus(printerName, windowsJobId, MessageText(messageNumber),
                                 JOB_STATUS_USER_INTERVENTION | JOB_STATUS_ERROR);
  return shown;
}

// Uses the machine of the current job, not of a given one. Machine "\\CSR|PC1" and queue "Cards"
// give "\\PC1\Cards"; without a machine the queue name stands alone.
void CPrinterStateTracker::GetMessagePrinterName(std::u16string& name) {
  const std::u16string machine = currentJobMachine;
  if (machine.empty()) {
    name = printerName;
    return;
  }
  name = u"\\\\" + WithoutCsrPrefix(machine) + u"\\" + printerName;
}

// Returns false when the job has no entry, but still fills the name from GetMessagePrinterName, so
// the caller must test the result to know whether the name belongs to this job.
bool CPrinterStateTracker::GetJobMessagePrinterName(std::uint32_t printerJobId, std::u16string& name) {
  JobEntry entry;
  if (!jobList || !jobList->CopyEntry(printerJobId, entry)) {
    GetMessagePrinterName(name);
    return false;
  }
  std::u16string machine = FieldText(entry.machineName, std::size(entry.machineName));
  if (machine.empty()) GetLocalComputerName(machine);
  machine = WithoutCsrPrefix(machine);
  // Without any machine name the queue name alone names the printer.
  name = machine.empty() ? printerName : u"\\\\" + machine + u"\\" + printerName;
  return true;
}

void CPrinterStateTracker::GetDataFromPrinter(std::uint32_t messageNumber, std::string& data) {
  // Cleared first, so each early return below leaves an empty text, which ShowPrinterMessage takes
  // as no address.
  data.clear();
  if (protocolKind == 1 || !EnhancedDTCPrinter || !IsSupplyMessage(messageNumber)) return;
  const bool addressable =
      (addressWatcher && addressWatcher->IsUsbPort()) || (!printerAddress.empty() && printerAddress != "0.0.0.0");
  if (!addressable || clientId.empty()) return;
  std::shared_ptr<IPrinter> p = CurrentPrinter();
  if (!p) return;
  char buffer[1000] = {};
  const std::uint32_t result = p->GetSupplyOrderUrl(buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = 0;
  if (result != 0) TRACE_ERROR("GetDataFromPrinter: GetSupplyOrderUrl failed with %u", result);
  data = buffer;
}

std::u16string CPrinterStateTracker::GetModelSuffix() {
  return ModelSuffix(EnhancedDTCPrinter != 0, static_cast<int>(PrintEngine));
}

bool CPrinterStateTracker::HasPendingPrinterError() {
  std::lock_guard<std::mutex> hold(messageMutex);
  const bool yes = pendingMessages && !pendingMessages->empty() && pendingMessages->front().messageNumber < 500;
  TRACE_VERBOSE("HasPendingPrinterError: %s", yes ? "Yes" : "No");
  return yes;
}

// Answers from the last status without a new read, so false can also mean that the job is not in
// that status.
bool CPrinterStateTracker::IsJobTakingActions(std::uint32_t printerJobId) {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  for (const PrinterJobEntry& job : lastStatus.jobs) {
    if (job.id == printerJobId) {
      TRACE_VERBOSE("IsJobTakingActions %u: %s", printerJobId, job.takingActions ? "Yes" : "No");
      return job.takingActions;
    }
  }
  return false;
}

bool CPrinterStateTracker::FindWaitingSmartCardJob(std::uint32_t& printerJobId, bool& parkComplete) {
  printerJobId = 0;
  parkComplete = false;
  if (protocolKind == 1) return false;
  // Reads a full status first, so that the park state is current. The result is not tested: after
  // a failed read the search runs on the last status that succeeded.
  UpdateStatus(0, true, true);
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  for (const PrinterJobEntry& job : lastStatus.jobs) {
    // Only this port's jobs: another computer's smart-card job is not ours to cancel.
    if (!job.takingActions || job.client != clientId) continue;
    const PrinterActionEntry* park = NewestPark(job);
    if (!park) continue;
    // The first matching job ends the search, so one waiting smart-card job is reported at a time.
    // printerJobId and parkComplete are set together; both keep their cleared values when nothing
    // matches.
    parkComplete = IsFinishedParkState(park->state);
    printerJobId = job.id;
    TRACE_INFO("FindWaitingSmartCardJob: printer job %u, park complete %s", printerJobId, parkComplete ? "Yes" : "No");
    WriteLogLine(win32::FormatNarrow("Smartcard Job %d is active and is waiting for actions. Park complete: %s",
                                     static_cast<int>(printerJobId), parkComplete ? "Yes" : "No"));
    return true;
  }
  return false;
}

void CPrinterStateTracker::CheckSmartCardJobs() {
  // With no time-out set the method costs nothing. Otherwise each monitoring pass makes a full
  // status read here in addition to its own.
  if (GetSmartCardJobTimeout() == 0 || !jobList) return;
  std::uint32_t job = 0;
  bool parkComplete = false;
  // A job that the printer holds for this client but the list does not know is added first,
  // because the timer calls below look it up by its printer job id.
  if (FindWaitingSmartCardJob(job, parkComplete) && !jobList->Contains(job)) {
    TRACE_ERROR("CheckSmartCardJobs: printer job %u is not in the job list; added", job);
    jobList->AddPrinterSideJob(job);
  }
  // The time starts to count only once the card is parked. When no job was found parkComplete is
  // false, so this is not reached with job 0.
  if (parkComplete) jobList->StartSmartCardTimer(job);
  if (job == 0) return;
  if (jobList->HasSmartCardJobTimedOut(job)) {
    const std::uint32_t windowsJob = jobList->GetWindowsJobId(job);
    TRACE_INFO("CheckSmartCardJobs: Windows job of printer job %u: %s", job, windowsJob ? "SUCCESS" : "FAILURE");
    CancelSmartCardJob(job, windowsJob);
  }
}

// The printer is told first, then the entries are completed and last the message goes up.
// Completing with number 0 leaves the pending list alone; the error status of the Windows job
// comes from ShowPrinterMessage.
void CPrinterStateTracker::CancelSmartCardJob(std::uint32_t printerJobId, std::uint32_t windowsJobId) {
  TRACE_INFO("CancelSmartCardJob: printer job %u, Windows job %u", printerJobId, windowsJobId);
  SendUserAction(printerJobId, 100, clientId);
  WriteLogLine(win32::FormatNarrow("Cancel job and display message 530. PrinterJobId: %d  WindowsJobId: %d",
                                   static_cast<int>(printerJobId), static_cast<int>(windowsJobId)));
  CompletePrinterJob(windowsJobId, printerJobId, 0);
  ShowPrinterMessage(clientId, windowsJobId, printerJobId, 530, MessageSeverity(530));
}

// ---- job status document and waits ----

void CPrinterStateTracker::ReadJobStatusXml(const std::u16string& request, std::int32_t& printerJobId) {
  ReadJobStatusRequest(request, printerJobId);
}

// An unknown job still gives a document: found is false, the Windows job id and restart count are
// not filled in, and JobStateWord chooses the state from that. An empty string is returned only
// after an exception.
std::string CPrinterStateTracker::GetJobStatusXml(bool debugCopy, const std::u16string& request) {
  try {
    std::int32_t id = 0;
    ReadJobStatusXml(request, id);
    JobStatusValues values;
    values.clientId = clientId;
    values.printerJobId = static_cast<std::uint32_t>(id);
    JobEntry entry;
    const bool found = jobList && jobList->GetEntry(values.printerJobId, entry);
    if (found) {
      values.windowsJobId = entry.windowsJobId;
      values.restartCount = entry.restartCount;
    }
    values.jobState = JobStateWord(found, Kiosk != 0, entry.kioskStatus, entry.result);
    return BuildJobStatusXml(values, debugCopy ? kJobStatusDebugFile : nullptr);
  } catch (const std::exception& e) {
    TRACE_ERROR("GetJobStatusXml: %ls: %s", printerName.c_str(), e.what());
  } catch (...) {
    TRACE_ERROR("GetJobStatusXml: %ls: an exception", printerName.c_str());
  }
  return {};
}

// Judges by pending messages, not by jobs: true means that a message waits for an answer or for
// its condition to be resolved. The loop only writes the trace.
bool CPrinterStateTracker::HasJobInProgress() {
  std::lock_guard<std::mutex> hold(messageMutex);
  if (!pendingMessages) return false;
  for (const NotificationMessage& m : *pendingMessages)
    TRACE_VERBOSE("HasJobInProgress: message %d for printer job %d", m.messageNumber, m.printerJobId);
  return !pendingMessages->empty();
}

bool CPrinterStateTracker::HasBlockingMessage() {
  std::lock_guard<std::mutex> hold(messageMutex);
  if (!pendingMessages || pendingMessages->empty()) return false;
  const auto number = static_cast<std::uint32_t>(pendingMessages->front().messageNumber);
  // Only an override of exactly 2 blocks. The severity stored in the message is not looked at, and
  // without an override the comparison is false.
  return number < 500 && GetSeverityOverride(number) == std::optional<std::uint32_t>(2);
}

// One test of a wait: 0 is keep waiting, 1 a pending message for the job, 2 no such job or a
// finished one, 3 the time is up. The message is tested first, so a job that failed with a message
// gives 1 even when its entry is already finished.
std::uint32_t CPrinterStateTracker::CheckJobWait(DWORD startTick, DWORD limitMs, std::uint32_t printerJobId) {
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages && !pendingMessages->empty() &&
        static_cast<std::uint32_t>(pendingMessages->front().printerJobId) == printerJobId)
      return 1;
  }
  if (printerJobId == 0 || !jobList || jobList->IsJobFinished(printerJobId)) return 2;
  if (static_cast<DWORD>(GetTickCount() - startTick) > limitMs) return 3;
  return 0;
}

namespace {

// Holds the tracker's state lock and then the job list's lock, in that order.
class StateAndListLock {
 public:
  StateAndListLock(CPrinterMutex& state, CPrintJob& list) : state_(state), list_(list.ListLock()) {
    // Code that takes both locks has to follow this order. A thread that took the list first and
    // then the state could block for ever against one that holds them this way round.
    state_.Lock();
    list_.Lock();
  }
  ~StateAndListLock() {
    list_.Unlock();
    state_.Unlock();
  }
  // Not copyable, because a copy would unlock both mutexes a second time.
  StateAndListLock(const StateAndListLock&) = delete;
  StateAndListLock& operator=(const StateAndListLock&) = delete;

 private:
  CPrinterMutex& state_;
  CPrinterMutex& list_;
};

}  // namespace

// Polls once a second until data is there or CheckJobWait ends the wait. 0 means usable data; 1
// means either unusable data or a pending message; 2 and 3 come from CheckJobWait. length is 0
// unless data was copied.
std::uint32_t CPrinterStateTracker::WaitForBarcodeRead(std::uint32_t printerJobId, DWORD limitMs, void* buffer,
                                                       std::uint32_t& length) {
  length = 0;
  const DWORD start = GetTickCount();
  for (;;) {
    bool read = false;
    if (jobList && jobList->entries) {
      // Held only while the flag is read. The copy, the wait test and the sleep run without the
      // locks, so the thread that delivers the data can get in.
      StateAndListLock hold(stateLock, *jobList);
      if (const auto found = std::find_if(jobList->entries->begin(), jobList->entries->end(),
                                          [printerJobId](const JobEntry& e) { return e.printerJobId == printerJobId; });
          found != jobList->entries->end())
        read = found->hasJobData;
    }
    if (read) {
      std::uint32_t stored = 0;
      const bool copied = jobList->GetJobData(printerJobId, buffer, stored);
      length = copied ? stored : 0;
      // A copy of 0 bytes, or of more than kMaxJobDataBytes, counts as failed even though the
      // entry said it had data.
      const std::uint32_t result = copied && stored != 0 && stored <= kMaxJobDataBytes ? 0 : 1;
      TRACE_INFO("WaitForBarcodeRead: %ls: printer job %u, %u bytes, result %u", printerName.c_str(), printerJobId,
                 length, result);
      return result;
    }
    const std::uint32_t outcome = CheckJobWait(start, limitMs, printerJobId);
    if (outcome != 0) {
      TRACE_INFO("WaitForBarcodeRead: %ls: printer job %u, result %u", printerName.c_str(), printerJobId, outcome);
      return outcome;
    }
    TRACE_VERBOSE("WaitForBarcodeRead: %ls: waiting for printer job %u", printerName.c_str(), printerJobId);
    Sleep(1000);
  }
}

// Waits until the active job's entry shows that a step is done. Kind selects both the flag and the
// limit: 0 has 180 s, 1 and 2 have 60 s, 3 and 4 have 120 s. Other results are those of
// CheckJobWait.
std::uint32_t CPrinterStateTracker::WaitForJobState(std::uint32_t kind, std::uint32_t actionId) {
  static const DWORD kLimits[] = {180000, 60000, 60000, 120000, 120000};
  // Must precede the use of kLimits, which has five elements with indices 0 to 4.
  if (kind > 4) {
    TRACE_ERROR("WaitForJobState: %ls: no wait of kind %u", printerName.c_str(), kind);
    return 2;
  }
  const DWORD start = GetTickCount();
  // Without notifications the flags cannot be waited for. The result is then 0 after a fixed
  // pause, 30 s for kind 2 and 5 s for the others, with no test of whether the step succeeded.
  if (!notifiesCompletion) {
    // The printer does not say when a step is done: give it the step's usual time.
    Sleep(kind == 2 ? 30000 : 5000);
    return 0;
  }
  // actionId matters only for kinds 3 and 4, which store it in different members so that an
  // ordinary park and a barcode park stay apart.
  if (kind == 3) parkActionId = actionId;
  if (kind == 4) barcodeParkActionId = actionId;
  for (;;) {
    // Read again on each round, so the wait follows the active job if its id changes in the
    // meantime.
    const std::uint32_t job = activePrinterJobId;
    bool done = false;
    if (jobList && jobList->entries) {
      StateAndListLock hold(stateLock, *jobList);
      for (const JobEntry& e : *jobList->entries) {
        if (e.printerJobId != job) continue;
        done = kind == 0   ? e.picked
               : kind == 1 ? e.magStripeRead
               : kind == 2 ? e.magStripeEncoded
               : kind == 3 ? e.parked
                           : e.parkedForBarcode;
        break;
      }
    }
    if (done) {
      TRACE_INFO("WaitForJobState: %ls: kind %u done for printer job %u", printerName.c_str(), kind, job);
      return 0;
    }
    TRACE_VERBOSE("WaitForJobState: %ls: kind %u, printer job %u", printerName.c_str(), kind, job);
    // Sleeps before testing for an end, so even a job that has already ended takes one second to
    // return from here.
    Sleep(1000);
    const std::uint32_t outcome = CheckJobWait(start, kLimits[kind], job);
    if (outcome != 0) {
      TRACE_INFO("WaitForJobState: %ls: kind %u, printer job %u, result %u", printerName.c_str(), kind, job, outcome);
      return outcome;
    }
  }
}

// ---- error bookkeeping and user actions ----

bool CPrinterStateTracker::RemovePendingMessage(std::uint32_t printerJobId, std::uint32_t messageNumber) {
  std::lock_guard<std::mutex> hold(messageMutex);
  bool removed = false;
  if (pendingMessages) {
    // Job and number must both match, so an answer to one message does not remove a newer one of
    // the same job. A number of 124 leaves a pending 170 in place.
    const auto found =
        std::find_if(pendingMessages->begin(), pendingMessages->end(), [&](const NotificationMessage& m) {
          return static_cast<std::uint32_t>(m.printerJobId) == printerJobId &&
                 static_cast<std::uint32_t>(m.messageNumber) == messageNumber;
        });
    if (found != pendingMessages->end()) {
      pendingMessages->erase(found);
      removed = true;
    }
  }
  TRACE_INFO("RemovePendingMessage %u %u: %s", printerJobId, messageNumber, removed ? "SUCCESS" : "FAILURE");
  return removed;
}

bool CPrinterStateTracker::HasMessageForJob(std::uint32_t printerJobId) {
  std::lock_guard<std::mutex> hold(messageMutex);
  // The message stores its ids as signed 32-bit values. The cast back makes an id of 0x80000000 or
  // more, stored as a negative number, compare equal again.
  const bool yes = pendingMessages && std::any_of(pendingMessages->begin(), pendingMessages->end(),
                                                  [printerJobId](const NotificationMessage& m) {
                                                    return static_cast<std::uint32_t>(m.printerJobId) == printerJobId;
                                                  });
  if (yes)
    TRACE_VERBOSE("HasMessageForJob %u: Yes", printerJobId);
  else
    TRACE_VERBOSE("HasMessageForJob %u: No. printer job id has no error associated with it", printerJobId);
  return yes;
}

bool CPrinterStateTracker::HasMessage(std::uint32_t printerJobId, std::uint32_t messageNumber) {
  std::lock_guard<std::mutex> hold(messageMutex);
  const bool yes = pendingMessages &&
                   std::any_of(pendingMessages->begin(), pendingMessages->end(), [&](const NotificationMessage& m) {
                     return static_cast<std::uint32_t>(m.printerJobId) == printerJobId &&
                            static_cast<std::uint32_t>(m.messageNumber) == messageNumber;
                   });
  if (yes)
    TRACE_VERBOSE("HasMessage %u %u: Yes", printerJobId, messageNumber);
  else
    TRACE_VERBOSE("HasMessage %u %u: No. printer job id DOES NOT HAVE error associated with it", printerJobId,
                  messageNumber);
  return yes;
}

// Besides the answer it returns the client id of the job's first pending message, and does so also
// when the result is false. The text is empty only if no message matches or the message has no
// client.
bool CPrinterStateTracker::IsInitializationJobMessage(std::uint32_t printerJobId, std::string& clientIdText) {
  clientIdText.clear();
  std::lock_guard<std::mutex> hold(messageMutex);
  if (!pendingMessages) return false;
  for (const NotificationMessage& m : *pendingMessages) {
    if (static_cast<std::uint32_t>(m.printerJobId) != printerJobId) continue;
    // Bounded by the field size, so a client id that fills the field without a null is not read
    // past its end.
    clientIdText.assign(m.clientId, strnlen(m.clientId, sizeof m.clientId));
    break;
  }
  return clientIdText == kInitializationJobClient;
}

// Translates an answer into a printer call: 100 cancels, 101 resumes, 102 restarts, and other
// values send nothing. True means that no error was reported, which also holds when there was no
// call to make. Without a printer address nothing is tried.
bool CPrinterStateTracker::SendUserAction(std::uint32_t printerJobId, std::uint32_t answer,
                                          const std::string& clientIdText) {
  if (printerAddress.empty()) {
    TRACE_ERROR("SendUserAction: %ls: no printer address; answer %u not sent", printerName.c_str(), answer);
    return false;
  }
  std::uint32_t result = 0;
  std::shared_ptr<IPrinter> p = CurrentPrinter();
  if (p) {
    switch (answer) {
      case 100: {
        // A named job is cancelled alone; job 0 (the dialog's cancel of everything) cancels every job,
        // at once when nothing else is pending, else once the printer is idle.
        const std::uint32_t target = printerJobId != 0 ? printerJobId : HasPendingWork() ? 0 : kCancelAllJobsNow;
        result = p->CancelJob(target, clientIdText.c_str());
        // The local flags are dropped whatever the printer replied, so that new jobs and barcode
        // waits are not held up by a job the user has given up.
        if (printerJobId == activePrinterJobId && printerJobActive) SetPrinterJobActive(false);
        if (printerJobId == barcodeJobId) {
          SetBarcodeReadWait(false);
          SetBarcodeVerifyWait(false);
        }
        break;
      }
      case 101:
        result = p->ResumeJob(static_cast<int>(printerJobId), clientIdText.c_str());
        if (jobList) jobList->StartSmartCardTimer(printerJobId, true);
        // A resume ends the verify wait only after the read wait is over. While the data has still
        // to be read, both waits stay on.
        if (printerJobId == barcodeJobId && !barcodeReadWait) SetBarcodeVerifyWait(false);
        break;
      case 102: result = p->RestartJob(printerJobId, clientIdText.c_str()); break;
      default: break;
    }
  }
  TRACE_INFO("SendUserAction: %ls: printer job %u answer %u: %s", printerName.c_str(), printerJobId, answer,
             result == 0 ? "Success" : "Failure");
  if (jobList) jobList->RemoveFinishedWindowsJobs(printerName);
  return result == 0;
}

// Routes an answer in two steps: first the printer is told, if the number and the pending messages
// allow it, then FinishAnsweredJob settles the Windows side for numbers from 500 up.
void CPrinterStateTracker::HandleUserAnswer(std::uint32_t printerJobId, std::uint32_t messageNumber,
                                            std::uint32_t answer, bool flag) {
  // 5 and 6 do not concern a job. They are kept in dismissAnswer under its own lock, and no
  // message or job is touched.
  if (answer == 5 || answer == 6) {
    dismissLock.Lock();
    dismissAnswer = answer;
    dismissLock.Unlock();
    return;
  }
  const bool barcodeWait = barcodeReadWait || barcodeVerifyWait;
  const bool pendingForJob = HasMessageForJob(printerJobId);
  // An answer given with the flag and without a message number goes straight to the printer while
  // a job is active or a barcode wait is on. No pending message is needed in this case.
  if ((printerJobActive || barcodeWait) && flag && messageNumber == 0 && printerJobId != 0) {
    SendUserAction(printerJobId, answer, clientId);
  } else if (messageNumber <= 499 || messageNumber == 507 || (messageNumber >= 509 && messageNumber <= 517)) {
    // This branch takes the numbers 0 to 499, 507 and 509 to 517. Job 0 with answer 100 and no
    // number means everything; other answers are sent only for a job that has a pending message.
    if (printerJobId == 0 && answer == 100 && messageNumber == 0) {
      TRACE_INFO("HandleUserAnswer: %ls: cancel every job", printerName.c_str());
      ClearAllPendingMessages();
    } else if (pendingForJob) {
      SendUserAction(printerJobId, answer, clientId);
    } else {
      std::string initializationClient;
      if (IsInitializationJobMessage(printerJobId, initializationClient))
        SendUserAction(printerJobId, answer, initializationClient);
      else
        TRACE_INFO("HandleUserAnswer: %ls: no message for printer job %u; answer %u not sent", printerName.c_str(),
                   printerJobId, answer);
    }
  } else {
    {
      // Reached with numbers such as 501, 505 and 530. The printer is sent nothing, and the job is
      // ended locally by FinishAnsweredJob below.
      std::lock_guard<std::mutex> hold(messageMutex);
      if (pendingMessages) pendingMessages->clear();
    }
    TRACE_ERROR("HandleUserAnswer: %ls: unexpected message number %u; pending messages dropped", printerName.c_str(),
                messageNumber);
  }
  const std::uint32_t windowsJobId = jobList ? jobList->GetWindowsJobId(printerJobId) : 0;
  FinishAnsweredJob(printerJobId, windowsJobId, messageNumber, answer);
}

// Numbers below 500 stop here because they follow the printer's conditions: HandleResolvedMessages
// clears them once a status shows them resolved. From 500 up, 100 ends the job in error and 101
// settles the Windows job by its outcome.
void CPrinterStateTracker::FinishAnsweredJob(std::uint32_t printerJobId, std::uint32_t windowsJobId,
                                             std::uint32_t messageNumber, std::uint32_t answer) {
  if (messageNumber < 500) return;
  if (answer == 100) {
    CompletePrinterJob(windowsJobId, printerJobId, messageNumber);
    if (printerJobId == activePrinterJobId && printerJobActive) SetPrinterJobActive(false);
    SetBarcodeReadWait(false);
    SetBarcodeVerifyWait(false);
  } else if (answer == 101) {
    MarkWindowsJobPrinted(printerName, printerJobId);
  }
}

// Ends a job on the tracker's side; it does not tell the printer. With messageNumber 0 no error
// status is set and the pending messages stay; otherwise the number is stored in the entry before
// the job is marked done.
void CPrinterStateTracker::CompletePrinterJob(std::uint32_t windowsJobId, std::uint32_t printerJobId,
                                              std::uint32_t messageNumber) {
  SetJobEntryState(printerJobId, 1);
  if (jobList) {
    if (messageNumber != 0) jobList->SetEntryMessageNumber(printerJobId, messageNumber);
    // 0 is no Windows job: it names no entries.
    if (windowsJobId != 0) jobList->MarkDoneByWindowsJob(windowsJobId);
    // Needed beside the marking by Windows job, because a printer job may have no Windows job at
    // all, and then only this call finds its entry.
    jobList->MarkDoneByPrinterJob(printerJobId);
    if (windowsJobId != 0) {
      FlagPrinterJob(windowsJobId);
      // Cancelled on a message: the job ends in error with it, never as printed (the spooler
      // marks a job printed at its port's end unless the monitor has given it a status).
      if (messageNumber != 0)
        jobList->SetWindowsJobStatus(printerName, windowsJobId, MessageText(messageNumber), JOB_STATUS_ERROR);
      // Comes after the error status, so that the job already has its final status when its
      // removal is requested.
      jobList->DeleteWindowsJobWhenPrinted(printerName, windowsJobId);
    }
  }
  if (messageNumber != 0) ClearJobMessage(printerJobId, messageNumber);
}

// Removes the message from the pending list, settles the Windows job and then asks for the box to
// be closed. The number is stored in the entry first, because MarkWindowsJobPrinted takes the
// error text from there.
void CPrinterStateTracker::ClearJobMessage(std::uint32_t printerJobId, std::uint32_t messageNumber) {
  if (messageNumber != 0) {
    RemovePendingMessage(printerJobId, messageNumber);
    if (jobList) jobList->SetEntryMessageNumber(printerJobId, messageNumber);
  }
  MarkWindowsJobPrinted(printerName, printerJobId);
  DismissJobMessage(printerJobId);
}

void CPrinterStateTracker::ClearAllPendingMessages() {
  // Cleared first because the cancel at the end asks HasPendingWork. With these three off only
  // open entries still count: with none left the cancel goes out as kCancelAllJobsNow, otherwise
  // as job 0.
  SetPrinterJobActive(false);
  SetBarcodeReadWait(false);
  SetBarcodeVerifyWait(false);
  // Takes one message per turn and releases the mutex before completing its job, because the
  // completion locks messageMutex again. Messages of printer job 0 are passed over here and go
  // with the final clear.
  for (;;) {
    NotificationMessage next;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(messageMutex);
      if (pendingMessages) {
        const auto it = std::find_if(pendingMessages->begin(), pendingMessages->end(),
                                     [](const NotificationMessage& m) { return m.printerJobId != 0; });
        if (it != pendingMessages->end()) {
          next = *it;
          found = true;
        }
      }
    }
    if (!found) break;
    CompletePrinterJob(static_cast<std::uint32_t>(next.windowsJobId), static_cast<std::uint32_t>(next.printerJobId),
                       static_cast<std::uint32_t>(next.messageNumber));
    // A message the completion did not remove (number 0) goes now, so the loop ends.
    if (HasMessage(static_cast<std::uint32_t>(next.printerJobId), static_cast<std::uint32_t>(next.messageNumber)))
      RemovePendingMessage(static_cast<std::uint32_t>(next.printerJobId),
                           static_cast<std::uint32_t>(next.messageNumber));
  }
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages) pendingMessages->clear();
  }
  SendUserAction(0, 100, clientId);
}

// printerJobId serves only the trace: the box is found by printer name and computer, so whatever
// box is shown for that pair is the one asked to close.
void CPrinterStateTracker::DismissJobMessage(std::uint32_t printerJobId) {
  // The handle is opened once and kept for later calls. If it cannot be opened, the test for a
  // pooled printer is skipped and the dismissal still goes out.
  if (!queueHandle && !OpenPrinterW(printerName.c_str(), &queueHandle, nullptr))
    TRACE_ERROR("DismissJobMessage: OpenPrinter of %ls failed (error %u)", printerName.c_str(), GetLastError());
  if (queueHandle && IsPrinterPooled(queueHandle)) {
    TRACE_INFO("DismissJobMessage: %ls is pooled; no message box to close", printerName.c_str());
    return;
  }
  std::u16string name;
  GetMessagePrinterName(name);
  std::u16string computer;
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    computer = FieldText(message.clientComputerName, std::size(message.clientComputerName));
  }
  TRACE_INFO("DismissJobMessage: %ls: printer job %u", printerName.c_str(), printerJobId);
  notifyClient.Dismiss(name, computer, true);
}

// Uses the same filter as ShowConditionMessage, so a true result means that method will find a
// condition to show for this job in the same status.
bool CPrinterStateTracker::HasConditionForJob(std::uint32_t printerJobId) {
  std::lock_guard<std::recursive_mutex> hold(updateLock);
  return std::any_of(lastStatus.conditions.begin(), lastStatus.conditions.end(), [printerJobId](const auto& c) {
    return c.jobId == printerJobId && c.state == 0 && c.primary && c.code >= 100;
  });
}

// Shows one condition of the job: open, primary, code from 100 up and with the lowest action id.
// With code 170 at action 4 and code 124 at action 2 it shows 124; at equal action ids the first
// in the list stays.
bool CPrinterStateTracker::ShowConditionMessage(std::uint32_t printerJobId) {
  PrinterConditionEntry condition;
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> hold(updateLock);
    for (const PrinterConditionEntry& c : lastStatus.conditions) {
      if (c.jobId != printerJobId || c.state != 0 || !c.primary || c.code < 100) continue;
      if (!found || c.actionId < condition.actionId) condition = c;
      found = true;
    }
  }
  if (!found) return false;
  std::uint32_t windowsJobId = 0;
  // Printer job ids below 501 are given no Windows job. From 501 up, a job without a known Windows
  // job takes the first one in the list, so that the error still appears in the print queue.
  if (printerJobId >= 501 && jobList) {
    windowsJobId = jobList->GetWindowsJobId(printerJobId);
    if (windowsJobId == 0) windowsJobId = jobList->FirstWindowsJobId();
  }
  // Once a condition has been shown, its box must be gone before the next goes up. If it is still
  // displayed, nothing is raised and lastShownCondition keeps its value; a later status can try
  // again.
  if (lastShownCondition != 0 && DismissMessageAndWait()) {
    TRACE_INFO("ShowConditionMessage: %ls: the shown message box is still displayed", printerName.c_str());
    return false;
  }
  lastShownCondition = condition.code;
  return ShowPrinterMessage(condition.client, windowsJobId, condition.jobId, condition.code, condition.severity);
}

void CPrinterStateTracker::HandleResolvedMessages() {
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    // With nothing pending the method ends here, so the printer-off reset at its end is also left
    // out.
    if (!pendingMessages || pendingMessages->empty()) return;
  }
  // Copied out so that ClearJobMessage, which takes messageMutex and calls the notification
  // client, does not run while lastStatus.conditions is being walked.
  std::vector<PrinterConditionEntry> resolved;
  std::uint32_t lock = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(updateLock);
    for (const PrinterConditionEntry& c : lastStatus.conditions)
      if (c.state == 1 && c.code >= 100) resolved.push_back(c);
    lock = lockState;
  }
  for (const PrinterConditionEntry& c : resolved) {
    if (HasMessage(c.jobId, c.code)) {
      TRACE_INFO("HandleResolvedMessages: %ls: condition %u of printer job %u resolved", printerName.c_str(), c.code,
                 c.jobId);
      ClearJobMessage(c.jobId, c.code);
      // One is enough: ShowPrinterMessage leaves a single pending message, so no other resolved
      // condition can match it.
      break;
    }
  }
  // Messages 507 and 510 have no condition to wait for; they go when the lock state reads 0. The
  // message is copied first because ClearJobMessage takes the mutex held by the search.
  if (lock == 0) {
    NotificationMessage locked;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(messageMutex);
      if (pendingMessages)
        for (const NotificationMessage& m : *pendingMessages)
          if (m.messageNumber == 510 || m.messageNumber == 507) {
            locked = m;
            found = true;
            break;
          }
    }
    if (found)
      ClearJobMessage(static_cast<std::uint32_t>(locked.printerJobId),
                      static_cast<std::uint32_t>(locked.messageNumber));
  }
  ResetWhenPrinterOff();
}

// Raises message 510 for the current job when lockState is 1, open entries exist and no other
// message waits. HandleResolvedMessages takes it away again when lockState returns to 0.
void CPrinterStateTracker::CheckPrinterLocked() {
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages && !pendingMessages->empty()) return;
  }
  if (lockState != 1 || !jobList || !jobList->HasOpenEntries()) return;
  std::uint32_t job = 0;
  if (!jobList->FindCurrentJob(job, protocolKind)) {
    TRACE_ERROR("CheckPrinterLocked: %ls: the printer is locked and no job is current", printerName.c_str());
    return;
  }
  // ShowPrinterMessage makes the message pending even when it could not be shown. It is taken out
  // again here, since the test at the top would otherwise keep later status updates from trying
  // once more.
  if (!ShowPrinterMessage(clientId, jobList->GetWindowsJobId(job), job, 510, MessageSeverity(510))) {
    std::lock_guard<std::mutex> hold(messageMutex);
    if (pendingMessages) pendingMessages->clear();
  }
}

// Cancels the job of each open primary condition whose number is on the ignore list. A true result
// makes ProcessStatus stop there, so conditions not on the list raise no message for that status
// either.
bool CPrinterStateTracker::ApplyErrorOverrides() {
  const std::vector<std::u16string> ignored = ReadErrorOverridesToIgnore();
  if (ignored.empty()) return false;
  std::vector<PrinterConditionEntry> open;
  {
    std::lock_guard<std::recursive_mutex> hold(updateLock);
    // Collected first so that the cancels and completions below do not run while the list is being
    // walked. Codes below 100 are taken as well, unlike in the choice of messages.
    for (const PrinterConditionEntry& c : lastStatus.conditions)
      if (c.state == 0 && c.primary) open.push_back(c);
  }
  bool answered = false;
  for (const PrinterConditionEntry& c : open) {
    // The ignore list holds texts, so the code is compared in decimal without leading zeros: code
    // 124 matches "124" but not "0124".
    const std::u16string number = win32::Utf8ToUtf16(std::to_string(c.code));
    if (std::find(ignored.begin(), ignored.end(), number) == ignored.end()) continue;
    TRACE_INFO("ApplyErrorOverrides: %ls: condition %u of printer job %u is ignored; the job is cancelled",
               printerName.c_str(), c.code, c.jobId);
    SendUserAction(c.jobId, 100, clientId);
    JobEntry entry;
    // The entry is completed only if it is already marked done. Otherwise the job stays open here
    // until a later status reports how the cancel ended.
    if (jobList && jobList->GetEntry(c.jobId, entry) && entry.done)
      CompletePrinterJob(entry.windowsJobId, c.jobId, entry.messageNumber);
    answered = true;
  }
  return answered;
}

// Updates the tracker, the entries and the printer object together, so that later calls use the
// same id. A count of 0 leaves the entries as they are.
void CPrinterStateTracker::SetClientId(const std::string& clientIdText, std::uint32_t count) {
  clientId = clientIdText;
  if (count != 0 && jobList) jobList->SetEntryClientId(clientIdText, count);
  if (std::shared_ptr<IPrinter> p = CurrentPrinter()) p->SetClientId(clientIdText.c_str());
}

// Only the list entry gets the new id; a pending message that carries the old id is not changed.
// False means that no entry had the old id.
bool CPrinterStateTracker::ReplacePrinterJobId(std::uint32_t oldPrinterJobId, std::uint32_t newPrinterJobId) {
  const bool found = jobList && jobList->UpdateEntry(oldPrinterJobId, [newPrinterJobId](JobEntry& e) {
    e.printerJobId = newPrinterJobId;
  });
  TRACE_INFO("ReplacePrinterJobId %u -> %u: %s", oldPrinterJobId, newPrinterJobId, found ? "SUCCESS" : "FAILURE");
  return found;
}

bool CPrinterStateTracker::SetWindowsJobId(std::uint32_t windowsJobId, std::uint32_t printerJobId) {
  const bool found =
      jobList && jobList->UpdateEntry(printerJobId, [windowsJobId](JobEntry& e) { e.windowsJobId = windowsJobId; });
  TRACE_INFO("SetWindowsJobId %u for printer job %u: %s", windowsJobId, printerJobId, found ? "SUCCESS" : "FAILURE");
  return found;
}

// Settles the Windows job of a printer job by the outcome the job list gives: printed, ended in
// error, or left alone while still open. It does nothing when no Windows job is queued or the
// printer job has none.
void CPrinterStateTracker::MarkWindowsJobPrinted(const std::u16string& queueName, std::uint32_t printerJobId) {
  if (!jobList || !HasQueuedWindowsJobs()) return;
  const std::uint32_t windowsJobId = jobList->GetWindowsJobId(printerJobId);
  if (windowsJobId == 0) return;
  switch (jobList->GetWindowsJobOutcome(windowsJobId)) {
    case CPrintJob::WindowsJobOutcome::Succeeded:
      jobList->SetWindowsJobStatus(queueName, windowsJobId, u"", JOB_STATUS_PRINTED);
      break;
    case CPrintJob::WindowsJobOutcome::Failed: {
      // A failed or cancelled job is never reported printed: it ends in error with its message.
      JobEntry entry;
      // Without an entry the number is 0, and the job still ends in error, with whatever text
      // MessageText gives for 0.
      const std::uint32_t number = jobList->GetEntry(printerJobId, entry) ? entry.messageNumber : 0;
      jobList->SetWindowsJobStatus(queueName, windowsJobId, MessageText(number), JOB_STATUS_ERROR);
      break;
    }
    default:
      // Still printing (as after a resume): the completion of finished jobs ends it later.
      TRACE_VERBOSE("MarkWindowsJobPrinted: Windows job %u is still open", windowsJobId);
      return;
  }
  // Reached only for the two final outcomes, since an open job returns above. The status is set
  // first, so the job already has its result when its removal is requested.
  jobList->DeleteWindowsJobWhenPrinted(queueName, windowsJobId);
}
