// The toolbox's printer list over the spooler store, its command line, and its dialog run in
// this process (in the console user's session) through the dialog driver.
#include "PrinterToolBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "common/files/FileVersionInfo.h"
#include "spooler/FakeSpooler.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "system/FakeDevices.h"
#include "testsupport/TestRoot.h"
#include "ui/DialogHost.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerStore;

// The default driver is the one the toolbox lists, so a case names a driver only when the queue
// should be judged by it.
struct Queue {
  const char16_t* name;
  const char16_t* port;
  const char16_t* driver = u"Orvanta";
};

// A failed ASSERT leaves only this helper, not the calling test; a caller that must stop wraps the
// call in ASSERT_NO_FATAL_FAILURE.
void AddQueues(const std::vector<Queue>& queues) {
  for (const Queue& q : queues) {
    spooler::PortRecord existing;
    // True for a port already in the store under a monitor other than the USB one, such as the TCP
    // ports of the suite set-up. The queue then takes over that monitor; for other ports the fake
    // queue's own default stays.
    const bool tcp = SpoolerStore::GetPort(q.port, existing) == ERROR_SUCCESS && existing.monitor != u"USB Monitor";
    spooler::FakeQueue fake{q.name, q.port, q.driver};
    if (tcp) fake.portMonitor = existing.monitor;
    ASSERT_EQ(spooler::InstallFakeQueue(fake), 0u) << win32::Utf16ToUtf8(q.name);
  }
}

// The list as "key=printer on port" lines.
std::vector<std::string> Listed() {
  std::vector<std::string> lines;
  for (const auto& [key, printer] : ProductPrinters())
    lines.push_back(win32::Utf16ToUtf8(key) + "=" + win32::Utf16ToUtf8(printer.printerName) + " on " +
                    win32::Utf16ToUtf8(printer.portName));
  return lines;
}

// The ports are made once for the suite and stay; the queues are removed after each test, so a
// test adds just the queues it needs.
class ProductPrinterList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::u16string longName(100, u'L');  // 202 bytes with its terminator
    const std::u16string fits(99, u'F');       // 200 bytes
    struct Port {
      const char16_t* name;
      std::u16string instance;
    } ports[] = {{u"IP_10.0.0.10", u"SN100"}, {u"IP_10.0.0.11", u"SN100"}, {u"IP_10.0.0.12", u"ZZ"},
                 {u"IP_10.0.0.13", u"mm"},    {u"IP_10.0.0.14", longName}, {u"IP_10.0.0.15", fits},
                 {u"IP_10.0.0.16", u""}};
    // The ports share one address and port number, so only the port name and the instance name can
    // make a difference in the list. The empty instance name stands for a port that has none.
    for (const Port& p : ports) ASSERT_EQ(spooler::AddTcpPort(p.name, u"10.0.0.1", 9100, p.instance), ERROR_SUCCESS);
  }
  void TearDown() override { spooler::RemoveAllQueues(); }
};

