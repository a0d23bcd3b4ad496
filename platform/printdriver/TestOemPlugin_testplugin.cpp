// The test plug-in of the class driver's tests (see TestOemPlugin.h).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

#include "com/ComBase.h"
#include "com/ComObject.h"
#include "printdriver/PrinterUi.h"
#include "printdriver/TestOemPlugin.h"
#include "spooler/winspool.h"
#include "ui/WinUser.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"
#include "xml/msxml6.h"

namespace {

// Serves as a scripted user-interface plug-in, print-ticket provider and document-converter
// object, so a test can drive the class driver and then read which calls it made.
// DllGetClassObject returns a Factory, which picks the object to create by interface id; the
// objects write to one shared journal and look up failures, sizes and answers in one shared
// script. A test calls TestOemPluginReset with its script before the calls it wants to influence,
// and reads the result through TestOemPluginJournal. The lock below guards the journal, script,
// conversion count and sheet hook, but not g_sheetOwner.
std::mutex g_lock;
std::string g_journal;
// The journal is handed out as a pointer into this copy, so a later Note can grow g_journal
// without moving the text the test is reading.
std::string g_journalCopy;
std::string g_script;
TestOemPluginSheetHook g_sheetHook = nullptr;
void* g_sheetHookContext = nullptr;

// Takes g_lock itself. The mutex is not recursive, so a caller that already holds it would
// deadlock.
void Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_journal += line + "\n";
}

// Compares whole lines, so a word with trailing text does not match. The script is scanned again
// on each call, which lets a reset take effect at once.
bool Scripted(const std::string& word) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::istringstream lines(g_script);
  for (std::string line; std::getline(lines, line);)
    if (line == word) return true;
  return false;
}

// "delete <queue> at conversion <n>": the queue to delete when the nth devmode-to-ticket conversion
// since the reset is asked for (n 0: none).
std::string DeletedQueue(unsigned& at) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::istringstream lines(g_script);
  const std::string marker = " at conversion ";
  for (std::string line; std::getline(lines, line);) {
    // Searching from the end lets a queue name contain the marker text itself. For "delete Q at
    // conversion 2" the split is 8, giving the one-character name "Q" and the number 2.
    const std::size_t split = line.rfind(marker);
    // The test for 7 keeps the length in the substr below from wrapping: in "delete at conversion
    // 3" the marker starts at 6, inside the keyword's own space, and the line is skipped.
    if (line.rfind("delete ", 0) != 0 || split == std::string::npos || split < 7) continue;
    at = static_cast<unsigned>(std::stoul(line.substr(split + marker.size())));
    return line.substr(7, split - 7);
  }
  at = 0;
  return {};
}
// Counts conversions since the last reset. It is raised under g_lock, even when the script deletes
// no queue.
unsigned g_conversions = 0;

// Deletes the scripted queue when this conversion is the scripted one: a queue that goes away while
// a document is being made.
void DeleteQueueWhenScripted() {
  unsigned at = 0;
  const std::string queue = DeletedQueue(at);
  unsigned count = 0;
  {
    // The lock covers just the increment, because Note below takes the same mutex.
    std::lock_guard<std::mutex> lock(g_lock);
    count = ++g_conversions;
  }
  // The count is already 1 at the first conversion, so "at conversion 1" means the first one after
  // the reset.
  if (queue.empty() || count != at) return;
  // Deleting a queue needs administrative access on the handle, which a default open need not
  // grant.
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(win32::Utf8ToUtf16(queue).c_str(), &printer, &all)) return;
  Note(DeletePrinter(printer) ? "DeletePrinter " + queue : "DeletePrinter failed");
  // DeletePrinter does not close the handle, so it is closed here whether or not the deletion
  // worked.
  ClosePrinter(printer);
}

// The first "size " line wins, so "size 64" yields 64; without one the part has kTestPluginSize
// bytes. Sizes below the header's 12 bytes can be scripted too, which WriteDefault allows for.
DWORD PartSize() {
  std::lock_guard<std::mutex> lock(g_lock);
  std::istringstream lines(g_script);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("size ", 0) == 0) return static_cast<DWORD>(std::stoul(line.substr(5)));
  return kTestPluginSize;
}

