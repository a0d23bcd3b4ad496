// The printer model: conditions and markers, status requests, device states and control.
#include "PrinterModel.h"

#include <algorithm>

namespace emulator {

namespace {

// Holds status requests until something they ask about has changed, and changes the conditions,
// supplies and device states that the answers show. Methods ending in Locked expect lock_ to be
// held; the public ones take it once and call them, since a std::mutex must not be locked again by
// its holder. A change moves a marker or counter and then calls Changed(), and WaitForStatus
// compares these with the query and with what the client was last told.
constexpr std::size_t kResolvedHistory = 64;
// Upper limit of a hold, whatever the client asks for: a request for 600 seconds is answered after
// 60 at the latest.
constexpr int kMaxWaitSeconds = 60;
constexpr std::size_t kClientsRemembered = 256;

// A condition counts as changed when it started or ended at or after the query's marker: raised at
// 3 and resolved at 7, it is selected again for marker 5. Larger severity numbers are the milder
// ones, so a query with 4 leaves out a notice of severity 5. A condition that names no client
// passes any client filter.
bool ConditionSelected(const ConditionRecord& c, const StatusQuery& q) {
  const bool changed = c.startMarker >= q.minConditionMarker || (c.resolved && c.endMarker >= q.minConditionMarker);
  if (!changed || c.severity > q.minConditionSeverity) return false;
  if (!q.matchConditionClient.empty() && !c.client.empty() && c.client != q.matchConditionClient) return false;
  return q.matchConditionJobId == 0 || c.jobId == q.matchConditionJobId;
}

}  // namespace

std::uint32_t PrinterModel::NextConditionMarkerLocked() { return ++conditionMarker_; }

// The caller's resolved flag and markers are overwritten, so a new condition starts out open. The
// returned start marker identifies this raise.
std::uint32_t PrinterModel::RaiseLocked(ConditionRecord c) {
  c.resolved = false;
  c.startMarker = NextConditionMarkerLocked();
  c.endMarker = 0;
  conditions_.push_back(c);
  Changed();
  return c.startMarker;
}

// Resolves each open condition with this code and gives each its own end marker, which makes it
// news again to clients that saw it open. Returns false if none was open.
bool PrinterModel::ResolveLocked(std::uint32_t code) {
  bool any = false;
  for (ConditionRecord& c : conditions_)
    if (c.code == code && !c.resolved) {
      c.resolved = true;
      c.endMarker = NextConditionMarkerLocked();
      any = true;
    }
  // Resolved conditions stay for a while, so that pollers see them resolved.
  std::size_t resolved =
      std::count_if(conditions_.begin(), conditions_.end(), [](const ConditionRecord& c) { return c.resolved; });
  // Drops resolved conditions from the front, the longest listed first, and steps over open ones.
  // With 66 resolved, two go. erase already returns the next element, so only the other branch
  // advances the iterator.
  for (auto it = conditions_.begin(); resolved > kResolvedHistory && it != conditions_.end();)
    if (it->resolved) {
      it = conditions_.erase(it);
      --resolved;
    } else {
      ++it;
    }
  Changed();
  return any;
}

void PrinterModel::RaiseEventLocked(std::uint32_t code, const JobRecord& job, std::uint32_t actionId) {
  if (!scenario_.completionEvents) return;
  // An event is over as it happens: raised resolved, so that it never waits for a resolution.
  ConditionRecord c;
  c.code = code;
  c.severity = 5;  // Notice
  c.module = "Printer";
  c.client = job.client;
  c.jobId = job.id;
  c.actionId = actionId;
  c.notification = true;
  c.resolved = true;
  c.startMarker = NextConditionMarkerLocked();
  // One marker serves as start and end, so the event is told once: with marker 8, a client that
  // next asks from 9 does not get it again.
  c.endMarker = c.startMarker;
  conditions_.push_back(c);
  // Events share the limit of 64 with resolved conditions, so a run of events also pushes out
  // older resolved conditions.
  std::size_t resolved =
      std::count_if(conditions_.begin(), conditions_.end(), [](const ConditionRecord& r) { return r.resolved; });
  for (auto it = conditions_.begin(); resolved > kResolvedHistory && it != conditions_.end();)
    if (it->resolved) {
      it = conditions_.erase(it);
      --resolved;
    } else {
      ++it;
    }
  Changed();
}

// Stores one answer for each action type; a second call for the same type replaces the first.
void PrinterModel::ScriptRetrieveData(const std::string& actionType, std::string data, std::string contentType) {
  std::lock_guard<std::mutex> guard(lock_);
  RetrievedData scripted;
  scripted.success = true;
  scripted.data = std::move(data);
  scripted.contentType = std::move(contentType);
  retrieveScript_[actionType] = std::move(scripted);
}

// A negative value lifts the cap and 0 makes status requests answer after one look. A request
// already held keeps its deadline, which was worked out when it came in.
void PrinterModel::SetHoldCap(int seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  holdCap_ = seconds;
  Changed();
}

std::uint32_t PrinterModel::RaiseCondition(ConditionRecord condition) {
  std::lock_guard<std::mutex> guard(lock_);
  return RaiseLocked(std::move(condition));
}

bool PrinterModel::ResolveCondition(std::uint32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  return ResolveLocked(code);
}

// Resolved conditions go, and the open ones are numbered anew from 1 in their stored order: open
// conditions with start markers 40, 45 and 52 become 1, 2 and 3, and the next marker is 4. The
// counter must be reset before the renumbering.
void PrinterModel::RestartMarkers() {
  std::lock_guard<std::mutex> guard(lock_);
  conditions_.erase(
      std::remove_if(conditions_.begin(), conditions_.end(), [](const ConditionRecord& c) { return c.resolved; }),
      conditions_.end());
  conditionMarker_ = 0;
  for (ConditionRecord& c : conditions_) c.startMarker = NextConditionMarkerLocked();
  supplyMarker_ = 1;
  started_ = std::chrono::steady_clock::now();
  // Ends the held status requests, whose clients would otherwise go on waiting with markers from
  // the old numbering.
  ++stateChanges_;
  Changed();
}

// Decides whether a held request is answered now. A negative expected state means the client does
// not compare that state; any other value that differs from the present one is news at once.
bool PrinterModel::HasNewsLocked(const StatusQuery& q, std::uint64_t jobChangesSeen,
                                 std::uint64_t stateChangesSeen) const {
  if ((q.expectedPowerState >= 0 && q.expectedPowerState != scenario_.powerState) ||
      (q.expectedJobQueueState >= 0 && q.expectedJobQueueState != scenario_.jobQueueState) ||
      (q.expectedLockState >= 0 && q.expectedLockState != scenario_.lockState) || stateChanges_ != stateChangesSeen)
    return true;
  // Marker 0 asks for the list from the start, so it is answered at once even when no condition is
  // selected.
  if (q.includeConditions &&
      (q.minConditionMarker == 0 || std::any_of(conditions_.begin(), conditions_.end(),
                                                [&](const ConditionRecord& c) { return ConditionSelected(c, q); })))
    return true;
  // Supplies asked for without a marker are put in the answer by SnapshotLocked, but do not end
  // the wait.
  if (q.includeSupplies && q.suppliesHaveMarker && supplyMarker_ >= q.minSupplyMarker) return true;
  return q.includeJobQueue && jobChanges_ != jobChangesSeen;
}

// Read this before trying something that may be refused, and pass it to WaitForJobChange: a change
// between the two calls then ends the wait at once instead of being missed.
std::uint64_t PrinterModel::JobChangeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return jobChanges_;
}

