// The printer settings and state requests: locks, job queue state, power, colour, settings and counters.
#include "MonitorBidi.h"

#include "trace/Trace.h"

namespace {

// Not handled yet: the answer of a path the monitor does not know.
BidiOutcome NotHandled(const BidiCall& call, const char* name) {
  TRACE_ERROR("%s: not handled (printer %s)", name, call.PrinterName().c_str());
  return BidiNoAnswer(ERROR_INVALID_DATA);
}

}  // namespace

BidiOutcome BidiChangeLockPasswordRequest(const BidiCall& call) {
  return NotHandled(call, "BidiChangeLockPasswordRequest");
}
BidiOutcome BidiChangePrinterStateRequest(const BidiCall& call) {
  return NotHandled(call, "BidiChangePrinterStateRequest");
}
BidiOutcome BidiChangeLockStateRequest(const BidiCall& call) { return NotHandled(call, "BidiChangeLockStateRequest"); }
BidiOutcome BidiPowerControlRequest(const BidiCall& call) { return NotHandled(call, "BidiPowerControlRequest"); }
BidiOutcome BidiWakeRequest(const BidiCall& call) { return NotHandled(call, "BidiWakeRequest"); }
BidiOutcome BidiSleepRequest(const BidiCall& call) { return NotHandled(call, "BidiSleepRequest"); }
BidiOutcome BidiAdjustColorRequest(const BidiCall& call) { return NotHandled(call, "BidiAdjustColorRequest"); }
BidiOutcome BidiSubmitSettingsRequest(const BidiCall& call) { return NotHandled(call, "BidiSubmitSettingsRequest"); }
BidiOutcome BidiResetCardCountRequest(const BidiCall& call) { return NotHandled(call, "BidiResetCardCountRequest"); }
