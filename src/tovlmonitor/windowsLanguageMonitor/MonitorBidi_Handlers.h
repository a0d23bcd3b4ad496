// The handlers of the monitor's bidirectional requests, and what they are given and give back.
//
// SendRecvBidiDataFromPort holds the port for the whole call and hands each request of the
// container, in index order, to the dispatcher of its action (MonitorBidi.cpp). The dispatcher
// finds the schema path in the path table (exact, case-sensitive; see kBidiPathTable) and calls
// the row's handler:
//
//   BidiOutcome Handler(const BidiCall& call);
//
// What a handler receives (BidiCall):
//   call.port      the port context; held for the call, so it is not torn down under the handler
//   call.path      the schema path as it came (equal to the row's path)
//   call.action    the action as it came ("Get" or "Set")
//   call.request   the request's data item (dwBidiType, and for a block cbBuf and pData)
//   call.row       the table row; row.arg and row.flag carry the row's own argument (a side, a
//                  unit, a power state, a defaults flag) so that one handler serves several paths
// and reads the request with call.IsBlob() and call.Text() (the block's bytes as cbBuf / 2 UTF-16
// characters) and, for an XML request document, with BidiRequestDocument (MonitorBidi.h).
//
// What a handler returns (BidiOutcome): the result code and an answer. The code becomes the
// request's dwResult and, for the last request of the container, the call's return value. The
// answer is one of
//   BidiAnswer::None()         no answer: only the code tells the outcome
//   BidiAnswer::Empty()        the empty answer (alone in its container: a container of no items)
//   BidiAnswer::Text(u16)      a text answer: BIDI_BLOB holding the UTF-16 bytes, no terminator
//   BidiAnswer::Blob(bytes)    BIDI_BLOB holding the bytes
//   BidiAnswer::String(u16)    BIDI_STRING
//   BidiAnswer::TextItem(u16)  BIDI_TEXT
//   BidiAnswer::Null()         a BIDI_NULL item
// BidiStatusResponse(call, data, message) is the PrinterStatus answer, which the port's state
// tracker writes (data goes into "DataFromPrinter"; message 0 lets the tracker choose).
// Handlers never allocate router memory: the dispatcher builds the answer container once every
// request is handled. With one request the container holds its answer alone (Count 1,
// dwReqNumber 0; nothing stored for None, the empty container for Empty); with several it holds
// one item per request, each with that request's dwReqNumber and code, BIDI_NULL standing in for
// None and Empty.
//
// An exception that leaves a handler (std::bad_alloc among them) ends the whole call with
// ERROR_OUTOFMEMORY for bad_alloc and ERROR_INVALID_DATA otherwise; no answer is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spooler/winsplp.h"
#include "win32/WinError.h"

class CPrinterStateTracker;
struct PortContext;
struct BidiPathRow;

// One answer of a handler, in the handler's own memory.
struct BidiAnswer {
  enum class Kind { None, Empty, Item };
  Kind kind = Kind::None;
  DWORD type = BIDI_NULL;   // the item's dwBidiType (Kind::Item)
  std::vector<BYTE> bytes;  // BIDI_BLOB: the block
  std::u16string text;      // BIDI_STRING / BIDI_TEXT: the text

  static BidiAnswer None() { return {}; }
  static BidiAnswer Empty() {
    BidiAnswer a;
    a.kind = Kind::Empty;
    return a;
  }
  static BidiAnswer Null() {
    BidiAnswer a;
    a.kind = Kind::Item;
    return a;
  }
  static BidiAnswer Blob(std::vector<BYTE> data) {
    BidiAnswer a;
    a.kind = Kind::Item;
    a.type = BIDI_BLOB;
    a.bytes = std::move(data);
    return a;
  }
  // A text answer: the UTF-16 little-endian bytes of the text in a block, without terminator.
  static BidiAnswer Text(std::u16string_view text);
  static BidiAnswer String(std::u16string value) {
    BidiAnswer a;
    a.kind = Kind::Item;
    a.type = BIDI_STRING;
    a.text = std::move(value);
    return a;
  }
  static BidiAnswer TextItem(std::u16string value) {
    BidiAnswer a;
    a.kind = Kind::Item;
    a.type = BIDI_TEXT;
    a.text = std::move(value);
    return a;
  }
};

struct BidiOutcome {
  DWORD result = ERROR_SUCCESS;
  BidiAnswer answer;
};

struct BidiCall {
  PortContext& port;
  std::u16string_view path;
  std::u16string_view action;
  const BIDI_REQUEST_DATA& request;
  const BidiPathRow& row;

  // Whether the request's data is a binary block.
  bool IsBlob() const { return request.data.dwBidiType == BIDI_BLOB; }
  // The block's bytes as cbBuf / 2 UTF-16 characters (an odd last byte is dropped); empty when the
  // data is not a block or has no bytes.
  std::u16string Text() const;
  // The port's printer name, narrow, for traces.
  std::string PrinterName() const;
};