bool PrinterModel::WaitForJobChange(std::uint64_t seen, std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // As the status wait: the condition is looked at again at least every 50 ms.
  while (jobChanges_ == seen && !stopping_ && std::chrono::steady_clock::now() < deadline)
    changed_.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  // True also when the change came before the call; false means that the time ran out or the model
  // is stopping.
  return jobChanges_ != seen;
}

// The wait gives up lock_ and looks again at least every 50 ms, so a set cancel flag is noticed
// even if no change is signalled.
StatusSnapshot PrinterModel::WaitForStatus(const StatusQuery& query, const std::atomic<bool>* cancel) {
  std::unique_lock<std::mutex> guard(lock_);
  // A wait of 0 or less becomes a single look without holding the request.
  int seconds = std::clamp(query.maxSeconds, 0, kMaxWaitSeconds);
  if (holdCap_ >= 0) seconds = std::min(seconds, holdCap_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The job list is news when it differs from what this client was last told, also when it
  // changed between two of its requests (a job that ended while no request was held); a client
  // not told anything yet follows the changes from its request on.
  const std::string& client = query.matchConditionClient;
  const auto told = jobsTold_.find(client);
  // If the client was last told count 12 and the count is now 15, the request is answered without
  // waiting.
  const std::uint64_t jobChangesSeen = told != jobsTold_.end() ? told->second : jobChanges_;
  // State changes count only from this request on, unlike job changes. An earlier one shows when
  // it differs from the expected states the client sends.
  const std::uint64_t stateChangesSeen = stateChanges_;
  bool triggered = HasNewsLocked(query, jobChangesSeen, stateChangesSeen);
  while (!triggered && !stopping_ && !(cancel != nullptr && cancel->load()) &&
         std::chrono::steady_clock::now() < deadline) {
    changed_.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    triggered = HasNewsLocked(query, jobChangesSeen, stateChangesSeen);
  }
  // Taken under the same hold of the lock as the last check, so the change that ended the wait is
  // in the snapshot.
  StatusSnapshot snapshot = SnapshotLocked(query);
  // 0 tells the client that the wait ended without news: by timeout, cancel or stop.
  snapshot.trigger = triggered ? 1 : 0;
  if (query.includeJobQueue) {
    // Clients are few (one a host); a flood of made-up names must not grow the table without end.
    if (told == jobsTold_.end() && jobsTold_.size() >= kClientsRemembered) jobsTold_.clear();
    // Stores the count that the snapshot shows, not the one from the start of the wait, so changes
    // made during the wait are not told twice.
    jobsTold_[client] = jobChanges_;
    // A finished job counts as told only if the answer listed finished jobs and went to the job's
    // own client by name. Another caller's look must not mark it.
    if (query.jobHistory && !client.empty())
      for (Job& job : jobs_)
        if (job.record.client == client && IsFinishedJobState(job.record.state)) job.endTold = true;
  }
  return snapshot;
}

StatusSnapshot PrinterModel::SnapshotLocked(const StatusQuery& q) const {
  StatusSnapshot s;
  // One past the last marker given out. A client that sends it back as its minimum gets just what
  // comes later: with the last marker at 7 it asks from 8.
  s.nextConditionMarker = conditionMarker_ + 1;
  s.nextSupplyMarker = supplyMarker_ + 1;
  s.nextSettingMarker = 1;
  s.nextSensorMarker = 1;
  if (q.includeConditions)
    for (const ConditionRecord& c : conditions_)
      if (ConditionSelected(c, q)) s.conditions.push_back(c);
  if (q.includeCounters) s.counters = counters_;
  // The list holds the jobs of all clients; the query's client filter applies to conditions only.
  if (q.includeJobQueue)
    for (const Job& job : jobs_) {
      if (IsFinishedJobState(job.record.state) && !q.jobHistory) continue;
      s.jobs.push_back(job.record);
    }
  if (q.includeSupplies && (!q.suppliesHaveMarker || supplyMarker_ >= q.minSupplyMarker))
    s.supplies = scenario_.supplies;
  if (q.includeSettings) {
    s.settings = scenario_.settings;
    s.settingsGroupHashes = scenario_.settingsGroupHashes;
  }
  if (q.includeNetworkAdapters) s.adapters = scenario_.adapters;
  if (q.includeSensors) s.sensors = scenario_.sensors;
  if (q.includeTunnels) s.tunnels = scenario_.tunnels;
  if (q.includeCloud) s.cloud = scenario_.cloud;
  if (q.includeWifi) s.wifi = scenario_.wifi;
  s.mode = 1;
  // State 0 is shown as 1 while the printer is busy; any other state set in the scenario is shown
  // as it is.
  s.printerState = IsBusyLocked() && scenario_.printerState == 0 ? 1 : scenario_.printerState;
  s.powerState = scenario_.powerState;
  s.jobQueueState = scenario_.jobQueueState;
  s.lockState = scenario_.lockState;
  s.secondsOn = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count());
  return s;
}

