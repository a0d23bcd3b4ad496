// The per-scope print tickets of a framework filter: the user's ticket for the job as the base,
// and the job (sequence), document and page tickets, each merged over its parent's with the
// PrintTicket API while the filter's thread impersonates the job's user.
#pragma once

#include "com/ComPtr.h"
#include "xml/msxml6.h"
#include "xps/filterpipeline.h"
#include "xps/prntvpt.h"

class PrintTicketManager {
 public:
  PrintTicketManager() = default;
  virtual ~PrintTicketManager();
  PrintTicketManager(const PrintTicketManager&) = delete;
  PrintTicketManager& operator=(const PrintTicketManager&) = delete;

  HRESULT Initialize(IPrintReadStream* ticketStream, const WCHAR* printerName, HANDLE userToken);

  HRESULT SetJobTicket(IFixedDocumentSequence* part);
  HRESULT SetDocumentTicket(IFixedDocument* part);
  HRESULT SetPageTicket(IFixedPage* part);

  // The merged ticket of the scope, owned by the manager (no new reference): valid until the
  // scope's ticket is replaced or cleared.
  HRESULT GetTicket(EPrintTicketScope scope, IXMLDOMDocument2** ticket);
  HRESULT SetTicket(EPrintTicketScope scope, IXMLDOMDocument2* partTicket);
  HRESULT UpdateTickets(EPrintTicketScope scope);
  void ClearTickets(EPrintTicketScope scope);

  // Drops the tickets (base, job, document, page) and closes the provider.
  void Reset();

 private:
  HRESULT SetBaseTicket(IStream* stream);
  HRESULT MergeTicket(EPrintTicketScope scope, IXMLDOMDocument2* delta, IXMLDOMDocument2* base,
                      IXMLDOMDocument2** result);
  template <class TPart>
  HRESULT SetPartTicket(EPrintTicketScope scope, TPart* part);

  CComPtr<IXMLDOMDocument2> baseTicket;
  CComPtr<IXMLDOMDocument2> jobTicket;
  CComPtr<IXMLDOMDocument2> documentTicket;
  CComPtr<IXMLDOMDocument2> pageTicket;
  HPTPROVIDER provider = nullptr;
  HANDLE userToken = INVALID_HANDLE_VALUE;
};

HRESULT LoadTicketFromStream(IStream* stream, IXMLDOMDocument2** ticket);
HRESULT CloneTicket(IXMLDOMDocument2* ticket, IXMLDOMDocument2** copy);
