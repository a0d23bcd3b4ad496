// The TOVL2 proxy over real loopback connections to a scripted peer: requests on the wire, replies
// read into the records, result codes, keep-alive, endpoints, time-outs and released memory.
#include "TovlProxyCalls.h"
#include "TovlProxyTestPeer.h"

#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using scriptedpeer::PeerStep;
using scriptedpeer::ScriptedPeer;
using tovltest::ClientProxy;
using tovltest::Envelope;
using tovltest::FaultReply;
using tovltest::StatusReply;

namespace {
// Runs one call with throwaway records and returns its gSOAP code. The marker is copied out
// whatever that code is, so a caller may rely on it only after SOAP_OK. Strings and lists the
// reply brought stay in the proxy's context after the records are gone, until destroy() is called.
int WaitForStatus2(Tovl2Proxy& proxy, unsigned* conditionMarker = nullptr) {
  TOVL2__WaitForStatus2Input input;
  TOVL2__WaitForStatus2Response response;
  int rc = proxy.WaitForStatus2(&input, response);
  if (conditionMarker != nullptr) *conditionMarker = response.output.nextConditionMarker;
  return rc;
}

// Counts the connections a proxy opens through its transport's open hook.
int g_opened = 0;
// The replacement hook must be a plain function pointer, so the lambda cannot capture the original
// hook and finds it in a static instead. That static is shared by all contexts. Install it once
// per context: a second install would save the counting lambda as the original, and it would then
// call itself without end.
void CountOpens(struct soap* soap) {
  static SOAP_SOCKET (*tcpOpen)(struct soap*, const char*, const char*, int) = nullptr;
  tcpOpen = soap->fopen;
  soap->fopen = [](struct soap* s, const char* endpoint, const char* host, int port) {
    ++g_opened;
    return tcpOpen(s, endpoint, host, port);
  };
}
}  // namespace

// Every operation of both proxies against the peer: the request element and its child in a SOAP 1.2
// envelope, no SOAP action, the answer read; and the answer of another element name refused.
TEST(Tovl2Proxy, EveryOperationRunsAgainstThePeer) {
  // One row of the table: what the request must look like, what the peer answers, and how to make
  // the call.
  struct Case {
    const char* request;   // request element as written
    const char* child;     // its one child
    const char* response;  // the response element it reads, as the peer writes it
    const char* wrong;     // an answer it must refuse
    // Takes both proxies so that rows for either service fit one table; a row uses one and ignores
    // the other.
    std::function<int(Tovl1Proxy&, Tovl2Proxy&)> call;
  };
// Builds a row from the operation name alone: StartJob gives the request "TOVL:StartJob", the
// child "StartJobInput", the answer "T:StartJobResponse" and a call of p.StartJob. The wrong
// answers passed in have the same local name under T2, so a reader that compared local names and
// ignored the namespace would be caught.
#define TOVL1_CASE(op, wrong)                                                              \
  Case {                                                                                   \
    "TOVL:" #op, #op "Input", "T:" #op "Response", wrong, [](Tovl1Proxy& p, Tovl2Proxy&) { \
      TOVL__##op##Input in;                                                                \
      TOVL__##op##Response r;                                                              \
      return p.op(&in, r);                                                                 \
    }                                                                                      \
  }
