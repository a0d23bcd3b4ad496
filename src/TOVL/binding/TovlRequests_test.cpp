// Requests of both bindings as they go on the wire, captured through the proxies' transport hooks.
#include "TovlTestData.h"
#include "TovlTestWire.h"
#include "TovlXmlCompare.h"

#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <functional>

using tovltest::CompareXml;
using tovltest::ReadTestData;

namespace {
// Sends one request and gives back what went on the wire; the empty reply fails the receive,
// which these tests do not look at.
template <typename Proxy>
std::string Capture(Proxy& proxy, const std::function<void(Proxy&)>& call) {
  // A new wire for each call, so that a test sending twice through one proxy gets each request by
  // itself.
  TovlTestWire wire;
  wire.Attach(&proxy);
  // The call needs an endpoint with a scheme and a host; without one it fails before anything is
  // written.
  proxy.soap_endpoint = "http://127.0.0.1:9100";
  call(proxy);
  return wire.sent;
}

// Cuts at the first blank line, which ends the HTTP header, so blank lines inside a multipart body
// stay in the result. "POST / HTTP/1.1\r\nHost: x\r\n\r\n<a/>" gives "<a/>". Without a header end
// the result is empty, and a comparison with expected content fails.
std::string BodyOf(const std::string& sent) {
  auto end = sent.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : sent.substr(end + 4);
}
}  // namespace

TEST(TovlRequests, StartJob4IsWrittenByteForByte) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TOVL2__SettingElement element;
  element.value = "1";
  element.name = "Laminate";
  TOVL2__SettingSubsystem subsystem;
  // The settings tree is linked by address, from module to subsystem to element, so these local
  // records must live until the call has written them.
  subsystem.element.push_back(&element);
  subsystem.name = "Laminator";
  TOVL2__SettingModule module;
  module.subsystem.push_back(&subsystem);
  module.name = "Module1";
  TOVL2__StartJob4Input input;
  input.client = "vlq07 client";
  input.jobId = 42;
  input.inputHopper = TOVL2__Hopper2;
  input.jobContextSettings.push_back(&module);
  // StartJob4 has no response record of its own; it is answered with that of StartJob3.
  TOVL2__StartJob3Response response;

  // The proxy type is spelled out because a lambda is not a std::function, and deducing it from
  // the second parameter would fail.
  std::string sent = Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.StartJob4(&input, response); });

  // Compared as plain text, so a changed prefix, element order or white space fails the test even
  // where the XML would mean the same.
  EXPECT_EQ(ReadTestData("StartJob4.request.xml"), BodyOf(sent));
  // SOAP 1.2 has its own media type and needs no SOAPAction header; SOAP 1.1 would send text/xml
  // together with that header.
  EXPECT_NE(std::string::npos, sent.find("Content-Type: application/soap+xml; charset=utf-8"));
  EXPECT_EQ(std::string::npos, sent.find("SOAPAction"));
}

TEST(TovlRequests, WaitForStatus2IsWrittenByteForByte) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  // The expected power state is handed over by pointer, so this variable has to outlive the call.
  TOVL2__PowerState expected = TOVL2__On;
  TOVL2__WaitForStatus2Input input;
  input.includeNetworkAdapters = false;
  input.includeSensors = false;
  input.includeSettings = false;
  input.includeTunnels = false;
  input.maxSeconds = 5;
  input.expectedPowerState = &expected;
  // The two markers differ, so a mix-up of the condition and supply fields would show in the text.
  input.minConditionMarker = 17;
  input.minSupplyMarker = 9;
  input.matchConditionClient = "vlq07 client";
  input.matchConditionJobId = 42;
  input.minConditionSeverity = TOVL__ConditionSeverity__Notice;
  TOVL2__WaitForStatus2Response response;

  std::string sent = Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.WaitForStatus2(&input, response); });

  EXPECT_EQ(ReadTestData("WaitForStatus2.request.xml"), BodyOf(sent));
}

