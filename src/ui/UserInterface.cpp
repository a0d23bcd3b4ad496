/*
 * Answers the class driver's and the spooler's calls to the user interface plug-in: private
 * devmode blocks, the class driver's items, the document and device property sheets, and printer
 * and driver events. A call that needs the printer first resolves its name into _printerName and
 * then queries its status into _printer; these two and the pooled flag decide the features and
 * pages offered. CommonUIProp has to precede a sheet's INIT, because it stores the parameter block
 * the pages bind to. The pages also receive the interface kept by PublishDriverInterface and a
 * CUiProperties model owned here.
 */
#include "ui/UserInterface.h"

#include <cstring>
#include <new>

#include "com/OleAuto.h"
#include "common/BidiPrinterInfo.h"
#include "common/DriverUpgrade.h"
#include "common/UserSession.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "common/files/LanguageResource.h"
#include "filters/common/framework/CXDException.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "ui/AboutPage.h"
#include "ui/CardCountsPropertyPage.h"
#include "ui/ColorAdjustmentPropertyPage.h"
#include "ui/HopperStatusPage.h"
#include "ui/InhibitPrintAreaPageControls.h"
#include "ui/LaminationPageControls.h"
#include "ui/ModuleState.h"
#include "ui/PrintAreaPageControls.h"
#include "ui/PrintModePage.h"
#include "ui/PrinterStatusPage.h"
#include "ui/SuppliesPage.h"
#include "ui/uictrl.h"
#include "win32/GlobalMemory.h"
#include "win32/Module.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

// A macro and not a function, so that __LINE__ is the line of the failing call.
#define TRACE_FAILED(what, hr) \
  TRACE_ERROR("CUserInterface::%s failed at line %d (0x%08X)", what, __LINE__, static_cast<unsigned>(hr))

constexpr char16_t kStatusPath[] = u"\\Printer.PrinterStatus:Read";
constexpr char16_t kRetransferForm[] = u"ISO ID-1 Retransfer";

// --- The page lists ---------------------------------------------------------------------------
// Each sheet's pages come from a table of slots in list order: when the printer wants the page,
// the slot's maker makes it.

using Page = std::unique_ptr<CDocPropertyPage>;

// Two members are references, so a context must not outlive the printer data and the name it was
// built from. It is made as a local for one pass over a table.
struct PageContext {
  const CPrinterInfo& printer;
  bool pooled;
  HANDLE handle;  // the device sheet's printer (null for the document sheet)
  const std::u16string& printerName;
  Page printMode;  // the print-mode page, made ahead of the print-area page
};

// Plain function pointers keep the tables constexpr, so the lambdas in them cannot capture and
// take all they need from the context. The page text names the slot in traces and in the page
// lists.
struct PageSlot {
  const char* page;
  bool (*wanted)(const PageContext&);
  Page (*make)(PageContext&);
};

bool Always(const PageContext&) { return true; }
bool Retransfer(const PageContext& c) { return c.printer.PrintEngineType == 1; }
// Every engine type other than 1 counts as direct-to-card, so exactly one of the two print area
// pages is wanted for any printer.
bool DirectToCard(const PageContext& c) { return c.printer.PrintEngineType != 1; }
bool PrintModeWanted(const PageContext& c) { return DirectToCard(c) && c.printer.PrintHead == 1; }
// A pooled queue gets the lamination page whatever L1Laminate says, and SecondLaminator below
// treats it the same way, so the page is then told of a second laminator too.
bool LaminationWanted(const PageContext& c) { return c.printer.L1Laminate == 1 || c.pooled; }
bool HopperWanted(const PageContext& c) { return c.printer.HopperAutoDetect == 1; }

// What the pages are told.
bool SecondLaminator(const PageContext& c) { return c.printer.L2Laminate == 1 || c.pooled; }
bool Rewritable(const PageContext& c) { return c.printer.OptionRewritable == 1; }
// The ribbons whose print area offers the choices of the print-area page.
bool PrintAreaRibbon(const PageContext& c) {
  // Whole values are compared, so a ribbon that is not listed here counts as having no such
  // choices, however close its code is.
  for (int code : {0x01030001, 0x010F0001, 0x010F0003, 0x010F8001, 0x01120001})
    if (c.printer.PrintRibbonType == code) return true;
  return false;
}

