// The printer's first look at a request body before the SOAP runtime reads it: the body must be
// well-formed XML (every element closed, one root, no document type declaration, nothing after
// the root) and its root must be a SOAP 1.2 envelope. Only well-formedness is checked here; the
// operation's records are read leniently afterwards, since a request record has no occurrence
// test. A function over bytes, so that a fuzz target can feed it anything.
#pragma once

#include <string>
#include <string_view>

namespace emulator {

inline constexpr std::string_view kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";

struct EnvelopeCheck {
  enum Result {
    Ok,
    NotWellFormed,    // answered with a Sender fault and HTTP 400
    VersionMismatch,  // the root is no SOAP 1.2 envelope: a VersionMismatch fault, HTTP 500
  } result = Ok;
  std::string detail;   // what was wrong, for the fault's reason
  int soapVersion = 2;  // 1 when the root is a SOAP 1.1 envelope: its fault is written in SOAP 1.1
};

EnvelopeCheck CheckSoapEnvelope(std::string_view body);

}  // namespace emulator
