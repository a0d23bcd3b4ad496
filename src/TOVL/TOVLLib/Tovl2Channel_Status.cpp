// The channel's status operations: the incremental long poll of the printer's status, the
// conditions of one printer job, whether the printer is still working on a recent job, and the
// supply order address among its settings. Each reply is copied into the caller's record and
// released at once, so that polling keeps no memory in the proxy.
#include <functional>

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

// Frees what a reply left in the proxy's context once it has been copied.
void ReleaseReply(struct soap* proxy) {
  if (proxy != nullptr && soap_check_state(proxy) == 0) {
    soap_destroy(proxy);
    soap_end(proxy);
  }
}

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
  // The time-out follows the caller's wish, also when the restart makes the request answer at once.
  const std::int32_t timeout = wait ? kWaitingQueryTimeout : kQuickQueryTimeout;
  if (restartMarkers) {
    // The whole condition history, answered at once.
    conditionMarker = 0;
    wait = false;
  }

  // The poll into status from the current markers, at most twice: a second time from marker 0
  // when the printer's marker went backwards. poll sends one request and gives the printer's next
  // condition marker.
  const auto passes = [&](const std::function<std::uint32_t(std::uint32_t & nextMarker)>& poll, const int& soapError) {
    std::uint32_t result = kTovlSuccess;
    for (int pass = 0; pass < 2; ++pass) {
      TRACE_VERBOSE("GetPrinterStatus: from condition marker %u", conditionMarker);
      ClearStatusData(status);
      std::uint32_t nextMarker = 0;
      result = poll(nextMarker);
      if (result != kTovlSuccess) {
        if (IsTransportError(soapError)) {
          // The printer may restart while it cannot be reached: ask for its whole status next.
          TRACE_ERROR("GetPrinterStatus: error %u; the whole status is asked for again", result);
          conditionMarker = 0;
          supplyMarker = 0;
        }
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
    return result;
  };

  CallOutcome outcome;
  const std::uint32_t result = Run({
      .timeoutSeconds = timeout,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return passes(
                [&](std::uint32_t& nextMarker) {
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
                  const std::uint32_t polled = QueryStatus2(&proxy, query, &reply, &soapError);
                  if (polled == kTovlSuccess) {
                    nextMarker = reply.nextConditionMarker;
                    supplyMarker = reply.nextSupplyMarker;
                    expectedPowerState = PowerStateText(&proxy, reply.status.powerState);
                    expectedJobQueueState = JobQueueStateText(&proxy, reply.status.jobQueueState);
                    expectedLockState = LockStateText(&proxy, reply.status.lockState);
                    FillStatusFromTovl2(reply.status, status);
                  }
                  ReleaseReply(&proxy);
                  return polled;
                },
                soapError);
          },
      .tovl1 =
          [&](Tovl1Proxy& proxy, int& soapError) {
            return passes(
                [&](std::uint32_t& nextMarker) {
                  TOVL__WaitForStatusOutput reply;
                  soapError = QueryStatus1(&proxy, wait, conditionMarker, clientId, &reply);
                  if (soapError == SOAP_OK) {
                    nextMarker = reply.nextMarker;
                    FillStatusFromTovl1(reply.status, status);
                  }
                  ReleaseReply(&proxy);
                  return static_cast<std::uint32_t>(soapError);
                },
                soapError);
          },
      .outcome = &outcome,
  });
  if (outcome.proxyMissing) {
    // As after a transport error: the printer may have restarted meanwhile.
    conditionMarker = 0;
    supplyMarker = 0;
  }
  if (result != kTovlSuccess) ClearStatusData(status);
  return result;
}

