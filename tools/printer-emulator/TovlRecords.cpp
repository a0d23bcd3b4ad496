/*
 * Translates between the SOAP binding's records and the printer model's plain structures, in both
 * directions. Incoming parameters, attachments and messages are copied into standard containers,
 * so the results outlive the request. Outgoing records are allocated in the caller's soap context,
 * which owns them; they stay valid until that context is cleaned up, and nothing here frees them.
 * The two status fillers share one template that receives record factories and state mappers, and
 * the second generation then adds its own lists to the same output.
 */
#include "TovlRecords.h"

#include <cstring>
#include <ctime>

namespace emulator {

namespace t = tovlemu;

// Null entries are skipped. Order and repeated names are kept, because pairs are appended and not
// looked up by name.
NameValueList Parameters(const std::vector<t::TOVL__Parameter*>& list) {
  NameValueList pairs;
  for (const t::TOVL__Parameter* p : list)
    if (p != nullptr) pairs.emplace_back(p->name, p->value);
  return pairs;
}

// The reverse of Parameters. The returned vector holds pointers into the soap context, so copying
// the vector does not copy the records.
std::vector<t::TOVL__Parameter*> MakeParameters(struct soap* soap, const NameValueList& pairs) {
  std::vector<t::TOVL__Parameter*> list;
  for (const auto& [name, value] : pairs) {
    t::TOVL__Parameter* p = t::soap_new_TOVL__Parameter(soap);
    p->name = name;
    p->value = value;
    list.push_back(p);
  }
  return list;
}

// Returns a gSOAP status code that a handler can pass on. With no alternative set it returns
// SOAP_OK and leaves `bytes` as the caller passed it, so the caller should start with an empty
// string.
int AttachmentBytes(const t::TOVL__Attachment& a, std::string& bytes) {
  const unsigned char* ptr = nullptr;
  int size = 0;
  switch (a.__union_Attachment) {
    case 0: return SOAP_OK;
    case SOAP_UNION_tovlemu__TOVL__union_Attachment_xop__Include:
      ptr = a.union_Attachment.xop__Include.__ptr;
      size = a.union_Attachment.xop__Include.__size;
      break;
    case SOAP_UNION_tovlemu__TOVL__union_Attachment_base64:
      ptr = a.union_Attachment.base64.__ptr;
      size = a.union_Attachment.base64.__size;
      break;
    // The union tag decides which member may be read; for any other tag there is no pointer and
    // length to take, so the attachment is refused.
    default: return SOAP_TYPE;
  }
  // The sign is tested before the cast below: a size of -1 would become the largest std::size_t. A
  // null pointer is accepted only with size 0, which yields empty bytes.
  if (size < 0 || (size > 0 && ptr == nullptr)) return SOAP_LENGTH;
  bytes.assign(reinterpret_cast<const char*>(ptr), static_cast<std::size_t>(size));
  return SOAP_OK;
}

// Copies the bytes into context memory, since the record keeps only a pointer and is serialized
// after the caller's string may be gone. Empty input leaves the whole attachment untouched,
// content type included.
void SetInlineAttachment(struct soap* soap, t::TOVL__Attachment& a, const std::string& contentType,
                         const std::string& bytes) {
  if (bytes.empty()) return;
  auto* data = static_cast<unsigned char*>(soap_malloc(soap, bytes.size()));
  std::memcpy(data, bytes.data(), bytes.size());
  // The tag must name the member filled below, because the serializer picks the union member by
  // it.
  a.__union_Attachment = SOAP_UNION_tovlemu__TOVL__union_Attachment_base64;
  a.union_Attachment.base64.__ptr = data;
  a.union_Attachment.base64.__size = static_cast<int>(bytes.size());
  a.xmime5__contentType = contentType;
}

// The attachment's own content type attribute wins. Only an MTOM part has a second source, the
// MIME type received with the part; inline data without the attribute gives an empty string.
std::string AttachmentContentType(const t::TOVL__Attachment& a) {
  if (!a.xmime5__contentType.empty()) return a.xmime5__contentType;
  if (a.__union_Attachment == SOAP_UNION_tovlemu__TOVL__union_Attachment_xop__Include &&
      a.union_Attachment.xop__Include.type != nullptr)
    return a.union_Attachment.xop__Include.type;
  return {};
}

namespace {

// Both generations use this same supply record, so one function serves both.
t::TOVL__SupplyStatus* MakeSupply(struct soap* soap, const SupplyRecord& s) {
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

// The generations' condition types differ but share these member names, hence the template. It
// returns its argument with the type kept, so a caller can allocate and fill in one expression and
// then set further members.
template <class Condition>
Condition* FillCondition(Condition* r, const ConditionRecord& c) {
  r->code = c.code;
  // A plain cast: the model's severity numbers have to equal the schema enum's values.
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

// The first generation numbers job and action states differently.
t::TOVL__ActionState Tovl1ActionState(int state) {
  // A paused active action has no state of its own here and is reported as Pending. Any number not
  // listed becomes Terminated, so a newly added model state needs a case of its own to be told
  // apart.
  switch (state) {
    case kActionSubmitted: return t::TOVL__ActionState__Submitted;
    case kActionActive: return t::TOVL__ActionState__Active;
    case kActionActivePaused: return t::TOVL__ActionState__Pending;
    case kActionCompleted: return t::TOVL__ActionState__Completed;
    default: return t::TOVL__ActionState__Terminated;
  }
}

// Any state not listed, including one added to the model later, reaches first generation clients
// as Failed.
t::TOVL__JobState Tovl1JobState(int state) {
  switch (state) {
    case kJobQueued: return t::TOVL__JobState__Queued;
    case kJobRunning: return t::TOVL__JobState__Running;
    case kJobBlocked: return t::TOVL__JobState__Blocked;
    case kJobSucceeded: return t::TOVL__JobState__Succeeded;
    case kJobCancelled: return t::TOVL__JobState__Cancelled;
    default: return t::TOVL__JobState__Failed;
  }
}

// The second generation's states are the model's numbers.
t::TOVL2__ActionState Tovl2ActionState(int state) { return static_cast<t::TOVL2__ActionState>(state); }
t::TOVL2__JobState Tovl2JobState(int state) { return static_cast<t::TOVL2__JobState>(state); }

// What both generations' status records hold, each under its generation's types: the
// conditions (made by newCondition), counters, jobs with their actions, supplies and the
// printer's mode and state.
template <class Status, class NewCondition, class NewJob, class NewAction, class JobState, class ActionState>
void FillCommonStatus(struct soap* soap, const StatusSnapshot& s, Status& out, NewCondition newCondition, NewJob newJob,
                      NewAction newAction, JobState jobState, ActionState actionState) {
  // The lists are appended to and never cleared, so `out` should arrive empty; filling the same
  // record twice would list each condition, counter, job and supply twice.
  for (const ConditionRecord& c : s.conditions) out.condition.push_back(newCondition(c));
  for (const CounterRecord& c : s.counters) {
    t::TOVL__Counter* r = t::soap_new_TOVL__Counter(soap);
    r->name = c.name;
    r->value = c.value;
    out.counter.push_back(r);
  }
  for (const JobRecord& j : s.jobs) {
    // The factory decides the generation's job type, and `auto` carries it through the member
    // assignments below, which rely on both types having the same member names.
    auto* r = newJob(soap);
    for (const ActionRecord& a : j.actions) {
      auto* ar = newAction(soap);
      ar->parameter = MakeParameters(soap, a.parameters);
      ar->id = a.id;
      ar->type = a.type;
      ar->module = "Printer";
      ar->queuePosition = a.queuePosition;
      // The action's state goes through the generation's mapper, while the data state below is
      // derived from the model's number directly. Both generations therefore report the same data
      // states: an active or paused action gives Prepared items, a completed one Released.
      ar->state = actionState(a.state);
      // The data items submitted to the action, in arrival order; their state follows the action's.
      const t::TOVL__DataState dataState = a.state == kActionSubmitted ? t::TOVL__DataState__Transferred
                                           : (a.state == kActionActive || a.state == kActionActivePaused)
                                               ? t::TOVL__DataState__Prepared
                                               : t::TOVL__DataState__Released;
      // Used for both directions of an action's data, which differ only in the state given and the
      // list filled. The `out` parameter hides the status record of the same name.
      const auto items = [soap](const std::vector<DataItemRecord>& list, t::TOVL__DataState state,
                                std::vector<t::TOVL__DataStatus*>& out) {
        for (std::size_t i = 0; i < list.size(); ++i) {
          t::TOVL__DataStatus* d = t::soap_new_TOVL__DataStatus(soap);
          d->parameter = MakeParameters(soap, list[i].parameters);
          d->id = list[i].id;
          d->state = state;
          // The position is the index in the list, counted from 0: two submitted items report 0
          // and 1 whatever their ids are.
          d->queuePosition = static_cast<int>(i);
          d->type = list[i].type;
          out.push_back(d);
        }
      };
      items(a.data, dataState, ar->requestData);
      // What the action returns waits to be retrieved.
      items(a.responseData, t::TOVL__DataState__Prepared, ar->respondData);
      r->action.push_back(ar);
    }
    r->client = j.client;
    r->id = j.id;
    r->state = jobState(j.state);
    r->type = j.exception ? t::TOVL__JobType__Exception : t::TOVL__JobType__Print;
    // Derived from takingActions alone, not from the job's place in the list: 0 while the job
    // takes actions, -1 afterwards.
    r->queuePosition = j.takingActions ? 0 : -1;
    r->settingsGroup = j.settingsGroup;
    r->settingsHash = j.settingsHash;
    r->restartCount = j.restartCount;
    r->takingActions = j.takingActions;
    out.job.push_back(r);
  }
  for (const SupplyRecord& su : s.supplies) out.supply.push_back(MakeSupply(soap, su));
  // Mode and state use enums common to both generations, so they are cast here and need no mapper;
  // the model's numbers must match the enum values.
  out.mode = static_cast<t::TOVL__PrinterMode>(s.mode);
  out.state = static_cast<t::TOVL__PrinterState>(s.printerState);
  out.secondsOn = s.secondsOn;
  out.optionsHash = s.optionsHash;
}

// The entry of `list` with the name, added (made by newEntry) when there is none.
template <class Entry, class NewEntry>
Entry* FindOrAdd(std::vector<Entry*>& list, const std::string& name, NewEntry newEntry) {
  // A linear search, so entries stay in the order in which their names first appear.
  for (Entry* e : list)
    if (e->name == name) return e;
  // The list stores pointers, so an entry returned earlier stays valid when the vector grows.
  Entry* e = newEntry();
  e->name = name;
  list.push_back(e);
  return e;
}

}  // namespace

// Only the common part is filled. Settings, adapters, sensors, tunnels, cloud connections and
// wi-fi in the snapshot are not carried over.
void FillStatus1(struct soap* soap, const StatusSnapshot& s, t::TOVL__PrinterStatus& out) {
  FillCommonStatus(
      soap, s, out, [soap](const ConditionRecord& c) { return FillCondition(t::soap_new_TOVL__Condition(soap), c); },
      [](struct soap* soap) { return t::soap_new_TOVL__JobStatus(soap); },
      [](struct soap* soap) { return t::soap_new_TOVL__ActionStatus(soap); }, Tovl1JobState, Tovl1ActionState);
}

void FillStatus2(struct soap* soap, const StatusSnapshot& s, t::TOVL2__PrinterStatus& out) {
  FillCommonStatus(
      soap, s, out,
      [soap](const ConditionRecord& c) {
        // FillCondition sets the members both generations have; notification is set only on this
        // generation's type.
        t::TOVL2__Condition* r = FillCondition(t::soap_new_TOVL2__Condition(soap), c);
        r->notification = c.notification;
        return r;
      },
      [](struct soap* soap) { return t::soap_new_TOVL2__JobStatus(soap); },
      [](struct soap* soap) { return t::soap_new_TOVL2__ActionStatus(soap); }, Tovl2JobState, Tovl2ActionState);
  // Settings: group -> module -> subsystem -> element.
  for (const SettingRecord& setting : s.settings) {
    // The snapshot's flat rows become a tree. Two rows with the same group, module and subsystem
    // but elements A and B give one path with two elements. Rows of a group need not be adjacent,
    // and elements are not merged, so a repeated row appears twice.
    t::TOVL2__SettingsGroup* group =
        FindOrAdd(out.settingsGroup, setting.group, [soap] { return t::soap_new_TOVL2__SettingsGroup(soap); });
    t::TOVL2__SettingModule* module =
        FindOrAdd(group->module, setting.module, [soap] { return t::soap_new_TOVL2__SettingModule(soap); });
    t::TOVL2__SettingSubsystem* subsystem =
        FindOrAdd(module->subsystem, setting.subsystem, [soap] { return t::soap_new_TOVL2__SettingSubsystem(soap); });
    t::TOVL2__SettingElement* element = t::soap_new_TOVL2__SettingElement(soap);
    element->name = setting.element;
    element->value = setting.value;
    subsystem->element.push_back(element);
  }
  // Each group's hash: the scenario's, or one over the group's settings.
  for (t::TOVL2__SettingsGroup* group : out.settingsGroup) {
    // The start value of 32-bit FNV-1a; each byte is XORed in and then multiplied by the prime,
    // modulo 2^32. Rows are hashed in snapshot order, so reordering settings changes the hash. The
    // cast to unsigned char keeps bytes above 127 from being sign-extended where char is signed.
    std::uint32_t hash = 2166136261u;
    for (const SettingRecord& setting : s.settings)
      if (setting.group == group->name)
        for (char c : setting.module + setting.subsystem + setting.element + setting.value + ";")
          hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // A given hash replaces the computed one. Groups exist only through their settings, so a hash
    // given for a group without settings is not reported.
    for (const auto& [name, given] : s.settingsGroupHashes)
      if (name == group->name) hash = given;
    group->hash = hash;
  }
  for (const NetworkAdapterRecord& a : s.adapters) {
    t::TOVL2__NetworkAdapter* r = t::soap_new_TOVL2__NetworkAdapter(soap);
    r->name = a.name;
    r->type = a.type;
    r->macAddress = a.macAddress;
    r->ipAddress = a.ipAddress;
    r->netmask = a.netmask;
    r->gateway = a.gateway;
    out.adapter.push_back(r);
  }
  for (const SensorRecord& sensor : s.sensors) {
    t::TOVL2__Sensor* r = t::soap_new_TOVL2__Sensor(soap);
    r->name = sensor.name;
    r->value = sensor.value;
    out.sensor.push_back(r);
  }
  for (const TunnelRecord& tunnel : s.tunnels) {
    t::TOVL2__TunnelStatus* r = t::soap_new_TOVL2__TunnelStatus(soap);
    r->name = tunnel.name;
    // Without a message the pointer keeps its null default, which is how a client sees that the
    // tunnel is idle of messages.
    if (tunnel.hasMessage) {
      t::TOVL2__MessageStatus* m = t::soap_new_TOVL2__MessageStatus(soap);
      m->requestParameter = MakeParameters(soap, tunnel.requestParameters);
      m->respondParameter = MakeParameters(soap, tunnel.respondParameters);
      // The attachment types are optional pointer members, so each needs a string owned by the
      // context; pointing into the snapshot would tie the record to the snapshot's lifetime. An
      // empty type stays null and is left out of the answer.
      const auto text = [soap](const std::string& value) {
        std::string* p = t::soap_new_std__string(soap);
        *p = value;
        return p;
      };
      if (!tunnel.requestAttachmentType.empty()) m->requestAttachmentType = text(tunnel.requestAttachmentType);
      if (!tunnel.respondAttachmentType.empty()) m->respondAttachmentType = text(tunnel.respondAttachmentType);
      m->type = tunnel.messageType;
      m->state = static_cast<t::TOVL2__MessageState>(tunnel.messageState);
      r->message = m;
    }
    out.tunnel.push_back(r);
  }
  for (const CloudConnectionRecord& c : s.cloud) {
    t::TOVL2__CloudConnection* r = t::soap_new_TOVL2__CloudConnection(soap);
    r->connId = c.connId;
    r->name = c.name;
    r->type = c.type;
    r->status = c.status;
    out.cloud.push_back(r);
  }
  for (const WifiRecord& w : s.wifi) {
    t::TOVL2__WifiStatus* r = t::soap_new_TOVL2__WifiStatus(soap);
    // The wi-fi modes are plain numbers in the snapshot and are cast, so they must follow the
    // schema enums' numbering. The access point's authentication mode has a different enum from
    // the client side's.
    r->Enabled = static_cast<t::TOVL2__EnableStatus>(w.enabled);
    r->AddressMode = static_cast<t::TOVL2__AddressMode>(w.addressMode);
    r->DNSAddress1 = w.dnsAddress1;
    r->DNSAddress2 = w.dnsAddress2;
    r->IPAddress = w.ipAddress;
    r->SubnetMask = w.subnetMask;
    r->GatewayAddress = w.gatewayAddress;
    r->MACAddress = w.macAddress;
    r->SSID = w.ssid;
    r->AuthenticationMode = static_cast<t::TOVL2__AuthenticationMode>(w.authenticationMode);
    r->Passphrase = w.passphrase;
    r->Certificate = w.certificate;
    r->Connected = w.connected;
    r->signalStrength = w.signalStrength;
    r->AccessPointAddressMode = static_cast<t::TOVL2__AddressMode>(w.accessPointAddressMode);
    r->AccessPointSubnetAddress = w.accessPointSubnetAddress;
    r->AccessPointIPAddress = w.accessPointIpAddress;
    r->AccessPointSubnetMask = w.accessPointSubnetMask;
    r->AccessPointSSID = w.accessPointSsid;
    r->AccessPointAuthenticationMode = static_cast<t::TOVL2__AccessPointSecurityType>(w.accessPointAuthenticationMode);
    out.wifi.push_back(r);
  }
  out.powerState = static_cast<t::TOVL2__PowerState>(s.powerState);
  out.jobQueueState = static_cast<t::TOVL2__JobQueueState>(s.jobQueueState);
  out.lockState = static_cast<t::TOVL2__LockState>(s.lockState);
  // Read from the clock at conversion, not from the snapshot, so two records made from one
  // snapshot can differ here.
  out.systemTime = std::time(nullptr);
  out.mobileBriskCredits = 0;
}

void FillStart3(const StartAnswer& a, t::TOVL2__StartJob3Output& out) {
  // The template in the header fills the members shared with the earlier start outputs; the
  // printer's four states are added below.
  FillStart(a, out);
  out.printerState = static_cast<t::TOVL__PrinterState>(a.printerState);
  out.powerState = static_cast<t::TOVL2__PowerState>(a.powerState);
  out.jobQueueState = static_cast<t::TOVL2__JobQueueState>(a.jobQueueState);
  out.lockState = static_cast<t::TOVL2__LockState>(a.lockState);
}

// Unlike AttachmentBytes this reports no error: a null record, an unknown alternative and an empty
// payload all give an empty string, and the caller cannot tell them apart.
std::string MessageBytes(const t::TOVL2__MessageData* data) {
  if (data == nullptr) return {};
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
    default: return {};
  }
  // Checked before the cast, as a negative size would turn into a huge length and a null pointer
  // cannot be copied from.
  if (ptr == nullptr || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(ptr), static_cast<std::size_t>(size));
}

// `out` is a reference to the output's pointer, so the record is created only when there are
// bytes. For empty data the pointer is left as it was.
void FillMessageData(struct soap* soap, const std::string& data, t::TOVL2__MessageData*& out) {
  if (data.empty()) return;
  out = t::soap_new_TOVL2__MessageData(soap);
  auto* bytes = static_cast<unsigned char*>(soap_malloc(soap, data.size()));
  std::memcpy(bytes, data.data(), data.size());
  out->__union_MessageData = SOAP_UNION_tovlemu__TOVL2__union_MessageData_base64;
  out->union_MessageData.base64.__ptr = bytes;
  out->union_MessageData.base64.__size = static_cast<int>(data.size());
  // The content type is the same for every message, whatever its bytes.
  out->xmime5__contentType = "application/vnd.tovl.smartcard_buffer";
}

}  // namespace emulator
