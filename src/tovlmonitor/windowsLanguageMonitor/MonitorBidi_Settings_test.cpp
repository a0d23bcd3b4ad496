// The settings, state and smart-card requests of a port whose print worker has no print job
// object and whose tracker knows no printer: what each request refuses, and the answer kind and
// message number it gives back. The road to a printer is MonitorBidi_SettingsPrinter_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MonitorBidi.h"
#include "MonitorEntry.h"
#include "spooler/BidiTestClient_testhelper.h"
#include "win32/WideText.h"

namespace {

// Calls the request handlers directly, with no spooler between, and checks the result code, the
// kind of answer and the answer's text. Send builds a one-item request, finds the handler by
// action and path, runs it on the fixture's port and decodes the answer bytes; Kind and Element
// then reduce that to the values a test lists. The requests of one test share the port, which is
// new for each test. Of these constants the first three are answer kinds and the last is a result
// code.
constexpr DWORD kNone = 0;    // no answer
constexpr DWORD kEmpty = 1;   // the empty answer
constexpr DWORD kStatus = 2;  // the PrinterStatus document
// Turns up in two places: as the result itself for wake, sleep and a failed settings submission,
// and as the text 99 in the ErrorCode element where lock and queue requests report it inside an
// answer with result 0.
constexpr DWORD kNoJob = 99;  // the worker's result without a print job object

struct Sent {
  BidiOutcome outcome;
  std::string text;  // the answer's text, UTF-8
};

class BidiWithoutPrinter : public ::testing::Test {
 protected:
  void TearDown() override { EndWindowsJobCleanups(); }

  // Looks the row up by action and path together. An unknown pair records a failure and returns an
  // empty Sent, so a null row is never called through; the caller's own checks then run on default
  // values.
  Sent Send(const char16_t* path, BidiAction action, const std::u16string& document, DWORD type = BIDI_BLOB) {
    spooler::BidiRequest request({{path, document, type}});
    static BYTE nothing = 0;
    // The two empty forms must stay apart because the table expects different results: for
    // AdjustColor an empty block gives ERROR_XML_PARSE_ERROR, while BIDI_NULL gives 13.
    if (document.empty() && type == BIDI_BLOB) {
      // An empty binary block (the client helper sends no document as BIDI_NULL).
      request.Container()->aData[0].data.dwBidiType = BIDI_BLOB;
      request.Container()->aData[0].data.u.biData.cbBuf = 0;
      request.Container()->aData[0].data.u.biData.pData = &nothing;
    }
    const BidiPathRow* row = FindBidiPath(action, path);
    EXPECT_NE(row, nullptr);
    if (!row) return {};
    const BidiCall call{port, path, action == BidiAction::Get ? u"Get" : u"Set", request.Container()->aData[0], *row};
    Sent sent{row->handler(call), {}};
    const auto& bytes = sent.outcome.answer.bytes;
    std::u16string text(bytes.size() / 2, u'\0');
    // Puts UTF-16 units together low byte first: the bytes 3C 00 become U+003C. Halving the size
    // above leaves out an odd last byte, so the index 2 * i + 1 stays inside the answer.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    sent.text = win32::Utf16ToUtf8(text);
    return sent;
  }

  // Any kind other than None and Empty counts as a status answer here, which is why the table test
  // also looks for the PrinterStatus element in the text.
  static DWORD Kind(const BidiOutcome& outcome) {
    switch (outcome.answer.kind) {
      case BidiAnswer::Kind::None: return kNone;
      case BidiAnswer::Kind::Empty: return kEmpty;
      default: return kStatus;
    }
  }

  // The text of an element of the PrinterStatus answer.
  static std::string Element(const std::string& text, const std::string& name) {
    const std::size_t open = text.find("<" + name + ">");
    const std::size_t close = text.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos) return "(none)";
    // The 2 stands for the brackets of the opening tag: for ErrorCode, 9 + 2 = 11 characters are
    // skipped. With 99 inside and the opening tag at 0, the closing tag is at 13, and 13 - 0 - 9 -
    // 2 = 2 characters are taken.
    return text.substr(open + name.size() + 2, close - open - name.size() - 2);
  }

  PortContext port;
};

