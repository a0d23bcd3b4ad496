/*
 * Sends one smart-card message to the printer and turns the answer into an XML document. The
 * message goes out as ExchangeMessage; if the printer reports it as merely requested,
 * ResumeMessage is repeated until an answer, an error or a deadline ends the loop. Both paths hand
 * a finished answer to the same helper, which accepts only the "SmartCard" tunnel. The proxy
 * serves as the gSOAP context for the request's parameters as well as for the calls, so it must
 * not be used by another thread meanwhile.
 */
#include "TovlSmartCardExchange.h"

#include "TovlFaultReport.h"
#include "TovlPayload.h"
#include "TovlResults.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"
#include "win32/Clock.h"

namespace {

// Each character is replaced once in a single pass, so the ampersands of inserted entities are not
// escaped again: "a&b" becomes "a&amp;b".
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds the document from an answer whose result says the printer responded.
std::uint32_t Responded(const std::string& tunnel, const std::vector<TOVL__Parameter*>& parameters,
                        const TOVL2__MessageData* data, std::string* response) {
  if (tunnel != "SmartCard") return kTovlNothingSent;
  bool hasContent = false;
  *response = SmartcardResponseDocument(parameters, data, hasContent);
  // An answer without content still leaves the blank document in response, so the return value,
  // not the text, tells whether there was an answer.
  return hasContent ? 0 : 1;
}

}  // namespace

std::string SmartcardResponseDocument(const std::vector<TOVL__Parameter*>& parameters, const TOVL2__MessageData* data,
                                      bool& hasContent) {
  // These blanks remain in the document for whatever the answer does not supply. If a name occurs
  // twice, the last value wins.
  std::string protocol = "  ", state = "  ", status = "  ", base64 = " ";
  hasContent = false;
  for (const TOVL__Parameter* parameter : parameters) {
    if (parameter == nullptr) continue;
    // Any parameter counts as content, even one whose name is not recognised below and which
    // therefore does not appear in the document.
    hasContent = true;
    TRACE_INFO("smart-card answer: %s = %s", parameter->name.c_str(), parameter->value.c_str());
    if (parameter->name == "SCardProtocol")
      protocol = Escaped(parameter->value);
    else if (parameter->name == "SCardState")
      state = Escaped(parameter->value);
    else if (parameter->name == "SCardStatus")
      status = Escaped(parameter->value);
  }
  if (data != nullptr) {
    const unsigned char* bytes = nullptr;
    int size = 0;
    if (TovlMessageDataBytes(*data, &bytes, &size) == SOAP_OK) {
      hasContent = true;
      TRACE_INFO("smart-card answer: %d bytes of data", size);
      // Data of zero length counts as content but keeps the blank in the Base64 element.
      if (size > 0) {
        struct soap* work = soap_new();
        const char* text = soap_s2base64(work, bytes, nullptr, size);
        if (text != nullptr) base64 = text;
        soap_end(work);  // the text was allocated in the context
        soap_free(work);
      }
    }
  }
  return "<?xml version=\"1.0\"?><!--smartcard response xml--><SmartcardResponse><Protocol>" + protocol +
         "</Protocol><State>" + state + "</State><Status>" + status + "</Status><Base64Data>" + base64 +
         "</Base64Data></SmartcardResponse>";
}

