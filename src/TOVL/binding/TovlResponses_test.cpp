// Replies as a printer sends them, read through the proxies' receive operations from the test wire.
#include "TovlContext.h"
#include "TovlFaultReport.h"
#include "TovlPayload.h"
#include "TovlProxyTestPeer.h"
#include "TovlTestData.h"
#include "TovlTestWire.h"

#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

#include <gtest/gtest.h>

#include <string>

using tovltest::Envelope;
using tovltest::ReadTestData;

namespace {

// Builds a WaitForStatus2 reply body in which only nextSensorMarker varies, so a failure in a case
// can be put down to that one text.
std::string WaitOutput(const std::string& sensorMarker) {
  // The elements follow the order of the members in TOVL2__WaitForStatus2Output. Texts of TOVL2
  // enumerations carry the T2: prefix, while those of TOVL enumerations, such as Factory and Idle,
  // stand bare.
  return "<T2:WaitForStatus2Response><output><trigger>Expired</trigger><nextConditionMarker>1</nextConditionMarker>"
         "<nextSettingMarker>2</nextSettingMarker><nextSensorMarker>" +
         sensorMarker +
         "</nextSensorMarker>"
         "<nextSupplyMarker>4</nextSupplyMarker><status><mode>Factory</mode><state>Idle</state><powerState>T2:On</"
         "powerState>"
         "<jobQueueState>T2:Online</jobQueueState><lockState>T2:Locked</lockState><secondsOn>1</secondsOn>"
         "<optionsHash>2</optionsHash><systemTime>2024-01-01T00:00:00Z</systemTime><mobileBriskCredits>0</"
         "mobileBriskCredits>"
         "</status></output></T2:WaitForStatus2Response>";
}

// Runs one WaitForStatus2 against a canned reply.
int WaitForStatus2(Tovl2Proxy& proxy, const std::string& reply, TOVL2__WaitForStatus2Response& response) {
  // The wire is static because Attach stores its address in the proxy, which belongs to the caller
  // and lives on after this function returns. A local wire would leave that pointer dangling.
  static TovlTestWire wire;
  // The fresh assignment clears the request, reply and read position left by the previous call. It
  // must come before ReplyWith, or it would wipe the new reply.
  wire = TovlTestWire();
  wire.Attach(&proxy);
  wire.ReplyWith(reply);
  // No connection is made here: the wire's open hook ignores the host and port and returns its
  // placeholder socket.
  proxy.soap_endpoint = "http://127.0.0.1:9100";
  TOVL2__WaitForStatus2Input input;
  return proxy.WaitForStatus2(&input, response);
}
}  // namespace

TEST(TovlResponses, WaitForStatus2ReplyIsReadIntoTheRecords) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TOVL2__WaitForStatus2Response response;
  // A failed call ends the test here, because the checks below index into lists that only a
  // complete read fills.
  ASSERT_EQ(SOAP_OK, WaitForStatus2(proxy, ReadTestData("WaitForStatus2.response.xml"), response));
  const auto& out = response.output;
  EXPECT_EQ(TOVL__StatusTrigger__Triggered, out.trigger);
  EXPECT_EQ(18u, out.nextConditionMarker);
  // This is the largest value a marker may hold; MarkerBoundIsEnforced shows that one more is
  // refused.
  EXPECT_EQ(2147483647u, out.nextSensorMarker);
  const auto& status = out.status;
  ASSERT_EQ(1u, status.condition.size());
  EXPECT_EQ(103u, status.condition[0]->code);
  EXPECT_EQ(TOVL__ConditionSeverity__Error, status.condition[0]->severity);
  // The condition's startMarker takes the full unsigned 32-bit range, unlike the output's own
  // markers, which stop at 2147483647.
  EXPECT_EQ(4294967295u, status.condition[0]->startMarker);
  EXPECT_TRUE(status.condition[0]->primary);
  ASSERT_EQ(1u, status.counter.size());
  EXPECT_EQ("CardsPrinted", status.counter[0]->name);
  ASSERT_EQ(1u, status.job.size());
  EXPECT_EQ(TOVL2__Running, status.job[0]->state);
  ASSERT_EQ(1u, status.job[0]->action.size());
  EXPECT_EQ(TOVL2__Active, status.job[0]->action[0]->state);
  // The position is signed, so -1 must come through as it is and not wrap to a large number.
  EXPECT_EQ(-1, status.job[0]->action[0]->queuePosition);
  ASSERT_EQ(1u, status.supply.size());
  EXPECT_EQ(535000u, status.supply[0]->partNumber);
  EXPECT_EQ(TOVL__PrinterMode__Production, status.mode);
  EXPECT_EQ(TOVL__PrinterState__Busy, status.state);
  EXPECT_EQ(TOVL2__Unlocked, status.lockState);
  // The time is compared as a count of seconds since the Unix epoch.
  EXPECT_EQ(1714564800, status.systemTime);
  EXPECT_EQ(5u, status.mobileBriskCredits);
}

