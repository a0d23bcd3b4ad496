/*
 * Keeps a chain of print tickets, base to job to document to page, in which each ticket is a merge
 * over its parent or a copy of it. Initialize must come first: it opens the provider and loads the
 * base. After that the parts' tickets are set from the outside in, because a merge needs its
 * parent's ticket to be there. GetTicket fills empty scopes with copies on demand. The provider is
 * opened and the merges are run while the thread impersonates the stored token.
 */
#include "PrintTicketManager.h"

#include <memory>

#include "CXDException.h"
#include "PrintReadStreamAdapter.h"
#include "SequentialReadAdapter.h"
#include "com/ComBase.h"
#include "trace/Trace.h"
#include "win32/Token.h"
#include "win32/WideText.h"

namespace {

// HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left no error code becomes E_FAIL.
HRESULT LastErrorHresult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Impersonates the token on the calling thread for the scope, and reverts on every way out.
class Impersonation {
 public:
  // A null thread pointer means the calling thread. When the call fails, started_ stays false and
  // the destructor leaves the thread's token alone.
  explicit Impersonation(HANDLE token) : started_(SetThreadToken(nullptr, token) != FALSE) {}
  ~Impersonation() {
    if (started_) SetThreadToken(nullptr, nullptr);
  }
  bool Started() const { return started_; }

 private:
  bool started_;
};

HRESULT NewDocument(IXMLDOMDocument2** document) {
  return CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                          reinterpret_cast<void**>(document));
}

// Loads the document from the stream; E_FAIL for text that is not well formed.
HRESULT LoadDocument(IXMLDOMDocument2* document, IUnknown* stream) {
  // The variant only borrows the stream: no AddRef is made, so it must not be cleared with
  // VariantClear.
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  source.punkVal = stream;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = document->load(source, &loaded);
  if (FAILED(hr)) return hr;
  // load can return a success code for text it could not parse, so the flag decides.
  return loaded == VARIANT_TRUE ? S_OK : E_FAIL;
}

std::string UriText(BSTR uri) {
  return uri ? win32::Utf16ToUtf8(std::u16string_view(uri, SysStringLen(uri))) : std::string("?");
}

template <class TPart>
std::string PartUri(TPart* part) {
  // When GetUri fails, uri stays null and UriText gives "?", which is enough for the error traces
  // this serves.
  BSTR uri = nullptr;
  part->GetUri(&uri);
  std::string text = UriText(uri);
  SysFreeString(uri);
  return text;
}

}  // namespace

PrintTicketManager::~PrintTicketManager() { Reset(); }

// Afterwards SetTicket and UpdateTickets answer E_PENDING until Initialize has loaded a base
// again.
void PrintTicketManager::Reset() {
  baseTicket.Release();
  jobTicket.Release();
  documentTicket.Release();
  pageTicket.Release();
  if (provider) {
    PTCloseProvider(provider);
    provider = nullptr;
  }
}