// In the first case both ports carry SN100, so the second queue erases the first. In the second
// case USB002 gives no instance name, the port becomes the key and Card B is refused. The order
// case mixes both kinds of key: A is 65, Z is 90 and m is 109, so the lower-case name comes last.
TEST_F(ProductPrinterList, KeysByInstanceNameElsePortWithTheRulesForRepeats) {
  const std::string fits(99, 'F');
  struct Case {
    const char* what;
    std::vector<Queue> queues;
    std::vector<std::string> listed;
  } cases[] = {
      {"one instance name on two ports: the later queue",
       {{u"Orvanta", u"IP_10.0.0.10"}, {u"Orvanta (Copy 1)", u"IP_10.0.0.11"}},
       {"SN100=Orvanta (Copy 1) on IP_10.0.0.11"}},
      {"one port without an instance name: the first queue",
       {{u"Card A", u"USB002"}, {u"Card B", u"USB002"}},
       {"USB002=Card A on USB002"}},
      {"other drivers never, the driver's name in any case",
       {{u"Look Alike", u"USB003", u"Orvanta Plus"},
        {u"Spaced", u"USB004", u"Orvanta "},
        {u"Other", u"USB005", u"Other Printer Driver"},
        {u"Lower", u"USB006", u"orvanta"}},
       {"USB006=Lower on USB006"}},
      {"key order by character codes",
       {{u"Zed", u"IP_10.0.0.12"}, {u"Mid", u"IP_10.0.0.13"}, {u"Usb", u"AAA"}},
       {"AAA=Usb on AAA", "ZZ=Zed on IP_10.0.0.12", "mm=Mid on IP_10.0.0.13"}},
      {"an instance name of more than 200 bytes, or none, gives the port name",
       {{u"Long", u"IP_10.0.0.14"}, {u"Fits", u"IP_10.0.0.15"}, {u"Empty", u"IP_10.0.0.16"}},
       {fits + "=Fits on IP_10.0.0.15", "IP_10.0.0.14=Long on IP_10.0.0.14", "IP_10.0.0.16=Empty on IP_10.0.0.16"}},
      {"no queue", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(AddQueues(c.queues));
    // Refills the same list for each case, so an entry left over from the case before would show
    // up in the comparison.
    EnumerateProductPrinters();
    EXPECT_EQ(Listed(), c.listed);
    // TearDown runs only after the last case, so the queues are removed here too; otherwise they
    // would be listed in the next case.
    spooler::RemoveAllQueues();
  }
}

// Answers FALSE to every message, so InitDashboard never runs and the controls keep the texts and
// places the resource gives them. DashboardDlgProc would hide some of them or close the dialog.
INT_PTR CALLBACK KeepsTheDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The program's version block, and dialog 129 with its five controls (from the resources the
// program and this test program carry).
TEST(ToolBoxResources, TheProgramCarriesItsVersionAndTheDashboardDialog) {
  const std::string program = testsupport::BinaryFolder() + "/vlq07PrinterToolBox";
  CFileVersionInfo version;
  ASSERT_TRUE(version.Load(program));
  EXPECT_FALSE(version.QueryString("FileVersion").empty());
  EXPECT_EQ(version.QueryString("OriginalFilename"), "vlq07PrinterToolBox.exe");

  HWND dialog =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_DASHBOARD), nullptr, KeepsTheDialog, 0);
  ASSERT_NE(dialog, nullptr);
  const ui::DialogSurface surface(dialog);
  EXPECT_EQ(ui::DialogHost(dialog).Caption(), u"Start Printer Dashboard");
  EXPECT_EQ(surface.Width(), 281);
  EXPECT_EQ(surface.Height(), 141);
  EXPECT_EQ(surface.FontFace(), u"MS Shell Dlg");
  EXPECT_EQ(surface.FontSize(), 8);
  struct Control {
    int id;
    ui::DialogItemKind kind;
    std::u16string text;
    int x, y, width, height;
  } controls[] = {
      {IDC_SELECT_HINT, ui::DialogItemKind::Static, u"Select Printer and click Start", 21, 29, 178, 8},
      {IDC_PRINTER_COMBO, ui::DialogItemKind::Combo, u"", 21, 41, 149, 64},
      {IDC_STATUS_TEXT, ui::DialogItemKind::Static, u"Status", 21, 76, 178, 8},
      {IDC_CLOSE, ui::DialogItemKind::Button, u"Close", 220, 110, 50, 14},
      {IDC_START, ui::DialogItemKind::Button, u"Start", 150, 110, 50, 14},
  };
  // Fatal, because the loop below indexes the surface's controls by the table's positions. The
  // table must therefore keep the order of the controls in the resource.
  ASSERT_EQ(surface.Controls().size(), std::size(controls));
  for (std::size_t i = 0; i < std::size(controls); ++i) {
    const Control& c = controls[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(surface.Id(surface.Controls()[i]), c.id);
    const auto state = surface.State(c.id);
    // Fatal, because the state is dereferenced in the lines that follow.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, c.kind);
    EXPECT_EQ(state->text, c.text);
    EXPECT_EQ(std::vector<int>({state->x, state->y, state->width, state->height}),
              std::vector<int>({c.x, c.y, c.width, c.height}));
  }
  // Close is the default button: Enter on the combo box presses it.
  EXPECT_EQ(ui::FindWindow(dialog)->defaultId, IDC_CLOSE);
  // No message loop is needed afterwards: KeepsTheDialog posts no quit message.
  DestroyWindow(dialog);
}

