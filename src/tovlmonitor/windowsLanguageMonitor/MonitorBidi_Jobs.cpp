// The job and card requests: job start and end, barcode, stripe encode, parks, cleaning, user answers.
#include "MonitorBidi.h"

#include "trace/Trace.h"

namespace {

// Not handled yet: the answer of a path the monitor does not know.
BidiOutcome NotHandled(const BidiCall& call, const char* name) {
  TRACE_ERROR("%s: not handled (printer %s)", name, call.PrinterName().c_str());
  return BidiNoAnswer(ERROR_INVALID_DATA);
}

}  // namespace

BidiOutcome BidiStartJobRequest(const BidiCall& call) { return NotHandled(call, "BidiStartJobRequest"); }
BidiOutcome BidiEnableLaminatorBarcodeRequest(const BidiCall& call) {
  return NotHandled(call, "BidiEnableLaminatorBarcodeRequest");
}
BidiOutcome BidiEndJobRequest(const BidiCall& call) { return NotHandled(call, "BidiEndJobRequest"); }
BidiOutcome BidiEncodeMagStripeRequest(const BidiCall& call) { return NotHandled(call, "BidiEncodeMagStripeRequest"); }
BidiOutcome BidiParkSmartCardRequest(const BidiCall& call) { return NotHandled(call, "BidiParkSmartCardRequest"); }
BidiOutcome BidiParkBarcodeCardRequest(const BidiCall& call) { return NotHandled(call, "BidiParkBarcodeCardRequest"); }
BidiOutcome BidiCleanRequest(const BidiCall& call) { return NotHandled(call, "BidiCleanRequest"); }
BidiOutcome BidiPrinterActionRequest(const BidiCall& call) { return NotHandled(call, "BidiPrinterActionRequest"); }
