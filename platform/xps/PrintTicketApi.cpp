/*
 * Implements the print ticket calls around a provider handle, which has to be opened first and
 * closed last. Merging is done here on libxml2 trees, while validation, DEVMODE conversion and
 * capabilities go to the printdriver functions under the provider's lock. Input streams are read
 * whole into strings, and a result stream is written only as the last step, so an earlier failure
 * leaves it untouched. A provider without a driver description can still merge tickets; the
 * conversions and capabilities return E_NOTIMPL.
 */
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassTickets.h"
#include "printdriver/DriverDescription.h"
#include "printdriver/PluginHost.h"
#include "trace/Trace.h"

#include "spooler/winspool.h"
#include "win32/Handle.h"
#include "win32/Token.h"
#include "win32/WideText.h"
#include "xml/DomParser.h"
#include "xps/prntvpt.h"

namespace {

constexpr char kFrameworkNamespace[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
constexpr DWORD kSchemaVersion = 1;

// A provider handle: the queue, and for a queue of the class driver its description and the
// plug-in host with its bound print-ticket provider. Its calls are serialised.
class ProviderObject final : public win32::KernelObject {
 public:
  ProviderObject(std::u16string printer, std::shared_ptr<const printdriver::DriverDescription> description)
      : printer_(std::move(printer)), description_(std::move(description)) {
    // The plug-in host exists only with a description, so Plugin() may be called only after
    // Description() was found non-null. The host gets a raw pointer; description_ is declared
    // before plugin_ and is therefore destroyed after it.
    if (description_) plugin_ = std::make_unique<printdriver::PluginHost>(printer_, description_.get());
  }
  const std::u16string& Printer() const { return printer_; }
  const printdriver::DriverDescription* Description() const { return description_.get(); }
  printdriver::PluginHost& Plugin() { return *plugin_; }
  std::mutex& Lock() { return lock_; }

 private:
  std::u16string printer_;
  std::shared_ptr<const printdriver::DriverDescription> description_;
  std::unique_ptr<printdriver::PluginHost> plugin_;
  std::mutex lock_;
};

// Probes the queue by opening and closing it. Whatever made the open fail, the caller sees an
// invalid printer name.
HRESULT CheckPrinter(PCWSTR name) {
  if (!name || !*name) return E_INVALIDARG;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name, &printer, nullptr)) return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
  ClosePrinter(printer);
  return S_OK;
}

// Reads from the stream's current position without rewinding. A short read is not taken as the
// end, since IStream::Read may return fewer bytes than asked; only a read of zero bytes is.
HRESULT ReadStream(IStream* stream, std::string& out) {
  out.clear();
  char buffer[16384];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(hr)) return hr;
    out.append(buffer, read);
    if (read == 0) return S_OK;
  }
}