// With the usual 40 bytes this gives a 12-byte header, two zero counters at 12 and 16, and fill in
// bytes 20 to 39. A part too small for the header is left all zero.
void WriteDefault(BYTE* part, DWORD size) {
  std::memset(part, 0, size);
  if (size < sizeof(OEM_DMEXTRAHEADER)) return;
  const OEM_DMEXTRAHEADER header{size, kTestPluginSignature, 1};
  std::memcpy(part, &header, sizeof header);
  if (size > 20) std::memset(part + 20, kTestPluginFill, size - 20);
}

// CONVERT and MERGE: the defaults, then as many bytes of a part of ours as its size field claims
// (at most our size), then our header again; the counter of the kind is raised.
void CopyIn(const OEMDMPARAM& p, std::size_t counterOffset) {
  const DWORD size = p.cbBufSize;
  auto* out = static_cast<BYTE*>(p.pOEMDMOut);
  OEM_DMEXTRAHEADER in{};
  // Copied out instead of read through a cast, so the input part need not be aligned.
  std::memcpy(&in, p.pOEMDMIn, sizeof in);
  // Defaults go in first so that whatever a shorter input does not cover keeps its default. An
  // input claiming 24 bytes for a 40-byte part replaces bytes 0 to 23 and leaves the fill in 24 to
  // 39.
  WriteDefault(out, size);
  // A part with another signature contributes nothing, and the output stays at the defaults.
  if (in.dwSignature == kTestPluginSignature) {
    std::memcpy(out, p.pOEMDMIn, std::min<DWORD>(size, in.dwSize));
    // The copy brought in the input's own size field, 24 in the example above, so the header is
    // written again with the real size.
    const OEM_DMEXTRAHEADER header{size, kTestPluginSignature, 1};
    std::memcpy(out, &header, sizeof header);
  }
  // The counter is raised on top of the copied value, so it adds up as a part passes through
  // several calls: a part merged twice holds 2 at offset 12. A part too short to hold the counter
  // goes without it.
  if (size >= counterOffset + 4) {
    DWORD counter = 0;
    std::memcpy(&counter, out + counterOffset, 4);
    ++counter;
    std::memcpy(out + counterOffset, &counter, 4);
  }
}

std::string Narrow(const WCHAR* text) { return text ? win32::Utf16ToUtf8(text) : std::string("(null)"); }

class TestUi;
// PageProc is a plain function with no object pointer, so it finds its TestUi here.
// DocumentPropertySheets sets this at INIT; DESTROY or the destructor clears it if it still names
// the same object.
TestUi* g_sheetOwner = nullptr;
INT_PTR PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Joins the settings page to the class driver. CommonUIProp supplies the option items and
// PublishDriverInterface the driver's interface; until both have succeeded, a click on the page
// changes nothing.
class TestUi final : public com::ComObject<IPrintOemUI> {
 public:
  // The page's check box: the class driver's "PageFlipFront" item follows it.
  void FlipClicked(HWND dialog) {
    if (!_param || !_driver) return;
    for (DWORD i = 0; i < _param->cDrvOptItems; ++i) {
      OPTITEM& item = _param->pDrvOptItems[i];
      const auto* data = reinterpret_cast<const USERDATA*>(item.UserData);
      // Items without user data or a keyword are passed over before the name is compared.
      if (!data || !data->pKeyWordName || std::string(data->pKeyWordName) != "PageFlipFront") continue;
      const LONG previous = item.Sel;
      item.Sel = SendDlgItemMessageW(dialog, 1003, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
      // The selection and the changed flag are set before the driver is told, so
      // DrvUpdateUISetting sees the item in its new state.
      item.Flags |= OPTIF_CHANGED;
      const HRESULT hr = _driver->DrvUpdateUISetting(_param->poemuiobj, &item, 0, OEMCUIP_DOCPROP);
      // Ticking a cleared box that the driver accepts is journalled as "DrvUpdateUISetting
      // PageFlipFront 0->1 hr=0".
      Note("DrvUpdateUISetting PageFlipFront " + std::to_string(previous) + "->" + std::to_string(item.Sel) +
           " hr=" + std::to_string(hr));
      // Tells the property sheet, the page's parent window, that this page has unsaved changes,
      // which enables its Apply button.
      SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
    }
  }

  ~TestUi() override {
    // Without this, a late click message would reach a destroyed object through PageProc.
    if (g_sheetOwner == this) g_sheetOwner = nullptr;
    if (_driver) _driver->Release();
    if (_pages) FreeLibrary(_pages);
  }

  STDMETHODIMP GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) override {
    Note("GetInfo " + std::to_string(dwMode));
    if (Scripted("fail GetInfo")) return E_FAIL;
    // Signature and version are the two modes answered, and both are a single DWORD.
    if (!pcbNeeded || (dwMode != OEMGI_GETSIGNATURE && dwMode != OEMGI_GETVERSION)) return E_INVALIDARG;
    *pcbNeeded = 4;
    // The needed size has been stored by now, so a caller can pass a null buffer, learn that 4
    // bytes are needed, and call again.
    if (!pBuffer || cbSize < 4) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    const DWORD value = dwMode == OEMGI_GETSIGNATURE ? kTestPluginSignature : 1;
    std::memcpy(pBuffer, &value, 4);
    return S_OK;
  }

