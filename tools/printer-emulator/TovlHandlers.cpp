#include "TovlHandlers.h"

#include <ctime>

#include "FaultModes.h"
#include "Journal.h"
#include "PrinterModel.h"

namespace emulator {

namespace t = tovlemu;

namespace {

RequestInfo& Info(struct soap* soap)
{
    return *static_cast<RequestInfo*>(soap->user);
}

NameValueList Parameters(const std::vector<t::TOVL__Parameter*>& list)
{
    NameValueList pairs;
    for (const t::TOVL__Parameter* p : list)
        if (p != nullptr)
            pairs.emplace_back(p->name, p->value);
    return pairs;
}

std::vector<t::TOVL__Parameter*> MakeParameters(struct soap* soap, const NameValueList& pairs)
{
    std::vector<t::TOVL__Parameter*> list;
    for (const auto& [name, value] : pairs) {
        t::TOVL__Parameter* p = t::soap_new_TOVL__Parameter(soap);
        p->name = name;
        p->value = value;
        list.push_back(p);
    }
    return list;
}

// The bytes of a received attachment: the MTOM and inline alternatives carry them; an encrypted
// one is refused (this printer holds no keys).
int AttachmentBytes(const t::TOVL__Attachment& a, std::string& bytes)
{
    const unsigned char* ptr = nullptr;
    int size = 0;
    switch (a.__union_Attachment) {
    case 0:
        return SOAP_OK;
    case SOAP_UNION_tovlemu__TOVL__union_Attachment_xop__Include:
        ptr = a.union_Attachment.xop__Include.__ptr;
        size = a.union_Attachment.xop__Include.__size;
        break;
    case SOAP_UNION_tovlemu__TOVL__union_Attachment_base64:
        ptr = a.union_Attachment.base64.__ptr;
        size = a.union_Attachment.base64.__size;
        break;
    default:
        return SOAP_TYPE;
    }
    if (size < 0 || (size > 0 && ptr == nullptr))
        return SOAP_LENGTH;
    bytes.assign(reinterpret_cast<const char*>(ptr), static_cast<std::size_t>(size));
    return SOAP_OK;
}

void SetInlineAttachment(struct soap* soap, t::TOVL__Attachment& a, const std::string& contentType,
                         const std::string& bytes)
{
    if (bytes.empty())
        return;
    auto* data = static_cast<unsigned char*>(soap_malloc(soap, bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    a.__union_Attachment = SOAP_UNION_tovlemu__TOVL__union_Attachment_base64;
    a.union_Attachment.base64.__ptr = data;
    a.union_Attachment.base64.__size = static_cast<int>(bytes.size());
    a.xmime5__contentType = contentType;
}

std::string AttachmentContentType(const t::TOVL__Attachment& a)
{
    if (!a.xmime5__contentType.empty())
        return a.xmime5__contentType;
    if (a.__union_Attachment == SOAP_UNION_tovlemu__TOVL__union_Attachment_xop__Include &&
        a.union_Attachment.xop__Include.type != nullptr)
        return a.union_Attachment.xop__Include.type;
    return {};
}

// Names the operation, journals the request and applies a scripted fault. Returns SOAP_OK, or
// the fault to answer with.
int Open(SoapEngine& engine, struct soap* soap, bool secondGeneration, JournalEntry entry)
{
    RequestInfo& info = Info(soap);
    info.operation = entry.operation;
    entry.frontEnd = info.frontEnd;
    entry.transaction = info.transaction;
    engine.Log().Add(std::move(entry));
    const PrinterIdentity identity = engine.Model().Identity();
    if (secondGeneration ? !identity.speaksTovl2 : !identity.answerTovl1)
        return soap_sender_fault(soap, "Unsupported operation", nullptr);
    if (auto fault = engine.Faults().Take("soapFault", info.operation)) {
        const std::string text = fault->is_string() ? fault->get<std::string>() : std::string("Printer error");
        return soap_receiver_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
    }
    return SOAP_OK;
}

JournalEntry Entry(const char* operation, nlohmann::json members)
{
    JournalEntry e;
    e.operation = operation;
    e.members = std::move(members);
    return e;
}

int StartFault(struct soap* soap, const StartAnswer& answer)
{
    switch (answer.kind) {
    case StartAnswer::JobIdInUse:
        return soap_receiver_fault(soap, "Job ID already in use", nullptr);
    case StartAnswer::BadJobId:
        return soap_receiver_fault(soap, "Bad Job ID", nullptr);
    case StartAnswer::BadHopper:
        return soap_receiver_fault(soap, "Invalid Hopper number", nullptr);
    default:
        return SOAP_OK;
    }
}

template <class Output>
void FillDiscovery(struct soap* soap, const PrinterIdentity& id, bool includeActions, Output& out)
{
    if (includeActions)
        for (const ActionDescription& action : id.actions) {
            t::TOVL__ActionInfo* info = t::soap_new_TOVL__ActionInfo(soap);
            info->name = action.name;
            for (const std::string& name : action.parameterNames) {
                t::TOVL__ParameterInfo* p = t::soap_new_TOVL__ParameterInfo(soap);
                p->name = name;
                p->valueType = t::TOVL__ParameterValueType__String;
                info->parameter.push_back(p);
            }
            out.action.push_back(info);
        }
    for (const std::string& name : id.options) {
        t::TOVL__Option* o = t::soap_new_TOVL__Option(soap);
        o->name = name;
        out.option.push_back(o);
    }
    for (const auto& [name, value] : id.serializations) {
        t::TOVL__Serialization* s = t::soap_new_TOVL__Serialization(soap);
        s->name = name;
        s->value = value;
        out.serialization.push_back(s);
    }
    for (const auto& [name, value] : id.versions) {
        t::TOVL__Version* v = t::soap_new_TOVL__Version(soap);
        v->name = name;
        v->value = value;
        out.version.push_back(v);
    }
    out.manufacturer = id.manufacturer;
    out.model = id.model;
    out.agencyModel = id.agencyModel;
}

t::TOVL__SupplyStatus* MakeSupply(struct soap* soap, const SupplyRecord& s)
{
    t::TOVL__SupplyStatus* r = t::soap_new_TOVL__SupplyStatus(soap);
    r->installed = s.installed;
    r->supported = s.supported;
    r->supplyCode = s.supplyCode;
    r->productCode = s.productCode;
    r->specialCode = s.specialCode;
    r->regionCode = s.regionCode;
    r->mfgCode = s.mfgCode;
    r->module = s.module;
    r->percentRemain = s.percentRemain;
    r->percentReady = s.percentReady;
    r->maxLength = s.maxLength;
    r->partNumber = s.partNumber;
    r->lotCode = s.lotCode;
    r->serialNumber = s.serialNumber;
    return r;
}

template <class Condition>
Condition* FillCondition(Condition* r, const ConditionRecord& c)
{
    r->code = c.code;
    r->severity = static_cast<t::TOVL__ConditionSeverity>(c.severity);
    r->state = c.resolved ? t::TOVL__ConditionState__Resolved : t::TOVL__ConditionState__Unresolved;
    r->module = c.module;
    r->client = c.client;
    r->jobId = c.jobId;
    r->actionId = c.actionId;
    r->dataId = c.dataId;
    r->startMarker = c.startMarker;
    r->endMarker = c.endMarker;
    r->primary = c.primary;
    return r;
}

void FillStatus2(struct soap* soap, const StatusSnapshot& s, t::TOVL2__PrinterStatus& out)
{
    for (const ConditionRecord& c : s.conditions) {
        t::TOVL2__Condition* r = FillCondition(t::soap_new_TOVL2__Condition(soap), c);
        r->notification = c.notification;
        out.condition.push_back(r);
    }
    for (const CounterRecord& c : s.counters) {
        t::TOVL__Counter* r = t::soap_new_TOVL__Counter(soap);
        r->name = c.name;
        r->value = c.value;
        out.counter.push_back(r);
    }
    for (const JobRecord& j : s.jobs) {
        t::TOVL2__JobStatus* r = t::soap_new_TOVL2__JobStatus(soap);
        for (const ActionRecord& a : j.actions) {
            t::TOVL2__ActionStatus* ar = t::soap_new_TOVL2__ActionStatus(soap);
            ar->parameter = MakeParameters(soap, a.parameters);
            ar->id = a.id;
            ar->type = a.type;
            ar->module = "Printer";
            ar->queuePosition = a.queuePosition;
            ar->state = static_cast<t::TOVL2__ActionState>(a.state);
            r->action.push_back(ar);
        }
        r->client = j.client;
        r->id = j.id;
        r->state = static_cast<t::TOVL2__JobState>(j.state);
        r->type = j.exception ? t::TOVL__JobType__Exception : t::TOVL__JobType__Print;
        r->queuePosition = j.takingActions ? 0 : -1;
        r->settingsGroup = j.settingsGroup;
        r->restartCount = j.restartCount;
        r->takingActions = j.takingActions;
        out.job.push_back(r);
    }
    // Settings: group -> module -> subsystem -> element.
    for (const SettingRecord& setting : s.settings) {
        t::TOVL2__SettingsGroup* group = nullptr;
        for (t::TOVL2__SettingsGroup* g : out.settingsGroup)
            if (g->name == setting.group)
                group = g;
        if (group == nullptr) {
            group = t::soap_new_TOVL2__SettingsGroup(soap);
            group->name = setting.group;
            out.settingsGroup.push_back(group);
        }
        t::TOVL2__SettingModule* module = nullptr;
        for (t::TOVL2__SettingModule* m : group->module)
            if (m->name == setting.module)
                module = m;
        if (module == nullptr) {
            module = t::soap_new_TOVL2__SettingModule(soap);
            module->name = setting.module;
            group->module.push_back(module);
        }
        t::TOVL2__SettingSubsystem* subsystem = nullptr;
        for (t::TOVL2__SettingSubsystem* sub : module->subsystem)
            if (sub->name == setting.subsystem)
                subsystem = sub;
        if (subsystem == nullptr) {
            subsystem = t::soap_new_TOVL2__SettingSubsystem(soap);
            subsystem->name = setting.subsystem;
            module->subsystem.push_back(subsystem);
        }
        t::TOVL2__SettingElement* element = t::soap_new_TOVL2__SettingElement(soap);
        element->name = setting.element;
        element->value = setting.value;
        subsystem->element.push_back(element);
    }
    for (const SupplyRecord& su : s.supplies)
        out.supply.push_back(MakeSupply(soap, su));
    out.mode = static_cast<t::TOVL__PrinterMode>(s.mode);
    out.state = static_cast<t::TOVL__PrinterState>(s.printerState);
    out.powerState = static_cast<t::TOVL2__PowerState>(s.powerState);
    out.jobQueueState = static_cast<t::TOVL2__JobQueueState>(s.jobQueueState);
    out.lockState = static_cast<t::TOVL2__LockState>(s.lockState);
    out.secondsOn = s.secondsOn;
    out.optionsHash = s.optionsHash;
    out.systemTime = std::time(nullptr);
    out.mobileBriskCredits = 0;
}

// The first generation numbers job and action states differently.
t::TOVL__ActionState Tovl1ActionState(int state)
{
    switch (state) {
    case kActionSubmitted:
        return t::TOVL__ActionState__Submitted;
    case kActionActive:
        return t::TOVL__ActionState__Active;
    case kActionActivePaused:
        return t::TOVL__ActionState__Pending;
    case kActionCompleted:
        return t::TOVL__ActionState__Completed;
    default:
        return t::TOVL__ActionState__Terminated;
    }
}

t::TOVL__JobState Tovl1JobState(int state)
{
    switch (state) {
    case kJobQueued:
        return t::TOVL__JobState__Queued;
    case kJobRunning:
        return t::TOVL__JobState__Running;
    case kJobBlocked:
        return t::TOVL__JobState__Blocked;
    case kJobSucceeded:
        return t::TOVL__JobState__Succeeded;
    case kJobCancelled:
        return t::TOVL__JobState__Cancelled;
    default:
        return t::TOVL__JobState__Failed;
    }
}

void FillStatus1(struct soap* soap, const StatusSnapshot& s, t::TOVL__PrinterStatus& out)
{
    for (const CounterRecord& c : s.counters) {
        t::TOVL__Counter* r = t::soap_new_TOVL__Counter(soap);
        r->name = c.name;
        r->value = c.value;
        out.counter.push_back(r);
    }
    for (const ConditionRecord& c : s.conditions)
        out.condition.push_back(FillCondition(t::soap_new_TOVL__Condition(soap), c));
    for (const SupplyRecord& su : s.supplies)
        out.supply.push_back(MakeSupply(soap, su));
    for (const JobRecord& j : s.jobs) {
        t::TOVL__JobStatus* r = t::soap_new_TOVL__JobStatus(soap);
        for (const ActionRecord& a : j.actions) {
            t::TOVL__ActionStatus* ar = t::soap_new_TOVL__ActionStatus(soap);
            ar->parameter = MakeParameters(soap, a.parameters);
            ar->id = a.id;
            ar->type = a.type;
            ar->module = "Printer";
            ar->queuePosition = a.queuePosition;
            ar->state = Tovl1ActionState(a.state);
            r->action.push_back(ar);
        }
        r->client = j.client;
        r->id = j.id;
        r->state = Tovl1JobState(j.state);
        r->type = j.exception ? t::TOVL__JobType__Exception : t::TOVL__JobType__Print;
        r->queuePosition = j.takingActions ? 0 : -1;
        r->settingsGroup = j.settingsGroup;
        r->restartCount = j.restartCount;
        r->takingActions = j.takingActions;
        out.job.push_back(r);
    }
    out.mode = static_cast<t::TOVL__PrinterMode>(s.mode);
    out.state = static_cast<t::TOVL__PrinterState>(s.printerState);
    out.secondsOn = s.secondsOn;
    out.optionsHash = s.optionsHash;
}

template <class Input>
StatusQuery QueryOf(const Input& in)
{
    StatusQuery q;
    q.includeConditions = in.includeConditions;
    q.includeCounters = in.includeCounters;
    q.includeJobQueue = in.includeJobQueue;
    q.includeSupplies = in.includeSupplies;
    q.includeSettings = in.includeSettings;
    q.maxSeconds = in.maxSeconds;
    q.expectedPowerState = in.expectedPowerState ? static_cast<int>(*in.expectedPowerState) : -1;
    q.expectedJobQueueState = in.expectedJobQueueState ? static_cast<int>(*in.expectedJobQueueState) : -1;
    q.expectedLockState = in.expectedLockState ? static_cast<int>(*in.expectedLockState) : -1;
    q.minConditionMarker = in.minConditionMarker;
    q.minSupplyMarker = in.minSupplyMarker;
    q.matchConditionClient = in.matchConditionClient;
    q.matchConditionJobId = in.matchConditionJobId;
    q.minConditionSeverity = static_cast<int>(in.minConditionSeverity);
    return q;
}

template <class Input>
nlohmann::json StatusMembers(const Input& in)
{
    nlohmann::json m = {{"includeConditions", in.includeConditions}, {"includeCounters", in.includeCounters},
                        {"includeJobQueue", in.includeJobQueue}, {"includeNetworkAdapters", in.includeNetworkAdapters},
                        {"includeSensors", in.includeSensors}, {"includeSettings", in.includeSettings},
                        {"includeSupplies", in.includeSupplies}, {"includeTunnels", in.includeTunnels},
                        {"maxSeconds", in.maxSeconds}, {"minConditionMarker", in.minConditionMarker},
                        {"minSettingMarker", in.minSettingMarker}, {"minSensorMarker", in.minSensorMarker},
                        {"minSupplyMarker", in.minSupplyMarker}, {"matchConditionClient", in.matchConditionClient},
                        {"matchConditionJobId", in.matchConditionJobId},
                        {"minConditionSeverity", static_cast<int>(in.minConditionSeverity)}};
    m["expectedPowerState"] = in.expectedPowerState ? nlohmann::json(static_cast<int>(*in.expectedPowerState)) : nullptr;
    m["expectedJobQueueState"] =
        in.expectedJobQueueState ? nlohmann::json(static_cast<int>(*in.expectedJobQueueState)) : nullptr;
    m["expectedLockState"] = in.expectedLockState ? nlohmann::json(static_cast<int>(*in.expectedLockState)) : nullptr;
    return m;
}

template <class Input>
int WaitForStatus2Of(SoapEngine& engine, struct soap* soap, const char* operation, Input* in,
                     t::TOVL2__WaitForStatus2Response& response)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine, soap, true, Entry(operation, StatusMembers(*in))))
        return rc;
    StatusSnapshot s = engine.Model().WaitForStatus(QueryOf(*in));
    s.optionsHash = engine.Model().OptionsHash();
    t::TOVL2__WaitForStatus2Output& out = response.output;
    out.trigger = static_cast<t::TOVL__StatusTrigger>(s.trigger);
    out.nextConditionMarker = s.nextConditionMarker;
    out.nextSettingMarker = s.nextSettingMarker;
    out.nextSensorMarker = s.nextSensorMarker;
    out.nextSupplyMarker = s.nextSupplyMarker;
    FillStatus2(soap, s, out.status);
    return SOAP_OK;
}

nlohmann::json JobMembers(const std::string& client, unsigned jobId)
{
    return {{"client", client}, {"jobId", jobId}};
}

template <class Input, class Output>
int JobControl(SoapEngine& engine, struct soap* soap, bool second, const char* operation, Input* in, Output& out,
               bool (PrinterModel::*call)(const std::string&, std::uint32_t))
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine, soap, second, Entry(operation, JobMembers(in->client, in->jobId))))
        return rc;
    out.success = (engine.Model().*call)(in->client, in->jobId);
    out.checkStatus = !out.success;
    return SOAP_OK;
}