// A closing quote ends the name even when no blank follows, so the address directly after it is
// kept. Blanks are dropped only between the name and the rest; inner and trailing ones stay, as do
// quotes and backslashes in the rest. An unclosed quote takes the whole line as the name. The line
// of 11 characters holds a zero after x, and the cut ends there.
TEST(ToolBoxCommandLine, CutAfterTheProgramNameAsTheRunTimeDoes) {
  struct Case {
    std::string line;
    std::string rest;
  } cases[] = {
      {"vlq07PrinterToolBox.exe", ""},
      {"vlq07PrinterToolBox.exe  ", ""},
      {"\"C:\\Program Files\\vlq07PrinterToolBox.exe\" ", ""},
      {"\"C:\\Program Files\\vlq07PrinterToolBox.exe\"http://a", "http://a"},
      {"toolbox http://127.0.0.5/", "http://127.0.0.5/"},
      {"toolbox \t http://a b ", "http://a b "},
      {"toolbox \"http://a\\\"b\"", "\"http://a\\\"b\""},
      {"\"unclosed name", ""},
      {"", ""},
      {"toolbox \xFF", "\xFF"},
      {std::string("toolbox x\0y", 11), "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutProgramName(c.line), c.rest) << c.line;
}

// C3 BC decodes to U+00FC. FF can start no sequence, and the C3 at the end lacks its second byte,
// so each gives one U+FFFD. E2 82 AC is the euro sign, and the 80 after it is a continuation byte
// with nothing to continue, which gives one more.
TEST(ToolBoxCommandLine, WideningKeepsAsciiReadsUtf8AndMarksWhatDoesNotDecode) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"http://127.0.0.5/", u"http://127.0.0.5/"},
      {"http://\xC3\xBC.example/", u"http://\u00FC.example/"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xE2\x82\xAC\x80", u"\u20AC\uFFFD"},
      {"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(WidenCommandLine(c.narrow), c.wide) << c.narrow;
}

// The dialog in this process, as the program runs it in the console user's session; the shell
// opens addresses with a program that does nothing, and the journal records each opening.
class DashboardDialog : public ::testing::Test {
 protected:
  // The console user and the session variable both name session 1, which puts this process in the
  // console user's session. The journal is not emptied between tests, so its length is noted and
  // Opened reads only from there on.
  void SetUp() override {
    sys::SetConsoleUser("cardadmin", 1);
    setenv("VLQ07_SESSION_ID", "1", 1);
    sys::SetOpener({"/bin/true"});
    journalBefore_ = sys::JournalLines().size();
  }
  void TearDown() override {
    // A test that closed its dialog has run the loop itself. For a dialog still open, the quit
    // posted by its destruction must be taken here, or it would end the next test's loop at once.
    if (dialog_ && IsWindow(dialog_)) {
      DestroyWindow(dialog_);
      RunDashboardLoop(dialog_);  // takes the quit the dialog posted
    }
    unsetenv("VLQ07_SESSION_ID");
    spooler::RemoveAllQueues();
  }
  // InitDashboard runs inside this call and fills the list there, so the queues have to be added
  // before it. With one listed printer the window is already gone on return.
  HWND Open() {
    dialog_ =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_DASHBOARD), nullptr, DashboardDlgProc, 0);
    return dialog_;
  }
  // What the shell opened since the test began.
  std::vector<std::string> Opened() const {
    std::vector<std::string> opened;
    const std::vector<std::string> journal = sys::JournalLines();
    for (std::size_t i = journalBefore_; i < journal.size(); ++i)
      if (journal[i].rfind("shell open ", 0) == 0) opened.push_back(journal[i]);
    return opened;
  }

  HWND dialog_ = nullptr;
  std::size_t journalBefore_ = 0;
};

// The store holds a queue, but of another driver, so this shows that the list is filtered and not
// merely that an empty store gives an empty list.
TEST_F(DashboardDialog, WithoutPrintersOnlyCloseAndTheStatusLineRemain) {
  AddQueues({{u"Someone Else's", u"USB007", u"Other Printer Driver"}});
  ASSERT_NE(Open(), nullptr);
  ui::DialogHost host(dialog_);
  EXPECT_EQ(host.Caption(), u"Start Printer Dashboard");
  EXPECT_EQ(host.VisibleIds(), (std::vector<int>{IDC_STATUS_TEXT, IDC_CLOSE}));
  EXPECT_EQ(host.Text(IDC_STATUS_TEXT), u"No Mirelda Printer is connected");
  EXPECT_TRUE(host.Focused(IDC_CLOSE));
  ShowWindow(dialog_, SW_SHOWNORMAL);
  EXPECT_TRUE(host.Press(IDC_CLOSE));
  EXPECT_FALSE(host.Open());
  // Close led through WM_CLOSE and WM_DESTROY to a quit with code 0. Running the loop checks that
  // code and also takes the message out of the thread's queue for the next test.
  EXPECT_EQ(RunDashboardLoop(dialog_), 0);
  EXPECT_EQ(FindWindowW(nullptr, u"Start Printer Dashboard"), nullptr);
  EXPECT_TRUE(Opened().empty());
}