  STDMETHODIMP DevMode(DWORD dwMode, POEMDMPARAM p) override {
    std::string line = "DevMode " + std::to_string(dwMode);
    // The size field is read for the journal before the script can fail the call, so a scripted
    // failure still shows what the driver passed in.
    if ((dwMode == OEMDM_CONVERT || dwMode == OEMDM_MERGE) && p && p->pOEMDMIn) {
      DWORD claimed = 0;
      std::memcpy(&claimed, p->pOEMDMIn, 4);
      line += " in=" + std::to_string(claimed);
    }
    Note(line);
    if (!p) return E_POINTER;
    if (Scripted("fail DevMode")) return E_FAIL;
    switch (dwMode) {
      // The one mode that sets cbBufSize; the others take it as the size of the output buffer.
      case OEMDM_SIZE: p->cbBufSize = PartSize(); return S_OK;
      case OEMDM_DEFAULT:
        if (!p->pOEMDMOut) return E_POINTER;
        WriteDefault(static_cast<BYTE*>(p->pOEMDMOut), p->cbBufSize);
        return S_OK;
      case OEMDM_CONVERT:
      case OEMDM_MERGE:
        if (!p->pOEMDMIn || !p->pOEMDMOut) return E_POINTER;
        // Offset 12 holds the merge counter and 16 the conversion counter, both directly after the
        // 12-byte header.
        CopyIn(*p, dwMode == OEMDM_MERGE ? 12 : 16);
        return S_OK;
      default: return E_INVALIDARG;
    }
  }

  STDMETHODIMP PublishDriverInterface(IUnknown* pIUnknown) override {
    Note("PublishDriverInterface");
    if (Scripted("fail PublishDriverInterface")) return E_FAIL;
    // A second publication is refused, since overwriting _driver would lose the reference already
    // held.
    if (_driver || !pIUnknown) return E_FAIL;
    return pIUnknown->QueryInterface(IID_IPrintOemDriverUI, reinterpret_cast<void**>(&_driver));
  }

