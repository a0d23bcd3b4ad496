// BidiGetPrinterInfo through the spooler running in this process and the test language monitor,
// which answers a schema path with the document its knob holds.
#include "BidiPrinterInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "PrinterWebLink.h"
#include "common/system/CoInitializeGuard.h"
#include "spooler/FakeSpooler.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerService.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"

namespace {

constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kPath[] = u"\\Printer.PrinterOptionsUI:Read";

// Stores the answer to one path as two registry values under the monitor's key: the text under
// "Answer" plus the path, the result code under "AnswerResult" plus the path. The size passed for
// the text includes its terminator.
void SetAnswer(const std::u16string& path, const std::u16string& text, DWORD result = 0) {
  std::u16string key = spooler::MonitorKeyPath(kMonitor);
  std::u16string name = u"Answer" + path;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  name = u"AnswerResult" + path;
  // Written on each call, so the default of 0 also clears a failure code that an earlier test left
  // for the same path.
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &result, sizeof result);
}

// Returns the whole log so far. A file that does not exist yet reads as an empty string.
std::string MonitorLog() {
  std::ifstream in(win32::MachineFolder("testmonitor") + "/calls.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the answer with the record's own WriteXml, so a test that reads it back checks that
// writer and reader agree.
std::u16string PrinterInfoText(int engine, const std::u16string& address) {
  CoInitializeGuard com;
  CPrinterInfo info;
  info.PrintEngineType = engine;
  info.PortType = 2;
  info.SetPortAddressText(address);
  CComBSTR text = info.WriteXml();
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

// The queues and the spooler are set up once for the suite, and answers stay in the registry from
// test to test. A test therefore has to set each answer it relies on.
class BidiPrinterInfoTest : public ::testing::Test {
 protected:
  // The monitor is registered before the queue that names it, and the spooler starts once the
  // queues are installed.
  static void SetUpTestSuite() {
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    spooler::FakeQueue card{u"Card Printer", u"C:\\Output\\card.prn", u"Orvanta Test"};
    card.portMonitor = u"Local Port";
    card.languageMonitor = kMonitor;
    ASSERT_EQ(spooler::InstallFakeQueue(card), 0u);
    // Has a port but no language monitor, so a request to it is attempted and fails.
    spooler::FakeQueue plain{u"Plain Printer", u"C:\\Output\\plain.prn", u"Plain Driver"};
    plain.portMonitor = u"Local Port";
    ASSERT_EQ(spooler::InstallFakeQueue(plain), 0u);
    // Has no language monitor either. A request that got past the port check would fail as it does
    // for the plain queue, so S_OK from this queue shows that none was sent.
    spooler::FakeQueue nul{u"Nul Printer", u"nul:", u"Orvanta Test"};
    nul.portMonitor = u"Local Port";
    ASSERT_EQ(spooler::InstallFakeQueue(nul), 0u);
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
  }
  static void TearDownTestSuite() { spooler::SpoolerService::Stop(); }
};

TEST_F(BidiPrinterInfoTest, TheMonitorsAnswerFillsTheRecord) {
  SetAnswer(kPath, PrinterInfoText(1, u"10.1.2.3"));
  CPrinterInfo record;
  EXPECT_EQ(BidiGetPrinterInfo(u"Card Printer", kPath, record), S_OK);
  EXPECT_EQ(record.PrintEngineType, 1);
  EXPECT_EQ(record.PrinterAddress, u"10.1.2.3");
  // Bound with user access (bit 2), one Get of the one path.
  EXPECT_NE(MonitorLog().find("Bidi C:\\Output\\card.prn 2 Get 1 \\Printer.PrinterOptionsUI:Read"), std::string::npos);

  // A request the monitor answers with a failure but with data is still read.
  SetAnswer(kPath, PrinterInfoText(0, u"10.9.9.9"), ERROR_GEN_FAILURE);
  EXPECT_EQ(BidiGetPrinterInfo(u"Card Printer", kPath, record), S_OK);
  // The address differs from the first answer's, so a record left over from the earlier call would
  // not pass.
  EXPECT_EQ(record.PrinterAddress, u"10.9.9.9");
}

TEST_F(BidiPrinterInfoTest, AnswersWithoutDataOrWithBadNumbers) {
  CPrinterInfo record;
  // A value that none of the answers here contains, so finding it later shows that the record was
  // not written.
  record.PrintEngineType = 7;
  SetAnswer(kPath, u"");
  EXPECT_EQ(BidiGetPrinterInfo(u"Card Printer", kPath, record), S_OK);
  EXPECT_EQ(record.PrintEngineType, 7) << "an empty answer leaves the record";

  // A number element that is no number: the record's reading fails, and so does the call.
  SetAnswer(kPath, u"<PrinterInfo><PrintEngineType>x</PrintEngineType></PrinterInfo>");
  // The root is the expected one, so the refusal comes from the record's ReadResult and not from
  // the root check.
  EXPECT_EQ(BidiGetPrinterInfo(u"Card Printer", kPath, record), E_FAIL);
  // Text that is no XML: the parser's failure.
  SetAnswer(kPath, u"not a document");
  EXPECT_TRUE(FAILED(BidiGetPrinterInfo(u"Card Printer", kPath, record)));
  // The text without markup already fails while its root is being checked, before ReadXml sees the
  // record.
  EXPECT_EQ(record.PrintEngineType, 7);
}

TEST_F(BidiPrinterInfoTest, PrintersThatCannotOrWillNotAnswer) {
  // The log is shared by the whole suite, so the test compares its length and not its content.
  const std::size_t before = MonitorLog().size();
  CPrinterInfo record;
  record.PrintEngineType = 7;
  // A null port: nothing is sent, the record keeps its values.
  EXPECT_EQ(BidiGetPrinterInfo(u"Nul Printer", kPath, record), S_OK);
  EXPECT_EQ(record.PrintEngineType, 7);
  EXPECT_EQ(MonitorLog().size(), before);

  // No language monitor serves the queue, or there is no such queue: a failure.
  EXPECT_TRUE(FAILED(BidiGetPrinterInfo(u"Plain Printer", kPath, record)));
  // Only failure is asserted, not a particular code, so the test does not depend on which step
  // refuses the name.
  EXPECT_TRUE(FAILED(BidiGetPrinterInfo(u"No Such Printer", kPath, record)));
  EXPECT_EQ(record.PrintEngineType, 7);
}

TEST_F(BidiPrinterInfoTest, TheWebLinkAsksThePrinter) {
  std::u16string text = PrinterInfoText(0, u"10.4.5.6");
  // The firmware decides the scheme: "Q3" printers serve plain http.
  CoInitializeGuard com;
  CPrinterInfo info;
  // Reads the helper's document back into a record, because the helper offers no way to set the
  // firmware number.
  info.ReadXml(CComBSTR(std::u16string_view(text)));
  info.FirmwareNumber = u"Q3.2";
  CComBSTR q3 = info.WriteXml();
  SetAnswer(kPath, q3.m_str);
  EXPECT_EQ(PrinterWebLink(u"Card Printer", nullptr).GetPrinterWebPageUrl(), u"http://10.4.5.6");
  info.FirmwareNumber = u"D3.17";
  CComBSTR d3 = info.WriteXml();
  SetAnswer(kPath, d3.m_str);
  EXPECT_EQ(PrinterWebLink(u"Card Printer", nullptr).GetPrinterWebPageUrl(), u"https://10.4.5.6");
  // A printer that cannot be asked keeps the defaults: no address.
  EXPECT_EQ(PrinterWebLink(u"Plain Printer", nullptr).GetPrinterWebPageUrl(), u"");
}

}  // namespace

namespace {

TEST_F(BidiPrinterInfoTest, TextAnswersForTheHopperPageAndTheLog) {
  constexpr char16_t kHopper[] = u"\\Printer.Hopper:Status:Get";
  constexpr char16_t kLog[] = u"\\Printer.ActivityLog:Get";
  SetAnswer(kHopper, u"<HopperStatus/>");
  // The old content tells an emptied text from an untouched one, which is where
  // BidiGetHopperStatus and BidiGetString differ.
  std::u16string text = u"old";
  EXPECT_EQ(BidiGetHopperStatus(u"Card Printer", kHopper, text), S_OK);
  EXPECT_EQ(text, u"<HopperStatus/>");
  SetAnswer(kHopper, u"");
  text = u"old";
  EXPECT_EQ(BidiGetHopperStatus(u"Card Printer", kHopper, text), S_OK);
  EXPECT_EQ(text, u"") << "an answer without data empties the text";
  text = u"old";
  EXPECT_EQ(BidiGetHopperStatus(u"Nul Printer", kHopper, text), S_OK);
  // Nothing was sent, yet the text is empty, because BidiGetHopperStatus clears it before the
  // query.
  EXPECT_EQ(text, u"");

  SetAnswer(kLog, u"C:\\logs\\activity.log");
  text.clear();
  EXPECT_EQ(BidiGetString(u"Card Printer", kLog, text), S_OK);
  EXPECT_EQ(text, u"C:\\logs\\activity.log");
  // The request's own failure fails the call and keeps the text.
  SetAnswer(kLog, u"C:\\other.log", ERROR_GEN_FAILURE);
  EXPECT_EQ(BidiGetString(u"Card Printer", kLog, text), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  // The failed request carried a text of its own, and the earlier path must survive it.
  EXPECT_EQ(text, u"C:\\logs\\activity.log");
  text = u"kept";
  EXPECT_EQ(BidiGetString(u"Nul Printer", kLog, text), S_OK);
  // Unlike the hopper call, this one does not clear first, so a printer that is not asked leaves
  // the text.
  EXPECT_EQ(text, u"kept");
  EXPECT_TRUE(FAILED(BidiGetString(u"No Such Printer", kLog, text)));
  EXPECT_EQ(text, u"kept");
}

TEST_F(BidiPrinterInfoTest, RecordsReadOnlyDocumentsOfTheirOwnRoot) {
  constexpr char16_t kOptions3[] = u"\\Printer.PrinterOptions3:Read";
  constexpr char16_t kCounters[] = u"\\Printer.CounterStatusUI:Read";
  SetAnswer(kOptions3,
            u"<PrinterInfo3><PrinterStatus>2</PrinterStatus><PrinterColorMode>Color | Mono</PrinterColorMode>"
            u"</PrinterInfo3>");
  CPrinterInfo3 three;
  EXPECT_EQ(BidiGetPrinterOptions3(u"Card Printer", kOptions3, three), S_OK);
  EXPECT_EQ(three.PrinterColorMode, u"Color | Mono");

  // One row of the table: a label for the failure message, the document to answer with, and
  // whether the call must fail.
  struct Case {
    const char* what;
    std::u16string answer;
    bool fails;
  };
  const Case cases[] = {
      {"counters", u"<CounterStatus><PrinterStatus>2</PrinterStatus><TotalPicked>41</TotalPicked></CounterStatus>",
       false},
      {"another root", u"<PrinterInfo><PrinterStatus>2</PrinterStatus><TotalPicked>9</TotalPicked></PrinterInfo>",
       true},
      {"not well formed", u"<CounterStatus><TotalPicked>9", true},
      {"a counter that is no number", u"<CounterStatus><TotalPicked>nine</TotalPicked></CounterStatus>", true},
      {"a number beyond 32 bits", u"<CounterStatus><TotalPicked>99999999999</TotalPicked></CounterStatus>", true},
  };
  // One record serves all rows, and the order matters: the first row sets 41 and each later one
  // must fail and leave it. The 9 in two of the refused documents would show up if it were read.
  CCounterStatus counters;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetAnswer(kCounters, c.answer);
    const HRESULT hr = BidiGetCounterStatus(u"Card Printer", kCounters, counters);
    EXPECT_EQ(FAILED(hr), c.fails) << std::hex << hr;
    EXPECT_EQ(counters.TotalPicked, 41) << "a failed answer leaves the counters";
  }
  // The version-3 record refuses the counters' document.
  EXPECT_EQ(BidiGetPrinterOptions3(u"Card Printer", kCounters, three), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // The registry still holds the table's last answer, whose number is also too large. The exact
  // error code shows that the root was refused before any number was read.
  EXPECT_EQ(three.PrinterColorMode, u"Color | Mono");
}

// Answers of raw bytes: none at all, and an odd count whose last byte is no whole character.
TEST_F(BidiPrinterInfoTest, ZeroAndOddByteAnswers) {
  constexpr char16_t kHopper[] = u"\\Printer.Hopper:Status:Get";
  const std::u16string key = spooler::MonitorKeyPath(kMonitor);
  // Writes the answer as binary under a separate value name, which allows byte counts that are not
  // a multiple of two.
  const auto answerBytes = [&](const std::string& bytes) {
    const std::u16string name = std::u16string(u"AnswerBytes") + kHopper;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_BINARY, bytes.data(),
                    static_cast<DWORD>(bytes.size()));
  };
  std::u16string text = u"old";
  answerBytes("");
  EXPECT_EQ(BidiGetHopperStatus(u"Card Printer", kHopper, text), S_OK);
  EXPECT_EQ(text, u"");
  // "ab" in UTF-16 and one byte more: the odd byte is dropped.
  answerBytes(std::string("a\0b\0c", 5));
  // The length of 5 is given explicitly because the literal contains zero bytes, at the first of
  // which a plain conversion would stop. 5 / 2 leaves 2 characters.
  EXPECT_EQ(BidiGetHopperStatus(u"Card Printer", kHopper, text), S_OK);
  EXPECT_EQ(text, u"ab");
  answerBytes(std::string("x", 1));
  EXPECT_EQ(BidiGetHopperStatus(u"Card Printer", kHopper, text), S_OK);
  // A single byte is less than one character: 1 / 2 is 0, so the answer counts as having no data.
  EXPECT_EQ(text, u"");
}

}  // namespace
