// The printer model: jobs, actions and the card they produce.
#include "PrinterModel.h"

#include <algorithm>
#include <filesystem>

#include "CardCounters.h"
#include "CardPreview.h"

namespace emulator {

namespace {

// Finished jobs the job list keeps once their clients were told of their end; a finished job
// its client was not yet told of stays (a burst of jobs ending between two polls must not drop
// the oldest unseen), up to kUntoldJobHistory finished jobs in all (a client that went away).
constexpr std::size_t kJobHistory = 20;
constexpr std::size_t kUntoldJobHistory = 1000;
// The printer holds at most kJobQueueMax jobs that have not ended (a job ends once its cards'
// previews are written); a start beyond is refused as busy, the host told to ask again after
// kJobQueueFullWaitMs. So the cards a host sends ahead of the printer stay few however long its
// document: the printer's memory does not grow with the job's number of cards.
constexpr std::size_t kJobQueueMax = 32;
constexpr std::uint32_t kJobQueueFullWaitMs = 500;

// These names come first in the counter list, in this order, followed by the card counters.
// CountLocked finds a counter by its exact name, so a name used elsewhere must be spelled as it is
// here or nothing is counted.
const std::vector<std::string>& CounterNames() {
  static const std::vector<std::string> names = {"CardsPicked",      "CardsEjected",
                                                 "CardsRejected",    "JobsStarted",
                                                 "JobsSucceeded",    "JobsCancelled",
                                                 "ColorPanels",      "MonochromePanels",
                                                 "TopcoatPanels",    "FluorescentPanels",
                                                 "PrimerPanels",     "InhibitPanels",
                                                 "MagStripeEncodes", "MagStripeReads",
                                                 "EmbossedCards",    "IndentedCards",
                                                 "LaminatedL1",      "LaminatedL2",
                                                 "ImpressedCards",   "UVCuredCards",
                                                 "Retransfers",      "Debows",
                                                 "PeelOffs",         "HeatSeals",
                                                 "RewritableErases", "RewritableWrites",
                                                 "CleaningCards",    "SmartCardParks",
                                                 "BarcodeReads",     "SupplyChecks",
                                                 "PowerCycles",      "HeadResistanceChecks"};
  return names;
}

// Which counter an action advances.
std::string CounterOfAction(const std::string& type) {
  static const std::map<std::string, std::string> table = {{"Pick", "CardsPicked"},
                                                           {"RearPick", "CardsPicked"},
                                                           {"Eject", "CardsEjected"},
                                                           {"LaminatorEject", "CardsEjected"},
                                                           {"DynamicEject", "CardsEjected"},
                                                           {"Color", "ColorPanels"},
                                                           {"CMYK", "ColorPanels"},
                                                           {"CMY", "ColorPanels"},
                                                           {"Monochrome", "MonochromePanels"},
                                                           {"Topcoat", "TopcoatPanels"},
                                                           {"Fluorescent", "FluorescentPanels"},
                                                           {"Primer", "PrimerPanels"},
                                                           {"Inhibit", "InhibitPanels"},
                                                           {"MagStripeEncode", "MagStripeEncodes"},
                                                           {"MagStripeModuleEncode", "MagStripeEncodes"},
                                                           {"MagStripeRead", "MagStripeReads"},
                                                           {"MagStripeModuleRead", "MagStripeReads"},
                                                           {"EmbCardData", "EmbossedCards"},
                                                           {"EmbCardDataKiosk", "EmbossedCards"},
                                                           {"Indent", "IndentedCards"},
                                                           {"LaminateL1", "LaminatedL1"},
                                                           {"LaminateL2", "LaminatedL2"},
                                                           {"Impress", "ImpressedCards"},
                                                           {"LaminatorImpress", "ImpressedCards"},
                                                           {"UVCure", "UVCuredCards"},
                                                           {"Retransfer", "Retransfers"},
                                                           {"Debow", "Debows"},
                                                           {"LaminatorDebow", "Debows"},
                                                           {"UVDebow", "Debows"},
                                                           {"PeelOff", "PeelOffs"},
                                                           {"HeatSeal", "HeatSeals"},
                                                           {"RewritableErase", "RewritableErases"},
                                                           {"RewritableWrite", "RewritableWrites"},
                                                           {"CleaningCard", "CleaningCards"},
                                                           {"CleaningCardProcess", "CleaningCards"},
                                                           {"Park", "SmartCardParks"},
                                                           {"LaminatorReadBarCode", "BarcodeReads"},
                                                           {"LaminatorVerifyBarCode", "BarcodeReads"},
                                                           {"CheckSupplies", "SupplyChecks"}};
  // An unknown type gives an empty name, which CompleteAction takes to mean that no such counter
  // advances; the action itself still runs.
  auto it = table.find(type);
  return it == table.end() ? std::string() : it->second;
}

// These types end a card: SubmitAction assigns no further actions to it, and WriteCardSummary
// calls the card ejected once one of them has completed.
bool IsEject(const std::string& type) { return type == "Eject" || type == "LaminatorEject" || type == "DynamicEject"; }

bool IsPick(const std::string& type) { return type == "Pick" || type == "RearPick"; }

// The first entry with the name wins. A missing parameter and an empty one look the same to the
// caller.
std::string Parameter(const NameValueList& parameters, const std::string& name) {
  for (const auto& [n, v] : parameters)
    if (n == name) return v;
  return {};
}

}  // namespace

PrinterModel::PrinterModel(Scenario scenario, std::string outputFolder)
    : scenario_(std::move(scenario)), writer_(std::move(outputFolder)) {
  // Started again on an output folder that holds cards already: the next card follows them.
  cards_ = cardsBefore_ = writer_.HighestCardNumber();
  for (const std::string& name : CounterNames()) counters_.push_back({name, 0});
  for (const std::string& name : CardCounterNames()) counters_.push_back({name, 0});
  eventDone_.assign(scenario_.events.size(), false);
  started_ = std::chrono::steady_clock::now();
}

PrinterModel::~PrinterModel() { Stop(); }

// A second call while running does nothing. Both new threads begin by taking the lock, so neither
// sees the model before this method has finished. The start time is set again here, so timed
// scenario events count from Start and not from construction.
void PrinterModel::Start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  started_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { Run(); });
  composer_ = std::thread([this] { ComposePreviews(); });
}

