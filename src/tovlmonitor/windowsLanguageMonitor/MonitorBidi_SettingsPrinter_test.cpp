// The settings, state and smart-card requests on their way to the printer: the monitor's table
// called as the spooler calls it, a USB port over the print system's USB monitor, and the printer
// emulator as the printer. What the printer receives, and what the caller gets back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Journal.h"
#include "MonitorEntry.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "PrinterSettingsRequests.h"
#include "TestPrinter_testhelper.h"
#include "spooler/BidiTestClient_testhelper.h"
#include "spooler/PortMonitors.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// What one request gives back to the caller: the return code, whether a container was handed over,
// and the decoded answers.
struct Reply {
  DWORD code = 0;
  bool stored = false;  // an answer container was stored
  std::vector<spooler::BidiAnswer> answers;
  // The UTF-8 text of the first answer.
  std::string Text() const { return answers.empty() ? std::string() : win32::Utf16ToUtf8(answers[0].text); }
};

// The text of an element of a PrinterStatus answer.
std::string Element(const std::string& text, const std::string& name) {
  // Matches plain tags without attributes and returns the raw text between them, nested tags
  // included. For "<A>5</A>" and the name A, open is 0 and close is 4, so one character is taken
  // from position 3: "5".
  const std::size_t open = text.find("<" + name + ">");
  const std::size_t close = text.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos) return "(none)";
  return text.substr(open + name.size() + 2, close - open - name.size() - 2);
}

// Plays the spooler's part: it starts the emulator, initializes the monitor, adds a USB port and
// opens it through the monitor's table. The tests then send requests with Send and check them
// against the emulator's journal and model.
class BidiSettingsPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The emulator listens on the same socket path that AddUsbPort registers below as the port's
    // device; that shared path joins the two.
    printer.Start(emulatortest::UsbOnlyOptions(socket));
    table = InitializePrintMonitor2(&init, &monitor);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(spooler::FindPortMonitor(spooler::kUsbMonitor, usb));
    // A port of its own for each test: the ports stay in the machine's registry, each with the
    // device of its own emulator.
    static int ports = 0;
    // The first test in the process gets USB101, the next USB102. Port and queue are local strings
    // because pfnOpenPortEx takes writable pointers.
    std::u16string port = win32::Utf8ToUtf16("USB" + std::to_string(101 + ports++)), queue = kQueue;
    ASSERT_EQ(spooler::AddUsbPort(port, win32::Utf8ToUtf16(socket), u"USB\\VID_0F3E&PID_0100\\CARD01"), ERROR_SUCCESS);
    ASSERT_TRUE(table->pfnOpenPortEx(monitor, usb.handle, port.data(), queue.data(), &handle, usb.table));
    // The monitor's port handle is its PortContext, which lets the tests reach the print worker
    // and the state tracker directly.
    context = static_cast<PortContext*>(handle);
  }
  void TearDown() override {
    // As the spooler does: a port still following printer jobs is asked again.
    bool closed = !handle;
    // Up to 1200 tries 100 ms apart, about two minutes. TearDown also runs after a failed
    // assertion in SetUp; a port that was not opened has a null handle and skips the loop.
    for (int i = 0; i < 1200 && !closed; ++i) {
      closed = table->pfnClosePort(handle);
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed);
    if (monitor) table->pfnShutdown(monitor);
    // Stopped last, so the printer can still be reached while the port closes and the monitor
    // shuts down.
    printer.Stop();
  }

  // Sends one request with user access. The type defaults to a binary block; tests pass
  // BIDI_STRING to see a document refused for its type.
  Reply Send(const char16_t* path, const char16_t* action, const std::u16string& document = u"",
             DWORD type = BIDI_BLOB) {
    spooler::BidiRequest request({{path, document, type}});
    PBIDI_RESPONSE_CONTAINER response = nullptr;
    Reply reply;
    reply.code = table->pfnSendRecvBidiDataFromPort(handle, BIDI_ACCESS_USER, action, request.Container(), &response);
    // Taken from the pointer itself, because an empty answer list cannot tell a missing container
    // from one that holds no answers.
    reply.stored = response != nullptr;
    reply.answers = spooler::DecodeBidiResponse(response);
    return reply;
  }

  // The printer's requests of an operation since the journal was last cleared, in order.
  std::vector<emulator::JournalEntry> Received(const std::string& operation) {
    std::vector<emulator::JournalEntry> found;
    // Entries are moved out of the list, so Entries() has to hand back a copy: the tests call
    // Received repeatedly without clearing the log and expect to find the same entries again.
    for (emulator::JournalEntry& entry : printer.Log().Entries())
      if (entry.operation == operation) found.push_back(std::move(entry));
    return found;
  }

  // Counts by part of the operation name, where Received needs the whole name to match.
  std::size_t StatusPolls() {
    std::size_t n = 0;
    for (const emulator::JournalEntry& entry : printer.Log().Entries())
      if (entry.operation.find("WaitForStatus") != std::string::npos) ++n;
    return n;
  }

  // "(none)" keeps a parameter that was not sent apart from one sent empty, a difference the
  // colour test relies on.
  static std::string Parameter(const emulator::JournalEntry& entry, const std::string& name) {
    for (const auto& [key, value] : entry.parameters)
      if (key == name) return value;
    return "(none)";
  }

  // Also the last part of the registry key under which the smart-card test stores the user's
  // time-out.
  static constexpr char16_t kQueue[] = u"Orvanta";
  // A fresh folder for each fixture object, so no two tests share a socket.
  std::string socket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
  // Left stopped here because its options need the socket path; SetUp starts it.
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  // The size comes first, as the spooler interface requires; the TRUE marks a local monitor, and
  // the spooler handle, registry root and registry functions are left null.
  MONITORINIT init{sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, nullptr};
  HANDLE monitor = nullptr;
  LPMONITOR2 table = nullptr;
  spooler::PortMonitor usb;
  HANDLE handle = nullptr;
  // The same object as handle, not owned here and not to be used once pfnClosePort has succeeded.
  PortContext* context = nullptr;
};

