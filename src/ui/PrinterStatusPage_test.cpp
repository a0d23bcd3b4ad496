// The printer status page in a sheet, against the test language monitor's answers: the kinds of
// status, the information list, the port text, the buttons and their actions.
#include "ui/PrinterStatusPage.h"

#include <mutex>
#include "ui/DevicePages_testhelper.h"

#include "com/ComBase.h"
#include "imaging/FontFiles.h"
#include "imaging/UserImages.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "win32/WideText.h"

namespace status_page_test {

using namespace devicepages;

// Key of the options query in the test monitor. Answer() files the printer's answer under it, and
// a monitor log entry ends with such a key.
constexpr char16_t kOptions[] = u"\\Printer.PrinterOptionsUI:Read";
constexpr char16_t kOptions3[] = u"\\Printer.PrinterOptions3:Read";
constexpr char16_t kLog[] = u"\\Printer.ActivityLog:Get";
// The candidates ShownIcon compares the status control's icon with. An icon a test expects has to
// be in this list, so a new status icon must be added here as well.
const std::initializer_list<int> kStatusIcons = {172, 175, 160, 171, 170, 185};

CPrinterInfo ReadyPrinter() {
  CPrinterInfo info;
  info.PrinterStatus = 2;
  info.PortType = 2;
  info.SetPortAddressText(u"127.0.0.1");
  info.PrinterModel = u"CR-805";
  info.PrinterSerialNumber = u"SN0042";
  info.FirmwareNumber = u"D3.17.4";
  info.ConnectionProtocol = 2;
  info.PrintHead = 1;
  info.MultiHopperVersion = u"Not Detected";
  return info;
}

// A ready printer with every option of the information list.
CPrinterInfo EveryOption() {
  // Starting from the ready printer keeps its status, port, model and serial number, so the first
  // lines of the list are the same in both.
  CPrinterInfo i = ReadyPrinter();
  // The main stripe option and the secondary JIS flag share one line of the list, "JIS, JIS".
  i.Magstripe = u"MagStripeJIS";
  i.OptionSecondaryMagstripeJIS = 1;
  i.Smartcard = u"Installed";
  i.OptionPrinterBarcodeReader = 1;
  i.ObscureBlackPanel = 1;
  i.Duplex = 1;
  // The list test expects type 6 to read "Multi-card hopper, Three input, Three output, Exception
  // slot".
  i.InputHopperType = 6;
  i.MultiHopperVersion = u"MH1.2";
  i.Locks = 1;
  i.Indent = 1;
  i.OptionRewritable = 1;
  // All six resolution flags are set, yet the expected lines name 600 x 300 and 600 x 600 for
  // colour and 600 x 600 alone for monochrome. The list is therefore not one entry per flag.
  i.Color300x600 = 1;
  i.Color600x300 = 1;
  i.Color600x600 = 1;
  i.Monochrome300x600 = 1;
  i.Monochrome600x300 = 1;
  i.Monochrome600x600 = 1;
  i.EmbossModule = 1;
  i.EmbosserFirmwareNumber = u"E1.0";
  i.L1Laminate = 1;
  i.L2Laminate = 1;
  i.LaminatorFirmwareVersion = u"L4.4";
  i.LaminatorScanner = 1;
  i.LaminatorImpresser = 1;
  i.TactileImpresser = 1;
  i.Kiosk = 1;
  i.Cloaking = 1;
  i.UVCureModule = 1;
  i.EnhancedDTCPrinter = 1;
  return i;
}

// Replaces the whole options answer. A page that is already open shows the new one only after its
// next refresh, so tests call this before ShowPage or before a click that asks the printer again.
void Answer(CPrinterInfo info) { SetAnswer(kOptions, DocumentOf(info)); }

class PrinterStatusPageTest : public DevicePageTest {
 protected:
  // Adds the page for the queue and shows it; the page asks the printer.
  CPrinterStatusPage& ShowPage(const std::u16string& queue = kCard) {
    // A second call destroys the earlier page once the new one is built. Tests that show two pages
    // run SetUp in between, because Show(0) below names the first page of the sheet.
    page_ = std::make_unique<CPrinterStatusPage>(Open(queue), queue);
    // EXPECT and not ASSERT: the fatal macros need a function that returns void, and this one
    // returns the page.
    EXPECT_EQ(Add(*page_, queue), S_OK);
    EXPECT_TRUE(Host().Show(0));
    return *page_;
  }
  int Icon() { return ShownIcon(Host().State(kStatusIcon), kStatusIcons); }