// The lock is given up before the joins, because both threads need it to see stopping_ and leave.
// The composing thread first writes the summaries still due. Calling this on a model that was not
// started, or twice, is harmless: there is nothing to join, and Start works again afterwards.
void PrinterModel::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (composer_.joinable()) composer_.join();
  std::lock_guard<std::mutex> guard(lock_);
  running_ = false;
}

// One condition variable serves the action thread, the composing thread and the callers waiting in
// RetrieveData. They wait for different things, so all of them are woken and each checks for
// itself.
void PrinterModel::Changed() { changed_.notify_all(); }

PrinterIdentity PrinterModel::Identity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return scenario_.identity;
}

// Each byte is mixed in by xor and multiplication, wrapping at 32 bits, so the order of the
// options matters. The semicolon keeps the boundaries apart: "AB", "C" is hashed as "AB;C;" and
// "A", "BC" as "A;BC;". The cast stops bytes from 0x80 up from being sign-extended.
std::uint32_t PrinterModel::OptionsHash() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::uint32_t hash = 2166136261u;
  for (const std::string& option : scenario_.identity.options)
    for (char c : option + ";") hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

std::uint32_t PrinterModel::SettingsHashLocked() const {
  // A value given by the scenario takes the place of the computed one, whatever the settings hold.
  if (scenario_.settingsHash) return *scenario_.settingsHash;
  std::uint32_t hash = 2166136261u;
  for (const SettingRecord& s : scenario_.settings)
    for (char c : s.group + s.module + s.subsystem + s.element + s.value + ";")
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// An empty client together with job id 0 stands for every job, which is how CancelJob and
// ResumeJob can act on the whole queue. StartJob refuses id 0, so no real job can be mistaken for
// it.
bool PrinterModel::Matches(const Job& job, const std::string& client, std::uint32_t jobId) const {
  if (client.empty() && jobId == 0) return true;
  return job.record.client == client && job.record.id == jobId;
}

// Finished jobs are passed over, so a client may use a job id again once the earlier job has
// ended. The pointer is into jobs_ and is meant for use under the lock the caller already holds.
PrinterModel::Job* PrinterModel::FindJob(const std::string& client, std::uint32_t jobId) {
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
    if (it->record.client == client && it->record.id == jobId && !IsFinishedJobState(it->record.state)) return &*it;
  return nullptr;
}

bool PrinterModel::IsBusyLocked() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.record.takingActions; });
}