// Leaves the context's pointer null, so a slot that reads c.printMode has to stand before the one
// that uses this maker.
Page TakePrintMode(PageContext& c) { return std::move(c.printMode); }

// The print-mode page is made before the list, so that the print-area page can be told of it.
Page MakePrintModePage(PageContext&) { return std::make_unique<CPrintModePage>(); }

// The order here is the order of the tabs. The print area slot must also stay ahead of the print
// mode slot, which moves the shared page out of the context.
constexpr PageSlot kDocumentPages[] = {
    {"retransfer print area", Retransfer,
     [](PageContext&) -> Page { return std::make_unique<CRetransferPrintAreaPage>(); }},
    {"print area", DirectToCard,
     [](PageContext& c) -> Page {
       // The pointer is null when the printer does not want the print mode page. Otherwise it does
       // not own the page: the later slot moves ownership into the list, and the object keeps its
       // address, so the pointer stays good.
       return std::make_unique<CPrintAreaPage>(static_cast<CPrintModePage*>(c.printMode.get()), c.printerName,
                                               Rewritable(c), PrintAreaRibbon(c));
     }},
    {"colour adjustment", Always,
     [](PageContext&) -> Page { return std::make_unique<CColorAdjustmentPropertyPage>(); }},
    {"print mode", PrintModeWanted, TakePrintMode},
    {"lamination", LaminationWanted,
     [](PageContext& c) -> Page { return std::make_unique<CLaminationPage>(SecondLaminator(c)); }},
    {"about", Always, [](PageContext&) -> Page { return std::make_unique<CAboutPage>(); }},
};

// Only the hopper page depends on the printer: six tabs with HopperAutoDetect at 1, five without.
constexpr PageSlot kDevicePages[] = {
    {"printer status", Always,
     [](PageContext& c) -> Page { return std::make_unique<CPrinterStatusPage>(c.handle, c.printerName); }},
    {"hopper status", HopperWanted,
     [](PageContext& c) -> Page { return std::make_unique<CHopperStatusPage>(c.handle, c.printerName); }},
    {"card counts", Always,
     [](PageContext& c) -> Page {
       return std::make_unique<CCardCountsPropertyPage>(c.handle, c.printerName, c.printer.EnhancedDTCPrinter);
     }},
    {"supplies", Always,
     [](PageContext& c) -> Page {
       return std::make_unique<CSuppliesPage>(c.handle, c.printerName, c.printer.EnhancedDTCPrinter);
     }},
    {"language", Always,
     [](PageContext& c) -> Page { return std::make_unique<CLanguagePage>(c.handle, c.printerName); }},
    {"about", Always, [](PageContext&) -> Page { return std::make_unique<CAboutPage>(); }},
};

// Appends the wanted pages of the table; a page that cannot be made ends the list.
HRESULT MakePages(const PageSlot* begin, const PageSlot* end, PageContext& context, std::vector<Page>& pages) {
  for (const PageSlot* slot = begin; slot != end; ++slot) {
    if (!slot->make || !slot->wanted(context)) continue;
    try {
      Page page = slot->make(context);
      // A maker that returns null drops its page without an error; only an exception ends the
      // list.
      if (page) pages.push_back(std::move(page));
    } catch (...) {
      // Pages made before the failure stay in the vector. The next INIT of the sheet or the
      // destructor deletes them.
      const HRESULT hr = HresultFromFilterException();
      TRACE_ERROR("CUserInterface: the %s page cannot be made (0x%08X)", slot->page, static_cast<unsigned>(hr));
      return hr;
    }
  }
  return S_OK;
}

// Runs only the conditions and no maker, so the null handle and the empty name are never used and
// no page object is created.
std::vector<std::string> WantedPages(const PageSlot* begin, const PageSlot* end, const CPrinterInfo& printer,
                                     bool pooled) {
  const std::u16string none;
  const PageContext context{printer, pooled, nullptr, none, nullptr};
  std::vector<std::string> names;
  for (const PageSlot* slot = begin; slot != end; ++slot)
    if (slot->wanted(context)) names.emplace_back(slot->page);
  return names;
}

