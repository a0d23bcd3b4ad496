// The printer's SOAP fault replies that it writes itself, without the SOAP runtime (a request
// whose body the runtime never sees: not well-formed, another envelope version, too large, not
// HTTP at all), and the summary of any reply for the journal: its HTTP status and, for a SOAP
// fault, its code and reason. Functions over bytes.
#pragma once

#include <string>
#include <string_view>

namespace emulator {

struct FaultReplyForm {
  int status = 400;
  // The envelope version of the reply: 2 for SOAP 1.2 (application/soap+xml), 1 for SOAP 1.1
  // (text/xml), as the request's was.
  int soapVersion = 2;
  std::string code = "Sender";  // "Sender", "Receiver" or "VersionMismatch" (1.1: Client, Server)
  std::string reason;
  bool keepAlive = true;
  // A VersionMismatch fault names the envelope this printer supports in an Upgrade header block.
  bool upgrade = false;
};

// A whole HTTP reply carrying the fault envelope.
std::string SoapFaultReply(const FaultReplyForm& form);

struct ReplySummary {
  int status = 0;  // the status line's code; 0 when the reply has none
  bool soapFault = false;
  std::string code;    // the fault code as written ("SOAP-ENV:Sender")
  std::string reason;  // the first reason text
};

ReplySummary SummariseReply(std::string_view reply);

// Turns the "Connection: close" of a reply's header block into "Connection: keep-alive".
std::string KeepConnectionOpen(std::string reply);

}  // namespace emulator
