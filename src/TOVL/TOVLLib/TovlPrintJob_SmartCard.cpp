// The print job object's smart-card operations: each is one message exchange on the printer's
// "SmartCard" tunnel with the card parked at the smart-card unit; the answer comes back as the
// smart-card response document.
#include "TovlPrintJob.h"
#include "trace/Trace.h"

namespace {

// The one unit number accepted; SmartCardExchange turns any other away.
constexpr int kSmartCardUnit = 1;
// Content type of the bytes sent along with a message; it is given only when there are bytes.
constexpr const char* kSmartCardBufferType = "application/vnd.tovl.smartcard_buffer";

}  // namespace

// The SCard methods below differ only in message type, parameters and data; the unit check, the
// locking and the handing back of the answer are done here for them all.
std::uint32_t TovlPrintJob::SmartCardExchange(const char* type, int unit, std::uint32_t maxSeconds,
                                              const Parameters& parameters, const std::vector<unsigned char>& data,
                                              std::string* response) {
  // Another unit returns before the lock and the channel are touched, so nothing is sent and the
  // caller's response keeps its old text.
  if (unit != kSmartCardUnit) return kTovlNothingSent;
  // Held through the whole exchange, so another thread needing this lock waits until the card has
  // answered or the channel gives up.
  Locked hold(lock);
  TRACE_INFO("%s: printer job %u, client %s", type, printerJobId, clientId.c_str());
  std::string answer;
  const std::uint32_t result =
      channel->ExchangeMessage("SmartCard", type, static_cast<int>(maxSeconds), parameters,
                               data.empty() ? std::string() : kSmartCardBufferType, &data, &answer);
  // The answer is copied whatever the result, so after a failed exchange the response holds what
  // the channel left in answer, possibly nothing, and not the caller's earlier text.
  if (response != nullptr) *response = answer;
  return result;
}

std::uint32_t TovlPrintJob::SCardConnect(int unit, std::uint32_t maxSeconds, std::string protocol,
                                         std::string* response) {
  return SmartCardExchange("SCardConnect", unit, maxSeconds, {{"SCardProtocol", protocol}}, {}, response);
}

std::uint32_t TovlPrintJob::SCardDisconnect(int unit, std::uint32_t maxSeconds, std::string disposition,
                                            std::string* response) {
  return SmartCardExchange("SCardDisconnect", unit, maxSeconds, {{"SCardDisposition", disposition}}, {}, response);
}

std::uint32_t TovlPrintJob::SCardGetAttrib(int unit, std::uint32_t maxSeconds, std::string attribute,
                                           std::string* response) {
  return SmartCardExchange("SCardGetAttrib", unit, maxSeconds, {{"SCardAttribute", attribute}}, {}, response);
}

std::uint32_t TovlPrintJob::SCardReconnect(int unit, std::uint32_t maxSeconds, std::string protocol,
                                           std::string initialization, std::string* response) {
  // The method takes the protocol first, while the list names the initialization first. Both are
  // strings, so a mix-up would compile; the pairing of name and value is what counts.
  return SmartCardExchange("SCardReconnect", unit, maxSeconds,
                           {{"SCardInitialization", initialization}, {"SCardProtocol", protocol}}, {}, response);
}

std::uint32_t TovlPrintJob::SCardStatus(int unit, std::uint32_t maxSeconds, std::string* response) {
  return SmartCardExchange("SCardStatus", unit, maxSeconds, {}, {}, response);
}

std::uint32_t TovlPrintJob::SCardTransmit(int unit, std::uint32_t maxSeconds, std::vector<unsigned char> buffer,
                                          std::string* response) {
  // The caller's bytes travel as the message's data, not as a parameter, so the parameter list
  // stays empty.
  return SmartCardExchange("SCardTransmit", unit, maxSeconds, {}, buffer, response);
}

std::uint32_t TovlPrintJob::SCardControl(int unit, std::uint32_t maxSeconds, std::vector<unsigned char> buffer,
                                         std::string* response) {
  // The control code is fixed at 0x01; the caller chooses only the bytes that go with it.
  return SmartCardExchange("SCardControl", unit, maxSeconds, {{"SCardControlCode", "0x01"}}, buffer, response);
}