// Spells out input type, child and response because they do not follow from the operation name
// here. StartJob4, for instance, takes a TOVL2__StartJob4Input, writes it as a StartJob2Input
// element and reads a StartJob3Response.
#define TOVL2_CASE(op, input, child, response, wrong)                             \
  Case {                                                                          \
    "TOVL2:" #op, child, "T2:" #response, wrong, [](Tovl1Proxy&, Tovl2Proxy& p) { \
      input in;                                                                   \
      TOVL2__##response r;                                                        \
      return p.op(&in, r);                                                        \
    }                                                                             \
  }
  // Where an operation reads another one's response element, the wrong answer is the name one
  // would expect: WaitForStatus3 must accept WaitForStatus2Response and refuse
  // WaitForStatus3Response. The same holds for StartJob4, WaitForStatus4 and CancelJobCustom.
  const Case cases[] = {
      TOVL1_CASE(StartJob, "T2:StartJobResponse"),
      TOVL1_CASE(EndJob, "T2:EndJobResponse"),
      TOVL1_CASE(CancelJob, "T2:CancelJobResponse"),
      TOVL1_CASE(ResumeJob, "T2:ResumeJobResponse"),
      TOVL1_CASE(RestartJob, "T2:RestartJobResponse"),
      TOVL1_CASE(SubmitAction, "T2:SubmitActionResponse"),
      TOVL1_CASE(SubmitData, "T2:SubmitDataResponse"),
      TOVL1_CASE(RetrieveData, "T2:RetrieveDataResponse"),
      TOVL1_CASE(WaitForStatus, "T2:WaitForStatusResponse"),
      TOVL1_CASE(DiscoverPrinter, "T2:DiscoverPrinterResponse"),
      TOVL2_CASE(StartJob, TOVL__StartJobInput, "StartJobInput", StartJobResponse, "T:StartJobResponse"),
      TOVL2_CASE(EndJob, TOVL__EndJobInput, "EndJobInput", EndJobResponse, "T:EndJobResponse"),
      TOVL2_CASE(CancelJob, TOVL__CancelJobInput, "CancelJobInput", CancelJobResponse, "T:CancelJobResponse"),
      TOVL2_CASE(ResumeJob, TOVL__ResumeJobInput, "ResumeJobInput", ResumeJobResponse, "T:ResumeJobResponse"),
      TOVL2_CASE(RestartJob, TOVL__RestartJobInput, "RestartJobInput", RestartJobResponse, "T:RestartJobResponse"),
      TOVL2_CASE(SubmitAction, TOVL__SubmitActionInput, "SubmitActionInput", SubmitActionResponse,
                 "T:SubmitActionResponse"),
      TOVL2_CASE(SubmitData, TOVL__SubmitDataInput, "SubmitDataInput", SubmitDataResponse, "T:SubmitDataResponse"),
      TOVL2_CASE(RetrieveData, TOVL__RetrieveDataInput, "RetrieveDataInput", RetrieveDataResponse,
                 "T:RetrieveDataResponse"),
      TOVL2_CASE(WaitForStatus, TOVL__WaitForStatusInput, "WaitForStatusInput", WaitForStatusResponse,
                 "T:WaitForStatusResponse"),
      TOVL2_CASE(DiscoverPrinter, TOVL__DiscoverPrinterInput, "DiscoverPrinterInput", DiscoverPrinterResponse,
                 "T:DiscoverPrinterResponse"),
      TOVL2_CASE(ExchangeMessage, TOVL2__ExchangeMessageInput, "ExchangeMessageInput", ExchangeMessageResponse,
                 "T2:ResumeMessageResponse"),
      TOVL2_CASE(ResumeMessage, TOVL2__ResumeMessageInput, "ResumeMessageInput", ResumeMessageResponse,
                 "T2:ExchangeMessageResponse"),
      TOVL2_CASE(SetJobQueueState, TOVL2__SetJobQueueStateInput, "SetJobQueueStateInput", SetJobQueueStateResponse,
                 "T2:SetLockStateResponse"),
      TOVL2_CASE(SetLockState, TOVL2__SetLockStateInput, "SetLockStateInput", SetLockStateResponse,
                 "T2:SetPowerStateResponse"),
      TOVL2_CASE(SetPowerState, TOVL2__SetPowerStateInput, "SetPowerStateInput", SetPowerStateResponse,
                 "T2:SetLockStateResponse"),
      TOVL2_CASE(StartJob2, TOVL2__StartJob2Input, "StartJob2Input", StartJob2Response, "T2:StartJob3Response"),
      TOVL2_CASE(StartJob3, TOVL2__StartJob2Input, "StartJob2Input", StartJob3Response, "T2:StartJob2Response"),
      TOVL2_CASE(StartJob4, TOVL2__StartJob4Input, "StartJob2Input", StartJob3Response, "T2:StartJob4Response"),
      TOVL2_CASE(WaitForStatus2, TOVL2__WaitForStatus2Input, "WaitForStatus2Input", WaitForStatus2Response,
                 "T2:WaitForStatusResponse"),
      TOVL2_CASE(WaitForStatus3, TOVL2__WaitForStatus3Input, "WaitForStatus3Input", WaitForStatus2Response,
                 "T2:WaitForStatus3Response"),
      TOVL2_CASE(WaitForStatus4, TOVL2__WaitForStatus4Input, "WaitForStatus4Input", WaitForStatus2Response,
                 "T2:WaitForStatus4Response"),
      TOVL2_CASE(DiscoverPrinter2, TOVL2__DiscoverPrinter2Input, "DiscoverPrinter2Input", DiscoverPrinter2Response,
                 "T2:DiscoverPrinterResponse"),
      TOVL2_CASE(RetrieveLog, TOVL2__RetrieveLogInput, "RetrieveLogInput", RetrieveLogResponse,
                 "T2:RetrieveInfoResponse"),
      TOVL2_CASE(GetSetDateTime, TOVL2__GetSetDateTimeInput, "GetSetDateTimeInput", GetSetDateTimeResponse,
                 "T2:RetrieveLogResponse"),
      TOVL2_CASE(RetrieveInfo, TOVL2__RetrieveInfoInput, "RetrieveInfoInput", RetrieveInfoResponse,
                 "T2:RetrieveLogResponse"),
      TOVL2_CASE(CancelJobCustom, TOVL2__CancelJobCustomInput, "CancelJobCustomInput", CancelJobResponse,
                 "T2:CancelJobCustomResponse"),
  };