template <class Output>
int SubmitActionOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                   t::TOVL__SubmitActionInput* in, Output& out)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    JournalEntry e = Entry(operation, {{"client", in->client}, {"jobId", in->jobId}, {"actionId", in->actionId},
                                       {"type", in->type}});
    e.parameters = Parameters(in->parameter);
    if (int rc = Open(engine, soap, second, std::move(e)))
        return rc;
    out.success = engine.Model().SubmitAction(in->client, in->jobId, in->actionId, in->type, Parameters(in->parameter));
    out.checkStatus = !out.success;
    return SOAP_OK;
}

template <class Output>
int SubmitDataOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                 t::TOVL__SubmitDataInput* in, Output& out)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    std::string bytes;
    const int rc = AttachmentBytes(in->attachment, bytes);
    const std::string contentType = AttachmentContentType(in->attachment);
    JournalEntry e = Entry(operation, {{"client", in->client}, {"jobId", in->jobId}, {"actionId", in->actionId},
                                       {"dataId", in->dataId}, {"moreData", in->moreData}});
    e.parameters = Parameters(in->parameter);
    if (in->attachment.__union_Attachment != 0)
        e.attachments.emplace_back(contentType, bytes.size());
    if (int fault = Open(engine, soap, second, std::move(e)))
        return fault;
    if (rc != SOAP_OK)
        return soap_sender_fault(soap, "Unsupported attachment", nullptr);
    out.success = engine.Model().SubmitData(in->client, in->jobId, in->actionId, in->dataId, contentType, bytes);
    out.checkStatus = !out.success;
    return SOAP_OK;
}

