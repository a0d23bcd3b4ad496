#pragma once

// Where the protocol library sends the fault texts of failed SOAP calls: an error trace and a line
// of the driver text log. Never the standard error stream.

// Writes one fault text to the trace and the driver log.
void TovlWriteFaultText(const char* text);

// Makes TovlWriteFaultText the binding's fault sink (TovlSetFaultSink), once per process.
void TovlInstallFaultLog();
