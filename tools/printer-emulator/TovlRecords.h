// Conversion between the protocol's records (the generated server binding's types) and the
// printer model's: parameters, attachments, discovery, status (both generations), start answers,
// status queries and messages. The operation handlers (TovlHandlers.cpp) only pick and call them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PrinterModel.h"
#include "PrinterState.h"
#include "tovlemuH.h"

namespace emulator {

NameValueList Parameters(const std::vector<tovlemu::TOVL__Parameter*>& list);
std::vector<tovlemu::TOVL__Parameter*> MakeParameters(struct soap* soap, const NameValueList& pairs);

// The bytes of a received attachment: the MTOM and inline alternatives carry them; an encrypted
// one is refused (SOAP_TYPE: this printer holds no keys).
int AttachmentBytes(const tovlemu::TOVL__Attachment& a, std::string& bytes);
std::string AttachmentContentType(const tovlemu::TOVL__Attachment& a);
void SetInlineAttachment(struct soap* soap, tovlemu::TOVL__Attachment& a, const std::string& contentType,
                         const std::string& bytes);

// Both generations' status records. The first generation has no settings and numbers job and
// action states its own way.
void FillStatus1(struct soap* soap, const StatusSnapshot& s, tovlemu::TOVL__PrinterStatus& out);
void FillStatus2(struct soap* soap, const StatusSnapshot& s, tovlemu::TOVL2__PrinterStatus& out);

void FillStart3(const StartAnswer& a, tovlemu::TOVL2__StartJob3Output& out);

// The message bytes of an exchange request ("" when there are none).
std::string MessageBytes(const tovlemu::TOVL2__MessageData* data);
void FillMessageData(struct soap* soap, const std::string& data, tovlemu::TOVL2__MessageData*& out);

// ---- Records whose form both generations share under different types ----

template <class Output>
void FillDiscovery(struct soap* soap, const PrinterIdentity& id, bool includeActions, Output& out) {
  namespace t = tovlemu;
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

// The StartJob and StartJob2 outputs.
template <class Output>
void FillStart(const StartAnswer& a, Output& out) {
  out.success = a.kind == StartAnswer::Started;
  out.millisecondsToWait = a.millisecondsToWait;
  out.optionsHash = a.optionsHash;
  out.settingsHash = a.settingsHash;
}

// The second generation's status query inputs (WaitForStatus2, 3 and 4).
template <class Input>
StatusQuery QueryOf(const Input& in) {
  StatusQuery q;
  q.includeConditions = in.includeConditions;
  q.includeCounters = in.includeCounters;
  q.includeJobQueue = in.includeJobQueue;
  q.includeSupplies = in.includeSupplies;
  q.includeSettings = in.includeSettings;
  q.includeNetworkAdapters = in.includeNetworkAdapters;
  q.includeSensors = in.includeSensors;
  q.includeTunnels = in.includeTunnels;
  // Cloud connections and wi-fi interfaces are reported from the query forms that name them.
  if constexpr (requires { in.includeCloudStatus; })
    q.includeCloud = in.includeCloudStatus;
  else
    q.includeCloud = false;
  if constexpr (requires { in.includeWifiStatus; })
    q.includeWifi = in.includeWifiStatus;
  else
    q.includeWifi = false;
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

// The journal's members of such a query.
template <class Input>
nlohmann::json StatusMembers(const Input& in) {
  nlohmann::json m = {{"includeConditions", in.includeConditions},
                      {"includeCounters", in.includeCounters},
                      {"includeJobQueue", in.includeJobQueue},
                      {"includeNetworkAdapters", in.includeNetworkAdapters},
                      {"includeSensors", in.includeSensors},
                      {"includeSettings", in.includeSettings},
                      {"includeSupplies", in.includeSupplies},
                      {"includeTunnels", in.includeTunnels},
                      {"maxSeconds", in.maxSeconds},
                      {"minConditionMarker", in.minConditionMarker},
                      {"minSettingMarker", in.minSettingMarker},
                      {"minSensorMarker", in.minSensorMarker},
                      {"minSupplyMarker", in.minSupplyMarker},
                      {"matchConditionClient", in.matchConditionClient},
                      {"matchConditionJobId", in.matchConditionJobId},
                      {"minConditionSeverity", static_cast<int>(in.minConditionSeverity)}};
  m["expectedPowerState"] = in.expectedPowerState ? nlohmann::json(static_cast<int>(*in.expectedPowerState)) : nullptr;
  m["expectedJobQueueState"] =
      in.expectedJobQueueState ? nlohmann::json(static_cast<int>(*in.expectedJobQueueState)) : nullptr;
  m["expectedLockState"] = in.expectedLockState ? nlohmann::json(static_cast<int>(*in.expectedLockState)) : nullptr;
  return m;
}

// The ExchangeMessage and ResumeMessage outputs.
template <class Output>
void FillMessage(struct soap* soap, const MessageAnswer& a, Output& out) {
  out.result = static_cast<tovlemu::TOVL2__MessageResult>(a.result);
  out.parameter = MakeParameters(soap, a.parameters);
  FillMessageData(soap, a.data, out.data);
}

}  // namespace emulator