bool PrinterModel::SetPowerState(int state) {
  if (state < 0 || state > 4) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // Reset and shutdown requests come back on after the printer "restarts"; the deferred ones
  // wait for the queue to drain, which here is at once.
  scenario_.powerState = state == 1 || state == 2 ? 0 : state;
  if (state == 1 || state == 2) {
    conditionMarker_ = 0;
    started_ = std::chrono::steady_clock::now();
    CountLocked("PowerCycles");
  }
  ++stateChanges_;
  Changed();
  return true;
}

// The checks run in order, so a wrong password on a busy printer is reported as a password
// problem. Without a stored password, currentPassword is not looked at. A null nextPassword keeps
// the stored one, an empty one removes it.
int PrinterModel::SetLockState(int state, const std::string* currentPassword, const std::string* nextPassword) {
  if (state < 0 || state > 1) return kLockHardwareFailure;
  std::lock_guard<std::mutex> guard(lock_);
  if (!password_.empty() && (currentPassword == nullptr || *currentPassword != password_)) return kLockPasswordProblem;
  if (IsBusyLocked()) return kLockPrinterIsBusy;
  scenario_.lockState = state;
  if (nextPassword != nullptr) password_ = *nextPassword;
  ++stateChanges_;
  Changed();
  return kLockStateSuccess;
}

