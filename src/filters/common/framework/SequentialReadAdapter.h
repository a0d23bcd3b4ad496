// An ISequentialStream over a pipeline read stream, for loading markup into a DOM or a SAX reader.
#pragma once

#include "com/ComPtr.h"
#include "com/Stream.h"
#include "inc/UnknownBase.h"
#include "xps/filterpipeline.h"

class SequentialReadAdapter : public UnknownBase<ISequentialStream> {
 public:
  // Throws CXDException(E_POINTER) for a null stream.
  explicit SequentialReadAdapter(IPrintReadStream* stream);

  // Fills the buffer until `cb` bytes or the stream's end; S_FALSE when fewer came.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

 private:
  BOOL endOfStream = FALSE;
  CComPtr<IPrintReadStream> readStream;
};