#undef TOVL1_CASE
#undef TOVL2_CASE
  // 10 rows for the first proxy and 26 for the second. A row dropped or added by accident fails
  // here; a new operation needs its row and a new count.
  ASSERT_EQ(36u, std::size(cases));

  // One peer and two proxies serve all rows, so each refused answer is followed by the next row's
  // good call on the same peer.
  ScriptedPeer peer;
  ClientProxy<Tovl1Proxy> client1(peer.Endpoint());
  ClientProxy<Tovl2Proxy> client2(peer.Endpoint());
  std::size_t seen = 0;
  for (const Case& c : cases) {
    std::string response = c.response, wrong = c.wrong;
    // The peer plays its steps in the order they were added, so the good answer meets the first
    // call and the wrong one the second.
    peer.Add(PeerStep::Http(Envelope("<" + response + "><output/></" + response + ">")));
    peer.Add(PeerStep::Http(Envelope("<" + wrong + "><output/></" + wrong + ">")));
    EXPECT_EQ(SOAP_OK, c.call(client1.proxy, client2.proxy)) << c.request;
    // Which error code comes back is left open; the call just must not succeed.
    EXPECT_NE(SOAP_OK, c.call(client1.proxy, client2.proxy)) << c.request << " took " << c.wrong;

    auto requests = peer.Requests();
    // Both calls must have reached the peer, also the one whose answer was refused. This has to
    // stop the test, since the index below would otherwise run past the end.
    ASSERT_EQ(seen + 2, requests.size()) << c.request;
    // The first of the row's two requests; the second is the same call again and is not looked at.
    // For the third row seen is 4, so requests[4] is checked and seen moves on to 6.
    const auto& request = requests[seen];
    seen += 2;
    EXPECT_EQ("POST / HTTP/1.1", request.RequestLine());
    // SOAP 1.2 carries an action as a parameter of this header, so the exact match also proves
    // that none was sent.
    EXPECT_EQ("application/soap+xml; charset=utf-8", request.Header("Content-Type")) << c.request;
    EXPECT_FALSE(request.HasHeader("SOAPAction")) << c.request;
    // The peer needs the exact body length to find the end of a request on a connection that stays
    // open.
    EXPECT_EQ(std::to_string(request.body.size()), request.Header("Content-Length")) << c.request;
    EXPECT_NE(std::string::npos, request.body.find("xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""));
    // The match runs across three adjoining tags, so white space or an attribute on the request
    // element would also fail it.
    EXPECT_NE(std::string::npos, request.body.find("<SOAP-ENV:Body><" + std::string(c.request) + "><" + c.child + ">"))
        << c.request << "\n"
        << request.body;
  }
}

TEST(Tovl2Proxy, ReadsTheAnswerIntoTheRecords) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Http(StatusReply(77)));
  ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  TOVL2__WaitForStatus2Input input;
  TOVL2__WaitForStatus2Response response;
  ASSERT_EQ(SOAP_OK, client.proxy.WaitForStatus2(&input, response));
  EXPECT_EQ(77u, response.output.nextConditionMarker);
  // Must stop the test when the list is empty, because counter[0] is dereferenced next. The
  // element lives in the proxy's context, so it is read while the client still exists.
  ASSERT_EQ(1u, response.output.status.counter.size());
  EXPECT_EQ("CardsPrinted", response.output.status.counter[0]->name);
  EXPECT_EQ(TOVL2__Unlocked, response.output.status.lockState);
}