TEST_F(BidiSettingsPrinter, QueueStateAndLocksReachThePrinterAndItsRefusalIsTheMessage) {
  // Capturing starts before the first request, so the password check at the end covers the trace
  // of the whole test.
  trace::TraceCapture capture;
  Reply r = Send(u"\\Printer.ChangePrinterState:Set", BIDI_ACTION_SET,
                 u"<ChangePrinterState><State>2</State></ChangePrinterState>");
  EXPECT_EQ(r.code, 0u);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].rootElement, u"PrinterStatus");
  EXPECT_EQ(printer.Model().ToJson()["jobQueueState"], 2);
  ASSERT_EQ(Received("TOVL2:SetJobQueueState").size(), 1u);
  EXPECT_EQ(Received("TOVL2:SetJobQueueState")[0].members["state"], 2);

  // No queue state: refused before anything is sent.
  for (const char16_t* state : {u"3", u"-1"}) {
    r = Send(u"\\Printer.ChangePrinterState:Set", BIDI_ACTION_SET,
             u"<ChangePrinterState><State>" + std::u16string(state) + u"</State></ChangePrinterState>");
    // 13 is ERROR_INVALID_DATA. The values lie just outside the states 0 and 2 that this test sees
    // accepted.
    EXPECT_EQ(r.code, 13u);
    EXPECT_FALSE(r.stored);
  }
  // Still the one call from before: the refused states never reached the printer.
  EXPECT_EQ(Received("TOVL2:SetJobQueueState").size(), 1u);
  EXPECT_EQ(Send(u"\\Printer.ChangePrinterState:Set", BIDI_ACTION_SET,
                 u"<ChangePrinterState><State>0</State></ChangePrinterState>")
                .code,
            0u);
  EXPECT_EQ(printer.Model().ToJson()["jobQueueState"], 0);

  // A password is set; a wrong one is refused with the printer's password problem (512) as the
  // message, the right one locks and unlocks (the printer's lock states: 0 locked, 1 unlocked).
  r = Send(u"\\Printer.Locks:ChangePassword:Set", BIDI_ACTION_SET,
           u"<ChangeLocksPassword><CurrentPassword></CurrentPassword><NextPassword>Zq7-lock</NextPassword>"
           u"<LockPrinter>0</LockPrinter></ChangeLocksPassword>");
  EXPECT_EQ(r.code, 0u);
  ASSERT_EQ(Received("TOVL2:SetLockState").size(), 1u);
  // The journal notes that a password was given, not its text.
  EXPECT_EQ(Received("TOVL2:SetLockState")[0].members["nextPassword"], "(given)");
  const struct {
    const char16_t* password;
    const char16_t* lock;
    const char* message;
    int lockState;
  } steps[] = {{u"wrong", u"1", "512", 1}, {u"Zq7-lock", u"1", "0", 0}, {u"Zq7-lock", u"0", "0", 1}};
  // The request's lock value runs opposite to the printer's state. The wrong password leaves the
  // state at 1, unlocked; the right one with lock 1 brings it to 0, and with lock 0 back to 1.
  for (const auto& s : steps) {
    r = Send(u"\\Printer.Locks:ChangeLockState:Set", BIDI_ACTION_SET,
             u"<ChangeLocks><CurrentPassword>" + std::u16string(s.password) + u"</CurrentPassword><LockPrinter>" +
                 s.lock + u"</LockPrinter></ChangeLocks>");
    // The printer's refusal does not change the return code: the call succeeds and the problem
    // number arrives in the ErrorCode element.
    EXPECT_EQ(r.code, 0u);
    ASSERT_EQ(r.answers.size(), 1u);
    const std::string message = Element(r.Text(), "ErrorCode");
    // The message is compared only for the refused step; the accepted ones are judged by the lock
    // state alone.
    if (std::string(s.message) != "0") EXPECT_EQ(message, s.message) << r.Text();
    EXPECT_EQ(printer.Model().ToJson()["lockState"], s.lockState);
  }
  // A lock document as a string is refused.
  r = Send(u"\\Printer.Locks:ChangeLockState:Set", BIDI_ACTION_SET,
           u"<ChangeLocks><CurrentPassword>Zq7-lock</CurrentPassword></ChangeLocks>", BIDI_STRING);
  EXPECT_EQ(r.code, 13u);
  EXPECT_FALSE(r.stored);
  // One password change and three lock steps make four; the string document added none.
  EXPECT_EQ(Received("TOVL2:SetLockState").size(), 4u);
  // The passwords went to the printer and nowhere else.
  EXPECT_FALSE(capture.Contains("Zq7")) << "a password was traced";
}