// Sends the rows one after the other to the same port. The data type alone can decide a case:
// ChangeLocks as a block gets as far as the missing print job object and answers 99 with result 0,
// while the same document as BIDI_STRING gives 13 and no answer.
TEST_F(BidiWithoutPrinter, EachRequestRefusesBadInputAndReportsTheMissingPrintJobObject) {
  const struct {
    const char16_t* path;
    BidiAction action;
    const char16_t* document;
    DWORD type;
    DWORD result;
    DWORD kind;
    // Compared only for rows of kind kStatus. The text (any) asks for a status answer without
    // fixing its number; the empty text stands in rows that expect no status answer.
    const char* message;  // ErrorCode of a status answer
  } cases[] = {
      // Lock and queue requests: the operation's result is the answer's message number.
      {u"\\Printer.Locks:ChangeLockState:Set", BidiAction::Set, u"<ChangeLocks/>", BIDI_BLOB, 0, kStatus, "99"},
      {u"\\Printer.Locks:ChangeLockState:Set", BidiAction::Set, u"<ChangeLocks/>", BIDI_STRING, 13, kNone, ""},
      {u"\\Printer.Locks:ChangeLockState:Set", BidiAction::Set, u"<ChangeLocks>", BIDI_BLOB, 13, kNone, ""},
      {u"\\Printer.Locks:ChangePassword:Set", BidiAction::Set, u"<ChangeLocksPassword/>", BIDI_BLOB, 0, kStatus, "99"},
      {u"\\Printer.Locks:ChangePassword:Set", BidiAction::Set, u"", BIDI_BLOB, 13, kNone, ""},
      {u"\\Printer.ChangePrinterState:Set", BidiAction::Set,
       u"<ChangePrinterState><State>2</State></ChangePrinterState>", BIDI_BLOB, 0, kStatus, "99"},
      {u"\\Printer.ChangePrinterState:Set", BidiAction::Set,
       u"<ChangePrinterState><State>3</State></ChangePrinterState>", BIDI_BLOB, 13, kNone, ""},
      {u"\\Printer.ChangePrinterState:Set", BidiAction::Set,
       u"<ChangePrinterState><State>-1</State></ChangePrinterState>", BIDI_BLOB, 13, kNone, ""},
      {u"\\Printer.ChangePrinterState:Set", BidiAction::Set,
       u"<ChangePrinterState><State>1</State></ChangePrinterState>", BIDI_STRING, 13, kNone, ""},
      // Wake and sleep give the failure as the result, with no answer.
      {u"\\Printer.Wake:Set", BidiAction::Set, u"", BIDI_NULL, kNoJob, kNone, ""},
      {u"\\Printer.Sleep:Set", BidiAction::Set, u"", BIDI_NULL, kNoJob, kNone, ""},
      // Colour: a document that does not parse gives 1465; a failed adjustment only its trace.
      {u"\\Printer.AdjustColor:Set", BidiAction::Set, u"<AdjustColor><RedColorChannel>1</AdjustColor>", BIDI_BLOB,
       ERROR_XML_PARSE_ERROR, kNone, ""},
      {u"\\Printer.AdjustColor:Set", BidiAction::Set, u"", BIDI_BLOB, ERROR_XML_PARSE_ERROR, kNone, ""},
      {u"\\Printer.AdjustColor:Set", BidiAction::Set, u"", BIDI_NULL, 13, kNone, ""},
      {u"\\Printer.SetDefaultColor:Set", BidiAction::Set, u"<SetDefaultColor/>", BIDI_STRING, 13, kNone, ""},
      {u"\\Printer.SetDefaultColor:Set", BidiAction::Set,
       u"<SetDefaultColor><RedColorChannel>true</RedColorChannel></SetDefaultColor>", BIDI_BLOB, 0, kStatus, "(any)"},
      // Settings: no colour profile name gives 13 and the empty answer; a failed submission its
      // result with no answer.
      {u"\\Printer.SubmitSettings:Set", BidiAction::Set,
       u"<TOVLSettings:Settings><module><subsystem><element><value>Vivid!</value></element></subsystem></module>"
       u"</TOVLSettings:Settings>",
       BIDI_BLOB, 13, kEmpty, ""},
      {u"\\Printer.SubmitSettings:Set", BidiAction::Set, u"<TOVLSettings:Settings><module>", BIDI_BLOB, 13, kEmpty, ""},
      {u"\\Printer.SubmitSettings:Set", BidiAction::Set, u"<S/>", BIDI_STRING, 13, kEmpty, ""},
      {u"\\Printer.SubmitSettings:Set", BidiAction::Set,
       u"<S><module><subsystem><element><value>Vivid</value></element></subsystem></module></S>", BIDI_BLOB, kNoJob,
       kNone, ""},
      // Power and counters answer whatever the printer did.
      {u"\\Printer.Restart:Set", BidiAction::Set, u"", BIDI_NULL, 0, kStatus, "(any)"},
      {u"\\Printer.PowerDown:Set", BidiAction::Set, u"", BIDI_NULL, 0, kStatus, "(any)"},
      {u"\\Printer.ResetCardCount:Set", BidiAction::Set, u"", BIDI_NULL, 0, kStatus, "(any)"},
      // Smart card: bad requests give 13 and no answer; a failed operation its status answer.
      {u"\\Printer.SmartCardUnit:SingleWire:Status", BidiAction::Get, u"", BIDI_NULL, 0, kStatus, "(any)"},
      {u"\\Printer.SmartCardUnit:SingleWire:GetAttrib", BidiAction::Get,
       u"<SmartcardGetAttrib><Attr>1</Attr></SmartcardGetAttrib>", BIDI_BLOB, 0, kStatus, "(any)"},
      {u"\\Printer.SmartCardUnit:SingleWire:GetAttrib", BidiAction::Get, u"<SmartcardGetAttrib/>", BIDI_BLOB, 13, kNone,
       ""},
      {u"\\Printer.SmartCardUnit:SingleWire:Connect", BidiAction::Set,
       u"<SmartcardConnect><PreferredProtocol>1</PreferredProtocol></SmartcardConnect>", BIDI_STRING, 13, kNone, ""},
      {u"\\Printer.SmartCardUnit:SingleWire:Connect", BidiAction::Set,
       u"<SmartcardConnect><PreferredProtocol>1</PreferredProtocol></SmartcardConnect>", BIDI_BLOB, 0, kStatus,
       "(any)"},
      {u"\\Printer.SmartCardUnit:SingleWire:Reconnect", BidiAction::Set,
       u"<SmartcardReconnect><PreferredProtocol>1</PreferredProtocol></SmartcardReconnect>", BIDI_BLOB, 13, kNone, ""},
      {u"\\Printer.SmartCardUnit:SingleWire:Disconnect", BidiAction::Set, u"<SmartcardDisconnect/>", BIDI_BLOB, 13,
       kNone, ""},
      {u"\\Printer.SmartCardUnit:SingleWire:Transmit", BidiAction::Set,
       u"<SmartcardTransmit><SendBuffer>====</SendBuffer></SmartcardTransmit>", BIDI_BLOB, 13, kNone, ""},
      {u"\\Printer.SmartCardUnit:SingleWire:Transmit", BidiAction::Set,
       u"<SmartcardTransmit><SendBuffer>AKQEAA==</SendBuffer></SmartcardTransmit>", BIDI_BLOB, 0, kStatus, "(any)"},
      {u"\\Printer.SmartCardUnit:SingleWire:Control", BidiAction::Set,
       u"<SmartcardControl><InBuffer/></SmartcardControl>", BIDI_BLOB, 13, kNone, ""},
  };
  for (const auto& c : cases) {
    // All rows share the same checks, so a failure needs the path and document to tell which row
    // it came from.
    const std::string label = win32::Utf16ToUtf8(c.path) + " " + win32::Utf16ToUtf8(c.document);
    const Sent sent = Send(c.path, c.action, c.document, c.type);
    EXPECT_EQ(sent.outcome.result, c.result) << label;
    EXPECT_EQ(Kind(sent.outcome), c.kind) << label;
    if (c.kind != kStatus) continue;
    EXPECT_NE(sent.text.find("<PrinterStatus>"), std::string::npos) << label << "\n" << sent.text;
    if (std::string(c.message) != "(any)") EXPECT_EQ(Element(sent.text, "ErrorCode"), c.message) << label;
  }
}

