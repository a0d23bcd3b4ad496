// A filter's four effective print tickets of the part it works on: the user's default ticket,
// and the job, document and page tickets, each the merge of the part's own ticket over the
// ticket of the level above (a level whose part has no ticket holds the same stream as the
// level above). Used by one filter on its job thread.
#pragma once

#include <memory>

#include "com/ComPtr.h"
#include "filters/common/FilterHelpers.h"
#include "xml/msxml6.h"
#include "xps/filterpipeline.h"

class FilterPrintTickets {
 public:
  FilterPrintTickets(IXMLDOMDocument2* document, std::shared_ptr<PrintTicketApiSession> provider,
                     IStream* perUserTicket);
  ~FilterPrintTickets();
  FilterPrintTickets(const FilterPrintTickets&) = delete;
  FilterPrintTickets& operator=(const FilterPrintTickets&) = delete;

  void UpdateJobPrintTicket(IFixedDocumentSequence* sequence);
  void UpdateDocumentPrintTicket(IFixedDocument* document);
  void UpdatePagePrintTicket(IFixedPage* page);
  // A new stream (one reference for the caller) with the part's ticket merged over the base.
  IStream* MergePartPrintTicket(IStream* baseTicket, IPartPrintTicket* partTicket, EPrintTicketScope scope);

  CComPtr<IXMLDOMDocument2> document;
  std::shared_ptr<PrintTicketApiSession> provider;
  CComPtr<IPrintPipelinePropertyBag> propertyBag;
  CComPtr<IStream> perUserTicket;
  CComPtr<IStream> jobTicket;
  CComPtr<IStream> documentTicket;
  CComPtr<IStream> pageTicket;

 private:
  // Steps 1 to 4 of every update; `clear` are the lower levels dropped when the part has a ticket.
  template <class Part>
  void Update(Part* part, IStream* base, EPrintTicketScope scope, CComPtr<IStream>& result, CComPtr<IStream>* clear1,
              CComPtr<IStream>* clear2, const char* what);
};
