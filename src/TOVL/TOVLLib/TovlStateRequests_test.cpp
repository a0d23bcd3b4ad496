/*
 * Runs the lock and job queue requests against a scripted peer that replays prepared HTTP answers,
 * and checks both the returned code and the request bodies the peer received. Each test first
 * queues one answer for every request it will send, in the order of the calls, and then builds the
 * client proxy on the peer's endpoint. The recorded requests are read back by index, so index 0 is
 * the first call of the test.
 */
#include "TovlStateRequests.h"

#include <gtest/gtest.h>

#include "TovlConnection.h"
#include "TovlProxyTestPeer.h"
#include "tovlTovl2Proxy.h"

namespace {
using scriptedpeer::PeerStep;
using scriptedpeer::ScriptedPeer;

// The result text goes in as given, so a case can supply a qualified name or a bare number.
std::string LockAnswer(const std::string& result) {
  return tovltest::Envelope("<T2:SetLockStateResponse><output><result>" + result +
                            "</result></output></T2:SetLockStateResponse>");
}

// The queue answer carries only a success flag, so a refusal gives no reason and can map only to
// the general failure code.
std::string QueueAnswer(const std::string& success) {
  return tovltest::Envelope("<T2:SetJobQueueStateResponse><output><success>" + success +
                            "</success></output></T2:SetJobQueueStateResponse>");
}

struct LockCase {
  const char* result;
  std::uint32_t code;
};

class LockStateRequest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockStateRequest, MapsTheLockStatus) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Http(LockAnswer(GetParam().result)));
  tovltest::ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  EXPECT_EQ(SetLockStateRequest(&client.proxy, true, "old", "new"), GetParam().code);
}

// The last case answers with a number that is none of the names above it; it must end as the
// general failure and not as one of the lock's own refusals.
INSTANTIATE_TEST_SUITE_P(Answers, LockStateRequest,
                         ::testing::Values(LockCase{"T2:LockStateSuccess", 0},
                                           LockCase{"T2:NotInstalled", kTovlLockNotInstalled},
                                           LockCase{"T2:PasswordProblem", kTovlLockPasswordProblem},
                                           LockCase{"T2:PrinterIsBusy", kTovlLockPrinterIsBusy},
                                           LockCase{"T2:CoverStillOpen", kTovlLockCoverStillOpen},
                                           LockCase{"T2:HardwareFailure", kTovlLockHardwareFailure},
                                           LockCase{"17", kTovlStateRequestFailed}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // prefix up to the colon is cut: "T2:NotInstalled" gives
                           // "NotInstalled". For "17" find returns npos, npos + 1 wraps to 0, and
                           // the whole text is kept.
                           std::string name = info.param.result;
                           return name.substr(name.find(':') + 1);
                         });

TEST(LockStateRequest, SendsTheStateAndLeavesOutAPasswordNotGiven) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Http(LockAnswer("T2:LockStateSuccess")));
  tovltest::ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  ASSERT_EQ(SetLockStateRequest(&client.proxy, false, "", kTovlPasswordNotGiven), 0u);
  const std::string body = peer.Requests().at(0).body;
  EXPECT_NE(body.find("Unlocked</state>"), std::string::npos) << body;
  EXPECT_NE(body.find("currentPassword"), std::string::npos) << body;
  EXPECT_EQ(body.find("nextPassword"), std::string::npos) << body;
}

TEST(StateRequests, FailWith500OnAFaultAnd28WithoutProxy) {
  ScriptedPeer peer;
  // Two faults are queued because each of the two requests below uses up one answer.
  peer.Add(PeerStep::Http(tovltest::FaultReply("S:Receiver", "Printer error"), "application/soap+xml", 500,
                          "Internal Server Error"));
  peer.Add(PeerStep::Http(tovltest::FaultReply("S:Receiver", "Printer error"), "application/soap+xml", 500,
                          "Internal Server Error"));
  tovltest::ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  int soapError = 0;
  EXPECT_EQ(SetLockStateRequest(&client.proxy, true, "a", "b", &soapError), kTovlStateRequestFailed);
  EXPECT_EQ(soapError, SOAP_FAULT);
  EXPECT_EQ(SetJobQueueStateRequest(&client.proxy, 1, "a", "b", &soapError), kTovlStateRequestFailed);
  EXPECT_EQ(soapError, SOAP_FAULT);

  // Without a proxy nothing is sent, so these two calls need no queued answer.
  EXPECT_EQ(SetLockStateRequest(nullptr, true, "a", "b"), kTovlNoConnection);
  EXPECT_EQ(SetJobQueueStateRequest(nullptr, 0, "a", "b"), kTovlNoConnection);
}

TEST(JobQueueStateRequest, AcceptsOnlyASuccessAnswer) {
  ScriptedPeer peer;
  peer.Add(PeerStep::Http(QueueAnswer("true")));
  peer.Add(PeerStep::Http(QueueAnswer("false")));
  tovltest::ClientProxy<Tovl2Proxy> client(peer.Endpoint());
  EXPECT_EQ(SetJobQueueStateRequest(&client.proxy, 2, kTovlPasswordNotGiven, kTovlPasswordNotGiven), 0u);
  EXPECT_EQ(SetJobQueueStateRequest(&client.proxy, 0, "a", "b"), kTovlStateRequestFailed);
  const std::string body = peer.Requests().at(0).body;
  EXPECT_NE(body.find("Offline</state>"), std::string::npos) << body;
  // "Password" is the part shared by currentPassword and nextPassword, so this one search shows
  // that both elements were left out.
  EXPECT_EQ(body.find("Password"), std::string::npos) << body;
}
}  // namespace