StartAnswer PrinterModel::StartJob(const std::string& client, std::uint32_t jobId, const std::string& settingsGroup,
                                   bool exceptionJob, int inputHopper, std::uint32_t maxSecondsIdle) {
  // OptionsHash takes the lock itself, so it has to be called before the guard below; called after
  // it, the thread would wait for itself.
  const std::uint32_t optionsHash = OptionsHash();
  std::lock_guard<std::mutex> guard(lock_);
  StartAnswer answer;
  answer.optionsHash = optionsHash;
  answer.settingsHash = SettingsHashLocked();
  // A scenario that leaves the printer state at 0 gets 1 while some job is still taking actions;
  // any other scripted state is reported as it is.
  answer.printerState = IsBusyLocked() && scenario_.printerState == 0 ? 1 : scenario_.printerState;
  answer.powerState = scenario_.powerState;
  answer.jobQueueState = scenario_.jobQueueState;
  answer.lockState = scenario_.lockState;
  if (jobId == 0) {
    answer.kind = StartAnswer::BadJobId;
    return answer;
  }
  if (FindJob(client, jobId) != nullptr) {
    answer.kind = StartAnswer::JobIdInUse;
    return answer;
  }
  // Hopper numbers: 0 the exception slot, 1..hoppers, 7 the printer's default.
  if (inputHopper >= 0 && inputHopper != 0 && inputHopper != 7 && inputHopper > scenario_.hoppers) {
    answer.kind = StartAnswer::BadHopper;
    return answer;
  }
  const bool statesNormal = scenario_.powerState == 0 && scenario_.jobQueueState == 0 && scenario_.lockState == 0 &&
                            scenario_.printerState != 2 && scenario_.printerState != 5;
  if (!statesNormal) {
    answer.kind = StartAnswer::Refused;
    return answer;
  }
  // A positive count is used up by one for each refused start, so 2 refuses two starts and lets
  // the third through. A negative count is not reduced and goes on refusing.
  if (busyTimes_ != 0) {
    if (busyTimes_ > 0) --busyTimes_;
    answer.kind = StartAnswer::Refused;
    answer.millisecondsToWait = busyWait_;
    return answer;
  }
  // Only unfinished jobs count, so the finished ones kept as history take no place. With 32
  // unfinished jobs the next start is refused, until one of them ends.
  if (static_cast<std::size_t>(std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) {
        return !IsFinishedJobState(j.record.state);
      })) >= kJobQueueMax) {
    answer.kind = StartAnswer::Refused;
    answer.millisecondsToWait = kJobQueueFullWaitMs;
    return answer;
  }
  // The client is back: an idle-limit condition of its earlier job is over.
  for (ConditionRecord& c : conditions_)
    if (c.code == kJobIdleConditionCode && !c.resolved && c.client == client) {
      c.resolved = true;
      c.endMarker = NextConditionMarkerLocked();
    }
  Job job;
  job.record.client = client;
  job.record.id = jobId;
  job.record.exception = exceptionJob;
  job.record.settingsGroup = settingsGroup;
  job.record.settingsHash = answer.settingsHash;
  job.record.maxSecondsIdle = maxSecondsIdle;
  // The idle time runs from the start, so a client that starts a job and sends nothing more also
  // meets its limit.
  job.idleSince = std::chrono::steady_clock::now();
  job.record.state = kJobQueued;
  job.record.takingActions = true;
  jobs_.push_back(std::move(job));
  CountLocked("JobsStarted");
  ++jobChanges_;
  Changed();
  answer.kind = StartAnswer::Started;
  return answer;
}

// Only notes the wish to end. Tick reports the job as succeeded later, when its actions have run
// and its previews are written; from now on SubmitAction refuses further actions for it.
bool PrinterModel::EndJob(const std::string& client, std::uint32_t jobId) {
  std::lock_guard<std::mutex> guard(lock_);
  Job* job = FindJob(client, jobId);
  if (job == nullptr) return false;
  job->record.endRequested = true;
  job->idleSince = std::chrono::steady_clock::now();
  ++jobChanges_;
  Changed();
  return true;
}

// Returns false when no unfinished job matched. The job leaves the queue at once, including an
// action that is just running.
bool PrinterModel::CancelJob(const std::string& client, std::uint32_t jobId) {
  std::lock_guard<std::mutex> guard(lock_);
  bool any = false;
  for (Job& job : jobs_) {
    if (!Matches(job, client, jobId) || IsFinishedJobState(job.record.state)) continue;
    any = true;
    // Lost cards are counted before the loop below marks the open actions as aborted, while the
    // actions still show how far the job had come.
    CountLostCards(counters_, job.record.actions);
    job.record.state = kJobCancelled;
    job.record.takingActions = false;
    RaiseEventLocked(kEventJobCancelled, job.record, 0);
    for (ActionRecord& a : job.record.actions)
      if (a.state != kActionCompleted) a.state = kActionAborted;
    if (job.blockingCode != 0) ResolveLocked(job.blockingCode);
    job.blockingCode = 0;
    CountLocked("JobsCancelled");
    // Comes last, because the summaries written here take over the cancelled state and the final
    // state of each action.
    FinishCards(job);
  }
  ++jobChanges_;
  Changed();
  return any;
}

// Works on blocked jobs only. The condition that stopped the job is resolved and its paused action
// becomes active with a new start time, so the action runs for its full duration after the pause.
bool PrinterModel::ResumeJob(const std::string& client, std::uint32_t jobId) {
  std::lock_guard<std::mutex> guard(lock_);
  bool any = false;
  for (Job& job : jobs_) {
    if (!Matches(job, client, jobId) || job.record.state != kJobBlocked) continue;
    any = true;
    if (job.blockingCode != 0) ResolveLocked(job.blockingCode);
    job.blockingCode = 0;
    job.record.state = kJobRunning;
    for (ActionRecord& a : job.record.actions)
      if (a.state == kActionActivePaused) {
        a.state = kActionActive;
        job.activeSince = std::chrono::steady_clock::now();
      }
  }
  ++jobChanges_;
  Changed();
  return any;
}