TEST(Tovl2Proxy, SubmitDataSendsItsBytesAsAnMtomAttachment) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Http(
      Envelope("<T2:SubmitDataResponse><output><success>true</success></output></T2:SubmitDataResponse>")));
  ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  // Twelve bytes with a CR LF pair and a zero at index 8, so text handling that converts line ends
  // or stops at a zero would damage them.
  static unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2, 3};
  char type[] = "image/png";
  TOVL__SubmitDataInput input;
  input.attachment.xmime5__contentType = type;
  // Selects the union member that is sent; it has to agree with the member filled in on the next
  // line.
  input.attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xop__Include;
  // Data, length, id, type and options. The id is left null, and the request must still refer to
  // the attachment by a "cid:" link.
  input.attachment.union_Attachment.xop__Include = {png, sizeof png, nullptr, type, nullptr};
  TOVL2__SubmitDataResponse response;
  ASSERT_EQ(SOAP_OK, client.proxy.SubmitData(&input, response));
  EXPECT_TRUE(response.output.success);

  auto request = peer.Requests().at(0);
  std::string contentType = request.Header("Content-Type");
  EXPECT_EQ(0u, contentType.find("multipart/related;")) << contentType;
  EXPECT_NE(std::string::npos, contentType.find("type=\"application/xop+xml\""));
  EXPECT_NE(std::string::npos, contentType.find("start-info=\"application/soap+xml\""));
  // The length covers the whole multipart body, the envelope as well as the attachment.
  EXPECT_EQ(std::to_string(request.body.size()), request.Header("Content-Length"));
  EXPECT_NE(std::string::npos, request.body.find("<xop:Include href=\"cid:"));
  // The bytes must appear raw, not as base64. The length is passed explicitly because a string
  // built from the pointer alone would end at the zero byte.
  EXPECT_NE(std::string::npos, request.body.find(std::string(reinterpret_cast<char*>(png), sizeof png)));
}

