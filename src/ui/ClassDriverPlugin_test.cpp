// The plug-in module as the class driver loads it for a queue of the shipped driver description:
// its devmode part in every devmode, the defaults by the printer's record, and the PrintTicket
// API's conversions and merges through its print-ticket provider.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UiPluginTest_testhelper.h"
#include "com/ComPtr.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "ui/PrivateDevMode.h"
#include "ui/PropertySheetHost.h"
#include "win32/WideText.h"
#include "xps/TicketStreams_testhelper.h"
#include "xps/prntvpt.h"

namespace {

constexpr char16_t kPluginQueue[] = u"Orvanta Plugin";
constexpr char16_t kDriver[] = u"Orvanta Plugin Driver";

// A queue of the shipped description (whose plug-in is this module) that the test monitor serves.
DWORD InstallPluginQueue(const std::u16string& queue, const std::u16string& port) {
  const std::string path = printdriver::test::DriverFile(printdriver::kDescriptionFileName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    // The inner block closes the stream, so the whole description is on disk before the driver and
    // the queue that use it are installed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << printdriver::test::ReadText(printdriver::test::ShippedDescriptionPath());
  }
  spooler::DriverRecord driver;
  // The driver is added once; a second queue, such as the one with the long name, finds the record
  // and shares it.
  if (spooler::SpoolerStore::GetDriver(kDriver, spooler::kDefaultEnvironment, driver) != ERROR_SUCCESS) {
    driver.name = kDriver;
    driver.dataFile = printdriver::kDescriptionFileName;
    driver.configFile = u"vlq07UI.dll";
    driver.monitor = uitest::kTestMonitor;
    if (DWORD e = spooler::SpoolerStore::AddDriver(driver)) return e;
  }
  spooler::FakeQueue fake{queue, port, kDriver};
  fake.portMonitor = u"Local Port";
  return spooler::InstallFakeQueue(fake);
}

// Gives each test an installed plug-in queue and its parsed description. The usual order is to set
// the printer's record, build a default devmode from it, change bytes or selections in that
// devmode, and then convert it or inspect it.
class ClassDriverPlugin : public uitest::MonitoredPrinterTest {
 protected:
  void SetUp() override {
    MonitoredPrinterTest::SetUp();
    ASSERT_EQ(InstallPluginQueue(kPluginQueue, u"C:\\Output\\plugin.prn"), 0u);
    // The description is looked up through the queue, so the queue has to be installed first.
    std::string error;
    ASSERT_EQ(printdriver::QueueDescription(kPluginQueue, description, error), ERROR_SUCCESS) << error;
  }
  // Starts from a fresh record, so fields other than these two go back to the defaults of
  // CPrinterInfo.
  static void SetRecord(int engine, int duplex) {
    CPrinterInfo record;
    record.PrintEngineType = engine;
    record.Duplex = duplex;
    uitest::SetPrinterRecord(record);
  }
  // Asks twice: with mode 0 the call returns the size needed, and with DM_OUT_BUFFER it fills a
  // buffer of that size. If no positive size comes back the result is empty, which callers test
  // for before they touch its bytes.
  static std::vector<BYTE> DefaultDevMode(const std::u16string& queue = kPluginQueue) {
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(queue.c_str(), &printer, nullptr));
    const LONG size = DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0);
    std::vector<BYTE> dm(size > 0 ? static_cast<std::size_t>(size) : 0);
    EXPECT_EQ(
        DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(dm.data()), nullptr, DM_OUT_BUFFER),
        IDOK);
    ClosePrinter(printer);
    return dm;
  }
  // Where the plug-in's part begins: after the first 220 bytes and the core driver's part, whose
  // size depends on the description. The part is the last one, so the devmode's full size is this
  // offset plus kPrivateDevModeSize.
  std::size_t PartOffset() const { return 220 + printdriver::CorePartSize(*description); }
  // Converts a devmode to the text of its job ticket. The devmode is taken by value because the
  // API wants a writable pointer. The hr tells the outcome of opening the provider or, once that
  // worked, of the conversion; the provider is closed in both outcomes of the conversion.
  static std::string ToTicket(const std::u16string& queue, std::vector<BYTE> dm, HRESULT& hr) {
    HPTPROVIDER provider = nullptr;
    hr = PTOpenProvider(queue.c_str(), 1, &provider);
    if (FAILED(hr)) return {};
    CComPtr<IStream> out = xpstest::Stream("");
    hr = PTConvertDevModeToPrintTicket(provider, static_cast<ULONG>(dm.size()), reinterpret_cast<PDEVMODEW>(dm.data()),
                                       kPTJobScope, out);
    PTCloseProvider(provider);
    return xpstest::Text(out);
  }

  std::shared_ptr<const printdriver::DriverDescription> description;
};

