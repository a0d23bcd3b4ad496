/*
 * Answers printer notifications through a reference-counted COM object: a request's payload is
 * acquired, handled while it is still held, and the resulting code is sent back over the same
 * channel. Handling runs inside the notification call, so that call lasts as long as a message box
 * stays open. Data that comes with a closing channel is acquired and released without being read.
 */
#include "callback.h"

#include <cassert>

#include "MessageMonitor/NotificationDocuments.h"
#include "notify.h"
#include "trace/Trace.h"

CPrintOEMAsyncNotifyCallback::~CPrintOEMAsyncNotifyCallback() { assert(0 == m_cRef); }

STDMETHODIMP CPrintOEMAsyncNotifyCallback::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyCallback) {
    *ppv = static_cast<IPrintAsyncNotifyCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPrintOEMAsyncNotifyCallback::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CPrintOEMAsyncNotifyCallback::Release() {
  // The count is kept in a local because the object may be gone after the delete, and m_cRef could
  // no longer be read for the return value.
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CPrintOEMAsyncNotifyCallback::OnEventNotify(IPrintAsyncNotifyChannel* pChannel,
                                                         IPrintAsyncNotifyDataObject* pData) {
  HRESULT hr = E_FAIL;
  int code = kAnswerNone;
  if (pData) {
    BYTE* payload = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    hr = pData->AcquireData(&payload, &size, &type);
    if (FAILED(hr)) {
      TRACE_ERROR("AcquireData failed (0x%08X)", static_cast<unsigned>(hr));
    } else {
      // The text is read within the payload: an odd size or a missing terminator cannot run past it.
      if (size != 0 && payload) code = HandleNotificationRequest(PayloadText(payload, size));
      pData->ReleaseData();
    }
  }
  // A reply is tried even when no data came or AcquireData failed; code is then still kAnswerNone,
  // which SendMessageBoxReply turns down without closing the channel. The returned hr tells of the
  // acquisition, not of the reply.
  if (pChannel) {
    const HRESULT sent = SendMessageBoxReply(pChannel, code);
    TRACE_INFO("code %d, answer 0x%08X", code, static_cast<unsigned>(sent));
  }
  return hr;
}

STDMETHODIMP CPrintOEMAsyncNotifyCallback::ChannelClosed(IPrintAsyncNotifyChannel* pChannel,
                                                         IPrintAsyncNotifyDataObject* pData) {
  if (!pChannel) return E_FAIL;
  if (!pData) return S_OK;
  BYTE* payload = nullptr;
  ULONG size = 0;
  PrintAsyncNotificationType* type = nullptr;
  const HRESULT hr = pData->AcquireData(&payload, &size, &type);
  if (SUCCEEDED(hr)) pData->ReleaseData();
  return hr;
}
