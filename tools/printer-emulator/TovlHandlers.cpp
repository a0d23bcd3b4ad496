/*
 * Carries each decoded SOAP request to the printer model and copies the model's answer into the
 * response record. The handler methods are thin: most name their operation and pass the typed
 * input to a shared template, so both generations run the same code with another flag and another
 * response type. A request passes through Open or OpenInput first, which journals it and may end
 * it with a fault; only on SOAP_OK is the operation carried out. Journal, scripted faults and
 * model are all reached through the SoapEngine, so the handlers keep nothing between requests. A
 * handler returns SOAP_OK or a fault code, and many refusals by the model travel as success =
 * false inside a normal answer.
 */
#include "TovlHandlers.h"

#include <ctime>
#include <utility>

#include "FaultModes.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "TovlRecords.h"

namespace emulator {

namespace t = tovlemu;

namespace {

// Names the operation, journals the request and applies a scripted fault. Returns SOAP_OK, or
// the fault to answer with.
int Open(SoapEngine& engine, struct soap* soap, bool secondGeneration, JournalEntry entry) {
  // A reference into the request's context: the operation name and journal id set here stay with
  // the request after Open returns.
  RequestInfo& info = RequestInfoOf(soap);
  info.operation = entry.operation;
  entry.frontEnd = info.frontEnd;
  entry.transaction = info.transaction;
  // Journalled before the checks below, so a request that ends in a fault from here on still
  // appears in the journal. The entry is moved away, which is why the rest of the function reads
  // info.operation and not entry.operation.
  info.journalId = engine.Log().Add(std::move(entry));
  const PrinterIdentity identity = engine.Model().Identity();
  // Each generation has its own switch: with answerTovl1 false, "TOVL:StartJob" gets the sender
  // fault while "TOVL2:StartJob" depends on speaksTovl2 alone.
  if (secondGeneration ? !identity.speaksTovl2 : !identity.answerTovl1)
    return soap_sender_fault(soap, "Unsupported operation", nullptr);
  // Asked for after the generation check, so a request of a generation the printer does not speak
  // never takes a scripted fault. A scripted value that is not a JSON string still causes the
  // fault, with the text "Printer error".
  if (auto fault = engine.Faults().Take("soapFault", info.operation)) {
    const std::string text = fault->is_string() ? fault->get<std::string>() : std::string("Printer error");
    // gSOAP keeps the pointer and sends the fault after this function has returned, when `text` is
    // gone, so the string is copied into the context's memory.
    return soap_receiver_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
  }
  // From here the caller must do the work of the operation and fill the response.
  return SOAP_OK;
}

// Fills only the name and the members. Front end and transaction are added by Open, parameters and
// attachments by the operations that have them.
JournalEntry Entry(const char* operation, nlohmann::json members) {
  JournalEntry e;
  e.operation = operation;
  e.members = std::move(members);
  return e;
}

// Open for an operation whose input must be there: a request without one is refused before it
// is journalled; `entry` makes the journal entry from the input.
template <class Input, class MakeEntry>
int OpenInput(SoapEngine& engine, struct soap* soap, bool secondGeneration, const Input* in, MakeEntry entry) {
  // This check is what lets callers use `in` without testing it again once OpenInput has returned
  // SOAP_OK.
  if (in == nullptr) return soap_sender_fault(soap, "Missing input", nullptr);
  // `entry` runs before Open decides, so whatever it stores in captured variables is set even when
  // the request is then refused.
  return Open(engine, soap, secondGeneration, entry(*in));
}

// Turns a refused start into a receiver fault; the client tells refusals apart by these texts, so
// they are part of the protocol. A kind without a case here counts as started, so a new kind of
// refusal needs its own case. The literals live as long as the program and need no soap_strdup.
int StartFault(struct soap* soap, const StartAnswer& answer) {
  switch (answer.kind) {
    case StartAnswer::JobIdInUse: return soap_receiver_fault(soap, "Job ID already in use", nullptr);
    case StartAnswer::BadJobId: return soap_receiver_fault(soap, "Bad Job ID", nullptr);
    case StartAnswer::BadHopper: return soap_receiver_fault(soap, "Invalid Hopper number", nullptr);
    default: return SOAP_OK;
  }
}

// Serves WaitForStatus2, 3 and 4, which share one response type. What differs between their inputs
// is left to StatusMembers (for the journal) and QueryOf (for the model), so a new input type must
// be accepted by both.
template <class Input>
int WaitForStatus2Of(SoapEngine& engine, struct soap* soap, const char* operation, Input* in,
                     t::TOVL2__WaitForStatus2Response& response) {
  // SOAP_OK is 0, so the condition holds for a fault only; it is returned at once and the model is
  // not queried. The other operations use the same form.
  if (int rc = OpenInput(engine, soap, true, in, [&](const Input& i) { return Entry(operation, StatusMembers(i)); }))
    return rc;
  // This call can block until there is news or the query's time is up. The options hash is read
  // after it, so that the answer carries the hash as it is at the end of the wait.
  StatusSnapshot s = engine.Model().WaitForStatus(QueryOf(*in));
  s.optionsHash = engine.Model().OptionsHash();
  t::TOVL2__WaitForStatus2Output& out = response.output;
  // A plain cast: the model's trigger numbers have to be those of the protocol's enumeration.
  out.trigger = static_cast<t::TOVL__StatusTrigger>(s.trigger);
  out.nextConditionMarker = s.nextConditionMarker;
  out.nextSettingMarker = s.nextSettingMarker;
  out.nextSensorMarker = s.nextSensorMarker;
  out.nextSupplyMarker = s.nextSupplyMarker;
  FillStatus2(soap, s, out.status);
  return SOAP_OK;
}

// The first generation's status query, which the second generation answers too (its own
// WaitForStatus carries the first generation's records): no settings, supplies without a marker.
int WaitForStatus1Of(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                     t::TOVL__WaitForStatusInput* in, t::TOVL__WaitForStatusOutput& out) {
  if (int rc = OpenInput(engine, soap, second, in, [operation](const t::TOVL__WaitForStatusInput& i) {
        // The journal gets the values as the client sent them, so maxSeconds appears here without
        // the limit applied below.
        return Entry(operation, {{"maxSeconds", i.maxSeconds},
                                 {"minMarker", i.minMarker},
                                 {"minSeverity", static_cast<int>(i.minSeverity)},
                                 {"client", i.client},
                                 {"jobId", i.jobId},
                                 {"jobHistory", i.jobHistory}});
      }))
    return rc;
  StatusQuery q;
  q.includeSettings = false;
  // A wait is limited to 60 seconds: 20 stays 20, 300 becomes 60. The comparison is made on
  // unsigned values before the cast, so a huge number such as 4294967295 also becomes 60 and not a
  // negative int.
  q.maxSeconds = static_cast<int>(std::min<unsigned>(in->maxSeconds, 60));
  q.minConditionMarker = in->minMarker;
  q.suppliesHaveMarker = false;
  q.minConditionSeverity = static_cast<int>(in->minSeverity);
  q.matchConditionClient = in->client;
  q.matchConditionJobId = in->jobId;
  q.jobHistory = in->jobHistory;
  StatusSnapshot s = engine.Model().WaitForStatus(q);
  s.optionsHash = engine.Model().OptionsHash();
  out.trigger = static_cast<t::TOVL__StatusTrigger>(s.trigger);
  // The only marker in this answer is the one for conditions; a client sends it back as minMarker
  // to be told of later conditions only.
  out.nextMarker = s.nextConditionMarker;
  FillStatus1(soap, s, out.status);
  return SOAP_OK;
}

// The journal members that identify a job, shared by the job control operations and
// CancelJobCustom so that their entries look alike.
nlohmann::json JobMembers(const std::string& client, unsigned jobId) { return {{"client", client}, {"jobId", jobId}}; }

// The operations that need only client and job id differ in the model method, which is passed as a
// member pointer. When the model returns false the answer is success = false and checkStatus =
// true, still with SOAP_OK: the client gets a normal response and not a fault.
template <class Input, class Output>
int JobControl(SoapEngine& engine, struct soap* soap, bool second, const char* operation, Input* in, Output& out,
               bool (PrinterModel::*call)(const std::string&, std::uint32_t)) {
  if (int rc = OpenInput(engine, soap, second, in,
                         [&](const Input& i) { return Entry(operation, JobMembers(i.client, i.jobId)); }))
    return rc;
  out.success = (engine.Model().*call)(in->client, in->jobId);
  out.checkStatus = !out.success;
  return SOAP_OK;
}

// The model can refuse an action in two ways: with a fault text, which becomes a sender fault, or
// with plain false, which becomes success = false and checkStatus = true.
template <class Output>
int SubmitActionOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                   t::TOVL__SubmitActionInput* in, Output& out) {
  if (int rc = OpenInput(engine, soap, second, in, [&](const t::TOVL__SubmitActionInput& i) {
        JournalEntry e =
            Entry(operation, {{"client", i.client}, {"jobId", i.jobId}, {"actionId", i.actionId}, {"type", i.type}});
        e.parameters = Parameters(i.parameter);
        return e;
      }))
    return rc;
  std::string fault;
  out.success =
      engine.Model().SubmitAction(in->client, in->jobId, in->actionId, in->type, Parameters(in->parameter), &fault);
  // Tested before checkStatus is set because a fault is sent in place of the response, whatever
  // `out` holds by then. The text is copied because `fault` is a local string.
  if (!fault.empty()) return soap_sender_fault(soap, soap_strdup(soap, fault.c_str()), nullptr);
  out.checkStatus = !out.success;
  return SOAP_OK;
}

// Passes one piece of an action's data to the model, with moreData telling it whether further
// pieces follow. The attachment is read inside the journal callback, the first place where `in` is
// known to be present; bytes, content type and read result come out through the captured
// variables.
template <class Output>
int SubmitDataOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                 t::TOVL__SubmitDataInput* in, Output& out) {
  std::string bytes;
  int read = SOAP_OK;
  std::string contentType;
  if (int fault = OpenInput(engine, soap, second, in, [&](const t::TOVL__SubmitDataInput& i) {
        // Must come before the attachment is journalled below, since the journal records
        // bytes.size(). A failure is only remembered here, as the callback has no way to return a
        // fault.
        read = AttachmentBytes(i.attachment, bytes);
        contentType = AttachmentContentType(i.attachment);
        JournalEntry e = Entry(operation, {{"client", i.client},
                                           {"jobId", i.jobId},
                                           {"actionId", i.actionId},
                                           {"dataId", i.dataId},
                                           {"moreData", i.moreData}});
        e.parameters = Parameters(i.parameter);
        // gSOAP sets the union selector to 0 when no alternative was sent, so a request without an
        // attachment gets no attachment entry, while an empty attachment gets one of size 0.
        if (i.attachment.__union_Attachment != 0) e.attachments.emplace_back(contentType, bytes.size());
        return e;
      }))
    return fault;
  // Checked after Open, so a request with an unreadable attachment is journalled too, and a
  // generation or scripted fault takes precedence over this one. The model never sees the partial
  // data.
  if (read != SOAP_OK) return soap_sender_fault(soap, "Unsupported attachment", nullptr);
  out.success = engine.Model().SubmitData(in->client, in->jobId, in->actionId, in->dataId, contentType, bytes,
                                          Parameters(in->parameter), in->moreData);
  out.checkStatus = !out.success;
  return SOAP_OK;
}