// Frees a whole tree on every return path, including nodes that the merge has linked into it.
struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses a print ticket: a root "PrintTicket" in the framework namespace.
bool ParseTicket(const std::string& bytes, Doc& doc, std::string& why) {
  xml::QuietLibxml quiet;
  xml::ParseErrorInfo error;
  xml::ParseRequest request;
  request.bytes = bytes;
  doc.reset(xml::ParseDocument(request, &error));
  if (!doc) {
    why = "not well-formed XML: " + win32::Utf16ToUtf8(error.reason) + " (line " + std::to_string(error.line) + ")";
    return false;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  // The root is matched by its namespace, not its prefix, so a ticket may use another prefix or a
  // default namespace.
  if (!root || xmlStrcmp(root->name, BAD_CAST "PrintTicket") != 0 || !root->ns ||
      xmlStrcmp(root->ns->href, BAD_CAST kFrameworkNamespace) != 0) {
    why = "the root element is not a print ticket";
    return false;
  }
  return true;
}

// The namespace and local part of a QName held in an attribute, resolved at the node.
bool ResolveQName(xmlDocPtr doc, xmlNodePtr node, const std::string& qname, std::string& ns, std::string& local) {
  // "psk:PageOrientation" splits into the prefix "psk" and the local part "PageOrientation".
  const std::size_t colon = qname.find(':');
  const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
  local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  // Without a prefix the default namespace in force at the node is looked up. An undeclared prefix
  // yields an empty namespace, not a failure; only an empty local part, as in "psk:", fails.
  xmlNsPtr found = xmlSearchNs(doc, node, prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
  ns = found ? reinterpret_cast<const char*>(found->href) : "";
  return !local.empty();
}

// xmlGetProp returns a copy that has to be freed here. A missing attribute becomes an empty name,
// which ResolveQName then rejects.
std::string NameOf(xmlNodePtr node) {
  xmlChar* value = xmlGetProp(node, BAD_CAST "name");
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  if (value) xmlFree(value);
  return text;
}

// The children of a root also include text and comments, hence the type test first. Elements of
// the delta other than these two kinds are ignored by the merge.
bool IsMergeable(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && node->ns && xmlStrcmp(node->ns->href, BAD_CAST kFrameworkNamespace) == 0 &&
         (xmlStrcmp(node->name, BAD_CAST "Feature") == 0 || xmlStrcmp(node->name, BAD_CAST "ParameterInit") == 0);
}

// Scopes widen from page to document to job. "DocumentDuplex" is outside page scope but inside
// document scope, and job scope takes every name, even one without a known prefix. Only the start
// of the local part counts, not its namespace.
bool InScope(const std::string& local, EPrintTicketScope scope) {
  if (scope == kPTJobScope) return true;
  if (local.rfind("Page", 0) == 0) return true;
  return scope == kPTDocumentScope && local.rfind("Document", 0) == 0;
}

bool ValidScope(EPrintTicketScope scope) {
  return scope == kPTPageScope || scope == kPTDocumentScope || scope == kPTJobScope;
}

HRESULT WriteAll(IStream* stream, const std::string& bytes) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A stream that accepts only part of the bytes counts as full, since a truncated ticket would be
  // useless to the reader.
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

// The caller owns the string and frees it with SysFreeString; a null `out` means that no text is
// wanted.
void SetError(BSTR* out, const std::string& text) {
  if (!out) return;
  const std::u16string wide = win32::Utf8ToUtf16(text);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace

HRESULT PTQuerySchemaVersionSupport(PCWSTR pszPrinterName, DWORD* pMaxVersion) {
  if (!pMaxVersion) return E_POINTER;
  const HRESULT hr = CheckPrinter(pszPrinterName);
  if (FAILED(hr)) return hr;
  *pMaxVersion = kSchemaVersion;
  return S_OK;
}

HRESULT PTOpenProviderEx(PCWSTR pszPrinterName, DWORD dwMaxVersion, DWORD dwPrefVersion, HPTPROVIDER* phProvider,
                         DWORD* pUsedVersion) {
  if (!phProvider) return E_POINTER;
  *phProvider = nullptr;
  // Both versions must reach 1, and 1 is what gets used: a caller that passes 2 and 2 is accepted
  // and told 1.
  if (dwMaxVersion < kSchemaVersion || dwPrefVersion < kSchemaVersion) return E_INVALIDARG;
  const HRESULT hr = CheckPrinter(pszPrinterName);
  if (FAILED(hr)) return hr;
  std::shared_ptr<const printdriver::DriverDescription> description;
  std::string error;
  // Success with a null description is not an error: the provider then opens without a plug-in
  // host.
  if (DWORD e = printdriver::QueueDescription(pszPrinterName, description, error)) {
    TRACE_ERROR("PTOpenProvider: %s", error.c_str());
    return HRESULT_FROM_WIN32(e);
  }
  std::shared_ptr<ProviderObject> provider(new (std::nothrow) ProviderObject(pszPrinterName, std::move(description)));
  if (!provider) return E_OUTOFMEMORY;
  HANDLE handle = win32::InsertHandle(provider);
  if (!handle) return E_OUTOFMEMORY;
  *phProvider = handle;
  if (pUsedVersion) *pUsedVersion = kSchemaVersion;
  return S_OK;
}

HRESULT PTOpenProvider(PCWSTR pszPrinterName, DWORD dwVersion, HPTPROVIDER* phProvider) {
  win32::NoteThreadTokenUse("PTOpenProvider");
  // One number serves as both maximum and preferred version, so 0 is refused as an invalid
  // argument.
  return PTOpenProviderEx(pszPrinterName, dwVersion, dwVersion, phProvider, nullptr);
}

HRESULT PTCloseProvider(HPTPROVIDER hProvider) {
  // Checked by type before closing, so that a handle of another kind is answered with E_HANDLE and
  // stays open.
  if (!win32::ReferenceHandleAs<ProviderObject>(hProvider)) return E_HANDLE;
  return CloseHandle(hProvider) ? S_OK : E_HANDLE;
}

HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER hProvider, IStream* pBaseTicket, IStream* pDeltaTicket,
                                      EPrintTicketScope scope, IStream* pResultTicket, BSTR* pbstrErrorMessage) {
  win32::NoteThreadTokenUse("PTMergeAndValidatePrintTicket");
  // Cleared before the first check, so the caller can test the pointer after any return.
  if (pbstrErrorMessage) *pbstrErrorMessage = nullptr;
  auto provider = win32::ReferenceHandleAs<ProviderObject>(hProvider);
  if (!provider) return E_HANDLE;
  if (!pBaseTicket || !pResultTicket) return E_POINTER;
  if (!ValidScope(scope)) return E_INVALIDARG;
  std::string baseBytes, deltaBytes;
  HRESULT hr = ReadStream(pBaseTicket, baseBytes);
  // The delta is optional; without one the base alone is validated and written out again.
  if (SUCCEEDED(hr) && pDeltaTicket) hr = ReadStream(pDeltaTicket, deltaBytes);
  if (FAILED(hr)) return hr;
  Doc base, delta;
  std::string why;
  if (!ParseTicket(baseBytes, base, why)) {
    SetError(pbstrErrorMessage, "The base print ticket is invalid: " + why);
    return E_PRINTTICKET_FORMAT;
  }
  // A separate code tells the caller which of the two tickets was bad.
  if (pDeltaTicket && !ParseTicket(deltaBytes, delta, why)) {
    SetError(pbstrErrorMessage, "The delta print ticket is invalid: " + why);
    return E_DELTA_PRINTTICKET_FORMAT;
  }
  if (delta) {
    xmlNodePtr baseRoot = xmlDocGetRootElement(base.get());
    xmlNodePtr deltaRoot = xmlDocGetRootElement(delta.get());
    // Each element is taken over whole: if the base has psk:PageOrientation with Portrait and the
    // delta has it with Landscape, the base's Feature is swapped out, not merged option by option.
    for (xmlNodePtr node = deltaRoot->children; node; node = node->next) {
      if (!IsMergeable(node)) continue;
      std::string ns, local;
      // Elements that are unnamed or out of scope are skipped without an error, and the base keeps
      // its own setting.
      if (!ResolveQName(delta.get(), node, NameOf(node), ns, local) || !InScope(local, scope)) continue;
      // A deep copy owned by the base document leaves the delta tree intact, so this loop can go
      // on through node->next and both documents can be freed separately.
      xmlNodePtr copy = xmlDocCopyNode(node, base.get(), 1);
      if (!copy) return E_OUTOFMEMORY;
      // The names and values of the copy may use prefixes the delta declares on its root: declare
      // those the base lacks on the copy itself.
      for (xmlNsPtr decl = deltaRoot->nsDef; decl; decl = decl->next) {
        // A prefix inside a value, such as name="ns0000:JobInputHopper", is plain text to libxml2,
        // which will not carry its declaration along. If the base binds the same prefix to another
        // namespace, the declaration on the copy shadows it and the names keep their meaning.
        xmlNsPtr known = xmlSearchNs(base.get(), baseRoot, decl->prefix);
        if (!known || xmlStrcmp(known->href, decl->href) != 0) xmlNewNs(copy, decl->href, decl->prefix);
      }
      xmlNodePtr replaced = nullptr;
      for (xmlNodePtr old = baseRoot->children; old; old = old->next) {
        // The element kind has to match too, so a Feature never replaces a ParameterInit of the
        // same name.
        if (old->type != XML_ELEMENT_NODE || xmlStrcmp(old->name, node->name) != 0 || !IsMergeable(old)) continue;
        std::string oldNs, oldLocal;
        // Namespaces are compared after resolving, so two tickets may use different prefixes for
        // the same feature.
        if (ResolveQName(base.get(), old, NameOf(old), oldNs, oldLocal) && oldNs == ns && oldLocal == local) {
          replaced = old;
          break;
        }
      }
      if (replaced) {
        // The copy takes the old element's place and so keeps the order of the base; an unmatched
        // element goes last. xmlReplaceNode only unlinks the old node, which therefore has to be
        // freed here.
        xmlReplaceNode(replaced, copy);
        xmlFreeNode(replaced);
      } else {
        xmlAddChild(baseRoot, copy);
      }
      // Has to follow the linking, because it looks for the element's namespaces among the
      // declarations of its new ancestors.
      xmlReconciliateNs(base.get(), copy);
    }
  }
  // The parser keeps the declaration as a processing instruction; the writer makes its own.
  for (xmlNodePtr node = base->children; node;) {
    // Saved first, as the node may be freed below.
    xmlNodePtr next = node->next;
    if (node->type == XML_PI_NODE && xmlStrcmp(node->name, BAD_CAST "xml") == 0) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    }
    node = next;
  }
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(base.get(), &text, &size, "UTF-8");
  // The dump function returns nothing; a null buffer is the sign that it failed.
  if (!text) return E_OUTOFMEMORY;
  std::string merged(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  // Stands as the result when there is no driver description to validate against.
  HRESULT result = S_NO_CONFLICT;
  if (provider->Description()) {
    // The merge above worked on local trees only, so the lock is needed just for the plug-in host.
    std::lock_guard<std::mutex> lock(provider->Lock());
    result = printdriver::ValidateTicket(*provider->Description(), provider->Plugin(), merged, why);
    if (FAILED(result)) {
      SetError(pbstrErrorMessage, "The merged print ticket is invalid: " + why);
      return result;
    }
  }
  hr = WriteAll(pResultTicket, merged);
  // A write error outranks the validation result. Otherwise the validator's own success code is
  // passed on, so callers should compare it with S_NO_CONFLICT and not just test for success.
  return FAILED(hr) ? hr : result;
}

HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER hProvider, ULONG cbDevmode, PDEVMODEW pDevmode,
                                      EPrintTicketScope scope, IStream* pPrintTicket) {
  auto provider = win32::ReferenceHandleAs<ProviderObject>(hProvider);
  if (!provider) return E_HANDLE;
  if (!pDevmode || !pPrintTicket) return E_POINTER;
  if (!ValidScope(scope)) return E_INVALIDARG;
  // Has to come before Plugin() is used, which dereferences a null pointer when there is no
  // description.
  if (!provider->Description()) return E_NOTIMPL;
  std::lock_guard<std::mutex> lock(provider->Lock());
  std::string ticket, error;
  // The scope is cast by number, so printdriver::TicketScope and EPrintTicketScope must keep equal
  // values.
  const HRESULT hr = printdriver::DevModeToTicket(*provider->Description(), provider->Plugin(),
                                                  reinterpret_cast<const BYTE*>(pDevmode), cbDevmode,
                                                  static_cast<printdriver::TicketScope>(scope), ticket, error);
  if (FAILED(hr)) {
    // This call has no error string parameter, so the reason goes to the trace.
    TRACE_ERROR("PTConvertDevModeToPrintTicket: %s", error.c_str());
    return hr;
  }
  return WriteAll(pPrintTicket, ticket);
}

HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER hProvider, IStream* pPrintTicket, EDefaultDevmodeType baseDevmodeType,
                                      EPrintTicketScope scope, ULONG* pcbDevmode, PDEVMODEW* ppDevmode,
                                      BSTR* pbstrErrorMessage) {
  if (pbstrErrorMessage) *pbstrErrorMessage = nullptr;
  auto provider = win32::ReferenceHandleAs<ProviderObject>(hProvider);
  if (!provider) return E_HANDLE;
  // Checked before the two outputs are cleared; a failure after that leaves a size of 0 and a null
  // pointer.
  if (!pPrintTicket || !pcbDevmode || !ppDevmode) return E_POINTER;
  *pcbDevmode = 0;
  *ppDevmode = nullptr;
  if (!ValidScope(scope) || (baseDevmodeType != kUserDefaultDevmode && baseDevmodeType != kPrinterDefaultDevmode))
    return E_INVALIDARG;
  if (!provider->Description()) return E_NOTIMPL;
  std::string ticket;
  if (HRESULT hr = ReadStream(pPrintTicket, ticket); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(provider->Lock());
  // The stored settings of the user or of the queue go into the conversion in the same vector that
  // comes back as the result, so its size is read only afterwards.
  std::vector<BYTE> devmode = printdriver::StoredDevMode(provider->Printer(), baseDevmodeType == kUserDefaultDevmode);
  std::string error;
  const HRESULT hr = printdriver::TicketToDevMode(*provider->Description(), provider->Plugin(), ticket,
                                                  static_cast<printdriver::TicketScope>(scope), devmode, error);
  if (FAILED(hr)) {
    SetError(pbstrErrorMessage, "The print ticket is invalid: " + error);
    return hr;
  }
  // The caller owns this block and releases it through PTReleaseMemory, so it must come from the
  // COM task allocator.
  auto* out = static_cast<BYTE*>(CoTaskMemAlloc(devmode.size()));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, devmode.data(), devmode.size());
  *pcbDevmode = static_cast<ULONG>(devmode.size());
  *ppDevmode = reinterpret_cast<PDEVMODEW>(out);
  return S_OK;
}

