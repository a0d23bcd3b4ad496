// The spooler's asynchronous notification channels: registrations in this process and in child
// processes over the spooler socket, conversations, their ends, the bound on open channels, bad
// frames and the count of live objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "spooler/AsyncNotifyBroker.h"
#include "spooler/AsyncNotifyTestClient_testhelper.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/SpoolerWire.h"
#include "spooler/winsplp.h"
#include "testsupport/ChildProcess.h"
#include "win32/Event.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

using spooler::RecordingCallback;
using spooler::SpoolerService;
using spooler::SpoolerStore;

// Drives the channel API end to end against a spooler that the fixture starts for each test in
// this process. An opener creates a channel on a printer and sends a message. Recipients, either
// registered here or running as child processes on the spooler socket, get it and may close the
// channel with an answer, which comes back to the opener's callback as a closing record.
// Deliveries arrive asynchronously, so tests wait for a number of records before they read them.
// They stop the service before they check final reference counts, because the broker and running
// deliveries hold references until then.
constexpr GUID kType = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
// Differs from kType in the last byte only, so a comparison that stopped short of the full GUID
// would take the two for one type.
constexpr GUID kOtherType = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x02}};
constexpr char16_t kQueue[] = u"Card Queue";

VLQ07_ANSWERING_CLIENT_ROLE(kType)

std::vector<BYTE> Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    // The low byte goes first, then the high byte: u"A" (0x0041) becomes 0x41, 0x00.
    // RecordingCallback::Text has to read payloads in the same order for the text comparisons to
    // hold.
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

HRESULT Send(IPrintAsyncNotifyChannel* channel, std::u16string_view text) {
  const std::vector<BYTE> bytes = Bytes(text);
  IPrintAsyncNotifyDataObject* data = spooler::CreateAsyncNotifyDataObject(bytes.data(), bytes.size(), kType);
  const HRESULT hr = channel->SendNotification(data);
  // Gives up the reference from creation whether or not the send succeeded. A data object kept
  // here would show up in the live count that TearDown checks.
  data->Release();
  return hr;
}

using Child = spooler::AnsweringChild;
Child StartClient(const std::string& name, const std::string& answer) {
  Child child = spooler::StartAnsweringChild(name, kQueue, answer);
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns one. A failed start is reported, and the test goes on with the child it got.
  EXPECT_GT(child.pid, 0) << name << " did not register";
  return child;
}
int StopClient(const Child& child) { return spooler::StopAnsweringChild(child); }
bool WaitForLines(const std::string& name, std::size_t count) { return spooler::WaitForAnsweringLines(name, count); }

class AsyncNotifyBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = SpoolerStore::DatabasePath();
    // The write-ahead log and shared-memory files go together with the database, so that no
    // leftovers of an earlier test are applied to the new one.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    spooler::DriverRecord driver;
    driver.name = u"Plain Driver";
    ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    ASSERT_EQ(spooler::AddLocalPort(u"nul:"), ERROR_SUCCESS);
    // The driver and the port are stored before the two printers that name them, and all of it
    // before the service starts.
    for (const char16_t* name : {kQueue, u"\\\\srv\\Remote Queue"}) {
      spooler::PrinterRecord printer;
      printer.name = name;
      printer.ports = u"nul:";
      printer.driver = driver.name;
      ASSERT_EQ(SpoolerStore::AddPrinter(printer), ERROR_SUCCESS);
    }
    ASSERT_EQ(SpoolerService::Start(), ERROR_SUCCESS);
  }
  void TearDown() override {
    SpoolerService::Stop();
    // The count is read after the stop because conversations still open hold callbacks and
    // channels until then. Some tests have already stopped the service themselves, so Stop runs a
    // second time here.
    EXPECT_EQ(spooler::LiveAsyncNotifyObjects(), 0u) << "a channel, data object or callback was not released";
  }

  // Opens a channel on the printer for the opener callback.
  IPrintAsyncNotifyChannel* Open(RecordingCallback& opener, const std::u16string& printer = kQueue,
                                 PrintAsyncNotifyUserFilter filter = kAllUsers) {
    // The API takes a pointer to a non-const GUID, hence the copy of the constant. On failure the
    // channel stays null and the test continues, so callers that depend on it check the result.
    GUID type = kType;
    IPrintAsyncNotifyChannel* channel = nullptr;
    EXPECT_EQ(
        RouterCreatePrintAsyncNotificationChannel(printer.c_str(), &type, filter, kBiDirectional, &opener, &channel),
        S_OK);
    return channel;
  }
};