// Parameters, content type and data are copied into the answer whether or not the model reports
// success, so a client has to look at success first.
template <class Output>
int RetrieveDataOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                   t::TOVL__RetrieveDataInput* in, Output& out) {
  if (int rc = OpenInput(engine, soap, second, in, [&](const t::TOVL__RetrieveDataInput& i) {
        JournalEntry e = Entry(operation, {{"client", i.client}, {"jobId", i.jobId}, {"actionId", i.actionId}});
        e.parameters = Parameters(i.parameter);
        return e;
      }))
    return rc;
  const RetrievedData data = engine.Model().RetrieveData(in->client, in->jobId, in->actionId);
  out.success = data.success;
  // Not derived from success as in the other job operations: a failed retrieval does not ask the
  // client to check the status.
  out.checkStatus = false;
  out.parameter = MakeParameters(soap, data.parameters);
  SetInlineAttachment(soap, out.attachment, data.contentType, data.data);
  return SOAP_OK;
}

// Uses Open and not OpenInput because discovery works without an input; the callers turn a missing
// one into includeActions = false before they come here.
template <class Output>
int DiscoverOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation, bool includeActions,
               Output& out) {
  if (int rc = Open(engine, soap, second, Entry(operation, {{"includeActions", includeActions}}))) return rc;
  FillDiscovery(soap, engine.Model().Identity(), includeActions, out);
  return SOAP_OK;
}