template <class Output>
int RetrieveDataOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
                   t::TOVL__RetrieveDataInput* in, Output& out)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    JournalEntry e = Entry(operation, {{"client", in->client}, {"jobId", in->jobId}, {"actionId", in->actionId}});
    e.parameters = Parameters(in->parameter);
    if (int rc = Open(engine, soap, second, std::move(e)))
        return rc;
    const RetrievedData data = engine.Model().RetrieveData(in->client, in->jobId, in->actionId);
    out.success = data.success;
    out.checkStatus = false;
    out.parameter = MakeParameters(soap, data.parameters);
    SetInlineAttachment(soap, out.attachment, data.contentType, data.data);
    return SOAP_OK;
}

template <class Output>
int DiscoverOf(SoapEngine& engine, struct soap* soap, bool second, const char* operation,
               t::TOVL__DiscoverPrinterInput* in, Output& out)
{
    const bool includeActions = in != nullptr && in->includeActions;
    if (int rc = Open(engine, soap, second, Entry(operation, {{"includeActions", includeActions}})))
        return rc;
    FillDiscovery(soap, engine.Model().Identity(), includeActions, out);
    return SOAP_OK;
}

template <class Output>
int StartJob1Of(SoapEngine& engine, struct soap* soap, bool second, const char* operation, t::TOVL__StartJobInput* in,
                Output& out)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine, soap, second,
                      Entry(operation, {{"client", in->client}, {"jobId", in->jobId},
                                        {"settingsGroup", in->settingsGroup}, {"exceptionJob", in->exceptionJob}})))
        return rc;
    const StartAnswer a = engine.Model().StartJob(in->client, in->jobId, in->settingsGroup, in->exceptionJob, -1);
    if (int rc = StartFault(soap, a))
        return rc;
    out.success = a.kind == StartAnswer::Started;
    out.millisecondsToWait = a.millisecondsToWait;
    out.optionsHash = a.optionsHash;
    out.settingsHash = a.settingsHash;
    return SOAP_OK;
}

