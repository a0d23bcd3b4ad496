// An IStream over a pipeline read stream, for the imaging component and the user's print ticket.
#pragma once

#include "com/ComPtr.h"
#include "com/Stream.h"
#include "inc/UnknownBase.h"
#include "xps/filterpipeline.h"

class PrintReadStreamAdapter : public UnknownBase<IStream> {
 public:
  // Throws CXDException: E_POINTER for a null stream, CoFileTimeNow's failure.
  explicit PrintReadStreamAdapter(IPrintReadStream* stream);

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  STDMETHODIMP Commit(DWORD grfCommitFlags) override;
  STDMETHODIMP Revert() override;
  STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  // The size is found once (seeking to the end and back) and then cached.
  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  STDMETHODIMP Clone(IStream** ppstm) override;

 private:
  CComPtr<IPrintReadStream> readStream;
  ULONGLONG cachedSize = 0;
  FILETIME modifiedTime{};
  FILETIME createdTime{};
  FILETIME accessedTime{};
};
