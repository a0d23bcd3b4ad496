// The emulator's first look at a request body and its reading of replies: any bytes give one of
// the three verdicts, with a reason for each refusal; any reply gives a summary, and a fault
// reply made from any reason text reads back as a fault with that status.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "SoapEnvelopeCheck.h"
#include "SoapFaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const emulator::EnvelopeCheck check = emulator::CheckSoapEnvelope(bytes);
  FUZZ_CHECK((check.result == emulator::EnvelopeCheck::Ok) == check.detail.empty());
  emulator::SummariseReply(bytes);
  emulator::FaultReplyForm form;
  form.reason = std::string(bytes);
  const emulator::ReplySummary summary = emulator::SummariseReply(emulator::SoapFaultReply(form));
  FUZZ_CHECK(summary.status == 400 && summary.soapFault);
  return 0;
}
