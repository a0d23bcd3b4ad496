/*
 * Builds and shows a printer's status: state text with an icon, port, time of update, a list of
 * installed options and the state of the buttons. A refresh queries the printer, picks one of
 * several data classes by what the answer says, and then fills the dialog from that object through
 * its virtual methods. The data classes share the answer in Info and Info3 and differ in what they
 * report and which buttons they enable. Button handlers hold a pointer to the page and read its
 * current data when clicked, so they must cope with a page that has no data yet. Texts come from
 * string resources by number, apart from a few literals.
 */
#include "ui/PrinterStatusPage.h"

#include <mutex>
#include <set>

#include "common/BidiPrinterInfo.h"
#include "common/PrinterWebLink.h"
#include "common/files/DriverFiles.h"
#include "common/files/LanguageResource.h"
#include "common/system/HrError.h"
#include "common/text/TextFormat.h"
#include "ui/SampleCardPrinter.h"
#include "win32/Format.h"
#include "win32/Module.h"
#include "win32/WideString.h"

namespace {

// Returned by the sample card button when it is clicked without a dialog window.
constexpr HRESULT kNoWindow = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
constexpr UINT kStringInstalled = 180;
constexpr UINT kStringNotInstalled = 167;

// The message numbers whose texts the message library holds (text id = number, detail = 1000 +
// number).
const std::set<int>& PrinterMessageNumbers() {
  // Built once, on the first call, and shared afterwards; C++ makes the initialisation of a local
  // static thread-safe.
  static const std::set<int> numbers = [] {
    std::set<int> all;
    // Both ends of each range are included: 247 is a known number, 248 to 274 are not, and 329
    // stands alone. A number added here must have a text in the message library, because
    // membership decides that the status is read from there.
    const std::pair<int, int> ranges[] = {{100, 247}, {275, 298}, {300, 301}, {303, 326}, {329, 329},
                                          {343, 348}, {500, 518}, {520, 521}, {523, 530}};
    for (auto [first, last] : ranges)
      for (int n = first; n <= last; ++n) all.insert(n);
    return all;
  }();
  return numbers;
}

// Joins a label with the installed or not-installed text. Exactly 1 counts as installed; any other
// value, including 0 and negative ones, reads as not installed.
std::u16string InstalledText(UINT labelId, int flag) {
  return LoadPageString(labelId) + LoadPageString(flag == 1 ? kStringInstalled : kStringNotInstalled);
}

void ReplaceAll(std::u16string& text, const std::u16string& what, const std::u16string& with) {
  // An empty search text is found at every position, so the loop below would not end.
  if (what.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. With an empty replacement it resumes at the same position, where the
  // following text has moved up.
  for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Removes characters from the end while they belong to the given set; the set is a list of single
// characters, not a suffix to match.
void TrimEnd(std::u16string& text, std::u16string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::u16string_view::npos) text.pop_back();
}

// The printer's colour mode without the NQ/HX mode, which a 600 dpi print head does not offer.
std::u16string ColorModeText(const CPrinterInfo& info, std::u16string mode) {
  // The mode is left unchanged unless the engine type is 0 and at least one of the two 600x600
  // flags is set.
  if (info.PrintEngineType == 0 && (info.Color600x600 != 0 || info.Monochrome600x600 != 0)) {
    const std::u16string nqhx = LoadPageString(1319);
    // The name is removed together with one neighbouring separator before it is removed alone.
    // With N for the name, "A | N" loses " | N" and "N | A" loses "N | ", both leaving "A"; "A | N
    // | B" becomes "A | B". Removing the bare name first would leave stray separators behind.
    for (const char16_t* joined : {u" | %", u"% | ", u", %", u"%, "}) {
      std::u16string pattern(joined);
      ReplaceAll(pattern, u"%", nqhx);
      ReplaceAll(mode, pattern, u"");
    }
    ReplaceAll(mode, nqhx, u"");
    constexpr std::u16string_view kBlanks = u" \t\r\n";
    // Blanks are trimmed on both sides of the bar trim, since a bar hidden behind blanks is not
    // reached otherwise: "A | " becomes "A |", then "A ", then "A".
    TrimEnd(mode, kBlanks);
    TrimEnd(mode, u"|");
    TrimEnd(mode, kBlanks);
  }
  return mode;
}

std::u16string ColorResolutionText(const CPrinterInfo& info) {
  // Engine type 1 has a single resolution, so its text depends on the 300x300 flag alone and the
  // flags below are not looked at.
  if (info.PrintEngineType == 1) return LoadPageString(info.Color300x300 != 0 ? 171 : 1300);
  std::u16string value = LoadPageString(171);
  if (info.Color300x600 == 1) value += u", " + LoadPageString(172);
  // This assigns instead of appending, so it discards the texts gathered above; the order of these
  // tests is part of the result.
  if (info.Color600x300 == 1) value = LoadPageString(347);
  if (info.Color600x600 == 1) value += u", " + LoadPageString(346);
  return value;
}

std::u16string MonochromeResolutionText(const CPrinterInfo& info) {
  // As for colour, engine type 1 is decided by its 300x300 flag alone.
  if (info.PrintEngineType == 1) return LoadPageString(info.Monochrome300x300 != 0 ? 171 : 1300);
  std::u16string value = LoadPageString(171);
  if (info.Monochrome300x600 == 1) value += u", " + LoadPageString(172);
  if (info.Monochrome300x1200 == 1) value += u", " + LoadPageString(174);
  if (info.Monochrome600x300 == 1) value = LoadPageString(347);
  // The last assignment wins: with 300x600 and 600x600 both set, the list built so far is replaced
  // and just text 346 remains.
  if (info.Monochrome600x600 == 1) value = LoadPageString(346);
  return value;
}

UINT ProtocolString(int protocol) {
  switch (protocol) {
    case 2: return 188;
    case 3: return 197;
    case 4: return 198;
    // Protocol 1 also ends here, along with unknown values.
    default: return 187;
  }
}

UINT HopperString(int type) {
  switch (type) {
    case 0: return 190;
    case 2: return 192;
    case 3: return 193;
    case 4: return 194;
    case 6: return 1441;
    // Types 1 and 5 and unknown values share this text.
    default: return 191;
  }
}

}  // namespace

bool IsKnownPrinterMessage(int messageNumber) { return PrinterMessageNumbers().count(messageNumber) != 0; }

// --- The data ---

CPrinterStatusData::CPrinterStatusData() : Info3() {
  // Maps a status code to a string number and an icon. Entry 0 must stay, because GetStatusRecord
  // falls back to it for codes that are not in the table.
  _statusTable = {
      {0, {222, kIconPrinterUnavailable}},  {1, {222, kIconPrinterUnavailable}}, {2, {146, kIconPrinterReady}},
      {3, {138, kIconPrinterBusy}},         {4, {149, kIconPrinterPaused}},      {5, {155, kIconPrinterPaused}},
      {6, {156, kIconPrinterInitialising}}, {7, {207, kIconPrinterWarning}},     {8, {221, kIconPrinterWarning}},
      {9, {176, kIconPrinterReady}},        {10, {146, kIconPrinterReady}}};
}

StatusDisplay CPrinterStatusData::GetStatusRecord(int code) {
  auto it = _statusTable.find(code);
  // A code the table does not know, such as 42, is shown like code 0.
  if (it == _statusTable.end()) it = _statusTable.find(0);
  return {LoadPageString(it->second.stringId), it->second.icon};
}

// Derives the status from several fields by precedence: the power state comes first, then the job
// queue, then the printer's own status. With PowerState 3 and JobQueueState 1 the result is code
// 7, not 5.
StatusDisplay CPrinterStatusData::GetStatus() {
  int code = -1;
  if (Info.PowerState == 3 || Info.PowerState == 4)
    code = 7;
  else if (Info.PowerState == 1 || Info.PowerState == 2)
    code = 8;
  else if (Info.JobQueueState == 1)
    code = 5;
  // The value -1 means that no override applied. An override returns here, so the lock text below
  // is added just to the printer's own status.
  if (code >= 0) return GetStatusRecord(code);
  StatusDisplay status = GetStatusRecord(Info.PrinterStatus);
  // Both the lock option and its state must be 1; the warning icon then replaces the one from the
  // table while the status text is kept and extended.
  if (Info.Locks == 1 && Info.LockState == 1) {
    status.icon = kIconPrinterWarning;
    status.text += LoadPageString(223);
  }
  return status;
}

std::u16string CPrinterStatusData::GetPortTypeText() {
  return LoadPageString(Info.PortType == 1 ? 142 : 141) + u" - " + (Info.USBPCD ? u"PCD" : Info.PrinterAddress);
}

// The card buttons need a print head, and the magnetic stripe card also needs an encoder, which is
// a Magstripe value other than "None". They stay visible but disabled otherwise.
std::map<int, ButtonState> CPrinterStatusData::GetButtonStates() {
  const bool head = Info.PrintHead == 1;
  return {{kStatusDownloadLogButton, {SW_SHOW, true}},
          {kStatusConfigureButton, {SW_SHOW, true}},
          {kUpdateButtonId, {SW_SHOW, true}},
          {kStatusSampleCardButton, {SW_SHOW, head}},
          {kStatusMagstripeCardButton, {SW_SHOW, head && Info.Magstripe != u"None"}}};
}

// Shared by the pooled and unavailable states, which differ in whether the user may ask for an
// update.
std::map<int, ButtonState> CPrinterStatusData::GetDisabledButtonStates(bool updateEnabled) {
  return {{kStatusSampleCardButton, {SW_SHOW, false}},
          {kStatusConfigureButton, {SW_SHOW, false}},
          {kStatusMagstripeCardButton, {SW_SHOW, false}},
          {kUpdateButtonId, {SW_SHOW, updateEnabled}}};
}

std::u16string CPrinterStatusData::GetLastUpdateText() { return FormatCurrentDateTime(); }

// Builds the lines in the order in which the list shows them. Options that are absent are either
// listed as not installed or left out, depending on the option, so a new line has to choose one of
// the two.
std::vector<std::u16string> CPrinterStatusData::GetInformationLines() {
  const CPrinterInfo& i = Info;
  std::vector<std::u16string> lines;
  auto add = [&](std::u16string line) {
    // Empty lines are dropped here, so the callers need no check of their own.
    if (!line.empty()) lines.push_back(std::move(line));
  };
  const std::u16string installed = LoadPageString(kStringInstalled);
  add(LoadPageString(152) + i.PrinterModel);
  add(LoadPageString(162) + i.PrinterSerialNumber);
  add(LoadPageString(163) + i.FirmwareNumber);
  add(LoadPageString(186) + LoadPageString(ProtocolString(i.ConnectionProtocol)));
  {
    std::u16string value;
    if (i.Magstripe == u"None") {
      value = LoadPageString(kStringNotInstalled);
    } else {
      // Two known names are translated and any other is shown as received. A secondary JIS encoder
      // is appended: "MagstripeISO" with the option set gives text 204, a comma and text 205.
      if (i.Magstripe == u"MagstripeISO")
        value = LoadPageString(204);
      else if (i.Magstripe == u"MagStripeJIS")
        value = LoadPageString(205);
      else
        value = i.Magstripe;
      if (i.OptionSecondaryMagstripeJIS == 1) value += u", " + LoadPageString(205);
    }
    add(LoadPageString(158) + value);
  }
  add(LoadPageString(159) + LoadPageString(i.Smartcard == u"None"        ? kStringNotInstalled
                                           : i.Smartcard == u"Installed" ? kStringInstalled
                                                                         : 196));
  if (i.OptionPrinterBarcodeReader == 1) add(LoadPageString(109) + installed);
  if (i.ObscureBlackPanel == 1) add(LoadPageString(1283) + installed);
  add(InstalledText(161, i.Duplex));
  // Connection protocol 1 leaves out the hopper, lock and print head lines, each by its own test.
  if (i.ConnectionProtocol != 1) add(LoadPageString(189) + LoadPageString(HopperString(i.InputHopperType)));
  // The comparison ignores case, so "not detected" hides the line as well.
  if (!win32::EqualIgnoreCaseOrdinal(i.MultiHopperVersion, u"Not Detected"))
    add(LoadPageString(189) + LoadPageString(107) + i.MultiHopperVersion);
  if (i.ConnectionProtocol != 1) add(InstalledText(195, i.Locks));
  add(InstalledText(1328, i.Indent));
  if (i.ConnectionProtocol != 1) add(InstalledText(224, i.PrintHead));
  if (i.PrintEngineType != 1) add(LoadPageString(1227) + LoadPageString(i.OptionRewritable == 1 ? 1226 : 1225));
  if (i.PrintHead == 1) {
    add(LoadPageString(178) + ColorResolutionText(i));
    add(LoadPageString(179) + MonochromeResolutionText(i));
  }
  if (i.EmbossModule == 1) {
    add(LoadPageString(302) + installed);
    add(LoadPageString(303) + i.EmbosserFirmwareNumber);
  }
  if (i.L1Laminate == 1 || i.L2Laminate == 1) {
    std::u16string stations;
    if (i.L1Laminate == 1) stations = LoadPageString(318);
    // The comma is added when the first station is already in the text; with the second station
    // alone, the value is text 319 by itself.
    if (i.L2Laminate == 1) stations += (i.L1Laminate == 1 ? u", " : u"") + LoadPageString(319);
    add(LoadPageString(317) + stations);
    add(LoadPageString(1223) + i.LaminatorFirmwareVersion);
    if (i.LaminatorScanner == 1) add(LoadPageString(320) + installed);
    if (i.LaminatorImpresser == 1) add(LoadPageString(321) + installed);
  }
  if (i.TactileImpresser == 1) add(LoadPageString(341) + installed);
  if (i.Kiosk == 1) add(LoadPageString(1297) + installed);
  // The colour mode comes from the second query, which is not made for all printers; an empty mode
  // drops the line, label included.
  if (!Info3.PrinterColorMode.empty()) add(LoadPageString(1321) + ColorModeText(i, Info3.PrinterColorMode));
  if (i.Cloaking == 1) add(u"Cloaking Option: " + installed);
  if (i.UVCureModule == 1) add(LoadPageString(255) + installed);
  return lines;
}

std::map<int, ButtonState> CRemotePrinterStatusData::GetButtonStates() {
  auto states = CPrinterStatusData::GetButtonStates();
  // Starts from the base class's states and takes away the configure button when the port type is
  // 1; the rest stays as the base decided.
  if (Info.PortType == 1) states[kStatusConfigureButton].enabled = false;
  return states;
}

CPrinterMessageStatusData::CPrinterMessageStatusData(bool printerConnection) : _printerConnection(printerConnection) {
  const std::u16string library = GetLanguageDllName();
  // GetDriverFilePath takes the name and frees it.
  BSTR path = GetDriverFilePath(SysAllocStringLen(library.data(), static_cast<UINT>(library.size())));
  if (path) {
    // The library is loaded for its resources and none of its code runs. The handle belongs to
    // this object, and the destructor releases it.
    _messages = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // The returned path is a BSTR that has to be freed here, whether or not the library loaded.
    SysFreeString(path);
  }
  if (!_messages) TRACE_ERROR("printer status: the message library does not load (%u)", GetLastError());
}

CPrinterMessageStatusData::~CPrinterMessageStatusData() {
  if (_messages) FreeLibrary(_messages);
}

std::map<int, ButtonState> CPrinterMessageStatusData::GetButtonStates() {
  auto states = CPrinterStatusData::GetButtonStates();
  // This class serves local and remote printers alike, so it needs the connection flag to apply
  // the same restriction as the remote class.
  if (Info.PortType == 1 && _printerConnection) states[kStatusConfigureButton].enabled = false;
  return states;
}

StatusDisplay CPrinterMessageStatusData::GetStatus() {
  std::u16string text;
  // The message number is itself the string id. Without the library the text stays empty, yet the
  // warning icon is still shown.
  if (_messages) LoadUiString(text, _messages, static_cast<UINT>(Info.MessageNumber));
  return {text, kIconPrinterWarning};
}

// A pooled printer gets a fixed status, no information lines and no enabled buttons, the update
// button included.
std::map<int, ButtonState> CPooledPrinterStatusData::GetButtonStates() { return GetDisabledButtonStates(false); }
StatusDisplay CPooledPrinterStatusData::GetStatus() { return GetStatusRecord(9); }
std::u16string CPooledPrinterStatusData::GetPortTypeText() { return LoadPageString(Info.PortType == 1 ? 142 : 141); }
std::vector<std::u16string> CPooledPrinterStatusData::GetInformationLines() { return {}; }
std::u16string CPooledPrinterStatusData::GetLastUpdateText() { return NotAvailableText(kStringPrinterPooling); }

// Everything is disabled except the update button, which lets the user query again once the
// printer can be reached.
std::map<int, ButtonState> CUnavailablePrinterStatusData::GetButtonStates() { return GetDisabledButtonStates(true); }
StatusDisplay CUnavailablePrinterStatusData::GetStatus() { return GetStatusRecord(1); }
std::u16string CUnavailablePrinterStatusData::GetPortTypeText() { return {}; }
std::vector<std::u16string> CUnavailablePrinterStatusData::GetInformationLines() { return {}; }
std::u16string CUnavailablePrinterStatusData::GetLastUpdateText() {
  return NotAvailableText(kStringPrinterUnavailable);
}

// Queries the printer and chooses the data class. It returns an object even if the query fails, so
// callers get something to display; the caller owns it.
std::unique_ptr<CPrinterStatusData> CreatePrinterStatusData(HANDLE printer, const std::u16string& printerName) {
  CPrinterInfo info;
  CPrinterInfo3 info3;
  try {
    // The second query is made after a successful first one, and then for engine type 1, or for
    // type 0 with EnhancedDTCPrinter set to 1. Its result is not checked: if it yields no colour
    // mode, the line is simply left out.
    if (BidiGetPrinterInfo(printerName, u"\\Printer.PrinterOptionsUI:Read", info) == S_OK &&
        (info.PrintEngineType == 1 || (info.PrintEngineType == 0 && info.EnhancedDTCPrinter == 1)))
      BidiGetPrinterOptions3(printerName, u"\\Printer.PrinterOptions3:Read", info3);
  } catch (const CXDException& e) {
    // The exception ends here and the choice below goes on with whatever info holds.
    TRACE_ERROR("printer status: the query failed: 0x%08X", static_cast<unsigned>(e.Hr()));
  }
  const bool connection = IsUncPrinterName(printerName);
  std::unique_ptr<CPrinterStatusData> data;
  // The order of these tests is the precedence. A remote printer with message 105 becomes a
  // message object that knows it is remote, and a remote printer is not tested for pooling. An
  // unavailable printer wins over both, so its message number is ignored.
  if (info.PrinterStatus == 0 || info.PrinterStatus == 1 || info.JobQueueState == 2)
    data = std::make_unique<CUnavailablePrinterStatusData>();
  else if (IsKnownPrinterMessage(info.MessageNumber))
    data = std::make_unique<CPrinterMessageStatusData>(connection);
  else if (connection)
    data = std::make_unique<CRemotePrinterStatusData>();
  else if (IsPrinterPooled(printer))
    data = std::make_unique<CPooledPrinterStatusData>();
  else
    data = std::make_unique<CPrinterStatusData>();
  // The answer is stored after construction, so the constructors of the data classes cannot use
  // Info.
  data->Info = info;
  data->Info3.PrinterColorMode = info3.PrinterColorMode;
  return data;
}

// --- The buttons ---

namespace {

class CPrintSampleCardButton : public CUiPushButton {
 public:
  explicit CPrintSampleCardButton(CPrinterStatusPage* page)
      : CUiPushButton("PrintSampleCard", kStatusSampleCardButton), _page(page) {}
  HRESULT OnClicked(HWND dialog) override {
    if (!dialog) return kNoWindow;
    // The print properties must have reached the button before a card can be submitted.
    if (!_properties) return E_PENDING;
    // Without data the engine type is taken as 0. Mode 0 in the call below is the card without a
    // magnetic stripe test.
    const int engine = _page->Data() ? _page->Data()->Info.PrintEngineType : 0;
    if (SubmitSampleCard(_page->SheetPrinterName(), 0, engine))
      TRACE_INFO("submitted testcard OK");
    else
      TRACE_ERROR("failed to submit test card");
    // A failed submission goes to the trace and is not reported to the caller.
    return S_OK;
  }

