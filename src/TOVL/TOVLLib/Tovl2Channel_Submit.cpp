// The channel's action and data submission within a started printer job.
#include "Tovl2Channel.h"

#include "TovlFaultReport.h"
#include "common/files/TextLog.h"
#include "common/text/TextFormat.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

namespace {
// The match is exact and case-sensitive, so an empty action name matches none of the lists and
// gets none of the parameters tied to certain actions.
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

// The standard parameters of an action, in the order they are sent. The first-generation list
// has no hopper, stripe head, monochrome panel or work-flow parameters.
TovlParameterList StandardParameters(bool tovl2, const RequestContext& context, const std::string& action,
                                     const std::string& cardSide, const std::string& hopper, bool checkPrintRibbon,
                                     bool checkEmbosser, int resolutionX, int resolutionY, bool secondaryMagStripeHead,
                                     bool monochromePanelSelect, int revisedColorMode) {
  // Parameters that do not fit the action are left out, some with a trace error, and the action is
  // still sent with the rest. An empty list is a valid result, for instance for "Eject" with no
  // card side and no hopper.
  TovlParameterList parameters;
  if (!cardSide.empty()) parameters.emplace_back("PageNumber", cardSide);
  // Only "Eject" names an output hopper. Any other action that comes with a hopper gets it as the
  // input hopper, without a check that the action takes cards from one.
  if (tovl2 && !hopper.empty())
    parameters.emplace_back(action == "Eject" ? "OutputHopperNumber" : "InputHopperNumber", hopper);
  // The two module actions drop the secondary head silently, while any other action besides encode
  // and read also logs an error. "Pick" with the flag set is therefore sent without a head
  // parameter and leaves a trace line.
  if (tovl2 && secondaryMagStripeHead) {
    if (IsOneOf(action, {"MagStripeEncode", "MagStripeRead"}))
      parameters.emplace_back("MagStripeHeadSelect", "Secondary");
    else if (!IsOneOf(action, {"MagStripeModuleEncode", "MagStripeModuleRead"}))
      TRACE_ERROR("SubmitAction: a secondary stripe head does not apply to %s", action.c_str());
  }
  if (action == "Park") parameters.emplace_back("ParkPosition", "Smartcard");
  if (context.notifyOnComplete && IsOneOf(action, {"Pick", "MagStripeEncode", "MagStripeRead", "Park"}))
    parameters.emplace_back("NotifyOnComplete", "True");
  // The ribbon and embosser flags count only here. For any other action they are ignored without a
  // trace.
  if (action == "CheckSupplies") {
    parameters.emplace_back("CheckInputHopper", "true");
    if (checkPrintRibbon) parameters.emplace_back("CheckPrintRibbon", "true");
    if (checkEmbosser) parameters.emplace_back("checkEmbosser", "true");
  }
  // Both values must be non-zero for a resolution to be sent: 0 by 600 counts as none given. A
  // pair that ResolutionText does not know still goes out, as "300x300".
  if (resolutionX != 0 && resolutionY != 0) {
    if (IsOneOf(action, {"Monochrome", "RewritableWrite"}))
      parameters.emplace_back("PrintMonoResolution", ResolutionText(resolutionX, resolutionY));
    else if (action == "Color")
      parameters.emplace_back("PrintColorResolution", ResolutionText(resolutionX, resolutionY));
    else
      TRACE_ERROR("SubmitAction: a resolution does not apply to %s", action.c_str());
  }
  // The card side is compared as text with "1", so "10" selects "Standard", as does an empty side.
  if (tovl2 && action == "Monochrome" && monochromePanelSelect)
    parameters.emplace_back("MonochromePanelSelect", cardSide == "1" ? "Custom1" : "Standard");
  // Zero means no colour mode and passes quietly. A non-zero mode without a name, such as 5, is
  // traced and dropped. The action is not looked at here, so a work flow goes along with any
  // action the caller gives a mode for.
  if (tovl2 && revisedColorMode != 0) {
    if (const char* workFlow = WorkFlowName(revisedColorMode))
      parameters.emplace_back("WorkFlow", workFlow);
    else
      TRACE_ERROR("SubmitAction: no work flow for colour mode %d", revisedColorMode);
  }
  return parameters;
}

// The parameters are allocated in the proxy's soap context, which owns them. The input holds bare
// pointers, so the context must not be cleaned up before the call has been made. A failed
// allocation skips that one parameter, and the rest keep their order.
template <typename Input>
void AddParameters(struct soap* proxy, Input& input, const TovlParameterList& parameters) {
  for (const auto& [name, value] : parameters) {
    TOVL__Parameter* parameter = soap_new_TOVL__Parameter(proxy);
    if (parameter == nullptr) continue;
    parameter->name = name;
    parameter->value = value;
    input.parameter.push_back(parameter);
  }
}

// The result of a submission: the SOAP error, kTovlSuccess when the printer accepted, kTovlRefused
// when it refused.
template <typename Proxy, typename Response>
std::uint32_t SendAction(Proxy& proxy, int (Proxy::*call)(TOVL__SubmitActionInput*, Response&),
                         const RequestContext& context, const char* action, const TovlParameterList& parameters,
                         int& error) {
  // One template serves both generations because the member pointer fixes the proxy and response
  // types. The input lives on the stack and is only needed until the call returns.
  TOVL__SubmitActionInput input;
  AddParameters(&proxy, input, parameters);
  input.client = context.clientId;
  input.jobId = context.printerJobId;
  input.actionId = context.actionId;
  input.type = action;
  Response response;
  // The SOAP error goes out through the reference as well as in the return value. After a refusal
  // it stays SOAP_OK, which lets the caller tell a printer that said no from a call that failed.
  error = (proxy.*call)(&input, response);
  if (error != SOAP_OK) {
    TRACE_ERROR("SubmitAction %s FAILURE: SOAP error %d", action, error);
    TovlReportFault(&proxy, "SubmitAction");
    return static_cast<std::uint32_t>(error);
  }
  TRACE_INFO("SubmitAction %s %s: action id %u", action, response.output.success ? "SUCCESS" : "FAILURE",
             context.actionId);
  return response.output.success ? kTovlSuccess : kTovlRefused;
}

// Works as SendAction does, with the same three outcomes, and adds the data id, the flag for
// further data and the optional attachment.
template <typename Proxy, typename Response>
std::uint32_t SendData(Proxy& proxy, int (Proxy::*call)(TOVL__SubmitDataInput*, Response&),
                       const RequestContext& context, bool moreData, int dataKind, const void* data, int size,
                       const TovlParameterList& parameters, int& error) {
  TOVL__SubmitDataInput input;
  AddParameters(&proxy, input, parameters);
  input.client = context.clientId;
  input.jobId = context.printerJobId;
  input.actionId = context.actionId;
  input.dataId = context.dataId;
  input.moreData = moreData;
  // The pointer alone decides whether there is an attachment: null sends none, while a valid
  // pointer with size 0 still sends an empty one.
  if (data != nullptr) {
    const char* mimeType = DataKindMimeType(dataKind);
    // gSOAP reads this discriminator to know which union member to serialise, so it has to agree
    // with the member filled in below.
    input.attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xop__Include;
    _xop__Include& include = input.attachment.union_Attachment.xop__Include;
    // The bytes are not copied into the input. The caller's buffer must stay valid and unchanged
    // until the call has returned.
    include.__ptr = static_cast<unsigned char*>(const_cast<void*>(data));
    include.__size = size;
    include.id = nullptr;
    // The cast drops const from a string literal, so nothing may write through this pointer. As a
    // literal it outlives the request.
    include.type = const_cast<char*>(mimeType);
    include.options = nullptr;
    input.attachment.xmime5__contentType = mimeType;
    TRACE_VERBOSE("SubmitData: %d bytes of %s", size, mimeType);
  }
  Response response;
  error = (proxy.*call)(&input, response);
  if (error != SOAP_OK) {
    TRACE_ERROR("SubmitData FAILURE: data id %u, SOAP error %d", context.dataId, error);
    TovlReportFault(&proxy, "SubmitData");
    return static_cast<std::uint32_t>(error);
  }
  TRACE_INFO("SubmitData %s: data id %u", response.output.success ? "SUCCESS" : "FAILURE", context.dataId);
  return response.output.success ? kTovlSuccess : kTovlRefused;
}
}  // namespace