void FillStart3(const StartAnswer& a, t::TOVL2__StartJob3Output& out)
{
    out.success = a.kind == StartAnswer::Started;
    out.millisecondsToWait = a.millisecondsToWait;
    out.optionsHash = a.optionsHash;
    out.settingsHash = a.settingsHash;
    out.printerState = static_cast<t::TOVL__PrinterState>(a.printerState);
    out.powerState = static_cast<t::TOVL2__PowerState>(a.powerState);
    out.jobQueueState = static_cast<t::TOVL2__JobQueueState>(a.jobQueueState);
    out.lockState = static_cast<t::TOVL2__LockState>(a.lockState);
}

std::string MessageBytes(const t::TOVL2__MessageData* data)
{
    if (data == nullptr)
        return {};
    const unsigned char* ptr = nullptr;
    int size = 0;
    switch (data->__union_MessageData) {
    case SOAP_UNION_tovlemu__TOVL2__union_MessageData_xop__Include:
        ptr = data->union_MessageData.xop__Include.__ptr;
        size = data->union_MessageData.xop__Include.__size;
        break;
    case SOAP_UNION_tovlemu__TOVL2__union_MessageData_base64:
        ptr = data->union_MessageData.base64.__ptr;
        size = data->union_MessageData.base64.__size;
        break;
    case SOAP_UNION_tovlemu__TOVL2__union_MessageData_hexBinary:
        ptr = data->union_MessageData.hexBinary.__ptr;
        size = data->union_MessageData.hexBinary.__size;
        break;
    default:
        return {};
    }
    if (ptr == nullptr || size <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(ptr), static_cast<std::size_t>(size));
}