// Takes the events that raise this condition out of the scenario and sets the supply they name
// back to 100 percent. A condition already raised stays raised: resolving it is left to ResumeJob
// and the other callers of ResolveLocked.
bool PrinterModel::PutRight(std::uint32_t conditionCode) {
  std::lock_guard<std::mutex> guard(lock_);
  bool any = false;
  std::vector<ScenarioEvent> kept;
  for (const ScenarioEvent& ev : scenario_.events) {
    if (!ev.raise || ev.raise->code != conditionCode) {
      kept.push_back(ev);
      continue;
    }
    any = true;
    if (ev.supplyIndex >= 0 && ev.supplyIndex < static_cast<int>(scenario_.supplies.size())) {
      scenario_.supplies[ev.supplyIndex].percentRemain = 100;
      ++supplyMarker_;
    }
  }
  scenario_.events = std::move(kept);
  if (any) Changed();
  return any;
}

// Puts every action back to submitted, including completed ones, so Tick runs the job again from
// its first action. The actions keep their ids and card numbers, and cardsFinished is cleared so
// that the summaries are written again at the new end.
bool PrinterModel::RestartJob(const std::string& client, std::uint32_t jobId) {
  std::lock_guard<std::mutex> guard(lock_);
  Job* job = FindJob(client, jobId);
  if (job == nullptr) return false;
  ++job->record.restartCount;
  job->cardsFinished = false;
  if (job->blockingCode != 0) ResolveLocked(job->blockingCode);
  job->blockingCode = 0;
  job->record.state = kJobRunning;
  for (ActionRecord& a : job->record.actions) a.state = kActionSubmitted;
  ++jobChanges_;
  Changed();
  return true;
}

bool PrinterModel::SubmitAction(const std::string& client, std::uint32_t jobId, std::uint32_t actionId,
                                const std::string& type, const NameValueList& parameters, std::string* fault) {
  std::lock_guard<std::mutex> guard(lock_);
  Job* job = FindJob(client, jobId);
  if (job == nullptr || job->record.endRequested) return false;
  job->idleSince = std::chrono::steady_clock::now();
  // An action id the job used before is a request sent twice (or a client that numbers its
  // actions again): it is refused, never run a second time. A client that adopts a printer job
  // and sets its counters to 110 after more than 100 actions (as the protocol client's
  // SetPrinterJobId does) would meet this refusal; no caller adopts a job that is still taking
  // actions.
  for (const ActionRecord& a : job->record.actions)
    if (a.id == actionId) {
      if (fault != nullptr) *fault = "Action ID already in use";
      return false;
    }
  auto refusal = refusedActions_.find(type);
  if (refusal != refusedActions_.end()) {
    // An entry of 1 refuses one action of this type and is then removed. An entry of 0 or less is
    // not counted down, so it refuses every action of the type.
    if (refusal->second > 0 && --refusal->second == 0) refusedActions_.erase(refusal);
    return false;
  }
  ActionRecord action;
  action.id = actionId;
  action.type = type;
  action.parameters = parameters;
  action.state = kActionSubmitted;
  action.queuePosition = static_cast<int>(job->record.actions.size());
  // A pick opens a new card, and the actions that follow belong to it until an eject. For Pick,
  // Color, Eject, Pick on a fresh folder the card numbers are 1, 1, 1, 2. Actions sent before a
  // pick get 0, which means no card yet.
  if (IsPick(type)) job->submitCard = ++cards_;
  action.card = job->submitCard;
  job->record.actions.push_back(std::move(action));
  const std::string transferredSide = CardOutputWriter::SideOfPage(Parameter(parameters, "PageNumber"));
  if (type == "Retransfer" && job->submitCard != 0 && !transferredSide.empty())
    FilePanelsUnderTransferredSide(*job, job->submitCard, transferredSide);
  // Done after the eject itself was stored, so the eject still belongs to the card it ends.
  if (IsEject(type)) job->submitCard = 0;
  if (job->record.state == kJobQueued) job->record.state = kJobRunning;
  ++jobChanges_;
  Changed();
  return true;
}