  // Keeps the parameter block and hides the item "Halftone", as a plug-in hides the items its
  // own pages replace.
  STDMETHODIMP CommonUIProp(DWORD dwMode, POEMCUIPPARAM p) override {
    Note("CommonUIProp " + std::to_string(dwMode) + " items=" + std::to_string(p ? p->cDrvOptItems : 0));
    if (!p) return E_POINTER;
    // The block is borrowed: FlipClicked and the sheet hook use it after this call returns, so it
    // has to stay alive as long as the sheet does.
    _param = p;
    for (DWORD i = 0; i < p->cDrvOptItems; ++i) {
      const auto* data = reinterpret_cast<const USERDATA*>(p->pDrvOptItems[i].UserData);
      if (data && data->pKeyWordName && std::string(data->pKeyWordName) == "Halftone")
        p->pDrvOptItems[i].Flags |= OPTIF_HIDE;
    }
    return S_OK;
  }
  // Adds one page ("One check" of the window layer's test module) at INIT.
  STDMETHODIMP DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM) override {
    Note("DocumentPropertySheets " + std::to_string(info ? info->Reason : -1));
    if (!info) return E_INVALIDARG;
    TestOemPluginSheetHook hook = nullptr;
    void* context = nullptr;
    {
      // The hook and its context are copied under the lock and the hook is called after it is
      // released, so a hook that leads back into Note does not deadlock.
      std::lock_guard<std::mutex> lock(g_lock);
      hook = g_sheetHook;
      context = g_sheetHookContext;
    }
    if (hook) return hook(info, _param, _driver, context);
    if (info->Reason == PROPSHEETUI_REASON_INIT) {
      // Loaded once and kept until the destructor, because the page's template and title are
      // resources of that module.
      if (!_pages) _pages = LoadLibraryW(u"vlq07uitest.dll");
      if (!_pages) return E_FAIL;
      PROPSHEETPAGEW page{};
      page.dwSize = sizeof page;
      page.dwFlags = PSP_USETITLE;
      page.hInstance = _pages;
      page.pszTemplate = MAKEINTRESOURCEW(101);
      page.pszTitle = MAKEINTRESOURCEW(201);
      page.pfnDlgProc = PageProc;
      // Set before the page is added, so the owner is in place by the time the dialog can send
      // messages.
      g_sheetOwner = this;
      // The sheet's callback returns zero when it could not add the page, which becomes a failure
      // of the whole INIT call.
      if (!info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0))
        return E_FAIL;
    }
    // The comparison keeps one object's DESTROY from clearing the owner that another object's INIT
    // has set since.
    if (info->Reason == PROPSHEETUI_REASON_DESTROY && g_sheetOwner == this) g_sheetOwner = nullptr;
    return S_OK;
  }
  STDMETHODIMP DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM) override {
    // The device sheet gets no page from the plug-in; the call is journalled and reported as a
    // success.
    Note("DevicePropertySheets " + std::to_string(info ? info->Reason : -1));
    return S_OK;
  }
  STDMETHODIMP DevQueryPrintEx(POEMUIOBJ, PVOID, PDEVMODEW, PVOID) override { return E_NOTIMPL; }
  STDMETHODIMP DeviceCapabilities(POEMUIOBJ, HANDLE, PWSTR, WORD, PVOID, PDEVMODEW, PVOID, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP UpgradePrinter(DWORD dwLevel, BYTE* info) override {
    const auto* upgrade = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(info);
    Note("UpgradePrinter " + std::to_string(dwLevel) + " " + Narrow(upgrade ? upgrade->pPrinterName : nullptr));
    return S_OK;
  }
  STDMETHODIMP PrinterEvent(PWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM) override {
    Note("PrinterEvent " + Narrow(pPrinterName) + " " + std::to_string(iDriverEvent) + " " + std::to_string(dwFlags));
    return S_OK;
  }
  STDMETHODIMP DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE, LPARAM) override {
    // Journalled although it answers E_NOTIMPL, so a test can see that the driver asked.
    Note("DriverEvent " + std::to_string(dwDriverEvent) + " " + std::to_string(dwLevel));
    return E_NOTIMPL;
  }
  STDMETHODIMP QueryColorProfile(HANDLE, POEMUIOBJ, PDEVMODEW, PVOID, ULONG, void*, ULONG*, DWORD*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
  STDMETHODIMP UpdateExternalFonts(HANDLE, HANDLE, PWSTR) override { return E_NOTIMPL; }

 private:
  // A counted reference obtained by QueryInterface and released in the destructor.
  IPrintOemDriverUI* _driver = nullptr;
  // Not owned: stored as passed to CommonUIProp, and neither copied nor freed here.
  POEMCUIPPARAM _param = nullptr;
  HMODULE _pages = nullptr;
};