template <class Output>
void FillMessage(struct soap* soap, const MessageAnswer& a, Output& out)
{
    out.result = static_cast<t::TOVL2__MessageResult>(a.result);
    out.parameter = MakeParameters(soap, a.parameters);
    if (!a.data.empty()) {
        out.data = t::soap_new_TOVL2__MessageData(soap);
        auto* bytes = static_cast<unsigned char*>(soap_malloc(soap, a.data.size()));
        std::memcpy(bytes, a.data.data(), a.data.size());
        out.data->__union_MessageData = SOAP_UNION_tovlemu__TOVL2__union_MessageData_base64;
        out.data->union_MessageData.base64.__ptr = bytes;
        out.data->union_MessageData.base64.__size = static_cast<int>(a.data.size());
        out.data->xmime5__contentType = "application/vnd.tovl.smartcard_buffer";
    }
}

}  // namespace

// ---- Second generation ----

int Tovl2Handler::StartJob(t::TOVL__StartJobInput* in, t::TOVL2__StartJobResponse& r)
{
    return StartJob1Of(engine_, soap, true, "TOVL2:StartJob", in, r.output);
}

int Tovl2Handler::StartJob2(t::TOVL2__StartJob2Input* in, t::TOVL2__StartJob2Response& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:StartJob2", {{"client", in->client}, {"jobId", in->jobId},
                                                {"settingsGroup", in->settingsGroup},
                                                {"exceptionJob", in->exceptionJob}})))
        return rc;
    const StartAnswer a = engine_.Model().StartJob(in->client, in->jobId, in->settingsGroup, in->exceptionJob, -1);
    if (int rc = StartFault(soap, a))
        return rc;
    r.output.success = a.kind == StartAnswer::Started;
    r.output.millisecondsToWait = a.millisecondsToWait;
    r.output.optionsHash = a.optionsHash;
    r.output.settingsHash = a.settingsHash;
    return SOAP_OK;
}