TEST_F(BidiSettingsPrinter, SettingsColourWakeSleepAndCounterReset) {
  Reply r = Send(u"\\Printer.SubmitSettings:Set", BIDI_ACTION_SET,
                 u"<TOVLSettings:Settings><module name=\"D1\"><subsystem name=\"Other\"><element name=\"X\">"
                 u"<value>TrueColor (ICC)</value></element></subsystem></module></TOVLSettings:Settings>");
  EXPECT_EQ(r.code, 0u);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].rootElement, u"PrinterStatus");
  const auto data = Received("TOVL2:SubmitData");
  ASSERT_EQ(data.size(), 1u) << printer.Log().Dump();
  ASSERT_EQ(data[0].attachments.size(), 1u);
  EXPECT_EQ(data[0].attachments[0].first, "application/vnd.tovl.settings+xml");
  // The journal keeps an attachment's size, so the sizes are compared. The display name "TrueColor
  // (ICC)" has to be sent as the profile TrueColor_ICC.
  EXPECT_EQ(data[0].attachments[0].second, BuildColorModeSettings("TrueColor_ICC").size());

  // Not a colour profile name: 13 with the empty answer, nothing sent.
  r = Send(u"\\Printer.SubmitSettings:Set", BIDI_ACTION_SET,
           u"<S><module><subsystem><element><value>truecolor (icc)</value></element></subsystem></module></S>");
  // The value differs from the accepted one only in letter case. Unlike the other refusals in
  // these tests, this one stores a container, though it holds no answers.
  EXPECT_EQ(r.code, 13u);
  EXPECT_TRUE(r.stored);
  EXPECT_TRUE(r.answers.empty());
  EXPECT_EQ(Received("TOVL2:SubmitData").size(), 1u);

  // Covers three channel cases: "true" with blanks around it selects the default, "TRUE" does not,
  // and the blue channel is absent. The last two reach the printer as empty parameters.
  r = Send(u"\\Printer.SetDefaultColor:Set", BIDI_ACTION_SET,
           u"<SetDefaultColor><RedColorChannel> true </RedColorChannel><GreenColorChannel>TRUE</GreenColorChannel>"
           u"</SetDefaultColor>");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.answers.size(), 1u);
  // The blanks inside the list are dropped on the way, so the printer gets "1,2,3", and the text
  // after the root element does no harm. The next request has a mismatched tag and is a parse
  // error.
  r = Send(u"\\Printer.AdjustColor:Set", BIDI_ACTION_SET,
           u"<AdjustColor><RedColorChannel>1, 2, 3</RedColorChannel><BlueColorChannel>-4</BlueColorChannel>"
           u"</AdjustColor>\r\n trailing <text");
  EXPECT_EQ(r.code, 0u);
  r = Send(u"\\Printer.AdjustColor:Set", BIDI_ACTION_SET, u"<AdjustColor><RedColorChannel>1</AdjustColor>");
  EXPECT_EQ(r.code, ERROR_XML_PARSE_ERROR);
  EXPECT_FALSE(r.stored);
  std::vector<emulator::JournalEntry> adjustments;
  for (emulator::JournalEntry& entry : Received("TOVL2:SubmitAction"))
    if (entry.members["type"] == "SetColorAdjust") adjustments.push_back(entry);
  // The default colour and the first adjustment; the malformed document sent no action.
  ASSERT_EQ(adjustments.size(), 2u);
  EXPECT_EQ(Parameter(adjustments[0], "AdjustR"), kDefaultColorChannel);
  EXPECT_EQ(Parameter(adjustments[0], "AdjustG"), "");
  EXPECT_EQ(Parameter(adjustments[0], "AdjustB"), "");
  EXPECT_EQ(Parameter(adjustments[1], "AdjustR"), "1,2,3");
  EXPECT_EQ(Parameter(adjustments[1], "AdjustB"), "-4");

  for (const char16_t* path : {u"\\Printer.Wake:Set", u"\\Printer.Sleep:Set"}) {
    r = Send(path, BIDI_ACTION_SET);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.answers.size(), 1u);
  }
  std::vector<std::string> types;
  for (emulator::JournalEntry& entry : Received("TOVL2:SubmitAction")) types.push_back(entry.members["type"]);
  EXPECT_NE(std::find(types.begin(), types.end(), "Wake"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "Sleep"), types.end());

  // The counter reset runs as a printer job of the next id; after 9999 comes 1000.
  while (context->printWorker.PrinterJobId() != 9998) context->printWorker.AdvancePrinterJobId();
  // Cleared after the id was moved up to 9998, so the journal holds only what the two resets
  // cause.
  printer.Log().Clear();
  for (int i = 0; i < 2; ++i) {
    r = Send(u"\\Printer.ResetCardCount:Set", BIDI_ACTION_SET);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.answers.size(), 1u);
  }
  std::vector<std::uint32_t> jobIds;
  // Matches the start of the operation name. From 9998 the first reset takes 9999 and the second
  // wraps to 1000.
  for (const emulator::JournalEntry& entry : printer.Log().Entries())
    if (entry.operation.rfind("TOVL2:StartJob", 0) == 0) jobIds.push_back(entry.members["jobId"]);
  EXPECT_EQ(jobIds, (std::vector<std::uint32_t>{9999, 1000})) << printer.Log().Dump();
  std::size_t resets = 0;
  for (emulator::JournalEntry& entry : Received("TOVL2:SubmitAction"))
    resets += entry.members["type"] == "ResetCardCounts";
  EXPECT_EQ(resets, 2u);
}