// Destroys the pages from last to first, a fixed order that vector::clear does not promise.
void DeletePages(std::vector<Page>& pages) {
  while (!pages.empty()) pages.pop_back();
}

// A sheet call's block is there and of our version; else the last error is
// ERROR_INVALID_PARAMETER (traced).
bool SheetInfoValid(const PROPSHEETUI_INFO* info, const char* method) {
  // The callers choose their own result for a bad block: the document sheet returns E_INVALIDARG,
  // the device sheet E_FAIL.
  if (info && info->Version == PROPSHEETUI_INFO_VERSION) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  TRACE_ERROR("CUserInterface::%s: no sheet block of version 0x0100 (line %d)", method, __LINE__);
  return false;
}

// The devmode's device name (32 characters, not always terminated).
std::u16string DeviceNameOf(const DEVMODEW& devmode) {
  // For a name that fills all 32 characters find returns npos, and substr then keeps the whole
  // array instead of reading past it.
  const std::u16string_view name(devmode.dmDeviceName, CCHDEVICENAME);
  return std::u16string(name.substr(0, name.find(u'\0')));
}

BSTR Bstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

// Reads the same table as CreateDocumentPages, so the names listed and the pages made follow the
// same conditions and order.
std::vector<std::string> DocumentPageList(const CPrinterInfo& printer, bool pooled) {
  return WantedPages(std::begin(kDocumentPages), std::end(kDocumentPages), printer, pooled);
}

std::vector<std::string> DevicePageList(const CPrinterInfo& printer, bool pooled) {
  return WantedPages(std::begin(kDevicePages), std::end(kDevicePages), printer, pooled);
}

// Notification is started here and again by several events below, while the destructor leaves it
// running; DriverEvent stops it when the driver is deleted.
CUserInterface::CUserInterface() { StartClientNotify(); }

CUserInterface::~CUserInterface() {
  // The pages go first: they were given the driver interface, and the texts they show may come
  // from the language module, both of which are let go below.
  DeleteDocumentPages();
  DeleteDevicePages();
  if (_languageModule) {
    // The resource module setting is shared beyond this object, so it is reset only while it still
    // names the module about to be freed.
    if (GetUiResourceModule() == _languageModule) SetUiResourceModule(nullptr);
    FreeLibrary(_languageModule);
  }
  if (_driverUI) _driverUI->Release();
}

// The text "NULL" counts as no name. It is not empty, though, so the refresh methods do not look
// the name up again once it is stored.
bool CUserInterface::HasPrinterName() const { return !_printerName.empty() && _printerName != u"NULL"; }

STDMETHODIMP CUserInterface::GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) {
  TRACE_VERBOSE("CUserInterface::GetInfo(%u)", dwMode);
  if (!pcbNeeded ||
      (dwMode != OEMGI_GETSIGNATURE && dwMode != OEMGI_GETVERSION && dwMode != OEMGI_GETREQUESTEDHELPERINTERFACES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    TRACE_FAILED("GetInfo", E_INVALIDARG);
    return E_INVALIDARG;
  }
  *pcbNeeded = sizeof(DWORD);
  // The size was stored just before, so a caller may pass no buffer, read 4 from pcbNeeded and
  // call again with enough room.
  if (!pBuffer || cbSize < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    TRACE_FAILED("GetInfo", kInsufficientBuffer);
    return kInsufficientBuffer;
  }
  if (dwMode == OEMGI_GETREQUESTEDHELPERINTERFACES) {
    *pcbNeeded = 0;
    return E_NOTIMPL;
  }
  const DWORD value = dwMode == OEMGI_GETSIGNATURE ? kPrivateDevModeSignature : kPrivateDevModeVersion;
  // A byte copy makes no demand on the alignment of the caller's buffer.
  std::memcpy(pBuffer, &value, sizeof value);
  return S_OK;
}

STDMETHODIMP CUserInterface::DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) {
  TRACE_VERBOSE("CUserInterface::DevMode(%u)", dwMode);
  if (!pOemDMParam) return E_POINTER;
  // Stays the answer for any mode the switch does not know.
  HRESULT hr = E_INVALIDARG;
  try {
    switch (dwMode) {
      // Asking for the size needs no printer, so it returns before any name lookup or status
      // query.
      case OEMDM_SIZE: pOemDMParam->cbBufSize = kPrivateDevModeSize; return S_OK;
      case OEMDM_DEFAULT: hr = DefaultDevMode(*pOemDMParam); break;
      case OEMDM_CONVERT:
      // Convert and merge share one path; merge differs only in writing the header once more at
      // the end.
      case OEMDM_MERGE: hr = ConvertDevMode(*pOemDMParam, dwMode == OEMDM_MERGE); break;
      default: break;
    }
  } catch (...) {
    // Exceptions become an HRESULT here, because none may cross the COM boundary into the class
    // driver.
    hr = HresultFromFilterException();
  }
  if (FAILED(hr)) TRACE_FAILED("DevMode", hr);
  return hr;
}