// Stores the item in the card's folder and lists it in the summary. The lock is held throughout,
// so although the owner may stop awaiting data here, Tick cannot run that action before its file
// has been written. An unknown action id is accepted too: the item is then filed under the type
// "Data".
bool PrinterModel::SubmitData(const std::string& client, std::uint32_t jobId, std::uint32_t actionId,
                              std::uint32_t dataId, const std::string& contentType, const std::string& bytes,
                              const NameValueList& parameters, bool moreData) {
  std::lock_guard<std::mutex> guard(lock_);
  Job* job = FindJob(client, jobId);
  if (job == nullptr) return false;
  job->idleSince = std::chrono::steady_clock::now();
  // Every SubmitData carries one whole item under its own data id (the colour and the black
  // image of a CMYK action are two items); moreData only says that another item follows.
  const std::string& data = bytes;

  std::string actionType = "Data";
  std::string page;
  ActionRecord* owner = nullptr;
  for (ActionRecord& a : job->record.actions)
    if (a.id == actionId) owner = &a;
  int card = job->submitCard;
  if (owner != nullptr) {
    owner->data.push_back({dataId, contentType, parameters});
    // The last item of an action clears this. Until then Tick holds the action back, and
    // EndIdleJobs counts the job as waiting for its client.
    owner->awaitingData = moreData;
    ++jobChanges_;
    Changed();
    actionType = owner->type;
    page = Parameter(owner->parameters, "PageNumber");
    if (owner->card == 0) owner->card = job->submitCard;
    card = owner->card;
  }
  // Data without a pick before it still needs a folder, so it opens a card of its own. Storing the
  // number in submitCard lets later items and actions of the job join the same card.
  if (card == 0) {
    card = job->submitCard = ++cards_;
    if (owner != nullptr) owner->card = card;
  }
  std::string relative, error;
  if (!writer_.WriteItem(card, CardOutputWriter::SideOfPage(page), actionType, contentType, data, relative, error))
    return false;
  previewed_.erase(card);  // a new item: the card's preview is composed again when it finishes
  // Kept by card, so that a later stripe read of the same card can answer with what was encoded on
  // it.
  if (actionType == "MagStripeEncode" || actionType == "MagStripeModuleEncode")
    job->encodedStripes[card].push_back(data);
  nlohmann::json& files = job->cardFiles[card];
  if (!files.is_array()) files = nlohmann::json::array();
  files.push_back({{"path", relative},
                   {"contentType", contentType},
                   {"size", data.size()},
                   {"action", actionType},
                   {"actionId", actionId},
                   {"dataId", dataId}});
  WriteCardSummary(*job, card, false);
  return true;
}

RetrievedData PrinterModel::RetrieveData(const std::string& client, std::uint32_t jobId, std::uint32_t actionId) {
  std::unique_lock<std::mutex> guard(lock_);
  // The data of an action is there once the action has run: wait (a few seconds at most) while
  // the action is still queued or running.
  const auto pending = [&] {
    for (const Job& job : jobs_)
      if (job.record.client == client && job.record.id == jobId)
        for (const ActionRecord& a : job.record.actions)
          if (a.id == actionId) return a.state != kActionCompleted && a.state != kActionAborted;
    return false;
  };
  // The wait gives up the lock, so the action thread can go on and complete the action. An unknown
  // job or action is not pending, so the call goes straight on. Stopping the model ends the wait
  // early as well.
  changed_.wait_for(guard, std::chrono::seconds(5), [&] { return stopping_ || !pending(); });
  // The job is looked up afresh, because the list may have changed during the wait. Finished jobs
  // are included, and the newest comes first in case the id was used again. Without a stored
  // answer a default RetrievedData is returned.
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
    if (it->record.client != client || it->record.id != jobId) continue;
    auto found = it->responses.find(actionId);
    if (found != it->responses.end()) return found->second;
  }
  return {};
}

std::optional<std::string> PrinterModel::ServiceCodeInfo(std::uint32_t code) const {
  if (code == 0) return std::nullopt;
  return "Service code " + std::to_string(code) +
         ": check the card path and the ribbon, then resume the job from the printer's panel.";
}

void PrinterModel::CountLocked(const std::string& name) {
  for (CounterRecord& c : counters_)
    if (c.name == name) ++c.value;
}

// Ticks with the lock held and gives it up only in the wait, so requests get in between two ticks.
// The wait ends at a change or after 2 ms, since the passing of time alone can complete an action
// or set off an event.
void PrinterModel::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    Tick(std::chrono::steady_clock::now());
    changed_.wait_for(guard, std::chrono::milliseconds(2));
  }
}

// Composing has a thread of its own, so that Run goes on with other cards meanwhile. Once
// stopping_ is set, WriteCardSummary no longer hands over new cards, so the pass after the loop
// takes what is left.
void PrinterModel::ComposePreviews() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    if (previewsDue_.empty())
      changed_.wait_for(guard, std::chrono::milliseconds(50));
    else
      ComposeDuePreviews(guard);
  }
  ComposeDuePreviews(guard);  // no finished card is left without its summary
}

