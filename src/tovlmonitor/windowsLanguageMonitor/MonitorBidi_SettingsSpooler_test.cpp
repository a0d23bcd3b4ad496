// Settings and state requests the way applications send them: through the spooler service to the
// language monitor it loaded for the queue, whose USB port is the printer emulator. After a
// restart request the port still prints.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CardStream.h"
#include "Journal.h"
#include "MonitorEntry.h"
#include "MonitorSpooler_testhelper.h"
#include "PrintedCards_testhelper.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "PrinterSettingsRequests.h"
#include "TestPrinter_testhelper.h"
#include "spooler/BidiTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerService;
using spooler::SpoolerStore;

using monitortest::kSpoolerQueue;

// Runs one long test that sends Set requests to a print queue and compares two things: the code
// and answer the caller got, and what the emulated printer recorded in its model and journal. The
// fixture starts the printer on a USB socket, adds a port on that socket, starts the spooler on
// the port and opens the queue, in that order. Send makes a call and returns it as a Reply;
// Received picks matching requests out of the journal. The steps share one printer, so each starts
// from the state the one before left.
struct Reply {
  DWORD code = 0;
  bool stored = false;
  std::vector<spooler::BidiAnswer> answers;
};

// Reads the first answer only. The 11 is the length of the opening tag: with that tag at 0 and the
// number 512 after it, the closing tag is at 14, so 14 - 0 - 11 = 3 characters are taken. The
// bracketed fallbacks cannot be mistaken for a number.
std::string ErrorCode(const Reply& r) {
  if (r.answers.empty()) return "(no answer)";
  const std::string text = win32::Utf16ToUtf8(r.answers[0].text);
  const std::size_t open = text.find("<ErrorCode>");
  const std::size_t close = text.find("</ErrorCode>");
  return open == std::string::npos || close == std::string::npos ? "(none)" : text.substr(open + 11, close - open - 11);
}

class BidiSettingsSpooler : public monitortest::MonitorSpoolerTest {
 protected:
  void SetUp() override {
    MonitorSpoolerTest::SetUp();
    emulator::EmulatorOptions o;
    o.httpPort = -1;
    o.httpsPort = -1;
    o.usbSocket = socket;
    o.outputFolder = testsupport::MakeTempFolder("cards");
    printer.Start(o);
    ASSERT_EQ(spooler::AddUsbPort(u"USB001", win32::Utf8ToUtf16(socket), u"USB\\VID_0F3E&PID_0100\\CARD01"),
              ERROR_SUCCESS);
    spooler::SpoolerOptions options;
    options.serveSocket = false;
    options.closeRetryMs = 60000;
    // A fatal failure inside StartSpooler returns only from that function; the macro makes SetUp
    // stop too, so no queue is opened on a spooler that did not start.
    ASSERT_NO_FATAL_FAILURE(StartSpooler(u"USB001", options));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(kSpoolerQueue, &queueHandle, &defaults));
  }
  void TearDown() override {
    // SetUp can stop at an assertion before the queue is opened, and TearDown runs even then, with
    // the handle still null.
    if (queueHandle) ClosePrinter(queueHandle);
    MonitorSpoolerTest::TearDown();
  }

  Reply Send(const char16_t* action, const char16_t* path, const std::u16string& document = u"") {
    spooler::BidiRequest request({{path, document, BIDI_BLOB}});
    PBIDI_RESPONSE_CONTAINER response = nullptr;
    Reply r;
    r.code = SendRecvBidiData(queueHandle, action, request.Container(), &response);
    // An empty container and no container are different results, so the pointer itself is recorded
    // and not only the decoded items.
    r.stored = response != nullptr;
    r.answers = spooler::DecodeBidiResponse(response);
    return r;
  }

  // Compares the whole operation name, prefix included, and covers everything since the journal
  // was last cleared. Expecting exactly one entry therefore also shows that no earlier step sent
  // the same request.
  std::vector<emulator::JournalEntry> Received(const std::string& operation) {
    std::vector<emulator::JournalEntry> found;
    for (emulator::JournalEntry& entry : printer.Log().Entries())
      if (entry.operation == operation) found.push_back(std::move(entry));
    return found;
  }

  std::string socket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
  HANDLE queueHandle = nullptr;
};