HRESULT CUserInterface::DefaultDevMode(const OEMDMPARAM& param) {
  if (!param.pOEMDMOut) return E_POINTER;
  // The result is not checked: if the printer cannot be asked, defaults are still written from
  // what _printer holds.
  RefreshPrinterFromDevModeParam(&param);
  // The fields without a default of their own start at zero whatever the buffer held.
  std::memset(param.pOEMDMOut, 0, kPrivateDevModeSize);
  CUiProperties model(static_cast<POEM_DMEXTRAHEADER>(param.pOEMDMOut), _printer, Pooled());
  const HRESULT hr = model.SetDefaults();
  if (FAILED(hr)) return hr;
  if (param.pPublicDMOut) {
    // Two-sided by default only where the printer turns cards: a one-sided printer's default
    // job would otherwise pair its pages into cards it cannot print.
    param.pPublicDMOut->dmFields |= DM_DUPLEX;
    param.pPublicDMOut->dmDuplex = _printer.Duplex != 0 ? DMDUP_VERTICAL : DMDUP_SIMPLEX;
  }
  return S_OK;
}

HRESULT CUserInterface::ConvertDevMode(const OEMDMPARAM& param, bool merge) {
  if (!param.pOEMDMIn || !param.pOEMDMOut) return E_POINTER;
  RefreshPrinterFromDevModeParam(&param);
  // Both models are built from the same printer data and so have equal tables. An input block with
  // a foreign signature leaves the output with defaults only.
  CUiProperties input(static_cast<POEM_DMEXTRAHEADER>(param.pOEMDMIn), _printer, Pooled());
  CUiProperties output(static_cast<POEM_DMEXTRAHEADER>(param.pOEMDMOut), _printer, Pooled());
  HRESULT hr = output.CopyFrom(&input);
  // After a merge the header has this version's size, signature and version, whatever the copy
  // brought over from the input.
  if (SUCCEEDED(hr) && merge) hr = output.WriteHeader();
  return hr;
}

STDMETHODIMP CUserInterface::PublishDriverInterface(IUnknown* pIUnknown) {
  TRACE_VERBOSE("CUserInterface::PublishDriverInterface");
  // A second interface is refused, since storing it would lose the reference already held.
  if (_driverUI) return E_FAIL;
  if (!pIUnknown) return E_POINTER;
  // QueryInterface adds the reference that the destructor releases.
  const HRESULT hr = pIUnknown->QueryInterface(IID_IPrintOemDriverUI, reinterpret_cast<void**>(&_driverUI));
  if (FAILED(hr)) {
    // Null again after a failure, so that the destructor releases nothing and a later call may try
    // once more.
    _driverUI = nullptr;
    TRACE_FAILED("PublishDriverInterface", hr);
  }
  return hr;
}

