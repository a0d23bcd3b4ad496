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

// Clears the lists before filling them, so a record passed in a second time holds only the newest
// reply instead of both. info must not be null; both callers test it first.
void FillDiscoveryData(const TOVL__DiscoverPrinterOutput& reply, PrinterDiscoveryData* info) {
  info->manufacturer = reply.manufacturer;
  info->model = reply.model;
  info->agencyModel = reply.agencyModel;
  info->actions.clear();
  info->options.clear();
  info->serializations.clear();
  info->versions.clear();
  for (const TOVL__ActionInfo* action : reply.action) {
    // The reply's lists hold pointers, so a null entry is passed over and the entries behind it
    // still count: A, null, B gives two actions. The other lists below follow the same rule.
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

// This overload pair lets the RetrieveDataRequest template pick the response type from the proxy
// type, while the input type is the same for both generations. The soap_new functions allocate in
// the proxy's context, which owns the object, so nobody may delete it by hand.
TOVL2__RetrieveDataResponse* NewRetrieveDataResponse(Tovl2Proxy& proxy) {
  return soap_new_TOVL2__RetrieveDataResponse(&proxy);
}

TOVL__RetrieveDataResponse* NewRetrieveDataResponse(Tovl1Proxy& proxy) {
  return soap_new_TOVL__RetrieveDataResponse(&proxy);
}

// Sends RetrieveData for the context's job and action and copies the data into the caller's
// buffer. The proxy's context holds the records until its responses are released.
template <typename Proxy>
std::uint32_t RetrieveDataRequest(Proxy& proxy, const RequestContext& context, void* buffer, unsigned bufferSize,
                                  unsigned* dataSize, int& soapError) {
  TOVL__RetrieveDataInput* input = soap_new_TOVL__RetrieveDataInput(&proxy);
  auto* response = NewRetrieveDataResponse(proxy);
  // Nothing has been sent at this point, so soapError keeps its value and only the returned code
  // tells of the failed allocation.
  if (input == nullptr || response == nullptr) return SOAP_EOM;
  input->client = context.clientId;
  input->jobId = context.printerJobId;
  input->actionId = context.actionId;
  // The SOAP result goes into soapError apart from the return value. A refusal or a short buffer
  // therefore returns a failure while soapError stays SOAP_OK, and the two kinds of failure can be
  // told apart.
  soapError = proxy.RetrieveData(input, *response);
  if (soapError != SOAP_OK) {
    TRACE_ERROR("RetrieveData FAILURE: SOAP error %d", soapError);
    TovlReportFault(&proxy, "RetrieveData");
    return static_cast<std::uint32_t>(soapError);
  }
  const TOVL__RetrieveDataOutput& output = response->output;
  for (const TOVL__Parameter* parameter : output.parameter)
    if (parameter != nullptr) TRACE_INFO("RetrieveData: %s = %s", parameter->name.c_str(), parameter->value.c_str());
  // A refusal leaves the caller's buffer and count alone and is reported as such: there is no data.
  if (!output.success) {
    TRACE_ERROR("RetrieveData: the printer has no data for action %u of printer job %u", context.actionId,
                context.printerJobId);
    return kTovlRefused;
  }
  const unsigned char* bytes = nullptr;
  int size = 0;
  const int read = TovlAttachmentBytes(output.attachment, &bytes, &size);
  // A reply without an attachment counts as success with zero bytes: the count becomes 0 and the
  // buffer is not touched. Other read errors end the call before the count is written.
  if (read == SOAP_NO_DATA) {
    size = 0;
  } else if (read != SOAP_OK) {
    TRACE_ERROR("RetrieveData: the attachment cannot be read (%d)", read);
    return static_cast<std::uint32_t>(read);
  }
  // The full size is stored before the capacity check, so a caller whose buffer is too small
  // learns how much to allocate. With 200 bytes of data and a buffer of 10, the count becomes 200,
  // nothing is copied and kTovlBufferTooSmall is returned; a second call with exactly 200 bytes
  // succeeds.
  if (dataSize != nullptr) *dataSize = static_cast<unsigned>(size);
  if (bufferSize < static_cast<unsigned>(size)) return kTovlBufferTooSmall;
  // The guard keeps memcpy from being called with null pointers, which is undefined even for a
  // length of 0; bytes may still be null when there was no attachment.
  if (size > 0) std::memcpy(buffer, bytes, static_cast<std::size_t>(size));
  return kTovlSuccess;
}

}  // namespace

// info may be null: the printer is still asked and the result tells whether it answered. If the
// discovery fails, the record keeps its former contents.
std::uint32_t Tovl2Channel::GetPrinterInfo(PrinterDiscoveryData* info) {
  const std::uint32_t result = Run({
      .tovl2 =
          [&](Tovl2Proxy&, int& soapError) {
            // The reply lives only as long as this lambda, so info has to be filled before it
            // returns.
            TOVL__DiscoverPrinterOutput reply;
            soapError = DiscoverPrinterTovl2(reply);
            if (soapError == SOAP_OK && info != nullptr) FillDiscoveryData(reply, info);
            return static_cast<std::uint32_t>(soapError);
          },
      .tovl1 =
          [&](Tovl1Proxy&, int& soapError) {
            TOVL__DiscoverPrinterOutput reply;
            soapError = DiscoverPrinterTovl1(reply);
            if (soapError == SOAP_OK && info != nullptr) FillDiscoveryData(reply, info);
            return static_cast<std::uint32_t>(soapError);
          },
  });
  if (result != kTovlSuccess) TRACE_ERROR("GetPrinterInfo FAILURE %u", result);
  return result;
}

// The data counter goes up before the context is made and stays up whatever the outcome, also when
// no request is sent. Job and action come from the channel's own context, so this asks about what
// the channel is currently working on.
std::uint32_t Tovl2Channel::RetrieveData(void* buffer, unsigned bufferSize, unsigned* dataSize) {
  ++dataId;
  const RequestContext context = MakeContext();
  WriteLogLine(
      FormatAnsiString("        RetrieveData: printerjob %d, dataId %d", context.printerJobId, context.dataId));
  return Run({
      .negotiation = Negotiation::UseCurrentProtocol,
      .afterTransportError = AfterTransportError::KeepConnection,
      .notSent = kTovlNothingSent,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return RetrieveDataRequest(proxy, context, buffer, bufferSize, dataSize, soapError);
          },
      .tovl1 =
          [&](Tovl1Proxy& proxy, int& soapError) {
            return RetrieveDataRequest(proxy, context, buffer, bufferSize, dataSize, soapError);
          },
  });
}