TEST_F(BidiSettingsSpooler, QueueStateLockRefusalProfileAndRestartThroughTheSpooler) {
  Reply r = Send(BIDI_ACTION_SET, u"\\Printer.ChangePrinterState:Set",
                 u"<ChangePrinterState><State>2</State></ChangePrinterState>");
  EXPECT_EQ(r.code, 0u);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].rootElement, u"PrinterStatus");
  EXPECT_EQ(printer.Model().ToJson()["jobQueueState"], 2);
  r = Send(BIDI_ACTION_SET, u"\\Printer.ChangePrinterState:Set",
           u"<ChangePrinterState><State>3</State></ChangePrinterState>");
  // State 3 is turned down with an error code and no container, unlike the wrong password further
  // down, where the call succeeds and the answer carries the printer's number.
  EXPECT_EQ(r.code, ERROR_INVALID_DATA);
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(Send(BIDI_ACTION_SET, u"\\Printer.ChangePrinterState:Set",
                 u"<ChangePrinterState><State>0</State></ChangePrinterState>")
                .code,
            0u);

  // With a password set, a wrong one is refused: the printer's 512 is the answer's message. (The
  // printer's lock states: 0 locked, its printing state, and 1 unlocked.)
  r = Send(BIDI_ACTION_SET, u"\\Printer.Locks:ChangePassword:Set",
           u"<ChangeLocksPassword><CurrentPassword/><NextPassword>pw-9</NextPassword><LockPrinter>1</LockPrinter>"
           u"</ChangeLocksPassword>");
  EXPECT_EQ(r.code, 0u);
  r = Send(BIDI_ACTION_SET, u"\\Printer.Locks:ChangeLockState:Set",
           u"<ChangeLocks><CurrentPassword>pw-8</CurrentPassword><LockPrinter>0</LockPrinter></ChangeLocks>");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(ErrorCode(r), "512");
  EXPECT_EQ(printer.Model().ToJson()["lockState"], 0);  // still locked

  // A colour profile by its name becomes the colour mode setting.
  r = Send(BIDI_ACTION_SET, u"\\Printer.SubmitSettings:Set",
           u"<TOVLSettings:Settings><module name=\"D1\"><subsystem name=\"Print\"><element name=\"ColorMode\">"
           u"<value>Adobe RGB</value></element></subsystem></module></TOVLSettings:Settings>");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.answers.size(), 1u);
  const auto data = Received("TOVL2:SubmitData");
  ASSERT_EQ(data.size(), 1u) << printer.Log().Dump();
  ASSERT_EQ(data[0].attachments.size(), 1u);
  // The second member is the attachment's size in bytes, so this compares lengths, not contents.
  // The request says Adobe RGB with a space; the expected settings are built from the name without
  // it.
  EXPECT_EQ(data[0].attachments[0].second, BuildColorModeSettings("AdobeRGB").size());

  // A restart reaches the printer; the port goes on printing afterwards.
  r = Send(BIDI_ACTION_SET, u"\\Printer.Restart:Set");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.answers.size(), 1u);
  const auto power = Received("TOVL2:SetPowerState");
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0].members["state"], 1);
  std::size_t polls = 0;
  for (const auto& entry : printer.Log().Entries()) polls += entry.operation.find("WaitForStatus") != std::string::npos;
  // Emptied so that the status reads counted at the end can only come from after the restart.
  printer.Log().Clear();
  polls = 0;

  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const std::string stream = cardstream::StreamBytes(cardstream::CardRecord(front.size()), front);
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card job"), nullptr, const_cast<LPWSTR>(u"RAW")};
  ASSERT_NE(StartDocPrinterW(queueHandle, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(queueHandle, const_cast<char*>(stream.data()), static_cast<DWORD>(stream.size()), &written));
  ASSERT_TRUE(EndDocPrinter(queueHandle));
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kSpoolerQueue, 120000));
  // An idle queue need not mean that the card is out of the printer, so the output folder is
  // polled for up to 600 x 100 ms, one minute.
  for (int i = 0; i < 600 && monitortest::FinishedCards(printer.OutputFolder()) < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(monitortest::FinishedCards(printer.OutputFolder()), 1) << printer.Log().Dump();
  // The tracker follows the card's printer job with its status reads.
  const auto pollCount = [&] {
    std::size_t n = 0;
    for (const auto& entry : printer.Log().Entries()) n += entry.operation.find("WaitForStatus") != std::string::npos;
    return n;
  };
  std::size_t pollsAfter = pollCount();
  for (int i = 0; i < 600 && pollsAfter <= polls; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pollsAfter = pollCount();
  }
  EXPECT_GT(pollsAfter, polls) << "the tracker did not follow the card";
}

}  // namespace