std::uint32_t ExchangeSmartCardMessage(Tovl2Proxy* proxy, const std::string& tunnel, const std::string& type,
                                       std::uint32_t maxSeconds,
                                       const std::vector<std::pair<std::string, std::string>>& parameters,
                                       const std::string& contentType, const std::vector<unsigned char>& data,
                                       std::string* response, int* soapError) {
  int unused = SOAP_OK;
  // From here on the code writes to one reference, whether or not the caller asked for the error
  // number.
  int& error = soapError != nullptr ? *soapError : unused;
  error = SOAP_OK;
  if (proxy == nullptr || response == nullptr) return kTovlNothingSent;
  TOVL2__ExchangeMessageInput input;
  for (const auto& [name, value] : parameters) {
    // The parameters belong to the proxy's context and are not freed here.
    TOVL__Parameter* parameter = soap_new_TOVL__Parameter(proxy);
    parameter->name = name;
    parameter->value = value;
    input.parameter.push_back(parameter);
  }
  input.tunnel = tunnel;
  input.type = type;
  input.maxSeconds = maxSeconds;
  // Declared outside the block because input.data points to it during the call. It borrows the
  // bytes of data and the text of contentType without copying, so both must stay unchanged until
  // ExchangeMessage returns.
  TOVL2__MessageData message;
  if (!data.empty()) {
    unsigned char* bytes = const_cast<unsigned char*>(data.data());
    const int size = static_cast<int>(data.size());
    // The limit itself still goes inline: 131072 bytes travel as Base64, 131073 as an attachment.
    if (data.size() <= kSmartCardInlineLimit) {
      message.__union_MessageData = SOAP_UNION__TOVL2__union_MessageData_base64;
      message.union_MessageData.base64.__ptr = bytes;
      message.union_MessageData.base64.__size = size;
    } else {
      message.__union_MessageData = SOAP_UNION__TOVL2__union_MessageData_xop__Include;
      message.union_MessageData.xop__Include.__ptr = bytes;
      message.union_MessageData.xop__Include.__size = size;
      message.union_MessageData.xop__Include.id = nullptr;
      message.union_MessageData.xop__Include.type = const_cast<char*>(contentType.c_str());
      message.union_MessageData.xop__Include.options = nullptr;
    }
    message.xmime5__contentType = contentType;
    input.data = &message;
  }
  response->clear();
  TOVL2__ExchangeMessageResponse answer;
  if (error = proxy->ExchangeMessage(&input, answer); error != SOAP_OK) {
    TRACE_ERROR("ExchangeMessage %s FAILURE: SOAP error %d", type.c_str(), error);
    TovlReportFault(proxy, "ExchangeMessage");
    return kTovlNothingSent;
  }
  switch (answer.output.result) {
    case TOVL2__MessageResponded: return Responded(tunnel, answer.output.parameter, answer.output.data, response);
    case TOVL2__MessageRequested: break;
    default:
      TRACE_WARNING("ExchangeMessage %s: the printer ignored the message", type.c_str());
      return kTovlNothingSent;
  }
  // The printer holds each ResumeMessage up to maxSeconds; a printer that never answers is given
  // up at a deadline of a few such periods.
  const ULONGLONG deadline = GetTickCount64() + 3ull * (maxSeconds == 0 ? 1 : maxSeconds) * 1000ull + 5000ull;
  while (GetTickCount64() < deadline) {
    TOVL2__ResumeMessageInput resume;
    resume.tunnel = tunnel;
    resume.maxSeconds = maxSeconds;
    TOVL2__ResumeMessageResponse resumed;
    if (error = proxy->ResumeMessage(&resume, resumed); error != SOAP_OK) {
      TRACE_ERROR("ResumeMessage FAILURE: SOAP error %d", error);
      TovlReportFault(proxy, "ResumeMessage");
      return kTovlNothingSent;
    }
    response->clear();
    if (resumed.output.result == TOVL2__MessageResponded)
      return Responded(tunnel, resumed.output.parameter, resumed.output.data, response);
    if (resumed.output.result != TOVL2__MessageRequested) return kTovlNothingSent;
    // With no holding time the printer may answer at once, and the pause keeps this loop from
    // flooding it with requests.
    if (maxSeconds == 0) ::Sleep(100);
  }
  TRACE_ERROR("ExchangeMessage %s: no answer before the deadline", type.c_str());
  // The error number is still SOAP_OK here because the last request was answered, which lets the
  // caller tell a slow printer from a failed connection.
  return kTovlNothingSent;
}
