/*
 * Builds the status requests, sends them and turns their replies into plain records, texts and
 * yes/no answers. A query function fills the request, makes the call and copies the response to
 * the caller's output only on success; the fill functions, the settings lookup and the job and
 * condition checks then work on that reply alone. Replies hold lists of pointers, and null entries
 * in them are skipped. The two protocol generations have separate reply types with many equal
 * member names, so templates do the shared copying and each fill function adds what differs.
 */
#include "TovlStatusQuery.h"

#include <cstring>

#include "TovlConnection.h"
#include "TovlFaultReport.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

namespace {

// Converts an expected-state text into the request member; nothing is sent for an empty text or
// one that names no value of the enumeration.
template <typename Enum, typename Convert>
Enum* ExpectedState(struct soap* soap, const std::string& text, Convert convert, const char* what) {
  // A null member is how gSOAP leaves an optional element out of the request.
  if (text.empty()) return nullptr;
  Enum value{};
  if (convert(soap, text.c_str(), &value) != SOAP_OK) {
    TRACE_ERROR("QueryStatus2: the expected %s \"%s\" is not a known state; no expectation sent", what, text.c_str());
    // The failed conversion leaves its error in the context. It is cleared because the request
    // still goes out, only without this expectation.
    soap->error = SOAP_OK;
    return nullptr;
  }
  // The value is allocated in the context because the request keeps only a pointer to it and is
  // serialized after this function has returned. If the allocation fails, the null result drops
  // the expectation as well.
  Enum* member = static_cast<Enum*>(soap_malloc(soap, sizeof(Enum)));
  if (member != nullptr) *member = value;
  return member;
}

// Copies the members that both generations' conditions have. The notification flag is not among
// them; the callers that read a TOVL2 condition set it afterwards.
template <typename Condition>
PrinterConditionEntry ConditionEntry(const Condition& condition) {
  PrinterConditionEntry entry;
  entry.code = condition.code;
  entry.severity = static_cast<std::uint32_t>(condition.severity);
  entry.state = static_cast<std::uint32_t>(condition.state);
  entry.module = condition.module;
  entry.client = condition.client;
  entry.jobId = condition.jobId;
  entry.actionId = condition.actionId;
  entry.dataId = condition.dataId;
  entry.primary = condition.primary;
  return entry;
}

PrinterSupplyEntry SupplyEntry(const TOVL__SupplyStatus& supply) {
  PrinterSupplyEntry entry;
  entry.installed = supply.installed;
  entry.supported = supply.supported;
  entry.supplyCode = supply.supplyCode;
  entry.productCode = supply.productCode;
  entry.specialCode = supply.specialCode;
  entry.regionCode = supply.regionCode;
  entry.mfgCode = supply.mfgCode;
  entry.module = supply.module;
  entry.percentRemain = supply.percentRemain;
  entry.percentReady = supply.percentReady;
  entry.maxLength = supply.maxLength;
  entry.partNumber = supply.partNumber;
  entry.lotCode = supply.lotCode;
  entry.serialNumber = supply.serialNumber;
  return entry;
}

// Works for the job type of either generation. Actions keep the order of the reply, but their
// parameters and data items are not copied; those appear only in the verbose trace.
template <typename Job>
PrinterJobEntry JobEntry(const Job& job) {
  PrinterJobEntry entry;
  for (const auto* action : job.action) {
    if (action == nullptr) continue;
    PrinterActionEntry a;
    a.id = action->id;
    a.type = action->type;
    a.module = action->module;
    a.queuePosition = action->queuePosition;
    a.state = static_cast<std::uint32_t>(action->state);
    entry.actions.push_back(std::move(a));
  }
  entry.client = job.client;
  entry.id = job.id;
  entry.state = static_cast<std::uint32_t>(job.state);
  entry.type = static_cast<std::uint32_t>(job.type);
  entry.queuePosition = job.queuePosition;
  entry.restartCount = job.restartCount;
  entry.takingActions = job.takingActions;
  return entry;
}

// The parts both generations share, in the order the record is filled.
template <typename Reply>
void FillCommon(const Reply& reply, PrinterStatusData* status) {
  status->mode = static_cast<std::uint32_t>(reply.mode);
  status->state = static_cast<std::uint32_t>(reply.state);
  status->secondsOn = reply.secondsOn;
  status->optionsHash = reply.optionsHash;
  for (const auto* job : reply.job)
    if (job != nullptr) status->jobs.push_back(JobEntry(*job));
  // The supply list of a reply feeds two lists of the record. A hopper is reduced to its module
  // name, a flag that is 1 when the name contains "Output" and 0 otherwise, and the percentage
  // left; any other supply is copied in full. An entry lands in one list only.
  for (const auto* supply : reply.supply) {
    if (supply == nullptr) continue;
    if (IsHopperModuleName(supply->module))
      status->hoppers.push_back(
          {supply->module, supply->module.find("Output") != std::string::npos ? 1u : 0u, supply->percentRemain});
    else
      status->supplies.push_back(SupplyEntry(*supply));
  }
}

// Used for first generation replies; the notification flag of each entry keeps its default.
template <typename Reply>
void AppendConditions(const Reply& reply, PrinterStatusData* status) {
  for (const auto* condition : reply.condition)
    if (condition != nullptr) status->conditions.push_back(ConditionEntry(*condition));
}

template <typename Reply>
void AppendCounters(const Reply& reply, PrinterStatusData* status) {
  for (const TOVL__Counter* counter : reply.counter)
    if (counter != nullptr) status->counters.push_back({counter->name, counter->value});
}

// Returns the first entry with exactly this name, or null. The pointer leads into the reply, so it
// is valid only as long as the reply's objects are.
template <typename Item>
const Item* FindNamed(const std::vector<Item*>& list, const char* name) {
  for (const Item* item : list)
    if (item != nullptr && item->name == name) return item;
  return nullptr;
}

// The text of an enumeration value without its "TOVL2:" prefix.
std::string Unqualified(const char* text) {
  // A std::string must not be built from a null pointer, so that case gives an empty text.
  // "TOVL2:On" gives "On", and a text without a colon, such as a decimal number, is returned
  // whole.
  if (text == nullptr) return {};
  const char* colon = std::strchr(text, ':');
  return colon != nullptr ? colon + 1 : text;
}

// The severity number is the index into the table, and the numbers rise as conditions get less
// serious: 0 is Emergency, 5 Notice, 7 Debug. The bound keeps an unexpected number from a printer
// from reading past the table.
const char* SeverityName(std::uint32_t severity) {
  static const char* const kNames[] = {"Emergency", "Alert",  "Critical",    "Error",
                                       "Warning",   "Notice", "Information", "Debug"};
  return severity < 8 ? kNames[severity] : "Unknown";
}

const char* ConditionStateName(std::uint32_t state) {
  return state == 0 ? "Unresolved" : state == 1 ? "Resolved" : "Unknown";
}

// Writes one line for each parameter of each data item; what tells request data from response data
// in the trace.
void TraceDataItems(const char* what, const std::vector<TOVL__DataStatus*>& items) {
  for (const TOVL__DataStatus* item : items) {
    if (item == nullptr) continue;
    for (const TOVL__Parameter* p : item->parameter)
      if (p != nullptr)
        TRACE_VERBOSE("        %s data %u parameter %s = %s", what, item->id, p->name.c_str(), p->value.c_str());
  }
}

}  // namespace