// Every StartJob form: journals the request with its members, starts the job on the model (on a
// given input hopper, or -1 for the printer's choice; with the request's idle limit, 600 seconds
// for the forms without one) and answers a refusal with its fault text.
template <class Input>
int StartJobOf(SoapEngine& engine, struct soap* soap, const char* operation, bool second, const Input* in,
               nlohmann::json (*members)(const Input&), int inputHopper, StartAnswer& answer,
               std::uint32_t maxSecondsIdle = 600) {
  if (int rc = OpenInput(engine, soap, second, in, [&](const Input& i) { return Entry(operation, members(i)); }))
    return rc;
  // `answer` is written on a refusal as well, so callers must return on a non-zero result before
  // they copy it into a response.
  answer =
      engine.Model().StartJob(in->client, in->jobId, in->settingsGroup, in->exceptionJob, inputHopper, maxSecondsIdle);
  return StartFault(soap, answer);
}

// Works for every start input with these four fields; the longer forms build on it, so the common
// members keep the same names in each journal entry.
template <class Input>
nlohmann::json StartMembers(const Input& in) {
  return {{"client", in.client},
          {"jobId", in.jobId},
          {"settingsGroup", in.settingsGroup},
          {"exceptionJob", in.exceptionJob}};
}

// For inputs that also carry the restart and idle fields; StartJob3 uses it directly and StartJob4
// through StartJob4Members.
template <class Input>
nlohmann::json RestartableStartMembers(const Input& in) {
  nlohmann::json m = StartMembers(in);
  m["allowRestart"] = in.allowRestart;
  m["maxSecondsIdle"] = in.maxSecondsIdle;
  return m;
}

