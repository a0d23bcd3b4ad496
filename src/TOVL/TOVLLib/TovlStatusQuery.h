// The printer's long-poll status requests and the reading of their replies: WaitForStatus2 (second
// protocol generation) and WaitForStatus (first), the copy of a reply into PrinterStatusData, the
// supply order address among the printer's settings, and the verbose trace of a reply. The printer
// channel's status operations are built on these; the caller holds the connection lock around
// each request and the copy of its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "PrinterStatusData.h"

class Tovl1Proxy;
class Tovl2Proxy;
struct TOVL__PrinterStatus;
struct TOVL__WaitForStatusOutput;
struct TOVL2__PrinterStatus;
struct TOVL2__WaitForStatus2Output;
struct soap;

// Condition severities the queries ask from.
inline constexpr std::uint32_t kSeverityNotice = 5;
inline constexpr std::uint32_t kSeverityInformation = 6;
inline constexpr std::uint32_t kSeverityDebug = 7;

// How long a waiting poll lets the printer hold its answer, in seconds.
inline constexpr std::uint32_t kStatusWaitSeconds = 5;

// What one WaitForStatus2 request asks for.
struct StatusQuery2 {
  bool wait = false;
  std::uint32_t conditionMarker = 0;
  std::uint32_t minSeverity = kSeverityDebug;
  // Qualified names ("TOVL2:On") or decimal numbers; an empty or unknown text sends no expectation.
  std::string expectedPowerState;
  std::string expectedJobQueueState;
  std::string expectedLockState;
  std::uint32_t supplyMarker = 0;
  bool counters = false;
  bool jobQueue = false;
  bool supplies = false;
  bool settings = false;
  std::uint32_t jobId = 0;  // 0: conditions of any job
  std::string client;
};

// Sends WaitForStatus2 and leaves the reply in output (allocated in the proxy's context until its
// responses are released). 0 on success; 1 without a proxy or when the call failed (the fault is
// reported to the library's fault log, and soapError, when given, receives gSOAP's error number).
std::uint32_t QueryStatus2(Tovl2Proxy* proxy, const StatusQuery2& query, TOVL2__WaitForStatus2Output* output,
                           int* soapError = nullptr);

// Sends WaitForStatus from the condition marker with the first generation's fixed filter. 0 on
// success, else gSOAP's error number; kTovlNoConnection (28) without a proxy.
int QueryStatus1(Tovl1Proxy* proxy, bool wait, std::uint32_t conditionMarker, const std::string& client,
                 TOVL__WaitForStatusOutput* output);

// Copy the states and append the jobs, supplies, conditions and counters of a reply, in its order.
void FillStatusFromTovl2(const TOVL2__PrinterStatus& reply, PrinterStatusData* status);
void FillStatusFromTovl1(const TOVL__PrinterStatus& reply, PrinterStatusData* status);
// Replaces the conditions of status by those of the reply; the other fields keep their values.
void FillConditionsFromTovl2(const TOVL2__PrinterStatus& reply, PrinterStatusData* status);

// The texts the next poll sends as expected states: the qualified names of the reply's states, or
// their decimal numbers when the value has no name.
std::string PowerStateText(struct soap* soap, std::uint32_t value);
std::string JobQueueStateText(struct soap* soap, std::uint32_t value);
std::string LockStateText(struct soap* soap, std::uint32_t value);

// The value of the setting Group01 / D1 / ProductSupport / SupplyOrderUrl (the first match at each
// level, names compared exactly); false when a level is missing.
bool FindSupplyOrderUrl(const TOVL2__PrinterStatus& reply, std::string* url);

// Appends value to the zero-terminated text in buffer (capacity bytes, terminator included),
// keeping the terminator. Returns false, with the buffer unchanged, when the result would not fit
// or the buffer holds no terminator within its capacity.
bool AppendToTextBuffer(char* buffer, std::size_t capacity, const std::string& value);

// True when a condition is unresolved, primary and above code 99: the printer stopped on an error
// and will take no further actions until it is cleared.
bool HasBlockingCondition(const TOVL2__PrinterStatus& reply);
// True when one of the last three jobs of the reply (all of them when there are fewer) is taking
// actions.
bool RecentJobTakingActions(const TOVL2__PrinterStatus& reply);

// Writes a reply at the verbose trace level: trigger, mode and states, time switched on, each
// condition, each job with its actions and their data items.
void TraceStatusReply(struct soap* soap, const TOVL2__WaitForStatus2Output& reply);