// Unlike SetLockState, this works while the printer is busy, and an empty nextPassword leaves the
// stored one in place.
bool PrinterModel::SetJobQueueState(int state, const std::string* currentPassword, const std::string* nextPassword) {
  if (state < 0 || state > 2) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!password_.empty() && (currentPassword == nullptr || *currentPassword != password_)) return false;
  scenario_.jobQueueState = state;
  if (nextPassword != nullptr && !nextPassword->empty()) password_ = *nextPassword;
  ++stateChanges_;
  Changed();
  return true;
}

// Starts the scripted exchange afresh. With 2 set as the count before the response, this call
// gives result 1, the first ResumeMessage gives 1 again, and the second gives 2 with the response
// data.
MessageAnswer PrinterModel::ExchangeMessage(const std::string& tunnel, const std::string& type, const std::string&) {
  std::lock_guard<std::mutex> guard(lock_);
  MessageAnswer answer;
  if (tunnel.empty() || type.empty()) return answer;  // Ignored
  messageRequestedLeft_ = messageRequestedBeforeResponse_;
  if (messageRequestedLeft_ > 0) {
    --messageRequestedLeft_;
    answer.result = 1;
    return answer;
  }
  answer.result = 2;
  answer.parameters = {{"SCardProtocol", "1"}, {"SCardState", "6"}, {"SCardStatus", "0"}};
  answer.data = messageResponse_;
  return answer;
}

MessageAnswer PrinterModel::ResumeMessage(const std::string& tunnel) {
  std::lock_guard<std::mutex> guard(lock_);
  MessageAnswer answer;
  if (tunnel.empty()) return answer;
  // The count is one for the whole model, not one for each tunnel, so an ExchangeMessage on any
  // tunnel starts it over.
  if (messageRequestedLeft_ > 0) {
    --messageRequestedLeft_;
    answer.result = 1;
    return answer;
  }
  answer.result = 2;
  answer.parameters = {{"SCardProtocol", "1"}, {"SCardState", "6"}, {"SCardStatus", "0"}};
  answer.data = messageResponse_;
  return answer;
}

// The new count is used from the next ExchangeMessage on, while the response data applies at once.
// A negative count is taken as 0.
void PrinterModel::SetMessageScript(int requestedBeforeResponse, std::string responseData) {
  std::lock_guard<std::mutex> guard(lock_);
  messageRequestedBeforeResponse_ = std::max(0, requestedBeforeResponse);
  messageResponse_ = std::move(responseData);
}

// Members missing from changes keep their value, so {"percentRemain": 10} alters that one only.
// The index counts from 0 in the scenario's list.
bool PrinterModel::UpdateSupply(int index, const nlohmann::json& changes, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<int>(scenario_.supplies.size())) {
    error = "no supply " + std::to_string(index);
    return false;
  }
  try {
    // Changed on a copy, so that a member of the wrong type leaves the supply as it was.
    SupplyRecord s = scenario_.supplies[index];
    s.installed = changes.value("installed", s.installed);
    s.percentRemain = changes.value("percentRemain", s.percentRemain);
    s.percentReady = changes.value("percentReady", s.percentReady);
    s.supplyCode = changes.value("supplyCode", s.supplyCode);
    s.serialNumber = changes.value("serialNumber", s.serialNumber);
    scenario_.supplies[index] = s;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // Moved only after a successful change; this is what ends the wait of clients that sent a supply
  // marker.
  ++supplyMarker_;
  Changed();
  return true;
}