STDMETHODIMP CUserInterface::CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) {
  TRACE_VERBOSE("CUserInterface::CommonUIProp(%u)", dwMode);
  if (!pOemCUIPParam) return E_POINTER;
  if (dwMode != OEMCUIP_DOCPROP && dwMode != OEMCUIP_PRNPROP) {
    TRACE_FAILED("CommonUIProp", E_INVALIDARG);
    return E_INVALIDARG;
  }
  // Has to come before the item rules, which are derived from _printer and the pooled flag.
  RefreshPrinterFromCuiParam(pOemCUIPParam);
  HRESULT hr = S_OK;
  try {
    (dwMode == OEMCUIP_DOCPROP ? _documentParam : _deviceParam) = pOemCUIPParam;
    if (pOemCUIPParam->pDrvOptItems) {
      // A model without a private part: this call only changes the class driver's items and leaves
      // the private settings alone.
      CUiProperties rules(nullptr, _printer, Pooled());
      hr = rules.HideHandledFeatures(pOemCUIPParam);
      if (SUCCEEDED(hr)) hr = ApplyPrinterPaperSize(pOemCUIPParam, _printer.PrintEngineType, _printerName);
    }
    if (SUCCEEDED(hr) && dwMode == OEMCUIP_PRNPROP) {
      // Needs an open printer; without a handle the publishing is skipped and the call still
      // succeeds.
      if (pOemCUIPParam->hPrinter)
        PublishDsDriverProperties(static_cast<DWORD>(_printer.PrintEngineType), _printerName,
                                  _printer.Color600x600 != 0, _printer.Monochrome600x600 != 0);
      // The device sheet shows the plug-in's pages only.
      for (DWORD i = 0; pOemCUIPParam->pDrvOptItems && i < pOemCUIPParam->cDrvOptItems; ++i)
        if (pOemCUIPParam->pDrvOptItems[i].pName) pOemCUIPParam->pDrvOptItems[i].Flags |= OPTIF_HIDE;
    }
  } catch (...) {
    hr = HresultFromFilterException();
  }
  if (FAILED(hr)) TRACE_FAILED("CommonUIProp", hr);
  return hr;
}

HRESULT CUserInterface::MakeSheetModel(const OEMCUIPPARAM* param, std::unique_ptr<CUiProperties>& model) {
  // The nothrow form turns a failed allocation into E_OUTOFMEMORY, but an exception from the
  // constructor still passes through to the handler in the sheet method. Resetting destroys the
  // previous model, so pages that point to it must already be gone.
  model.reset(new (std::nothrow) CUiProperties(static_cast<POEM_DMEXTRAHEADER>(param->pOEMDM), _printer, Pooled()));
  return model ? S_OK : E_OUTOFMEMORY;
}