nlohmann::json StartJob4Members(const t::TOVL2__StartJob4Input& in) {
  nlohmann::json m = RestartableStartMembers(in);
  m["inputHopper"] = static_cast<int>(in.inputHopper);
  // Only the number of context settings is journalled, not their contents.
  m["jobContextSettings"] = in.jobContextSettings.size();
  return m;
}

// StartJob (both generations) and StartJob2 answer in the same form.
template <class Input, class Output>
int StartJob1Of(SoapEngine& engine, struct soap* soap, bool second, const char* operation, Input* in, Output& out) {
  StartAnswer a;
  // -1 leaves the hopper to the printer, and the idle limit stays at the default of 600 seconds.
  if (int rc = StartJobOf<Input>(engine, soap, operation, second, in, StartMembers<Input>, -1, a)) return rc;
  FillStart(a, out);
  return SOAP_OK;
}

// Keeps three cases apart: an element that was not sent gives JSON null, an empty one "(empty)",
// any other "(given)".
nlohmann::json PasswordMember(const std::string* password) {
  // The journal shows whether the element was sent, never the password itself.
  if (password == nullptr) return nullptr;
  return password->empty() ? "(empty)" : "(given)";
}

// Shared by SetJobQueueState and SetLockState, whose inputs have the same three fields.
template <class Input>
nlohmann::json StateChangeMembers(const Input& in) {
  return {{"currentPassword", PasswordMember(in.currentPassword)},
          {"nextPassword", PasswordMember(in.nextPassword)},
          {"state", static_cast<int>(in.state)}};
}

}  // namespace