int Tovl2Handler::StartJob3(t::TOVL2__StartJob2Input* in, t::TOVL2__StartJob3Response& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:StartJob3",
                            {{"client", in->client}, {"jobId", in->jobId}, {"settingsGroup", in->settingsGroup},
                             {"exceptionJob", in->exceptionJob}, {"allowRestart", in->allowRestart},
                             {"maxSecondsIdle", in->maxSecondsIdle}})))
        return rc;
    const StartAnswer a = engine_.Model().StartJob(in->client, in->jobId, in->settingsGroup, in->exceptionJob, -1);
    if (a.kind == StartAnswer::JobIdInUse || a.kind == StartAnswer::BadJobId)
        return StartFault(soap, a);
    FillStart3(a, r.output);
    return SOAP_OK;
}

int Tovl2Handler::StartJob4(t::TOVL2__StartJob4Input* in, t::TOVL2__StartJob3Response& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:StartJob4",
                            {{"client", in->client}, {"jobId", in->jobId}, {"settingsGroup", in->settingsGroup},
                             {"exceptionJob", in->exceptionJob}, {"allowRestart", in->allowRestart},
                             {"maxSecondsIdle", in->maxSecondsIdle}, {"inputHopper", static_cast<int>(in->inputHopper)},
                             {"jobContextSettings", in->jobContextSettings.size()}})))
        return rc;
    const StartAnswer a = engine_.Model().StartJob(in->client, in->jobId, in->settingsGroup, in->exceptionJob,
                                                   static_cast<int>(in->inputHopper));
    if (int rc = StartFault(soap, a))
        return rc;
    FillStart3(a, r.output);
    return SOAP_OK;
}

int Tovl2Handler::EndJob(t::TOVL__EndJobInput* in, t::TOVL2__EndJobResponse& r)
{
    return JobControl(engine_, soap, true, "TOVL2:EndJob", in, r.output, &PrinterModel::EndJob);
}

int Tovl2Handler::CancelJob(t::TOVL__CancelJobInput* in, t::TOVL2__CancelJobResponse& r)
{
    return JobControl(engine_, soap, true, "TOVL2:CancelJob", in, r.output, &PrinterModel::CancelJob);
}

int Tovl2Handler::CancelJobCustom(t::TOVL2__CancelJobCustomInput* in, t::TOVL2__CancelJobResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    JournalEntry e = Entry("TOVL2:CancelJobCustom", JobMembers(in->client, in->jobId));
    e.parameters = Parameters(in->parameter);
    if (int rc = Open(engine_, soap, true, std::move(e)))
        return rc;
    r.output.success = engine_.Model().CancelJob(in->client, in->jobId);
    r.output.checkStatus = false;
    return SOAP_OK;
}

int Tovl2Handler::ResumeJob(t::TOVL__ResumeJobInput* in, t::TOVL2__ResumeJobResponse& r)
{
    return JobControl(engine_, soap, true, "TOVL2:ResumeJob", in, r.output, &PrinterModel::ResumeJob);
}

int Tovl2Handler::RestartJob(t::TOVL__RestartJobInput* in, t::TOVL2__RestartJobResponse& r)
{
    return JobControl(engine_, soap, true, "TOVL2:RestartJob", in, r.output, &PrinterModel::RestartJob);
}

int Tovl2Handler::SubmitAction(t::TOVL__SubmitActionInput* in, t::TOVL2__SubmitActionResponse& r)
{
    return SubmitActionOf(engine_, soap, true, "TOVL2:SubmitAction", in, r.output);
}

int Tovl2Handler::SubmitData(t::TOVL__SubmitDataInput* in, t::TOVL2__SubmitDataResponse& r)
{
    return SubmitDataOf(engine_, soap, true, "TOVL2:SubmitData", in, r.output);
}

int Tovl2Handler::RetrieveData(t::TOVL__RetrieveDataInput* in, t::TOVL2__RetrieveDataResponse& r)
{
    return RetrieveDataOf(engine_, soap, true, "TOVL2:RetrieveData", in, r.output);
}

int Tovl2Handler::WaitForStatus(t::TOVL__WaitForStatusInput*, t::TOVL2__WaitForStatusResponse&)
{
    if (int rc = Open(engine_, soap, true, Entry("TOVL2:WaitForStatus", nlohmann::json::object())))
        return rc;
    return soap_sender_fault(soap, "Use WaitForStatus2", nullptr);
}

