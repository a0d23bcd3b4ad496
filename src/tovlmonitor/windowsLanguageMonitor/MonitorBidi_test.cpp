// The pieces of the bidirectional dispatch that need no printer: the path table, the answer
// container built from the handlers' answers, and the readers of the request documents.
#include "MonitorBidi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PrinterStateTracker.h"
#include "spooler/BidiTestClient_testhelper.h"
#include "spooler/winsplp.h"

namespace {

// Gathers the paths into one set per action, so the same path may stand once under Get and once
// under Set, but not twice under either.
TEST(MonitorBidiTable, EveryPathOnceUnderItsActionAndMatchedExactly) {
  std::set<std::u16string> get, set;
  for (const BidiPathRow& row : BidiPathTable()) {
    ASSERT_NE(row.handler, nullptr) << std::string(row.path, row.path + std::char_traits<char16_t>::length(row.path));
    // insert reports false in second when the path is already in that set, so a duplicated row
    // fails here rather than only shifting the counts below.
    EXPECT_TRUE((row.action == BidiAction::Get ? get : set).insert(row.path).second);
  }
  // Both counts are exact: adding or removing a row in the path table means changing the matching
  // number here.
  EXPECT_EQ(get.size(), 27u);
  EXPECT_EQ(set.size(), 34u);
  // Only the user interface's three read paths answer at once.
  std::set<std::u16string> ui;
  for (const BidiPathRow& row : BidiPathTable())
    if (row.uiRead) ui.insert(row.path);
  EXPECT_EQ(ui, (std::set<std::u16string>{u"\\Printer.CounterStatusUI:Read", u"\\Printer.PrinterSuppliesUI:Read",
                                          u"\\Printer.PrinterOptionsUI:Read"}));

  EXPECT_NE(FindBidiPath(BidiAction::Get, u"\\Printer.PrinterStatus:Read"), nullptr);
  // Near misses of the path just found: other letter case, a trailing space, a leading space, the
  // last letter cut off, and nothing at all. Each must give null, so the lookup neither folds
  // case, trims nor accepts a prefix.
  for (const char16_t* near : {u"\\printer.printerstatus:read", u"\\Printer.PrinterStatus:Read ",
                               u" \\Printer.PrinterStatus:Read", u"\\Printer.PrinterStatus:Rea", u""})
    EXPECT_EQ(FindBidiPath(BidiAction::Get, near), nullptr);
  // A path is found only under its own action.
  EXPECT_EQ(FindBidiPath(BidiAction::Set, u"\\Printer.PrinterStatus:Read"), nullptr);
  EXPECT_EQ(FindBidiPath(BidiAction::Get, u"\\Printer.Print:StartJob:Set"), nullptr);
  // The two forms of a second-unit stripe path do the same.
  const BidiPathRow* unit = FindBidiPath(BidiAction::Set, u"\\Printer.MagstripeUnit2:Front:Encode");
  const BidiPathRow* module = FindBidiPath(BidiAction::Set, u"\\Printer.MagstripeModule2:Front:Encode");
  // Stops the test when either lookup gave null, since the lines below dereference both.
  ASSERT_TRUE(unit && module);
  EXPECT_EQ(unit->handler, module->handler);
  EXPECT_EQ(unit->arg, 1);
  EXPECT_TRUE(unit->flag && module->flag);
}

// A request container of n items with request numbers of the caller's choosing.
struct BidiRequests {
  // The size is the offset of aData plus one BIDI_REQUEST_DATA per number, because the items run
  // on past the declared struct. The vector zeroes its bytes, so every field not set in the body
  // reads as zero or null.
  explicit BidiRequests(std::vector<DWORD> numbers)
      : storage(offsetof(BIDI_REQUEST_CONTAINER, aData) + sizeof(BIDI_REQUEST_DATA) * numbers.size()) {
    auto* c = Container();
    c->Count = static_cast<DWORD>(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) c->aData[i].dwReqNumber = numbers[i];
  }
  // The pointer leads into storage, so it is valid only while this object lives and storage is not
  // resized.
  BIDI_REQUEST_CONTAINER* Container() { return reinterpret_cast<BIDI_REQUEST_CONTAINER*>(storage.data()); }
  std::vector<BYTE> storage;
};

TEST(MonitorBidiAnswers, ALoneAnswerIsTheContainerOfOneBlob) {
  // Baseline for the comparison at the end: once the container is freed the count must be back
  // here, or the answer leaked an allocation.
  const std::size_t live = spooler::LiveBidiAllocations();
  BidiRequests requests({7});
  const std::u16string text = u"<a>\u00e9\u20ac</a>";
  PBIDI_RESPONSE_CONTAINER answer = nullptr;
  ASSERT_EQ(StoreBidiAnswers(*requests.Container(), {BidiTextResponse(text)}, &answer), 0u);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Version, 1u);
  EXPECT_EQ(answer->Flags, 0u);
  ASSERT_EQ(answer->Count, 1u);
  const BIDI_RESPONSE_DATA& item = answer->aData[0];
  EXPECT_EQ(item.dwResult, 0u);
  // The request carried number 7, yet a lone answer reports 0. Only the container for several
  // requests passes the numbers through.
  EXPECT_EQ(item.dwReqNumber, 0u);
  EXPECT_EQ(item.pSchema, nullptr);
  EXPECT_EQ(item.data.dwBidiType, BIDI_BLOB);
  // The text has 9 UTF-16 units, so cbBuf is 18 bytes; a counted terminator would make it 20.
  ASSERT_EQ(item.data.u.biData.cbBuf, 2 * text.size());  // no terminator
  // UTF-16 with the low byte first: U+00E9 becomes E9 00 and U+20AC becomes AC 20.
  const BYTE expected[] = {'<', 0, 'a', 0, '>', 0, 0xE9, 0, 0xAC, 0x20, '<', 0, '/', 0, 'a', 0, '>', 0};
  EXPECT_EQ(std::memcmp(item.data.u.biData.pData, expected, sizeof expected), 0);
  RouterFreeBidiResponseContainer(answer);
  EXPECT_EQ(spooler::LiveBidiAllocations(), live);
}

