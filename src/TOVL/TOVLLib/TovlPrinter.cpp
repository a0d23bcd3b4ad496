/*
 * Passes status, information, supply and job control calls for one printer on to a Tovl2Channel
 * and returns the channel's result codes. Most calls check their arguments, take the printer lock
 * and then use the channel, so a long status call holds up the others. Cancel, resume and restart
 * go through ControlJob, which picks the client id by the protocol agreed with the printer. A
 * cancel also holds the operation lock found by printer address. The client id has its own lock,
 * and a few channel calls take no lock here.
 */
#include "TovlPrinter.h"

#include "PrinterDiscoveryData.h"
#include "PrinterOperationLocks.h"
#include "PrinterStatusData.h"
#include "Tovl2Channel.h"
#include "common/files/TextLog.h"
#include "trace/Trace.h"
#include "win32/Clock.h"

TovlPrinter::TovlPrinter(std::string address, std::string client, std::shared_ptr<IUsbTransactionExecutor> executor)
    : clientId(std::move(client)), printerAddress(std::move(address)) {
  TRACE_INFO("TovlPrinter: printer %s, client %s", printerAddress.c_str(), clientId.c_str());
  // The constructor's arguments were moved into the members, so the members must be used from here
  // on; address and client no longer hold their text.
  channel = std::make_unique<Tovl2Channel>(printerAddress, clientId, std::move(executor));
  // An empty address: a lock of this object alone.
  printerLock.Open("");
  // Unlike the printer lock, this one comes from a shared registry and is looked up by printer
  // address.
  operationLock = PrinterOperationLocks::Instance().get(printerAddress);
}

// Defined here because the channel's full type is known in this file, which the owning pointer
// needs to destroy it.
TovlPrinter::~TovlPrinter() = default;

// The four lists are emptied first, so a structure used a second time does not keep entries of the
// earlier call, even when the new call fails.
std::uint32_t TovlPrinter::GetPrinterInfo(PrinterDiscoveryData* info) {
  if (info == nullptr) return kTovlArgumentOutOfRange;
  Locked hold(printerLock);
  info->actions.clear();
  info->options.clear();
  info->serializations.clear();
  info->versions.clear();
  return channel->GetPrinterInfo(info);
}

std::uint32_t TovlPrinter::GetPrinterStatus(std::uint32_t wait, PrinterStatusData* status, int restartMarkers) {
  TRACE_VERBOSE("IPrinter::GetPrinterStatus: wait %u, restart markers %d", wait, restartMarkers);
  Locked hold(printerLock);
  // Both numbers are reduced to yes or no, and the channel takes them in the opposite order:
  // restart first, then wait.
  const std::uint32_t result = channel->GetPrinterStatus(restartMarkers != 0, wait != 0, status);
  TRACE_VERBOSE("IPrinter::GetPrinterStatus: result %u", result);
  return result;
}

std::uint32_t TovlPrinter::GetJobConditions(std::uint32_t printerJobId, PrinterStatusData* status) {
  TRACE_VERBOSE("IPrinter::GetJobConditions: printer job %u", printerJobId);
  Locked hold(printerLock);
  const std::uint32_t result = channel->GetJobConditions(printerJobId, status);
  TRACE_VERBOSE("IPrinter::GetJobConditions: result %u", result);
  return result;
}

std::uint32_t TovlPrinter::GetSupplyOrderUrl(char* buffer, std::size_t capacity) {
  Locked hold(printerLock);
  return channel->GetSupplyOrderUrl(buffer, capacity);
}

std::uint32_t TovlPrinter::ReadLaminatorBarocde(std::uint32_t printerJobId, std::uint32_t actionId, void* buffer,
                                                std::uint32_t bufferSize, std::uint32_t* dataSize) {
  TRACE_INFO("IPrinter::ReadLaminatorBarocde: printer job %u, action %u", printerJobId, actionId);
  Locked hold(printerLock);
  const std::uint32_t result = channel->ReadLaminatorBarocde(printerJobId, actionId, buffer, bufferSize, dataSize);
  TRACE_INFO("IPrinter::ReadLaminatorBarocde: result %u", result);
  return result;
}

std::uint32_t TovlPrinter::GetServiceCode(std::uint32_t code, char* text, const char* client,
                                          std::uint32_t printerJobId) {
  TRACE_INFO("IPrinter::GetServiceCode: code %u, printer job %u", code, printerJobId);
  // Checked before the lock, so a bad call returns at once. The client given here is used as it
  // is; the stored client id plays no part.
  if (text == nullptr || client == nullptr) return kTovlArgumentOutOfRange;
  Locked hold(printerLock);
  const std::uint32_t result = channel->GetServiceCode(code, text, client, printerJobId);
  TRACE_INFO("IPrinter::GetServiceCode: result %u", result);
  return result;
}

// An empty client with job id 0 stands for all jobs. CancelJob calls this while it already holds
// the printer lock, so that lock must let the same thread enter again.
std::uint32_t TovlPrinter::CancelAllJobs() {
  Locked hold(printerLock);
  const std::uint32_t result = channel->CancelJob(std::string(), 0);
  WriteLogLine("        CancelAllJobs");
  return result;
}

