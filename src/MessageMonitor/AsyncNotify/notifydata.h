// The data object the notification library sends on a channel: its own copies of the payload
// and of the notification type, and the status of those copies.
#pragma once

#include <atomic>

#include "spooler/prnasnot.h"

class CAsyncNotifyDataObject : public IPrintAsyncNotifyDataObject {
 public:
  // Copies the payload when both the size and the pointer are non-zero, and the 16-byte type
  // when given. A copy that cannot be made leaves E_OUTOFMEMORY as the object's status.
  CAsyncNotifyDataObject(const BYTE* payload, ULONG size, const PrintAsyncNotificationType* type);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // The object's failed status unchanged; E_INVALIDARG for a null result pointer; else a
  // reference for the caller and the object's own copies (the caller frees nothing).
  STDMETHODIMP AcquireData(BYTE** ppNotificationData, ULONG* pSize, PrintAsyncNotificationType** ppSchema) override;
  STDMETHODIMP ReleaseData() override;

 private:
  virtual ~CAsyncNotifyDataObject();

  HRESULT m_status = S_OK;
  BYTE* m_payload = nullptr;
  ULONG m_size = 0;
  PrintAsyncNotificationType* m_type = nullptr;
  std::atomic<LONG> m_cRef{1};
};
