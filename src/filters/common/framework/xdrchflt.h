// The XPS-document filter base: the part loop of StartOperation, which takes each part the
// previous filter sent on and hands it to the part operation of its kind. The default operations
// pass every part through unchanged, taking the sequence's and the documents' tickets into the
// print-ticket store; a filter overrides the ones it needs.
#pragma once

#include "xdsmplflt.h"

class XpsDocumentFilter : public PipelineFilterBase {
 public:
  XpsDocumentFilter() = default;
  ~XpsDocumentFilter() override;

  // Runs the whole job; returns when the input is exhausted, on failure or after a shutdown.
  STDMETHODIMP StartOperation() override;

 protected:
  virtual HRESULT ProcessFixedPage(IFixedPage* page);
  virtual HRESULT ProcessFixedDocument(IFixedDocument* document);
  virtual HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence);
  virtual HRESULT ProcessXpsDocument(IXpsDocument* document);
  // Once, when the input has no more parts or a shutdown was seen.
  virtual HRESULT FinishParts();
  virtual HRESULT SetupReaderWriter();

  CComPtr<IUnknown> reader;  // IXpsDocumentProvider
  CComPtr<IUnknown> writer;  // IXpsDocumentConsumer
  CComPtr<IXpsDocumentProvider> Provider() const;
  CComPtr<IXpsDocumentConsumer> Consumer() const;

 private:
  HRESULT RunPartLoop();
  HRESULT DispatchPart(IUnknown* part);
};
