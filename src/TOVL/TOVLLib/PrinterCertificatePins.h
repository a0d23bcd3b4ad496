#pragma once

// The printers' HTTPS certificates as first seen, kept by printer address. Printers carry
// self-signed certificates, so a certificate is trusted on first use and pinned: its SHA-256
// fingerprint is stored, and a later connection that shows another certificate is refused until
// an administrator removes the pin.
//
// Registry, under HKEY_LOCAL_MACHINE (written only by the library and administrators):
//   SOFTWARE\Mirelda\Orvanta\PrinterCertificates
//     <printer address>     REG_SZ     the fingerprint, 64 lower-case hexadecimal digits
//     AcceptAnyCertificate  REG_DWORD  1: accept every certificate without pinning (default 0)
#include <string>

namespace PrinterCertificatePins {
inline constexpr char16_t kKey[] = u"SOFTWARE\\Mirelda\\Orvanta\\PrinterCertificates";
inline constexpr char16_t kAcceptAnyValue[] = u"AcceptAnyCertificate";

enum class Verdict {
  Accepted,     // the pinned certificate, or any certificate under the administrator's setting
  PinnedNow,    // first use: the certificate is now pinned
  Changed,      // another certificate than the pinned one: refused
  Unavailable,  // the pin could be neither read nor stored: refused
};

// Checks the certificate fingerprint (hexadecimal SHA-256 of its DER form) that the printer at
// address showed, pinning it on first use.
Verdict Check(const std::string& address, const std::string& fingerprint);

// The pinned fingerprint of address, empty when none.
std::string Pinned(const std::string& address);
}  // namespace PrinterCertificatePins