 private:
  CPrinterStatusPage* _page;
};

class CPrintMagstripeTestCardButton : public CUiPushButton {
 public:
  explicit CPrintMagstripeTestCardButton(CPrinterStatusPage* page)
      : CUiPushButton("PrintMagstripeTestCard", kStatusMagstripeCardButton), _page(page) {}
  HRESULT OnClicked(HWND) override {
    if (!_page->Data()) return S_OK;
    const CPrinterInfo& info = _page->Data()->Info;
    if (info.Magstripe.empty()) return S_OK;
    // Chooses the stripe test: 3 when there is a secondary JIS encoder, whatever the first one is,
    // 2 for JIS alone and 1 otherwise. "MagstripeISO" with the secondary option gives 3, without
    // it 1.
    const int mode = info.OptionSecondaryMagstripeJIS == 1 ? 3 : info.Magstripe == u"MagStripeJIS" ? 2 : 1;
    const std::u16string printer = _page->SheetPrinterName();
    const bool submitted = SubmitSampleCard(printer, mode, 0);
    TRACE_INFO(u"magnetic stripe test card for %s: %s", printer.c_str(), submitted ? u"submitted" : u"failed");
    return S_OK;
  }

 private:
  CPrinterStatusPage* _page;
};

class CConfigurePrinterButton : public CUiPushButton {
 public:
  explicit CConfigurePrinterButton(CPrinterStatusPage* page)
      : CUiPushButton("ConfigurePrinter", kStatusConfigureButton), _page(page) {}
  HRESULT OnClicked(HWND) override {
    // The link takes ownership of its own copy, so it does not depend on the page's data, which a
    // refresh destroys. Without page data the copy is a default one.
    auto copy = std::make_unique<CPrinterInfo>();
    if (_page->Data()) *copy = _page->Data()->Info;
    PrinterWebLink link(_page->PrinterName(), std::move(copy));
    const std::u16string url = link.GetPrinterWebPageUrl();
    if (!url.empty()) link.OpenPrinterWebPage(url);
    return S_OK;
  }

