/*
 * Carries out the channel's requests and keeps its job state. An operation describes itself in a
 * ChannelCall, and Run takes it through negotiation, the choice of proxy, the exchange under
 * connectionLock_ and the check for transport errors. The job counters and ids are plain members
 * without a lock here, so callers must not overlap operations on one channel.
 */
#include "Tovl2Channel.h"

#include <mutex>
#include <optional>

#include "TovlFaultReport.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

namespace {
// Sets the time-out a request needs for its life and puts the previous one back at its end.
class RequestTimeout {
 public:
  RequestTimeout(TovlConnection& connection, std::int32_t seconds)
      : connection_(connection), previous_(connection.CurrentTimeout()) {
    // Only a change that SetTimeouts reports as made is undone later; an equal value or a failed
    // call leaves nothing to restore.
    if (previous_ != seconds) changed_ = connection.SetTimeouts(seconds);
  }
  ~RequestTimeout() {
    if (changed_) connection_.SetTimeouts(previous_);
  }
  RequestTimeout(const RequestTimeout&) = delete;
  RequestTimeout& operator=(const RequestTimeout&) = delete;

 private:
  TovlConnection& connection_;
  std::int32_t previous_;
  bool changed_ = false;
};
}  // namespace

// The base is built first and is given the strings unmoved, because the members take them over
// only afterwards. Inside the parentheses the names mean the parameters, not the members.
Tovl2Channel::Tovl2Channel(std::string printerAddress, std::string clientId,
                           std::shared_ptr<IUsbTransactionExecutor> executor)
    : TovlChannel(printerAddress, clientId, std::move(executor)),
      clientId(std::move(clientId)),
      printerAddress(std::move(printerAddress)),
      expectedPowerState("TOVL2:On"),
      expectedJobQueueState("TOVL2:Online"),
      expectedLockState("TOVL2:Locked") {}

Tovl2Channel::~Tovl2Channel() = default;

RequestContext Tovl2Channel::MakeContext() const {
  RequestContext context;
  context.clientId = clientId;
  context.printerAddress = printerAddress;
  context.notifyOnComplete = notifyOnComplete;
  context.printerJobId = printerJobId;
  context.actionId = actionId;
  context.dataId = dataId;
  return context;
}

std::uint32_t Tovl2Channel::Run(const ChannelCall& call) {
  const bool negotiates = call.negotiation == Negotiation::Negotiate;
  const std::uint32_t negotiated = negotiates ? Negotiate() : kTovlSuccess;
  if (call.afterNegotiation) call.afterNegotiation(negotiated);
  // This is the result if no request is dispatched. For example, PowerControl on a
  // first-generation printer negotiates, finds no tovl1 request and returns kTovlSuccess with
  // nothing sent.
  std::uint32_t result = negotiates ? negotiated : call.notSent;
  CallOutcome outcome;
  if (negotiated == kTovlSuccess) {
    std::optional<RequestTimeout> timeout;
    // Built before the lock is taken and destroyed after its release, so both SetTimeouts calls
    // run outside connectionLock_.
    if (call.timeoutSeconds != 0) timeout.emplace(*this, call.timeoutSeconds);
    const auto send = [&](auto* proxy, const auto& request) {
      if (proxy == nullptr) {
        outcome.proxyMissing = true;
        return call.notSent;
      }
      return request(*proxy, outcome.soapError);
    };
    const std::uint32_t protocol = Protocol();
    // Covers fetching the proxy as well as using it, so ReleaseResponses cannot free response data
    // in the middle of a request.
    std::lock_guard<std::mutex> guard(connectionLock_);
    if (IsTovl2(protocol)) {
      if (call.tovl2) result = send(Tovl2(), call.tovl2);
    } else if (protocol == kTovlProtocol1) {
      if (call.tovl1) result = send(Tovl1(), call.tovl1);
    }
  }
  if (call.afterTransportError == AfterTransportError::Reset)
    CheckTransportError(outcome.soapError, outcome.proxyMissing);
  if (call.outcome != nullptr) *call.outcome = outcome;
  return result;
}

bool Tovl2Channel::IsTransportError(int soapError) {
  // gSOAP reports an HTTP answer it could not read by its status: "200 OK" then means that the
  // reply was cut short with its connection. Other statuses are the printer's own answers.
  if (soapError == 200) return true;
  switch (soapError) {
    case SOAP_EOF:
    case SOAP_UDP_ERROR:
    case SOAP_TCP_ERROR:
    case SOAP_HTTP_ERROR:
    case SOAP_SSL_ERROR: return true;
    // SOAP_OK ends here too, so Run can check every outcome, including one where negotiation
    // failed and nothing was sent.
    default: return false;
  }
}

void Tovl2Channel::CheckTransportError(int soapError, bool proxyMissing) {
  if (!IsTransportError(soapError) && !proxyMissing) return;
  TRACE_ERROR("%s with printer %s: the protocol is negotiated again", proxyMissing ? "no proxy" : "transport error",
              printerAddress.c_str());
  ForgetProtocol();
}

void Tovl2Channel::ReportCallFailure(struct soap* proxy, const char* operation, int soapError) {
  TRACE_ERROR("%s FAILURE: SOAP error %d", operation, soapError);
  TovlReportFault(proxy, operation);
}

std::uint32_t Tovl2Channel::ClearNotifyOnComplete() {
  notifyOnComplete = false;
  return 0;
}

// Moves both counters to a fixed start: an actionId of 0 to 100 gives 100, a higher one gives 110.
// After StartJob (0) the result is 100; from 103 it is 110, and a further call stays at 110.
std::uint32_t Tovl2Channel::SetPrinterJobId(unsigned jobId) {
  printerJobId = jobId;
  const std::uint32_t counter = actionId <= 100 ? 100 : 110;
  actionId = counter;
  dataId = counter;
  notifyOnComplete = false;
  return 0;
}

std::uint32_t Tovl2Channel::GetActionId() { return actionId; }

std::uint32_t Tovl2Channel::GetProtocol() { return Protocol(); }

void Tovl2Channel::ReleaseResponses() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  // destroy() frees what the proxy's soap context manages, so pointers into earlier responses are
  // invalid afterwards. The state check skips a context that is not in a usable state.
  if (Tovl1Proxy* proxy = Tovl1(); proxy != nullptr && soap_check_state(proxy) == 0) proxy->destroy();
  if (Tovl2Proxy* proxy = Tovl2(); proxy != nullptr && soap_check_state(proxy) == 0) proxy->destroy();
}

void Tovl2Channel::ResetProxies() {
  // The owner is done with the printer for now: a later operation connects again.
  ForgetProtocol();
}

void Tovl2Channel::ResetStatusMarkers() {
  conditionMarker = 0;
  supplyMarker = 0;
}