// Can be called again: the old provider is closed first. The token handle is stored as it is, not
// duplicated, so it must stay valid for as long as tickets are merged.
HRESULT PrintTicketManager::Initialize(IPrintReadStream* ticketStream, const WCHAR* printerName, HANDLE token) {
  userToken = token;
  if (provider) {
    PTCloseProvider(provider);
    provider = nullptr;
  }
  if (!ticketStream) return E_POINTER;
  if (!printerName || !*printerName) {
    TRACE_ERROR("Initialize: no printer name");
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  {
    // The inner block bounds the impersonation: the provider is opened and the base ticket read as
    // the user, and the thread is reverted before the closing trace.
    Impersonation as(userToken);
    if (!as.Started()) {
      hr = LastErrorHresult();
      TRACE_ERROR("Initialize: the user's token cannot be impersonated: 0x%08X", static_cast<unsigned>(hr));
      return hr;
    }
    hr = PTOpenProvider(printerName, 1, &provider);
    if (FAILED(hr)) {
      // Keeps Reset and the destructor from closing a provider that was never opened.
      provider = nullptr;
    } else {
      // The adapter's constructor reports by exception, which is turned into an HRESULT here. If
      // only the base ticket fails, the provider stays open until Reset or the next Initialize.
      try {
        CComPtr<IStream> adapter;
        adapter.Attach(new PrintReadStreamAdapter(ticketStream));
        hr = SetBaseTicket(adapter);
      } catch (...) {
        hr = HresultFromFilterException();
      }
    }
  }
  if (FAILED(hr))
    TRACE_ERROR("Initialize: the user's print ticket cannot be set up: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}

// The scope tickets were derived from the old base, so they go with it, even when the new stream
// is null.
HRESULT PrintTicketManager::SetBaseTicket(IStream* stream) {
  baseTicket.Release();
  jobTicket.Release();
  documentTicket.Release();
  pageTicket.Release();
  if (!stream) return E_POINTER;
  return LoadTicketFromStream(stream, &baseTicket);
}

// The result is set only on success, and its reference then belongs to the caller.
HRESULT LoadTicketFromStream(IStream* stream, IXMLDOMDocument2** ticket) {
  if (!stream || !ticket) return E_POINTER;
  *ticket = nullptr;
  CComPtr<IXMLDOMDocument2> document;
  HRESULT hr = NewDocument(&document);
  if (FAILED(hr)) return hr;
  // A stream that PTMergeAndValidatePrintTicket has just written stands at its end, so loading
  // from the current position would find nothing.
  LARGE_INTEGER start{};
  if (FAILED(hr = stream->Seek(start, STREAM_SEEK_SET, nullptr))) return hr;
  if (FAILED(hr = LoadDocument(document, stream))) return hr;
  *ticket = document.Detach();
  return S_OK;
}

// Asks the DOM document for its IStream, which gives its markup, and parses that into a new
// document. The copy shares no nodes with the original.
HRESULT CloneTicket(IXMLDOMDocument2* ticket, IXMLDOMDocument2** copy) {
  if (!ticket) return E_POINTER;
  CComPtr<IStream> stream;
  const HRESULT hr = ticket->QueryInterface(IID_PPV_ARGS(&stream));
  if (FAILED(hr)) return hr;
  return LoadTicketFromStream(stream, copy);
}

// Reads the part's own ticket into a DOM and merges it through SetTicket. A part without a ticket
// takes over its parent's instead.
template <class TPart>
HRESULT PrintTicketManager::SetPartTicket(EPrintTicketScope scope, TPart* part) {
  if (!part) return E_POINTER;
  CComPtr<IPartPrintTicket> ticketPart;
  HRESULT hr = part->GetPrintTicket(&ticketPart);
  // Clearing must come first, because UpdateTickets fills only empty scopes. If document 1 had
  // ReversePortrait and document 2 has no ticket, document 2 gets the job's Portrait and not the
  // leftover.
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
    ClearTickets(scope);
    return UpdateTickets(scope);
  }
  if (FAILED(hr)) return hr;
  if (!ticketPart) return E_POINTER;
  CComPtr<IXMLDOMDocument2> document;
  if (FAILED(hr = NewDocument(&document))) return hr;
  CComPtr<IPrintReadStream> stream;
  if (FAILED(hr = ticketPart->GetStream(&stream))) return hr;
  try {
    CComPtr<ISequentialStream> adapter;
    adapter.Attach(new SequentialReadAdapter(stream));
    hr = LoadDocument(document, adapter);
  } catch (...) {
    hr = HresultFromFilterException();
  }
  if (FAILED(hr)) {
    TRACE_ERROR("the print ticket of %s cannot be read: 0x%08X", PartUri(part).c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  hr = SetTicket(scope, document);
  if (FAILED(hr))
    TRACE_ERROR("the print ticket of %s cannot be merged: 0x%08X", PartUri(part).c_str(), static_cast<unsigned>(hr));
  return hr;
}

HRESULT PrintTicketManager::SetJobTicket(IFixedDocumentSequence* part) { return SetPartTicket(kPTJobScope, part); }
HRESULT PrintTicketManager::SetDocumentTicket(IFixedDocument* part) { return SetPartTicket(kPTDocumentScope, part); }
HRESULT PrintTicketManager::SetPageTicket(IFixedPage* part) { return SetPartTicket(kPTPageScope, part); }

// Merges over the direct parent only and makes up no missing one: a page's ticket with no document
// ticket gives E_PENDING, even when the job's is there.
HRESULT PrintTicketManager::SetTicket(EPrintTicketScope scope, IXMLDOMDocument2* partTicket) {
  if (!partTicket) return E_POINTER;
  IXMLDOMDocument2* parent = nullptr;
  CComPtr<IXMLDOMDocument2>* target = nullptr;
  switch (scope) {
    case kPTPageScope:
      parent = documentTicket;
      // addressof is needed because & on a CComPtr yields the address of the raw pointer inside
      // it.
      target = std::addressof(pageTicket);
      break;
    case kPTDocumentScope:
      parent = jobTicket;
      target = std::addressof(documentTicket);
      break;
    case kPTJobScope:
      parent = baseTicket;
      target = std::addressof(jobTicket);
      break;
    default: return E_INVALIDARG;
  }
  if (!parent) return E_PENDING;
  CComPtr<IXMLDOMDocument2> merged;
  const HRESULT hr = MergeTicket(scope, partTicket, parent, &merged);
  // On failure the scope keeps the ticket it had.
  if (SUCCEEDED(hr)) *target = merged;
  return hr;
}

// Both inputs go to the API as streams, and the validated result comes back through a memory
// stream that is parsed into a new document. Failures inside the block are thrown, so that one
// handler turns them into an HRESULT.
HRESULT PrintTicketManager::MergeTicket(EPrintTicketScope scope, IXMLDOMDocument2* delta, IXMLDOMDocument2* base,
                                        IXMLDOMDocument2** result) {
  if (!provider) return E_PENDING;
  if (!result || !delta || !base) return E_POINTER;
  *result = nullptr;
  HRESULT hr = S_OK;
  try {
    CComPtr<IStream> resultStream, baseStream, deltaStream;
    // TRUE ties the memory block to the stream: the last Release frees it.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &resultStream))) throw CXDException(hr);
    if (FAILED(hr = base->QueryInterface(IID_PPV_ARGS(&baseStream)))) throw CXDException(hr);
    if (FAILED(hr = delta->QueryInterface(IID_PPV_ARGS(&deltaStream)))) throw CXDException(hr);
    // Lives until the try block is left, so the thread is reverted before the catch handler runs.
    Impersonation as(userToken);
    if (!as.Started()) throw CXDException(LastErrorHresult());
    BSTR message = nullptr;
    hr = PTMergeAndValidatePrintTicket(provider, baseStream, deltaStream, scope, resultStream, &message);
    if (FAILED(hr)) {
      // The message has to be traced and freed before the throw, as nothing else owns it.
      TRACE_ERROR("the print ticket merge failed: %s", UriText(message).c_str());
      SysFreeString(message);
      throw CXDException(hr);
    }
    SysFreeString(message);
    // This overwrites hr, so a success code such as S_PT_CONFLICT_RESOLVED does not reach the
    // caller.
    hr = LoadTicketFromStream(resultStream, result);
  } catch (...) {
    hr = HresultFromFilterException();
  }
  if (FAILED(hr)) TRACE_ERROR("MergeTicket failed: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}

// Fills empty scopes from the job down to the one asked for and leaves existing tickets alone.
// With only a base, a call for the page copies base to job, job to document and document to page,
// so the order of the three steps matters.
HRESULT PrintTicketManager::UpdateTickets(EPrintTicketScope scope) {
  if (!baseTicket) return E_PENDING;
  HRESULT hr = S_OK;
  // The scopes are numbered page, document, job from low to high, so <= means "this scope or a
  // narrower one".
  if (scope <= kPTJobScope && !jobTicket) hr = CloneTicket(baseTicket, &jobTicket);
  if (SUCCEEDED(hr) && scope <= kPTDocumentScope && !documentTicket) hr = CloneTicket(jobTicket, &documentTicket);
  if (SUCCEEDED(hr) && scope == kPTPageScope && !pageTicket) hr = CloneTicket(documentTicket, &pageTicket);
  if (FAILED(hr)) TRACE_ERROR("UpdateTickets failed: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}

// Drops the scope's ticket and those of the narrower scopes, which were derived from it. The page
// is the narrowest, so it goes in every case.
void PrintTicketManager::ClearTickets(EPrintTicketScope scope) {
  pageTicket.Release();
  if (scope >= kPTDocumentScope) documentTicket.Release();
  if (scope >= kPTJobScope) jobTicket.Release();
}

// Not a pure getter: an empty scope is first filled with a copy of its parent's ticket. E_PENDING
// means that no base is loaded.
HRESULT PrintTicketManager::GetTicket(EPrintTicketScope scope, IXMLDOMDocument2** ticket) {
  if (!ticket) return E_POINTER;
  HRESULT hr = UpdateTickets(scope);
  if (FAILED(hr)) return hr;
  IXMLDOMDocument2* found = scope == kPTPageScope       ? pageTicket.p
                            : scope == kPTDocumentScope ? documentTicket.p
                            : scope == kPTJobScope      ? jobTicket.p
                                                        : nullptr;
  *ticket = found;
  return found ? S_OK : E_FAIL;
}
