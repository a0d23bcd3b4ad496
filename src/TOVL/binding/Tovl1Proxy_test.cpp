// The TOVL1 proxy over real loopback connections: the negotiating DiscoverPrinter, its failures,
// what the proxy shares with the TOVL2 proxy and what it gets when it is created.
#include "TovlNamespaces.h"
#include "TovlProxyCalls.h"
#include "TovlProxyTestPeer.h"

#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

#include <gtest/gtest.h>

#include <memory>

using scriptedpeer::PeerStep;
using scriptedpeer::ScriptedPeer;
using tovltest::ClientProxy;
using tovltest::Envelope;
using tovltest::FaultReply;

namespace {
// The tests send DiscoverPrinter through a TOVL1 proxy and check the request on the wire, the
// decoded reply and the error code, or inspect the state a proxy holds after it is created, copied
// or reset. Where an exchange is expected, the peer's answer is queued first, then the client is
// built on the peer's endpoint and this helper makes the blocking call. The last two tests open no
// connection and only compare fields of both proxy types.
int Discover(Tovl1Proxy& proxy, TOVL__DiscoverPrinterResponse& response) {
  TOVL__DiscoverPrinterInput input;
  input.includeActions = true;
  return proxy.DiscoverPrinter(&input, response);
}
}  // namespace

TEST(Tovl1Proxy, DiscoverPrinterReadsTheOptionsInDocumentOrder) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Http(Envelope(
      "<T:DiscoverPrinterResponse><output><action><name>Print</name></action><option><name>TOVL2Secure</name></option>"
      "<option><name>TOVL2</name></option><option><name>Laminator</name></option><manufacturer>Maker</manufacturer>"
      "<model>Card printer</model><agencyModel>CP1</agencyModel></output></T:DiscoverPrinterResponse>")));
  ClientProxy<Tovl1Proxy> client(peer.Endpoint());
  TOVL__DiscoverPrinterResponse response;
  ASSERT_EQ(SOAP_OK, Discover(client.proxy, response));

  std::vector<std::string> names;
  // The options are pointers into memory managed by the proxy's soap context, so they are read
  // while client is still alive. Comparing vectors makes a reordered list fail as well as a
  // missing entry.
  for (const TOVL__Option* option : response.output.option) names.push_back(option->name);
  EXPECT_EQ((std::vector<std::string>{"TOVL2Secure", "TOVL2", "Laminator"}), names);
  EXPECT_EQ("Card printer", response.output.model);
  ASSERT_EQ(1u, response.output.action.size());

  auto request = peer.Requests().at(0);
  EXPECT_EQ("application/soap+xml; charset=utf-8", request.Header("Content-Type"));
  // SOAP 1.2, which the media type above denotes, has no SOAPAction header; its presence would
  // mean a SOAP 1.1 style request.
  EXPECT_FALSE(request.HasHeader("SOAPAction"));
  EXPECT_NE(std::string::npos,
            request.body.find("<TOVL:DiscoverPrinter><DiscoverPrinterInput><includeActions>true</includeActions>"
                              "</DiscoverPrinterInput></TOVL:DiscoverPrinter>"))
      << request.body;
}

TEST(Tovl1Proxy, AFailedDiscoveryReportsAnErrorAndTheFault) {
  struct Case {
    const char* what;
    PeerStep answer;
    int expected;
  } cases[] = {
      {"fault", PeerStep::Http(FaultReply("Receiver", "not ready"), "application/soap+xml", 500, "Error"),
       SOAP_SVR_FAULT},
      {"closed connection", PeerStep::Hangup(), SOAP_EOF},
      {"no answer", PeerStep::Silence(), SOAP_EOF},
  };
  // A new peer and proxy for each row keep one row's error state or connection from affecting the
  // next.
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.Add(c.answer);
    ClientProxy<Tovl1Proxy> client(peer.Endpoint());
    // gSOAP reads a negative timeout as microseconds and a positive one as seconds. It is set
    // after construction, which installs the proxy's own default, and it bounds the wait in the
    // silent row, where the expired receive also surfaces as SOAP_EOF.
    client.proxy.recv_timeout = -200000;  // 200 ms
    TOVL__DiscoverPrinterResponse response;
    EXPECT_EQ(c.expected, Discover(client.proxy, response)) << c.what;
    char text[512] = {};
    client.proxy.soap_sprint_fault(text, sizeof text);
    EXPECT_NE('\0', text[0]) << c.what;
    if (c.expected == SOAP_SVR_FAULT) {
      ASSERT_NE(nullptr, client.proxy.soap_fault_string());
      EXPECT_STREQ("not ready", client.proxy.soap_fault_string());
    }
  }
}

TEST(Tovl1Proxy, ResetAndCopiedProxiesHaveNoEndpoint) {
  ScriptedPeer peer;
  ClientProxy<Tovl1Proxy> client(peer.Endpoint());
  std::unique_ptr<Tovl1Proxy> copy(client.proxy.copy());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->soap_endpoint);
  client.proxy.reset();
  EXPECT_EQ(nullptr, client.proxy.soap_endpoint);
  // The loop borrows both pointers; copy still owns the heap proxy.
  for (Tovl1Proxy* proxy : {copy.get(), &client.proxy}) {
    TOVL__DiscoverPrinterResponse response;
    EXPECT_EQ(SOAP_TCP_ERROR, Discover(*proxy, response));
  }
  // Zero connections show that both calls failed before reaching the network, not through a
  // refusal by the peer.
  EXPECT_EQ(0, peer.Connections());
}

TEST(Tovl1Proxy, BothProxiesInstallTheOneNamespaceTable) {
  Tovl1Proxy proxy1(SOAP_ENC_MTOM, SOAP_ENC_MTOM);
  Tovl2Proxy proxy2(SOAP_ENC_MTOM, SOAP_ENC_MTOM);
  // This compares addresses, so a second table with equal rows would fail.
  EXPECT_EQ(namespaces, proxy1.namespaces);
  EXPECT_EQ(namespaces, proxy2.namespaces);
  std::size_t rows = 0;
  while (namespaces[rows].id != nullptr) ++rows;
  // The terminating row with the null id is not counted; adding a namespace changes this number.
  EXPECT_EQ(17u, rows);
  EXPECT_EQ(SOAP_ENC_MTOM, proxy1.imode & SOAP_ENC_MTOM);
  EXPECT_EQ(SOAP_ENC_MTOM, proxy1.omode & SOAP_ENC_MTOM);
}

TEST(Tovl1Proxy, TimeoutsAreSetWhenEitherProxyIsCreatedOrReset) {
  Tovl1Proxy proxy1(SOAP_ENC_MTOM, SOAP_ENC_MTOM);
  Tovl2Proxy proxy2(SOAP_ENC_MTOM, SOAP_ENC_MTOM);
  Tovl1Proxy reset1(SOAP_ENC_MTOM, SOAP_ENC_MTOM);
  // The value 1 differs from the default, so reset must restore these two fields for the checks
  // below to pass.
  reset1.recv_timeout = reset1.send_timeout = 1;
  reset1.reset();
  for (const struct soap* soap :
       {static_cast<struct soap*>(&proxy1), static_cast<struct soap*>(&proxy2), static_cast<struct soap*>(&reset1)}) {
    EXPECT_EQ(kTovlProxyTimeoutSeconds, soap->recv_timeout);
    EXPECT_EQ(kTovlProxyTimeoutSeconds, soap->send_timeout);
    EXPECT_EQ(kTovlProxyTimeoutSeconds, soap->connect_timeout);
    EXPECT_EQ(kTovlProxyTimeoutSeconds, soap->accept_timeout);
  }
}
