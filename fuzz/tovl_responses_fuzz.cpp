// Every reply the client proxies read: the input picks an operation of either protocol
// generation and is then the printer's reply, read through the proxy's transport hooks (no
// socket) in pieces of a size the input chooses, either as raw bytes (HTTP header included) or
// as the body of an HTTP 200 reply.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TovlTestWire.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

namespace {

// The largest piece the transport hands out per receive; 0: all that is asked for.
std::size_t g_piece = 0;

// Stands in for gSOAP's receive callback: copies the next part of the reply and returns its size,
// where 0 means the end of the input. With a 10-byte reply at position 8, a request for 100 bytes
// and a piece size of 5, it returns the 2 bytes left.
std::size_t ReceiveInPieces(struct soap* soap, char* buffer, std::size_t n) {
  auto* wire = static_cast<TovlTestWire*>(soap->user);
  // The count never exceeds what is left, so position stays at or below the reply's size and this
  // unsigned subtraction can't wrap.
  std::size_t count = std::min(n, wire->reply.size() - wire->position);
  // Zero has to be left out of the minimum: a count of 0 would look like the end of the reply.
  if (g_piece != 0) count = std::min(count, g_piece);
  std::memcpy(buffer, wire->reply.data() + wire->position, count);
  wire->position += count;
  return count;
}

// Hides the request and response types, which differ per operation, so that all operations of one
// proxy class fit in one table.
template <class Proxy>
using Operation = std::function<int(Proxy&)>;

// The request is a plain local with no fields filled from the input, as only the reply is under
// test. Both locals are gone when the lambda returns, before Run frees the proxy's data.
#define TOVL_OPERATION(Proxy, Name, In, Out) \
  [](Proxy& proxy) {                         \
    In input;                                \
    Out output;                              \
    return proxy.Name(&input, output);       \
  }

// The order is part of the input format: the first input byte selects by position, so inserting or
// moving an entry changes which operation a saved input reaches.
const std::vector<Operation<Tovl1Proxy>> kTovl1 = {
    TOVL_OPERATION(Tovl1Proxy, StartJob, TOVL__StartJobInput, TOVL__StartJobResponse),
    TOVL_OPERATION(Tovl1Proxy, EndJob, TOVL__EndJobInput, TOVL__EndJobResponse),
    TOVL_OPERATION(Tovl1Proxy, CancelJob, TOVL__CancelJobInput, TOVL__CancelJobResponse),
    TOVL_OPERATION(Tovl1Proxy, ResumeJob, TOVL__ResumeJobInput, TOVL__ResumeJobResponse),
    TOVL_OPERATION(Tovl1Proxy, RestartJob, TOVL__RestartJobInput, TOVL__RestartJobResponse),
    TOVL_OPERATION(Tovl1Proxy, SubmitAction, TOVL__SubmitActionInput, TOVL__SubmitActionResponse),
    TOVL_OPERATION(Tovl1Proxy, SubmitData, TOVL__SubmitDataInput, TOVL__SubmitDataResponse),
    TOVL_OPERATION(Tovl1Proxy, RetrieveData, TOVL__RetrieveDataInput, TOVL__RetrieveDataResponse),
    TOVL_OPERATION(Tovl1Proxy, WaitForStatus, TOVL__WaitForStatusInput, TOVL__WaitForStatusResponse),
    TOVL_OPERATION(Tovl1Proxy, DiscoverPrinter, TOVL__DiscoverPrinterInput, TOVL__DiscoverPrinterResponse),
};

// Selected by the numbers that follow the first table. Types are spelled out because they don't
// always follow the operation's name: StartJob3 takes the StartJob2 input, StartJob4 gives the
// StartJob3 response, and the WaitForStatus2 to WaitForStatus4 operations share one response type.
const std::vector<Operation<Tovl2Proxy>> kTovl2 = {
    TOVL_OPERATION(Tovl2Proxy, StartJob, TOVL__StartJobInput, TOVL2__StartJobResponse),
    TOVL_OPERATION(Tovl2Proxy, EndJob, TOVL__EndJobInput, TOVL2__EndJobResponse),
    TOVL_OPERATION(Tovl2Proxy, CancelJob, TOVL__CancelJobInput, TOVL2__CancelJobResponse),
    TOVL_OPERATION(Tovl2Proxy, ResumeJob, TOVL__ResumeJobInput, TOVL2__ResumeJobResponse),
    TOVL_OPERATION(Tovl2Proxy, RestartJob, TOVL__RestartJobInput, TOVL2__RestartJobResponse),
    TOVL_OPERATION(Tovl2Proxy, SubmitAction, TOVL__SubmitActionInput, TOVL2__SubmitActionResponse),
    TOVL_OPERATION(Tovl2Proxy, SubmitData, TOVL__SubmitDataInput, TOVL2__SubmitDataResponse),
    TOVL_OPERATION(Tovl2Proxy, RetrieveData, TOVL__RetrieveDataInput, TOVL2__RetrieveDataResponse),
    TOVL_OPERATION(Tovl2Proxy, WaitForStatus, TOVL__WaitForStatusInput, TOVL2__WaitForStatusResponse),
    TOVL_OPERATION(Tovl2Proxy, DiscoverPrinter, TOVL__DiscoverPrinterInput, TOVL2__DiscoverPrinterResponse),
    TOVL_OPERATION(Tovl2Proxy, ExchangeMessage, TOVL2__ExchangeMessageInput, TOVL2__ExchangeMessageResponse),
    TOVL_OPERATION(Tovl2Proxy, ResumeMessage, TOVL2__ResumeMessageInput, TOVL2__ResumeMessageResponse),
    TOVL_OPERATION(Tovl2Proxy, SetJobQueueState, TOVL2__SetJobQueueStateInput, TOVL2__SetJobQueueStateResponse),
    TOVL_OPERATION(Tovl2Proxy, SetLockState, TOVL2__SetLockStateInput, TOVL2__SetLockStateResponse),
    TOVL_OPERATION(Tovl2Proxy, SetPowerState, TOVL2__SetPowerStateInput, TOVL2__SetPowerStateResponse),
    TOVL_OPERATION(Tovl2Proxy, StartJob2, TOVL2__StartJob2Input, TOVL2__StartJob2Response),
    TOVL_OPERATION(Tovl2Proxy, StartJob3, TOVL2__StartJob2Input, TOVL2__StartJob3Response),
    TOVL_OPERATION(Tovl2Proxy, StartJob4, TOVL2__StartJob4Input, TOVL2__StartJob3Response),
    TOVL_OPERATION(Tovl2Proxy, WaitForStatus2, TOVL2__WaitForStatus2Input, TOVL2__WaitForStatus2Response),
    TOVL_OPERATION(Tovl2Proxy, WaitForStatus3, TOVL2__WaitForStatus3Input, TOVL2__WaitForStatus2Response),
    TOVL_OPERATION(Tovl2Proxy, WaitForStatus4, TOVL2__WaitForStatus4Input, TOVL2__WaitForStatus2Response),
    TOVL_OPERATION(Tovl2Proxy, DiscoverPrinter2, TOVL2__DiscoverPrinter2Input, TOVL2__DiscoverPrinter2Response),
    TOVL_OPERATION(Tovl2Proxy, RetrieveLog, TOVL2__RetrieveLogInput, TOVL2__RetrieveLogResponse),
    TOVL_OPERATION(Tovl2Proxy, GetSetDateTime, TOVL2__GetSetDateTimeInput, TOVL2__GetSetDateTimeResponse),
    TOVL_OPERATION(Tovl2Proxy, RetrieveInfo, TOVL2__RetrieveInfoInput, TOVL2__RetrieveInfoResponse),
    TOVL_OPERATION(Tovl2Proxy, CancelJobCustom, TOVL2__CancelJobCustomInput, TOVL2__CancelJobResponse),
};

template <class Proxy>
void Run(const Operation<Proxy>& operation, const std::string& reply, bool raw) {
  // Proxy and wire are new for each input, so no parser state or read position carries over to the
  // next one.
  Proxy proxy(SOAP_ENC_MTOM);
  TovlTestWire wire;
  wire.Attach(&proxy);
  // Set after Attach so that this hook is the one in force, whatever receive hook Attach may
  // install. It finds the wire through soap->user.
  proxy.frecv = ReceiveInPieces;
  if (raw) {
    wire.reply = reply;
  } else {
    wire.ReplyWith(reply);
  }
  // The generated proxies take their target from this field when a call names no endpoint.
  proxy.soap_endpoint = "http://127.0.0.1:9100";
  // The return code is ignored because most replies are malformed and an error is a proper
  // outcome; what counts is that reading them does no harm.
  operation(proxy);
  // Frees what gSOAP allocated while reading the reply. It must come after the operation, whose
  // output may point into that memory.
  proxy.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // With 10 and 26 entries the byte is taken modulo 36: 40 gives 4, RestartJob of the first table,
  // and 12 gives entry 2 of the second, CancelJob. One byte reaches every entry only while the
  // tables hold at most 256 together.
  const std::size_t pick = input.Byte() % (kTovl1.size() + kTovl2.size());
  const std::uint8_t mode = input.Byte();
  // Set before Run, since the receive hook's fixed signature leaves no room for it. It is a global
  // and is replaced on each input, so no earlier piece size stays in effect.
  g_piece = fuzz::PieceSize(input.Byte());
  const std::string reply(input.Rest());
  const bool raw = (mode & 1) != 0;
  if (pick < kTovl1.size()) {
    Run(kTovl1[pick], reply, raw);
  } else {
    Run(kTovl2[pick - kTovl1.size()], reply, raw);
  }
  return 0;
}
