/*
 * Serves print-ticket conversion, capabilities and validation calls by checking the arguments and
 * passing the call through the handler list, stopping at the first failure. BindPrinter keeps the
 * printer handle and PublishPrintTicketHelperInterface passes the core helper to the handlers.
 * Converting a devmode to a ticket has a second half: the bound handle is resolved to the
 * printer's full name, its status is queried, and WriteMediaSizeToTicket sets the card size from
 * the engine type. A failure in that second half is traced and does not fail the conversion.
 * Exceptions from handlers become E_FAIL, so they do not cross the COM boundary.
 */
#include "ui/PrintTicketProvider.h"

#include <new>
#include <string_view>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "common/BidiPrinterInfo.h"
#include "common/files/DriverFiles.h"
#include "common/files/PackageNames.h"
#include "filters/common/framework/CXDException.h"
#include "trace/Trace.h"
#include "ui/pchndlr.h"
#include "win32/GlobalMemory.h"
#include "win32/WideText.h"

namespace {

// A macro rather than a function, so that __LINE__ gives the line of the failing call.
#define TRACE_PROVIDER_FAILED(what, hr) \
  TRACE_ERROR("CPrintTicketProvider::%s failed at line %d (0x%08X)", what, __LINE__, static_cast<unsigned>(hr))

constexpr char16_t kStatusPath[] = u"\\Printer.PrinterStatus:Read";

// Both sizes must pass: the tests expect 219 bytes with a private size of 88 to be refused, and
// 220 bytes with a private size of 0 as well.
bool SizesValid(ULONG devModeSize, ULONG privateSize) { return devModeSize >= kMinimumDevModeSize && privateSize != 0; }

// A handler's call; a standard exception from it is E_FAIL (traced).
template <class Call>
HRESULT CallHandler(const char* what, Call call) {
  try {
    return call();
  } catch (const std::exception& e) {
    TRACE_ERROR("CPrintTicketProvider::%s: a handler failed: %s", what, e.what());
  } catch (...) {
    TRACE_ERROR("CPrintTicketProvider::%s: a handler failed", what);
  }
  return E_FAIL;
}

// The full name of the printer behind a handle; empty when the spooler does not give it.
std::u16string PrinterNameOf(HANDLE printer) {
  std::u16string name;
  if (!printer) return name;
  if (PRINTER_INFO_2W* info = GetPrinterInfo2(printer)) {
    // The name lies in the block that GetPrinterInfo2 returned, so it is copied before the block
    // is freed.
    if (info->pPrinterName) name = info->pPrinterName;
    GlobalFree(info);
  }
  return name;
}

}  // namespace

CPrintTicketProvider::CPrintTicketProvider() {
  _namespace = SysAllocStringLen(kPrivateKeywordsNamespace.data(), static_cast<UINT>(kPrivateKeywordsNamespace.size()));
  if (!_namespace) throw CXDException(E_OUTOFMEMORY);
  auto* handler = new (std::nothrow) CColorAdjustmentDevModePrintTicketConverter();
  if (!handler) {
    TRACE_PROVIDER_FAILED("CPrintTicketProvider", E_OUTOFMEMORY);
    // A destructor does not run for an object whose constructor throws, so the string has to be
    // freed here.
    SysFreeString(_namespace);
    throw CXDException(E_OUTOFMEMORY);
  }
  _handlers.emplace_back(handler);
}

// The handlers go before the helper is released, because they were given the same helper pointer.
CPrintTicketProvider::~CPrintTicketProvider() {
  while (!_handlers.empty()) _handlers.pop_back();
  SysFreeString(_namespace);
  if (_helper) _helper->Release();
}