// Turns the query into one blocking call. Every failure gives the same return value, so a caller
// that must tell a missing proxy from a failed call has to look at soapError. The output is
// written only on success.
std::uint32_t QueryStatus2(Tovl2Proxy* proxy, const StatusQuery2& query, TOVL2__WaitForStatus2Output* output,
                           int* soapError) {
  // Set before the first return, so that a call that was never made reports SOAP_OK here together
  // with a failing return value.
  if (soapError != nullptr) *soapError = SOAP_OK;
  if (proxy == nullptr || output == nullptr) {
    TRACE_ERROR("QueryStatus2: no TOVL2 proxy");
    return kTovlNothingSent;
  }
  TOVL2__WaitForStatus2Input input;
  // Conditions are requested whatever the query says; the larger parts of a reply come only when
  // the caller asks for them.
  input.includeConditions = true;
  input.includeCounters = query.counters;
  input.includeJobQueue = query.jobQueue;
  input.includeSupplies = query.supplies;
  input.includeSettings = query.settings;
  input.includeNetworkAdapters = false;
  input.includeSensors = false;
  input.includeTunnels = false;
  // With 0 the printer is given no time to hold its answer. With wait set it may hold it for 5
  // seconds, and this thread blocks in the call meanwhile, with the caller's connection lock held.
  input.maxSeconds = query.wait ? static_cast<int>(kStatusWaitSeconds) : 0;
  // The three expectations are independent: a text that is not known drops only its own member and
  // the request still goes out with the others. The enumeration is named explicitly because it
  // cannot be deduced from the converter.
  input.expectedPowerState =
      ExpectedState<TOVL2__PowerState>(proxy, query.expectedPowerState, soap_s2TOVL2__PowerState, "power state");
  input.expectedJobQueueState = ExpectedState<TOVL2__JobQueueState>(proxy, query.expectedJobQueueState,
                                                                    soap_s2TOVL2__JobQueueState, "job queue state");
  input.expectedLockState =
      ExpectedState<TOVL2__LockState>(proxy, query.expectedLockState, soap_s2TOVL2__LockState, "lock state");
  // Only the condition and supply markers come from the caller; the setting and sensor markers
  // stay at 0 in every request.
  input.minConditionMarker = query.conditionMarker;
  input.minSettingMarker = 0;
  input.minSensorMarker = 0;
  input.minSupplyMarker = query.supplyMarker;
  input.matchConditionClient = query.client;
  input.matchConditionJobId = query.jobId;
  // The number is cast without a range check, so callers should pass one of the severity
  // constants. The default, kSeverityDebug, is the highest number in the severity table.
  input.minConditionSeverity = static_cast<TOVL__ConditionSeverity>(query.minSeverity);

  TOVL2__WaitForStatus2Response response;
  const int error = proxy->WaitForStatus2(&input, response);
  if (soapError != nullptr) *soapError = error;
  if (error != SOAP_OK) {
    // Reported directly after the call, while the proxy's context still holds the fault's details.
    TovlReportFault(proxy, "WaitForStatus2");
    TRACE_ERROR("QueryStatus2 FAILURE: SOAP error %d", error);
    return kTovlNothingSent;
  }
  *output = response.output;
  TraceStatusReply(proxy, *output);
  return 0;
}