TEST_F(ClassDriverPlugin, DevModesCarryThePartAndTheDuplexOfThePrinter) {
  for (const uitest::DuplexCase c : uitest::kDuplexCases) {
    SCOPED_TRACE(testing::Message() << "duplex module " << c.duplex);
    SetRecord(0, c.duplex);
    const std::vector<BYTE> dm = DefaultDevMode();
    // Fatal, because the copies below read at fixed offsets and would run past a shorter buffer.
    ASSERT_EQ(dm.size(), PartOffset() + kPrivateDevModeSize);
    DEVMODEW p{};
    std::memcpy(&p, dm.data(), sizeof p);
    EXPECT_EQ(p.dmDuplex, c.dmDuplex);
    OEM_DMEXTRAHEADER header{};
    // Copied out rather than cast, since the part's offset in the byte buffer need not be aligned
    // for the header.
    std::memcpy(&header, dm.data() + PartOffset(), sizeof header);
    EXPECT_EQ(header.dwSize, kPrivateDevModeSize);
    EXPECT_EQ(header.dwSignature, kPrivateDevModeSignature);
    EXPECT_EQ(header.dwVersion, kPrivateDevModeVersion);
  }
}

TEST_F(ClassDriverPlugin, TicketsCarryTheColourSettingsAndTheEnginesCard) {
  struct Case {
    int engine;
    LONG paperSize;  // the devmode's card: 0 the standard one, 1 the retransfer one
    const char* card;
  };
  // A standard printer always gets its card; a retransfer printer keeps the card its ticket names.
  const Case cases[] = {{0, 1, "ns0000:ID1"}, {0, 0, "ns0000:ID1"}, {1, 1, "ns0000:ID2"}, {1, 0, "ns0000:ID1"}};
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << "engine " << c.engine << ", card " << c.paperSize);
    SetRecord(c.engine, 0);
    std::vector<BYTE> dm = DefaultDevMode();
    ASSERT_FALSE(dm.empty());
    // Sets the card in the devmode whatever the engine is, so the case of engine 0 with card 1
    // shows the ticket being corrected to ID1.
    printdriver::SetSelection(*description, dm, description->IndexOf("PaperSize"), c.paperSize);
    // Brightness 5 in the plug-in's part (at offset 24).
    const LONG brightness = 5;
    std::memcpy(dm.data() + PartOffset() + 24, &brightness, sizeof brightness);
    HRESULT hr = E_FAIL;
    const std::string ticket = ToTicket(kPluginQueue, dm, hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_NE(ticket.find(c.card), std::string::npos) << ticket;
    EXPECT_NE(ticket.find("ns0000:JobColorAdjustmentBrightness\"><psf:Option name=\"ns0000:5\""), std::string::npos)
        << ticket;

    // The provider's ticket validates through the class driver as it is.
    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(PTOpenProvider(kPluginQueue, 1, &provider), S_OK);
    CComPtr<IStream> merged = xpstest::Stream("");
    BSTR message = nullptr;
    // The expected value is the print-ticket API's "no conflict" result. It is a success code
    // other than S_OK, and a ticket that had to be changed gets another success code, so a
    // SUCCEEDED check would not tell the two apart.
    EXPECT_EQ(PTMergeAndValidatePrintTicket(provider, xpstest::Stream(ticket), xpstest::Stream(ticket), kPTJobScope,
                                            merged, &message),
              static_cast<HRESULT>(0x40001));
    // The caller owns the message; SysFreeString accepts null, so it needs no test when none was
    // given.
    SysFreeString(message);
    PTCloseProvider(provider);
  }
}

TEST_F(ClassDriverPlugin, ALongQueueNameAndAnUnansweringPrinterStillConvert) {
  // The device name inside a DEVMODEW has room for 32 characters with its terminator, so these 40
  // cannot fit. ID2 in the ticket shows that the record of this very printer was still found.
  const std::u16string longQueue = u"An Orvanta Queue Whose Name Is 40 Chars.";
  ASSERT_EQ(longQueue.size(), 40u);
  ASSERT_EQ(InstallPluginQueue(longQueue, u"C:\\Output\\long.prn"), 0u);
  // A retransfer printer keeps the retransfer card of the devmode; the standard record would not.
  SetRecord(1, 0);
  auto retransferCard = [&](const std::u16string& queue) {
    std::vector<BYTE> dm = DefaultDevMode(queue);
    if (!dm.empty()) printdriver::SetSelection(*description, dm, description->IndexOf("PaperSize"), 1);
    return dm;
  };
  HRESULT hr = E_FAIL;
  std::string ticket = ToTicket(longQueue, retransferCard(longQueue), hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(ticket.find("ns0000:ID2"), std::string::npos) << ticket;

  // The monitor gives no answer: the record keeps its defaults, the standard card.
  const std::u16string key = spooler::MonitorKeyPath(uitest::kTestMonitor);
  const DWORD failure = ERROR_GEN_FAILURE;
  const std::u16string name = std::u16string(u"AnswerResult") + uitest::kStatusPath;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &failure, sizeof failure);
  const std::u16string answer = std::u16string(u"Answer") + uitest::kStatusPath;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), answer.c_str(), REG_SZ, u"", 2);
  ticket = ToTicket(kPluginQueue, retransferCard(kPluginQueue), hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(ticket.find("ns0000:ID1"), std::string::npos) << ticket;
}