 private:
  CPrinterStatusPage* _page;
};

class CDownloadLogButton : public CUiPushButton {
 public:
  explicit CDownloadLogButton(CPrinterStatusPage* page)
      : CUiPushButton("DownloadLog", kStatusDownloadLogButton), _page(page) {}
  HRESULT OnClicked(HWND dialog) override {
    const std::u16string title = LoadPageString(256);
    HRESULT result = S_OK;
    std::u16string where;
    try {
      CPrinterInfo info;
      // Asks the printer anew instead of using the page's data, because the state may have changed
      // since the last refresh.
      result = BidiGetPrinterInfo(_page->PrinterName(), u"\\Printer.PrinterOptionsUI:Read", info);
      if (result == S_OK) {
        // The log is fetched in status 2 and in no other.
        if (info.PrinterStatus == 2) {
          result = BidiGetString(_page->PrinterName(), u"\\Printer.ActivityLog:Get", where);
        } else {
          MessageBoxW(dialog, LoadPageString(257).c_str(), title.c_str(), MB_ICONINFORMATION);
          result = E_FAIL;
        }
      }
    } catch (const CXDException& e) {
      // Turns the exception into a result, so a failed query reaches the same error box as a
      // returned failure.
      result = e.Hr();
    }
    // Success needs an answer as well as a good result: an empty one shows the error text even
    // though the result returned is a success code.
    if (SUCCEEDED(result) && !where.empty())
      MessageBoxW(dialog, (LoadPageString(258) + where).c_str(), title.c_str(), MB_ICONINFORMATION);
    else
      MessageBoxW(dialog, LoadPageString(259).c_str(), title.c_str(), MB_ICONERROR);
    return result;
  }

