// The channel's status operations: the incremental long poll of the printer's status, the
// conditions of one printer job, whether the printer is still working on a recent job, and the
// supply order address among its settings. Each reply is copied into the caller's record and
// released at once, so that polling keeps no memory in the proxy.
#include "PrinterStatusData.h"
#include "Tovl2Channel.h"
#include "TovlStatusQuery.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

namespace {

// Socket time-outs of the status queries, in seconds.
constexpr std::int32_t kQuickQueryTimeout = 2;
constexpr std::int32_t kWaitingQueryTimeout = 30;

// Result of GetSupplyOrderUrl when the address does not fit the caller's buffer.
constexpr std::uint32_t kBufferTooSmall = 602;

bool IsTovl2(std::uint32_t protocol) {
  return protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure;
}

// Frees what a reply left in the proxy's context once it has been copied.
void ReleaseReply(struct soap* proxy) {
  if (proxy != nullptr && soap_check_state(proxy) == 0) {
    soap_destroy(proxy);
    soap_end(proxy);
  }
}

// Sets the time-out a status query needs for the life of the query, and puts the previous one
// back at its end.
class QueryTimeout {
 public:
  QueryTimeout(TovlConnection& connection, std::int32_t seconds) : connection_(connection) {
    previous_ = connection.CurrentTimeout();
    if (previous_ != seconds) changed_ = connection.SetTimeouts(seconds);
  }
  void Restore() {
    if (changed_) connection_.SetTimeouts(previous_);
    changed_ = false;
  }
  ~QueryTimeout() { Restore(); }
  QueryTimeout(const QueryTimeout&) = delete;
  QueryTimeout& operator=(const QueryTimeout&) = delete;

 private:
  TovlConnection& connection_;
  std::int32_t previous_ = 0;
  bool changed_ = false;
};

// A query that does not wait and asks from marker 0 without expectations.
StatusQuery2 QuickQuery(const std::string& client, std::uint32_t minSeverity) {
  StatusQuery2 query;
  query.minSeverity = minSeverity;
  query.client = client;
  return query;
}

}  // namespace

std::uint32_t Tovl2Channel::GetPrinterStatus(bool restartMarkers, bool wait, PrinterStatusData* status) {
  if (status == nullptr) return kTovlArgumentOutOfRange;
  std::uint32_t result = Negotiate();
  QueryTimeout timeout(*this, wait ? kWaitingQueryTimeout : kQuickQueryTimeout);
  if (restartMarkers) {
    // The whole condition history, answered at once.
    conditionMarker = 0;
    wait = false;
  }
  int soapError = SOAP_OK;
  bool proxyMissing = false;

  // One request from the current markers into status; nextMarker receives the printer's marker.
  auto poll = [&](std::uint32_t& nextMarker) -> std::uint32_t {
    const std::uint32_t protocol = Protocol();
    std::lock_guard<std::mutex> guard(connectionLock_);
    if (IsTovl2(protocol)) {
      Tovl2Proxy* proxy = Tovl2();
      if (proxy == nullptr) {
        proxyMissing = true;
        return kTovlNoConnection;
      }
      StatusQuery2 query;
      query.wait = wait;
      query.conditionMarker = conditionMarker;
      query.minSeverity = kSeverityDebug;
      query.expectedPowerState = expectedPowerState;
      query.expectedJobQueueState = expectedJobQueueState;
      query.expectedLockState = expectedLockState;
      query.supplyMarker = supplyMarker;
      query.counters = true;
      query.jobQueue = true;
      query.supplies = true;
      query.client = clientId;
      TOVL2__WaitForStatus2Output reply;
      const std::uint32_t polled = QueryStatus2(proxy, query, &reply, &soapError);
      if (polled == 0) {
        nextMarker = reply.nextConditionMarker;
        supplyMarker = reply.nextSupplyMarker;
        expectedPowerState = PowerStateText(proxy, reply.status.powerState);
        expectedJobQueueState = JobQueueStateText(proxy, reply.status.jobQueueState);
        expectedLockState = LockStateText(proxy, reply.status.lockState);
        FillStatusFromTovl2(reply.status, status);
      }
      ReleaseReply(proxy);
      return polled;
    }
    if (protocol == kTovlProtocol1) {
      Tovl1Proxy* proxy = Tovl1();
      if (proxy == nullptr) {
        proxyMissing = true;
        return kTovlNoConnection;
      }
      TOVL__WaitForStatusOutput reply;
      soapError = QueryStatus1(proxy, wait, conditionMarker, clientId, &reply);
      if (soapError == SOAP_OK) {
        nextMarker = reply.nextMarker;
        FillStatusFromTovl1(reply.status, status);
      }
      ReleaseReply(proxy);
      return static_cast<std::uint32_t>(soapError);
    }
    return kTovlNoConnection;
  };

  if (result != 0) {
    ClearStatusData(status);
  } else {
    // At most twice: a second time from marker 0 when the printer's marker went backwards.
    for (int pass = 0; pass < 2; ++pass) {
      TRACE_VERBOSE("GetPrinterStatus: from condition marker %u", conditionMarker);
      ClearStatusData(status);
      std::uint32_t nextMarker = 0;
      result = poll(nextMarker);
      if (result != 0) {
        if (IsTransportError(soapError) || proxyMissing) {
          // The printer may restart while it cannot be reached: ask for its whole status next.
          TRACE_ERROR("GetPrinterStatus: error %u; the whole status is asked for again", result);
          conditionMarker = 0;
          supplyMarker = 0;
        }
        ClearStatusData(status);
        break;
      }
      if (conditionMarker > nextMarker && pass == 0) {
        TRACE_INFO("GetPrinterStatus: the printer's condition marker went back from %u to %u (restarted)",
                   conditionMarker, nextMarker);
        // The supplies restarted with the conditions.
        conditionMarker = 0;
        supplyMarker = 0;
        continue;
      }
      conditionMarker = nextMarker;
      TRACE_VERBOSE("GetPrinterStatus: next condition marker %u", conditionMarker);
      break;
    }
  }
  timeout.Restore();
  CheckTransportError(soapError, proxyMissing);
  return result;
}