// Kinds without a case of their own, such as 1, are sent as PNG. The result is never null and
// points to a literal, so callers may keep it.
const char* DataKindMimeType(int dataKind) {
  switch (dataKind) {
    case 2: return "application/vnd.tovl.magstripe+xml";
    case 3: return "application/vnd.tovl.emboss+xml";
    case 7: return "application/vnd.tovl.settings+xml";
    case 8: return "image/JPEG";
    case 9: return "text/indent";
    default: return "image/png";
  }
}

// A pair outside the list becomes "300x300" as a whole, and neither value is kept: 600 by 900
// gives "300x300", not "600x300".
std::string ResolutionText(int resolutionX, int resolutionY) {
  if (resolutionX == 300) {
    if (resolutionY == 600) return "300x600";
    if (resolutionY == 1200) return "300x1200";
  } else if (resolutionX == 600) {
    if (resolutionY == 600) return "600x600";
    if (resolutionY == 300) return "600x300";
    if (resolutionY == 1200) return "600x1200";
  }
  return "300x300";
}

// Returns null for a mode without a work flow, 0 included, so callers must test the result before
// using it as text.
const char* WorkFlowName(int colorMode) {
  switch (colorMode) {
    case 1: return "ICCWorkFlow";
    case 2: return "VividWorkFlow";
    case 3: return "NQ_HXWorkFlow";
    case 4: return "CustomWorkFlow";
    default: return nullptr;
  }
}

