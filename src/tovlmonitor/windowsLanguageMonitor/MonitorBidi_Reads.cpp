// The status and information reads: records, input hopper, SDK version, activity log, job status, card data.
#include "MonitorBidi.h"

#include "trace/Trace.h"

namespace {

// Not handled yet: the answer of a path the monitor does not know.
BidiOutcome NotHandled(const BidiCall& call, const char* name) {
  TRACE_ERROR("%s: not handled (printer %s)", name, call.PrinterName().c_str());
  return BidiNoAnswer(ERROR_INVALID_DATA);
}

}  // namespace

BidiOutcome BidiReadPrinterStatusRequest(const BidiCall& call) {
  return NotHandled(call, "BidiReadPrinterStatusRequest");
}
BidiOutcome BidiReadInputHopperRequest(const BidiCall& call) { return NotHandled(call, "BidiReadInputHopperRequest"); }
BidiOutcome BidiReadLaminatorBarcodeRequest(const BidiCall& call) {
  return NotHandled(call, "BidiReadLaminatorBarcodeRequest");
}
BidiOutcome BidiReadMagStripeRequest(const BidiCall& call) { return NotHandled(call, "BidiReadMagStripeRequest"); }
BidiOutcome BidiPrintMessagesRequest(const BidiCall& call) { return NotHandled(call, "BidiPrintMessagesRequest"); }
BidiOutcome BidiReadPrinterOptionsRequest(const BidiCall& call) {
  return NotHandled(call, "BidiReadPrinterOptionsRequest");
}
BidiOutcome BidiReadPrinterOptions2Request(const BidiCall& call) {
  return NotHandled(call, "BidiReadPrinterOptions2Request");
}
BidiOutcome BidiReadPrinterOptions3Request(const BidiCall& call) {
  return NotHandled(call, "BidiReadPrinterOptions3Request");
}
BidiOutcome BidiReadHopperStatusRequest(const BidiCall& call) {
  return NotHandled(call, "BidiReadHopperStatusRequest");
}
BidiOutcome BidiReadCounterStatusRequest(const BidiCall& call) {
  return NotHandled(call, "BidiReadCounterStatusRequest");
}
BidiOutcome BidiReadCounterStatus2Request(const BidiCall& call) {
  return NotHandled(call, "BidiReadCounterStatus2Request");
}
BidiOutcome BidiReadSuppliesStatusRequest(const BidiCall& call) {
  return NotHandled(call, "BidiReadSuppliesStatusRequest");
}
BidiOutcome BidiReadSuppliesStatus2Request(const BidiCall& call) {
  return NotHandled(call, "BidiReadSuppliesStatus2Request");
}
BidiOutcome BidiReadSuppliesStatus3Request(const BidiCall& call) {
  return NotHandled(call, "BidiReadSuppliesStatus3Request");
}
BidiOutcome BidiReadJobStatusRequest(const BidiCall& call) { return NotHandled(call, "BidiReadJobStatusRequest"); }
BidiOutcome BidiReadSdkVersionRequest(const BidiCall& call) { return NotHandled(call, "BidiReadSdkVersionRequest"); }
BidiOutcome BidiReadActivityLogRequest(const BidiCall& call) { return NotHandled(call, "BidiReadActivityLogRequest"); }
