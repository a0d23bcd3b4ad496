#pragma once

// The HTTPS transport of TOVL2Secure: gSOAP's own OpenSSL transport, wrapped so that each request
// is sent as one unit with a bounded number of attempts.
//
// - The send hook collects the whole HTTP request; once it is complete it is sent, connecting
//   (TCP and TLS) when no kept-alive connection is open (or the printer closed the one kept), and
//   the request is done as soon as the printer's reply begins. A failed connect and a request
//   that could not be written use up one of kHttpsAttempts attempts, after which the send fails
//   with SOAP_HTTP_ERROR; a TLS failure fails it at once. A request once wholly written is never
//   written again, since the printer may have acted on it: a reply that does not begin within the
//   receive time-out, or a connection that breaks before it, fails the send with SOAP_HTTP_ERROR
//   and the caller decides (status polls are repeated by their callers anyway).
// - The printer's certificate is not checked against public authorities (printers carry
//   self-signed certificates) but pinned by printer address on first use (PrinterCertificatePins.h);
//   a changed certificate fails the send with SOAP_HTTP_ERROR and an error trace.
// - A reply asking for credentials (HTTP 401 or 407) ends the request like any other reply: there
//   are no credentials to offer, so it is not sent again, and the call fails with that status.
// - No client certificate is presented.
#include <string>

struct soap;

inline constexpr int kHttpsAttempts = 5;

// Registers the transport on a proxy's context before its first request. Returns SOAP_OK or the
// error of the TLS set-up.
int TovlRegisterHttps(struct soap* soap, const std::string& printerAddress);

// The SHA-256 fingerprint (lower-case hexadecimal) of the certificate of the context's open TLS
// connection; empty when there is none.
std::string TovlPeerCertificateFingerprint(struct soap* soap);
