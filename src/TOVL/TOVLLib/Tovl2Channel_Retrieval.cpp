// The printer channel's information and data retrieval: the printer's description, the data an
// action produced (a stripe read, a log, the laminator's barcode) and the service text of an
// error code.
#include <algorithm>
#include <cstring>

#include "PrinterDiscoveryData.h"
#include "Tovl2Channel.h"
#include "TovlFaultReport.h"
#include "TovlPayload.h"
#include "TovlSmartCardExchange.h"
#include "common/files/TextLog.h"
#include "common/text/TextFormat.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

namespace {

// Longest service text handed out, without its terminator.
constexpr std::size_t kServiceTextLength = 259;

void FillDiscoveryData(const TOVL__DiscoverPrinterOutput& reply, PrinterDiscoveryData* info) {
  info->manufacturer = reply.manufacturer;
  info->model = reply.model;
  info->agencyModel = reply.agencyModel;
  info->actions.clear();
  info->options.clear();
  info->serializations.clear();
  info->versions.clear();
  for (const TOVL__ActionInfo* action : reply.action) {
    if (action == nullptr) continue;
    PrinterAction entry;
    for (const TOVL__ParameterInfo* parameter : action->parameter)
      if (parameter != nullptr) entry.parameterNames.push_back(parameter->name);
    entry.name = action->name;
    info->actions.push_back(std::move(entry));
  }
  for (const TOVL__Option* option : reply.option)
    if (option != nullptr) info->options.push_back(option->name);
  for (const TOVL__Serialization* serial : reply.serialization)
    if (serial != nullptr) info->serializations.emplace_back(serial->name, serial->value);
  for (const TOVL__Version* version : reply.version)
    if (version != nullptr) info->versions.emplace_back(version->name, version->value);
}

// Sends RetrieveData for the context's job and action and copies the data into the caller's
// buffer. The proxy's context holds the records until its responses are released.
template <typename Proxy, typename Response>
std::uint32_t RetrieveDataRequest(Proxy* proxy, Response* response, const RequestContext& context, void* buffer,
                                  unsigned bufferSize, unsigned* dataSize) {
  TOVL__RetrieveDataInput* input = soap_new_TOVL__RetrieveDataInput(proxy);
  if (input == nullptr || response == nullptr) return SOAP_EOM;
  input->client = context.clientId;
  input->jobId = context.printerJobId;
  input->actionId = context.actionId;
  const int error = proxy->RetrieveData(input, *response);
  if (error != SOAP_OK) {
    TRACE_ERROR("RetrieveData FAILURE: SOAP error %d", error);
    TovlReportFault(proxy, "RetrieveData");
    return static_cast<std::uint32_t>(error);
  }
  const TOVL__RetrieveDataOutput& output = response->output;
  for (const TOVL__Parameter* parameter : output.parameter)
    if (parameter != nullptr) TRACE_INFO("RetrieveData: %s = %s", parameter->name.c_str(), parameter->value.c_str());
  // A refusal leaves the caller's buffer and count alone and is reported as such: there is no data.
  if (!output.success) {
    TRACE_ERROR("RetrieveData: the printer has no data for action %u of printer job %u", context.actionId,
                context.printerJobId);
    return kTovlNoConnection;
  }
  const unsigned char* bytes = nullptr;
  int size = 0;
  const int read = TovlAttachmentBytes(output.attachment, &bytes, &size);
  if (read == SOAP_NO_DATA) {
    size = 0;
  } else if (read != SOAP_OK) {
    TRACE_ERROR("RetrieveData: the attachment cannot be read (%d)", read);
    return static_cast<std::uint32_t>(read);
  }
  if (dataSize != nullptr) *dataSize = static_cast<unsigned>(size);
  if (bufferSize < static_cast<unsigned>(size)) return 602;
  if (size > 0) std::memcpy(buffer, bytes, static_cast<std::size_t>(size));
  return 0;
}

}  // namespace

std::uint32_t Tovl2Channel::GetPrinterInfo(PrinterDiscoveryData* info) {
  std::uint32_t result = Negotiate();
  int soapError = SOAP_OK;
  bool proxyMissing = false;
  if (result == 0) {
    const std::uint32_t protocol = Protocol();
    TOVL__DiscoverPrinterOutput reply;
    {
      std::lock_guard<std::mutex> guard(connectionLock_);
      if (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure) {
        proxyMissing = Tovl2() == nullptr;
        soapError = DiscoverPrinterTovl2(reply);
      } else if (protocol == kTovlProtocol1) {
        proxyMissing = Tovl1() == nullptr;
        soapError = DiscoverPrinterTovl1(reply);
      }
      if (soapError == SOAP_OK && !proxyMissing && info != nullptr) FillDiscoveryData(reply, info);
    }
    if (proxyMissing)
      result = kTovlNoConnection;
    else if (soapError != SOAP_OK)
      result = static_cast<std::uint32_t>(soapError);
    if (result != 0) TRACE_ERROR("GetPrinterInfo FAILURE %u", result);
  }
  CheckTransportError(proxyMissing ? SOAP_OK : soapError, proxyMissing);
  return result;
}