// Markers are unsigned on the wire but limited to 2147483647. The next two values still fit in 32
// bits and fail on the limit with SOAP_LENGTH, "-1" fails as a wrong type, and an empty element
// has an error code of its own.
TEST(TovlResponses, MarkerBoundIsEnforced) {
  struct Case {
    const char* marker;
    int error;
  } cases[] = {
      {"2147483647", SOAP_OK}, {"2147483648", SOAP_LENGTH}, {"4294967295", SOAP_LENGTH}, {"-1", SOAP_TYPE},
      {"", SOAP_EMPTY},
  };
  for (const auto& c : cases) {
    // A new proxy for each case keeps the error state and records of a failed read out of the next
    // one.
    Tovl2Proxy proxy(SOAP_ENC_MTOM);
    TOVL2__WaitForStatus2Response response;
    EXPECT_EQ(c.error, WaitForStatus2(proxy, Envelope(WaitOutput(c.marker)), response)) << c.marker;
  }
}

// StartJob4 is answered with a StartJob3Response element. A reply named after StartJob4 itself
// must fail, and so must the right local name in the T namespace, since an element is matched by
// both name and namespace.
TEST(TovlResponses, SharedResponseElementsAndWrongOnes) {
  // The body supplies all eight members of TOVL2__StartJob3Output, each of which is required.
  const std::string startJob3 =
      "<T2:StartJob3Response><output><success>true</success><millisecondsToWait>0</millisecondsToWait>"
      "<optionsHash>1</optionsHash><settingsHash>2</settingsHash><printerState>Idle</printerState>"
      "<powerState>T2:On</powerState><jobQueueState>T2:Online</jobQueueState>"
      "<lockState>T2:Unlocked</lockState></output></T2:StartJob3Response>";
  struct Case {
    std::string body;
    int error;
  } cases[] = {
      {startJob3, SOAP_OK},
      {"<T2:StartJob4Response><output/></T2:StartJob4Response>", SOAP_NO_METHOD},
      {"<T:StartJob3Response><output/></T:StartJob3Response>", SOAP_NO_METHOD},
  };
  for (const auto& c : cases) {
    Tovl2Proxy proxy(SOAP_ENC_MTOM);
    TovlTestWire wire;
    wire.Attach(&proxy);
    wire.ReplyWith(Envelope(c.body));
    proxy.soap_endpoint = "http://127.0.0.1:9100";
    TOVL2__StartJob4Input input;
    TOVL2__StartJob3Response response;
    int rc = proxy.StartJob4(&input, response);
    // The listed code only selects the branch: a wrong element has to fail, but which error it
    // gives is not compared.
    if (c.error == SOAP_OK) {
      EXPECT_EQ(SOAP_OK, rc);
      EXPECT_TRUE(response.output.success);
      EXPECT_EQ(TOVL2__Unlocked, response.output.lockState);
    } else {
      EXPECT_NE(SOAP_OK, rc) << c.body;
    }
  }
}