// No field is assigned here, so each value in the expected text comes from the construction of the
// record itself.
TEST(TovlRequests, DefaultRecordsWriteTheirDeclaredDefaults) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TOVL2__StartJob4Input start;
  TOVL2__StartJob3Response startResponse;
  std::string body = BodyOf(Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.StartJob4(&start, startResponse); }));
  // The search text fixes the order of the elements as well as their values. The unset client is
  // still written, as an empty element, and is not left out.
  EXPECT_NE(
      std::string::npos,
      body.find(
          "<TOVL2:StartJob4><StartJob2Input><client/><jobId>0</jobId><settingsGroup>Group01</settingsGroup>"
          "<exceptionJob>false</exceptionJob><allowRestart>true</allowRestart><maxSecondsIdle>600</maxSecondsIdle>"
          "<inputHopper>TOVL2:HopperDefault</inputHopper></StartJob2Input></TOVL2:StartJob4>"))
      << body;

  // In a new wait record the include flags are true and the markers 0, so a caller who wants a
  // smaller answer has to switch parts off.
  TOVL2__WaitForStatus4Input wait;
  TOVL2__WaitForStatus2Response waitResponse;
  body = BodyOf(Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.WaitForStatus4(&wait, waitResponse); }));
  EXPECT_NE(
      std::string::npos,
      body.find(
          "<WaitForStatus4Input><includeConditions>true</includeConditions><includeCounters>true</includeCounters>"
          "<includeJobQueue>true</includeJobQueue><includeNetworkAdapters>true</includeNetworkAdapters>"
          "<includeCloudStatus>true</includeCloudStatus><includeWifiStatus>true</includeWifiStatus>"
          "<includeSensors>true</includeSensors><includeSettings>true</includeSettings>"
          "<includeSupplies>true</includeSupplies><includeTunnels>true</includeTunnels><maxSeconds>0</maxSeconds>"
          "<minConditionMarker>0</minConditionMarker><minSettingMarker>0</minSettingMarker>"
          "<minSensorMarker>0</minSensorMarker><minSupplyMarker>0</minSupplyMarker><matchConditionClient/>"
          "<matchConditionJobId>0</matchConditionJobId><minConditionSeverity>Emergency</minConditionSeverity>"
          "</WaitForStatus4Input>"))
      << body;
}

// Both proxies take the same TOVL input record; only the response types and the request's wrapper
// element belong to one binding.
TEST(TovlRequests, TheSameTovl1InputGoesOutInEitherBinding) {
  TOVL__StartJobInput input;
  input.client = "vlq07 client";
  input.jobId = 7;
  input.exceptionJob = true;

  Tovl1Proxy proxy1(SOAP_ENC_MTOM);
  TOVL__StartJobResponse response1;
  std::string body1 = BodyOf(Capture<Tovl1Proxy>(proxy1, [&](Tovl1Proxy& p) { p.StartJob(&input, response1); }));
  // Compared as XML, where an empty result means that no difference was found.
  EXPECT_EQ("", CompareXml(ReadTestData("StartJob.tovl1.request.xml"), body1));

  Tovl2Proxy proxy2(SOAP_ENC_MTOM);
  TOVL2__StartJobResponse response2;
  std::string body2 = BodyOf(Capture<Tovl2Proxy>(proxy2, [&](Tovl2Proxy& p) { p.StartJob(&input, response2); }));
  // If the start tag is missing, find returns npos and substr throws std::out_of_range, which
  // fails the test as well.
  auto child1 = body1.substr(body1.find("<StartJobInput>"));
  auto child2 = body2.substr(body2.find("<StartJobInput>"));
  // Both texts are cut before the end tag, leaving the start tag and the content. They can be
  // compared as they stand because this input writes no prefix of either binding.
  EXPECT_EQ(child1.substr(0, child1.find("</StartJobInput>")), child2.substr(0, child2.find("</StartJobInput>")));
  // The wrapper must still carry the second binding's prefix, although the input type belongs to
  // the first.
  EXPECT_NE(std::string::npos, body2.find("<TOVL2:StartJob>"));
}