// ---- Second generation ----

int Tovl2Handler::StartJob(t::TOVL__StartJobInput* in, t::TOVL2__StartJobResponse& r) {
  // The input is the first generation's record; only the response type differs, and StartJob1Of
  // deduces it from r.output.
  return StartJob1Of(engine_, soap, true, "TOVL2:StartJob", in, r.output);
}

int Tovl2Handler::StartJob2(t::TOVL2__StartJob2Input* in, t::TOVL2__StartJob2Response& r) {
  return StartJob1Of(engine_, soap, true, "TOVL2:StartJob2", in, r.output);
}

int Tovl2Handler::StartJob3(t::TOVL2__StartJob2Input* in, t::TOVL2__StartJob3Response& r) {
  StartAnswer a;
  // The arguments are evaluated before StartJobOf can refuse a missing input, so `in` has to be
  // tested here. The 600 only fills the argument in that case: the request then ends with "Missing
  // input" and no job is started.
  if (int rc = StartJobOf<t::TOVL2__StartJob2Input>(engine_, soap, "TOVL2:StartJob3", true, in,
                                                    RestartableStartMembers<t::TOVL2__StartJob2Input>, -1, a,
                                                    in != nullptr ? in->maxSecondsIdle : 600))
    return rc;
  FillStart3(a, r.output);
  return SOAP_OK;
}

int Tovl2Handler::StartJob4(t::TOVL2__StartJob4Input* in, t::TOVL2__StartJob3Response& r) {
  StartAnswer a;
  // The hopper goes to the model as the number of its enumeration value, and the model judges
  // whether the printer has it. As in StartJob3, the values for a null `in` never reach the model.
  if (int rc = StartJobOf<t::TOVL2__StartJob4Input>(engine_, soap, "TOVL2:StartJob4", true, in, StartJob4Members,
                                                    in != nullptr ? static_cast<int>(in->inputHopper) : -1, a,
                                                    in != nullptr ? in->maxSecondsIdle : 600))
    return rc;
  FillStart3(a, r.output);
  return SOAP_OK;
}

int Tovl2Handler::EndJob(t::TOVL__EndJobInput* in, t::TOVL2__EndJobResponse& r) {
  return JobControl(engine_, soap, true, "TOVL2:EndJob", in, r.output, &PrinterModel::EndJob);
}

int Tovl2Handler::CancelJob(t::TOVL__CancelJobInput* in, t::TOVL2__CancelJobResponse& r) {
  return JobControl(engine_, soap, true, "TOVL2:CancelJob", in, r.output, &PrinterModel::CancelJob);
}

// Does not go through JobControl because it journals the request's parameters and leaves
// checkStatus false even when the cancel fails. The parameters go to the journal only; the model
// gets the same CancelJob call as for the plain operation.
int Tovl2Handler::CancelJobCustom(t::TOVL2__CancelJobCustomInput* in, t::TOVL2__CancelJobResponse& r) {
  if (int rc = OpenInput(engine_, soap, true, in, [](const t::TOVL2__CancelJobCustomInput& i) {
        JournalEntry e = Entry("TOVL2:CancelJobCustom", JobMembers(i.client, i.jobId));
        e.parameters = Parameters(i.parameter);
        return e;
      }))
    return rc;
  r.output.success = engine_.Model().CancelJob(in->client, in->jobId);
  r.output.checkStatus = false;
  return SOAP_OK;
}

