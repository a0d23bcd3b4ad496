// The printer's options for a job: records in the bag, and a queue of the spooler store whose
// printer the test language monitor answers for through the spooler running in this process.
#include "filters/common/PrinterSupplyAndOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "com/ComBase.h"
#include "common/status/PrinterInfo.h"
#include "filters/common/FilterConfigFiles.h"
#include "filters/common/JobCleanupList.h"
#include "spooler/FakeSpooler.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerService.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/Token.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

namespace {

// SetUpTestSuite registers the monitor under this name, and SetMonitorValue derives from it the
// registry key that holds the prepared answers. Both have to use the same text, or the answers
// land where the monitor does not read them.
constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kQueue[] = u"Card Printer";
// The path is part of the registry value names that SetAnswer writes. StatusRequests looks for the
// same text in the log, so a change here has to be made there too.
constexpr char16_t kStatusPath[] = u"\\Printer.PrinterStatus:Read";
constexpr char16_t kHopperPath[] = u"\\Printer.InputHopper:Get";

// Writes a string when text is given and a number otherwise; number is ignored in the first case.
// RegSetKeyValueW creates the key if it is missing. The length counts the terminator, as REG_SZ
// expects: "r1" is stored as (2 + 1) * 2 = 6 bytes.
void SetMonitorValue(const std::u16string& name, const std::u16string* text, DWORD number) {
  std::u16string key = spooler::MonitorKeyPath(kMonitor);
  if (text)
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, text->c_str(),
                    static_cast<DWORD>((text->size() + 1) * sizeof(char16_t)));
  else
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &number, sizeof number);
}
// Prepares the reply and the result code for one request path. Both values are rewritten on each
// call, so a failure code left by an earlier call returns to 0 unless the caller passes one. The
// backslash in the path belongs to the value name and opens no subkey.
void SetAnswer(const std::u16string& path, const std::u16string& text, DWORD result = 0) {
  SetMonitorValue(u"Answer" + path, &text, 0);
  SetMonitorValue(u"AnswerResult" + path, nullptr, result);
}

// Counts the status requests by the lines of the monitor's log. The log is not emptied between
// tests, so a count means something only as a difference: take it before the step and compare
// afterwards. A log that cannot be opened counts as 0.
std::size_t StatusRequests() {
  std::ifstream in(win32::MachineFolder("testmonitor") + "/calls.log");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("\\Printer.PrinterStatus:Read") != std::string::npos) ++n;
  return n;
}

