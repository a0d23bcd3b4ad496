// The smart-card requests: the seven operations on the card parked at the smart-card unit.
#include "MonitorBidi.h"

#include "trace/Trace.h"

namespace {

// Not handled yet: the answer of a path the monitor does not know.
BidiOutcome NotHandled(const BidiCall& call, const char* name) {
  TRACE_ERROR("%s: not handled (printer %s)", name, call.PrinterName().c_str());
  return BidiNoAnswer(ERROR_INVALID_DATA);
}

}  // namespace

BidiOutcome BidiSmartCardStatusRequest(const BidiCall& call) { return NotHandled(call, "BidiSmartCardStatusRequest"); }
BidiOutcome BidiSmartCardGetAttribRequest(const BidiCall& call) {
  return NotHandled(call, "BidiSmartCardGetAttribRequest");
}
BidiOutcome BidiSmartCardConnectRequest(const BidiCall& call) {
  return NotHandled(call, "BidiSmartCardConnectRequest");
}
BidiOutcome BidiSmartCardReconnectRequest(const BidiCall& call) {
  return NotHandled(call, "BidiSmartCardReconnectRequest");
}
BidiOutcome BidiSmartCardDisconnectRequest(const BidiCall& call) {
  return NotHandled(call, "BidiSmartCardDisconnectRequest");
}
BidiOutcome BidiSmartCardTransmitRequest(const BidiCall& call) {
  return NotHandled(call, "BidiSmartCardTransmitRequest");
}
BidiOutcome BidiSmartCardControlRequest(const BidiCall& call) {
  return NotHandled(call, "BidiSmartCardControlRequest");
}
