/*
 * Carries a payload and its notification type across a channel as private copies, so the sender's
 * buffers may go once the constructor returns. A failed allocation is kept in m_status and comes
 * out of AcquireData. Each successful AcquireData adds a reference that ReleaseData must give
 * back, which keeps the lent pointers valid in between.
 */
#include "notifydata.h"

#include <cassert>
#include <cstring>

#include "trace/Trace.h"
#include "win32/LocalMemory.h"

CAsyncNotifyDataObject::CAsyncNotifyDataObject(const BYTE* payload, ULONG size, const PrintAsyncNotificationType* type)
    : m_size(size) {
  if (payload && size) {
    m_payload = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (m_payload) {
      std::memcpy(m_payload, payload, size);
    } else {
      // A constructor returns no result, so the failure waits here for AcquireData.
      m_status = E_OUTOFMEMORY;
    }
  }
  if (type) {
    m_type = static_cast<PrintAsyncNotificationType*>(LocalAlloc(LPTR, sizeof *m_type));
    if (m_type) {
      *m_type = *type;
    } else {
      m_status = E_OUTOFMEMORY;
    }
  }
  if (FAILED(m_status)) TRACE_ERROR("CAsyncNotifyDataObject: no memory for the copy of %lu bytes", size);
}

CAsyncNotifyDataObject::~CAsyncNotifyDataObject() {
  assert(0 == m_cRef);
  // LocalFree accepts null, which covers an empty payload, a missing type and failed allocations.
  LocalFree(m_payload);
  LocalFree(m_type);
}

STDMETHODIMP CAsyncNotifyDataObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyDataObject) {
    *ppv = static_cast<IPrintAsyncNotifyDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CAsyncNotifyDataObject::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CAsyncNotifyDataObject::Release() {
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CAsyncNotifyDataObject::AcquireData(BYTE** ppNotificationData, ULONG* pSize,
                                                 PrintAsyncNotificationType** ppSchema) {
  // Both failure returns come before AddRef, so a caller must not call ReleaseData after them.
  if (FAILED(m_status)) return m_status;
  if (!ppNotificationData || !pSize || !ppSchema) return E_INVALIDARG;
  AddRef();
  *ppNotificationData = m_payload;
  *pSize = m_payload ? m_size : 0;
  *ppSchema = m_type;
  return S_OK;
}

STDMETHODIMP CAsyncNotifyDataObject::ReleaseData() {
  Release();
  return S_OK;
}