// The result of a call for each kind of answer, and the next call's answer read correctly on a new
// connection after every failure.
TEST(Tovl2Proxy, ResultCodesAndTheCallAfterAFailure) {
  // Cuts the last 40 bytes, which takes the closing tags away, and then closes the connection.
  // Without the close the client would wait out its receive time-out, which ends in the same
  // SOAP_EOF and would hide the difference.
  PeerStep truncated = PeerStep::Http(StatusReply(5));
  truncated.bytes.resize(truncated.bytes.size() - 40);
  truncated.after = PeerStep::After::Close;
  // Five times the client's receive time-out of 300 ms set below, so the call gives up well before
  // the reply comes.
  PeerStep late = PeerStep::Http(StatusReply(6));
  late.delay = std::chrono::milliseconds(1500);
  // A fault in the body decides the result even when the HTTP status is 400 or 500; without a SOAP
  // body the status itself is returned, as with 404. In the last row 2147483648 is one more than
  // the largest signed 32-bit value, and the call ends with SOAP_LENGTH.
  struct Case {
    const char* what;
    PeerStep answer;
    int expected;
    // Null where the row has no fault text to check.
    const char* faultText;
  } cases[] = {
      {"success", PeerStep::Http(StatusReply(1)), SOAP_OK, nullptr},
      {"sender fault", PeerStep::Http(FaultReply("Sender", "Bad Job ID"), "application/soap+xml", 400, "Bad Request"),
       SOAP_CLI_FAULT, "Bad Job ID"},
      {"receiver fault", PeerStep::Http(FaultReply("Receiver", "printer busy"), "application/soap+xml", 500, "Error"),
       SOAP_SVR_FAULT, "printer busy"},
      {"fault with status 200", PeerStep::Http(FaultReply("Sender", "Job ID already in use")), SOAP_CLI_FAULT,
       "Job ID already in use"},
      // The runtime classifies fault codes only under its own envelope prefix; the text is still read.
      {"fault under another prefix", PeerStep::Http(FaultReply("Sender", "Bad Job ID", "env")), SOAP_FAULT,
       "Bad Job ID"},
      {"HTTP error", PeerStep::Http("no such page", "text/plain", 404, "Not Found"), 404, nullptr},
      {"HTTP server error without SOAP", PeerStep::Http("oops", "text/html", 500, "Internal Server Error"), 500,
       nullptr},
      {"closed connection", PeerStep::Hangup(), SOAP_EOF, nullptr},
      {"truncated reply", truncated, SOAP_EOF, nullptr},
      {"time-out", late, SOAP_EOF, nullptr},
      {"marker out of range", PeerStep::Http(StatusReply(7, "2147483648")), SOAP_LENGTH, nullptr},
  };
  // A new peer and client for each row, so connection numbers start at 1 again and no row sees the
  // state another one left.
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.Add(c.answer);
    peer.Add(PeerStep::Http(StatusReply(42)));
    ClientProxy<Tovl2Proxy> client(peer.Endpoint());
    // gSOAP takes a negative time-out as microseconds and a positive one as seconds.
    client.proxy.recv_timeout = -300000;  // 300 ms
    EXPECT_EQ(c.expected, WaitForStatus2(client.proxy)) << c.what;
    // The fault belongs to the proxy's context, so it is read before the second call uses that
    // context again.
    if (c.faultText != nullptr) {
      ASSERT_NE(nullptr, client.proxy.soap_fault()) << c.what;
      ASSERT_NE(nullptr, client.proxy.soap_fault_string()) << c.what;
      EXPECT_STREQ(c.faultText, client.proxy.soap_fault_string()) << c.what;
    }
    // Starts at 0, a value the second reply does not carry, so 42 can only have come from that
    // reply.
    unsigned marker = 0;
    EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy, &marker)) << "after " << c.what;
    EXPECT_EQ(42u, marker) << "after " << c.what;
    auto requests = peer.Requests();
    ASSERT_EQ(2u, requests.size()) << c.what;
    // A good call leaves its connection open for the next one. Any other result, even a fault that
    // was read completely, must make the next call open connection 2.
    EXPECT_EQ(c.expected == SOAP_OK ? 1 : 2, requests[1].connection) << c.what;
  }
}

// Consecutive good calls share one connection. After a failed call the rest of the bad reply (more
// than the runtime reads ahead, then a complete second answer) must not be read as the next call's.
TEST(Tovl2Proxy, KeepAliveAndTheRestOfABadReply) {
  ScriptedPeer peer;
  std::string badReply = StatusReply(3, "2147483648");
  // The spaces stand after the value that fails, so the reader stops with most of them still
  // unread.
  badReply.insert(badReply.find("</S:Body>"), std::string(200000, ' '));
  PeerStep bad = PeerStep::Http(badReply);
  // The second answer goes out in the same step as the bad one. If the connection were kept, the
  // next call would meet leftover spaces or the marker 666 instead of its own 4.
  bad.bytes += PeerStep::Http(StatusReply(666)).bytes;
  peer.Add({PeerStep::Http(StatusReply(1)), PeerStep::Http(StatusReply(2)), bad, PeerStep::Http(StatusReply(4)),
            PeerStep::Http(StatusReply(5))});
  ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  unsigned marker = 0;
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy, &marker));
  EXPECT_EQ(1u, marker);
  // Frees what the first call read but must leave the connection open; the second call is expected
  // on connection 1.
  client.proxy.destroy();
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy, &marker));
  EXPECT_EQ(2u, marker);
  // No marker is taken here, so the variable still holds 2 and the check for 4 cannot pass on an
  // old value.
  EXPECT_EQ(SOAP_LENGTH, WaitForStatus2(client.proxy));
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy, &marker));
  EXPECT_EQ(4u, marker);
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy, &marker));
  EXPECT_EQ(5u, marker);

  auto requests = peer.Requests();
  ASSERT_EQ(5u, requests.size());
  // The failing third call still runs on connection 1, which is dropped after it. The fourth opens
  // connection 2 and the fifth shares it, so keep-alive works again after the failure.
  const int expected[] = {1, 1, 1, 2, 2};
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(expected[i], requests[i].connection) << "call " << i + 1;
}

