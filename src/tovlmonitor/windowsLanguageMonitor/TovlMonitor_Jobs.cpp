// The print worker's printer jobs: starting them, the checks before, the refusals and the user
// messages they give, the card-side submission and the end of a job.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ClientId.h"
#include "IPrintJob.h"
#include "PortAddressWatcher.h"
#include "PrinterStateTracker.h"
#include "StatusProgram.h"
#include "TovlLibrary.h"
#include "TovlMonitor.h"
#include "TovlResults.h"
#include "common/files/ConfigFile.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/CodePage.h"
#include "win32/WideText.h"

namespace {

constexpr DWORD kUnknownRefusalSleepMs = 30000;
constexpr DWORD kAnswerPollMs = 5000;
constexpr DWORD kPendingPollMs = 1000;
// The pause before a start refused while the printer is taken up by another message or job
// (604 with nothing to show) is tried again: the printer keeps refusing until that one is over,
// and starts in a tight loop would only load it.
constexpr DWORD kBusyRefusalPauseMs = 5000;
constexpr DWORD kJobEndPollMs = 1000;
constexpr DWORD kJobEndWaitMs = 10000;
constexpr std::uint32_t kFirstJobId = 1000;
constexpr std::uint32_t kLastJobId = 9999;

// False when the answer to a job start says for certain that the printer started nothing for
// this client: the printer's own refusals of the start (600 to 608), or no print job object to
// send it. Any other failure may be an answer lost on its way after the printer took the start.
bool MayHaveStarted(std::uint32_t result) {
  if (result >= kStartJobIdInUse && result <= kStartRefusedBusy) return false;
  return result != CTovlMonitor::kNoPrintJob;
}

bool IsAddressSet(const std::string& address) { return !address.empty() && address != "0.0.0.0"; }

// Keeps a printer job id within 1000 to 9999.
std::uint32_t WrapJobId(std::uint32_t id) { return id < kFirstJobId || id > kLastJobId ? kFirstJobId : id; }

// The bounded copy of a narrow text into a 64-byte field; false when it had to be cut.
bool CopyField(char (&field)[64], const std::string& text) {
  const std::size_t n = text.size() < 63 ? text.size() : 63;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
  return n == text.size();
}

void CopyField(WCHAR (&field)[64], const std::u16string& text) {
  const std::size_t n = text.size() < 63 ? text.size() : 63;
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

std::string AnsiOf(const std::u16string& path) {
  if (path.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

bool CTovlMonitor::PrinterReachable() const {
  return (m_watcher && m_watcher->IsUsbPort()) || IsAddressSet(m_printerAddress);
}

void CTovlMonitor::CreatePrintJob() {
  if (!PrinterReachable() || m_clientId.empty()) return;
  std::string address = m_printerAddress;
  std::string client = m_clientId;
  m_printJob = GetPrintJob(address.data(), client.data(), m_executor);
  TRACE_INFO("CTovlMonitor::CreatePrintJob: %s", m_printJob ? "SUCCESS" : "FAILURE");
}

std::uint32_t WrapPrinterJobId(std::uint32_t id) { return WrapJobId(id); }

std::uint32_t CTovlMonitor::AdvancePrinterJobId() {
  m_jobLock.Lock();
  m_printerJobId = WrapJobId(m_printerJobId + 1);
  const std::uint32_t id = m_printerJobId;
  m_jobLock.Unlock();
  return id;
}

void CTovlMonitor::RefreshPrinterConnection() {
  if (!m_watcher) return;
  std::string address;
  m_watcher->GetAddress(address);
  if (m_watcher->IsUsbPort()) address = "0.0.0.0";
  // The print job object and the ids change only under the job lock, never while a card side
  // is on its way.
  m_jobLock.Lock();
  if (address != PrinterAddress()) {
    TRACE_INFO(u"RefreshPrinterConnection: %s moved to %s", m_printerName.c_str(), win32::Utf8ToUtf16(address).c_str());
    GiveUpPrintJob();
    std::string clientId = ClientId();
    const bool newClientId = clientId.empty();
    if (newClientId) GetClientId(m_printerName, clientId, true);
    {
      std::lock_guard<std::mutex> hold(m_textLock);
      m_printerAddress = address;
      m_clientId = clientId;
    }
    if (m_tracker && newClientId) m_tracker->SetClientId(clientId, 0);
    if (m_tracker) m_tracker->RefreshClientId();
    CreatePrintJob();
  }
  m_jobLock.Unlock();
}

std::uint32_t CTovlMonitor::StartPrinterJob(std::uint32_t windowsJobId, bool checkRibbon, bool checkEmboss,
                                            bool notifiesCompletion, const std::string& hopperText,
                                            std::uint32_t ejectPage, std::uint32_t colorMode, bool frontOutputTray) {
  TRACE_INFO("StartPrinterJob: Windows job %u, hopper %s", windowsJobId, hopperText.c_str());
  RefreshPrinterConnection();
  if (m_tracker) m_tracker->SendUnsentCancels();
  m_jobLock.Lock();
  m_currentWindowsJobId = windowsJobId;
  m_printerJobId = WrapJobId(m_printerJobId + 1);
  m_jobLock.Unlock();

  std::uint32_t result = CheckBeforeJob();
  if (result != 0) return result;

  // The starts whose answer may have been lost, each with the client id it went out with.
  struct StartAttempt {
    std::uint32_t printerJobId;
    std::string clientId;
  };
  std::vector<StartAttempt> tried;
  m_jobLock.Lock();
  m_frontLusterPath = AnsiOf(m_lusterImages.frontPath);
  m_backLusterPath = AnsiOf(m_lusterImages.backPath);
  m_retryBudget = 1;
  m_renewals = 0;
  for (;;) {
    if (m_tracker && m_tracker->HasBlockingMessage()) {
      TRACE_ERROR("StartPrinterJob: a blocking printer message is pending");
      result = 521;
      break;
    }
    if (!PrinterReachable()) {
      TRACE_ERROR("StartPrinterJob: the printer cannot be reached");
      ShowUserMessage(m_currentWindowsJobId, 0, 500, static_cast<std::int32_t>(MessageSeverity(500)), false);
      result = kPrinterNotReachable;
      break;
    }
    const bool laminator = m_tracker && m_tracker->HasLaminator();
    const bool kiosk = m_tracker && m_tracker->HasKiosk();
    const std::int32_t uv =
        m_tracker && m_tracker->uvCureModule && m_tracker->printRibbon.uvCurable ? (m_twoSidedCard ? 2 : 1) : 0;
    const bool module = m_tracker && m_tracker->MagstripeModule != 0;
    TRACE_INFO("StartPrinterJob: printer job %u, laminator %d, kiosk %d, UV %d, stripe module %d, %s",
               m_printerJobId.load(), laminator, kiosk, uv, module,
               frontOutputTray ? "FrontOutputTray" : "RearDispense");
    result = m_printJob ? m_printJob->StartJob(
                              m_printerJobId, 1, nullptr, false, checkRibbon, checkEmboss, notifiesCompletion,
                              hopperText.c_str(), laminator, false, kiosk, static_cast<std::int32_t>(ejectPage),
                              static_cast<std::int32_t>(colorMode), uv, module, frontOutputTray ? 1 : 0)
                        : kNoPrintJob;
    TRACE_INFO("StartPrinterJob: StartJob %u: %s (%u)", m_printerJobId.load(), result == 0 ? "SUCCESS" : "FAILURE",
               result);
    AddJobEntry();
    if (result == 0) break;
    // When the answer got lost the printer may have started the job: unless the job starts under
    // this id after all, it is cancelled, so that it does not hold a picked card. A start the
    // printer refused started nothing of ours; its id may name a job the printer holds for
    // another client or an earlier one ("Job ID already in use"), which is not ours to cancel.
    if (MayHaveStarted(result)) {
      const StartAttempt attempt{m_printerJobId, ClientId()};
      const bool known = std::any_of(tried.begin(), tried.end(), [&](const StartAttempt& t) {
        return t.printerJobId == attempt.printerJobId && t.clientId == attempt.clientId;
      });
      if (!known) tried.push_back(attempt);
    }
    if (HandleStartJobError(result)) {
      TRACE_ERROR("StartPrinterJob: printer job %u not started (%u)", m_printerJobId.load(), result);
      break;
    }
    RefreshPrinterConnection();
  }
  for (const StartAttempt& attempt : tried)
    if (result != 0 || attempt.printerJobId != m_printerJobId || attempt.clientId != m_clientId)
      KeepUnsentCancel(attempt.printerJobId, attempt.clientId);
  m_jobLock.Unlock();
  return result;
}

std::uint32_t CTovlMonitor::CheckBeforeJob() {
  if (m_watcher && m_watcher->HasInstanceName() && !IsUsbPrinterStatusRunning()) {
    TRACE_WARNING("CheckBeforeJob: the USB printer status program does not run");
    EnsureStatusProgramRunning();
  }
  bool lusterRibbon = false;
  bool enabled = true;
  if (m_tracker) {
    const std::uint32_t ribbon = m_tracker->printRibbon.typeCode;
    if (m_tracker->IsA1Model())
      lusterRibbon = ribbon == 0x11450001 || ribbon == 0x11480001 || ribbon == 0x01450001 || ribbon == 0x01480001;
    else
      TRACE_INFO("CheckBeforeJob: not an A1 model");
    if (m_tracker->driverEnableState == 2) m_tracker->EnsureStatus();
    enabled = m_tracker->driverEnableState != 1;
    if (!enabled) TRACE_ERROR("CheckBeforeJob: the printer model does not enable this driver");
  }
  const std::uint32_t result = PrepareLusterImages(m_lusterImages, enabled, lusterRibbon);
  if (result != 0 &&
      ShowUserMessage(m_currentWindowsJobId, 0, result, static_cast<std::int32_t>(MessageSeverity(result)), false))
    TRACE_WARNING("CheckBeforeJob: message %u asks to stop", result);
  return result;
}

bool CTovlMonitor::HandleStartJobError(std::uint32_t code) {
  if (code >= kTovlBufferTooSmall && code <= kStartBadHopper) {
    std::uint32_t message = 0;
    std::int32_t kind = 0;
    MapJobCondition(code, message, kind);
    if (message == 0) return !PauseBeforeRetry(kBusyRefusalPauseMs);
    return ShowUserMessage(m_currentWindowsJobId, m_printerJobId, message, kind, true);
  }
  if (code == kStartJobIdInUse || code == kStartBadJobId || code == 700) {
    // A refused id or client: a new client id and a new id, a few times at most.
    if (++m_renewals > kMaxRenewals) {
      TRACE_ERROR("HandleStartJobError: %u after %u renewals", code, kMaxRenewals);
      return ShowUserMessage(m_currentWindowsJobId, m_printerJobId, 500,
                             static_cast<std::int32_t>(MessageSeverity(500)), true);
    }
    if (code == 700) {
      TRACE_ERROR("HandleStartJobError: 700 for printer job %u", m_printerJobId.load());
      return false;
    }
    TRACE_ERROR("HandleStartJobError: %u for printer job %u, client %s", code, m_printerJobId.load(),
                m_clientId.c_str());
    RenewClientId();
    return false;
  }
  TRACE_ERROR("HandleStartJobError: %u for printer job %u", code, m_printerJobId.load());
  if (m_retryBudget != 0) {
    if (PrinterReachable()) {
      TRACE_INFO("HandleStartJobError: trying again in %u ms", kUnknownRefusalSleepMs);
      Sleep(kUnknownRefusalSleepMs);
    }
    --m_retryBudget;
    return false;
  }
  if (ShowUserMessage(m_currentWindowsJobId, m_printerJobId, 500, static_cast<std::int32_t>(MessageSeverity(500)),
                      true))
    return true;
  m_retryBudget = 1;
  return false;
}

bool CTovlMonitor::PauseBeforeRetry(DWORD milliseconds) {
  TRACE_INFO("HandleStartJobError: trying again in %u ms", milliseconds);
  for (DWORD waited = 0; waited < milliseconds; waited += kPendingPollMs) {
    if (!IsRunning()) {
      TRACE_WARNING("HandleStartJobError: the worker stops; the start is not tried again");
      return false;
    }
    Sleep(std::min<DWORD>(kPendingPollMs, milliseconds - waited));
  }
  return IsRunning();
}

void CTovlMonitor::MapJobCondition(std::uint32_t code, std::uint32_t& message, std::int32_t& kind) {
  message = 0;
  switch (code) {
    case kTovlBufferTooSmall:
    case kStartRefusedExceptionJob: message = 521; break;
    case kStartRefusedUnlocked:
      if (m_tracker && (m_tracker->HasJobInProgress() || m_tracker->HasSubmittedJobs()))
        TRACE_INFO("MapJobCondition: 604 while a message is pending or a job is submitted");
      else
        message = 507;
      break;
    case kStartRefusedPower: message = 508; break;
    case kStartRefusedQueue: message = 509; break;
    case kStartBadHopper: message = 520; break;
    default: break;
  }
  kind = message ? static_cast<std::int32_t>(MessageSeverity(message)) : 0;
}

bool CTovlMonitor::ShowUserMessage(std::uint32_t windowsJobId, std::uint32_t printerJobId, std::uint32_t message,
                                   std::int32_t kind, bool wait) {
  {
    WorkerLockHold hold(*this);
    m_userAnswer = 0;
    m_awaitedMessage = message;
    m_awaitedPrinterJobId = printerJobId;
  }
  // While another message is pending the tracker refuses this one; it is raised once that one is
  // answered or withdrawn, within the bound of the answer wait.
  const DWORD start = GetTickCount();
  while (!QueueUserMessage(message, kind, windowsJobId, printerJobId)) {
    const bool otherPending = m_tracker && m_tracker->HasJobInProgress();
    if (!otherPending || !IsRunning() || GetTickCount() - start >= AnswerTimeoutMs()) {
      TRACE_ERROR("ShowUserMessage: message %u could not be raised", message);
      return true;
    }
    Sleep(kPendingPollMs);
  }
  if (!wait) return false;
  WaitForUserAnswer();
  std::uint32_t answer = 0;
  {
    WorkerLockHold hold(*this);
    answer = m_userAnswer;
  }
  if (answer == 100) {
    TRACE_INFO("ShowUserMessage: message %u cancelled by the user", message);
    if (m_tracker) {
      m_tracker->SetJobEntryState(printerJobId, 1);
      if (m_twoSidedCard) m_tracker->FlagPrinterJob(windowsJobId);
    }
    return true;
  }
  return false;
}

bool CTovlMonitor::QueueUserMessage(std::uint32_t message, std::int32_t kind, std::uint32_t windowsJobId,
                                    std::uint32_t printerJobId) {
  TRACE_INFO("QueueUserMessage: message %u for Windows job %u, printer job %u", message, windowsJobId, printerJobId);
  if (!m_tracker) return false;
  JobEntry entry;
  if (!CopyField(entry.printerAddress, m_printerAddress) || !CopyField(entry.clientId, m_clientId))
    TRACE_ERROR("QueueUserMessage: address or client id cut to 63 characters");
  entry.messageNumber = message;
  entry.messageSeverity = static_cast<std::uint32_t>(kind);
  entry.windowsJobId = windowsJobId;
  entry.printerJobId = printerJobId;
  entry.jobValue = m_jobValue;
  if (!m_clientComputerName.empty()) CopyField(entry.clientComputer, m_clientComputerName);
  if (!m_serverComputerName.empty()) CopyField(entry.machineName, m_serverComputerName);
  if (printerJobId == 0) {
    // A message that names no printer job is of a card the printer never got: its entry records
    // the failure at once. The Windows job then ends in error once its cards are done, whether or
    // not anybody answers: an answer has no printer job to act on.
    entry.result = 1;
    m_tracker->AddJob(&entry);
  }
  return m_tracker->ShowJobMessage(entry);
}

DWORD CTovlMonitor::AnswerTimeoutMs() const {
  int seconds = kDefaultAnswerTimeoutSeconds;
  ReadIniInt(GetConfigFilePath(CONFIG_FILE_VLQ07CONFIG), u"PrintWorker", u"UserAnswerTimeoutSeconds", seconds);
  if (seconds <= 0) seconds = kDefaultAnswerTimeoutSeconds;
  // The tick count's range: a longer bound could not be measured.
  constexpr int kLongestSeconds = 4000000;
  if (seconds > kLongestSeconds) seconds = kLongestSeconds;
  return static_cast<DWORD>(seconds) * 1000u;
}

void CTovlMonitor::WaitForUserAnswer() {
  // The wait ends with the user's answer, when the worker stops, and after the bound, which
  // counts as cancel: the job is not left waiting on a message nobody can answer.
  const DWORD limit = AnswerTimeoutMs();
  const DWORD start = GetTickCount();
  for (;;) {
    std::uint32_t answer = 0;
    {
      WorkerLockHold hold(*this);
      answer = m_userAnswer;
    }
    if (answer != 0) return;
    if (!IsRunning() || GetTickCount() - start >= limit) {
      TRACE_ERROR("WaitForUserAnswer: no answer to message %u; taken as cancel", m_awaitedMessage);
      WorkerLockHold hold(*this);
      m_userAnswer = 100;
      return;
    }
    Sleep(kAnswerPollMs);
    const bool windowsJobsWaiting = m_tracker && m_tracker->HasQueuedWindowsJobs();
    if (m_tracker && !windowsJobsWaiting && m_tracker->DismissMessageAndWait())
      TRACE_INFO("WaitForUserAnswer: the message box of %u is still shown", m_awaitedMessage);
  }
}

void CTovlMonitor::RenewClientId() {
  TRACE_ERROR("RenewClientId: printer job %u, client %s", m_printerJobId.load(), m_clientId.c_str());
  const std::uint32_t old = m_printerJobId;
  m_printerJobId = WrapJobId(m_printerJobId + 100);
  GiveUpPrintJob();
  std::string clientId;
  GetClientId(m_printerName, clientId, false);
  {
    std::lock_guard<std::mutex> hold(m_textLock);
    m_clientId = clientId;
  }
  CreatePrintJob();
  if (m_tracker) {
    m_tracker->ReplacePrinterJobId(old, m_printerJobId);
    m_tracker->SetClientId(m_clientId, m_printerJobId);
  }
}

std::uint32_t CTovlMonitor::WaitForJobEnd() {
  DWORD waited = 0;
  while (m_rawJobStarted && m_currentWindowsJobId != 0 && m_tracker &&
         !m_tracker->IsWindowsJobEnded(m_currentWindowsJobId)) {
    if (waited >= kJobEndWaitMs) {
      TRACE_ERROR("WaitForJobEnd: Windows job %u has not ended", m_currentWindowsJobId);
      break;
    }
    TRACE_INFO("WaitForJobEnd: waiting for Windows job %u", m_currentWindowsJobId);
    Sleep(kJobEndPollMs);
    waited += kJobEndPollMs;
  }
  m_jobLock.Lock();
  const std::uint32_t result = m_printJob ? m_printJob->EndJob() : kNoPrintJob;
  TRACE_INFO("WaitForJobEnd: EndJob %u: %s (%u)", m_printerJobId.load(), result == 0 ? "SUCCESS" : "FAILURE", result);
  {
    std::lock_guard<std::mutex> hold(m_textLock);
    m_hopperText = "1";
  }
  m_cardJobOpen = false;
  m_jobLock.Unlock();
  return result;
}

void CTovlMonitor::AddJobEntry() {
  if (!m_tracker) return;
  JobEntry entry;
  if (!CopyField(entry.printerAddress, m_printerAddress) || !CopyField(entry.clientId, m_clientId)) {
    TRACE_ERROR("AddJobEntry: address or client id longer than 63 characters; no entry");
    return;
  }
  entry.printerJobId = m_printerJobId;
  entry.windowsJobId = m_currentWindowsJobId;
  entry.jobValue = m_jobValue;
  entry.workerFlag = m_sharedPrinter;
  CopyField(entry.machineName, m_serverComputerName);
  CopyField(entry.clientComputer, m_clientComputerName);
  TRACE_INFO("AddJobEntry: printer job %u, Windows job %u", m_printerJobId.load(), m_currentWindowsJobId);
  m_tracker->AddJob(&entry);
}

std::uint32_t CTovlMonitor::SubmitCard(const CardSideJob& job, bool startNewJob, bool endJob,
                                       const std::string& hopperText) {
  TRACE_INFO("SubmitCard: start %d, end %d, hopper %s", startNewJob, endJob, hopperText.c_str());
  const bool rawJob = m_rawJobStarted;
  m_jobLock.Lock();
  std::uint32_t result = 0;
  if (startNewJob) {
    std::uint32_t message = 0;
    const std::uint32_t ribbon = m_tracker ? m_tracker->printRibbon.typeCode : 0;
    if (m_tracker && m_tracker->EnhancedDTCPrinter && m_tracker->PrintEngine == 0 && !m_tracker->HasLaminator() &&
        (ribbon == 0x01460001 || ribbon == 0x01470001))
      message = 526;
    else if (!CanPrintPanels(job))
      message = 523;
    if (message != 0) {
      m_printerJobId = 0;
      if (ShowUserMessage(m_currentWindowsJobId, 0, message, static_cast<std::int32_t>(MessageSeverity(message)),
                          false))
        TRACE_WARNING("SubmitCard: message %u asks to stop", message);
      m_jobLock.Unlock();
      return message;
    }
    result = StartPrinterJob(m_currentWindowsJobId, false, false, false, hopperText,
                             static_cast<std::uint32_t>(job.ejectPageValue),
                             static_cast<std::uint32_t>(job.colorModeValue), false);
    m_cardJobOpen = result == 0;
  } else {
    if (m_tracker) m_tracker->SetWindowsJobId(m_currentWindowsJobId, m_printerJobId);
  }
  CardSideJob side = job;
  AttachLusterImages(side);
  if (m_printJob && result == 0) {
    result = m_printJob->PrintCardSide(side);
    TRACE_INFO("SubmitCard: PrintCardSide %s (%u)", result == 0 ? "SUCCESS" : "FAILURE", result);
    if (endJob && m_lastCopy && m_tracker) m_tracker->FlagPrinterJob(m_currentWindowsJobId);
    if (result == 0 && endJob && !rawJob) {
      const std::uint32_t ended = WaitForJobEnd();
      ++m_jobCounter;
      if (ended != 0) {
        // The card's end never reached a printer that stopped answering: the printer holds the
        // card in a job that stays open. It is cancelled, so that the printer does not keep it
        // waiting, and its Windows job hears of it.
        result = ended;
        CancelCardJob(m_printerJobId);
        QueueUserMessage(500, static_cast<std::int32_t>(MessageSeverity(500)), m_currentWindowsJobId, m_printerJobId);
      }
    } else if (result != 0) {
      // The printer may have printed a part of the card: it is not sent again on its own. Its
      // printer job is cancelled and its Windows job hears of it, unless a printer condition's
      // message is pending for the job: then the side failed because that job was stopped or
      // cancelled on it, and the Windows job keeps that message as its reason.
      const bool conditionMessage = m_tracker && m_tracker->HasMessageForJob(m_printerJobId);
      AbandonCardJob();
      if (!conditionMessage)
        QueueUserMessage(500, static_cast<std::int32_t>(MessageSeverity(500)), m_currentWindowsJobId, m_printerJobId);
    }
  } else if (!m_printJob) {
    result = kNoPrintJob;
  }
  m_jobLock.Unlock();
  TRACE_INFO("SubmitCard: result %u", result);
  return result;
}

void CTovlMonitor::AbandonCardJob() {
  m_jobLock.Lock();
  if (m_cardJobOpen) {
    m_cardJobOpen = false;
    CancelCardJob(m_printerJobId);
  }
  m_jobLock.Unlock();
}

void CTovlMonitor::CancelCardJob(std::uint32_t printerJobId) {
  TRACE_ERROR("CancelCardJob: printer job %u is cancelled", printerJobId);
  if (!m_tracker) return;
  // A printer out of reach holds the card until it hears the cancel, and a cancel can be lost on
  // a connection that drops under it: the tracker keeps it until the printer lists the job
  // ended, and sends it again before the next printer job and when the printer answers.
  CancelPrinterJob(printerJobId, m_clientId);
  KeepUnsentCancel(printerJobId, m_clientId);
  if (m_tracker->jobList) m_tracker->jobList->UpdateEntry(printerJobId, [](JobEntry& e) { e.result = 1; });
}

bool CTovlMonitor::CancelPrinterJob(std::uint32_t printerJobId, const std::string& clientId) {
  return m_tracker && m_tracker->CancelPrinterJob(printerJobId, clientId);
}

void CTovlMonitor::KeepUnsentCancel(std::uint32_t printerJobId, const std::string& clientId) {
  if (m_tracker) m_tracker->AddUnsentCancel(printerJobId, clientId);
}

bool CTovlMonitor::CanPrintPanels(const CardSideJob& job) {
  if (!m_tracker || job.panelCount <= 0 || !job.panels) return true;
  const std::int32_t sequence = job.panels[0].duplexSequence;
  if (sequence == 7 || sequence == 13) return true;
  if (!m_tracker->IsA1Model()) return true;
  const std::uint32_t ribbon = m_tracker->printRibbon.typeCode;
  if (ribbon != 0x11450001 && ribbon != 0x11480001) return true;
  bool color = false;
  for (std::int32_t i = 0; i < job.panelCount; ++i) color = color || job.panels[i].kind == PanelColor;
  if (!color) return true;
  return HasCoatingOrLamination(job);
}

bool CTovlMonitor::HasCoatingOrLamination(const CardSideJob& job) {
  bool result = false;
  for (std::int32_t i = 0; i < job.panelCount && job.panels; ++i)
    if (job.panels[i].kind == PanelTopcoat || job.panels[i].kind == PanelTopcoat2) result = true;
  if (!result) {
    const std::uint32_t s1 = m_stationValue1, s2 = m_stationValue2;
    if (m_twoSidedCard) {
      auto asks = [](std::uint32_t v) { return v == 1 || v == 3 || v == 4; };
      if (asks(s1) || asks(s2)) {
        const std::int32_t sequence = job.panelCount > 0 && job.panels ? job.panels[0].duplexSequence : 0;
        result = sequence == 0 || s1 == 2 || s1 == 3 || s2 == 2 || s2 == 3;
      }
    } else {
      result = s1 != 0 || s2 != 0;
    }
  }
  TRACE_INFO("HasCoatingOrLamination: %s", result ? "Yes" : "No");
  return result;
}

void CTovlMonitor::AttachLusterImages(CardSideJob& job) {
  const std::string& path = m_cardSide != 0 ? m_backLusterPath : m_frontLusterPath;
  if (path.empty()) return;
  m_lusterPathBuffer = path;
  for (std::int32_t i = 0; i < job.panelCount && job.panels; ++i)
    if (job.panels[i].kind == PanelFluorescent) job.panels[i].filePath = m_lusterPathBuffer.c_str();
}
