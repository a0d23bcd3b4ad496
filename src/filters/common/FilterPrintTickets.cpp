/*
 * Keeps the merged ticket of each level up to date as a filter meets the sequence, its documents
 * and their pages. The three public updates share one template, which either takes over the stream
 * of the level above or merges the part's ticket over it into a new stream. Updates have to run
 * from the top down, since each reads the level above as its base. Failures leave as thrown
 * HRESULTs.
 */
#include "filters/common/FilterPrintTickets.h"

#include <memory>

#include "trace/Trace.h"

FilterPrintTickets::FilterPrintTickets(IXMLDOMDocument2* doc, std::shared_ptr<PrintTicketApiSession> session,
                                       IStream* perUser)
    : document(doc), provider(std::move(session)), perUserTicket(perUser) {}

FilterPrintTickets::~FilterPrintTickets() {
  // The streams and the property bag go before the provider, and the document goes last. Resetting
  // the provider closes the session only if no one else shares it.
  pageTicket = nullptr;
  documentTicket = nullptr;
  jobTicket = nullptr;
  perUserTicket = nullptr;
  propertyBag = nullptr;
  provider.reset();
  document = nullptr;
}

template <class Part>
void FilterPrintTickets::Update(Part* part, IStream* base, EPrintTicketScope scope, CComPtr<IStream>& result,
                                CComPtr<IStream>* clear1, CComPtr<IStream>* clear2, const char* what) {
  if (!part) {
    TRACE_ERROR("%s: no part", what);
    throw static_cast<HRESULT>(E_POINTER);
  }
  CComPtr<IPartPrintTicket> ticket;
  const HRESULT hr = part->GetPrintTicket(&ticket);
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
    TRACE_WARNING("%s: the part has no ticket; the level above applies", what);
    // Both levels now hold the same stream, including its read position. Lower levels are left as
    // they were.
    result = base;
    return;
  }
  if (FAILED(hr) || !ticket) {
    TRACE_ERROR("%s: GetPrintTicket failed (0x%08X)", what, static_cast<unsigned>(hr));
    throw FAILED(hr) ? hr : static_cast<HRESULT>(E_UNEXPECTED);
  }
  // Lower tickets were merged over the old ticket of this level, so they are dropped before the
  // merge. If the merge throws, they stay null while this level keeps its previous stream. The
  // base is never among those cleared.
  if (clear1) *clear1 = nullptr;
  if (clear2) *clear2 = nullptr;
  CComPtr<IStream> merged;
  merged.Attach(MergePartPrintTicket(base, ticket, scope));
  result = merged;
}

void FilterPrintTickets::UpdateJobPrintTicket(IFixedDocumentSequence* sequence) {
  // std::addressof gives the address of the smart pointer itself; CComPtr overloads & to give the
  // address of the interface pointer inside it.
  Update(sequence, perUserTicket, kPTJobScope, jobTicket, std::addressof(documentTicket), std::addressof(pageTicket),
         "UpdateJobPrintTicket");
}

void FilterPrintTickets::UpdateDocumentPrintTicket(IFixedDocument* fixedDocument) {
  Update(fixedDocument, jobTicket, kPTDocumentScope, documentTicket, std::addressof(pageTicket), nullptr,
         "UpdateDocumentPrintTicket");
}

void FilterPrintTickets::UpdatePagePrintTicket(IFixedPage* page) {
  Update(page, documentTicket, kPTPageScope, pageTicket, nullptr, nullptr, "UpdatePagePrintTicket");
}

IStream* FilterPrintTickets::MergePartPrintTicket(IStream* baseTicket, IPartPrintTicket* partTicket,
                                                  EPrintTicketScope scope) {
  CComPtr<IStream> part;
  part.Attach(GetPartStream(partTicket));
  if (!baseTicket) {
    TRACE_ERROR("MergePartPrintTicket: no base ticket");
    throw static_cast<HRESULT>(E_UNEXPECTED);
  }
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The base may have been read or merged before, and the same stream may serve several levels, so
  // it is rewound before each merge.
  HRESULT hr = baseTicket->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    TRACE_ERROR("MergePartPrintTicket: seeking the base ticket failed (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  CComPtr<IStream> result;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &result))) {
    TRACE_ERROR("MergePartPrintTicket: no result stream (0x%08X)", static_cast<unsigned>(hr));
    throw hr;
  }
  if (!provider) {
    TRACE_ERROR("MergePartPrintTicket: no PrintTicket provider");
    throw static_cast<HRESULT>(E_UNEXPECTED);
  }
  // A throw from here releases both local streams through their smart pointers; only a successful
  // merge hands its result out.
  provider->MergeAndValidatePrintTicket(baseTicket, part, scope, result);
  return result.Detach();
}