// The row of "Advanced" whose label is the text, or -1.
int AdvancedRow(ui::PropertySheetHost& h, const std::u16string& label) {
  // Row n has its label in control 2000 + n, and hidden rows do not count. A label beyond row 63
  // would also give -1, so tests that expect a row to be absent depend on the page staying within
  // 64 rows.
  for (int row = 0; row < 64; ++row)
    if (h.Visible(2000 + row) && h.Text(2000 + row) == label) return row;
  return -1;
}

TEST_F(ClassDriverPlugin, TheDocumentSheetShowsThePluginsPagesAndKeepsTheirSettings) {
  SetRecord(0, 0);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(kPluginQueue, &printer, nullptr));
  const LONG size = DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0);
  std::vector<BYTE> out(static_cast<std::size_t>(size), 0);
  std::vector<std::u16string> titles;
  int orientation = -1, halftone = -1, brightness = -1;
  // The callback plays the user while DocumentPropertiesW is still running, so it just gathers
  // values and the checks follow the call. The rows of "Advanced" are looked up before another
  // page is shown, as AdvancedRow counts visible controls.
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    for (int page = 0; page < h.PageCount(); ++page) titles.push_back(h.PageTitle(page));
    orientation = AdvancedRow(h, u"Orientation");
    halftone = AdvancedRow(h, u"Halftoning");
    brightness = AdvancedRow(h, u"Brightness");
    for (int page = 0; page < h.PageCount(); ++page)
      if (h.PageTitle(page) == u"Color Adjustment") {
        h.Show(page);
        h.Type(1159, u"5");
      }
    // Closing with OK makes the call return IDOK and write the typed brightness to the output
    // buffer; Cancel would drop it.
    h.Ok();
  });
  // DM_IN_PROMPT brings up the sheet, and DM_OUT_BUFFER has the edited devmode written to the
  // buffer.
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(out.data()), nullptr,
                                DM_IN_PROMPT | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(titles, (std::vector<std::u16string>{u"Advanced", u"Print Area", u"Color Adjustment", u"About"}));
  // "Advanced" keeps what the plug-in's pages do not show.
  EXPECT_GE(orientation, 0);
  EXPECT_EQ(halftone, -1);
  EXPECT_EQ(brightness, -1);
  LONG stored = 0;
  // Reads the brightness at the same offset within the part as the ticket test writes it, so the 5
  // typed on the page must arrive there as a number.
  std::memcpy(&stored, out.data() + PartOffset() + 24, sizeof stored);
  EXPECT_EQ(stored, 5);
  ClosePrinter(printer);
}

// The titles of the sheet's pages as the sheet shows them (cancelled).
std::vector<std::u16string> SheetTitles(HANDLE printer, bool device) {
  std::vector<std::u16string> titles;
  // The host must be alive when the sheet opens, since its callback closes the sheet again; it is
  // therefore made before either call.
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    for (int page = 0; page < h.PageCount(); ++page) titles.push_back(h.PageTitle(page));
    h.Cancel();
  });
  if (device) {
    PrinterProperties(nullptr, printer);
  } else {
    PrintingPreferences(nullptr, printer);
  }
  return titles;
}

std::string Joined(const std::vector<std::u16string>& titles) {
  std::string text;
  // The separator is left out while the text is still empty, so two titles give "Advanced, About"
  // without a leading comma.
  for (const std::u16string& t : titles) text += (text.empty() ? "" : ", ") + win32::Utf16ToUtf8(t);
  return text;
}

TEST_F(ClassDriverPlugin, EachPrinterKindGetsItsPages) {
  struct Case {
    const char* what;
    int engine, printHead, l1, hopper;
    const char* document;
    const char* device;
  };
  // Both printers have a print head, but only engine 0 gets "Print Mode". The second one's
  // laminator adds "Lamination" to the document sheet, and its hopper detection puts "Hopper
  // Status" second on the device sheet.
  const Case cases[] = {
      {"direct to card with a print head", 0, 1, 0, 0, "Advanced, Print Area, Color Adjustment, Print Mode, About",
       "Printer Status, Card Counts, Supplies, Administration, About"},
      // The retransfer printer's print-area page has the same title; no print-mode page.
      {"retransfer with a laminator and hoppers", 1, 1, 1, 1,
       "Advanced, Print Area, Color Adjustment, Lamination, About",
       "Printer Status, Hopper Status, Card Counts, Supplies, Administration, About"},
  };
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  // One handle serves both cases while the record changes between them, so the pages have to
  // follow the record at the time a sheet opens, not at the time the printer was opened.
  ASSERT_TRUE(OpenPrinterW(kPluginQueue, &printer, &admin));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case keeps one printer's options from leaking into the next.
    CPrinterInfo record;
    record.PrintEngineType = c.engine;
    record.PrintHead = c.printHead;
    record.L1Laminate = c.l1;
    record.HopperAutoDetect = c.hopper;
    uitest::SetPrinterRecord(record);
    EXPECT_EQ(Joined(SheetTitles(printer, false)), c.document);
    EXPECT_EQ(Joined(SheetTitles(printer, true)), c.device);
  }
  ClosePrinter(printer);
}

}  // namespace
