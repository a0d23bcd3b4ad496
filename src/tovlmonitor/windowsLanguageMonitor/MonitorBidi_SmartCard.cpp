// The smart-card requests: the seven operations on the card parked at the smart-card unit. Each
// reads its request document and the user's time-out, calls the print job object's operation and
// answers the PrinterStatus document with the printer's smart-card answer in "DataFromPrinter".
#include "MonitorBidi.h"
#include "MonitorBidi_PrintJobCall.h"
#include "MonitorEntry.h"
#include "SmartCardRequests.h"
#include "trace/Trace.h"

namespace {

// The smart-card unit, the only unit the print job object serves for these operations.
constexpr int kSmartCardUnit = 1;

BidiOutcome SmartCardAnswer(const BidiCall& call, const char* name, std::uint32_t result, const std::string& response) {
  TRACE_INFO("%s: %s (%u)", name, result == 0 ? "SUCCESS" : "FAILURE", result);
  // A failed operation answers no data; the document then reports the tracker's condition.
  return BidiStatusResponse(call, result == 0 ? response : std::string(), 0);
}

// The request's document text, or nothing (traced) when the data is not a binary block.
bool RequestText(const BidiCall& call, const char* name, std::u16string& text) {
  if (!call.IsBlob()) {
    TRACE_ERROR("%s: the request is no binary block (type %u)", name, call.request.data.dwBidiType);
    return false;
  }
  text = call.Text();
  return true;
}

BidiOutcome Refused(const char* name) {
  TRACE_ERROR("%s: the request lacks its values", name);
  return BidiNoAnswer(ERROR_INVALID_DATA);
}

}  // namespace

BidiOutcome BidiSmartCardStatusRequest(const BidiCall& call) {
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  ReadSmartCardMaxSeconds(call.port.printerName, &seconds);
  std::string response;
  const std::uint32_t result = CallPrintJob(
      call.port.printWorker, [&](IPrintJob& job) { return job.SCardStatus(kSmartCardUnit, seconds, &response); });
  return SmartCardAnswer(call, "BidiSmartCardStatus", result, response);
}

BidiOutcome BidiSmartCardGetAttribRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSmartCardGetAttrib";
  std::u16string text;
  if (!RequestText(call, kName, text)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::string attribute;
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  if (!ReadGetAttribRequest(text, call.port.printerName, attribute, seconds)) return Refused(kName);
  std::string response;
  const std::uint32_t result = CallPrintJob(call.port.printWorker, [&](IPrintJob& job) {
    return job.SCardGetAttrib(kSmartCardUnit, seconds, attribute, &response);
  });
  return SmartCardAnswer(call, kName, result, response);
}

BidiOutcome BidiSmartCardConnectRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSmartCardConnect";
  std::u16string text;
  if (!RequestText(call, kName, text)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::string protocol;
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  if (!ReadConnectRequest(text, call.port.printerName, protocol, seconds)) return Refused(kName);
  std::string response;
  const std::uint32_t result = CallPrintJob(call.port.printWorker, [&](IPrintJob& job) {
    return job.SCardConnect(kSmartCardUnit, seconds, protocol, &response);
  });
  return SmartCardAnswer(call, kName, result, response);
}

BidiOutcome BidiSmartCardReconnectRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSmartCardReconnect";
  std::u16string text;
  if (!RequestText(call, kName, text)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::string protocol;
  std::string initialization;
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  if (!ReadReconnectRequest(text, call.port.printerName, protocol, initialization, seconds)) return Refused(kName);
  std::string response;
  const std::uint32_t result = CallPrintJob(call.port.printWorker, [&](IPrintJob& job) {
    return job.SCardReconnect(kSmartCardUnit, seconds, protocol, initialization, &response);
  });
  return SmartCardAnswer(call, kName, result, response);
}

BidiOutcome BidiSmartCardDisconnectRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSmartCardDisconnect";
  std::u16string text;
  if (!RequestText(call, kName, text)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::string disposition;
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  if (!ReadDisconnectRequest(text, call.port.printerName, disposition, seconds)) return Refused(kName);
  std::string response;
  const std::uint32_t result = CallPrintJob(call.port.printWorker, [&](IPrintJob& job) {
    return job.SCardDisconnect(kSmartCardUnit, seconds, disposition, &response);
  });
  return SmartCardAnswer(call, kName, result, response);
}

BidiOutcome BidiSmartCardTransmitRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSmartCardTransmit";
  TRACE_INFO("%s: start", kName);
  std::u16string text;
  if (!RequestText(call, kName, text)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::vector<BYTE> bytes;
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  if (!ReadTransmitRequest(text, call.port.printerName, seconds, bytes)) return Refused(kName);
  std::string response;
  const std::uint32_t result = CallPrintJob(call.port.printWorker, [&](IPrintJob& job) {
    return job.SCardTransmit(kSmartCardUnit, seconds, bytes, &response);
  });
  return SmartCardAnswer(call, kName, result, response);
}

BidiOutcome BidiSmartCardControlRequest(const BidiCall& call) {
  constexpr const char* kName = "BidiSmartCardControl";
  std::u16string text;
  if (!RequestText(call, kName, text)) return BidiNoAnswer(ERROR_INVALID_DATA);
  std::vector<BYTE> bytes;
  std::uint32_t seconds = kDefaultSmartCardSeconds;
  if (!ReadControlRequest(text, call.port.printerName, seconds, bytes)) return Refused(kName);
  std::string response;
  const std::uint32_t result = CallPrintJob(call.port.printWorker, [&](IPrintJob& job) {
    return job.SCardControl(kSmartCardUnit, seconds, bytes, &response);
  });
  return SmartCardAnswer(call, kName, result, response);
}