// Unlike QueryStatus2 this passes gSOAP's error number on as its result, and it writes no trace of
// the reply. The filter is fixed at severity Notice with the job history included, so the caller
// chooses only the waiting, the marker and the client.
int QueryStatus1(Tovl1Proxy* proxy, bool wait, std::uint32_t conditionMarker, const std::string& client,
                 TOVL__WaitForStatusOutput* output) {
  if (proxy == nullptr || output == nullptr) {
    TRACE_ERROR("QueryStatus1: no TOVL1 proxy");
    return static_cast<int>(kTovlNoConnection);
  }
  TOVL__WaitForStatusInput input;
  input.maxSeconds = wait ? kStatusWaitSeconds : 0;
  input.minMarker = conditionMarker;
  input.minSeverity = static_cast<TOVL__ConditionSeverity>(kSeverityNotice);
  input.client = client;
  input.jobId = 0;
  input.jobHistory = true;
  TOVL__WaitForStatusResponse response;
  const int error = proxy->WaitForStatus(&input, response);
  if (error != SOAP_OK) {
    TovlReportFault(proxy, "WaitForStatus");
    TRACE_ERROR("QueryStatus1 FAILURE: SOAP error %d", error);
    return error;
  }
  *output = response.output;
  return SOAP_OK;
}

// Single values are overwritten while the lists grow, so a record used for a second reply still
// holds the entries of the first unless it is cleared before. The conditions have their own loop
// here because only this generation's carry the notification flag.
void FillStatusFromTovl2(const TOVL2__PrinterStatus& reply, PrinterStatusData* status) {
  if (status == nullptr) return;
  status->powerState = static_cast<std::uint32_t>(reply.powerState);
  status->jobQueueState = static_cast<std::uint32_t>(reply.jobQueueState);
  status->lockState = static_cast<std::uint32_t>(reply.lockState);
  FillCommon(reply, status);
  for (const TOVL2__Condition* condition : reply.condition) {
    if (condition == nullptr) continue;
    PrinterConditionEntry entry = ConditionEntry(*condition);
    entry.notification = condition->notification;
    status->conditions.push_back(std::move(entry));
  }
  AppendCounters(reply, status);
}