std::uint32_t Tovl2Channel::GetJobConditions(unsigned jobId, PrinterStatusData* status) {
  if (status == nullptr) return kTovlArgumentOutOfRange;
  // Second generation only.
  CallOutcome outcome;
  const std::uint32_t result = Run({
      .timeoutSeconds = kQuickQueryTimeout,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            StatusQuery2 query = QuickQuery(clientId, kSeverityInformation);
            query.jobId = jobId;
            TOVL2__WaitForStatus2Output reply;
            const std::uint32_t queried = QueryStatus2(&proxy, query, &reply, &soapError);
            if (queried == kTovlSuccess) FillConditionsFromTovl2(reply.status, status);
            ReleaseReply(&proxy);
            return queried;
          },
      .outcome = &outcome,
  });
  if (outcome.proxyMissing) status->conditions.clear();
  return result;
}

std::uint32_t Tovl2Channel::GetOwnJob(unsigned jobId, OwnJob* job) {
  if (job == nullptr) return kTovlArgumentOutOfRange;
  *job = OwnJob();
  return Run({
      .timeoutSeconds = kQuickQueryTimeout,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            StatusQuery2 query = QuickQuery(clientId, kSeverityDebug);
            query.jobQueue = true;
            TOVL2__WaitForStatus2Output reply;
            const std::uint32_t queried = QueryStatus2(&proxy, query, &reply, &soapError);
            if (queried == kTovlSuccess) {
              bool open = false;
              for (const TOVL2__JobStatus* listed : reply.status.job) {
                if (listed == nullptr || listed->client != clientId || listed->id != jobId) continue;
                const bool ended = listed->state == TOVL2__Cancelled || listed->state == TOVL2__Failed ||
                                   listed->state == TOVL2__Succeeded;
                if (open && ended) continue;
                open = !ended;
                job->listed = true;
                job->open = !ended;
                job->state = static_cast<std::uint32_t>(listed->state);
                job->succeeded = listed->state == TOVL2__Succeeded;
                job->actions = listed->action.size();
                job->lastActionId =
                    !listed->action.empty() && listed->action.back() != nullptr ? listed->action.back()->id : 0;
              }
              TRACE_INFO("GetOwnJob: printer job %u %s, state %u, %u actions", jobId,
                         job->listed ? "listed" : "not listed", job->state, static_cast<unsigned>(job->actions));
            }
            ReleaseReply(&proxy);
            return queried;
          },
  });
}

bool Tovl2Channel::IsTakingActions() {
  // Second generation only: a printer of the first is never waited for.
  bool taking = false;
  Run({
      .timeoutSeconds = kQuickQueryTimeout,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            StatusQuery2 query = QuickQuery(clientId, kSeverityDebug);
            query.jobQueue = true;
            TOVL2__WaitForStatus2Output reply;
            const std::uint32_t queried = QueryStatus2(&proxy, query, &reply, &soapError);
            if (queried != kTovlSuccess) {
              // A printer that does not answer is not working on anything that could be waited for.
              TRACE_ERROR("IsTakingActions: the status query failed; the printer counts as not busy");
            } else if (!HasBlockingCondition(reply.status)) {
              taking = RecentJobTakingActions(reply.status);
            }
            ReleaseReply(&proxy);
            return queried;
          },
  });
  TRACE_INFO("IsTakingActions: %s", taking ? "Yes" : "No");
  return taking;
}

std::uint32_t Tovl2Channel::GetSupplyOrderUrl(char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return kTovlArgumentOutOfRange;
  // Second generation only.
  return Run({
      .timeoutSeconds = kQuickQueryTimeout,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            StatusQuery2 query = QuickQuery(clientId, kSeverityInformation);
            query.settings = true;
            TOVL2__WaitForStatus2Output reply;
            std::uint32_t result = QueryStatus2(&proxy, query, &reply, &soapError);
            std::string url;
            if (result == kTovlSuccess && FindSupplyOrderUrl(reply.status, &url) &&
                !AppendToTextBuffer(buffer, capacity, url)) {
              TRACE_ERROR("GetSupplyOrderUrl: the address (%u bytes) does not fit the buffer of %u bytes",
                          static_cast<unsigned>(url.size()), static_cast<unsigned>(capacity));
              result = kTovlBufferTooSmall;
            }
            ReleaseReply(&proxy);
            return result;
          },
  });
}