// The password fields are pointers: null leaves the element out, while a pointer to a string, even
// an empty one, counts as given.
TEST(TovlRequests, PasswordsAreWrittenOnlyWhenGiven) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TOVL2__SetLockStateInput input;
  input.state = TOVL2__Unlocked;
  TOVL2__SetLockStateResponse response;
  std::string body = BodyOf(Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.SetLockState(&input, response); }));
  // The end tag must follow the state directly, so a password element written after the state
  // would break the match.
  EXPECT_NE(std::string::npos, body.find("<SetLockStateInput><state>TOVL2:Unlocked</state></SetLockStateInput>"))
      << body;

  // Both strings stay empty on purpose: this separates an empty password from none at all.
  std::string current, next;
  input.currentPassword = &current;
  input.nextPassword = &next;
  body = BodyOf(Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.SetLockState(&input, response); }));
  EXPECT_EQ("", CompareXml(ReadTestData("SetLockState.request.xml"), body));
}

TEST(TovlRequests, SubmitDataSendsItsBytesAsAnMtomPart) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  // The bytes include a CR LF pair, a lone LF and a zero, so a line-end conversion or a copy that
  // stops at zero would show.
  static unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2, 3};
  // A writable array, because the attachment record takes its type as a plain char pointer, to
  // which a string literal does not convert.
  char type[] = "image/png";
  TOVL__SubmitDataInput input;
  input.client = "vlq07 client";
  input.jobId = 42;
  input.actionId = 1;
  input.dataId = 2;
  input.attachment.xmime5__contentType = "image/png";
  // The selector decides which union member is written, so it must name the one filled on the next
  // line.
  input.attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xop__Include;
  // The fields are bytes, size, id, type and options. The id is left null for the runtime to
  // choose, so the test reads it from the envelope below instead of expecting a fixed one.
  input.attachment.union_Attachment.xop__Include = {png, sizeof png, nullptr, type, nullptr};
  input.moreData = false;
  TOVL2__SubmitDataResponse response;
  std::string sent = Capture<Tovl2Proxy>(proxy, [&](Tovl2Proxy& p) { p.SubmitData(&input, response); });

  auto header = sent.substr(0, sent.find("\r\n\r\n"));
  // An assertion that ends the test, since without a multipart header there is no boundary to
  // read.
  ASSERT_NE(std::string::npos, header.find("Content-Type: multipart/related;")) << header;
  EXPECT_NE(std::string::npos, header.find("type=\"application/xop+xml\""));
  auto boundaryAt = header.find("boundary=\"");
  ASSERT_NE(std::string::npos, boundaryAt);
  // The search text boundary=" is 10 characters long, so the value starts at boundaryAt + 10 and
  // runs up to the next quote. For boundary="abc" the length comes to 3.
  std::string boundary = header.substr(boundaryAt + 10, header.find('"', boundaryAt + 10) - boundaryAt - 10);

  // Two MIME parts: the SOAP envelope with an xop:Include reference, then the image bytes.
  std::string body = BodyOf(sent);
  // In the body each delimiter line is the boundary behind two hyphens; the last one has two more
  // hyphens after it.
  auto first = body.find("--" + boundary);
  // Starts one character further on, or the first delimiter would be found again. With a single
  // part this would hit the closing delimiter, the image part would be empty, and the checks on it
  // would fail.
  auto second = body.find("--" + boundary, first + 1);
  auto closing = body.find("--" + boundary + "--");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  ASSERT_NE(std::string::npos, closing);
  // Each part still holds its delimiter and its MIME header lines, which the checks below search
  // as well.
  std::string envelopePart = body.substr(first, second - first);
  std::string imagePart = body.substr(second, closing - second);
  // The text ends right after "cid:", so the position behind it is the first character of the
  // content id.
  const std::string reference = "<attachment xmime5:contentType=\"image/png\"><xop:Include href=\"cid:";
  auto hrefAt = envelopePart.find(reference);
  ASSERT_NE(std::string::npos, hrefAt) << envelopePart;
  auto cidAt = hrefAt + reference.size();
  std::string cid = envelopePart.substr(cidAt, envelopePart.find('"', cidAt) - cidAt);
  EXPECT_NE(std::string::npos, envelopePart.find("<moreData>false</moreData>"));
  EXPECT_NE(std::string::npos, imagePart.find("Content-Type: image/png"));
  // The reference and the part have to agree: the href holds cid: and the id, the part's header
  // the same id in angle brackets. Otherwise the receiver could not find the bytes.
  EXPECT_NE(std::string::npos, imagePart.find("Content-ID: <" + cid + ">")) << imagePart;
  // Built with an explicit length of 12; taken as a C string, the expected value would stop at the
  // zero after 8 bytes.
  EXPECT_NE(std::string::npos, imagePart.find(std::string(reinterpret_cast<char*>(png), sizeof png)));
}