TEST_F(AsyncNotifyBrokerTest, AnAnswerInThisProcessReachesTheOpenerAndEndsTheConversation) {
  RecordingCallback recipient(u"answer");
  GUID type = kType;
  HANDLE registration = nullptr;
  // Printer names compare without regard to case.
  ASSERT_EQ(
      RegisterForPrintAsyncNotifications(u"card QUEUE", &type, kPerUser, kBiDirectional, &recipient, &registration),
      S_OK);
  // One reference belongs to the test's own object and one to the registration.
  EXPECT_EQ(recipient.References(), 2u) << "the registration holds one reference";
  RecordingCallback opener;
  IPrintAsyncNotifyChannel* channel = Open(opener);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(Send(channel, u"request"), S_OK);
  // The opener's only record is the closing one, so it arrives after the recipient has answered.
  ASSERT_TRUE(opener.WaitFor(1));
  ASSERT_TRUE(recipient.WaitFor(1));
  auto received = recipient.Records();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].closed);
  EXPECT_TRUE(received[0].hadChannel);
  EXPECT_EQ(RecordingCallback::Text(received[0].payload), u"request");
  // The result of the recipient's own close, taken inside its callback: S_OK means that its answer
  // was the one that ended the conversation.
  EXPECT_EQ(received[0].answerResult, S_OK);
  auto closed = opener.Records();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].closed);
  ASSERT_TRUE(closed[0].hadData);
  EXPECT_EQ(RecordingCallback::Text(closed[0].payload), u"answer");
  // The conversation has ended: a later send or close fails.
  EXPECT_EQ(Send(channel, u"again"), spooler::kChannelClosedHr);
  EXPECT_EQ(channel->CloseChannel(nullptr), spooler::kChannelClosedHr);
  channel->Release();
  EXPECT_EQ(UnRegisterForPrintAsyncNotifications(registration), S_OK);
  // The first call removed the handle from the table, so the same value is no longer found.
  EXPECT_EQ(UnRegisterForPrintAsyncNotifications(registration), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  SpoolerService::Stop();  // waits for the deliveries, which hold references while they run
  // Back to the test's own reference: the registration's went with the unregistration and a
  // delivery's with the end of its thread.
  EXPECT_EQ(recipient.References(), 1u);
  EXPECT_EQ(opener.References(), 1u) << "the broker released the opener's callback";
}

TEST_F(AsyncNotifyBrokerTest, ChannelsReachOnlyRegistrationsOfTheirPrinterAndType) {
  struct Case {
    const char16_t* printer;
    GUID type;
    bool reached;
  };
  // Each row registers one recipient, while the channel is always opened on kQueue with kType. The
  // rows vary letter case, a longer name with the same beginning, and the type, so a match by
  // prefix or by printer alone would fail here.
  const Case cases[] = {
      {kQueue, kType, true},
      {u"CARD queue", kType, true},
      {u"Card Queue 2", kType, false},
      {kQueue, kOtherType, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.printer));
    RecordingCallback recipient;
    GUID type = c.type;
    HANDLE registration = nullptr;
    // Registration succeeds even for "Card Queue 2", which the fixture never adds. Only opening a
    // channel demands an existing printer, as BadCallsAreRefused shows.
    ASSERT_EQ(RegisterForPrintAsyncNotifications(c.printer, &type, kPerUser, kBiDirectional, &recipient, &registration),
              S_OK);
    RecordingCallback opener;
    IPrintAsyncNotifyChannel* channel = Open(opener);
    ASSERT_EQ(Send(channel, u"x"), S_OK);
    if (c.reached) {
      ASSERT_TRUE(recipient.WaitFor(1));
      // This recipient has no answer to give, so the conversation is still open after the delivery
      // and the opener's close is the first one.
      EXPECT_EQ(channel->CloseChannel(nullptr), S_OK);  // the opener ends it
    } else {
      // Nobody receives it: the conversation ends at once, without data.
      ASSERT_TRUE(opener.WaitFor(1));
      EXPECT_TRUE(opener.Records()[0].closed);
      EXPECT_FALSE(opener.Records()[0].hadData);
      EXPECT_TRUE(recipient.Records().empty());
    }
    channel->Release();
    EXPECT_EQ(UnRegisterForPrintAsyncNotifications(registration), S_OK);
  }
}