TEST_F(BidiSettingsPrinter, RestartAndPowerDownUseAPrinterObjectOfTheirOwnAndTheTrackerPollsOn) {
  // The count covers the whole process, so the test compares it with its value before the requests
  // and not with a fixed number.
  const long liveBefore = CPrinterStateTracker::LivePrinterObjects();
  // Holding this reference for the whole test keeps the object alive, so a new object cannot take
  // its address and pass the identity check below.
  const std::shared_ptr<IPrinter> trackersObject = context->stateTracker.CurrentPrinter();
  ASSERT_NE(trackersObject, nullptr);
  const struct {
    const char16_t* path;
    int state;
  } cases[] = {{u"\\Printer.Restart:Set", 1}, {u"\\Printer.PowerDown:Set", 3}};
  for (const auto& c : cases) {
    // Each round starts with an empty journal, which is why exactly one power request is expected
    // in both.
    printer.Log().Clear();
    Reply r = Send(c.path, BIDI_ACTION_SET);
    EXPECT_EQ(r.code, 0u);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].rootElement, u"PrinterStatus");
    const auto power = Received("TOVL2:SetPowerState");
    ASSERT_EQ(power.size(), 1u) << printer.Log().Dump();
    EXPECT_EQ(power[0].members["state"], c.state);
    // The request's own object is gone; the tracker's is the one it had.
    EXPECT_EQ(CPrinterStateTracker::LivePrinterObjects(), liveBefore);
    EXPECT_EQ(context->stateTracker.CurrentPrinter(), trackersObject);
    // Woken, the tracker still reaches the printer through its own object.
    const std::size_t polls = StatusPolls();
    context->stateTracker.AddJob(nullptr);
    // Waits up to 1200 times 50 ms, one minute, and stops as soon as a new poll is logged.
    for (int i = 0; i < 1200 && StatusPolls() == polls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(StatusPolls(), polls) << printer.Log().Dump();
  }
  // The state left by the second case, the power down.
  EXPECT_EQ(printer.Model().ToJson()["powerState"], 3);
}

