/*
 * Turns a pipeline read stream, which may deliver less than was asked for, into a sequential
 * stream that fills the buffer until the end.
 */
#include "SequentialReadAdapter.h"

#include "CXDException.h"

SequentialReadAdapter::SequentialReadAdapter(IPrintReadStream* stream)
    : UnknownBase<ISequentialStream>(IID_ISequentialStream) {
  if (!stream) throw CXDException(E_POINTER);
  readStream = stream;
}

STDMETHODIMP SequentialReadAdapter::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pcbRead) return E_INVALIDARG;
  *pcbRead = 0;
  HRESULT hr = S_OK;
  while (*pcbRead < cb && !endOfStream) {
    ULONG got = 0;
    BOOL end = FALSE;
    hr = readStream->ReadBytes(static_cast<BYTE*>(pv) + *pcbRead, cb - *pcbRead, &got, &end);
    if (FAILED(hr)) return hr;
    *pcbRead += got;
    // The flag outlives the call, so reads after the end return S_FALSE with 0 bytes and leave the
    // source alone.
    endOfStream = end;
  }
  return *pcbRead < cb ? S_FALSE : hr;
}

STDMETHODIMP SequentialReadAdapter::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
