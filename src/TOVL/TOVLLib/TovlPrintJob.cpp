// The print job object: construction, the job life (start with the card pick, adopting a printer
// job, end), short jobs, the action helpers, and the lock and queue-state operations.
#include "TovlPrintJob.h"

#include "PrinterOperationLocks.h"
#include "trace/Trace.h"
#include "win32/Clock.h"

namespace {

// Start codes that another attempt with the same request cannot change: a bad job id, a refused
// exception job, an unlocked printer and an invalid hopper.
bool IsFinalStartCode(std::uint32_t code) {
  return code == kStartBadJobId || code == kStartRefusedExceptionJob || code == kStartRefusedUnlocked ||
         code == kStartBadHopper;
}

// A request of the card's end that failed with its connection: the printer may have taken it or
// never heard it. 28 is left out: it is also the printer's refusal and a request never sent.
bool MayBeLost(std::uint32_t code) {
  return code != kTovlRefused && Tovl2Channel::IsTransportError(static_cast<int>(code));
}

// How long the end of a card waits for a printer that stopped answering (a cable pulled and
// plugged in again), and the pause between two questions.
constexpr ULONGLONG kLostRequestLimitMs = 60000;
constexpr DWORD kLostRequestPauseMs = 1000;

// The marker text that leaves an optional password out of the request.
constexpr const char* kNotGiven = "<!>";

std::string OptionalText(const char* const* text) {
  if (text == nullptr) return kNotGiven;
  return *text == nullptr ? std::string() : std::string(*text);
}

}  // namespace

TovlPrintJob::TovlPrintJob(std::string address, std::string clientId, std::shared_ptr<IUsbTransactionExecutor> executor)
    : channel(std::make_unique<Tovl2Channel>(address, clientId, std::move(executor))),
      operationLock(PrinterOperationLocks::Instance().get(address)),
      clientId(std::move(clientId)),
      address(std::move(address)) {
  lock.Open("");
}

TovlPrintJob::~TovlPrintJob() = default;

int TovlPrintJob::InputHopperNumber(const char* inputHopper, bool cardStocks) {
  if (!cardStocks || inputHopper == nullptr) return 7;
  const std::string text = inputHopper;
  if (text == "0" || text == "Exception") return 0;
  if (text == "1" || text == "r1") return 1;
  if (text.size() == 1 && text[0] >= '2' && text[0] <= '6') return text[0] - '0';
  return 7;
}

int TovlPrintJob::NextShortJobId(int current, int step) {
  const long long next = static_cast<long long>(current) + step;
  return (next > kLastShortJobId || next < kFirstShortJobId) ? kFirstShortJobId : static_cast<int>(next);
}

void TovlPrintJob::ReportFailure(std::uint32_t code, const char* what) {
  if (IsTovlTransportFailure(code))
    TRACE_ERROR("%s: transport failure %u, printer job %u, client %s", what, code, printerJobId, clientId.c_str());
  else if (code == SOAP_SVR_FAULT)
    TRACE_ERROR("%s: the printer's answer could not be read (2), printer job %u, client %s", what, printerJobId,
                clientId.c_str());
  else if (code == kStartJobIdInUse)
    TRACE_WARNING("%s: job id already in use (600), printer job %u, client %s", what, printerJobId, clientId.c_str());
  else if (code == kStartBadJobId)
    TRACE_ERROR("%s: bad job id (601), printer job %u, client %s", what, printerJobId, clientId.c_str());
  else
    TRACE_ERROR("%s: FAILURE %u, printer job %u, client %s", what, code, printerJobId, clientId.c_str());
}

std::uint32_t TovlPrintJob::SubmitJobAction(const char* action, const std::string& hopper, bool checkPrintRibbon,
                                            bool checkEmbosser, std::int32_t resolutionX, std::int32_t resolutionY,
                                            bool secondaryMagStripeHead, bool customMonochromePanel) {
  Locked hold(lock);
  const std::string name = action;
  const bool noSide = name == "CheckSupplies" || name == "Eject" || name == "LaminatorEject" ||
                      name == "CleaningCardProcess" || name == "SubmitSettings";
  const std::uint32_t result = channel->SubmitAction(
      action, noSide ? std::string() : sideText, hopper, checkPrintRibbon, checkEmbosser, resolutionX, resolutionY,
      secondaryMagStripeHead, customMonochromePanel, name == "Color" ? colorMode : 0);
  if (result != 0) ReportFailure(result, action);
  return result;
}

std::uint32_t TovlPrintJob::SubmitJobActionWithParameters(const char* action, const Parameters& parameters) {
  Locked hold(lock);
  const std::uint32_t result = channel->SubmitActionWithParameters(action, parameters);
  if (result != 0) ReportFailure(result, action);
  return result;
}

