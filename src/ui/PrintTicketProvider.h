// The plug-in's print-ticket provider: it declares the driver's private namespace, hands every
// conversion, capabilities and validation call to its feature handlers (the colour-adjustment
// converter), and writes the card of the printer's print engine into every ticket made from a
// devmode.
#pragma once

#include <memory>
#include <vector>

#include "com/ComObject.h"
#include "com/OleAuto.h"
#include "printdriver/PrinterUi.h"
#include "ui/ColorAdjustmentDevModePrintTicketConverter.h"

class CPrintTicketProvider : public com::ComObject<IPrintOemPrintTicketProvider> {
 public:
  // Throws CXDException (E_OUTOFMEMORY) when the namespace or the handler cannot be made.
  CPrintTicketProvider();
  ~CPrintTicketProvider() override;

  STDMETHODIMP GetSupportedVersions(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) override;
  STDMETHODIMP BindPrinter(HANDLE hPrinter, INT version, DWORD* pOptions, INT* cNamespaces,
                           BSTR** ppNamespaces) override;
  STDMETHODIMP PublishPrintTicketHelperInterface(IUnknown* pHelper) override;
  STDMETHODIMP QueryDeviceDefaultNamespace(BSTR* pbstrNamespaceUri) override;
  STDMETHODIMP ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmode, PDEVMODEW pDevmode,
                                           ULONG cbDrvPrivateSize, PVOID pPrivateDevmode) override;
  // The handlers' result; the card size of the bound printer follows whatever its status query
  // gives (a record it did not fill keeps its defaults, the standard card).
  STDMETHODIMP ConvertDevModeToPrintTicket(ULONG cbDevmode, PDEVMODEW pDevmode, ULONG cbDrvPrivateSize,
                                           PVOID pPrivateDevmode, IXMLDOMDocument2* pPrintTicket) override;
  STDMETHODIMP CompletePrintCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2* pCapabilities) override;
  STDMETHODIMP ExpandIntentOptions(IXMLDOMDocument2*) override { return S_OK; }
  STDMETHODIMP ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) override;

 private:
  // The card of the engine into the ticket, unless a retransfer printer's ticket already names a
  // standard media size.
  void WriteMediaSizeToTicket(IXMLDOMDocument2* ticket, int printEngineType);

  HANDLE _printer = nullptr;
  IPrintCoreHelperUni* _helper = nullptr;
  std::vector<std::unique_ptr<IDevModePrintTicketConverter>> _handlers;
  BSTR _namespace = nullptr;
};