// Polls until the printer stops taking actions or the time limit is reached. It reports neither
// outcome, so the cancel that follows in CancelJob goes ahead in both cases.
void TovlPrinter::WaitUntilPrinterIdle() {
  const DWORD start = GetTickCount();
  bool waited = false;
  for (;;) {
    // Differences of the 32-bit tick count stay right across its wrap-around.
    if (GetTickCount() - start >= kIdleWaitLimitMs) {
      TRACE_WARNING("WaitUntilPrinterIdle: the printer still takes actions after %u ms", kIdleWaitLimitMs);
      return;
    }
    if (!channel->IsTakingActions()) break;
    TRACE_INFO("WaitUntilPrinterIdle: the printer takes actions; waiting");
    waited = true;
    Sleep(kIdlePollMs);
  }
  // A printer found idle at the first look needs no settling time; the extra pause is only for one
  // that was seen working.
  if (!waited) return;
  TRACE_INFO("WaitUntilPrinterIdle: the printer is idle; %u ms more for the card to settle", kIdleSettleMs);
  Sleep(kIdleSettleMs);
}

// Under a TOVL2 protocol the job belongs to the client named by the caller, so null is refused.
// Under protocol 1 the caller's client is ignored and the stored id used. With no protocol agreed
// nothing is sent, and the result is 0.
template <typename Operation>
std::uint32_t TovlPrinter::ControlJob(std::uint32_t printerJobId, const char* client, Operation operation) {
  const std::uint32_t protocol = GetProtocol();
  if (IsTovl2(protocol)) {
    if (client == nullptr) return kTovlArgumentOutOfRange;
    return operation(std::string(client), printerJobId);
  }
  if (protocol == kTovlProtocol1) return operation(ClientId(), printerJobId);
  TRACE_ERROR("no protocol agreed with printer %s: printer job %u left alone", printerAddress.c_str(), printerJobId);
  return 0;
}

std::uint32_t TovlPrinter::CancelJob(std::uint32_t printerJobId, const char* client) {
  TRACE_INFO("IPrinter::CancelJob: printer job %u", printerJobId);
  std::uint32_t result = 0;
  {
    // The printer lock is taken before the operation lock, and code that needs both must keep this
    // order to avoid a deadlock. The block releases both before the result is traced.
    Locked hold(printerLock);
    std::lock_guard<std::mutex> operation(*operationLock);
    // Id 0 waits for the printer to come to rest and then cancels all jobs, with both locks held
    // during the wait; kCancelAllJobsId cancels them without waiting.
    if (printerJobId == 0) {
      WaitUntilPrinterIdle();
      result = CancelAllJobs();
    } else if (printerJobId == kCancelAllJobsId) {
      result = CancelAllJobs();
    } else {
      result = ControlJob(printerJobId, client,
                          [this](std::string c, std::uint32_t id) { return channel->CancelJob(std::move(c), id); });
    }
  }
  TRACE_INFO("IPrinter::CancelJob: printer job %u, result %u", printerJobId, result);
  return result;
}

std::uint32_t TovlPrinter::ResumeJob(int printerJobId, const char* client) {
  TRACE_ERROR("IPrinter::ResumeJob: printer job %d", printerJobId);
  Locked hold(printerLock);
  // Id 0 goes straight to the channel with an empty client, so it needs neither a client nor an
  // agreed protocol.
  if (printerJobId == 0) return channel->ResumeJob(std::string(), 0);
  return ControlJob(static_cast<std::uint32_t>(printerJobId), client,
                    [this](std::string c, std::uint32_t id) { return channel->ResumeJob(std::move(c), id); });
}

std::uint32_t TovlPrinter::RestartJob(std::uint32_t printerJobId, const char* client) {
  TRACE_INFO("IPrinter::RestartJob: printer job %u", printerJobId);
  Locked hold(printerLock);
  // Id 0 has no special meaning here, unlike in CancelJob and ResumeJob; it is passed on like any
  // other id.
  return ControlJob(printerJobId, client,
                    [this](std::string c, std::uint32_t id) { return channel->RestartJob(std::move(c), id); });
}

std::uint32_t TovlPrinter::PowerControl(std::uint32_t powerState) {
  TRACE_INFO("IPrinter::PowerControl: power state %u", powerState);
  Locked hold(printerLock);
  return channel->PowerControl(static_cast<int>(powerState));
}

// The client id has a lock of its own: under the printer lock, a new id would wait behind the
// status poll of another thread (up to its long-poll wait, and again behind each next poll that
// thread takes at once), and with it the print worker's next job start.
std::uint32_t TovlPrinter::SetClientId(const char* client) {
  // Null keeps the present id, and the answer is the same constant as after a change.
  if (client == nullptr) return kTovlClientIdAnswer;
  std::lock_guard<std::mutex> hold(clientLock);
  clientId = client;
  return kTovlClientIdAnswer;
}

// Returns a copy made under the lock, so the caller's text stays valid when another thread sets a
// new id.
std::string TovlPrinter::ClientId() const {
  std::lock_guard<std::mutex> hold(clientLock);
  return clientId;
}

void TovlPrinter::ReleaseResponses() { channel->ReleaseResponses(); }

// Takes no printer lock, so it does not wait for a status call in progress and can reach the
// channel while another thread is using it.
void TovlPrinter::Disconnect() { channel->ResetProxies(); }

// Negotiation comes first, so that the protocol read afterwards reflects its outcome; ControlJob
// relies on this before each job command.
std::uint32_t TovlPrinter::GetProtocol() {
  channel->Negotiate();
  return channel->GetProtocol();
}

void TovlPrinter::ResetStatusMarkers() { channel->ResetStatusMarkers(); }

// The object must have been created with new, and nobody may use it after this call; no reference
// count is kept here, so one call is enough to destroy it.
void TovlPrinter::Release() { delete this; }