TEST(MonitorBidiAnswers, NoneEmptyAndSeveralRequests) {
  const std::size_t live = spooler::LiveBidiAllocations();
  BidiRequests one({0});
  // No answer: the out pointer stays as it was.
  auto* sentinel = reinterpret_cast<PBIDI_RESPONSE_CONTAINER>(0x1234);
  // The sentinel is a made-up address that is only compared, never dereferenced. Unlike null, it
  // shows whether the call wrote to the out pointer at all.
  PBIDI_RESPONSE_CONTAINER answer = sentinel;
  // For a lone request without an answer the call still returns 0; the outcome's
  // ERROR_INVALID_DATA does not come back as the return value.
  EXPECT_EQ(StoreBidiAnswers(*one.Container(), {BidiNoAnswer(ERROR_INVALID_DATA)}, &answer), 0u);
  EXPECT_EQ(answer, sentinel);
  // The empty answer: a container of no items.
  answer = nullptr;
  EXPECT_EQ(StoreBidiAnswers(*one.Container(), {BidiEmptyResponse(0)}, &answer), 0u);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Count, 0u);
  RouterFreeBidiResponseContainer(answer);
  // A null out pointer.
  EXPECT_EQ(StoreBidiAnswers(*one.Container(), {BidiTextResponse(u"x")}, nullptr), ERROR_INVALID_DATA);

  // Several: one item each, in order, with its request number and code; BIDI_NULL where a
  // request has no answer or the empty one.
  BidiRequests four({10, 11, 12, 13});
  // The last outcome pairs an error code with an answer: both must arrive, so a failing code does
  // not suppress the data.
  std::vector<BidiOutcome> outcomes{BidiTextResponse(u"ab"), BidiNoAnswer(ERROR_INVALID_DATA), BidiEmptyResponse(0),
                                    BidiOutcome{ERROR_TIMEOUT, BidiAnswer::String(u"s")}};
  answer = nullptr;
  ASSERT_EQ(StoreBidiAnswers(*four.Container(), outcomes, &answer), 0u);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->Count, 4u);
  const DWORD types[] = {BIDI_BLOB, BIDI_NULL, BIDI_NULL, BIDI_STRING};
  const DWORD codes[] = {0, ERROR_INVALID_DATA, 0, ERROR_TIMEOUT};
  for (DWORD i = 0; i < 4; ++i) {
    EXPECT_EQ(answer->aData[i].dwReqNumber, 10 + i);
    EXPECT_EQ(answer->aData[i].dwResult, codes[i]);
    EXPECT_EQ(answer->aData[i].data.dwBidiType, types[i]);
  }
  // The container is gone after this call, so the checks on its raw items have to come before it,
  // and answer must not be used or freed again.
  auto decoded = spooler::DecodeBidiResponse(answer);  // frees it
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0].text, u"ab");
  EXPECT_EQ(decoded[3].text, u"s");
  EXPECT_EQ(spooler::LiveBidiAllocations(), live);
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is not a
// digit, so "\t12 3" gives 12. Text without leading digits gives 0. 4294967295 keeps its low 32
// bits, which read as -1 when signed.
TEST(MonitorBidiReaders, DecimalText) {
  struct Case {
    std::u16string text;
    std::int32_t value;
  } cases[] = {{u"42", 42},     {u"  -7x", -7}, {u"+3", 3},   {u"x1", 0},          {u"", 0},
               {u"\t12 3", 12}, {u"-", 0},      {u"0009", 9}, {u"4294967295", -1}, {u"2147483647", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(ParseBidiDecimal(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

// Elements are read in a fixed order and a missing one ends the reading. In the second case the
// hopper 3 is kept, but the absent ribbon element means the eject side "back" is never reached and
// stays "Default". The first case also shows that the hopper name is lowercased, the output
// location keeps its case, and a check value of 2 counts as on.
TEST(MonitorBidiReaders, StartJobDocuments) {
  struct Case {
    const char* name;
    std::u16string document;
    StartJobRequest expected;
  } cases[] = {
      {"every element",
       u"<StartJob><InputHopperSelection>Exception</InputHopperSelection>"
       u"<CheckPrintRibbonSupplies>1</CheckPrintRibbonSupplies><CheckEmbossSupplies>2</CheckEmbossSupplies>"
       u"<CardEjectSide>front</CardEjectSide><OutputHopperLocation>FrontOutputTray</OutputHopperLocation></StartJob>",
       {"exception", true, true, "front", "FrontOutputTray"}},
      {"no ribbon check element: the reading ends, the ribbon check stays off",
       u"<StartJob><InputHopperSelection>3</InputHopperSelection><CardEjectSide>back</CardEjectSide></StartJob>",
       {"3", false, false, "Default", ""}},
      {"no hopper element: every default",
       u"<StartJob><CheckPrintRibbonSupplies>1</CheckPrintRibbonSupplies></StartJob>",
       {"1", false, false, "Default", ""}},
      {"empty elements keep their defaults",
       u"<StartJob><InputHopperSelection/><CheckPrintRibbonSupplies></CheckPrintRibbonSupplies>"
       u"<CheckEmbossSupplies>0</CheckEmbossSupplies><CardEjectSide/><OutputHopperLocation/></StartJob>",
       {"1", false, false, "Default", ""}},
      {"a document that does not parse", u"<StartJob><InputHopperSelection>2", {"1", false, false, "Default", ""}},
  };
  for (const Case& c : cases) {
    // A fresh request for each case, so values left over from the case before cannot pass for
    // defaults.
    StartJobRequest v;
    // The result is true even for the document that does not parse; a caller then simply gets the
    // defaults.
    EXPECT_TRUE(ParseStartJobRequest(c.document, v)) << c.name;
    EXPECT_EQ(v.inputHopper, c.expected.inputHopper) << c.name;
    EXPECT_EQ(v.checkPrintRibbon, c.expected.checkPrintRibbon) << c.name;
    EXPECT_EQ(v.checkEmboss, c.expected.checkEmboss) << c.name;
    EXPECT_EQ(v.cardEjectSide, c.expected.cardEjectSide) << c.name;
    EXPECT_EQ(v.outputHopperLocation, c.expected.outputHopperLocation) << c.name;
  }
}

TEST(MonitorBidiReaders, PrinterActionAndBarcodeDocuments) {
  struct ActionCase {
    std::u16string document;
    std::int32_t job, error, action;
  } actions[] = {
      {u"<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>100</Action>"
       u"<PrinterJobID>1234</PrinterJobID><ErrorCode>101</ErrorCode><PortName>USB001</PortName></PrinterAction>",
       1234, 101, 100},
      // A missing element ends the reading: the later values keep what they held.
      {u"<PrinterAction><PrinterJobID>5</PrinterJobID><Action>101</Action></PrinterAction>", 5, -1, -1},
      {u"<Other><PrinterJobID>5</PrinterJobID></Other>", -1, -1, -1},
      {u"not xml", -1, -1, -1},
  };
  for (const ActionCase& c : actions) {
    // Starting from -1 makes an untouched output visible. In the second case the job becomes 5,
    // but without an ErrorCode the action stays -1 although its element is present: elements are
    // found by name, yet read as job, error, action.
    std::int32_t job = -1, error = -1, action = -1;
    ParsePrinterActionRequest(c.document, job, error, action);
    EXPECT_EQ(job, c.job);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(action, c.action);
  }

  struct BarcodeCase {
    std::u16string document;
    bool ok;
    std::int32_t job, timeout;
  } barcodes[] = {
      {u"<Barcode><PrinterJobID>1234</PrinterJobID><TimeoutMilliseconds>5000</TimeoutMilliseconds></Barcode>", true,
       1234, 5000},
      {u"<Barcode><PrinterJobID>1234</PrinterJobID></Barcode>", false, 1234, 0},
      {u"<Barcode><TimeoutMilliseconds>5000</TimeoutMilliseconds></Barcode>", false, 0, 0},
      {u"<Barcode><PrinterJobID>0</PrinterJobID><TimeoutMilliseconds>1</TimeoutMilliseconds></Barcode>", true, 0, 1},
  };
  for (const BarcodeCase& c : barcodes) {
    std::int32_t job = 0, timeout = 0;
    // Both elements are required, but a false result can still leave a value behind: without the
    // timeout, job already holds 1234. Without the job, the timeout is not read. A job number of 0
    // is accepted, so success hangs on the element being there, not on its value.
    EXPECT_EQ(ParseBarcodeReadRequest(c.document, job, timeout), c.ok);
    EXPECT_EQ(job, c.job);
    EXPECT_EQ(timeout, c.timeout);
  }
}

TEST(MonitorBidiReaders, WaitOutcomesAndStrictUtf8) {
  EXPECT_EQ(BidiWaitResult(0), 0u);
  EXPECT_EQ(BidiWaitResult(1), 0u);  // a pending message of the job: the document names it
  EXPECT_EQ(BidiWaitResult(2), ERROR_CANCELLED);
  EXPECT_EQ(BidiWaitResult(3), ERROR_TIMEOUT);

  std::string utf8;
  EXPECT_TRUE(BidiToUtf8(u"%B1234^\u00e9?", utf8));
  EXPECT_EQ(utf8, "%B1234^\xC3\xA9?");
  std::u16string lone(u"a");
  lone += static_cast<char16_t>(0xD800);
  EXPECT_FALSE(BidiToUtf8(lone, utf8));
}

TEST(MonitorBidiReaders, TheUserInterfacesReadFlagIsPerCall) {
  EXPECT_FALSE(CPrinterStateTracker::uiReadRequest());
  {
    // The scope needs a name: an unnamed temporary would be destroyed at the end of the statement
    // and the flag would be back to false before the next line.
    const CPrinterStateTracker::UiReadRequestScope ui(true);
    EXPECT_TRUE(CPrinterStateTracker::uiReadRequest());
    // Another call running beside it on the same port is not a user-interface read.
    bool other = true;
    // other starts as true, so a false can only come from the thread. The join makes sure the
    // thread has written it before it is read.
    std::thread([&] { other = CPrinterStateTracker::uiReadRequest(); }).join();
    EXPECT_FALSE(other);
    {
      const CPrinterStateTracker::UiReadRequestScope plain(false);
      EXPECT_FALSE(CPrinterStateTracker::uiReadRequest());
    }
    // Leaving the inner scope brings back the outer value of true, so the destructor restores what
    // it found instead of clearing the flag.
    EXPECT_TRUE(CPrinterStateTracker::uiReadRequest());
  }
  EXPECT_FALSE(CPrinterStateTracker::uiReadRequest());
}

}  // namespace
