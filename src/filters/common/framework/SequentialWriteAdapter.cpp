/*
 * Passes writes on to a pipeline write stream and ties its closing to the adapter's lifetime.
 */
#include "SequentialWriteAdapter.h"

#include "CXDException.h"

SequentialWriteAdapter::SequentialWriteAdapter(IPrintWriteStream* stream)
    : UnknownBase<ISequentialStream>(IID_ISequentialStream) {
  if (!stream) throw CXDException(E_POINTER);
  writeStream = stream;
}

SequentialWriteAdapter::~SequentialWriteAdapter() { writeStream->Close(); }

STDMETHODIMP SequentialWriteAdapter::Read(void*, ULONG, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP SequentialWriteAdapter::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  ULONG written = 0;
  const HRESULT hr = writeStream->WriteBytes(pv, cb, &written);
  // The count is optional for callers, so the stream always gets a local one.
  if (pcbWritten) *pcbWritten = written;
  return hr;
}