HRESULT CUserInterface::AddPages(const std::vector<std::unique_ptr<CDocPropertyPage>>& pages, OEMCUIPPARAM* param,
                                 CUiProperties* properties, PROPSHEETUI_INFO* info) {
  for (const auto& page : pages) {
    if (!page) return E_FAIL;
    // A page is given the interface, the block and the model before it is added to the sheet. The
    // first failure stops the loop, and pages added up to then are not taken back.
    HRESULT hr = page->SetDriverUI(_driverUI);
    if (SUCCEEDED(hr)) hr = page->SetOemCuiParam(param);
    if (SUCCEEDED(hr)) hr = page->SetUiProperties(properties);
    if (SUCCEEDED(hr)) hr = page->AddPage(info);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CUserInterface::DocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) {
  TRACE_VERBOSE("CUserInterface::DocumentPropertySheets");
  if (!SheetInfoValid(pPSUIInfo, "DocumentPropertySheets")) return E_INVALIDARG;
  switch (pPSUIInfo->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      // The sheet's pages bind to the block CommonUIProp handed over for it.
      if (!_documentParam) {
        TRACE_FAILED("DocumentPropertySheets", E_PENDING);
        return E_PENDING;
      }
      HRESULT hr = S_OK;
      try {
        // The same object may see a second INIT, and the old pages hold a pointer to the model
        // that MakeSheetModel is about to replace.
        DeleteDocumentPages();
        hr = MakeSheetModel(_documentParam, _documentProperties);
        if (SUCCEEDED(hr)) hr = CreateDocumentPages();
        if (SUCCEEDED(hr)) hr = AddPages(_documentPages, _documentParam, _documentProperties.get(), pPSUIInfo);
      } catch (...) {
        hr = HresultFromFilterException();
      }
      if (FAILED(hr)) TRACE_FAILED("DocumentPropertySheets", hr);
      return hr;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: pPSUIInfo->Result = 1; return S_OK;
    case PROPSHEETUI_REASON_DESTROY:
      pPSUIInfo->Result = 1;
      // The refresh methods look up a name only when this is empty, so clearing it lets the next
      // call serve another printer and read the pooled state again.
      _printerName.clear();
      return S_OK;
    case PROPSHEETUI_REASON_SET_RESULT:
      // Hands on the result carried by the SETRESULT_INFO block; without a block it is 0 here but
      // 1 in the device sheet.
      pPSUIInfo->Result = lParam ? static_cast<ULONG_PTR>(reinterpret_cast<SETRESULT_INFO*>(lParam)->Result) : 0;
      _printerName.clear();
      return S_OK;
    case PROPSHEETUI_REASON_GET_ICON: pPSUIInfo->Result = 0; return S_OK;
    default: return E_FAIL;
  }
}

STDMETHODIMP CUserInterface::DevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) {
  TRACE_VERBOSE("CUserInterface::DevicePropertySheets");
  if (!SheetInfoValid(pPSUIInfo, "DevicePropertySheets")) return E_FAIL;
  switch (pPSUIInfo->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      // Remains the answer when CommonUIProp has not yet handed over a block for this sheet.
      HRESULT hr = E_PENDING;
      if (_deviceParam) {
        try {
          DeleteDevicePages();
          hr = MakeSheetModel(_deviceParam, _deviceProperties);
          // Copied into a string because the page context only refers to the name; an absent name
          // becomes an empty one.
          const std::u16string name = _deviceParam->pPrinterName ? _deviceParam->pPrinterName : u"";
          if (SUCCEEDED(hr)) hr = CreateDevicePages(_deviceParam->hPrinter, name);
          if (SUCCEEDED(hr)) hr = AddPages(_devicePages, _deviceParam, _deviceProperties.get(), pPSUIInfo);
        } catch (...) {
          hr = HresultFromFilterException();
        }
      }
      if (FAILED(hr)) TRACE_FAILED("DevicePropertySheets", hr);
      // Set even after a failure, which the caller learns from the returned value alone.
      pPSUIInfo->Result = 1;
      return hr;
    }
    case PROPSHEETUI_REASON_DESTROY:
      pPSUIInfo->Result = 1;
      _printerName.clear();
      return S_OK;
    case PROPSHEETUI_REASON_SET_RESULT:
      pPSUIInfo->Result = lParam ? static_cast<ULONG_PTR>(reinterpret_cast<SETRESULT_INFO*>(lParam)->Result) : 1;
      _printerName.clear();
      return S_OK;
    case PROPSHEETUI_REASON_GET_ICON: pPSUIInfo->Result = 0; return S_OK;
    // Any other reason succeeds with result 1, unlike the document sheet, where an unknown one
    // gives E_FAIL.
    default: pPSUIInfo->Result = 1; return S_OK;
  }
}

HRESULT CUserInterface::CreateDocumentPages() {
  // Chooses the language module before any page constructor runs.
  LoadResourceDll();
  PageContext context{_printer, Pooled(), nullptr, _printerName, nullptr};
  // The print mode slot asks the same question of the same context later, so a page made here is
  // wanted there too. If an earlier slot fails, the context still owns the page and frees it.
  if (PrintModeWanted(context)) {
    try {
      context.printMode = MakePrintModePage(context);
    } catch (...) {
      return HresultFromFilterException();
    }
  }
  return MakePages(std::begin(kDocumentPages), std::end(kDocumentPages), context, _documentPages);
}

HRESULT CUserInterface::DeleteDocumentPages() {
  // Pages before model: each page was given a bare pointer to the model.
  DeletePages(_documentPages);
  _documentProperties.reset();
  return S_OK;
}