// The queues are added out of order on purpose. Their ports are the keys, so USB010, USB011 and
// USB012 set the order in the combo box. Index 3, the list's size, is thus the last printer,
// Orvanta (Copy 2).
TEST_F(DashboardDialog, SeveralPrintersAreListedAfterTheLandingPageAndStartOpensTheChoice) {
  AddQueues({{u"Orvanta (Copy 2)", u"USB012"}, {u"Orvanta", u"USB010"}, {u"Orvanta (Copy 1)", u"USB011"}});
  ASSERT_NE(Open(), nullptr);
  ui::DialogHost host(dialog_);
  EXPECT_EQ(host.Items(IDC_PRINTER_COMBO),
            (std::vector<std::u16string>{u"USB Landing Page", u"Orvanta", u"Orvanta (Copy 1)", u"Orvanta (Copy 2)"}));
  EXPECT_EQ(host.Selection(IDC_PRINTER_COMBO), 3);
  EXPECT_TRUE(host.Focused(IDC_PRINTER_COMBO));
  EXPECT_FALSE(host.Visible(IDC_STATUS_TEXT));
  EXPECT_TRUE(host.Visible(IDC_SELECT_HINT) && host.Visible(IDC_START));
  EXPECT_EQ(FindWindowW(nullptr, u"Start Printer Dashboard"), dialog_);

  // A printer that cannot be asked has no page: nothing opens.
  EXPECT_TRUE(host.Press(IDC_START));
  // Start went to OpenPrinterPage with the preselected printer, whose address came back empty, so
  // there was only a warning in the trace.
  EXPECT_TRUE(Opened().empty());
  // The landing page, and the dialog stays.
  EXPECT_TRUE(host.Choose(IDC_PRINTER_COMBO, 0));
  EXPECT_TRUE(host.Press(IDC_START));
  const std::vector<std::string> opened = Opened();
  // Fatal, because the first element is read next.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "shell open /bin/true http://localhost:8630");
  EXPECT_TRUE(host.Open());
  EXPECT_TRUE(IsWindow(FindWindowW(nullptr, u"Start Printer Dashboard")));

  // Nothing selected: nothing happens.
  SendDlgItemMessageW(dialog_, IDC_PRINTER_COMBO, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  // Without a selection CB_GETCURSEL answers CB_ERR and Start returns early, so the count below
  // stays at the one landing page.
  EXPECT_TRUE(host.Press(IDC_START));
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_TRUE(host.Open());
}

// The hook function has no other way to reach the test, so the flags it saw and the answer it
// should give pass through these globals.
DWORD g_coInitFlags = 0;
HRESULT g_coInitAnswer = S_OK;
HRESULT RecordCoInit(DWORD flags) {
  g_coInitFlags = flags;
  return g_coInitAnswer;
}

TEST_F(DashboardDialog, AnAddressIsOpenedOnceInASingleThreadedApartmentOrNotAtAll) {
  struct Case {
    HRESULT coInit;  // what CoInitializeEx answers
    std::size_t opened;
  } cases[] = {{S_OK, 1}, {CO_E_NOTINITIALIZED, 0}, {E_OUTOFMEMORY, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coInit);
    // Opened counts from the start of the test, so each case measures only its own increase.
    const std::size_t before = Opened().size();
    g_coInitAnswer = c.coInit;
    // Cleared so that flags recorded by the case before cannot satisfy the check when
    // CoInitializeEx is not called.
    g_coInitFlags = 0;
    const auto previous = com::SetCoInitializeHook(&RecordCoInit);
    EXPECT_EQ(RunPrinterToolBox(GetModuleHandleW(nullptr), "http://127.0.0.5/", SW_SHOWDEFAULT), 0);
    // Put back before the checks and before the S_FALSE part below, which must not get the
    // recorded answer.
    com::SetCoInitializeHook(previous);
    EXPECT_EQ(g_coInitFlags, static_cast<DWORD>(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    EXPECT_EQ(Opened().size() - before, c.opened);
    EXPECT_FALSE(com::IsThreadInitialized()) << "COM is left as it was";
  }
  EXPECT_EQ(Opened().back(), "shell open /bin/true http://127.0.0.5/");

  // A thread initialised already (S_FALSE): nothing is opened, and its initialisation is balanced.
  const std::size_t before = Opened().size();
  // This first initialisation makes the one inside RunPrinterToolBox answer S_FALSE. One
  // CoUninitialize too many there would fail the check right after the call; a missing one would
  // leave the thread initialised after the CoUninitialize here and fail the last check.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(RunPrinterToolBox(GetModuleHandleW(nullptr), "http://127.0.0.5/", SW_SHOWDEFAULT), 0);
  EXPECT_EQ(Opened().size(), before);
  EXPECT_TRUE(com::IsThreadInitialized());
  CoUninitialize();
  EXPECT_FALSE(com::IsThreadInitialized());
}

// Both queues sit on USB013 and have no instance name, so they share one key and count as one
// printer. That takes the single-printer branch, which closes the dialog during WM_INITDIALOG.
TEST_F(DashboardDialog, OnePrinterWithoutAPageClosesTheDialogAtOnce) {
  AddQueues({{u"Orvanta", u"USB013"}, {u"Orvanta (Copy 1)", u"USB013"}});
  HWND dialog = Open();
  EXPECT_FALSE(IsWindow(dialog));
  // The quit was posted while the dialog was being made, so the loop finds it waiting and returns
  // its code 0.
  EXPECT_EQ(RunDashboardLoop(dialog), 0);
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(FindWindowW(nullptr, u"Start Printer Dashboard"), nullptr);
}

}  // namespace
