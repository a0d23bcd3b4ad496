// An ISequentialStream over a pipeline write stream, for saving a DOM into a new part. The last
// Release closes the write stream.
#pragma once

#include "com/ComPtr.h"
#include "com/Stream.h"
#include "inc/UnknownBase.h"
#include "xps/filterpipeline.h"

class SequentialWriteAdapter : public UnknownBase<ISequentialStream> {
 public:
  // Throws CXDException(E_POINTER) for a null stream.
  explicit SequentialWriteAdapter(IPrintWriteStream* stream);
  ~SequentialWriteAdapter() override;

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

 private:
  CComPtr<IPrintWriteStream> writeStream;
};
