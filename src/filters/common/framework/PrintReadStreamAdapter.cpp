/*
 * Lets code that wants an IStream read from a pipeline read stream. Read and Seek go straight to
 * the wrapped stream and share its position, while Stat builds its answer from the cached size and
 * the times kept here. The operations that would write, copy, lock or clone answer E_NOTIMPL.
 */
#include "PrintReadStreamAdapter.h"

#include <cstring>

#include "CXDException.h"
#include "com/ComBase.h"

PrintReadStreamAdapter::PrintReadStreamAdapter(IPrintReadStream* stream) : UnknownBase<IStream>(IID_IStream) {
  if (!stream) throw CXDException(E_POINTER);
  readStream = stream;
  // All three times start out equal; later only Read moves the access time.
  HRESULT hr = CoFileTimeNow(&modifiedTime);
  if (FAILED(hr)) throw CXDException(hr);
  createdTime = accessedTime = modifiedTime;
}

STDMETHODIMP PrintReadStreamAdapter::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pv || !pcbRead) return E_POINTER;
  const HRESULT hr = CoFileTimeNow(&accessedTime);
  if (FAILED(hr)) return hr;
  if (cb == 0) {
    *pcbRead = 0;
    return S_OK;
  }
  // The end flag is not passed on: the caller learns of the end from the count in pcbRead.
  BOOL endOfFile = FALSE;
  return readStream->ReadBytes(pv, cb, pcbRead, &endOfFile);
}

STDMETHODIMP PrintReadStreamAdapter::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  ULONGLONG position = 0;
  const HRESULT hr = readStream->Seek(dlibMove.QuadPart, dwOrigin, &position);
  if (SUCCEEDED(hr) && plibNewPosition) plibNewPosition->QuadPart = position;
  return hr;
}

STDMETHODIMP PrintReadStreamAdapter::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (!pstatstg) return E_POINTER;
  // Zero also means "not measured yet", so an empty stream is measured on every call. The reader's
  // place must survive: at position 3 of 6 bytes the seeks give 3, then 6, then go back to 3.
  if (cachedSize == 0) {
    ULONGLONG current = 0, end = 0;
    HRESULT hr = readStream->Seek(0, STREAM_SEEK_CUR, &current);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = readStream->Seek(0, STREAM_SEEK_END, &end))) return hr;
    if (FAILED(hr = readStream->Seek(static_cast<LONGLONG>(current), STREAM_SEEK_SET, nullptr))) return hr;
    cachedSize = end;
  }
  HRESULT hr = S_OK;
  // Zeroing first leaves pwcsName null when the caller passes STATFLAG_NONAME.
  std::memset(pstatstg, 0, sizeof(*pstatstg));
  if (!(grfStatFlag & STATFLAG_NONAME)) {
    static constexpr char16_t kName[] = u"PrintReadStream";
    // The caller frees the name with CoTaskMemFree. The size of kName includes its terminator.
    // When the allocation fails, the other fields are still filled in and E_OUTOFMEMORY is
    // returned.
    pstatstg->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(kName)));
    if (pstatstg->pwcsName)
      std::memcpy(pstatstg->pwcsName, kName, sizeof(kName));
    else
      hr = E_OUTOFMEMORY;
  }
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize.QuadPart = cachedSize;
  pstatstg->mtime = modifiedTime;
  pstatstg->ctime = createdTime;
  pstatstg->atime = accessedTime;
  pstatstg->grfMode = STGM_SHARE_DENY_WRITE;
  pstatstg->grfLocksSupported = 1;  // LOCK_WRITE
  pstatstg->clsid = GUID_NULL;
  pstatstg->grfStateBits = 0;
  return hr;
}

STDMETHODIMP PrintReadStreamAdapter::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamAdapter::SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamAdapter::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
  return E_NOTIMPL;
}
STDMETHODIMP PrintReadStreamAdapter::Commit(DWORD) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamAdapter::Revert() { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamAdapter::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamAdapter::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamAdapter::Clone(IStream**) { return E_NOTIMPL; }