 private:
  CPrinterStatusPage* _page;
};

}  // namespace

// --- The page ---

CPrinterStatusPage::CPrinterStatusPage(HANDLE printer, std::u16string printerName)
    : CStatusPropertyPage(printer, std::move(printerName)) {
  // Registers a factory per control id. Each created button keeps a plain pointer to this page, so
  // the page must outlive its buttons.
  Register(kStatusSampleCardButton, [this] { return new CPrintSampleCardButton(this); });
  Register(kStatusMagstripeCardButton, [this] { return new CPrintMagstripeTestCardButton(this); });
  Register(kUpdateButtonId, [this] { return new CUpdateButton(this); });
  Register(kStatusConfigureButton, [this] { return new CConfigurePrinterButton(this); });
  Register(kStatusDownloadLogButton, [this] { return new CDownloadLogButton(this); });
}

HRESULT CPrinterStatusPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) return E_POINTER;
  *templateId = kPrinterStatusTemplate;
  *titleId = kPrinterStatusTitle;
  return S_OK;
}

std::u16string CPrinterStatusPage::SheetPrinterName() const {
  // Prefers the name the property sheet passed and falls back to the name given at construction
  // when either pointer is null.
  return _param && _param->pPrinterName ? std::u16string(_param->pPrinterName) : _printerName;
}