// The state tracker of the call's port.
CPrinterStateTracker& Tracker(const BidiCall& call);

using BidiHandler = BidiOutcome (*)(const BidiCall&);

// The PrinterStatus answer: the tracker's document for the data text and message number, with
// the print worker's debug-folder-present flag as its save flag. Result 0 unless `result` says
// otherwise.
BidiOutcome BidiStatusResponse(const BidiCall& call, const std::string& data, std::int32_t message,
                               DWORD result = ERROR_SUCCESS);
// A text answer with result 0.
BidiOutcome BidiTextResponse(std::u16string_view text);
// A result with no answer.
inline BidiOutcome BidiNoAnswer(DWORD result) { return BidiOutcome{result, BidiAnswer::None()}; }
// The empty answer with a result.
inline BidiOutcome BidiEmptyResponse(DWORD result) { return BidiOutcome{result, BidiAnswer::Empty()}; }

// ---- status and information reads (MonitorBidi_Reads.cpp) ----
BidiOutcome BidiReadPrinterStatusRequest(const BidiCall& call);
BidiOutcome BidiReadInputHopperRequest(const BidiCall& call);
BidiOutcome BidiReadLaminatorBarcodeRequest(const BidiCall& call);
BidiOutcome BidiReadMagStripeRequest(const BidiCall& call);  // row.arg: 1 front, 2 back; row.flag: second unit
BidiOutcome BidiPrintMessagesRequest(const BidiCall& call);
BidiOutcome BidiReadPrinterOptionsRequest(const BidiCall& call);
BidiOutcome BidiReadPrinterOptions2Request(const BidiCall& call);  // row.flag: view
BidiOutcome BidiReadPrinterOptions3Request(const BidiCall& call);
BidiOutcome BidiReadHopperStatusRequest(const BidiCall& call);
BidiOutcome BidiReadCounterStatusRequest(const BidiCall& call);
BidiOutcome BidiReadCounterStatus2Request(const BidiCall& call);  // row.flag: view
BidiOutcome BidiReadSuppliesStatusRequest(const BidiCall& call);  // row.flag: view
BidiOutcome BidiReadSuppliesStatus2Request(const BidiCall& call);
BidiOutcome BidiReadSuppliesStatus3Request(const BidiCall& call);
BidiOutcome BidiReadJobStatusRequest(const BidiCall& call);
BidiOutcome BidiReadSdkVersionRequest(const BidiCall& call);
BidiOutcome BidiReadActivityLogRequest(const BidiCall& call);

// ---- job and card requests (MonitorBidi_Jobs.cpp) ----
BidiOutcome BidiStartJobRequest(const BidiCall& call);
BidiOutcome BidiEnableLaminatorBarcodeRequest(const BidiCall& call);  // row.flag: verify
BidiOutcome BidiEndJobRequest(const BidiCall& call);
BidiOutcome BidiEncodeMagStripeRequest(const BidiCall& call);  // row.arg: 1 front, 2 back; row.flag: second unit
BidiOutcome BidiParkSmartCardRequest(const BidiCall& call);    // row.arg: 1 front, 2 back
BidiOutcome BidiParkBarcodeCardRequest(const BidiCall& call);  // row.arg: 1 front, 2 back
BidiOutcome BidiCleanRequest(const BidiCall& call);            // row.flag: laminator
BidiOutcome BidiPrinterActionRequest(const BidiCall& call);    // row.flag: with port name

// ---- smart-card requests (MonitorBidi_SmartCard.cpp) ----
BidiOutcome BidiSmartCardStatusRequest(const BidiCall& call);
BidiOutcome BidiSmartCardGetAttribRequest(const BidiCall& call);
BidiOutcome BidiSmartCardConnectRequest(const BidiCall& call);
BidiOutcome BidiSmartCardReconnectRequest(const BidiCall& call);
BidiOutcome BidiSmartCardDisconnectRequest(const BidiCall& call);
BidiOutcome BidiSmartCardTransmitRequest(const BidiCall& call);
BidiOutcome BidiSmartCardControlRequest(const BidiCall& call);

// ---- printer settings and state requests (MonitorBidi_Settings.cpp) ----
BidiOutcome BidiChangeLockPasswordRequest(const BidiCall& call);
BidiOutcome BidiChangePrinterStateRequest(const BidiCall& call);
BidiOutcome BidiChangeLockStateRequest(const BidiCall& call);
BidiOutcome BidiPowerControlRequest(const BidiCall& call);  // row.arg: 1 restart, 3 power down
BidiOutcome BidiWakeRequest(const BidiCall& call);
BidiOutcome BidiSleepRequest(const BidiCall& call);
BidiOutcome BidiAdjustColorRequest(const BidiCall& call);  // row.flag: defaults
BidiOutcome BidiSubmitSettingsRequest(const BidiCall& call);
BidiOutcome BidiResetCardCountRequest(const BidiCall& call);