void PrinterModel::ComposeDuePreviews(std::unique_lock<std::mutex>& guard) {
  if (previewsDue_.empty()) return;
  // The card numbers are copied, because previewsDue_ may gain entries while the lock is open.
  // Cards added then wait for the next round.
  std::vector<int> cards;
  for (const auto& [card, summary] : previewsDue_) cards.push_back(card);
  // Composing is the printer's slowest work by far: every request and the actions of the cards
  // behind go on meanwhile. A summary
  // written for one of these cards in the meantime replaces the one kept (the latest wins).
  guard.unlock();
  std::uint64_t sides = 0;
  for (int card : cards) sides += ComposeCardPreviews(card);
  guard.lock();
  previewsComposed_ += sides;
  for (int card : cards) {
    // The entry is sure to be there: entries are removed only here, and the calls of this method
    // come from the one composing thread. What is written is the summary held now, which may be
    // newer than the one that put the card in the list.
    auto due = previewsDue_.find(card);
    std::string error;
    writer_.WriteSummary(card, due->second, error);
    previewsDue_.erase(due);
    previewed_.insert(card);
  }
  // Removing the entry may have been the last thing a job waited for, so Run is woken to report it
  // as succeeded.
  ++jobChanges_;  // a card finished
  Changed();
}

// Called without the lock by the composing thread, so it uses only the card number and the folder
// on disk. Each subfolder is one side, and the result counts those whose preview was written. A
// missing folder gives 0.
std::uint64_t PrinterModel::ComposeCardPreviews(int card) const {
  std::uint64_t sides = 0;
  std::error_code ec;
  std::string error;
  const std::filesystem::path folder = std::filesystem::path(writer_.Folder()) / CardOutputWriter::CardFolderName(card);
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->is_directory() && WriteCardSidePreview(it->path().string(), error)) ++sides;
  return sides;
}

std::uint64_t PrinterModel::PreviewsComposed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return previewsComposed_;
}