int Tovl2Handler::ResumeJob(t::TOVL__ResumeJobInput* in, t::TOVL2__ResumeJobResponse& r) {
  return JobControl(engine_, soap, true, "TOVL2:ResumeJob", in, r.output, &PrinterModel::ResumeJob);
}

int Tovl2Handler::RestartJob(t::TOVL__RestartJobInput* in, t::TOVL2__RestartJobResponse& r) {
  return JobControl(engine_, soap, true, "TOVL2:RestartJob", in, r.output, &PrinterModel::RestartJob);
}

int Tovl2Handler::SubmitAction(t::TOVL__SubmitActionInput* in, t::TOVL2__SubmitActionResponse& r) {
  return SubmitActionOf(engine_, soap, true, "TOVL2:SubmitAction", in, r.output);
}

int Tovl2Handler::SubmitData(t::TOVL__SubmitDataInput* in, t::TOVL2__SubmitDataResponse& r) {
  return SubmitDataOf(engine_, soap, true, "TOVL2:SubmitData", in, r.output);
}

int Tovl2Handler::RetrieveData(t::TOVL__RetrieveDataInput* in, t::TOVL2__RetrieveDataResponse& r) {
  return RetrieveDataOf(engine_, soap, true, "TOVL2:RetrieveData", in, r.output);
}

int Tovl2Handler::WaitForStatus(t::TOVL__WaitForStatusInput* in, t::TOVL2__WaitForStatusResponse& r) {
  return WaitForStatus1Of(engine_, soap, true, "TOVL2:WaitForStatus", in, r.output);
}

int Tovl2Handler::WaitForStatus2(t::TOVL2__WaitForStatus2Input* in, t::TOVL2__WaitForStatus2Response& r) {
  return WaitForStatus2Of(engine_, soap, "TOVL2:WaitForStatus2", in, r);
}

int Tovl2Handler::WaitForStatus3(t::TOVL2__WaitForStatus3Input* in, t::TOVL2__WaitForStatus2Response& r) {
  return WaitForStatus2Of(engine_, soap, "TOVL2:WaitForStatus3", in, r);
}

int Tovl2Handler::WaitForStatus4(t::TOVL2__WaitForStatus4Input* in, t::TOVL2__WaitForStatus2Response& r) {
  return WaitForStatus2Of(engine_, soap, "TOVL2:WaitForStatus4", in, r);
}

int Tovl2Handler::DiscoverPrinter(t::TOVL__DiscoverPrinterInput* in, t::TOVL2__DiscoverPrinterResponse& r) {
  // A missing input is accepted and means discovery without actions.
  return DiscoverOf(engine_, soap, true, "TOVL2:DiscoverPrinter", in != nullptr && in->includeActions, r.output);
}

int Tovl2Handler::DiscoverPrinter2(t::TOVL2__DiscoverPrinter2Input* in, t::TOVL2__DiscoverPrinter2Response& r) {
  if (int rc = DiscoverOf(engine_, soap, true, "TOVL2:DiscoverPrinter2", in != nullptr && in->includeActions, r.output))
    return rc;
  // Set here because DiscoverOf also serves responses without this field.
  r.output.optionsHash = engine_.Model().OptionsHash();
  return SOAP_OK;
}

int Tovl2Handler::ExchangeMessage(t::TOVL2__ExchangeMessageInput* in, t::TOVL2__ExchangeMessageResponse& r) {
  std::string data;
  if (int rc = OpenInput(engine_, soap, true, in, [&data](const t::TOVL2__ExchangeMessageInput& i) {
        // Decoded once inside the callback, then used twice: its size for the journal, its
        // contents for the model.
        data = MessageBytes(i.data);
        JournalEntry e =
            Entry("TOVL2:ExchangeMessage", {{"tunnel", i.tunnel}, {"type", i.type}, {"maxSeconds", i.maxSeconds}});
        e.parameters = Parameters(i.parameter);
        // Depends on the element being there and not on its size, so an empty message is
        // journalled as an attachment of 0 bytes.
        if (i.data != nullptr) e.attachments.emplace_back(i.data->xmime5__contentType, data.size());
        return e;
      }))
    return rc;
  FillMessage(soap, engine_.Model().ExchangeMessage(in->tunnel, in->type, data), r.output);
  return SOAP_OK;
}

