// The printer itself: identity, supplies, counters, hoppers, power, queue and lock states,
// conditions with their markers, and the job queue in which each job's actions move through their
// states as the card is printed (one action at a time, each taking the scenario's time). Every
// front end and the control interface work on one model; all members are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CardOutputWriter.h"
#include "PrinterState.h"
#include "Scenario.h"

namespace emulator {

// Results of SetLockState, as the protocol numbers them.
enum LockResultValue : int {
  kLockNotInstalled = 0,
  kLockPasswordProblem = 1,
  kLockPrinterIsBusy = 2,
  kLockCoverStillOpen = 3,
  kLockHardwareFailure = 4,
  kLockStateSuccess = 5,
};

// The Notice events of a printer that reports completion.
enum CompletionEvent : std::uint32_t {
  kEventJobSucceeded = 0,
  kEventJobFailed = 1,
  kEventJobCancelled = 2,
  kEventActionCompleted = 4,
  kEventParked = 6,
  kEventDispensed = 11,
};

struct StartAnswer {
  enum Kind { Started, Refused, JobIdInUse, BadJobId, BadHopper } kind = Started;
  std::uint32_t millisecondsToWait = 0;
  int printerState = 0, powerState = 0, jobQueueState = 0, lockState = 0;
  std::uint32_t optionsHash = 0, settingsHash = 0;
};

struct RetrievedData {
  bool success = false;
  NameValueList parameters;
  std::string data;
  std::string contentType;
};

struct MessageAnswer {
  int result = 0;  // Ignored 0, Requested 1, Responded 2
  NameValueList parameters;
  std::string data;
};

// The condition the printer raises when it ends a job that waited longer than its maxSecondsIdle
// for its client's next request (an open job whose client went away): severity Warning, not
// primary (the printer goes on with the next job), tied to the job's client and id. The job ends
// as failed; its unfinished actions are aborted and a card it had picked is rejected, never
// ejected as printed. The condition is resolved when the same client starts its next job.
inline constexpr std::uint32_t kJobIdleConditionCode = 199;

// What a stripe read (MagStripeRead, MagStripeModuleRead) hands back through RetrieveData, as the
// printer writes it: a magnetic-stripe document whose root is the qualified element
// "TOVLMagStripe:MagStripe" of the namespace "urn:tovl:magstripe:2010-01-19", with one unqualified
// "track" per track the card carries, its "number" attribute and its data as it was encoded
// ("base64Data" or "stringData"). `encoded` are the stripe documents encoded on the card so far,
// in order (a later one's track replaces an earlier one's of the same number); a card nothing was
// encoded on reads no track. A document that is not well-formed XML encodes nothing.
std::string MagStripeReadAnswer(const std::vector<std::string>& encoded);

class PrinterModel {
 public:
  PrinterModel(Scenario scenario, std::string outputFolder);
  ~PrinterModel();
  PrinterModel(const PrinterModel&) = delete;
  PrinterModel& operator=(const PrinterModel&) = delete;

  // Starts and stops the thread that moves actions along and plays timed events, and the one that
  // composes the previews of finished cards. Stop also wakes every waiting status request.
  void Start();
  void Stop();

  PrinterIdentity Identity() const;
  std::uint32_t OptionsHash() const;
  const std::string& OutputFolder() const { return writer_.Folder(); }

  // Jobs. An empty client with job id 0 addresses every job (cancel, resume).
  StartAnswer StartJob(const std::string& client, std::uint32_t jobId, const std::string& settingsGroup,
                       bool exceptionJob, int inputHopper /* -1: not given */, std::uint32_t maxSecondsIdle = 600);
  bool EndJob(const std::string& client, std::uint32_t jobId);
  bool CancelJob(const std::string& client, std::uint32_t jobId);
  bool ResumeJob(const std::string& client, std::uint32_t jobId);
  bool RestartJob(const std::string& client, std::uint32_t jobId);
  // A refusal the client must see as a fault (an action id the job used before) sets fault to
  // its text; other refusals answer success false.
  bool SubmitAction(const std::string& client, std::uint32_t jobId, std::uint32_t actionId, const std::string& type,
                    const NameValueList& parameters, std::string* fault = nullptr);
  // moreData: another item for the same action follows, and the action waits for it.
  bool SubmitData(const std::string& client, std::uint32_t jobId, std::uint32_t actionId, std::uint32_t dataId,
                  const std::string& contentType, const std::string& bytes, const NameValueList& parameters = {},
                  bool moreData = false);
  RetrievedData RetrieveData(const std::string& client, std::uint32_t jobId, std::uint32_t actionId);
  std::optional<std::string> ServiceCodeInfo(std::uint32_t code) const;

  // Status: answers at once when something the query follows is new, else waits up to
  // maxSeconds (at most 60) for it; cancel (when set) ends the wait early. The job list is new to
  // a client when it changed since that client's last answer that carried it.
  StatusSnapshot WaitForStatus(const StatusQuery& query, const std::atomic<bool>* cancel = nullptr);

  // Device operations.
  bool SetPowerState(int state);
  int SetLockState(int state, const std::string* currentPassword, const std::string* nextPassword);
  bool SetJobQueueState(int state, const std::string* currentPassword, const std::string* nextPassword);
  MessageAnswer ExchangeMessage(const std::string& tunnel, const std::string& type, const std::string& data);
  MessageAnswer ResumeMessage(const std::string& tunnel);

