// The monitor's bidirectional requests: the schema path table, the two dispatchers (one per
// action), the answer container built from the handlers' answers, and the reading of a request
// document. The handlers and their interface are in MonitorBidi_Handlers.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MonitorBidi_Handlers.h"
#include "com/ComPtr.h"
#include "common/system/CoInitializeGuard.h"
#include "spooler/winsplp.h"
#include "xml/msxml6.h"

struct PortContext;

enum class BidiAction { Get, Set };

// One row of the schema path table.
struct BidiPathRow {
  const char16_t* path;
  BidiAction action;
  BidiHandler handler;
  int arg = 0;          // the handler's own argument (side, unit, power state)
  bool flag = false;    // the handler's own flag (second unit, view, verify, laminator, defaults)
  bool uiRead = false;  // one of the user interface's read paths: the status read answers at once
};

// Every path the monitor answers, under its action.
std::span<const BidiPathRow> BidiPathTable();
// The row of the path under the action (exact, case-sensitive); null when there is none.
const BidiPathRow* FindBidiPath(BidiAction action, std::u16string_view path);

// The body of SendRecvBidiDataFromPort once the port is held: the relay check, the action, each
// request through its dispatcher, the answer container. Returns the last request's code.
DWORD SendRecvBidiRequests(PortContext* context, LPCWSTR action, PBIDI_REQUEST_CONTAINER requests,
                           PBIDI_RESPONSE_CONTAINER* answers);

// One request of the action "Get" or "Set".
BidiOutcome BidiReadRequestDispatcher(std::u16string_view path, PortContext& context,
                                      const BIDI_REQUEST_CONTAINER& requests, DWORD index);
BidiOutcome BidiSetRequestDispatcher(std::u16string_view path, PortContext& context,
                                     const BIDI_REQUEST_CONTAINER& requests, DWORD index);

// Builds the answer container of the outcomes (see MonitorBidi_Handlers.h) and stores it into
// *answers; returns 0, or ERROR_OUTOFMEMORY (14) after storing an empty container when an
// allocation failed, or ERROR_INVALID_DATA when `answers` is null.
DWORD StoreBidiAnswers(const BIDI_REQUEST_CONTAINER& requests, const std::vector<BidiOutcome>& outcomes,
                       PBIDI_RESPONSE_CONTAINER* answers);

// Decimal text as the request documents hold it: leading blanks and a sign allowed, conversion
// stops at the first other character, 0 when no digit comes first (the value wraps as a 32-bit
// number).
std::int32_t ParseBidiDecimal(std::u16string_view text);

// A request document read with the MSXML DOM inside a COM scope of its own: loaded with
// asynchronous loading off; with `xpath`, "SelectionLanguage" is set to "XPath". Values are read
// by "<root>/<child>"; a failing call or a missing node ends the reading (every later Read
// answers false as well), so that each request keeps the values read before it.
class BidiRequestDocument {
 public:
  explicit BidiRequestDocument(const std::u16string& text, bool xpath = true);
  BidiRequestDocument(const BidiRequestDocument&) = delete;
  BidiRequestDocument& operator=(const BidiRequestDocument&) = delete;

  // Whether the text parsed.
  bool Loaded() const { return loaded_; }
  // The node's text; false (and the reading ends) when the call fails or there is no such node.
  bool Read(std::u16string_view root, std::u16string_view child, std::u16string& text);
  bool ReadNumber(std::u16string_view root, std::u16string_view child, std::int32_t& value);
  bool ReadFlag(std::u16string_view root, std::u16string_view child, bool& value);

 private:
  CoInitializeGuard com_;
  CComPtr<IXMLDOMDocument2> document_;
  bool loaded_ = false;
  bool ended_ = false;
};

// The strict UTF-8 form of a UTF-16 text; false (last error set) for a text that is no UTF-16
// (an unpaired surrogate).
bool BidiToUtf8(const std::u16string& text, std::string& utf8);

// The request's result after a wait for the printer (WaitForJobState): 0 when the step came (or a
// message of the job is pending: the answer names it), ERROR_TIMEOUT when it did not come in
// time, ERROR_CANCELLED when the job ended or vanished first.
DWORD BidiWaitResult(std::uint32_t outcome);

// ---- request documents of the job, card and read requests ----

// "StartJob": the input hopper (lower-cased), the two supply checks, the card eject side and the
// output hopper location. An element that is missing ends the reading; one that is empty keeps its
// default. Always true.
struct StartJobRequest {
  std::string inputHopper = "1";
  bool checkPrintRibbon = false;
  bool checkEmboss = false;
  std::string cardEjectSide = "Default";
  std::string outputHopperLocation;
};
bool ParseStartJobRequest(const std::u16string& request, StartJobRequest& values);

// "PrinterAction": "PrinterJobID", "ErrorCode" and "Action" in this order; values not read are
// left as they are.
void ParsePrinterActionRequest(const std::u16string& request, std::int32_t& printerJobId, std::int32_t& errorCode,
                               std::int32_t& action);

// "Barcode": "PrinterJobID", then "TimeoutMilliseconds"; true only when both were read.
bool ParseBarcodeReadRequest(const std::u16string& request, std::int32_t& printerJobId, std::int32_t& timeoutMs);