// Without an endpoint a call fails before it opens a connection: a new proxy, one whose buffer is
// still empty or holds no host, a reset proxy and copies.
TEST(Tovl2Proxy, NoEndpointNoConnection) {
  // Each row builds its proxy in a function, so that the steps leading to the missing endpoint run
  // inside the loop.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<Tovl2Proxy>()> make;
  } cases[] = {
      {"new proxy", [] { return std::make_unique<Tovl2Proxy>(SOAP_ENC_MTOM); }},
      {"empty buffer",
       [] {
         // Static because the proxy keeps the pointer it is given here, and the buffer must still
         // exist after the function returns.
         static char empty[260] = {};
         auto proxy = std::make_unique<Tovl2Proxy>(SOAP_ENC_MTOM);
         proxy->soap_endpoint = empty;
         return proxy;
       }},
      {"no host",
       [] {
         auto proxy = std::make_unique<Tovl2Proxy>(SOAP_ENC_MTOM);
         proxy->soap_endpoint = "http://:9100";
         return proxy;
       }},
      {"reset",
       [] {
         auto proxy = std::make_unique<Tovl2Proxy>(SOAP_ENC_MTOM);
         // The address is there to be lost: the reset must clear it, and the call must then fail
         // without trying it.
         proxy->soap_endpoint = "http://127.0.0.1:9";
         proxy->reset();
         return proxy;
       }},
      {"copy()",
       [] {
         // The original is destroyed when the function returns, so the copy has to stand on its
         // own. The endpoint set on the original must not come along.
         Tovl2Proxy original(SOAP_ENC_MTOM);
         original.soap_endpoint = "http://127.0.0.1:9";
         // copy() returns a heap object that the caller owns.
         return std::unique_ptr<Tovl2Proxy>(original.copy());
       }},
      {"copy constructor",
       [] {
         Tovl2Proxy original(SOAP_ENC_MTOM);
         original.soap_endpoint = "http://127.0.0.1:9";
         return std::make_unique<Tovl2Proxy>(original);
       }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Tovl2Proxy> proxy = c.make();
    ASSERT_NE(nullptr, proxy) << c.what;
    // Installed on the finished proxy, after any reset or copy, so that the hook in place during
    // the call is the counting one.
    CountOpens(proxy.get());
    g_opened = 0;
    // A refused connection attempt could give the same code, so the count of opens and the fault
    // text below are what show that no attempt was made.
    EXPECT_EQ(SOAP_TCP_ERROR, WaitForStatus2(*proxy)) << c.what;
    EXPECT_EQ(0, g_opened) << c.what;
    EXPECT_STREQ("no endpoint", proxy->soap_fault_string()) << c.what;
  }
}