int Tovl2Handler::ResumeMessage(t::TOVL2__ResumeMessageInput* in, t::TOVL2__ResumeMessageResponse& r) {
  if (int rc = OpenInput(engine_, soap, true, in, [](const t::TOVL2__ResumeMessageInput& i) {
        return Entry("TOVL2:ResumeMessage", {{"tunnel", i.tunnel}, {"maxSeconds", i.maxSeconds}});
      }))
    return rc;
  FillMessage(soap, engine_.Model().ResumeMessage(in->tunnel), r.output);
  return SOAP_OK;
}

int Tovl2Handler::SetJobQueueState(t::TOVL2__SetJobQueueStateInput* in, t::TOVL2__SetJobQueueStateResponse& r) {
  if (int rc = OpenInput(engine_, soap, true, in, [](const t::TOVL2__SetJobQueueStateInput& i) {
        return Entry("TOVL2:SetJobQueueState", StateChangeMembers(i));
      }))
    return rc;
  // The passwords are passed on as pointers, so the model can tell one that was not sent (null)
  // from an empty one.
  r.output.success =
      engine_.Model().SetJobQueueState(static_cast<int>(in->state), in->currentPassword, in->nextPassword);
  return SOAP_OK;
}

int Tovl2Handler::SetLockState(t::TOVL2__SetLockStateInput* in, t::TOVL2__SetLockStateResponse& r) {
  if (int rc = OpenInput(engine_, soap, true, in, [](const t::TOVL2__SetLockStateInput& i) {
        return Entry("TOVL2:SetLockState", StateChangeMembers(i));
      }))
    return rc;
  // The answer is a result code and not a success flag; the model's numbers must match the
  // protocol's enumeration because they are only cast.
  r.output.result = static_cast<t::TOVL2__LockResult>(
      engine_.Model().SetLockState(static_cast<int>(in->state), in->currentPassword, in->nextPassword));
  return SOAP_OK;
}

int Tovl2Handler::SetPowerState(t::TOVL2__SetPowerStateInput* in, t::TOVL2__SetPowerStateResponse& r) {
  if (int rc = OpenInput(engine_, soap, true, in, [](const t::TOVL2__SetPowerStateInput& i) {
        return Entry("TOVL2:SetPowerState", {{"state", static_cast<int>(i.state)}});
      }))
    return rc;
  r.output.success = engine_.Model().SetPowerState(static_cast<int>(in->state));
  return SOAP_OK;
}

int Tovl2Handler::RetrieveLog(t::TOVL2__RetrieveLogInput* in, t::TOVL2__RetrieveLogResponse& r) {
  if (int rc = Open(engine_, soap, true, Entry("TOVL2:RetrieveLog", {{"resetLog", in != nullptr && in->resetLog}})))
    return rc;
  // The log is one line made from the model's count: after 3 started cards it reads "Printer log:
  // 3 cards since power-on."
  r.output.log = "Printer log: " + std::to_string(engine_.Model().CardsStarted()) + " cards since power-on.\n";
  return SOAP_OK;
}

// With a time in the request the answer repeats that time; without one it is the host's current
// time. The time sent is not kept, so a later query gives the host's clock again.
int Tovl2Handler::GetSetDateTime(t::TOVL2__GetSetDateTimeInput* in, t::TOVL2__GetSetDateTimeResponse& r) {
  const bool set = in != nullptr && in->dateTime != nullptr;
  // Both branches are made JSON values explicitly because the conditional operator needs one
  // common type; null in the journal means that the request only asked for the time.
  const nlohmann::json dateTime = set ? nlohmann::json(static_cast<long long>(*in->dateTime)) : nlohmann::json(nullptr);
  if (int rc = Open(engine_, soap, true, Entry("TOVL2:GetSetDateTime", {{"dateTime", dateTime}}))) return rc;
  r.output.dateTime = set ? *in->dateTime : std::time(nullptr);
  return SOAP_OK;
}