HRESULT CUserInterface::CreateDevicePages(HANDLE printer, const std::u16string& printerName) {
  LoadResourceDll();
  // The device pages get the name from the sheet's own block, whereas the document pages get
  // _printerName, which may have been replaced by the UNC name.
  PageContext context{_printer, Pooled(), printer, printerName, nullptr};
  return MakePages(std::begin(kDevicePages), std::end(kDevicePages), context, _devicePages);
}

HRESULT CUserInterface::DeleteDevicePages() {
  DeletePages(_devicePages);
  _deviceProperties.reset();
  return S_OK;
}

HRESULT CUserInterface::LoadResourceDll() {
  // The module is loaded once for each object. Later calls only select it again, without reading
  // the language anew.
  if (_languageModule) {
    SetUiResourceModule(_languageModule);
    return S_OK;
  }
  SetUiResourceModule(nullptr);
  const std::u16string code = GetUiLanguageCode();
  // English needs no extra file: the null module set above stays in force.
  if (win32::EqualIgnoreAsciiCase(code, u"ENU")) return S_OK;
  // For a language code DEU this gives vlq07UIDEU.DLL.
  const std::u16string name = u"vlq07UI" + code + u".DLL";
  BSTR path = GetDriverFilePath(Bstr(name));
  if (!path || win32::ModuleFilePath(path).empty()) {
    TRACE_WARNING("CUserInterface::LoadResourceDll: %s is not in the driver folder; the texts stay English",
                  win32::Utf16ToUtf8(name).c_str());
    SysFreeString(path);
    return S_OK;
  }
  // Mapped as data for its resources only, so no code of the DLL runs. The exclusive flag keeps
  // others from opening the file for writing meanwhile.
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // A missing or unreadable translation is traced but never fails the call, so the sheet still
  // opens with the default texts. _languageModule then stays null and the next call tries again.
  if (!module) {
    TRACE_ERROR("CUserInterface::LoadResourceDll: %s does not load (%u)", win32::Utf16ToUtf8(name).c_str(),
                GetLastError());
  } else {
    _languageModule = module;
    SetUiResourceModule(module);
  }
  SysFreeString(path);
  return S_OK;
}

HRESULT CUserInterface::GetPrinterUncName(HANDLE printer) {
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
  // Without the printer information the name and the pooled flag stay as they were. S_FALSE is a
  // success code, and the refresh methods go on to their own fallback name.
  if (!info) return S_FALSE;
  // A pooled printer lists its ports with commas: "USB001,USB002" is pooled, "USB001" is not.
  _pooled = info->pPortName && std::u16string_view(info->pPortName).find(u',') != std::u16string_view::npos;
  if (!HasPrinterName() && info->pPrinterName) _printerName = info->pPrinterName;
  GlobalFree(info);
  // A test for the prefix \\CSR|. Such a name is exchanged for the UNC name the spooler keeps in
  // the printer's dsspooler data.
  if (_printerName.rfind(u"\\\\CSR|", 0) == 0) {
    BYTE value[1000] = {};
    DWORD type = 0, needed = 0;
    // The call is offered 998 of the 1000 zeroed bytes, so the last character stays zero and ends
    // the text even if the stored value has no terminator.
    const DWORD e = GetPrinterDataExW(printer, u"dsspooler", u"UNCName", &type, value, sizeof value - 2, &needed);
    const auto* text = reinterpret_cast<const WCHAR*>(value);
    // On an error or an empty value the prefixed name is kept.
    if (e == ERROR_SUCCESS && text[0]) _printerName = text;
  }
  return S_OK;
}

HRESULT CUserInterface::RefreshPrinterFromDevModeParam(const OEMDMPARAM* param) {
  if (!param) return E_POINTER;
  // The name is resolved once and then reused, while the status is queried on every call. The
  // pooled flag is read along with the name and is as old as it.
  if (_printerName.empty()) {
    if (param->hPrinter) GetPrinterUncName(param->hPrinter);
    if (!HasPrinterName() && param->pPublicDMIn) _printerName = DeviceNameOf(*param->pPublicDMIn);
  }
  return QueryPrinterStatus();
}