TEST_F(BidiWithoutPrinter, AFailedCardOperationAnswersNoDataFromThePrinter) {
  const Sent sent = Send(u"\\Printer.SmartCardUnit:SingleWire:Status", BidiAction::Get, u"", BIDI_NULL);
  EXPECT_EQ(sent.outcome.result, 0u);
  const std::size_t at = sent.text.find("DataFromPrinter");
  // Must stop the test here: a search that starts at npos finds nothing, so the next check would
  // pass on a text without the element.
  ASSERT_NE(at, std::string::npos) << sent.text;
  EXPECT_EQ(sent.text.find("Smartcard", at), std::string::npos) << sent.text;
  const Sent locks = Send(u"\\Printer.Locks:ChangeLockState:Set", BidiAction::Set, u"<ChangeLocks/>");
  // The lock answer carries no data: two spaces.
  EXPECT_NE(locks.text.find("<![CDATA[  ]]>"), std::string::npos) << locks.text;
}

TEST_F(BidiWithoutPrinter, ACardCounterResetMovesThePrinterJobIdOnWithinItsRange) {
  // Goes to just below the top of the range, whatever id the worker starts with, so that the three
  // resets cover the last step up, the wrap and the first step after it: 9998, 9999, 1000, 1001.
  for (std::uint32_t id = port.printWorker.PrinterJobId(); id != 9998;) id = port.printWorker.AdvancePrinterJobId();
  EXPECT_EQ(Send(u"\\Printer.ResetCardCount:Set", BidiAction::Set, u"", BIDI_NULL).outcome.result, 0u);
  EXPECT_EQ(port.printWorker.PrinterJobId(), 9999u);
  Send(u"\\Printer.ResetCardCount:Set", BidiAction::Set, u"", BIDI_NULL);
  EXPECT_EQ(port.printWorker.PrinterJobId(), 1000u);
  Send(u"\\Printer.ResetCardCount:Set", BidiAction::Set, u"", BIDI_NULL);
  EXPECT_EQ(port.printWorker.PrinterJobId(), 1001u);
  // A number outside the range on either side gives 1000, not a remainder: 999 and 10000 both end
  // there. A number within the range, such as 5000, is kept.
  EXPECT_EQ(WrapPrinterJobId(0), 1000u);
  EXPECT_EQ(WrapPrinterJobId(999), 1000u);
  EXPECT_EQ(WrapPrinterJobId(10000), 1000u);
  EXPECT_EQ(WrapPrinterJobId(5000), 5000u);
}

}  // namespace
