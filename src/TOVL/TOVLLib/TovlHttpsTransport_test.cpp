/*
 * Runs Tovl2Channel over HTTPS against an emulated printer and checks how certificate pinning and
 * the send-once rule look to a caller. The fixture starts a printer offering TOVL2Secure; each
 * test then opens channels to its address and calls Negotiate, which is where the certificate is
 * accepted or refused. Pins and the accept-any switch live under one registry key, which the
 * helpers write before a channel connects. Results are judged from three sides: the channel's
 * return codes and protocol, the stored pin, and the requests the printer recorded.
 */
#include "TovlHttpsTransport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "PrinterCertificatePins.h"
#include "Tovl2Channel.h"
#include "TovlClientTestSupport.h"
#include "trace/TraceCapture.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {
using tovlclienttest::EntriesOf;
using tovlclienttest::PrinterWithOptions;

// Hashes the certificate's DER encoding with OpenSSL directly, so the expected value does not come
// from the transport under test. The result is empty when the file cannot be opened or holds no
// PEM certificate.
std::string CertificateFingerprint(const std::string& pemFile) {
  FILE* file = std::fopen(pemFile.c_str(), "r");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  // Closed before the null check, so that both outcomes release the file.
  std::fclose(file);
  if (certificate == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  X509_free(certificate);
  std::string text;
  // Two digits and the terminating null; the padding in "%02x" keeps byte 0x0a as "0a", so each
  // byte fills exactly two places.
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    text += hex;
  }
  return text;
}

// The size is in bytes and includes the terminator: 64 digits give 65 * 2 = 130. A failed ASSERT
// leaves only this helper, not the calling test.
void SetPin(const std::string& address, const std::string& fingerprint) {
  const std::u16string text = win32::Utf8ToUtf16(fingerprint);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, PrinterCertificatePins::kKey, win32::Utf8ToUtf16(address).c_str(),
                            REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

void SetAcceptAny(DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, PrinterCertificatePins::kKey, PrinterCertificatePins::kAcceptAnyValue,
                            REG_DWORD, &value, sizeof value),
            ERROR_SUCCESS);
}

// As long as a real SHA-256 fingerprint (32 bytes, 64 digits), so it differs from the printer's in
// content, not in length.
const std::string kOtherFingerprint(64, '0');

class Https : public ::testing::Test {
 protected:
  void SetUp() override { printer.Start(PrinterWithOptions({"TOVL2Secure"})); }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  const std::string address = emulatortest::TestAddress();
};

TEST_F(Https, PinsThePrintersCertificateOnFirstUse) {
  Tovl2Channel channel(address, "client", nullptr);
  ASSERT_EQ(channel.Negotiate(), 0u);
  EXPECT_EQ(channel.Protocol(), kTovlProtocol2Secure);
  const std::string fingerprint = CertificateFingerprint(printer.CertificateFile());
  // An empty text means the file was not read, and comparing the pin with it would prove nothing.
  ASSERT_FALSE(fingerprint.empty());
  EXPECT_EQ(PrinterCertificatePins::Pinned(address), fingerprint);

  // A later connection finds the same certificate.
  Tovl2Channel again(address, "client", nullptr);
  EXPECT_EQ(again.Negotiate(), 0u);
  EXPECT_EQ(again.Protocol(), kTovlProtocol2Secure);
}

TEST_F(Https, RefusesAChangedCertificate) {
  SetPin(address, kOtherFingerprint);
  // Must exist before Negotiate, which is what writes the trace looked for below.
  trace::TraceCapture capture;
  Tovl2Channel channel(address, "client", nullptr);
  EXPECT_EQ(channel.Negotiate(), kTovlNoConnection);
  EXPECT_TRUE(capture.Contains("has changed"));
  // A refused certificate must not replace the pin, or the next connection would accept it.
  EXPECT_EQ(PrinterCertificatePins::Pinned(address), kOtherFingerprint);
  // Refused before any request was sent over it.
  EXPECT_TRUE(EntriesOf(printer, "TOVL2:DiscoverPrinter").empty());
}

TEST_F(Https, AcceptsAnyCertificateOnlyWhenTheAdministratorSaysSo) {
  SetPin(address, kOtherFingerprint);
  SetAcceptAny(0);
  Tovl2Channel refused(address, "client", nullptr);
  EXPECT_EQ(refused.Negotiate(), kTovlNoConnection);

  // The pin still mismatches, so this value alone turns the refusal into a connection.
  SetAcceptAny(1);
  Tovl2Channel accepted(address, "client", nullptr);
  EXPECT_EQ(accepted.Negotiate(), 0u);
  EXPECT_EQ(accepted.Protocol(), kTovlProtocol2Secure);
  // Accepting any certificate leaves the stored pin as it was.
  EXPECT_EQ(PrinterCertificatePins::Pinned(address), kOtherFingerprint);
}

// A request for credentials ends the exchange once: nothing is sent again.
TEST_F(Https, AnAuthenticationRequestCountsAsTheAttempt) {
  Tovl2Channel channel(address, "client", nullptr);
  ASSERT_EQ(channel.Negotiate(), 0u);
  std::string error;
  // Set after Negotiate and bound to one operation, so that the negotiation itself succeeds.
  ASSERT_TRUE(printer.Faults().Set("http401", {-1, "TOVL2:SetPowerState", nullptr}, error)) << error;
  EXPECT_EQ(channel.PowerControl(0), 401u);
  EXPECT_EQ(EntriesOf(printer, "TOVL2:SetPowerState").size(), 1u);
}

// A printer that takes a request but does not answer in time gets it once: the printer may have
// acted on it, so the send fails instead of writing it again; the next operation negotiates again.
TEST_F(Https, AnUnansweredRequestIsNotWrittenAgain) {
  Tovl2Channel channel(address, "client", nullptr);
  ASSERT_EQ(channel.Negotiate(), 0u);
  std::string error;
  ASSERT_TRUE(printer.Faults().Set("delay", {-1, "TOVL2:SetPowerState", 60000}, error)) << error;
  // gSOAP reads a negative time-out as microseconds: 200 ms per attempt.
  ASSERT_TRUE(channel.SetTimeouts(-200000));
  EXPECT_EQ(channel.PowerControl(0), static_cast<std::uint32_t>(SOAP_HTTP_ERROR));
  // One entry shows that the request did arrive; a transport that repeated it could leave up to
  // kHttpsAttempts, that is 5.
  EXPECT_EQ(EntriesOf(printer, "TOVL2:SetPowerState").size(), 1u);
  EXPECT_EQ(channel.Protocol(), kTovlProtocolNone);
}
}  // namespace