std::uint32_t TovlPrintJob::StartJob(std::uint32_t printerJobId, std::int32_t side, const char* settingsGroup,
                                     bool exceptionJob, bool checkPrintRibbon, bool checkEmbosser,
                                     bool notifyOnComplete, const char* inputHopper, bool laminator, bool, bool kiosk,
                                     std::int32_t ejectPage, std::int32_t colorMode, std::int32_t uvMode,
                                     bool secondaryMagStripeModule, std::int32_t outputTray) {
  Locked hold(lock);
  const std::string group = settingsGroup != nullptr ? settingsGroup : "";
  cardHandedToEmbosser = false;
  monochromePrinted = false;
  barcodeRead = false;
  barcodeVerify = false;
  this->laminator = laminator;
  this->kiosk = kiosk;
  this->ejectPage = ejectPage;
  this->colorMode = colorMode;
  this->uvMode = uvMode;
  this->secondaryMagStripeModule = secondaryMagStripeModule;
  this->outputTray = outputTray;

  std::uint32_t code = kTovlLocalFailure;
  int attempts = 0;
  // Whether an earlier attempt may have opened the printer job without this object learning it
  // (its start or the cancel after a failed pick got no answer from the printer).
  bool mayBeOpen = false;
  bool retryAtOnce = false;
  while (attempts < kStartAttempts) {
    if (attempts > 0 && !retryAtOnce)
      ::Sleep(code == kStartRefusedBusy                                    ? 100
              : (code == kStartRefusedPower || code == kStartRefusedQueue) ? 5000
                                                                           : 1000);
    retryAtOnce = false;
    ++attempts;
    std::lock_guard<std::mutex> operation(*operationLock);
    this->printerJobId = printerJobId;
    channel->Negotiate();
    const int hopperNumber = InputHopperNumber(inputHopper, channel->CardStocks());
    code = channel->StartJob(clientId, printerJobId, group, exceptionJob, notifyOnComplete, hopperNumber);
    // Whether a refusal as in use is known to name a job that is not this call's: then another
    // attempt with the same id cannot change it, and the caller chooses another id at once.
    bool inUseByAnother = code == kStartJobIdInUse && !mayBeOpen;
    if (code == kStartJobIdInUse && mayBeOpen) {
      // The id is in use: when the printer lists it under this client, it is the job an earlier
      // attempt opened. Untouched, it is this call's job; with actions in it, it is cancelled and
      // started again, so that no card is picked twice and no job is left open.
      Tovl2Channel::OwnJob own;
      const bool listed = channel->GetOwnJob(printerJobId, &own) == kTovlSuccess;
      inUseByAnother = listed && !own.open;
      if (listed && own.open) {
        if (own.actions == 0) {
          TRACE_INFO("StartJob: printer job %u was opened by an attempt whose answer was lost; it is taken over",
                     printerJobId);
          // Its action ids start above those of any job this channel numbered from 0.
          code = channel->SetPrinterJobId(printerJobId) == 0 ? kTovlSuccess : kStartJobIdInUse;
        } else {
          TRACE_INFO("StartJob: printer job %u was opened by an earlier attempt and holds actions; it is cancelled",
                     printerJobId);
          channel->CancelJob(clientId, printerJobId);
          retryAtOnce = true;
          continue;
        }
      }
    }
    if (code != 0) {
      ReportFailure(code, "StartJob");
      if (IsFinalStartCode(code) || inUseByAnother) break;
      // Any failure but the printer's own refusal may hide a start the printer performed.
      mayBeOpen = mayBeOpen || code < kStartJobIdInUse || code > kStartRefusedBusy;
      continue;
    }
    SetSide(side);
    std::string pickHopper = inputHopper != nullptr ? inputHopper : "";
    const bool rearPick = pickHopper == "r1";
    if (pickHopper == "0") pickHopper.clear();
    if (checkPrintRibbon)
      SubmitJobAction("CheckSupplies", "", true, checkEmbosser, 0, 0, false, false);
    else if (checkEmbosser)
      SubmitJobAction("CheckSupplies", "", false, true, 0, 0, false, false);
    if (channel->CardStocks()) pickHopper.clear();
    code = rearPick ? SubmitJobAction("RearPick", "", true, false, 0, 0, false, false)
                    : SubmitJobAction("Pick", pickHopper, true, false, 0, 0, false, false);
    if (code == 0) break;
    // The started printer job would keep the card job's id in use: cancel it, so that the next
    // attempt starts cleanly with the same id. If the cancel is not answered, the job may still
    // be open: the next attempt's refusal is then checked against the printer's job list.
    mayBeOpen = channel->CancelJob(clientId, printerJobId) != kTovlSuccess;
  }
  if (code != 0)
    TRACE_ERROR("StartJob: FAILURE after %d attempts, last code %u, printer job %u", attempts, code, printerJobId);
  return code;
}

std::uint32_t TovlPrintJob::ClearNotifyOnComplete(std::uint32_t, std::int32_t, bool, bool, bool, std::int32_t,
                                                  std::int32_t) {
  Locked hold(lock);
  return channel->ClearNotifyOnComplete();
}