// The proxy must accept the SOAP 1.1 envelope namespace together with the text/xml content type,
// although the wire's default content type is that of SOAP 1.2.
TEST(TovlResponses, Soap11ReplyAndOtherPrefixesAreRead) {
  Tovl1Proxy proxy(SOAP_ENC_MTOM);
  TovlTestWire wire;
  wire.Attach(&proxy);
  wire.ReplyWith(Envelope("<T:DiscoverPrinterResponse><output><option><name>TOVL2</name></option>"
                          "<option><name>TOVL2Secure</name></option><manufacturer>M</manufacturer><model>X</model>"
                          "<agencyModel>A</agencyModel></output></T:DiscoverPrinterResponse>",
                          "http://schemas.xmlsoap.org/soap/envelope/"),
                 "text/xml; charset=utf-8");
  proxy.soap_endpoint = "http://127.0.0.1:9100";
  TOVL__DiscoverPrinterInput input;
  // The request asks for actions but the reply has none. That is still a valid answer, because the
  // lists in the output are optional.
  input.includeActions = true;
  TOVL__DiscoverPrinterResponse response;
  ASSERT_EQ(SOAP_OK, proxy.DiscoverPrinter(&input, response));
  // Repeated option elements are gathered into one list in document order, which is why the
  // entries can be checked by index.
  ASSERT_EQ(2u, response.output.option.size());
  EXPECT_EQ("TOVL2", response.output.option[0]->name);
  EXPECT_EQ("TOVL2Secure", response.output.option[1]->name);
  EXPECT_EQ("A", response.output.agencyModel);
}

namespace {
// The sink is a plain function with no context argument, so the reported text reaches the test
// through this variable. Assigning it to a string makes a copy that does not depend on how long
// the reporter keeps its buffer.
std::string g_reported;
void Record(const char* text) { g_reported = text; }
}  // namespace

// One fault is checked twice: first through the proxy's accessors, then as the text that
// TovlReportFault builds from the same proxy state. The report must therefore come before any
// further call on the proxy.
TEST(TovlResponses, Soap12FaultWithPrinterDetailIsReadAndReported) {
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TovlTestWire wire;
  wire.Attach(&proxy);
  wire.ReplyWith(ReadTestData("Fault.response.xml"));
  proxy.soap_endpoint = "http://127.0.0.1:9100";
  TOVL2__StartJob2Input input;
  TOVL2__StartJob3Response response;
  int rc = proxy.StartJob3(&input, response);
  // A fault whose code is Sender comes back as gSOAP's client fault.
  EXPECT_EQ(SOAP_CLI_FAULT, rc);
  ASSERT_NE(nullptr, proxy.soap_fault_string());
  EXPECT_STREQ("Bad Job ID", proxy.soap_fault_string());
  // A fault without a subcode gives a null pointer here, which the report below turns into "[no
  // subcode]".
  EXPECT_EQ(nullptr, proxy.soap_fault_subcode());
  // The null check must stop the test, since building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(nullptr, proxy.soap_fault_detail());
  std::string detail = proxy.soap_fault_detail();
  // The detail is kept as XML text with its tags, so it is searched as a string.
  EXPECT_NE(std::string::npos, detail.find("cli:TOVL")) << detail;
  EXPECT_NE(std::string::npos, detail.find("<targetAddr>10.0.0.5</targetAddr>")) << detail;

  TovlSetFaultSink(&Record);
  TovlReportFault(&proxy, "StartJob3");
  // The sink is set without naming a proxy, so it is taken away again to keep later tests from
  // reporting into Record.
  TovlSetFaultSink(nullptr);
  // A find result of 0 means the report starts with this text; what follows "Detail: " is left
  // open.
  EXPECT_EQ(0u, g_reported.find("StartJob3: SOAP 1.2 fault SOAP-ENV:Sender [no subcode]\n\"Bad Job ID\"\nDetail: "))
      << g_reported;
}