// Acts on clicks of control 1003, the check box FlipClicked reads. TRUE for WM_INITDIALOG lets the
// dialog manager set the initial focus; FALSE for other messages leaves them to default handling.
INT_PTR PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wParam) == 1003 && HIWORD(wParam) == BN_CLICKED && g_sheetOwner) {
    g_sheetOwner->FlipClicked(dialog);
    return TRUE;
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Returns an empty string for a null document or a failed read, which PrefixOf and AddBeforeEnd
// then treat as nothing found.
std::string Text(IXMLDOMDocument2* doc) {
  BSTR xml = nullptr;
  if (!doc || FAILED(doc->get_xml(&xml)) || !xml) return {};
  std::string text = win32::Utf16ToUtf8(std::u16string_view(xml, SysStringLen(xml)));
  SysFreeString(xml);
  return text;
}

HRESULT Load(IXMLDOMDocument2* doc, const std::string& text) {
  const std::u16string wide = win32::Utf8ToUtf16(text);
  BSTR bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = doc->loadXML(bstr, &ok);
  SysFreeString(bstr);
  // A parse error can come back as a success code with the flag false, so both are checked and
  // anything else becomes E_FAIL.
  return hr == S_OK && ok == VARIANT_TRUE ? S_OK : E_FAIL;
}

// The prefix the document declares for our namespace, or empty.
std::string PrefixOf(const std::string& text) {
  // Including the equals sign and both quotes means the whole attribute value must match, not a
  // longer namespace that starts the same way.
  const std::string declaration = std::string("=\"") + kTestPluginNamespace + "\"";
  const std::size_t at = text.find(declaration);
  if (at == std::string::npos) return {};
  // Looks backwards from the value for the nearest "xmlns:". In xmlns:ns1="..." the name starts 6
  // characters after that point and ends at the equals sign, giving "ns1".
  const std::size_t start = text.rfind("xmlns:", at);
  return start == std::string::npos ? std::string() : text.substr(start + 6, at - start - 6);
}

// Inserts markup before the root's end tag.
HRESULT AddBeforeEnd(IXMLDOMDocument2* doc, const std::string& markup) {
  std::string text = Text(doc);
  // The last "</" in the text belongs to the root, since its end tag closes after those of its
  // children. A document with no end tag at all gives E_FAIL.
  const std::size_t end = text.rfind("</");
  if (end == std::string::npos) return E_FAIL;
  text.insert(end, markup);
  // The edit is made on text, so the whole document is parsed again; nodes a caller took from it
  // earlier no longer belong to its tree.
  return Load(doc, text);
}

// Carries one setting both ways: byte 20 of the devmode part becomes the TestPluginFeature option
// in a ticket, and that option becomes the byte again. The namespace from BindPrinter has to be
// declared in the documents it is given, since it looks up the prefix there.
class TestProvider final : public com::ComObject<IPrintOemPrintTicketProvider> {
 public:
  ~TestProvider() override {
    if (_helper) _helper->Release();
  }
  // The array is allocated with CoTaskMemAlloc and passes to the caller, which frees it.
  STDMETHODIMP GetSupportedVersions(HANDLE, INT* ppVersions[], INT* cVersions) override {
    if (!ppVersions || !cVersions) return E_POINTER;
    *ppVersions = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT)));
    if (!*ppVersions) return E_OUTOFMEMORY;
    (*ppVersions)[0] = 1;
    *cVersions = 1;
    return S_OK;
  }
  STDMETHODIMP BindPrinter(HANDLE hPrinter, INT version, DWORD* pOptions, INT* cNamespaces,
                           BSTR** ppNamespaces) override {
    Note("BindPrinter " + std::to_string(version) + (hPrinter ? " printer" : " none"));
    // Once the pointers are checked, the count and array are cleared, so a refused version leaves
    // the caller nothing to free.
    if (!pOptions || !cNamespaces || !ppNamespaces) return E_POINTER;
    *cNamespaces = 0;
    *ppNamespaces = nullptr;
    if (version != 1) return static_cast<HRESULT>(0x80040001);
    *pOptions = OEMPT_NOSNAPSHOT;
    *ppNamespaces = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR)));
    if (!*ppNamespaces) return E_OUTOFMEMORY;
    (*ppNamespaces)[0] = SysAllocString(win32::Utf8ToUtf16(kTestPluginNamespace).c_str());
    *cNamespaces = 1;
    return S_OK;
  }
  STDMETHODIMP PublishPrintTicketHelperInterface(IUnknown* pHelper) override {
    Note("PublishPrintTicketHelperInterface");
    if (!pHelper) return E_POINTER;
    // A repeated call keeps the first helper and still reports success.
    if (_helper) return S_OK;
    const HRESULT hr = pHelper->QueryInterface(IID_IPrintCoreHelperUni, reinterpret_cast<void**>(&_helper));
    // The helper is optional: one that lacks this interface is no error, and later conversions
    // simply journal the orientation as "?".
    return hr == E_NOINTERFACE ? S_OK : hr;
  }
  STDMETHODIMP QueryDeviceDefaultNamespace(BSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = SysAllocString(win32::Utf8ToUtf16(kTestPluginNamespace).c_str());
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG cbDevmode, PDEVMODEW devmode,
                                           ULONG cbPrivate, PVOID part) override {
    Note("ConvertPrintTicketToDevMode " + std::to_string(cbDevmode) + " " + std::to_string(cbPrivate));
    if (!ticket || !devmode || !part) return E_POINTER;
    // Byte 20 is written below, so a part under kTestPluginSize is refused; a script with "size
    // 16" therefore makes conversions fail with E_INVALIDARG.
    if (cbDevmode < 220 || cbPrivate < kTestPluginSize) return E_INVALIDARG;
    const std::string text = Text(ticket);
    const std::string prefix = PrefixOf(text);
    // The option is found as a quoted name, such as "ns1:Plain" for the prefix ns1. A ticket
    // naming neither option leaves the byte as it was, and one naming both ends up with Fill,
    // which is tested second.
    if (!prefix.empty() && text.find("\"" + prefix + ":Plain\"") != std::string::npos) static_cast<BYTE*>(part)[20] = 0;
    if (!prefix.empty() && text.find("\"" + prefix + ":Fill\"") != std::string::npos)
      static_cast<BYTE*>(part)[20] = kTestPluginFill;
    return S_OK;
  }
  STDMETHODIMP ConvertDevModeToPrintTicket(ULONG cbDevmode, PDEVMODEW devmode, ULONG cbPrivate, PVOID part,
                                           IXMLDOMDocument2* ticket) override {
    if (!ticket || !devmode || !part) return E_POINTER;
    if (cbDevmode < 220 || cbPrivate < kTestPluginSize) return E_INVALIDARG;
    LPCSTR orientation = nullptr;
    if (_helper) _helper->GetOption(devmode, cbDevmode, "Orientation", &orientation);
    Note(std::string("ConvertDevModeToPrintTicket Orientation=") + (orientation ? orientation : "?"));
    // Runs after the journal line and before the ticket is changed, so the queue disappears in the
    // middle of the conversion.
    DeleteQueueWhenScripted();
    const std::string prefix = PrefixOf(Text(ticket));
    if (prefix.empty()) return E_FAIL;
    // A byte other than kTestPluginFill counts as Plain. The markup added below also uses the psf
    // prefix, which the ticket must already declare.
    const bool fill = static_cast<const BYTE*>(part)[20] == kTestPluginFill;
    return AddBeforeEnd(ticket, "<psf:Feature name=\"" + prefix + ":TestPluginFeature\"><psf:Option name=\"" + prefix +
                                    (fill ? ":Fill" : ":Plain") + "\"/></psf:Feature>");
  }
  STDMETHODIMP CompletePrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override {
    Note("CompletePrintCapabilities");
    if (!capabilities) return E_POINTER;
    (void)ticket;
    const std::string prefix = PrefixOf(Text(capabilities));
    if (prefix.empty()) return E_FAIL;
    // Offers both options that the conversions read and write; the names must stay the same in all
    // three methods.
    return AddBeforeEnd(capabilities, "<psf:Feature name=\"" + prefix + ":TestPluginFeature\"><psf:Option name=\"" +
                                          prefix + ":Fill\"/><psf:Option name=\"" + prefix +
                                          ":Plain\"/></psf:Feature>");
  }
  STDMETHODIMP ExpandIntentOptions(IXMLDOMDocument2*) override { return S_OK; }
  STDMETHODIMP ValidatePrintTicket(IXMLDOMDocument2* ticket) override {
    Note("ValidatePrintTicket");
    if (!ticket) return E_POINTER;
    // The ticket is not altered in either case; the script changes just the answer.
    return Scripted("resolve") ? S_CONFLICT_RESOLVED : S_NO_CONFLICT;
  }

 private:
  // A counted reference, null until a helper with the right interface is published.
  IPrintCoreHelperUni* _helper = nullptr;
};