void PrinterModel::Tick(std::chrono::steady_clock::time_point now) {
  const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  for (std::size_t i = 0; i < scenario_.events.size(); ++i) {
    const ScenarioEvent& ev = scenario_.events[i];
    // A negative time marks an event that is not driven by the clock. The flag makes a timed event
    // happen once, however many ticks follow its time.
    if (eventDone_[i] || ev.atMilliseconds < 0 || sinceStart < ev.atMilliseconds) continue;
    eventDone_[i] = true;
    if (ev.raise) RaiseLocked(*ev.raise);
    if (ev.resolveCode) ResolveLocked(*ev.resolveCode);
    if (ev.supplyIndex >= 0 && ev.supplyIndex < static_cast<int>(scenario_.supplies.size())) {
      scenario_.supplies[ev.supplyIndex].percentRemain = ev.supplyPercentRemain;
      ++supplyMarker_;
      Changed();
    }
  }

  EndIdleJobs(now);

  // One action at a time, in the order the jobs arrived.
  for (Job& job : jobs_) {
    if (IsFinishedJobState(job.record.state)) continue;
    // A blocked job holds up everything behind it, as a jammed printer would; ResumeJob,
    // RestartJob or CancelJob gets the queue moving again.
    if (job.record.state == kJobBlocked) return;
    ActionRecord* current = nullptr;
    for (ActionRecord& a : job.record.actions)
      if (a.state != kActionCompleted && a.state != kActionAborted) {
        current = &a;
        break;
      }
    if (current == nullptr) {
      if (job.record.endRequested) {
        // The job is reported succeeded once its cards' previews and summaries are written; the
        // jobs behind it go on meanwhile (its cards are out).
        if (!job.cardsFinished) FinishCards(job);
        job.cardsFinished = true;
        // The job stays unfinished but no longer stands in the way, and later ticks look again.
        // cardsFinished keeps those ticks from writing the summaries anew each time.
        if (HasPreviewsDueLocked(job)) continue;
        job.record.state = kJobSucceeded;
        job.record.takingActions = false;
        CountLocked("JobsSucceeded");
        RaiseEventLocked(kEventJobSucceeded, job.record, 0);
        ++jobChanges_;
        Changed();
        continue;  // the next job may start at once
      }
      // An open job keeps the printer even when it has nothing to run. The jobs behind it wait
      // until it is ended, is cancelled or passes its idle limit.
      return;  // the job waits for more actions
    }
    if (current->awaitingData) return;  // the action waits for the data item it was promised
    // Starting and completing take separate ticks, so even with actionMilliseconds at 0 an action
    // is seen as active before it completes.
    if (current->state == kActionSubmitted) {
      StartAction(job, *current);
      return;
    }
    if (current->state == kActionActive &&
        now - job.activeSince >= std::chrono::milliseconds(scenario_.actionMilliseconds))
      CompleteAction(job, *current);
    return;
  }
  // Finished jobs beyond the history leave the queue, the oldest first: those their client was
  // told of, and past the larger bound any.
  std::size_t finished =
      std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return IsFinishedJobState(j.record.state); });
  // With 25 finished jobs whose clients were all told, the 5 oldest go and 20 stay. With 1005 that
  // were not told, the 5 oldest go and 1000 stay. This point is reached only when no job ahead
  // made the tick return.
  for (auto it = jobs_.begin(); finished > kJobHistory && it != jobs_.end();) {
    if (IsFinishedJobState(it->record.state) && (it->endTold || finished > kUntoldJobHistory)) {
      it = jobs_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

// Fails jobs whose client has gone quiet, so that they do not hold the printer for good. It runs
// before the job loop in Tick, which lets the next job start in the same tick. Blocked jobs are
// left out, since they wait for the printer and not for their client.
void PrinterModel::EndIdleJobs(std::chrono::steady_clock::time_point now) {
  for (Job& job : jobs_) {
    if (IsFinishedJobState(job.record.state) || job.record.state == kJobBlocked) continue;
    // Waiting for the client: every action has run and the job was not ended, or an action
    // waits for a promised data item.
    bool pending = false;
    bool awaiting = false;
    for (const ActionRecord& a : job.record.actions) {
      if (a.state != kActionCompleted && a.state != kActionAborted) pending = true;
      awaiting = awaiting || (a.awaitingData && a.state != kActionCompleted && a.state != kActionAborted);
    }
    const bool waitingForClient = awaiting || (!pending && !job.record.endRequested);
    // idleSince is renewed by each accepted action or data item, by EndJob and by each completed
    // action. With a limit of 60 seconds and a last action completed at second 10, the job fails
    // at the first tick from second 70 on.
    if (!waitingForClient || now - job.idleSince < std::chrono::seconds(job.record.maxSecondsIdle)) continue;
    job.record.state = kJobFailed;
    job.record.takingActions = false;
    for (ActionRecord& a : job.record.actions)
      if (a.state != kActionCompleted) a.state = kActionAborted;
    ConditionRecord c;
    c.code = kJobIdleConditionCode;
    c.severity = 4;
    c.module = "Printer";
    // The client's name is what StartJob looks for when that client comes back and the condition
    // is to be resolved.
    c.client = job.record.client;
    c.jobId = job.record.id;
    RaiseLocked(c);
    FinishCards(job);
    ++jobChanges_;
    Changed();
  }
}

void PrinterModel::StartAction(Job& job, ActionRecord& action) {
  action.state = kActionActive;
  job.activeSince = std::chrono::steady_clock::now();
  // A pick is the moment a card begins, so its folder gets a first summary and the events scripted
  // for this card number take effect. They carry no done flag, so a restarted job that picks the
  // card again sets them off again.
  if (IsPick(action.type) && action.card != 0) {
    WriteCardSummary(job, action.card, false);
    for (std::size_t i = 0; i < scenario_.events.size(); ++i) {
      const ScenarioEvent& ev = scenario_.events[i];
      if (ev.card != action.card) continue;
      if (ev.raise) {
        ConditionRecord c = *ev.raise;
        c.client = c.client.empty() ? job.record.client : c.client;
        c.jobId = c.jobId == 0 ? job.record.id : c.jobId;
        c.actionId = action.id;
        RaiseLocked(c);
        // The job and its pick are stopped together. blockingCode remembers which condition to
        // resolve when the job is resumed, restarted or cancelled.
        if (ev.untilResume) {
          job.blockingCode = c.code;
          job.record.state = kJobBlocked;
          action.state = kActionActivePaused;
        }
      }
      if (ev.resolveCode) ResolveLocked(*ev.resolveCode);
      if (ev.supplyIndex >= 0 && ev.supplyIndex < static_cast<int>(scenario_.supplies.size())) {
        scenario_.supplies[ev.supplyIndex].percentRemain = ev.supplyPercentRemain;
        ++supplyMarker_;
      }
    }
  }
  ++jobChanges_;
  Changed();
}

void PrinterModel::CompleteAction(Job& job, ActionRecord& action) {
  // Set before the summary is written below, because a card counts as ejected only when its eject
  // action is completed.
  action.state = kActionCompleted;
  job.idleSince = std::chrono::steady_clock::now();
  const std::string counter = CounterOfAction(action.type);
  if (!counter.empty()) CountLocked(counter);
  CountCardAction(counters_, action);
  RaiseEventLocked(action.type == "Park"                                    ? kEventParked
                   : action.type == "Dispense" || action.type == "DISPENSE" ? kEventDispensed
                                                                            : kEventActionCompleted,
                   job.record, action.id);
  if (action.type == "MagStripeRead" || action.type == "MagStripeModuleRead") {
    RetrievedData read;
    read.success = true;
    read.contentType = "application/vnd.tovl.magstripe+xml";
    // A card nobody encoded, or an action without a card, is answered from an empty list of
    // stripes.
    const auto encoded = job.encodedStripes.find(action.card);
    read.data = MagStripeReadAnswer(encoded == job.encodedStripes.end() || action.card == 0 ? std::vector<std::string>{}
                                                                                            : encoded->second);
    job.responses[action.id] = read;
  } else if (action.type == "RetrieveLog") {
    RetrievedData log;
    log.success = true;
    log.contentType = "text/plain";
    // The figure covers the cards numbered in this run, not those found in the output folder at
    // the start.
    log.data = "Activity log of " + scenario_.identity.model + ": " + std::to_string(cards_ - cardsBefore_) +
               " cards picked\n";
    job.responses[action.id] = log;
  }
  // A scripted answer comes after the built-in ones and replaces them, so a scenario can change
  // what a stripe read or a log returns. The bar code answer is used only without a script: card 3
  // reads as "CX7-BARCODE-3".
  auto scripted = retrieveScript_.find(action.type);
  if (scripted != retrieveScript_.end()) {
    job.responses[action.id] = scripted->second;
  } else if (action.type == "LaminatorReadBarCode") {
    RetrievedData read;
    read.success = true;
    read.contentType = "text/plain";
    read.data = "CX7-BARCODE-" + std::to_string(action.card);
    job.responses[action.id] = read;
  }
  const auto response = job.responses.find(action.id);
  if (response != job.responses.end())
    action.responseData.push_back({1, response->second.contentType, response->second.parameters});
  if (action.card != 0) WriteCardSummary(job, action.card, IsEject(action.type));
  ++jobChanges_;
  Changed();
}

// Collects each card once, from the actions and from the stored files. The second source is needed
// because data sent for an unknown action id can open a card that no action carries.
void PrinterModel::FinishCards(Job& job) {
  std::vector<int> cards;
  for (const ActionRecord& a : job.record.actions)
    if (a.card != 0 && std::find(cards.begin(), cards.end(), a.card) == cards.end()) cards.push_back(a.card);
  for (const auto& [card, files] : job.cardFiles)
    if (std::find(cards.begin(), cards.end(), card) == cards.end()) cards.push_back(card);
  for (int card : cards) WriteCardSummary(job, card, true);
}

void PrinterModel::WriteCardSummary(Job& job, int card, bool finished) {
  nlohmann::json actions = nlohmann::json::array();
  bool ejected = false;
  for (const ActionRecord& a : job.record.actions) {
    if (a.card != card) continue;
    nlohmann::json parameters = nlohmann::json::object();
    // Building an object means a parameter name that occurs twice shows its last value, while
    // Parameter returns the first.
    for (const auto& [name, value] : a.parameters) parameters[name] = value;
    actions.push_back({{"id", a.id}, {"type", a.type}, {"parameters", parameters}, {"state", a.state}});
    ejected = ejected || (IsEject(a.type) && a.state == kActionCompleted);
  }
  auto files = job.cardFiles.find(card);
  nlohmann::json summary = {{"card", card},
                            {"client", job.record.client},
                            {"jobId", job.record.id},
                            {"finished", finished || ejected},
                            {"cancelled", job.record.state == kJobCancelled},
                            {"failed", job.record.state == kJobFailed},
                            {"ejected", ejected},
                            {"actions", actions},
                            {"files", files == job.cardFiles.end() ? nlohmann::json::array() : files->second}};
  // A finished card's sides get their previews (once) before the summary that says it is
  // finished. The model's composing thread composes them with the model unlocked; a model that
  // runs no threads composes them here.
  auto due = previewsDue_.find(card);
  // The composing thread already has this card, so only the stored summary is exchanged. Writing
  // it now could announce a finished card whose preview is not there yet.
  if (due != previewsDue_.end()) {
    due->second = std::move(summary);
    return;
  }
  if ((finished || ejected) && !previewed_.count(card)) {
    // Here the summary is handed over and the method returns with nothing written;
    // ComposeDuePreviews writes it later. Without running threads, or while stopping, the preview
    // is composed at once under the lock.
    if (running_ && !stopping_) {
      previewsDue_[card] = std::move(summary);
      Changed();
      return;
    }
    previewsComposed_ += ComposeCardPreviews(card);
    previewed_.insert(card);
  }
  std::string error;
  writer_.WriteSummary(card, summary, error);
}

// Asks both for cards with stored files and for cards of the job's actions, the same two sources
// FinishCards uses, so a card known from only one of them also holds back the job's success.
bool PrinterModel::HasPreviewsDueLocked(const Job& job) const {
  for (const auto& [card, summary] : previewsDue_) {
    if (job.cardFiles.count(card)) return true;
    for (const ActionRecord& a : job.record.actions)
      if (a.card == card) return true;
  }
  return false;
}

int PrinterModel::CardsStarted() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Counts card numbers handed out since construction, whether by a pick or by data without one,
  // so a card counts before it is printed.
  return cards_ - cardsBefore_;
}

}  // namespace emulator