int Tovl2Handler::RetrieveInfo(t::TOVL2__RetrieveInfoInput* in, t::TOVL2__RetrieveInfoResponse& r) {
  if (int rc = OpenInput(engine_, soap, true, in, [](const t::TOVL2__RetrieveInfoInput& i) {
        return Entry("TOVL2:RetrieveInfo",
                     {{"client", i.client}, {"jobId", i.jobId}, {"code", i.code}, {"infoType", i.infoType}});
      }))
    return rc;
  // Only the info type "ServiceCode" is looked up. Another type, or a code without information,
  // gives success = false and an empty text with SOAP_OK, not a fault.
  const std::optional<std::string> info =
      in->infoType == "ServiceCode" ? engine_.Model().ServiceCodeInfo(in->code) : std::nullopt;
  r.output.success = info.has_value();
  r.output.info = info.value_or(std::string());
  return SOAP_OK;
}

// ---- First generation ----

int Tovl1Handler::StartJob(t::TOVL__StartJobInput* in, t::TOVL__StartJobResponse& r) {
  // The first generation passes false, so Open checks answerTovl1 and not speaksTovl2. Apart from
  // that flag, the journal name and the response type, this and the methods below do the same as
  // their namesakes above.
  return StartJob1Of(engine_, soap, false, "TOVL:StartJob", in, r.output);
}

int Tovl1Handler::EndJob(t::TOVL__EndJobInput* in, t::TOVL__EndJobResponse& r) {
  return JobControl(engine_, soap, false, "TOVL:EndJob", in, r.output, &PrinterModel::EndJob);
}

int Tovl1Handler::CancelJob(t::TOVL__CancelJobInput* in, t::TOVL__CancelJobResponse& r) {
  return JobControl(engine_, soap, false, "TOVL:CancelJob", in, r.output, &PrinterModel::CancelJob);
}

int Tovl1Handler::ResumeJob(t::TOVL__ResumeJobInput* in, t::TOVL__ResumeJobResponse& r) {
  return JobControl(engine_, soap, false, "TOVL:ResumeJob", in, r.output, &PrinterModel::ResumeJob);
}

int Tovl1Handler::RestartJob(t::TOVL__RestartJobInput* in, t::TOVL__RestartJobResponse& r) {
  return JobControl(engine_, soap, false, "TOVL:RestartJob", in, r.output, &PrinterModel::RestartJob);
}

int Tovl1Handler::SubmitAction(t::TOVL__SubmitActionInput* in, t::TOVL__SubmitActionResponse& r) {
  return SubmitActionOf(engine_, soap, false, "TOVL:SubmitAction", in, r.output);
}

int Tovl1Handler::SubmitData(t::TOVL__SubmitDataInput* in, t::TOVL__SubmitDataResponse& r) {
  return SubmitDataOf(engine_, soap, false, "TOVL:SubmitData", in, r.output);
}

int Tovl1Handler::RetrieveData(t::TOVL__RetrieveDataInput* in, t::TOVL__RetrieveDataResponse& r) {
  return RetrieveDataOf(engine_, soap, false, "TOVL:RetrieveData", in, r.output);
}

int Tovl1Handler::WaitForStatus(t::TOVL__WaitForStatusInput* in, t::TOVL__WaitForStatusResponse& r) {
  return WaitForStatus1Of(engine_, soap, false, "TOVL:WaitForStatus", in, r.output);
}

int Tovl1Handler::DiscoverPrinter(t::TOVL__DiscoverPrinterInput* in, t::TOVL__DiscoverPrinterResponse& r) {
  return DiscoverOf(engine_, soap, false, "TOVL:DiscoverPrinter", in != nullptr && in->includeActions, r.output);
}

}  // namespace emulator