// The power, job queue and lock states are not written here, so the record keeps whatever values
// it had for them.
void FillStatusFromTovl1(const TOVL__PrinterStatus& reply, PrinterStatusData* status) {
  if (status == nullptr) return;
  FillCommon(reply, status);
  AppendConditions(reply, status);
  AppendCounters(reply, status);
}

void FillConditionsFromTovl2(const TOVL2__PrinterStatus& reply, PrinterStatusData* status) {
  if (status == nullptr) return;
  // Cleared before the loop, so a reply without conditions leaves an empty list instead of the
  // previous entries.
  status->conditions.clear();
  for (const TOVL2__Condition* condition : reply.condition) {
    if (condition == nullptr) continue;
    PrinterConditionEntry entry = ConditionEntry(*condition);
    entry.notification = condition->notification;
    status->conditions.push_back(std::move(entry));
  }
}

// The result is a std::string because gSOAP writes the decimal text of a nameless value into a
// buffer of the context, which a later conversion may overwrite.
std::string PowerStateText(struct soap* soap, std::uint32_t value) {
  return soap_TOVL2__PowerState2s(soap, static_cast<TOVL2__PowerState>(value));
}

// For example, 1 gives "TOVL2:Suspended".
std::string JobQueueStateText(struct soap* soap, std::uint32_t value) {
  return soap_TOVL2__JobQueueState2s(soap, static_cast<TOVL2__JobQueueState>(value));
}

// For example, 1 gives "TOVL2:Unlocked", and 9, which has no name, gives "9".
std::string LockStateText(struct soap* soap, std::uint32_t value) {
  return soap_TOVL2__LockState2s(soap, static_cast<TOVL2__LockState>(value));
}

// Walks down four levels and takes the first entry of the right name at each, without going back:
// if the first "Group01" lacks the rest of the path, a later "Group01" is not tried. The url is
// written only when the whole path is found, and may be null when only the presence matters.
bool FindSupplyOrderUrl(const TOVL2__PrinterStatus& reply, std::string* url) {
  TRACE_VERBOSE("GetSupplyOrderUrl: %u settings groups", static_cast<unsigned>(reply.settingsGroup.size()));
  const auto* group = FindNamed(reply.settingsGroup, "Group01");
  if (group == nullptr) return false;
  const auto* module = FindNamed(group->module, "D1");
  if (module == nullptr) return false;
  const auto* subsystem = FindNamed(module->subsystem, "ProductSupport");
  if (subsystem == nullptr) return false;
  const auto* element = FindNamed(subsystem->element, "SupplyOrderUrl");
  if (element == nullptr) return false;
  if (url != nullptr) *url = element->value;
  return true;
}

bool AppendToTextBuffer(char* buffer, std::size_t capacity, const std::string& value) {
  if (buffer == nullptr || capacity == 0) return false;
  // The search is bounded by the capacity; strlen would run past a buffer that has no terminator.
  const void* end = std::memchr(buffer, '\0', capacity);
  if (end == nullptr) return false;
  const std::size_t used = static_cast<const char*>(end) - buffer;
  // The terminator lies inside the buffer, so capacity - used is at least 1 and cannot wrap.
  // Equality must fail because the new terminator needs a byte too: with "abc" and three more
  // characters, capacity 7 leaves 4 and fits, while capacity 6 leaves 3 and is refused.
  if (value.size() >= capacity - used) return false;
  // The first copied byte replaces the old terminator, so a new one has to follow the value. All
  // checks come before this point, which is why a refusal leaves the text untouched.
  std::memcpy(buffer + used, value.data(), value.size());
  buffer[used + value.size()] = '\0';
  return true;
}

bool HasBlockingCondition(const TOVL2__PrinterStatus& reply) {
  for (const TOVL2__Condition* condition : reply.condition) {
    // All three tests must hold, and the limit is exclusive: code 99 does not block, code 100
    // does. The first match decides.
    if (condition != nullptr && condition->state == TOVL__ConditionState__Unresolved && condition->primary &&
        condition->code > 99) {
      TRACE_INFO("IsTakingActions: condition %u stops the printer", condition->code);
      return true;
    }
  }
  return false;
}