TEST(TovlResponses, MalformedAndOversizedRepliesFailWithAnError) {
  std::string manyConditions;
  // Two elements more than kTovlMaxOccurs go into the list.
  for (std::size_t i = 0; i < kTovlMaxOccurs + 2; ++i) manyConditions += "<condition/>";
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<x>";
  // The cases are an empty reply, a cut tag, a cut envelope, an unknown enumeration text, too many
  // list entries, deep nesting and raw bytes. The last needs its length of 4 spelled out, because
  // a string built from the literal alone would end at the zero byte after two.
  const std::string replies[] = {
      "",
      "<notxml",
      Envelope("<T2:WaitForStatus2Response><output><trigger>Expired</trig"),
      Envelope("<T2:WaitForStatus2Response><output><trigger>Bogus</trigger></output></T2:WaitForStatus2Response>"),
      Envelope("<T2:WaitForStatus2Response><output><status>" + manyConditions +
               "</status></output></T2:WaitForStatus2Response>"),
      Envelope("<T2:WaitForStatus2Response><output><status><unknown>" + deep +
               "</unknown></status></output></T2:WaitForStatus2Response>"),
      std::string("\xff\xfe\x00<", 4),
  };
  for (const auto& reply : replies) {
    Tovl2Proxy proxy(SOAP_ENC_MTOM);
    TOVL2__WaitForStatus2Response response;
    // The message shows the start of the reply and a later stretch. The offset is capped at the
    // reply's size because substr throws beyond it; at exactly the size it gives an empty string.
    EXPECT_NE(SOAP_OK, WaitForStatus2(proxy, reply, response))
        << reply.size() << " " << reply.substr(0, 40) << reply.substr(std::min<std::size_t>(reply.size(), 190), 80);
  }

  // A text beyond the length limit.
  Tovl2Proxy proxy(SOAP_ENC_MTOM);
  TovlTestWire wire;
  wire.Attach(&proxy);
  // The log is a single character over kTovlMaxTextLength, and here the exact error is checked.
  wire.ReplyWith(Envelope("<T2:RetrieveLogResponse><output><log>" + std::string(kTovlMaxTextLength + 1, 'a') +
                          "</log></output></T2:RetrieveLogResponse>"));
  proxy.soap_endpoint = "http://127.0.0.1:9100";
  TOVL2__RetrieveLogInput input;
  TOVL2__RetrieveLogResponse response;
  EXPECT_EQ(SOAP_LENGTH, proxy.RetrieveLog(&input, response));
}

TEST(TovlResponses, PayloadChoicesHandOutOnlyBytes) {
  unsigned char bytes[] = {1, 2, 3};
  const unsigned char* data = nullptr;
  // The start value of -7 is one that no successful call would give, so the check further down can
  // show that the refused choices left size alone.
  int size = -7;

  TOVL__Attachment attachment;
  attachment.__union_Attachment = 0;
  EXPECT_EQ(SOAP_NO_DATA, TovlAttachmentBytes(attachment, &data, &size));
  attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xenc__EncryptedData;
  // The pointer is null on purpose: the selector alone must be enough to refuse an encrypted
  // payload, without following it.
  attachment.union_Attachment.xenc__EncryptedData = nullptr;
  EXPECT_EQ(SOAP_TYPE, TovlAttachmentBytes(attachment, &data, &size));
  // A selector that names no byte payload is refused in the same way as an encrypted one.
  attachment.__union_Attachment = 9;
  EXPECT_EQ(SOAP_TYPE, TovlAttachmentBytes(attachment, &data, &size));
  attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_base64;
  attachment.union_Attachment.base64 = {bytes, -1};
  EXPECT_EQ(SOAP_LENGTH, TovlAttachmentBytes(attachment, &data, &size));
  EXPECT_EQ(-7, size);
  attachment.union_Attachment.base64 = {bytes, 3};
  EXPECT_EQ(SOAP_OK, TovlAttachmentBytes(attachment, &data, &size));
  // The result points into the attachment's own buffer and is not a copy, so it is valid only as
  // long as that buffer.
  EXPECT_EQ(bytes, data);
  EXPECT_EQ(3, size);

  TOVL2__MessageData message;
  message.__union_MessageData = SOAP_UNION__TOVL2__union_MessageData_xenc__EncryptedData;
  EXPECT_EQ(SOAP_TYPE, TovlMessageDataBytes(message, &data, &size));
  message.__union_MessageData = SOAP_UNION__TOVL2__union_MessageData_hexBinary;
  message.union_MessageData.hexBinary = {bytes, 2};
  EXPECT_EQ(SOAP_OK, TovlMessageDataBytes(message, &data, &size));
  EXPECT_EQ(2, size);

  char text[] = "%B123^";
  TOVLMagStripe__Track track;
  track.__union_Track = SOAP_UNION__TOVLMagStripe__union_Track_stringData;
  track.union_Track.stringData = text;
  EXPECT_EQ(SOAP_OK, TovlTrackBytes(track, &data, &size));
  // The size counts the six characters of the text without its terminating zero; the array itself
  // has seven bytes.
  EXPECT_EQ(6, size);
  // A null string is reported as SOAP_LENGTH, not as the SOAP_NO_DATA that an attachment without a
  // selection gives.
  track.union_Track.stringData = nullptr;
  EXPECT_EQ(SOAP_LENGTH, TovlTrackBytes(track, &data, &size));
}