HRESULT CUserInterface::RefreshPrinterFromCuiParam(const OEMCUIPPARAM* param) {
  if (!param) return E_POINTER;
  if (_printerName.empty()) {
    if (param->hPrinter) GetPrinterUncName(param->hPrinter);
    // The same steps as for a devmode call, except that the fallback name comes from the sheet's
    // block and not from a devmode's device name.
    if (!HasPrinterName() && param->pPrinterName) _printerName = param->pPrinterName;
  }
  return QueryPrinterStatus();
}

HRESULT CUserInterface::QueryPrinterStatus() {
  // Without a usable name there is nobody to ask; _printer keeps its values and the callers carry
  // on with them.
  if (!HasPrinterName()) return S_FALSE;
  const HRESULT hr = BidiGetPrinterInfo(_printerName, kStatusPath, _printer);
  if (FAILED(hr)) TRACE_FAILED("QueryPrinterStatus", hr);
  return hr;
}

STDMETHODIMP CUserInterface::UpgradePrinter(DWORD dwLevel, BYTE* pDriverUpgradeInfo) {
  TRACE_VERBOSE("CUserInterface::UpgradePrinter(%u)", dwLevel);
  const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
  if (!info || !info->pPrinterName) return S_OK;
  // The printer being upgraded is the one the spooler names, not the one this object last saw.
  const std::u16string printer = info->pPrinterName;
  int engine = 0;
  // The engine type comes from the settings file and not from a status query, so the printer need
  // not be reachable. Starting at 0, it leads to the work below only if the file supplies a 1.
  ReadIniInt(GetPrinterSettingsFilePath(), printer, u"PrintEngine", engine);
  if (engine == 1) {
    // Stopped and started again, so that notification begins afresh for the upgraded driver.
    StopClientNotify();
    StartClientNotify();
    SignalDriverUpgrade(Bstr(printer));
    // Only retransfer printers get here, and their default devmode is given the retransfer card
    // form.
    UpdatePrinterDefaultDevmode(Bstr(printer), SysAllocString(kRetransferForm));
  }
  return S_OK;
}

STDMETHODIMP CUserInterface::PrinterEvent(PWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM) {
  TRACE_VERBOSE("CUserInterface::PrinterEvent(%d, 0x%X)", iDriverEvent, dwFlags);
  // A null name becomes an empty string, because constructing a string from null is undefined.
  const std::u16string printer = pPrinterName ? pPrinterName : u"";
  switch (iDriverEvent) {
    case PRINTER_EVENT_CONFIGURATION_CHANGE:
    case PRINTER_EVENT_ADD_CONNECTION:
    case PRINTER_EVENT_ATTRIBUTES_CHANGED:
    case PRINTER_EVENT_CONFIGURATION_UPDATE:
      StartClientNotify();
      PrinterChangeEvent();
      break;
    case PRINTER_EVENT_INITIALIZE:
      // Both events stay open for the life of the process, so another process can wait on them.
      CreateUpgradeEvent(Bstr(printer));
      CreateDriverUpgradeEvent();
      StartClientNotify();
      PrinterChangeEvent();
      break;
    case PRINTER_EVENT_DELETE:
      // Lets go of what INITIALIZE set up for this printer. Notification is not started here,
      // unlike for the other events handled.
      ReleaseUpgradeEvents(Bstr(printer));
      PrinterChangeEvent();
      break;
    default: break;
  }
  return S_OK;
}

STDMETHODIMP CUserInterface::DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE, LPARAM) {
  TRACE_VERBOSE("CUserInterface::DriverEvent(%u, %u)", dwDriverEvent, dwLevel);
  if (dwDriverEvent == DRIVER_EVENT_INITIALIZE) {
    StartClientNotify();
    PrinterChangeEvent();
  } else if (dwDriverEvent == DRIVER_EVENT_DELETE) {
    // The only place that stops notification for good; the upgrade path starts it again at once.
    StopClientNotify();
  }
  // Returned for handled and unhandled events alike, so the caller cannot tell from it whether
  // anything was done.
  return E_NOTIMPL;
}