// The document converter's object: answers the compression of its script line "mxdc <n>".
class TestMxdc final : public com::ComObject<IPrintOemUIMXDC> {
 public:
  explicit TestMxdc(INT compression) : _compression(compression) {}
  STDMETHODIMP AdjustImageableArea(HDC, DWORD, const DEVMODEW*, DWORD, PVOID, RECT*) override { return E_NOTIMPL; }
  STDMETHODIMP AdjustImageCompression(HDC, DWORD cbDevMode, const DEVMODEW* devmode, DWORD cbOEMDM, PVOID part,
                                      INT* compression) override {
    // The line ends in "devmode" when both the devmode and the plug-in's part were passed, and in
    // "none" if either is null.
    Note("AdjustImageCompression " + std::to_string(cbDevMode) + " " + std::to_string(cbOEMDM) +
         (devmode && part ? " devmode" : " none"));
    if (!compression) return E_POINTER;
    *compression = _compression;
    return S_OK;
  }
  STDMETHODIMP AdjustDPI(HDC, DWORD, const DEVMODEW*, DWORD, PVOID, LONG*) override { return E_NOTIMPL; }

 private:
  INT _compression;
};

// The number of the script's line "<word> <n>", or -1.
int ScriptNumber(const std::string& word) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::istringstream lines(g_script);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(word + " ", 0) == 0) return std::stoi(line.substr(word.size() + 1));
  return -1;
}