bool RecentJobTakingActions(const TOVL2__PrinterStatus& reply) {
  const std::size_t count = reply.job.size();
  bool taking = false;
  // The size is unsigned, so count - 3 would wrap to a huge number for a shorter list. Five jobs
  // are read from index 2 to 4, two jobs from index 0. A null entry still uses up one of the three
  // places.
  for (std::size_t i = count > 3 ? count - 3 : 0; i < count; ++i) {
    const TOVL2__JobStatus* job = reply.job[i];
    if (job == nullptr) continue;
    TRACE_VERBOSE("IsTakingActions: job %u state %d type %d queue position %d takingActions %d", job->id,
                  static_cast<int>(job->state), static_cast<int>(job->type), job->queuePosition,
                  job->takingActions ? 1 : 0);
    // The loop goes on after a hit so that each of the recent jobs gets its trace line.
    if (job->takingActions) taking = true;
  }
  return taking;
}

void TraceStatusReply(struct soap* soap, const TOVL2__WaitForStatus2Output& reply) {
  // Leaves early so that a normal poll does not pay for the conversions and nested loops below.
  if (!trace::ModuleProvider().IsEnabled(TRACE_LEVEL_VERBOSE, TRACE_FLAG_VERBOSE)) return;
  const TOVL2__PrinterStatus& status = reply.status;
  TRACE_VERBOSE("status: trigger %s, mode %s, state %s, power %s, job queue %s, lock %s",
                soap_TOVL__StatusTrigger2s(soap, reply.trigger), soap_TOVL__PrinterMode2s(soap, status.mode),
                soap_TOVL__PrinterState2s(soap, status.state),
                Unqualified(soap_TOVL2__PowerState2s(soap, status.powerState)).c_str(),
                Unqualified(soap_TOVL2__JobQueueState2s(soap, status.jobQueueState)).c_str(),
                Unqualified(soap_TOVL2__LockState2s(soap, status.lockState)).c_str());
  const unsigned seconds = status.secondsOn;
  // Each remainder feeds the next smaller unit: 90061 seconds are 1 day, 1 hour, 1 minute and 1
  // second.
  TRACE_VERBOSE("status: on for %u days %u hours %u minutes %u seconds", seconds / 86400, seconds % 86400 / 3600,
                seconds % 3600 / 60, seconds % 60);
  TRACE_VERBOSE("status: %u conditions", static_cast<unsigned>(status.condition.size()));
  for (const TOVL2__Condition* c : status.condition) {
    if (c == nullptr) continue;
    TRACE_VERBOSE("    condition %u %s %s job %u action %u data %u module %s client %s markers %u-%u%s", c->code,
                  SeverityName(static_cast<std::uint32_t>(c->severity)),
                  ConditionStateName(static_cast<std::uint32_t>(c->state)), c->jobId, c->actionId, c->dataId,
                  c->module.c_str(), c->client.c_str(), c->startMarker, c->endMarker, c->primary ? " PRIMARY" : "");
  }
  TRACE_VERBOSE("status: %u jobs", static_cast<unsigned>(status.job.size()));
  for (const TOVL2__JobStatus* job : status.job) {
    if (job == nullptr) continue;
    // A job that is not taking actions is marked "Ended" here, whatever its state says.
    TRACE_VERBOSE("    job %u %s %s client %s settings %s queue position %d restarts %u%s", job->id,
                  soap_TOVL2__JobState2s(soap, job->state), soap_TOVL__JobType2s(soap, job->type), job->client.c_str(),
                  job->settingsGroup.c_str(), job->queuePosition, job->restartCount,
                  job->takingActions ? "" : " Ended");
    for (const TOVL2__ActionStatus* action : job->action) {
      if (action == nullptr) continue;
      for (const TOVL__Parameter* p : action->parameter)
        if (p != nullptr) TRACE_VERBOSE("        parameter %s = %s", p->name.c_str(), p->value.c_str());
      TRACE_VERBOSE("        action %u %s module %s %s", action->id, action->type.c_str(), action->module.c_str(),
                    soap_TOVL2__ActionState2s(soap, action->state));
      TraceDataItems("request", action->requestData);
      TraceDataItems("response", action->respondData);
    }
  }
}