TEST_F(BidiSettingsPrinter, SmartCardRequestsCarryTheUsersTimeOutAndTheDecodedBuffer) {
  HKEY key = nullptr;
  // The time-out is read per user and per queue, so the key ends in the queue name the port was
  // opened with.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(u"Software\\Mirelda\\Orvanta\\") + kQueue).c_str(), 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD thirty = 30;
  ASSERT_EQ(RegSetValueExW(key, u"MaxSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&thirty), sizeof thirty),
            ERROR_SUCCESS);
  printer.Log().Clear();
  // The line break and blanks inside the Base64 text must be skipped. "AKQEAA==" decodes to the
  // four bytes 00 A4 04 00, the attachment size checked below.
  Reply r = Send(u"\\Printer.SmartCardUnit:SingleWire:Transmit", BIDI_ACTION_SET,
                 u"<SmartcardTransmit><SendBuffer>AKQE\r\n  AA==</SendBuffer></SmartcardTransmit>");
  EXPECT_EQ(r.code, 0u);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_NE(Element(r.Text(), "DataFromPrinter").find("<SmartcardResponse>"), std::string::npos) << r.Text();
  auto exchanges = Received("TOVL2:ExchangeMessage");
  ASSERT_EQ(exchanges.size(), 1u) << printer.Log().Dump();
  EXPECT_EQ(exchanges[0].members["type"], "SCardTransmit");
  EXPECT_EQ(exchanges[0].members["maxSeconds"], 30);
  ASSERT_EQ(exchanges[0].attachments.size(), 1u);
  EXPECT_EQ(exchanges[0].attachments[0].second, 4u);

  // Bad requests send nothing.
  r = Send(u"\\Printer.SmartCardUnit:SingleWire:Reconnect", BIDI_ACTION_SET,
           u"<SmartcardReconnect><PreferredProtocol>2</PreferredProtocol></SmartcardReconnect>");
  // The reconnect lacks its Initialization element; the same request with that element succeeds
  // further down.
  EXPECT_EQ(r.code, 13u);
  EXPECT_FALSE(r.stored);
  r = Send(u"\\Printer.SmartCardUnit:SingleWire:Connect", BIDI_ACTION_SET,
           u"<SmartcardConnect><PreferredProtocol>2</PreferredProtocol></SmartcardConnect>", BIDI_STRING);
  // The document is the right one for a connect, but it was sent as a string and not as a binary
  // block.
  EXPECT_EQ(r.code, 13u);
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(Received("TOVL2:ExchangeMessage").size(), 1u);

  // Without the user's value the time-out is 5 seconds; the status needs no document.
  ASSERT_EQ(RegDeleteValueW(key, u"MaxSeconds"), ERROR_SUCCESS);
  RegCloseKey(key);
  r = Send(u"\\Printer.SmartCardUnit:SingleWire:Status", BIDI_ACTION_GET);
  EXPECT_EQ(r.code, 0u);
  ASSERT_EQ(r.answers.size(), 1u);
  r = Send(u"\\Printer.SmartCardUnit:SingleWire:Reconnect", BIDI_ACTION_SET,
           u"<SmartcardReconnect><PreferredProtocol>2</PreferredProtocol><Initialization>1</Initialization>"
           u"</SmartcardReconnect>");
  EXPECT_EQ(r.code, 0u);
  exchanges = Received("TOVL2:ExchangeMessage");
  // The transmit, the status and the reconnect: the journal was not cleared in between and the two
  // refused requests left nothing in it.
  ASSERT_EQ(exchanges.size(), 3u) << printer.Log().Dump();
  EXPECT_EQ(exchanges[1].members["type"], "SCardStatus");
  EXPECT_EQ(exchanges[1].members["maxSeconds"], 5);
  EXPECT_EQ(exchanges[2].members["type"], "SCardReconnect");
  EXPECT_EQ(Parameter(exchanges[2], "SCardInitialization"), "1");
  EXPECT_EQ(Parameter(exchanges[2], "SCardProtocol"), "2");

  // The other operations, each with its value as the printer receives it.
  const struct {
    const char16_t* path;
    const char16_t* action;
    const char16_t* document;
    const char* type;
    const char* parameter;
    const char* value;
    std::size_t attachment;  // bytes of the buffer sent, 0 for none
  } others[] = {
      {u"\\Printer.SmartCardUnit:SingleWire:GetAttrib", BIDI_ACTION_GET,
       u"<SmartcardGetAttrib><Attr>0x00090303</Attr></SmartcardGetAttrib>", "SCardGetAttrib", "SCardAttribute",
       "0x00090303", 0},
      {u"\\Printer.SmartCardUnit:SingleWire:Connect", BIDI_ACTION_SET,
       u"<SmartcardConnect><PreferredProtocol>1</PreferredProtocol></SmartcardConnect>", "SCardConnect",
       "SCardProtocol", "1", 0},
      {u"\\Printer.SmartCardUnit:SingleWire:Disconnect", BIDI_ACTION_SET,
       u"<SmartcardDisconnect><Disposition>2</Disposition></SmartcardDisconnect>", "SCardDisconnect",
       "SCardDisposition", "2", 0},
      {u"\\Printer.SmartCardUnit:SingleWire:Control", BIDI_ACTION_SET,
       u"<SmartcardControl><InBuffer>AQIDBAU=</InBuffer></SmartcardControl>", "SCardControl", "SCardControlCode",
       "0x01", 5},
  };
  // Clearing the journal for each operation makes the single exchange found below the one just
  // sent. For the control request, "AQIDBAU=" decodes to five bytes, and the code 0x01 is expected
  // although the document names none.
  for (const auto& o : others) {
    printer.Log().Clear();
    r = Send(o.path, o.action, o.document);
    EXPECT_EQ(r.code, 0u) << o.type;
    ASSERT_EQ(r.answers.size(), 1u) << o.type;
    EXPECT_NE(Element(r.Text(), "DataFromPrinter").find("<SmartcardResponse>"), std::string::npos) << r.Text();
    exchanges = Received("TOVL2:ExchangeMessage");
    ASSERT_EQ(exchanges.size(), 1u) << printer.Log().Dump();
    EXPECT_EQ(exchanges[0].members["type"], o.type);
    EXPECT_EQ(Parameter(exchanges[0], o.parameter), o.value) << o.type;
    // With 0 in the table the attachments are not checked at all.
    if (o.attachment) {
      ASSERT_EQ(exchanges[0].attachments.size(), 1u) << o.type;
      EXPECT_EQ(exchanges[0].attachments[0].second, o.attachment) << o.type;
    }
  }
}

}  // namespace