STDMETHODIMP CPrintTicketProvider::GetSupportedVersions(HANDLE, INT* ppVersions[], INT* cVersions) {
  TRACE_VERBOSE("CPrintTicketProvider::GetSupportedVersions");
  // The count is set to 0 before the array pointer is checked, so a caller that passes no array
  // still reads 0. On success the caller owns the array and frees it with CoTaskMemFree.
  if (!cVersions) return E_FAIL;
  *cVersions = 0;
  if (!ppVersions) return E_POINTER;
  auto* versions = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT)));
  if (!versions) return E_OUTOFMEMORY;
  versions[0] = 1;
  *ppVersions = versions;
  *cVersions = 1;
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::BindPrinter(HANDLE hPrinter, INT version, DWORD* pOptions, INT* cNamespaces,
                                               BSTR** ppNamespaces) {
  TRACE_VERBOSE("CPrintTicketProvider::BindPrinter(%d)", version);
  if (!pOptions || !cNamespaces || !ppNamespaces) return E_POINTER;
  if (!hPrinter) return E_HANDLE;
  *ppNamespaces = nullptr;
  *cNamespaces = 0;
  // The outputs are already cleared here, so a refused version leaves a count of 0 and a null
  // array.
  if (version != 1) {
    TRACE_PROVIDER_FAILED("BindPrinter", OLE_E_ADVF);
    return OLE_E_ADVF;
  }
  auto* namespaces = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR)));
  if (!namespaces) return E_OUTOFMEMORY;
  // The caller gets its own copy of the string and frees both the string and the array; _namespace
  // stays with the provider.
  namespaces[0] = SysAllocStringLen(_namespace, SysStringLen(_namespace));
  if (!namespaces[0]) {
    CoTaskMemFree(namespaces);
    return E_OUTOFMEMORY;
  }
  // Stored after the last step that can fail, so a failed bind keeps the earlier handle. The
  // provider borrows the handle and does not close it; it must stay open while conversions use it.
  _printer = hPrinter;
  *pOptions = OEMPT_NOSNAPSHOT;
  *cNamespaces = 1;
  *ppNamespaces = namespaces;
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::PublishPrintTicketHelperInterface(IUnknown* pHelper) {
  TRACE_VERBOSE("CPrintTicketProvider::PublishPrintTicketHelperInterface");
  if (!pHelper) return E_POINTER;
  // The interface is asked for until one is held; later calls reuse that first helper and merely
  // serve handlers that still lack one.
  if (!_helper) {
    const HRESULT hr = pHelper->QueryInterface(IID_IPrintCoreHelperUni, reinterpret_cast<void**>(&_helper));
    // An object without the Unidrv helper interface is accepted: the handlers get nothing, and a
    // later call can still supply a helper.
    if (hr == E_NOINTERFACE) {
      _helper = nullptr;
      return S_OK;
    }
    if (FAILED(hr)) {
      // Null again, so that the next call asks anew and the destructor has nothing to release.
      _helper = nullptr;
      TRACE_PROVIDER_FAILED("PublishPrintTicketHelperInterface", hr);
      return hr;
    }
  }
  for (auto& handler : _handlers) {
    // A handler keeps the first helper it is given.
    if (handler->Helper()) continue;
    const HRESULT hr = CallHandler("PublishPrintTicketHelperInterface",
                                   [&] { return handler->PublishPrintTicketHelperInterface(_helper); });
    if (FAILED(hr)) {
      TRACE_PROVIDER_FAILED("PublishPrintTicketHelperInterface", hr);
      return hr;
    }
  }
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::QueryDeviceDefaultNamespace(BSTR* pbstrNamespaceUri) {
  if (!pbstrNamespaceUri) return E_POINTER;
  *pbstrNamespaceUri = SysAllocStringLen(_namespace, SysStringLen(_namespace));
  return *pbstrNamespaceUri ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPrintTicketProvider::ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmode,
                                                               PDEVMODEW pDevmode, ULONG cbDrvPrivateSize,
                                                               PVOID pPrivateDevmode) {
  TRACE_VERBOSE("CPrintTicketProvider::ConvertPrintTicketToDevMode");
  // Pointers are checked before sizes, so a null argument gives E_POINTER even when a size is
  // wrong too.
  if (!pDevmode || !pPrivateDevmode || !pPrintTicket) return E_POINTER;
  if (!SizesValid(cbDevmode, cbDrvPrivateSize)) {
    TRACE_PROVIDER_FAILED("ConvertPrintTicketToDevMode", E_INVALIDARG);
    return E_INVALIDARG;
  }
  for (auto& handler : _handlers) {
    const HRESULT hr = CallHandler("ConvertPrintTicketToDevMode", [&] {
      return handler->ConvertPrintTicketToDevMode(pPrintTicket, cbDevmode, pDevmode, cbDrvPrivateSize, pPrivateDevmode);
    });
    // There is no rollback: what earlier handlers wrote into the devmode stays when a later one
    // fails.
    if (FAILED(hr)) {
      TRACE_PROVIDER_FAILED("ConvertPrintTicketToDevMode", hr);
      return hr;
    }
  }
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::ConvertDevModeToPrintTicket(ULONG cbDevmode, PDEVMODEW pDevmode,
                                                               ULONG cbDrvPrivateSize, PVOID pPrivateDevmode,
                                                               IXMLDOMDocument2* pPrintTicket) {
  TRACE_VERBOSE("CPrintTicketProvider::ConvertDevModeToPrintTicket");
  if (!pDevmode || !pPrivateDevmode || !pPrintTicket) return E_POINTER;
  if (!SizesValid(cbDevmode, cbDrvPrivateSize)) {
    TRACE_PROVIDER_FAILED("ConvertDevModeToPrintTicket", E_INVALIDARG);
    return E_INVALIDARG;
  }
  // The handlers write their features first; the card size is added once all of them have
  // succeeded.
  for (auto& handler : _handlers) {
    const HRESULT hr = CallHandler("ConvertDevModeToPrintTicket", [&] {
      return handler->ConvertDevModeToPrintTicket(cbDevmode, pDevmode, cbDrvPrivateSize, pPrivateDevmode, pPrintTicket);
    });
    if (FAILED(hr)) {
      TRACE_PROVIDER_FAILED("ConvertDevModeToPrintTicket", hr);
      return hr;
    }
  }
  // The view is bounded by CCHFORMNAME because a name that fills the field may have no terminator.
  // In that case find gives npos and substr keeps the whole field.
  const std::u16string_view form(pDevmode->dmFormName, CCHFORMNAME);
  const std::u16string_view formName = form.substr(0, form.find(u'\0'));
  // An unknown form is traced and the conversion goes on, since the size written below follows the
  // print engine and not the form.
  if (formName != u"ISO ID-1 (85.60 x 53.98 mm)" && formName != u"ISO ID-1 Retransfer")
    TRACE_WARNING("CPrintTicketProvider::ConvertDevModeToPrintTicket: the form \"%s\" is not a card form",
                  win32::Utf16ToUtf8(formName).c_str());
  // The printer the class driver bound us to, under its full name (a devmode's device name is cut
  // at 32 characters). A printer that does not answer keeps the record's defaults.
  CPrinterInfo record;
  const std::u16string printer = PrinterNameOf(_printer);
  if (printer.empty()) {
    TRACE_WARNING("CPrintTicketProvider::ConvertDevModeToPrintTicket: no bound printer to ask; the standard card");
  } else {
    const HRESULT query = BidiGetPrinterInfo(printer, kStatusPath, record);
    if (FAILED(query)) TRACE_PROVIDER_FAILED("ConvertDevModeToPrintTicket (status query)", query);
  }
  WriteMediaSizeToTicket(pPrintTicket, record.PrintEngineType);
  return S_OK;
}

void CPrintTicketProvider::WriteMediaSizeToTicket(IXMLDOMDocument2* ticket, int printEngineType) {
  CComBSTR xml;
  if (FAILED(ticket->get_xml(&xml.m_str)) || !xml.m_str) {
    TRACE_ERROR("CPrintTicketProvider::WriteMediaSizeToTicket: the ticket gives no text; no media size written");
    return;
  }
  const std::u16string_view text(xml.m_str, SysStringLen(xml.m_str));
  const bool custom = text.find(u"psk:CustomMediaSize") != std::u16string_view::npos;
  const bool sized = text.find(u"psk:MediaSizeWidth") != std::u16string_view::npos;
  // A ticket is left alone when it has a width, names no custom size and the engine type is not 0.
  // With type 0 the size is written even over a standard one; with type 1 it is written when the
  // size is missing or custom.
  if (!custom && sized && printEngineType != 0) return;
  // Type 1 selects card 1, which the tests see as ns0000:ID2; other types select card 0, seen as
  // ns0000:ID1.
  const HRESULT hr = WritePageMediaSize(ticket, printEngineType == 1 ? 1 : 0);
  if (FAILED(hr)) TRACE_PROVIDER_FAILED("WriteMediaSizeToTicket", hr);
}

STDMETHODIMP CPrintTicketProvider::CompletePrintCapabilities(IXMLDOMDocument2* pPrintTicket,
                                                             IXMLDOMDocument2* pCapabilities) {
  TRACE_VERBOSE("CPrintTicketProvider::CompletePrintCapabilities");
  // Only the capabilities document is checked; the ticket goes to the handlers as it came.
  if (!pCapabilities) return E_POINTER;
  for (auto& handler : _handlers) {
    const HRESULT hr = CallHandler("CompletePrintCapabilities",
                                   [&] { return handler->CompletePrintCapabilities(pPrintTicket, pCapabilities); });
    if (FAILED(hr)) {
      TRACE_PROVIDER_FAILED("CompletePrintCapabilities", hr);
      return hr;
    }
  }
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) {
  TRACE_VERBOSE("CPrintTicketProvider::ValidatePrintTicket");
  if (!pBaseTicket) return E_POINTER;
  // One handler that resolved a conflict decides the answer, and later handlers without a conflict
  // do not reset it. Both codes are successes distinct from S_OK.
  HRESULT result = S_NO_CONFLICT;
  for (auto& handler : _handlers) {
    const HRESULT hr = CallHandler("ValidatePrintTicket", [&] { return handler->ValidatePrintTicket(pBaseTicket); });
    if (FAILED(hr)) {
      TRACE_PROVIDER_FAILED("ValidatePrintTicket", hr);
      return hr;
    }
    if (hr == S_CONFLICT_RESOLVED) result = S_CONFLICT_RESOLVED;
  }
  return result;
}
