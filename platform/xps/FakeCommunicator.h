// Test doubles of the pipeline for filter tests: an inter-filter communicator over given reader
// and writer objects, and a reader that answers none of the reader interfaces (only IUnknown),
// as a badly configured pipeline would hand a filter.
#pragma once

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "xps/filterpipeline.h"

namespace xps::test {

class FakeCommunicator final : public com::ComObject<IInterFilterCommunicator> {
 public:
  FakeCommunicator(IUnknown* reader, IUnknown* writer) : reader_(reader), writer_(writer) {}
  STDMETHODIMP RequestReader(void** reader) override { return Give(reader_, reader); }
  STDMETHODIMP RequestWriter(void** writer) override { return Give(writer_, writer); }

 private:
  static HRESULT Give(IUnknown* object, void** out) {
    if (!out) return E_POINTER;
    *out = object;
    if (!object) return E_UNEXPECTED;
    object->AddRef();
    return S_OK;
  }
  CComPtr<IUnknown> reader_;
  CComPtr<IUnknown> writer_;
};

// An object that is neither an IXpsDocumentProvider nor an IPrintReadStream.
class UnansweringReader final : public com::ComObject<IUnknown> {};

}  // namespace xps::test