TEST(Tovl2Proxy, AnEndpointGivenToACallIsCopied) {
  ScriptedPeer peer;
  peer.Add({PeerStep::Http(StatusReply(1)), PeerStep::Http(StatusReply(2)), PeerStep::Http(StatusReply(3))});
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TOVL2__WaitForStatus2Input input;
  TOVL2__WaitForStatus2Response response;
  {
    std::string endpoint = peer.Endpoint("/printer");
    // This overload takes the endpoint and the SOAP action for the call.
    ASSERT_EQ(SOAP_OK, proxy.WaitForStatus2(endpoint.c_str(), "urn:tovl:wait", &input, response));
    EXPECT_NE(endpoint.c_str(), proxy.soap_endpoint);
    // Overwrites the caller's text in place at the same length. A proxy that had kept the caller's
    // pointer would now read a row of x instead of an address.
    endpoint.assign(endpoint.size(), 'x');
  }
  // The copied endpoint must survive the release of the context's data, because the next two calls
  // depend on it.
  proxy.destroy();
  // A null endpoint means the one the proxy already holds, and a null action means none; the
  // action of the first call is not remembered.
  EXPECT_EQ(SOAP_OK, proxy.WaitForStatus2(nullptr, nullptr, &input, response));
  EXPECT_EQ(SOAP_OK, proxy.WaitForStatus2(&input, response));
  // The third reply's marker, which shows that the response record was filled anew and not left
  // from an earlier call.
  EXPECT_EQ(3u, response.output.nextConditionMarker);

  auto requests = peer.Requests();
  ASSERT_EQ(3u, requests.size());
  for (const auto& request : requests) EXPECT_EQ("POST /printer HTTP/1.1", request.RequestLine());
  EXPECT_EQ("application/soap+xml; charset=utf-8; action=\"urn:tovl:wait\"", requests[0].Header("Content-Type"));
  EXPECT_EQ("application/soap+xml; charset=utf-8", requests[1].Header("Content-Type"));
}

TEST(Tovl2Proxy, ResetGoesBackToDefaultModes) {
  ScriptedPeer peer;
  peer.Add({PeerStep::Http(StatusReply(1)), PeerStep::Http(StatusReply(2)), PeerStep::Http(StatusReply(3))});
  ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy));
  // Drops the endpoint as well as the modes, so the endpoint has to be set again before the next
  // call can run.
  client.proxy.reset();
  EXPECT_EQ(nullptr, client.proxy.soap_endpoint);
  EXPECT_EQ(0, client.proxy.omode & SOAP_ENC_MTOM);
  EXPECT_EQ(0, client.proxy.omode & SOAP_IO_KEEPALIVE);
  client.proxy.soap_endpoint = client.endpoint;
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy));
  EXPECT_EQ(SOAP_OK, WaitForStatus2(client.proxy));
  auto requests = peer.Requests();
  ASSERT_EQ(3u, requests.size());
  // The second and third calls each open a connection of their own, while elsewhere consecutive
  // good calls share one.
  EXPECT_EQ(2, requests[1].connection);
  EXPECT_EQ(3, requests[2].connection);  // no keep-alive after the reset
}

// What a call reads is released by destroy once the owner has copied it, so 10,000 status calls
// leave the context no larger than one does; without the release the context grows with each call.
TEST(Tovl2Proxy, ReleasedResponsesKeepTheContextFromGrowing) {
  // The three replies beyond this number are for the closing calls that run without a release.
  constexpr int kCalls = 10000;
  ScriptedPeer peer;
  for (int i = 0; i < kCalls + 3; ++i) peer.Add(PeerStep::Http(StatusReply(static_cast<unsigned>(i))));
  ClientProxy<Tovl2Proxy> client(peer.Endpoint());

  std::size_t afterFirst = 0, mostHeld = 0;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(SOAP_OK, WaitForStatus2(client.proxy)) << "call " << i;
    // Measured before the release, so it is what this one call holds as long as the previous
    // release left nothing.
    std::size_t held = tovltest::ContextAllocations(client.proxy);
    if (i == 0) afterFirst = held;
    mostHeld = std::max(mostHeld, held);
    client.proxy.destroy();
    ASSERT_EQ(0u, tovltest::ContextAllocations(client.proxy));
  }
  // Guards the next check: a measure stuck at 0 would make the two values equal without proving
  // anything.
  EXPECT_GT(afterFirst, 0u);
  // The first call counts towards mostHeld too, so equality means that no later call held more
  // than it did.
  EXPECT_EQ(afterFirst, mostHeld);
  EXPECT_EQ(1, peer.Connections());

  // The counter-check: three calls without destroy() should hold about three times one call's
  // memory. Asking for more than twice shows that the measure does notice growth.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SOAP_OK, WaitForStatus2(client.proxy));
  EXPECT_GT(tovltest::ContextAllocations(client.proxy), 2 * afterFirst);
}