// Every operation of both bindings: the request element, its namespace and its one child.
TEST(TovlRequests, EveryOperationWritesItsRequestElementAndChild) {
  // One row of the table: what to call and what the request must look like.
  struct Case {
    // Prefix and local name. Only the local name enters the expected document; the whole text
    // labels failures.
    const char* element;
    const char* child;
    std::function<void(Tovl1Proxy&, Tovl2Proxy&)> call;
    // Selects the proxy whose traffic is captured and also the expected namespace, so it has to
    // agree with the proxy that the call uses.
    bool tovl2;
  };
  // The inputs keep their defaults, since the comparison drops their content. The calls capture
  // them by reference, so they must stay alive until the loop has ended.
  TOVL__StartJobInput startJob;
  TOVL__EndJobInput endJob;
  TOVL__CancelJobInput cancelJob;
  TOVL__ResumeJobInput resumeJob;
  TOVL__RestartJobInput restartJob;
  TOVL__SubmitActionInput submitAction;
  TOVL__SubmitDataInput submitData;
  TOVL__RetrieveDataInput retrieveData;
  TOVL__WaitForStatusInput waitForStatus;
  TOVL__DiscoverPrinterInput discoverPrinter;
  TOVL2__ExchangeMessageInput exchangeMessage;
  TOVL2__ResumeMessageInput resumeMessage;
  TOVL2__SetJobQueueStateInput setJobQueueState;
  TOVL2__SetLockStateInput setLockState;
  TOVL2__SetPowerStateInput setPowerState;
  TOVL2__StartJob2Input startJob2;
  TOVL2__StartJob4Input startJob4;
  TOVL2__WaitForStatus2Input wait2;
  TOVL2__WaitForStatus3Input wait3;
  TOVL2__WaitForStatus4Input wait4;
  TOVL2__DiscoverPrinter2Input discoverPrinter2;
  TOVL2__RetrieveLogInput retrieveLog;
  TOVL2__GetSetDateTimeInput getSetDateTime;
  TOVL2__RetrieveInfoInput retrieveInfo;
  TOVL2__CancelJobCustomInput cancelJobCustom;

  // Each call receives both proxies and uses one, which lets operations of two unrelated classes
  // share one function type. The response is a local that is thrown away.
  std::vector<Case> cases = {
      {"TOVL:StartJob", "StartJobInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__StartJobResponse r;
         p.StartJob(&startJob, r);
       },
       false},
      {"TOVL:EndJob", "EndJobInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__EndJobResponse r;
         p.EndJob(&endJob, r);
       },
       false},
      {"TOVL:CancelJob", "CancelJobInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__CancelJobResponse r;
         p.CancelJob(&cancelJob, r);
       },
       false},
      {"TOVL:ResumeJob", "ResumeJobInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__ResumeJobResponse r;
         p.ResumeJob(&resumeJob, r);
       },
       false},
      {"TOVL:RestartJob", "RestartJobInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__RestartJobResponse r;
         p.RestartJob(&restartJob, r);
       },
       false},
      {"TOVL:SubmitAction", "SubmitActionInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__SubmitActionResponse r;
         p.SubmitAction(&submitAction, r);
       },
       false},
      {"TOVL:SubmitData", "SubmitDataInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__SubmitDataResponse r;
         p.SubmitData(&submitData, r);
       },
       false},
      {"TOVL:RetrieveData", "RetrieveDataInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__RetrieveDataResponse r;
         p.RetrieveData(&retrieveData, r);
       },
       false},
      {"TOVL:WaitForStatus", "WaitForStatusInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__WaitForStatusResponse r;
         p.WaitForStatus(&waitForStatus, r);
       },
       false},
      {"TOVL:DiscoverPrinter", "DiscoverPrinterInput",
       [&](Tovl1Proxy& p, Tovl2Proxy&) {
         TOVL__DiscoverPrinterResponse r;
         p.DiscoverPrinter(&discoverPrinter, r);
       },
       false},
      {"TOVL2:StartJob", "StartJobInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         // The operations that exist in both bindings reuse the input records of the rows above;
         // just the response type changes.
         TOVL2__StartJobResponse r;
         p.StartJob(&startJob, r);
       },
       true},
      {"TOVL2:EndJob", "EndJobInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__EndJobResponse r;
         p.EndJob(&endJob, r);
       },
       true},
      {"TOVL2:CancelJob", "CancelJobInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__CancelJobResponse r;
         p.CancelJob(&cancelJob, r);
       },
       true},
      {"TOVL2:ResumeJob", "ResumeJobInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__ResumeJobResponse r;
         p.ResumeJob(&resumeJob, r);
       },
       true},
      {"TOVL2:RestartJob", "RestartJobInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__RestartJobResponse r;
         p.RestartJob(&restartJob, r);
       },
       true},
      {"TOVL2:SubmitAction", "SubmitActionInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__SubmitActionResponse r;
         p.SubmitAction(&submitAction, r);
       },
       true},
      {"TOVL2:SubmitData", "SubmitDataInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__SubmitDataResponse r;
         p.SubmitData(&submitData, r);
       },
       true},
      {"TOVL2:RetrieveData", "RetrieveDataInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__RetrieveDataResponse r;
         p.RetrieveData(&retrieveData, r);
       },
       true},
      {"TOVL2:WaitForStatus", "WaitForStatusInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__WaitForStatusResponse r;
         p.WaitForStatus(&waitForStatus, r);
       },
       true},
      {"TOVL2:DiscoverPrinter", "DiscoverPrinterInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__DiscoverPrinterResponse r;
         p.DiscoverPrinter(&discoverPrinter, r);
       },
       true},
      {"TOVL2:ExchangeMessage", "ExchangeMessageInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__ExchangeMessageResponse r;
         p.ExchangeMessage(&exchangeMessage, r);
       },
       true},
      {"TOVL2:ResumeMessage", "ResumeMessageInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__ResumeMessageResponse r;
         p.ResumeMessage(&resumeMessage, r);
       },
       true},
      {"TOVL2:SetJobQueueState", "SetJobQueueStateInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__SetJobQueueStateResponse r;
         p.SetJobQueueState(&setJobQueueState, r);
       },
       true},
      {"TOVL2:SetLockState", "SetLockStateInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__SetLockStateResponse r;
         p.SetLockState(&setLockState, r);
       },
       true},
      {"TOVL2:SetPowerState", "SetPowerStateInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__SetPowerStateResponse r;
         p.SetPowerState(&setPowerState, r);
       },
       true},
      {"TOVL2:StartJob2", "StartJob2Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__StartJob2Response r;
         p.StartJob2(&startJob2, r);
       },
       true},
      {"TOVL2:StartJob3", "StartJob2Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         // StartJob3 sends the input record of StartJob2, so the child element keeps that name.
         TOVL2__StartJob3Response r;
         p.StartJob3(&startJob2, r);
       },
       true},
      {"TOVL2:StartJob4", "StartJob2Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         // StartJob4 has an input type of its own, yet its child element is still called
         // StartJob2Input.
         TOVL2__StartJob3Response r;
         p.StartJob4(&startJob4, r);
       },
       true},
      {"TOVL2:WaitForStatus2", "WaitForStatus2Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__WaitForStatus2Response r;
         p.WaitForStatus2(&wait2, r);
       },
       true},
      {"TOVL2:WaitForStatus3", "WaitForStatus3Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         // WaitForStatus2, 3 and 4 differ in their inputs but share one response type.
         TOVL2__WaitForStatus2Response r;
         p.WaitForStatus3(&wait3, r);
       },
       true},
      {"TOVL2:WaitForStatus4", "WaitForStatus4Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__WaitForStatus2Response r;
         p.WaitForStatus4(&wait4, r);
       },
       true},
      {"TOVL2:DiscoverPrinter2", "DiscoverPrinter2Input",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__DiscoverPrinter2Response r;
         p.DiscoverPrinter2(&discoverPrinter2, r);
       },
       true},
      {"TOVL2:RetrieveLog", "RetrieveLogInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__RetrieveLogResponse r;
         p.RetrieveLog(&retrieveLog, r);
       },
       true},
      {"TOVL2:GetSetDateTime", "GetSetDateTimeInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__GetSetDateTimeResponse r;
         p.GetSetDateTime(&getSetDateTime, r);
       },
       true},
      {"TOVL2:RetrieveInfo", "RetrieveInfoInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         TOVL2__RetrieveInfoResponse r;
         p.RetrieveInfo(&retrieveInfo, r);
       },
       true},
      {"TOVL2:CancelJobCustom", "CancelJobCustomInput",
       [&](Tovl1Proxy&, Tovl2Proxy& p) {
         // The custom cancel is answered with the ordinary CancelJob response.
         TOVL2__CancelJobResponse r;
         p.CancelJobCustom(&cancelJobCustom, r);
       },
       true},
  };
  // 10 operations of the first binding and 26 of the second. A row added or removed has to change
  // this number too.
  ASSERT_EQ(36u, cases.size());
  for (const Case& c : cases) {
    // New proxies for each row, so that no error or setting left by one call reaches the next.
    Tovl1Proxy proxy1(SOAP_ENC_MTOM);
    Tovl2Proxy proxy2(SOAP_ENC_MTOM);
    TovlTestWire wire;
    // The casts give both branches a common type; pointers to the two proxy classes do not convert
    // to each other.
    wire.Attach(c.tovl2 ? static_cast<struct soap*>(&proxy2) : static_cast<struct soap*>(&proxy1));
    proxy1.soap_endpoint = proxy2.soap_endpoint = "http://127.0.0.1:9100";
    c.call(proxy1, proxy2);
    std::string body = wire.SentBody();
    std::string element = c.element;
    // "TOVL2:StartJob4" becomes "StartJob4".
    std::string local = element.substr(element.find(':') + 1);
    // The prefixes e and p differ from those the proxies write, so the comparison rests on
    // namespaces and not on prefixes.
    std::string expected =
        "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><p:" + local +
        " xmlns:p=\"" + (c.tovl2 ? "urn:tovl:wsdl:2011-09-02" : "urn:tovl:wsdl:2010-01-19") + "\"><" + c.child +
        "/></p:" + local + "></e:Body></e:Envelope>";
    // Compare the shape only: the child's content is left out of both documents.
    std::string shape = body;
    // The child must come as a separate start and end tag without attributes; a self-closing one
    // is not found and ends the test at this row.
    auto open = shape.find("<" + std::string(c.child) + ">");
    auto close = shape.find("</" + std::string(c.child) + ">");
    ASSERT_NE(std::string::npos, open) << c.element << "\n" << body;
    ASSERT_NE(std::string::npos, close) << c.element;
    // The 3 stands for the characters of an end tag around its name: "EndJobInput" has 11, so 14
    // are skipped.
    shape = shape.substr(0, open) + "<" + c.child + "/>" + shape.substr(close + std::string(c.child).size() + 3);
    EXPECT_EQ("", CompareXml(expected, shape)) << c.element;
    // Type attributes and encodingStyle are marks of SOAP's encoded style. These messages are
    // plain literal XML, and they carry no header element either.
    EXPECT_EQ(std::string::npos, body.find("xsi:type")) << c.element;
    EXPECT_EQ(std::string::npos, body.find("encodingStyle")) << c.element;
    EXPECT_EQ(std::string::npos, body.find("SOAP-ENV:Header")) << c.element;
  }
}
