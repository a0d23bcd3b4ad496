/*
 * Passes SOAP fault texts to the trace and the text log; a null text is dropped, and repeated
 * installs set the sink once.
 */
#include "TovlFaultLog.h"

#include <mutex>
#include <string>

#include "TovlFaultReport.h"
#include "common/files/TextLog.h"
#include "trace/Trace.h"

void TovlWriteFaultText(const char* text) {
  if (text == nullptr) return;
  TRACE_ERROR("SOAP fault: %s", text);
  WriteLogLine(std::string("        SOAP fault: ") + text);
}

void TovlInstallFaultLog() {
  static std::once_flag once;
  std::call_once(once, [] { TovlSetFaultSink(TovlWriteFaultText); });
}