// Asks for the data of any job and action, not just the current one, by overwriting both numbers
// in a local context; the channel's own job and action stay as they are. It raises the shared data
// counter just as RetrieveData does.
std::uint32_t Tovl2Channel::ReadLaminatorBarocde(unsigned jobId, unsigned actionOfBarcode, void* buffer,
                                                 unsigned bufferSize, unsigned* dataSize) {
  ++dataId;
  RequestContext context = MakeContext();
  context.printerJobId = jobId;
  context.actionId = actionOfBarcode;
  WriteLogLine("    ReadLaminatorBarocde: printerjob: " + std::to_string(jobId));
  // Second generation only; without the proxy nothing is sent and the negotiation's result stands.
  return Run({
      .afterTransportError = AfterTransportError::KeepConnection,
      .notSent = kTovlSuccess,
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            return RetrieveDataRequest(proxy, context, buffer, bufferSize, dataSize, soapError);
          },
  });
}

// text needs room for 260 bytes, since no size is passed in, or may be null when only the result
// matters. It is written on success alone, so after a refusal or an error it still holds what the
// caller put there.
std::uint32_t Tovl2Channel::GetServiceCode(unsigned code, char* text, const char* client, unsigned jobId) {
  WriteLogLine(FormatAnsiString("        GetServiceCode: printerjob %d", jobId));
  // Second generation only; it neither opens a conversation with the printer nor drops one.
  return Run({
      .negotiation = Negotiation::UseCurrentProtocol,
      .afterTransportError = AfterTransportError::KeepConnection,
      .notSent = kTovlNothingSent,
      .tovl2 = [&](Tovl2Proxy& proxy, int& soapError) -> std::uint32_t {
        TOVL2__RetrieveInfoInput* input = soap_new_TOVL2__RetrieveInfoInput(&proxy);
        TOVL2__RetrieveInfoResponse* response = soap_new_TOVL2__RetrieveInfoResponse(&proxy);
        if (input == nullptr || response == nullptr) return SOAP_EOM;
        // A null client goes out as an empty string, because a std::string must not be built from
        // a null pointer.
        input->client = client != nullptr ? client : "";
        input->jobId = jobId;
        input->code = code;
        input->infoType = "ServiceCode";
        soapError = proxy.RetrieveInfo(input, *response);
        if (soapError != SOAP_OK) {
          ReportCallFailure(&proxy, "GetServiceCode", soapError);
          return static_cast<std::uint32_t>(soapError);
        }
        if (!response->output.success) return kTovlRefused;
        if (text != nullptr) {
          const std::string& info = response->output.info;
          // Longer texts are cut without an error: 300 characters give 259 copied and the
          // terminator at text[259], while 40 characters put it at text[40].
          const std::size_t length = std::min(info.size(), kServiceTextLength);
          std::memcpy(text, info.data(), length);
          text[length] = '\0';
        }
        return kTovlSuccess;
      },
  });
}

std::uint32_t Tovl2Channel::ExchangeMessage(std::string tunnel, std::string type, int maxSeconds,
                                            const TovlParameterList& parameters, std::string contentType,
                                            const std::vector<unsigned char>* data, std::string* response) {
  // Second generation only. The connection lock is held for the whole exchange, the resumptions
  // included, so that no other request comes between a message and its answer.
  return Run({
      .afterNegotiation =
          [&](std::uint32_t) {
            // Logged whatever the negotiation gave, as its result is ignored here; the line alone
            // does not prove that a message was sent.
            WriteLogLine(FormatAnsiString("        ExchangeMessage: tunnel:%s, type:%s", tunnel.c_str(), type.c_str()));
          },
      .tovl2 =
          [&](Tovl2Proxy& proxy, int& soapError) {
            // Null data is handed on as an empty vector, so the exchange cannot tell missing data
            // from empty data.
            return ExchangeSmartCardMessage(&proxy, tunnel, type, static_cast<std::uint32_t>(maxSeconds), parameters,
                                            contentType, data != nullptr ? *data : std::vector<unsigned char>(),
                                            response, &soapError);
          },
  });
}