std::uint32_t TovlPrintJob::SetPrinterJobId(std::uint32_t printerJobId, std::int32_t side, bool laminator, bool,
                                            bool kiosk, std::int32_t, std::int32_t colorMode) {
  Locked hold(lock);
  cardHandedToEmbosser = false;
  barcodeRead = false;
  barcodeVerify = false;
  this->laminator = laminator;
  this->kiosk = kiosk;
  this->colorMode = colorMode;
  this->printerJobId = printerJobId;
  SetSide(side);
  return channel->SetPrinterJobId(printerJobId);
}

std::uint32_t TovlPrintJob::EndJob() {
  Locked hold(lock);
  UltravioletPass();
  std::uint32_t result = CardExit();
  if (MayBeLost(result)) result = ExitAfterLostRequest(result);
  if (result == 0) {
    result = channel->EndJob();
    if (MayBeLost(result)) result = EndAfterLostRequest(result);
  } else {
    ReportFailure(result, "EndJob: card exit");
  }
  channel->ReleaseResponses();
  return result;
}

bool TovlPrintJob::AwaitOwnJob(Tovl2Channel::OwnJob& job) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (channel->GetOwnJob(printerJobId, &job) == kTovlSuccess) return true;
    if (GetTickCount64() - start >= kLostRequestLimitMs) {
      TRACE_ERROR("EndJob: the printer did not answer for printer job %u within %u ms", printerJobId,
                  static_cast<unsigned>(kLostRequestLimitMs));
      return false;
    }
    ::Sleep(kLostRequestPauseMs);
  }
}

std::uint32_t TovlPrintJob::ExitAfterLostRequest(std::uint32_t failure) {
  // The exit's action id: a printer that took it lists it as the job's newest action, and one
  // that never heard it still waits for it with the card inside.
  const std::uint32_t exitId = channel->GetActionId();
  Tovl2Channel::OwnJob job;
  if (!AwaitOwnJob(job) || !job.open) return failure;
  if (job.lastActionId == exitId) {
    TRACE_INFO("EndJob: the card exit of printer job %u reached the printer; its answer was lost", printerJobId);
    return kTovlSuccess;
  }
  TRACE_WARNING("EndJob: the card exit of printer job %u never reached the printer; it is sent again", printerJobId);
  return CardExit();
}

std::uint32_t TovlPrintJob::EndAfterLostRequest(std::uint32_t failure) {
  Tovl2Channel::OwnJob job;
  if (!AwaitOwnJob(job)) return failure;
  if (job.succeeded) {
    TRACE_INFO("EndJob: printer job %u succeeded on the printer", printerJobId);
    return kTovlSuccess;
  }
  if (!job.open) return failure;
  TRACE_WARNING("EndJob: printer job %u is still open on the printer; its end is sent again", printerJobId);
  return channel->EndJob();
}

std::uint32_t TovlPrintJob::StartShortJob(int hopperNumber, std::uint32_t& id) {
  std::uint32_t code = 0;
  for (int tries = 0; tries < kShortJobStartTries; ++tries) {
    shortJobId = NextShortJobId(shortJobId, tries == 0 ? 1 : kShortJobIdStep);
    code = channel->StartJob(clientId, static_cast<std::uint32_t>(shortJobId), "", true, false, hopperNumber);
    if (code != kStartJobIdInUse) break;
  }
  id = static_cast<std::uint32_t>(shortJobId);
  if (code != 0) ReportFailure(code, "short job start");
  return code;
}

std::uint32_t TovlPrintJob::RunShortJob(const char* name, const std::function<std::uint32_t()>& body) {
  Locked hold(lock);
  std::uint32_t id = 0;
  const std::uint32_t started = StartShortJob(1, id);
  if (started != 0) return started;
  const std::uint32_t result = body();
  channel->EndJob();
  TRACE_INFO("%s: printer job %u %s (%u)", name, id, result == 0 ? "Success" : "Fail", result);
  return result;
}

std::uint32_t TovlPrintJob::GetActionId() { return channel->GetActionId(); }

std::uint32_t TovlPrintJob::EnableBarcodeRead() {
  barcodeRead = true;
  return 0;
}

std::uint32_t TovlPrintJob::EnableBarcodeVerify() {
  barcodeVerify = true;
  return 0;
}

void TovlPrintJob::ReleaseResponses() { channel->ReleaseResponses(); }

void TovlPrintJob::Disconnect() { channel->ResetProxies(); }

void TovlPrintJob::Release() { delete this; }

std::uint32_t TovlPrintJob::ChangeLockPassword(bool lockPrinter, const char* const* currentPassword,
                                               const char* const* nextPassword) {
  Locked hold(lock);
  return channel->SetLockState(lockPrinter, OptionalText(currentPassword), OptionalText(nextPassword));
}

std::uint32_t TovlPrintJob::SetLockState(bool lockPrinter, const char* const* currentPassword) {
  Locked hold(lock);
  return channel->SetLockState(lockPrinter, OptionalText(currentPassword), kNotGiven);
}

std::uint32_t TovlPrintJob::SetJobQueueState(std::int32_t state) {
  Locked hold(lock);
  return channel->SetJobQueueState(state, kNotGiven, kNotGiven);
}