  // Control.
  std::uint32_t RaiseCondition(ConditionRecord condition);
  bool ResolveCondition(std::uint32_t code);
  bool UpdateSupply(int index, const nlohmann::json& changes, std::string& error);
  // The cause of a card event was put right (a ribbon replaced): the events that raise that
  // condition no longer fire, and the supplies they emptied are full again. False when no event
  // raises it.
  bool PutRight(std::uint32_t conditionCode);
  bool UpdateStates(const nlohmann::json& changes, std::string& error);
  void RefuseAction(const std::string& type, int times);
  void SetBusy(int times, std::uint32_t millisecondsToWait);
  void SetMessageScript(int requestedBeforeResponse, std::string responseData);
  // RetrieveData of a completed action of this type answers `data` in place of the printer's own.
  void ScriptRetrieveData(const std::string& actionType, std::string data, std::string contentType = "text/plain");
  // Holds a status request at most this many seconds (-1: as long as it asks).
  void SetHoldCap(int seconds);
  // A printer restart: the markers start again from small numbers.
  void RestartMarkers();
  // The number of job changes so far (a job queued or ended, an action moved on, a card
  // finished), and a wait until it is no longer `seen`: false when timeoutMs passed first or
  // the printer stops. A program that embeds the printer follows its cards so.
  std::uint64_t JobChangeCount() const;
  bool WaitForJobChange(std::uint64_t seen, std::uint32_t timeoutMs);
  // Card sides whose preview.png was composed (each side of a finished card once).
  std::uint64_t PreviewsComposed() const;
  // Cards begun since the printer started (their numbers follow those already in the output folder).
  int CardsStarted() const;
  nlohmann::json ToJson() const;

 private:
  struct Job {
    JobRecord record;
    int submitCard = 0;  // the card that newly submitted actions work on
    std::chrono::steady_clock::time_point activeSince;
    // Since when the job waits for its client: its last request, or the end of its last action.
    std::chrono::steady_clock::time_point idleSince;
    std::uint32_t blockingCode = 0;
    // The end of its last action wrote its cards' final summaries.
    bool cardsFinished = false;
    // Its client was answered a job list that showed it finished.
    bool endTold = false;
    std::map<int, nlohmann::json> cardFiles;           // by card number
    std::map<std::uint32_t, RetrievedData> responses;  // by action id
    std::map<int, std::vector<std::string>> encodedStripes;  // by card number: the stripe documents encoded
  };
  // A retransfer printer prints a side's panels on its film and transfers the film to the page
  // its Retransfer action names: the panels of the card not yet under a side go under that side.
  void FilePanelsUnderTransferredSide(Job& job, int card, const std::string& side);

  void Run();
  void Tick(std::chrono::steady_clock::time_point now);
  void StartAction(Job& job, ActionRecord& action);
  void CompleteAction(Job& job, ActionRecord& action);
  void WriteCardSummary(Job& job, int card, bool finished);
  void FinishCards(Job& job);
  // The composing thread: composes the previews of the cards that finished and writes their
  // summaries, with the model unlocked while it composes.
  void ComposePreviews();
  void ComposeDuePreviews(std::unique_lock<std::mutex>& guard);
  // The sides of a card whose preview was written.
  std::uint64_t ComposeCardPreviews(int card) const;
  bool HasPreviewsDueLocked(const Job& job) const;
  // Ends the jobs that waited for their client past their idle limit.
  void EndIdleJobs(std::chrono::steady_clock::time_point now);
  void Changed();
  std::uint32_t NextConditionMarkerLocked();
  std::uint32_t RaiseLocked(ConditionRecord condition);
  bool ResolveLocked(std::uint32_t code);
  void CountLocked(const std::string& name);
  // With the scenario's completion events: a Notice condition (code, the job, the action).
  void RaiseEventLocked(std::uint32_t code, const JobRecord& job, std::uint32_t actionId);
  Job* FindJob(const std::string& client, std::uint32_t jobId);
  bool Matches(const Job& job, const std::string& client, std::uint32_t jobId) const;
  bool HasNewsLocked(const StatusQuery& query, std::uint64_t jobChangesSeen, std::uint64_t stateChangesSeen) const;
  StatusSnapshot SnapshotLocked(const StatusQuery& query) const;
  std::uint32_t SettingsHashLocked() const;
  bool IsBusyLocked() const;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  Scenario scenario_;
  CardOutputWriter writer_;
  std::deque<Job> jobs_;
  std::vector<ConditionRecord> conditions_;
  std::vector<CounterRecord> counters_;
  std::uint32_t conditionMarker_ = 0;
  std::uint32_t supplyMarker_ = 1;
  std::uint64_t jobChanges_ = 0;
  std::uint64_t stateChanges_ = 0;
  // By client (the status request's condition client): the job changes it was last told of.
  std::map<std::string, std::uint64_t> jobsTold_;
  int cards_ = 0;        // the number of the last card begun
  int cardsBefore_ = 0;  // cards the output folder held when the printer started
  int busyTimes_ = 0;
  std::uint32_t busyWait_ = 0;
  std::map<std::string, int> refusedActions_;
  std::string password_;
  int messageRequestedBeforeResponse_ = 0;
  int messageRequestedLeft_ = 0;
  std::string messageResponse_ = "9000";
  std::vector<bool> eventDone_;
  std::map<std::string, RetrievedData> retrieveScript_;  // by action type
  int holdCap_ = -1;
  // Finished cards whose previews are still to be composed, with the summary to write after them;
  // the cards whose previews are written.
  std::map<int, nlohmann::json> previewsDue_;
  std::set<int> previewed_;
  std::uint64_t previewsComposed_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::thread composer_;
};

}  // namespace emulator