std::uint32_t Tovl2Channel::RetrieveData(void* buffer, unsigned bufferSize, unsigned* dataSize) {
  ++dataId;
  const RequestContext context = MakeContext();
  WriteLogLine(FormatAnsiString("        RetrieveData: printerjob %d, dataId %d", context.printerJobId, context.dataId));
  return RetrieveDataWith(context, buffer, bufferSize, dataSize, true);
}

std::uint32_t Tovl2Channel::RetrieveDataWith(const RequestContext& context, void* buffer, unsigned bufferSize,
                                             unsigned* dataSize, bool withTovl1) {
  std::uint32_t result = 1;
  const std::uint32_t protocol = Protocol();
  std::lock_guard<std::mutex> guard(connectionLock_);
  if (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure) {
    if (Tovl2Proxy* proxy = Tovl2())
      result = RetrieveDataRequest(proxy, soap_new_TOVL2__RetrieveDataResponse(proxy), context, buffer, bufferSize,
                                   dataSize);
  } else if (protocol == kTovlProtocol1 && withTovl1) {
    if (Tovl1Proxy* proxy = Tovl1())
      result = RetrieveDataRequest(proxy, soap_new_TOVL__RetrieveDataResponse(proxy), context, buffer, bufferSize,
                                   dataSize);
  }
  return result;
}

std::uint32_t Tovl2Channel::ReadLaminatorBarocde(unsigned jobId, unsigned actionOfBarcode, void* buffer,
                                                 unsigned bufferSize, unsigned* dataSize) {
  ++dataId;
  RequestContext context = MakeContext();
  context.printerJobId = jobId;
  context.actionId = actionOfBarcode;
  WriteLogLine("    ReadLaminatorBarocde: printerjob: " + std::to_string(jobId));
  if (Negotiate() != 0) return kTovlNoConnection;
  const std::uint32_t protocol = Protocol();
  if (protocol != kTovlProtocol2 && protocol != kTovlProtocol2Secure) return 0;
  const std::uint32_t result = RetrieveDataWith(context, buffer, bufferSize, dataSize, false);
  // Without the proxy nothing was sent.
  return result == 1 ? 0 : result;
}

std::uint32_t Tovl2Channel::GetServiceCode(unsigned code, char* text, const char* client, unsigned jobId) {
  std::uint32_t result = 1;
  WriteLogLine(FormatAnsiString("        GetServiceCode: printerjob %d", jobId));
  const std::uint32_t protocol = Protocol();
  std::lock_guard<std::mutex> guard(connectionLock_);
  Tovl2Proxy* proxy = Tovl2();
  if (proxy == nullptr || (protocol != kTovlProtocol2 && protocol != kTovlProtocol2Secure)) return result;
  TOVL2__RetrieveInfoInput* input = soap_new_TOVL2__RetrieveInfoInput(proxy);
  TOVL2__RetrieveInfoResponse* response = soap_new_TOVL2__RetrieveInfoResponse(proxy);
  if (input == nullptr || response == nullptr) return SOAP_EOM;
  input->client = client != nullptr ? client : "";
  input->jobId = jobId;
  input->code = code;
  input->infoType = "ServiceCode";
  const int error = proxy->RetrieveInfo(input, *response);
  if (error != SOAP_OK) {
    ReportCallFailure(proxy, "GetServiceCode", error);
    return static_cast<std::uint32_t>(error);
  }
  if (!response->output.success) return kTovlNoConnection;
  if (text != nullptr) {
    const std::string& info = response->output.info;
    const std::size_t length = std::min(info.size(), kServiceTextLength);
    std::memcpy(text, info.data(), length);
    text[length] = '\0';
  }
  return 0;
}

std::uint32_t Tovl2Channel::ExchangeMessage(std::string tunnel, std::string type, int maxSeconds,
                                            const TovlParameterList& parameters, std::string contentType,
                                            const std::vector<unsigned char>* data, std::string* response) {
  std::uint32_t result = Negotiate();
  WriteLogLine(FormatAnsiString("        ExchangeMessage: tunnel:%s, type:%s", tunnel.c_str(), type.c_str()));
  bool proxyMissing = false;
  if (result == 0) {
    const std::uint32_t protocol = Protocol();
    if (protocol == kTovlProtocol2 || protocol == kTovlProtocol2Secure) {
      std::lock_guard<std::mutex> guard(connectionLock_);
      Tovl2Proxy* proxy = Tovl2();
      proxyMissing = proxy == nullptr;
      result = proxyMissing ? kTovlNoConnection
                            : ExchangeSmartCardMessage(proxy, tunnel, type, static_cast<std::uint32_t>(maxSeconds),
                                                       parameters, contentType,
                                                       data != nullptr ? *data : std::vector<unsigned char>(),
                                                       response);
    }
  }
  CheckTransportError(SOAP_OK, proxyMissing);
  return result;
}