// A printer-information document: a 300-dpi direct-to-card printer with a laminator, unless the
// caller changes the record.
std::u16string Document(void (*edit)(CPrinterInfo&) = nullptr) {
  CPrinterInfo info;
  info.PrinterStatus = 2;
  info.PrintEngineType = 0;
  // The same code as the decimal 16842753 in the INI text of QueuesThatPrintToFiles.
  info.PrintRibbonType = 0x1010001;
  info.Color300x300 = 1;
  info.Monochrome300x300 = 1;
  info.L1Laminate = 1;
  info.Magstripe = u"MagstripeISO";
  // The caller's edit runs after the defaults, so it can also switch one off, such as Color300x300
  // = 0.
  if (edit) edit(info);
  CComBSTR text = info.WriteXml();
  // A null m_str must not reach the u16string constructor, so it becomes an empty document.
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

// Shares four queues, the monitor and the running spooler among the tests, and gives each test its
// own COM apartment, bag and handles. Registry values and printer data outlive a test, so a test
// that needs a certain answer sets it itself.
class PrinterSupplyAndOptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    spooler::FakeQueue card{kQueue, u"C:\\Output\\card.prn", u"Orvanta Test"};
    card.portMonitor = u"Local Port";
    card.languageMonitor = kMonitor;
    ASSERT_EQ(spooler::InstallFakeQueue(card), 0u);
    // No language monitor is named for this queue, so a status or hopper question about it has
    // nobody to answer it.
    spooler::FakeQueue plain{u"Plain Printer", u"C:\\Output\\plain.prn", u"Plain Driver"};
    plain.portMonitor = u"Local Port";
    ASSERT_EQ(spooler::InstallFakeQueue(plain), 0u);
    spooler::FakeQueue nul{u"Nul Printer", u"nul:", u"Orvanta Test"};
    nul.portMonitor = u"Local Port";
    ASSERT_EQ(spooler::InstallFakeQueue(nul), 0u);
    // A connection's queue, named with a "{": the printer is asked under its UNC name.
    spooler::FakeQueue connection{u"Cards {A1}", u"C:\\Output\\conn.prn", u"Plain Driver"};
    connection.portMonitor = u"Local Port";
    ASSERT_EQ(spooler::InstallFakeQueue(connection), 0u);
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(u"Cards {A1}", &h, &defaults));
    const std::u16string unc = kQueue;  // the spooler binds a queue's own name as its UNC name
    // The size leaves out the terminator: "Card Printer" has 12 characters and is stored as 24
    // bytes. Whoever reads the value has to take its end from the size.
    EXPECT_EQ(SetPrinterDataExW(h, u"dsspooler", u"UNCName", REG_SZ, reinterpret_cast<const BYTE*>(unc.data()),
                                static_cast<DWORD>(unc.size() * sizeof(char16_t))),
              ERROR_SUCCESS)
        << "stored without a terminator";
    ClosePrinter(h);
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
  }
  static void TearDownTestSuite() { spooler::SpoolerService::Stop(); }

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Puts back the plain answer with result 0, since the previous test may have left an edited or
    // failing one in the registry.
    SetAnswer(kStatusPath, Document());
    // An INI file from an earlier test would otherwise be found as a fallback source.
    std::filesystem::remove(win32::MapPath(GetDriverIniPath(DriverIni_PrinterSettings)));
  }
  void TearDown() override {
    // The bag goes first, because it holds the printer and token handles by reference and owns
    // neither. It also has to be released before CoUninitialize.
    bag.Release();
    if (printer) ClosePrinter(printer);
    if (token) CloseHandle(token);
    CoUninitialize();
  }

  // The bag the pipeline host gives a filter of job 12 on the queue.
  IPrintPipelinePropertyBag* Bag(const std::u16string& queue = kQueue) {
    // Attach takes over the new reference and drops the previous bag, so a second call in the same
    // test starts without the records stored so far.
    bag.Attach(xps::CreatePropertyBag());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 12;
    bag->AddProperty(u"PrintJobId", &v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(queue.c_str());
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    // A name that cannot be opened as a printer gives a bag without PrinterHandle. The tests with
    // file names rely on Bag working for such names too.
    if (OpenPrinterW(queue.c_str(), &printer, nullptr)) {
      // VT_BYREF carries the bare handle. VariantClear frees nothing behind it, so the handle
      // stays the fixture's to close.
      v.vt = VT_BYREF;
      v.byref = printer;
      bag->AddProperty(u"PrinterHandle", &v);
    }
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token)) {
      v.vt = VT_BYREF;
      v.byref = token;
      bag->AddProperty(u"UserSecurityToken", &v);
    }
    // The caller gets a borrowed pointer; the fixture's member keeps the bag alive until TearDown
    // or the next call.
    return bag;
  }

  // Replaces the whole file, since ofstream truncates by default. The folder may not exist yet and
  // has to be made first, or the open would fail without a word.
  void WriteIni(const std::string& text) {
    const std::string path = win32::MapPath(GetDriverIniPath(DriverIni_PrinterSettings));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }

  // Stores a document as the queue's published printer data, terminator included. Publish(u"")
  // does not delete the value: it leaves a lone terminator of 2 bytes, which the tests use as
  // "nothing published". Writing printer data needs administrative access, hence the defaults
  // passed to OpenPrinterW.
  void Publish(const std::u16string& document) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(kQueue, &h, &defaults));
    EXPECT_EQ(SetPrinterDataExW(h, u"PrinterDriverData", u"PrintOptionsToRenderJobs", REG_SZ,
                                reinterpret_cast<const BYTE*>(document.c_str()),
                                static_cast<DWORD>((document.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    ClosePrinter(h);
  }

  // Kept by the fixture so that a test can build a second PrinterSupplyAndOptions on the same bag,
  // the way a later filter of the job would meet the records.
  CComPtr<IPrintPipelinePropertyBag> bag;
  HANDLE printer = nullptr;
  HANDLE token = nullptr;
};

// Fixes the spelling and order of the record keys. Three resolution keys pad the job number to
// eight digits, as in bestcolor00000012, while the others append it as it is, as in ribbontype12.
// The array position is the option's number, so a reordered option breaks this test.
TEST_F(PrinterSupplyAndOptionsTest, KeysAndTheStoredList) {
  PrinterSupplyAndOptions options(Bag());
  const char16_t* keys[] = {u"ribbontype12",
                            u"bestcolor00000012",
                            u"bestmono00000012",
                            u"bestshortedge00000012",
                            u"secondaryMagstripeOption12",
                            u"magstripeReader12",
                            u"laminatorOption12",
                            u"LaminatorImpresserEscape12",
                            u"InRewriteMode12",
                            u"HasRewriteOption12",
                            u"PrintEngine12",
                            u"EmbosserTopping12",
                            u"ImpresserEscape12",
                            u"EnhancedDTCSupport12",
                            u"UVCurableRibbon12",
                            u"threeInputThreeOutputHopperOption12",
                            u"DTCPrinter600DPI12",
                            u"PrintedToFile12"};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(options.MakeOptionKey(i), keys[i]);
  // The first number past the 18 options gives an empty key.
  EXPECT_EQ(options.MakeOptionKey(18), u"");
  options.StoreOptions();
  auto listed = SplitCleanupList(ReadCleanupList(bag, 12));
  EXPECT_EQ(listed.size(), 18u);
  // The 600-dpi key is listed twice, so the 18 entries hold at most 17 different keys. The
  // expected size has to be read together with this count.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), u"DTCPrinter600DPI12"), 2);
  // A new object reports -1 for the resolutions until something fills them. The 70 characters are
  // two whole entries of 26 and 31 and the first 13 of the third.
  EXPECT_EQ(options.DumpOptions().substr(0, 70),
            u"_BestColorLongEdgeDpi: -1;_BestMonochromeLongEdgeDpi: -1;_BestShortEdg");
  // Another job's records are never read.
  PrinterSupplyAndOptions other(bag);
  // The job number is part of each key, so with 13 the lookup misses the records that were just
  // stored for job 12.
  other._jobID = 13;
  EXPECT_FALSE(other.GetJobOptionValue(Option_PrintEngine));
}

// Every record present: the printer is not asked, also when the hopper and 600-dpi records are
// false, and a 300-dpi printer stays one.
TEST_F(PrinterSupplyAndOptionsTest, RecordsAnswerWithoutThePrinter) {
  PrinterSupplyAndOptions writer(Bag());
  writer._BestColorLongEdgeDpi = writer._BestMonochromeLongEdgeDpi = writer._BestShortEdgeDpi = 300;
  // The laminator option is a sum of station bits: 2 for the first station, 4 for the second. A 4
  // therefore has to come back below as station 1 false and station 2 true.
  writer._laminatorOption = 4;
  writer._impresserOption = writer._laminatorImpresserOption = writer._embosserToppingOption = 1;
  writer._magstripeReaderType = 2;
  writer._secondaryMagstripeOption = 0;
  writer._printEngine = 1;
  writer._ribbonTypeCode = 0x2020002;
  writer._UVCurableRibbon = true;
  writer.StoreOptions();
  const std::size_t before = StatusRequests();

  PrinterSupplyAndOptions reader(bag);
  PrinterOptionsSummary s = reader.GatherPrinterSupplyAndOptions();
  // Counts the presence of records, not their values: the 600-dpi and hopper records are false
  // here, and reading false as "missing" would cause a request.
  EXPECT_EQ(StatusRequests(), before) << "the printer was asked";
  EXPECT_EQ(s.bestColorLongEdgeDpi, 300);
  EXPECT_EQ(s.bestShortEdgeDpi, 300);
  EXPECT_FALSE(s.dtcPrinter600Dpi);
  EXPECT_FALSE(s.threeInputThreeOutputHopper);
  EXPECT_FALSE(s.laminatorStation1);
  EXPECT_TRUE(s.laminatorStation2);
  EXPECT_TRUE(s.impresser && s.laminatorImpresser && s.embosserTopping && s.uvCurableRibbon);
  EXPECT_EQ(s.magstripeReaderType, 2);
  EXPECT_TRUE(s.noSecondaryJisEncoder);
  EXPECT_EQ(s.printEngine, 1);
  EXPECT_EQ(s.ribbonTypeCode, 0x2020002u);
  // Nothing learnt of the panels: 300 each, no cloaking.
  EXPECT_EQ(s.topcoatX + s.topcoatY + s.fluorescentX + s.fluorescentY + s.lusterX + s.lusterY, 1800);
  EXPECT_FALSE(s.cloaking);
  EXPECT_EQ(reader.GetPrintEngine(), 1);
  EXPECT_FALSE(reader.IsInRewriteMode());

  // A rewrite-mode record makes the ribbon code come from the bag again.
  writer.SetInRewriteMode(true);
  writer._ribbonTypeCode = 0x3030003;
  // Stores the one changed record. The object built next gets a different code in its member, so
  // the value returned shows which source won.
  writer.StoreOption(writer.MakeOptionKey(Option_RibbonType), writer._ribbonTypeCode);
  PrinterSupplyAndOptions rewriting(bag);
  EXPECT_TRUE(rewriting.IsInRewriteMode());
  rewriting._ribbonTypeCode = 0x1010001;
  // In rewrite mode the record 0x3030003 wins over the member's 0x1010001, still without a
  // question to the printer.
  EXPECT_EQ(rewriting.GetRibbonTypeCode(), 0x3030003u);
  EXPECT_EQ(StatusRequests(), before);
}

// No records: one question to the printer, whose answer every later filter reads from the bag.
TEST_F(PrinterSupplyAndOptionsTest, MissingRecordsAskThePrinter) {
  SetAnswer(kStatusPath, Document([](CPrinterInfo& i) {
              i.Color600x600 = 1;
              i.Monochrome300x1200 = 1;
              i.Topcoat600x600 = 1;
              i.ThreeInputThreeOutputHopper = 1;
              i.Cloaking = 1;
            }));
  const std::size_t before = StatusRequests();
  PrinterSupplyAndOptions first(Bag());
  PrinterOptionsSummary s = first.GatherPrinterSupplyAndOptions();
  EXPECT_EQ(StatusRequests(), before + 1);
  EXPECT_EQ(s.bestColorLongEdgeDpi, 600);
  // The printer offers 300x300 and 300x1200 in monochrome, and the larger long edge is taken.
  // 300x1200 alone would leave the short edge at 300, as the case "mono 1200" shows; the 600 below
  // comes from the 600x600 modes.
  EXPECT_EQ(s.bestMonochromeLongEdgeDpi, 1200);
  EXPECT_EQ(s.bestShortEdgeDpi, 600);
  EXPECT_TRUE(s.dtcPrinter600Dpi);
  EXPECT_TRUE(s.threeInputThreeOutputHopper);
  EXPECT_TRUE(s.laminatorStation1);
  EXPECT_TRUE(s.cloaking);
  EXPECT_EQ(s.topcoatX, 600);
  EXPECT_EQ(s.fluorescentX, 300) << "a panel without a resolution: 300 when the short edge was unknown";
  EXPECT_EQ(s.magstripeReaderType, 1);
  PrinterOptionsSummary again = PrinterSupplyAndOptions(bag).GatherPrinterSupplyAndOptions();
  // The second object finds what the first one stored in the bag, so the count stays at one
  // request.
  EXPECT_EQ(StatusRequests(), before + 1);
  EXPECT_EQ(again.bestMonochromeLongEdgeDpi, 1200);

  // Resolutions only: without the short-edge record only the three resolutions are refreshed.
  bag->DeleteProperty(u"bestshortedge00000012");
  PrinterSupplyAndOptions refresh(bag);
  refresh._laminatorOption = 0;
  EXPECT_EQ(refresh.GatherPrinterSupplyAndOptions().bestShortEdgeDpi, 600);
  EXPECT_EQ(StatusRequests(), before + 2);

  // The print engine: a missing record is refreshed.
  bag->DeleteProperty(u"PrintEngine12");
  // The expected 0 is the PrintEngineType of the document, fetched by a third request because the
  // record was deleted.
  EXPECT_EQ(PrinterSupplyAndOptions(bag).GetPrintEngine(), 0);
  EXPECT_EQ(StatusRequests(), before + 3);
}

// The printer cannot answer: the published printer data, then the INI file, then the defaults.
TEST_F(PrinterSupplyAndOptionsTest, FallbacksWhenThePrinterDoesNotAnswer) {
  // The answer carries a usable document together with an error code. UVCurableRibbon is set only
  // in the published one, so it shows below that the text of a failed answer was not used.
  SetAnswer(kStatusPath, Document([](CPrinterInfo& i) { i.PrintEngineType = 1; }), ERROR_GEN_FAILURE);
  Publish(Document([](CPrinterInfo& i) {
    i.PrintEngineType = 1;
    i.Color300x300 = 0;
    i.UVCurableRibbon = 1;
  }));
  PrinterSupplyAndOptions published(Bag());
  published.QueryPrinterStatus(kQueue, false);
  EXPECT_EQ(published._printEngine, 1);
  // Engine type 1 without the 300x300 colour mode gives 600.
  EXPECT_EQ(published._BestColorLongEdgeDpi, 600);
  EXPECT_TRUE(published._UVCurableRibbon);
  EXPECT_EQ(ReadCleanupList(bag, 12), u"") << "the query itself stores nothing";

  // An answer whose number element is no number is no source either.
  SetAnswer(kStatusPath,
            u"<PrinterInfo><PrinterStatus>2</PrinterStatus><PrintEngineType>x</PrintEngineType></PrinterInfo>");
  // The result code is 0 this time, so the document itself has to be rejected. The engine type 1
  // then comes from the printer data published above.
  PrinterSupplyAndOptions badAnswer(Bag());
  badAnswer.QueryPrinterStatus(kQueue, false);
  EXPECT_EQ(badAnswer._printEngine, 1);

  // Nothing published: the INI file's section of the queue; PrintedToFile stored.
  Publish(u"");
  // Both sections have a RibbonCode, and 33620225 rather than 1 shows that the section named after
  // the queue is preferred. DTCPrinter600DPI=1 accounts for the short edge of 600.
  WriteIni("[Orvanta]\nRibbonCode=1\n[Card Printer]\nRibbonCode=33620225\nPrintEngine=0\nDTCPrinter600DPI=1\n");
  PrinterSupplyAndOptions ini(Bag());
  ini.RefreshOptions();
  EXPECT_EQ(ini._ribbonTypeCode, 33620225u);
  EXPECT_EQ(ini._BestShortEdgeDpi, 600);
  EXPECT_TRUE(ini.GetJobOptionValue(Option_PrintedToFile));

  // No INI file: the defaults.
  std::filesystem::remove(win32::MapPath(GetDriverIniPath(DriverIni_PrinterSettings)));
  PrinterSupplyAndOptions defaults(Bag());
  defaults.QueryPrinterStatus(kQueue, false);
  // Three resolutions of 300 each make 900.
  EXPECT_EQ(defaults._BestColorLongEdgeDpi + defaults._BestMonochromeLongEdgeDpi + defaults._BestShortEdgeDpi, 900);
  EXPECT_EQ(defaults._printEngine, 0);
  EXPECT_EQ(defaults._ribbonTypeCode, 0x1010001u);
  EXPECT_EQ(defaults._laminatorOption + defaults._magstripeReaderType + defaults._impresserOption, 0);
  EXPECT_FALSE(defaults._DTCPrinter600DPI);

  // A queue no monitor serves goes the same way.
  PrinterSupplyAndOptions plain(Bag(u"Plain Printer"));
  plain.QueryPrinterStatus(u"Plain Printer", false);
  EXPECT_EQ(plain._ribbonTypeCode, 0x1010001u);
}

// The queue "Cards {A1}" has no language monitor of its own. A counted request therefore means
// that the question went to "Card Printer", the name stored as its UNC name.
TEST_F(PrinterSupplyAndOptionsTest, AConnectionIsAskedUnderItsUncName) {
  SetAnswer(kStatusPath, Document([](CPrinterInfo& i) { i.PrintEngineType = 1; }));
  PrinterSupplyAndOptions options(Bag(u"Cards {A1}"));
  EXPECT_EQ(options.GetPrinterUncName(), kQueue);
  const std::size_t before = StatusRequests();
  options.QueryPrinterStatus(u"Cards {A1}", false);
  EXPECT_EQ(StatusRequests(), before + 1);
  EXPECT_EQ(options._printEngine, 1);
}

// A name such as "  Cards on FILE:  " leads to the section [Cards], without the outer blanks and
// the " on FILE:" part. A path to an .xps file finds no section of its own here and falls to
// [Orvanta]. The engine types 1 and 0 tell the two apart.
TEST_F(PrinterSupplyAndOptionsTest, QueuesThatPrintToFiles) {
  WriteIni("[Cards]\nRibbonCode=16842753\nPrintEngine=1\n[Orvanta]\nPrintEngine=0\n");
  PrinterSupplyAndOptions onFile(Bag(u"  Cards on FILE:  "));
  EXPECT_TRUE(onFile.IsPrintToFile());
  onFile.QueryPrinterStatus(u"  Cards on FILE:  ", false);
  EXPECT_EQ(onFile._printEngine, 1);
  EXPECT_EQ(onFile._BestColorLongEdgeDpi, 600);
  // The records are stored although the second argument is false, unlike the query on an ordinary
  // queue in the fallback test.
  EXPECT_TRUE(onFile.GetJobOptionValue(Option_PrintedToFile));
  EXPECT_TRUE(onFile.GetJobOptionValue(Option_RibbonType)) << "every option stored";

  PrinterSupplyAndOptions xps(Bag(u"C:\\Cards\\a.xps"));
  EXPECT_TRUE(xps.IsPrintToFile());
  xps.QueryPrinterStatus(u"C:\\Cards\\a.xps", false);
  EXPECT_EQ(xps._printEngine, 0) << "the section Orvanta";
  EXPECT_FALSE(PrinterSupplyAndOptions(Bag()).IsPrintToFile());
}

TEST_F(PrinterSupplyAndOptionsTest, PrinterInformationDocuments) {
  PrinterSupplyAndOptions options(Bag());
  // Each row edits the standard document and lists what must result. The laminator column adds 2
  // and 4 for the two stations, so both give 6. For the reader, ISO gives 1, JIS with the
  // secondary option 3, and None stays 0 even when that option is set.
  struct Case {
    const char* what;
    void (*edit)(CPrinterInfo&);
    LONG color, mono, shortEdge, laminator, reader;
  } cases[] = {
      {"retransfer without 300x300",
       [](CPrinterInfo& i) {
         i.PrintEngineType = 1;
         i.Color300x300 = 0;
       },
       600, 600, 600, 2, 1},
      {"mono 1200",
       [](CPrinterInfo& i) {
         i.Monochrome300x1200 = 1;
         i.Monochrome600x600 = 0;
       },
       300, 1200, 300, 2, 1},
      {"two laminators", [](CPrinterInfo& i) { i.L2Laminate = 1; }, 300, 300, 300, 6, 1},
      {"JIS with secondary",
       [](CPrinterInfo& i) {
         i.Magstripe = u"MagStripeJIS";
         i.OptionSecondaryMagstripeJIS = 1;
       },
       300, 300, 300, 2, 3},
      {"none with secondary",
       [](CPrinterInfo& i) {
         i.Magstripe = u"None";
         i.OptionSecondaryMagstripeJIS = 1;
       },
       300, 300, 300, 2, 0},
  };
  for (const Case& c : cases) {
    // One object takes all the documents in turn, so each must overwrite what the last one left:
    // the laminator value 6 of the third row has to drop back to 2 in the fourth.
    ASSERT_TRUE(options.ApplyPrinterInfo(Document(c.edit))) << c.what;
    EXPECT_EQ(options._BestColorLongEdgeDpi, c.color) << c.what;
    EXPECT_EQ(options._BestMonochromeLongEdgeDpi, c.mono) << c.what;
    EXPECT_EQ(options._BestShortEdgeDpi, c.shortEdge) << c.what;
    EXPECT_EQ(options._laminatorOption, c.laminator) << c.what;
    EXPECT_EQ(options._magstripeReaderType, c.reader) << c.what;
  }
  // Text that is no document is refused, and the reader type is still the 0 of the last row.
  EXPECT_FALSE(options.ApplyPrinterInfo(u"no document"));
  EXPECT_EQ(options._magstripeReaderType, 0);
}

TEST_F(PrinterSupplyAndOptionsTest, InputHopperQueries) {
  struct Case {
    const char16_t* reply;
    SHORT hopper;
  } cases[] = {{u"r1", 0}, {u"Exception", 0}, {u"2", 2}, {u"Hopper2", 1}, {u"", 1}};
  for (const Case& c : cases) {
    SetAnswer(kHopperPath, c.reply);
    EXPECT_EQ(QueryInputHopper(kQueue), c.hopper) << win32::Utf16ToUtf8(c.reply);
  }
  // The reply 3 would be a number, but the error code overrules it and the default 1 comes back.
  SetAnswer(kHopperPath, u"3", ERROR_GEN_FAILURE);
  EXPECT_EQ(QueryInputHopper(kQueue), 1);
  EXPECT_EQ(QueryInputHopper(u"Nul Printer"), 1);
  EXPECT_EQ(QueryInputHopper(u"Plain Printer"), 1);
}

}  // namespace