// Chooses the object by the requested interface, not by the class id, so one factory type serves
// all three class ids.
class Factory final : public com::ComObject<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (IsEqualIID(riid, IID_IPrintOemPrintTicketProvider)) {
      if (Scripted("noprovider")) return E_NOINTERFACE;
      auto* provider = new (std::nothrow) TestProvider();
      if (!provider) return E_OUTOFMEMORY;
      const HRESULT hr = provider->QueryInterface(riid, ppv);
      // Drops the creator's reference. After a successful QueryInterface the caller's reference
      // keeps the object alive; after a failed one this destroys it.
      provider->Release();
      return hr;
    }
    if (IsEqualIID(riid, IID_IPrintOemUIMXDC)) {
      const int compression = ScriptNumber("mxdc");
      // A missing script line gives -1, so the driver finds no converter object; "mxdc 0" still
      // creates one that answers 0.
      if (compression < 0) return E_NOINTERFACE;
      auto* mxdc = new (std::nothrow) TestMxdc(compression);
      if (!mxdc) return E_OUTOFMEMORY;
      const HRESULT hr = mxdc->QueryInterface(riid, ppv);
      mxdc->Release();
      return hr;
    }
    // A request for plain IUnknown gets the user-interface object.
    if (!IsEqualIID(riid, IID_IPrintOemUI) && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    auto* ui = new (std::nothrow) TestUi();
    if (!ui) return E_OUTOFMEMORY;
    const HRESULT hr = ui->QueryInterface(riid, ppv);
    ui->Release();
    return hr;
  }
  // No lock count is needed, because DllCanUnloadNow refuses unloading regardless.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols.
#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

TEST_PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Scripted("noclass")) return CLASS_E_CLASSNOTAVAILABLE;
  // The class id is checked only for being one of the three known ones; it is not passed on to the
  // factory.
  if (rclsid != CLSID_OEMUI && rclsid != CLSID_OEMPTPROVIDER && rclsid != CLSID_OEMUIMXDC)
    return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// Answering S_FALSE keeps the module, and with it the journal and script, loaded between the
// driver's calls.
TEST_PLUGIN_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

// The journal since the last reset (the text stays valid until the next call).
TEST_PLUGIN_EXPORT const char* TestOemPluginJournal() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_journalCopy = g_journal;
  return g_journalCopy.c_str();
}

// Empties the journal and sets the script (null: none).
TEST_PLUGIN_EXPORT void TestOemPluginReset(const char* script) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_journal.clear();
  g_script = script ? script : "";
  // Restarting the count makes "at conversion <n>" relative to this reset.
  g_conversions = 0;
  g_sheetHook = nullptr;
  g_sheetHookContext = nullptr;
}

// The test's own pages in place of the plug-in's page (null: the plug-in's page again).
TEST_PLUGIN_EXPORT void TestOemPluginSetSheetHook(TestOemPluginSheetHook hook, void* context) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Both are replaced under one lock, so DocumentPropertySheets cannot pair a new hook with an old
  // context.
  g_sheetHook = hook;
  g_sheetHookContext = context;
}