HRESULT PTGetPrintCapabilities(HPTPROVIDER hProvider, IStream* pPrintTicket, IStream* pCapabilities,
                               BSTR* pbstrErrorMessage) {
  if (pbstrErrorMessage) *pbstrErrorMessage = nullptr;
  auto provider = win32::ReferenceHandleAs<ProviderObject>(hProvider);
  if (!provider) return E_HANDLE;
  if (!pCapabilities) return E_POINTER;
  if (!provider->Description()) return E_NOTIMPL;
  std::string ticket;
  if (pPrintTicket) {
    if (HRESULT hr = ReadStream(pPrintTicket, ticket); FAILED(hr)) return hr;
    // An empty string tells PrintCapabilities that no ticket was given, so a stream without bytes
    // is refused here; it would otherwise pass for a null pPrintTicket.
    if (ticket.empty()) {
      SetError(pbstrErrorMessage, "The print ticket is empty");
      return E_PRINTTICKET_FORMAT;
    }
  }
  std::lock_guard<std::mutex> lock(provider->Lock());
  std::string capabilities, error;
  const HRESULT hr =
      printdriver::PrintCapabilities(*provider->Description(), provider->Plugin(), ticket, capabilities, error);
  if (FAILED(hr)) {
    SetError(pbstrErrorMessage, "The print ticket is invalid: " + error);
    return hr;
  }
  return WriteAll(pCapabilities, capabilities);
}

// Counterpart of the CoTaskMemAlloc in PTConvertPrintTicketToDevMode; null is accepted.
HRESULT PTReleaseMemory(PVOID pBuffer) {
  CoTaskMemFree(pBuffer);
  return S_OK;
}