HRESULT CPrinterStatusPage::Refresh() {
  // The old object goes first, which also releases a message library it may hold. If building the
  // new one throws, the page is left without data and not with outdated data.
  _data.reset();
  _data = CreatePrinterStatusData(_printer, _printerName);
  return UpdateDisplay();
}

// Redraws the page from the current data without querying the printer. It can run before any data
// exists: the port, time and list are then cleared and the rest is left as it is.
HRESULT CPrinterStatusPage::UpdateDisplay() {
  CWaitCursor wait;
  HWND dialog = _window;
  SetItemText(kStatusPortText, u"");
  SetItemText(kLastUpdateTextId, u"");
  HWND list = GetDlgItem(dialog, kStatusInformationList);
  if (list)
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
  else
    TRACE_WARNING("printer status: the information list is not in the dialog");
  if (!_data) return S_OK;
  const CPrinterInfo& info = _data->Info;
  SetItemText(kLastUpdateTextId, _data->GetLastUpdateText());
  StatusDisplay status = _data->GetStatus();
  // Appends a heater's progress to the status. Nothing is added at 0 or 100, so a value of 45
  // shows and a finished heater does not. The format string must take exactly one integer.
  const auto warming = [&](UINT format, int percent) {
    if (percent == 0 || percent == 100) return;
    status.text += win32::FormatWide(LoadPageString(format).c_str(), percent);
  };
  // The laminator and the retransfer heater are tested separately, so both texts can follow the
  // same status.
  if (info.L1Laminate == 1 || info.L2Laminate == 1) warming(1248, info.LaminatorHeaterPercentReady);
  if (info.PrintEngineType == 1) warming(1263, info.RetransferHeaterPercentReady);
  // The tactile impresser's heater readiness is carried by no element of the answer: it is 0,
  // and its text never shows.
  if (info.TactileImpresser == 1) warming(1299, 0);
  SetItemText(kStatusStatusText, status.text);
  SetItemIcon(kStatusIcon, status.icon);
  SetItemText(kStatusPortText, _data->GetPortTypeText());
  if (list) {
    for (const std::u16string& line : _data->GetInformationLines()) {
      const LRESULT added = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      if (added == LB_ERR || added == LB_ERRSPACE) {
        TRACE_WARNING("printer status: the list refused a line");
        // A refused line ends the filling, but the buttons below are still updated.
        break;
      }
    }
  }
  const auto states = _data->GetButtonStates();
  for (int item : std::initializer_list<int>{kStatusSampleCardButton, kStatusMagstripeCardButton,
                                             kStatusConfigureButton, kUpdateButtonId}) {
    auto it = states.find(item);
    // A button without an entry in the map keeps its present state.
    if (it == states.end()) continue;
    HWND button = GetDlgItem(dialog, item);
    if (!button) {
      TRACE_WARNING("printer status: button %d is not in the dialog", item);
      continue;
    }
    ShowWindow(button, it->second.showCommand);
    // A button that is not shown with SW_SHOW is also disabled, whatever its enabled flag says.
    EnableWindow(button, it->second.showCommand == SW_SHOW && it->second.enabled);
  }
  return S_OK;
}

// The card is printed in this process, through the queue like any document.
bool SubmitSampleCard(const std::u16string& printerName, int mode, int printEngineType) {
  try {
    CSampleCardPrinter printer(SysAllocStringLen(printerName.data(), static_cast<UINT>(printerName.size())), mode,
                               printEngineType);
    return printer.Print();
  } catch (...) {
    TRACE_ERROR("sample card: failed with 0x%08X", static_cast<unsigned>(HresultFromCaughtException()));
    return false;
  }
}