int Tovl2Handler::WaitForStatus2(t::TOVL2__WaitForStatus2Input* in, t::TOVL2__WaitForStatus2Response& r)
{
    return WaitForStatus2Of(engine_, soap, "TOVL2:WaitForStatus2", in, r);
}

int Tovl2Handler::WaitForStatus3(t::TOVL2__WaitForStatus3Input* in, t::TOVL2__WaitForStatus2Response& r)
{
    return WaitForStatus2Of(engine_, soap, "TOVL2:WaitForStatus3", in, r);
}

int Tovl2Handler::WaitForStatus4(t::TOVL2__WaitForStatus4Input* in, t::TOVL2__WaitForStatus2Response& r)
{
    return WaitForStatus2Of(engine_, soap, "TOVL2:WaitForStatus4", in, r);
}

int Tovl2Handler::DiscoverPrinter(t::TOVL__DiscoverPrinterInput* in, t::TOVL2__DiscoverPrinterResponse& r)
{
    return DiscoverOf(engine_, soap, true, "TOVL2:DiscoverPrinter", in, r.output);
}

int Tovl2Handler::DiscoverPrinter2(t::TOVL2__DiscoverPrinter2Input* in, t::TOVL2__DiscoverPrinter2Response& r)
{
    t::TOVL__DiscoverPrinterInput plain;
    plain.includeActions = in != nullptr && in->includeActions;
    if (int rc = DiscoverOf(engine_, soap, true, "TOVL2:DiscoverPrinter2", &plain, r.output))
        return rc;
    r.output.optionsHash = engine_.Model().OptionsHash();
    return SOAP_OK;
}

int Tovl2Handler::ExchangeMessage(t::TOVL2__ExchangeMessageInput* in, t::TOVL2__ExchangeMessageResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    const std::string data = MessageBytes(in->data);
    JournalEntry e = Entry("TOVL2:ExchangeMessage",
                           {{"tunnel", in->tunnel}, {"type", in->type}, {"maxSeconds", in->maxSeconds}});
    e.parameters = Parameters(in->parameter);
    if (in->data != nullptr)
        e.attachments.emplace_back(in->data->xmime5__contentType,
                                   data.size());
    if (int rc = Open(engine_, soap, true, std::move(e)))
        return rc;
    FillMessage(soap, engine_.Model().ExchangeMessage(in->tunnel, in->type, data), r.output);
    return SOAP_OK;
}

int Tovl2Handler::ResumeMessage(t::TOVL2__ResumeMessageInput* in, t::TOVL2__ResumeMessageResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:ResumeMessage", {{"tunnel", in->tunnel}, {"maxSeconds", in->maxSeconds}})))
        return rc;
    FillMessage(soap, engine_.Model().ResumeMessage(in->tunnel), r.output);
    return SOAP_OK;
}

namespace {

nlohmann::json PasswordMember(const std::string* password)
{
    // The journal shows whether the element was sent, never the password itself.
    if (password == nullptr)
        return nullptr;
    return password->empty() ? "(empty)" : "(given)";
}

}  // namespace

int Tovl2Handler::SetJobQueueState(t::TOVL2__SetJobQueueStateInput* in, t::TOVL2__SetJobQueueStateResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:SetJobQueueState", {{"currentPassword", PasswordMember(in->currentPassword)},
                                                       {"nextPassword", PasswordMember(in->nextPassword)},
                                                       {"state", static_cast<int>(in->state)}})))
        return rc;
    r.output.success =
        engine_.Model().SetJobQueueState(static_cast<int>(in->state), in->currentPassword, in->nextPassword);
    return SOAP_OK;
}

int Tovl2Handler::SetLockState(t::TOVL2__SetLockStateInput* in, t::TOVL2__SetLockStateResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:SetLockState", {{"currentPassword", PasswordMember(in->currentPassword)},
                                                   {"nextPassword", PasswordMember(in->nextPassword)},
                                                   {"state", static_cast<int>(in->state)}})))
        return rc;
    r.output.result = static_cast<t::TOVL2__LockResult>(
        engine_.Model().SetLockState(static_cast<int>(in->state), in->currentPassword, in->nextPassword));
    return SOAP_OK;
}

int Tovl2Handler::SetPowerState(t::TOVL2__SetPowerStateInput* in, t::TOVL2__SetPowerStateResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true, Entry("TOVL2:SetPowerState", {{"state", static_cast<int>(in->state)}})))
        return rc;
    r.output.success = engine_.Model().SetPowerState(static_cast<int>(in->state));
    return SOAP_OK;
}

int Tovl2Handler::RetrieveLog(t::TOVL2__RetrieveLogInput* in, t::TOVL2__RetrieveLogResponse& r)
{
    if (int rc = Open(engine_, soap, true, Entry("TOVL2:RetrieveLog", {{"resetLog", in != nullptr && in->resetLog}})))
        return rc;
    r.output.log = "Printer log: " + std::to_string(engine_.Model().CardsStarted()) + " cards since power-on.\n";
    return SOAP_OK;
}