bool PrinterModel::UpdateStates(const nlohmann::json& changes, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    const int power = changes.value("powerState", scenario_.powerState);
    const int queue = changes.value("jobQueueState", scenario_.jobQueueState);
    const int lock = changes.value("lockState", scenario_.lockState);
    const int printer = changes.value("printerState", scenario_.printerState);
    // All four states are checked before the first is stored, so a lock state of 5 sent with a
    // valid power state changes neither.
    if (power < 0 || power > 4 || queue < 0 || queue > 2 || lock < 0 || lock > 1 || printer < 0 || printer > 5) {
      error = "state out of range";
      return false;
    }
    scenario_.powerState = power;
    scenario_.jobQueueState = queue;
    scenario_.lockState = lock;
    scenario_.printerState = printer;
    password_ = changes.value("password", password_);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  ++stateChanges_;
  Changed();
  return true;
}

// 0 lifts the refusal; any other number replaces the count stored for that type and is not added
// to it.
void PrinterModel::RefuseAction(const std::string& type, int times) {
  std::lock_guard<std::mutex> guard(lock_);
  if (times == 0)
    refusedActions_.erase(type);
  else
    refusedActions_[type] = times;
}

void PrinterModel::SetBusy(int times, std::uint32_t millisecondsToWait) {
  std::lock_guard<std::mutex> guard(lock_);
  busyTimes_ = times;
  busyWait_ = millisecondsToWait;
}

// Takes the lock itself and therefore calls SnapshotLocked, not WaitForStatus. Nothing is marked
// as told, so looking here takes no news from a client.
nlohmann::json PrinterModel::ToJson() const {
  StatusQuery all;
  std::lock_guard<std::mutex> guard(lock_);
  const StatusSnapshot s = SnapshotLocked(all);
  nlohmann::json j;
  j["manufacturer"] = scenario_.identity.manufacturer;
  j["model"] = scenario_.identity.model;
  j["options"] = scenario_.identity.options;
  j["printerState"] = s.printerState;
  j["powerState"] = s.powerState;
  j["jobQueueState"] = s.jobQueueState;
  j["lockState"] = s.lockState;
  j["secondsOn"] = s.secondsOn;
  j["nextConditionMarker"] = s.nextConditionMarker;
  j["nextSupplyMarker"] = s.nextSupplyMarker;
  // Gives the difference, not the running card number: with cardsBefore_ at 3 and cards_ at 5 it
  // shows 2.
  j["cards"] = cards_ - cardsBefore_;
  j["outputFolder"] = writer_.Folder();
  j["conditions"] = nlohmann::json::array();
  for (const ConditionRecord& c : s.conditions)
    j["conditions"].push_back({{"code", c.code},
                               {"severity", c.severity},
                               {"resolved", c.resolved},
                               {"module", c.module},
                               {"client", c.client},
                               {"jobId", c.jobId},
                               {"primary", c.primary},
                               {"startMarker", c.startMarker},
                               {"endMarker", c.endMarker}});
  j["supplies"] = nlohmann::json::array();
  for (const SupplyRecord& su : scenario_.supplies)
    j["supplies"].push_back({{"supplyCode", su.supplyCode},
                             {"module", su.module},
                             {"percentRemain", su.percentRemain},
                             {"installed", su.installed},
                             {"serialNumber", su.serialNumber}});
  j["counters"] = nlohmann::json::object();
  for (const CounterRecord& c : counters_) j["counters"][c.name] = c.value;
  j["jobs"] = nlohmann::json::array();
  for (const JobRecord& job : s.jobs) {
    // Actions are listed without their data items, so the length does not grow with what was sent
    // to each action.
    nlohmann::json actions = nlohmann::json::array();
    for (const ActionRecord& a : job.actions)
      actions.push_back({{"id", a.id}, {"type", a.type}, {"state", a.state}, {"card", a.card}});
    j["jobs"].push_back({{"client", job.client},
                         {"id", job.id},
                         {"state", job.state},
                         {"takingActions", job.takingActions},
                         {"actions", actions}});
  }
  return j;
}

}  // namespace emulator