  // Owned by the fixture so that the page outlives the test body. As a member of the derived class
  // it is destroyed before the DevicePageTest base.
  std::unique_ptr<CPrinterStatusPage> page_;
};

// Pins the wording and order of the information list with every option set, and that the list also
// takes in the answer to the second options query.
TEST_F(PrinterStatusPageTest, AReadyPrinterWithEveryOptionListsThemInOrder) {
  Answer(EveryOption());
  CPrinterInfo3 three;
  three.PrinterStatus = 2;
  // The middle entry, "NQ/HX", must be dropped: the expected line is "Color Mode:Color | Mono",
  // with no space after the colon.
  three.PrinterColorMode = u"Color | NQ/HX | Mono";
  SetAnswer(kOptions3, DocumentOf(three));
  ShowPage();
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Ready");
  EXPECT_EQ(Icon(), 172);
  EXPECT_EQ(Host().Text(kStatusPortText), u"Network - 127.0.0.1");
  const std::vector<std::u16string> expected = {
      u"Model: CR-805",
      u"Serial Number: SN0042",
      u"Firmware Version: D3.17.4",
      u"Protocol: Version 2",
      u"Magnetic Stripe Option: JIS, JIS",
      u"Smart Card Option: Installed",
      u"Printer Barcode Reader Option: Installed",
      u"Obscure Black Panel: Installed",
      u"Duplex Option: Installed",
      u"Hopper: Multi-card hopper, Three input, Three output, Exception slot",
      u"Hopper: Multi-card hopper Firmware Version: MH1.2",
      u"Locking Option: Installed",
      u"Indent Option: Installed",
      u"Printhead: Installed",
      u"Rewritable Cards: Supported",
      u"Color Print Resolution (dpi): 600 x 300, 600 x 600",
      u"Monochrome Print Resolution (dpi): 600 x 600",
      u"Embosser: Installed",
      u"Embosser Firmware Version: E1.0",
      u"Laminator: L1, L2",
      u"Laminator Firmware Version: L4.4",
      u"Laminator Scanner Option: Installed",
      u"Laminator Impresser Option: Installed",
      u"Tactile Impress Option: Installed",
      u"Kiosk Option: Installed",
      u"Color Mode:Color | Mono",
      u"Cloaking Option: Installed",
      u"Light Curing Module: Installed",
  };
  const std::vector<std::u16string> shown = Host().Items(kStatusInformationList);
  // Fatal on purpose: the loop below indexes `shown` by the expected count and would read past its
  // end if lines were missing.
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(shown[n], expected[n]) << "line " << n;
  for (int button : {kStatusSampleCardButton, kStatusMagstripeCardButton, kUpdateButtonId, kStatusConfigureButton,
                     kStatusDownloadLogButton})
    EXPECT_TRUE(Host().Enabled(button)) << button;
  // Proves that the page really sent the second query.
  EXPECT_NE(MonitorLog().find("Get 1 \\Printer.PrinterOptions3:Read"), std::string::npos);
}

// Walks the status codes and the fields that override them. Every case starts from the ready
// printer, so the text can only come from the fields listed in its row.
TEST_F(PrinterStatusPageTest, StatusTextsAndIconsFollowTheRecord) {
  struct Case {
    const char* what;
    int status, power, queue, locks, lockState;
    std::u16string text;
    int icon;
  };
  // The rows with status 2 show what takes precedence: power state 3 gives "Powering Down" and a
  // suspended job queue "Suspended", although the code alone would read "Ready". "Unlocked" needs
  // both a lock option and lock state 1; with state 0 the text stays "Ready". Code 42 has no table
  // entry and falls back to "Unavailable".
  const Case cases[] = {
      {"ready", 2, 0, 0, 0, 0, u"Ready", 172},
      {"busy", 3, 0, 0, 0, 0, u"Busy", 160},
      {"paused", 4, 0, 0, 0, 0, u"Paused", 171},
      {"initialising", 6, 0, 0, 0, 0, u"Initialize", 170},
      {"code 10 is ready", 10, 0, 0, 0, 0, u"Ready", 172},
      {"a code not in the table", 42, 0, 0, 0, 0, u"Unavailable", 175},
      {"powering down", 2, 3, 0, 0, 0, u"Powering Down", 185},
      {"resetting", 2, 1, 0, 0, 0, u"Resetting", 185},
      {"job queue suspended", 2, 0, 1, 0, 0, u"Suspended", 171},
      {"unlocked", 2, 0, 0, 1, 1, u"Ready - Unlocked", 185},
      {"locked", 2, 0, 0, 1, 0, u"Ready", 172},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPrinterInfo info = ReadyPrinter();
    info.PrinterStatus = c.status;
    info.PowerState = c.power;
    info.JobQueueState = c.queue;
    info.Locks = c.locks;
    info.LockState = c.lockState;
    Answer(info);
    // Run by hand because one test shows many pages: each case gets its set-up again before
    // ShowPage adds the next page.
    SetUp();
    ShowPage();
    EXPECT_EQ(Host().Text(kStatusStatusText), c.text);
    EXPECT_EQ(Icon(), c.icon);
    // Holds for code 42 too. An "Unavailable" text that comes from an unknown code keeps the
    // information lines, unlike the page of a printer that gives no usable answer.
    EXPECT_FALSE(Host().Items(kStatusInformationList).empty());
  }
}

// The status icon the page shows goes with the page's window: opening and closing the printer's
// properties again and again holds no icons.
TEST_F(PrinterStatusPageTest, TheStatusIconGoesWithThePage) {
  Answer(ReadyPrinter());
  // Counted before the page exists, so that the last check can demand exactly this number again.
  const int before = imaging::LiveIconCount();
  ShowPage();
  EXPECT_EQ(Icon(), 172);
  // Without this check the test would also pass if the page loaded no icon or the counter missed
  // it.
  EXPECT_GT(imaging::LiveIconCount(), before);
  EXPECT_TRUE(Host().Cancel());
  EXPECT_EQ(imaging::LiveIconCount(), before);
}

TEST_F(PrinterStatusPageTest, AMessageShowsTheMessageLibrarysText) {
  CPrinterInfo info = ReadyPrinter();
  // The message number wins over status 2: the text comes from the message library in place of
  // "Ready", with icon 185. The information list is still filled from the same answer.
  info.MessageNumber = 120;
  Answer(info);
  ShowPage();
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Printer condition 120");
  EXPECT_EQ(Icon(), 185);
  EXPECT_FALSE(Host().Items(kStatusInformationList).empty());
}

// Two ways to the unavailable page: a queue on a null port, which is recognised without a query,
// and a printer whose answer cannot be parsed.
TEST_F(PrinterStatusPageTest, PrintersThatCannotAnswerShowTheUnavailablePage) {
  // The log only has to keep its length, so entries made by the set-up do not disturb the check.
  const std::size_t before = MonitorLog().size();
  ShowPage(kNul);
  EXPECT_EQ(MonitorLog().size(), before) << "a null port is never asked";
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Unavailable");
  EXPECT_EQ(Icon(), 175);
  EXPECT_EQ(Host().Text(kStatusPortText), u"");
  EXPECT_TRUE(Host().Items(kStatusInformationList).empty());
  EXPECT_EQ(Host().Text(kLastUpdateTextId), u"Information not available - Printer unavailable");
  for (int button : {kStatusSampleCardButton, kStatusMagstripeCardButton, kStatusConfigureButton})
    EXPECT_FALSE(Host().Enabled(button)) << button;
  // Update stays usable here, so the user can ask again; the pooled page disables it.
  EXPECT_TRUE(Host().Enabled(kUpdateButtonId));
  EXPECT_TRUE(Host().Enabled(kStatusDownloadLogButton));

  // A printer that answers with text that is no document.
  SetAnswer(kOptions, u"<PrinterInfo><PrinterStatus>2");
  // The second page uses the default queue, whose port is asked, so this time it is the answer
  // with its unclosed elements that leads to "Unavailable".
  SetUp();
  ShowPage();
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Unavailable");
}

// Pooling replaces the status, the list and the update time, but the port text still comes from
// the answer. Only the log button stays enabled.
TEST_F(PrinterStatusPageTest, APooledQueueShowsPoolingAlone) {
  CPrinterInfo info = ReadyPrinter();
  // Port type 1 is what makes the port text "USB"; the ready printer's type 2 would add the
  // network address.
  info.PortType = 1;
  Answer(info);
  ShowPage(kPooled);
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Printer pooling");
  EXPECT_EQ(Icon(), 172);
  EXPECT_EQ(Host().Text(kStatusPortText), u"USB");
  EXPECT_TRUE(Host().Items(kStatusInformationList).empty());
  EXPECT_EQ(Host().Text(kLastUpdateTextId), u"Information not available - Printer pooling");
  for (int button : {kStatusSampleCardButton, kStatusMagstripeCardButton, kStatusConfigureButton, kUpdateButtonId})
    EXPECT_FALSE(Host().Enabled(button)) << button;
  EXPECT_TRUE(Host().Enabled(kStatusDownloadLogButton));
}

// Whether the web page button is enabled depends on the port type behind the connection, not on
// the connection itself: USB disables it, network enables it, while the sample card button works
// with USB.
TEST_F(PrinterStatusPageTest, AConnectionToAUsbPrinterCannotBeConfigured) {
  CPrinterInfo info = ReadyPrinter();
  info.PortType = 1;
  info.USBPCD = true;
  Answer(info);
  ShowPage(kConnection);
  EXPECT_EQ(Host().Text(kStatusPortText), u"USB - PCD");
  EXPECT_FALSE(Host().Enabled(kStatusConfigureButton));
  EXPECT_TRUE(Host().Enabled(kStatusSampleCardButton));
  // A network printer through a connection can be.
  info.PortType = 2;
  info.USBPCD = false;
  Answer(info);
  // Uses the open page and not a new one, which shows that a refresh recomputes the button states
  // from the new answer.
  ASSERT_TRUE(Host().Click(kUpdateButtonId));
  EXPECT_TRUE(Host().Enabled(kStatusConfigureButton));
}

// The laminator's percentage appears only with an L2 laminator and strictly between 0 and 100; the
// printer's own heater percentage is shown for print engine type 1.
TEST_F(PrinterStatusPageTest, WarmingHeatersAddTheirPercentage) {
  struct Case {
    int engine, l2, laminator, retransfer;
    std::u16string text;
  };
  // In the last row both heaters are warming: the laminator's 45% comes first and the printer's
  // 30% is appended after another " - ".
  const Case cases[] = {
      {0, 1, 45, 0, u"Ready - Laminator warming up. 45% complete."},
      {0, 1, 0, 0, u"Ready"},
      {0, 1, 100, 0, u"Ready"},
      {0, 0, 45, 0, u"Ready"},
      {1, 1, 45, 30, u"Ready - Laminator warming up. 45% complete. - Printer warming up. 30% complete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.text));
    CPrinterInfo info = ReadyPrinter();
    info.PrintEngineType = c.engine;
    info.L2Laminate = c.l2;
    info.LaminatorHeaterPercentReady = c.laminator;
    info.RetransferHeaterPercentReady = c.retransfer;
    // Set in every case, though no expected text mentions it: the tactile impresser adds nothing
    // to the status.
    info.TactileImpresser = 1;
    Answer(info);
    SetUp();
    ShowPage();
    EXPECT_EQ(Host().Text(kStatusStatusText), c.text);
  }
}

TEST_F(PrinterStatusPageTest, ConfigurePrinterOpensThePrintersWebPage) {
  CPrinterInfo info = ReadyPrinter();
  info.SetPortAddressText(u"127.0.0.5");
  Answer(info);
  ShowPage();
  ASSERT_TRUE(Host().Click(kStatusConfigureButton));
  const auto opened = OpenedAddresses();
  ASSERT_FALSE(opened.empty());
  // The last entry is the one this click added, whatever was opened before it.
  EXPECT_EQ(opened.back(), "https://127.0.0.5");
}

TEST_F(PrinterStatusPageTest, DownloadLogReportsInMessageBoxes) {
  Answer(ReadyPrinter());
  // The log query answers with the path of the stored file, which the success box repeats.
  SetAnswer(kLog, u"C:\\ProgramData\\Orvanta\\activity.log");
  ShowPage();
  ASSERT_TRUE(Host().Click(kStatusDownloadLogButton));
  ASSERT_EQ(Host().MessageBoxes().size(), 1u);
  EXPECT_EQ(Host().MessageBoxes()[0].text,
            u"Activity log downloaded successfully to: C:\\ProgramData\\Orvanta\\activity.log");
  EXPECT_EQ(Host().MessageBoxes()[0].caption, u"Activity Log Download");
  // The mask 0xF0 keeps the icon bits of the box type, so the buttons and other flags do not
  // matter here.
  EXPECT_EQ(Host().MessageBoxes()[0].type & 0xF0u, MB_ICONINFORMATION);

  // The monitor fails the download: the failure box.
  SetAnswer(kLog, u"partial", ERROR_GEN_FAILURE);
  ASSERT_TRUE(Host().Click(kStatusDownloadLogButton));
  ASSERT_EQ(Host().MessageBoxes().size(), 2u);
  EXPECT_EQ(Host().MessageBoxes()[1].text, u"Activity log download FAILED");
  EXPECT_EQ(Host().MessageBoxes()[1].type & 0xF0u, MB_ICONERROR);

  // A busy printer: two boxes.
  CPrinterInfo busy = ReadyPrinter();
  busy.PrinterStatus = 3;
  Answer(busy);
  // No update is clicked after the answer changes to busy, so the two boxes show that the download
  // asks for the printer's state itself and does not rely on the last refresh.
  ASSERT_TRUE(Host().Click(kStatusDownloadLogButton));
  ASSERT_EQ(Host().MessageBoxes().size(), 4u);
  EXPECT_EQ(Host().MessageBoxes()[2].text, u"Printer not in READY state");
  EXPECT_EQ(Host().MessageBoxes()[3].text, u"Activity log download FAILED");
}

// The update button's refresh, seen from inside: the button is disabled and the page asks.
class WatchedStatusPage : public CPrinterStatusPage {
 public:
  using CPrinterStatusPage::CPrinterStatusPage;
  // Records the button and the text before handing on to the real refresh, because the state of
  // interest is the one in force when the query starts.
  HRESULT Refresh() override {
    enabledDuring.push_back(IsWindowEnabled(GetDlgItem(Window(), kUpdateButtonId)) != FALSE);
    // Room for 63 characters and the terminator; the expected text has 33. GetDlgItemTextW returns
    // the length without the terminator, which the resize then cuts off.
    std::u16string text(64, u'\0');
    text.resize(static_cast<std::size_t>(GetDlgItemTextW(Window(), kLastUpdateTextId, text.data(), 64)));
    textDuring.push_back(text);
    return CPrinterStatusPage::Refresh();
  }
  // One entry per refresh: index 0 is the first showing of the page, index 1 the click on the
  // update button.
  std::vector<bool> enabledDuring;
  std::vector<std::u16string> textDuring;
};

TEST_F(PrinterStatusPageTest, AskPrinterForUpdateAsksAgainWithTheButtonDisabled) {
  Answer(ReadyPrinter());
  WatchedStatusPage page(Open(kCard), kCard);
  ASSERT_EQ(Add(page, kCard), S_OK);
  ASSERT_TRUE(Host().Show(0));
  CPrinterInfo paused = ReadyPrinter();
  paused.PrinterStatus = 4;
  Answer(paused);
  ASSERT_TRUE(Host().Click(kUpdateButtonId));
  // Exactly two refreshes, one from Show and one from the click. A larger number would mean that
  // the button asks the printer twice.
  ASSERT_EQ(page.enabledDuring.size(), 2u);
  EXPECT_FALSE(page.enabledDuring[1]);
  EXPECT_EQ(page.textDuring[1], u"Requesting update from printer...");
  EXPECT_EQ(Host().Text(kStatusStatusText), u"Paused");
  EXPECT_EQ(ShownIcon(Host().State(kStatusIcon), kStatusIcons), 171);
  EXPECT_TRUE(Host().Enabled(kUpdateButtonId));
  EXPECT_NE(Host().Text(kLastUpdateTextId), u"Requesting update from printer...");
}

TEST_F(PrinterStatusPageTest, TheInformationListStopsWhereTheListIsFull) {
  Answer(EveryOption());
  page_ = std::make_unique<CPrinterStatusPage>(Open(kCard), kCard);
  ASSERT_EQ(Add(*page_, kCard), S_OK);
  ASSERT_TRUE(Host().Show(0));
  // Set after the page was shown, so the first fill was not limited. The click must empty the list
  // and fill it again, stopping at the third line without an error.
  ASSERT_TRUE(Host().SetListCapacity(kStatusInformationList, 3));
  ASSERT_TRUE(Host().Click(kUpdateButtonId));
  EXPECT_EQ(Host().Items(kStatusInformationList).size(), 3u);
}

// The card buttons print through the sheet's queue, a queue of the class driver whose jobs the
// print system hands to the test.
TEST_F(PrinterStatusPageTest, TheCardButtonsPrintTheCardsOfThePrintersOptions) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  constexpr char16_t kCardsQueue[] = u"Sample Cards";
  ASSERT_EQ(printdriver::test::InstallClassDriverQueue(u"Unused"), ERROR_SUCCESS);
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::u16string(u"C:\\Out"))));
  ASSERT_EQ(spooler::InstallFakeQueue(
                {kCardsQueue, u"C:\\Out\\cards.xps", u"Orvanta Class", PRINTER_ATTRIBUTE_LOCAL, u"Local Port"}),
            ERROR_SUCCESS);
  // The face that the JIS font page selects for its track text.
  ASSERT_EQ(imaging::InstallFontFile(testsupport::BinaryFolder() + "/MagTrackJISOrvanta.ttf", u"MagTrackJISOrvanta.ttf",
                                     u"Mag Track JIS Orvanta"),
            ERROR_SUCCESS);
  // Guards `documents`, which the job handler fills; the handler and the final checks both take
  // it.
  std::mutex lock;
  std::vector<std::string> documents;
  // The handler holds references to `lock` and `documents`, so it has to be removed before they go
  // out of scope. It receives the job in place of a real port.
  spooler::SpoolerService::SetXpsJobHandler(
      [&](const spooler::XpsJob& job, const spooler::PortWriter&, std::u16string&) -> DWORD {
        std::lock_guard<std::mutex> hold(lock);
        documents.push_back(win32::Utf16ToUtf8(job.document));
        return ERROR_SUCCESS;
      });
  CPrinterInfo info = ReadyPrinter();
  info.Magstripe = u"MagStripeJIS";
  info.OptionSecondaryMagstripeJIS = 1;
  Answer(info);
  CPrinterStatusPage page(Open(kCard), kCard);
  // The page is opened on one queue and the sheet names another: the options come from the first,
  // while the cards must go to the sheet's queue. If the page printed to its own queue, no
  // document would arrive here.
  ASSERT_EQ(Add(page, kCardsQueue), S_OK);
  ASSERT_TRUE(Host().Show(0));
  ASSERT_TRUE(Host().Click(kStatusSampleCardButton));
  ASSERT_TRUE(Host().Click(kStatusMagstripeCardButton));
  // Printing is asynchronous: both jobs have to be through before the handler is removed and the
  // documents are counted.
  EXPECT_TRUE(spooler::SpoolerService::WaitForQueueIdle(kCardsQueue, 30000));
  spooler::SpoolerService::SetXpsJobHandler(nullptr);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0], "Orvanta Sample Card");
  // The secondary JIS option: the ISO and JIS card.
  EXPECT_EQ(documents[1], "Orvanta 3-Track ISO + JIS Magnetic Stripe Sample Card");
  CoUninitialize();
}

TEST(PrinterMessageTable, HoldsTheNumbersOfTheLibrary) {
  int count = 0;
  for (int n = 0; n < 1000; ++n) count += IsKnownPrinterMessage(n) ? 1 : 0;
  // The total catches a number lost or added anywhere below 1000; the samples below pin edges of
  // the ranges, such as 247 known and 248 unknown, or 530 known and 531 unknown.
  EXPECT_EQ(count, 234);
  for (int n : {100, 247, 275, 301, 329, 343, 530}) EXPECT_TRUE(IsKnownPrinterMessage(n)) << n;
  for (int n : {0, 99, 248, 302, 327, 519, 522, 531}) EXPECT_FALSE(IsKnownPrinterMessage(n)) << n;
}

}  // namespace status_page_test