TEST_F(AsyncNotifyBrokerTest, BadCallsAreRefused) {
  RecordingCallback callback;
  GUID type = kType;
  // Starts as a non-null junk value so that the check below proves the failing call cleared the
  // output.
  IPrintAsyncNotifyChannel* channel = reinterpret_cast<IPrintAsyncNotifyChannel*>(1);
  EXPECT_EQ(RouterCreatePrintAsyncNotificationChannel(u"No Such Queue", &type, kAllUsers, kBiDirectional, &callback,
                                                      &channel),
            HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(channel, nullptr);
  EXPECT_EQ(RouterCreatePrintAsyncNotificationChannel(kQueue, &type, kAllUsers, kBiDirectional, nullptr, &channel),
            E_INVALIDARG);
  HANDLE registration = nullptr;
  EXPECT_EQ(RegisterForPrintAsyncNotifications(kQueue, &type, kPerUser, kBiDirectional, nullptr, &registration),
            E_INVALIDARG);
  EXPECT_EQ(RegisterForPrintAsyncNotifications(kQueue, nullptr, kPerUser, kBiDirectional, &callback, &registration),
            E_INVALIDARG);
  // 7 is neither kPerUser nor kAllUsers. The cast gets it past the compiler, so the refusal has to
  // come at run time.
  EXPECT_EQ(RegisterForPrintAsyncNotifications(kQueue, &type, static_cast<PrintAsyncNotifyUserFilter>(7),
                                               kBiDirectional, &callback, &registration),
            E_INVALIDARG);
  EXPECT_EQ(UnRegisterForPrintAsyncNotifications(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // A connection of the store is a printer too.
  channel = Open(callback, u"\\\\srv\\Remote Queue");
  ASSERT_NE(channel, nullptr);
  // A payload larger than a channel carries is refused before it is copied on.
  std::vector<BYTE> big(spooler::kMaxNotificationBytes + 1, 0x41);
  IPrintAsyncNotifyDataObject* data = spooler::CreateAsyncNotifyDataObject(big.data(), big.size(), kType);
  EXPECT_TRUE(FAILED(channel->SendNotification(data)));
  data->Release();
  EXPECT_EQ(channel->SendNotification(nullptr), E_INVALIDARG);
  channel->Release();
  // One reference is the test's and one is the conversation's. Releasing the channel pointer did
  // not end the conversation, and neither did the two refused sends.
  EXPECT_EQ(callback.References(), 2u) << "the open conversation keeps the opener's callback";
  // The spooler's stop ends it, without data.
  SpoolerService::Stop();
  // A single record: none of the refused calls above reached the callback, only the end of the one
  // channel that opened.
  ASSERT_EQ(callback.Records().size(), 1u);
  EXPECT_TRUE(callback.Records()[0].closed);
  EXPECT_FALSE(callback.Records()[0].hadData);
  EXPECT_EQ(callback.References(), 1u);
}

TEST_F(AsyncNotifyBrokerTest, WithoutASpoolerTheCallsAnswerServerUnavailable) {
  SpoolerService::Stop();
  RecordingCallback callback;
  GUID type = kType;
  HANDLE registration = nullptr;
  IPrintAsyncNotifyChannel* channel = nullptr;
  EXPECT_EQ(RegisterForPrintAsyncNotifications(kQueue, &type, kPerUser, kBiDirectional, &callback, &registration),
            HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(RouterCreatePrintAsyncNotificationChannel(kQueue, &type, kAllUsers, kBiDirectional, &callback, &channel),
            HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  // The failed calls took a reference for their own bookkeeping and gave it back before they
  // returned.
  EXPECT_EQ(callback.References(), 1u);
}

TEST_F(AsyncNotifyBrokerTest, UnansweredChannelsStayOpenUpToTheBoundAndEndAtStop) {
  RecordingCallback recipient;
  GUID type = kType;
  HANDLE registration = nullptr;
  ASSERT_EQ(RegisterForPrintAsyncNotifications(kQueue, &type, kPerUser, kBiDirectional, &recipient, &registration),
            S_OK);
  RecordingCallback opener;
  // 300 has to stay above kMaxOpenChannelsPerPrinter, or nothing would be closed by the bound and
  // the unsigned subtraction below would wrap.
  for (int i = 0; i < 300; ++i) {
    IPrintAsyncNotifyChannel* channel = Open(opener);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(Send(channel, u"message"), S_OK);
    channel->Release();  // the broker keeps the conversation
  }
  ASSERT_TRUE(opener.WaitFor(300 - spooler::kMaxOpenChannelsPerPrinter));
  // The recipient sees all 300 messages, including those of the conversations that were ended to
  // keep within the bound.
  ASSERT_TRUE(recipient.WaitFor(300));
  for (const auto& record : opener.Records()) {
    EXPECT_TRUE(record.closed);
    EXPECT_FALSE(record.hadData);
  }
  // Exactly the excess has ended by now. The conversations within the bound stay open although
  // their channels were released and nobody answered.
  EXPECT_EQ(opener.Records().size(), 300 - spooler::kMaxOpenChannelsPerPrinter);
  // An offered channel of an ended conversation can no longer be closed.
  EXPECT_EQ(UnRegisterForPrintAsyncNotifications(registration), S_OK);
  // The registration was the only recipient: its conversations end with it.
  ASSERT_TRUE(opener.WaitFor(300));
  SpoolerService::Stop();
  // Still 300 after the stop, so no conversation reported its end twice: the excess ended by the
  // bound, the rest by the unregistration.
  EXPECT_EQ(opener.Records().size(), 300u);
  EXPECT_EQ(opener.References(), 1u);
  EXPECT_EQ(recipient.References(), 1u);
}

TEST_F(AsyncNotifyBrokerTest, TwoClientsInOtherProcessesReceiveTheChannelAndOnlyTheFirstCloseCounts) {
  const Child first = StartClient("first", "yes");
  const Child second = StartClient("second", "no");
  RecordingCallback opener;
  IPrintAsyncNotifyChannel* channel = Open(opener);
  ASSERT_EQ(Send(channel, u"to both"), S_OK);
  // Released before either child has answered. The conversation and its closing record do not
  // depend on the opener keeping the pointer.
  channel->Release();
  ASSERT_TRUE(WaitForLines("first", 1));
  ASSERT_TRUE(WaitForLines("second", 1));
  ASSERT_TRUE(opener.WaitFor(1));
  const std::string a = spooler::AnsweringClientLines("first")[0];
  const std::string b = spooler::AnsweringClientLines("second")[0];
  // A child's line holds the result of its close as eight hex digits, one separator, then the text
  // it received, so the text begins at index 9.
  EXPECT_EQ(a.substr(9), "to both");
  EXPECT_EQ(b.substr(9), "to both");
  // One close won; the other failed.
  EXPECT_NE(a.substr(0, 8) == "00000000", b.substr(0, 8) == "00000000") << a << " / " << b;
  const auto closed = opener.Records();
  ASSERT_EQ(closed.size(), 1u);
  const std::u16string answer = RecordingCallback::Text(closed[0].payload);
  // The answer must come from the child whose close won: if the first child's line begins with
  // 00000000 it is "yes", otherwise "no".
  EXPECT_EQ(answer, a.substr(0, 8) == "00000000" ? u"yes" : u"no");
  EXPECT_EQ(StopClient(first), 0);
  EXPECT_EQ(StopClient(second), 0);
}

TEST_F(AsyncNotifyBrokerTest, AClientThatDiesEndsTheConversationsOfferedOnlyToIt) {
  const Child client = StartClient("mute", "none");
  RecordingCallback opener;
  IPrintAsyncNotifyChannel* channel = Open(opener);
  ASSERT_EQ(Send(channel, u"anyone?"), S_OK);
  // Makes sure the message has reached the child before it is killed, so that what is tested is
  // the end of an offered conversation and not a send that finds no recipient.
  ASSERT_TRUE(WaitForLines("mute", 1));
  ::kill(client.pid, SIGKILL);
  testsupport::WaitChild(client.pid);
  // SIGKILL leaves the child no chance to unregister. The kernel closes its socket, and the
  // spooler has to drop the registration on its own.
  ASSERT_TRUE(opener.WaitFor(1));
  EXPECT_TRUE(opener.Records()[0].closed);
  EXPECT_FALSE(opener.Records()[0].hadData);
  EXPECT_EQ(Send(channel, u"again"), spooler::kChannelClosedHr);
  channel->Release();
}

// Raw frames on the spooler socket.
int ConnectRaw() { return spooler::wire::Connect(spooler::SpoolerSocketPath()); }

TEST_F(AsyncNotifyBrokerTest, AnOversizedOrMalformedFrameClosesThatClientOnly) {
  const Child client = StartClient("steady", "fine");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;  // sent after a valid registration
  };
  std::vector<Case> cases;
  {
    // A frame header of 2 MiB: refused before anything is read or allocated.
    std::vector<std::uint8_t> header;
    // Only the length and the type byte are sent, so the refusal must rest on the length field
    // alone.
    spooler::wire::PutU32(header, 2u * 1024 * 1024);
    header.push_back(static_cast<std::uint8_t>(spooler::SpoolerMessage::kNotifyClose));
    cases.push_back({"2 MiB frame", header});
    // A close whose byte count runs past the frame.
    std::vector<std::uint8_t> payload;
    spooler::wire::PutU64(payload, 1);
    spooler::wire::PutU64(payload, 1);
    spooler::wire::PutU32(payload, 1);
    spooler::wire::PutGuid(payload, kType);
    // Announces 1000 payload bytes, and none follow.
    spooler::wire::PutU32(payload, 1000);
    std::vector<std::uint8_t> frame;
    // The frame length counts the type byte as well as the payload, hence the 1. This outer length
    // is correct, so the frame is read whole and it is the parsing of its content that fails.
    spooler::wire::PutU32(frame, static_cast<std::uint32_t>(payload.size() + 1));
    frame.push_back(static_cast<std::uint8_t>(spooler::SpoolerMessage::kNotifyClose));
    frame.insert(frame.end(), payload.begin(), payload.end());
    cases.push_back({"short close", frame});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> request;
    spooler::wire::PutText(request, kQueue);
    // Registers for the other type so that these connections never become recipients of the kType
    // channel opened at the end, which only the steady child should answer.
    spooler::wire::PutGuid(request, kOtherType);
    spooler::wire::PutU32(request, kPerUser);
    spooler::wire::PutU32(request, kBiDirectional);
    ASSERT_TRUE(spooler::wire::SendFrame(fd, spooler::SpoolerMessage::kNotifyRegister, request));
    std::uint8_t type = 0;
    std::vector<std::uint8_t> answer;
    bool bad = false;
    // Takes the registration's answer off the socket first. Otherwise the read after the bad bytes
    // would return that answer and not the end of the connection.
    ASSERT_TRUE(spooler::wire::ReadFrame(fd, type, answer, bad, spooler::kMaxNotifyFrame));
    // Written as raw bytes, since SendFrame builds the header itself and could not produce a wrong
    // one.
    ASSERT_TRUE(spooler::wire::WriteFull(fd, c.bytes.data(), c.bytes.size()));
    // The spooler closes this connection.
    EXPECT_FALSE(spooler::wire::ReadFrame(fd, type, answer, bad, spooler::kMaxNotifyFrame));
    ::close(fd);
  }
  // The other client is served as before.
  RecordingCallback opener;
  IPrintAsyncNotifyChannel* channel = Open(opener);
  ASSERT_EQ(Send(channel, u"still there?"), S_OK);
  channel->Release();
  ASSERT_TRUE(opener.WaitFor(1));
  EXPECT_EQ(RecordingCallback::Text(opener.Records()[0].payload), u"fine");
  EXPECT_EQ(StopClient(client), 0);
}

}  // namespace