int Tovl2Handler::GetSetDateTime(t::TOVL2__GetSetDateTimeInput* in, t::TOVL2__GetSetDateTimeResponse& r)
{
    const bool set = in != nullptr && in->dateTime != nullptr;
    if (int rc = Open(engine_, soap, true, Entry("TOVL2:GetSetDateTime", {{"dateTime", set ? nlohmann::json(static_cast<long long>(*in->dateTime)) : nlohmann::json(nullptr)}})))
        return rc;
    r.output.dateTime = set ? *in->dateTime : std::time(nullptr);
    return SOAP_OK;
}

int Tovl2Handler::RetrieveInfo(t::TOVL2__RetrieveInfoInput* in, t::TOVL2__RetrieveInfoResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, true,
                      Entry("TOVL2:RetrieveInfo", {{"client", in->client}, {"jobId", in->jobId}, {"code", in->code},
                                                   {"infoType", in->infoType}})))
        return rc;
    const std::optional<std::string> info =
        in->infoType == "ServiceCode" ? engine_.Model().ServiceCodeInfo(in->code) : std::nullopt;
    r.output.success = info.has_value();
    r.output.info = info.value_or(std::string());
    return SOAP_OK;
}

// ---- First generation ----

int Tovl1Handler::StartJob(t::TOVL__StartJobInput* in, t::TOVL__StartJobResponse& r)
{
    return StartJob1Of(engine_, soap, false, "TOVL:StartJob", in, r.output);
}

int Tovl1Handler::EndJob(t::TOVL__EndJobInput* in, t::TOVL__EndJobResponse& r)
{
    return JobControl(engine_, soap, false, "TOVL:EndJob", in, r.output, &PrinterModel::EndJob);
}

int Tovl1Handler::CancelJob(t::TOVL__CancelJobInput* in, t::TOVL__CancelJobResponse& r)
{
    return JobControl(engine_, soap, false, "TOVL:CancelJob", in, r.output, &PrinterModel::CancelJob);
}

int Tovl1Handler::ResumeJob(t::TOVL__ResumeJobInput* in, t::TOVL__ResumeJobResponse& r)
{
    return JobControl(engine_, soap, false, "TOVL:ResumeJob", in, r.output, &PrinterModel::ResumeJob);
}

int Tovl1Handler::RestartJob(t::TOVL__RestartJobInput* in, t::TOVL__RestartJobResponse& r)
{
    return JobControl(engine_, soap, false, "TOVL:RestartJob", in, r.output, &PrinterModel::RestartJob);
}

int Tovl1Handler::SubmitAction(t::TOVL__SubmitActionInput* in, t::TOVL__SubmitActionResponse& r)
{
    return SubmitActionOf(engine_, soap, false, "TOVL:SubmitAction", in, r.output);
}

int Tovl1Handler::SubmitData(t::TOVL__SubmitDataInput* in, t::TOVL__SubmitDataResponse& r)
{
    return SubmitDataOf(engine_, soap, false, "TOVL:SubmitData", in, r.output);
}

int Tovl1Handler::RetrieveData(t::TOVL__RetrieveDataInput* in, t::TOVL__RetrieveDataResponse& r)
{
    return RetrieveDataOf(engine_, soap, false, "TOVL:RetrieveData", in, r.output);
}

int Tovl1Handler::WaitForStatus(t::TOVL__WaitForStatusInput* in, t::TOVL__WaitForStatusResponse& r)
{
    if (in == nullptr)
        return soap_sender_fault(soap, "Missing input", nullptr);
    if (int rc = Open(engine_, soap, false,
                      Entry("TOVL:WaitForStatus", {{"maxSeconds", in->maxSeconds}, {"minMarker", in->minMarker},
                                                   {"minSeverity", static_cast<int>(in->minSeverity)},
                                                   {"client", in->client}, {"jobId", in->jobId},
                                                   {"jobHistory", in->jobHistory}})))
        return rc;
    StatusQuery q;
    q.includeSettings = false;
    q.maxSeconds = static_cast<int>(std::min<unsigned>(in->maxSeconds, 60));
    q.minConditionMarker = in->minMarker;
    q.suppliesHaveMarker = false;
    q.minConditionSeverity = static_cast<int>(in->minSeverity);
    q.matchConditionClient = in->client;
    q.matchConditionJobId = in->jobId;
    q.jobHistory = in->jobHistory;
    StatusSnapshot s = engine_.Model().WaitForStatus(q);
    s.optionsHash = engine_.Model().OptionsHash();
    r.output.trigger = static_cast<t::TOVL__StatusTrigger>(s.trigger);
    r.output.nextMarker = s.nextConditionMarker;
    FillStatus1(soap, s, r.output.status);
    return SOAP_OK;
}

int Tovl1Handler::DiscoverPrinter(t::TOVL__DiscoverPrinterInput* in, t::TOVL__DiscoverPrinterResponse& r)
{
    return DiscoverOf(engine_, soap, false, "TOVL:DiscoverPrinter", in, r.output);
}

}  // namespace emulator
