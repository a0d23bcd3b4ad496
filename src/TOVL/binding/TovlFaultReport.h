#pragma once

struct soap;

// Where the binding's fault texts go. A failed call's fault is never printed to the standard error
// stream (in a service fd 2 may be closed and reused); it goes to one sink, which the program
// connects to its trace and log. Until one is set the texts are dropped.
using TovlFaultSink = void (*)(const char* text);

void TovlSetFaultSink(TovlFaultSink sink);

// Formats the context's error and received fault ("SOAP 1.2 fault SOAP-ENV:Sender [no subcode]
// \"Bad Job ID\"\nDetail: ...") behind the operation's name and hands it to the sink. Does nothing
// when the context holds no error.
void TovlReportFault(struct soap* soap, const char* operation);
