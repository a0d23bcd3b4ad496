#pragma once

#include <cstddef>

struct soap;

// Limits on what a peer may send, sized to the largest legitimate message: a status snapshot with
// every list filled, a printer log, a message exchange's inline data (128 KiB as base64) and the
// data a retrieval returns as an attachment. A reply beyond them fails with a gSOAP error
// (SOAP_LENGTH, SOAP_OCCURS or SOAP_LEVEL) instead of growing without bound.
inline constexpr unsigned long long kTovlMaxMessageBytes = 16ull * 1024 * 1024;
inline constexpr long kTovlMaxTextLength = 4l * 1024 * 1024;
inline constexpr std::size_t kTovlMaxOccurs = 10000;
inline constexpr unsigned int kTovlMaxNesting = 64;

// Sets up a context of the binding: installs the one namespace table (TovlNamespaces.h) and the
// limits above. Every proxy runs it when it is created or reset; other contexts that read protocol
// messages (a server side, a test harness) call it themselves after soap_init.
void TovlInitContext(struct soap* soap);