std::uint32_t Tovl2Channel::SubmitAction(const char* action, std::string cardSide, std::string hopper,
                                         bool checkPrintRibbon, bool checkEmbosser, int resolutionX, int resolutionY,
                                         bool secondaryMagStripeHead, bool monochromePanelSelect, int colorMode) {
  // The id is raised before the context is built, so the context carries the new number: the first
  // action of a fresh channel is 1. A refused or failed action keeps its number, and later data
  // refers to the latest one.
  ++actionId;
  const RequestContext context = MakeContext();
  const std::string name = action != nullptr ? action : "";
  // Without print engine 4 the colour mode is cleared, so StandardParameters adds no work flow and
  // reports no error. Mode 3 then shows in the log as colormode=3, revisedColorMode=0.
  const int revisedColorMode = PrintEngine4() ? colorMode : 0;
  if (resolutionX != 0 && resolutionY != 0)
    WriteLogLine(FormatAnsiString(
        "        SubmitAction: %s, actionId:%d, printerjob %d, CardSide:%s, input hopper number:%s, resolution:%s",
        name.c_str(), context.actionId, context.printerJobId, cardSide.c_str(), hopper.c_str(),
        ResolutionText(resolutionX, resolutionY).c_str()));
  else
    WriteLogLine(
        FormatAnsiString("        SubmitAction: %s, actionId:%d, printerjob %d, CardSide:%s, input hopper "
                         "number:%s, colormode=%d, revisedColorMode=%d",
                         name.c_str(), context.actionId, context.printerJobId, cardSide.c_str(), hopper.c_str(),
                         colorMode, revisedColorMode));

  // The first generation's list has fewer parameters.
  const auto parametersFor = [&](bool tovl2) {
    // The list is built inside the callback that runs, because its content depends on the
    // generation. The lambdas capture locals by reference and so must not outlive this call.
    return StandardParameters(tovl2, context, name, cardSide, hopper, checkPrintRibbon, checkEmbosser, resolutionX,
                              resolutionY, secondaryMagStripeHead, monochromePanelSelect, revisedColorMode);
  };
  // Both callbacks share the one context made above, so the action id is the same whichever
  // generation carries the request.
  return Run({
      .negotiation = Negotiation::UseCurrentProtocol,
      .afterTransportError = AfterTransportError::KeepConnection,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return SendAction(proxy, &Tovl2Proxy::SubmitAction, context, name.c_str(), parametersFor(true), soapError);
          },
      .tovl1 =
          [&](Tovl1Proxy& proxy, int& soapError) {
            return SendAction(proxy, &Tovl1Proxy::SubmitAction, context, name.c_str(), parametersFor(false), soapError);
          },
  });
}

// The caller's list goes out unchanged in either generation. Nothing is filtered for the first
// one, and neither the card side nor the completion notice is added, so the caller must supply
// whatever the action needs.
std::uint32_t Tovl2Channel::SubmitActionWithParameters(const char* action, const TovlParameterList& parameters) {
  ++actionId;
  const RequestContext context = MakeContext();
  const std::string name = action != nullptr ? action : "";
  WriteLogLine(FormatAnsiString("        SubmitAction: %s, actionId:%d, printerjob %d", name.c_str(), context.actionId,
                                context.printerJobId));
  for (const auto& [parameter, value] : parameters)
    WriteLogLine(FormatAnsiString("            SubmitAction: param: %s: %s", parameter.c_str(), value.c_str()));

  return Run({
      .negotiation = Negotiation::UseCurrentProtocol,
      .afterTransportError = AfterTransportError::KeepConnection,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return SendAction(proxy, &Tovl2Proxy::SubmitAction, context, name.c_str(), parameters, soapError);
          },
      .tovl1 =
          [&](Tovl1Proxy& proxy, int& soapError) {
            return SendAction(proxy, &Tovl1Proxy::SubmitAction, context, name.c_str(), parameters, soapError);
          },
  });
}

// Only the data id advances here. The action id stays that of the last submitted action, which
// ties the data to it, so the action has to be submitted first.
std::uint32_t Tovl2Channel::SubmitData(bool moreData, int dataKind, const void* data, int size,
                                       const TovlParameterList& parameters) {
  ++dataId;
  const RequestContext context = MakeContext();
  WriteLogLine(FormatAnsiString("        SubmitData: printerjob %d, dataId:%d actionid:%d", context.printerJobId,
                                context.dataId, context.actionId));
  for (const auto& [parameter, value] : parameters)
    WriteLogLine(FormatAnsiString("            SubmitData: param: %s: %s", parameter.c_str(), value.c_str()));
  // The size is checked only when there is data to attach. The data id has been used and logged by
  // this point, so a rejected call leaves a gap in the numbers the printer sees.
  if (data != nullptr && size < 0) {
    TRACE_ERROR("SubmitData: negative size %d", size);
    return kTovlArgumentOutOfRange;
  }

  return Run({
      .negotiation = Negotiation::UseCurrentProtocol,
      .afterTransportError = AfterTransportError::KeepConnection,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return SendData(proxy, &Tovl2Proxy::SubmitData, context, moreData, dataKind, data, size, parameters,
                            soapError);
          },
      .tovl1 =
          [&](Tovl1Proxy& proxy, int& soapError) {
            return SendData(proxy, &Tovl1Proxy::SubmitData, context, moreData, dataKind, data, size, parameters,
                            soapError);
          },
  });
}