std::uint32_t Tovl2Channel::GetJobConditions(unsigned jobId, PrinterStatusData* status) {
  if (status == nullptr) return kTovlArgumentOutOfRange;
  std::uint32_t result = Negotiate();
  QueryTimeout timeout(*this, kQuickQueryTimeout);
  int soapError = SOAP_OK;
  bool proxyMissing = false;
  if (result == 0 && IsTovl2(Protocol())) {
    std::lock_guard<std::mutex> guard(connectionLock_);
    if (Tovl2Proxy* proxy = Tovl2()) {
      StatusQuery2 query = QuickQuery(clientId, kSeverityInformation);
      query.jobId = jobId;
      TOVL2__WaitForStatus2Output reply;
      result = QueryStatus2(proxy, query, &reply, &soapError);
      if (result == 0) FillConditionsFromTovl2(reply.status, status);
      ReleaseReply(proxy);
    } else {
      proxyMissing = true;
      result = kTovlNoConnection;
      status->conditions.clear();
    }
  }
  timeout.Restore();
  CheckTransportError(soapError, proxyMissing);
  return result;
}

bool Tovl2Channel::IsTakingActions() {
  std::uint32_t result = Negotiate();
  QueryTimeout timeout(*this, kQuickQueryTimeout);
  int soapError = SOAP_OK;
  bool proxyMissing = false;
  bool taking = false;
  if (result == 0 && IsTovl2(Protocol())) {
    std::lock_guard<std::mutex> guard(connectionLock_);
    if (Tovl2Proxy* proxy = Tovl2()) {
      StatusQuery2 query = QuickQuery(clientId, kSeverityDebug);
      query.jobQueue = true;
      TOVL2__WaitForStatus2Output reply;
      result = QueryStatus2(proxy, query, &reply, &soapError);
      if (result != 0) {
        // A printer that does not answer is not working on anything that could be waited for.
        TRACE_ERROR("IsTakingActions: the status query failed; the printer counts as not busy");
      } else if (!HasBlockingCondition(reply.status)) {
        taking = RecentJobTakingActions(reply.status);
      }
      ReleaseReply(proxy);
    } else {
      proxyMissing = true;
    }
  }
  timeout.Restore();
  CheckTransportError(soapError, proxyMissing);
  TRACE_INFO("IsTakingActions: %s", taking ? "Yes" : "No");
  return taking;
}

std::uint32_t Tovl2Channel::GetSupplyOrderUrl(char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return kTovlArgumentOutOfRange;
  std::uint32_t result = Negotiate();
  QueryTimeout timeout(*this, kQuickQueryTimeout);
  int soapError = SOAP_OK;
  bool proxyMissing = false;
  if (result == 0 && IsTovl2(Protocol())) {
    std::lock_guard<std::mutex> guard(connectionLock_);
    if (Tovl2Proxy* proxy = Tovl2()) {
      StatusQuery2 query = QuickQuery(clientId, kSeverityInformation);
      query.settings = true;
      TOVL2__WaitForStatus2Output reply;
      result = QueryStatus2(proxy, query, &reply, &soapError);
      std::string url;
      if (result == 0 && FindSupplyOrderUrl(reply.status, &url) && !AppendToTextBuffer(buffer, capacity, url)) {
        TRACE_ERROR("GetSupplyOrderUrl: the address (%u bytes) does not fit the buffer of %u bytes",
                    static_cast<unsigned>(url.size()), static_cast<unsigned>(capacity));
        result = kBufferTooSmall;
      }
      ReleaseReply(proxy);
    } else {
      proxyMissing = true;
      result = kTovlNoConnection;
    }
  }
  timeout.Restore();
  CheckTransportError(soapError, proxyMissing);
  return result;
}
