/*
 * Takes what comes back on a notification channel and hands an answer to the message model. The
 * object counts its own references and deletes itself when the count reaches zero. Data that
 * arrives with the channel's close goes to ProcessReply of its own CMessageMonitor copy, which
 * picks and sends the printer action. A notification that leaves the channel open is acquired,
 * released again and answered by closing the channel.
 */
#include "acallback.h"

#include "MessageMonitor/NotificationDocuments.h"
#include "notifydata.h"
#include "trace/Trace.h"

CAsyncNotifyCallback::CAsyncNotifyCallback(const CMessageMonitor& monitor)
    : m_monitor(std::make_unique<CMessageMonitor>(monitor)) {}

CAsyncNotifyCallback::~CAsyncNotifyCallback() = default;

STDMETHODIMP CAsyncNotifyCallback::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyCallback) {
    *ppv = static_cast<IPrintAsyncNotifyCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CAsyncNotifyCallback::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CAsyncNotifyCallback::Release() {
  // The new count is kept in a local because m_cRef no longer exists after the delete.
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CAsyncNotifyCallback::ChannelClosed(IPrintAsyncNotifyChannel*, IPrintAsyncNotifyDataObject* pData) {
  if (!pData) return S_OK;
  BYTE* payload = nullptr;
  ULONG size = 0;
  PrintAsyncNotificationType* type = nullptr;
  HRESULT hr = pData->AcquireData(&payload, &size, &type);
  if (FAILED(hr)) {
    TRACE_ERROR("CAsyncNotifyCallback::ChannelClosed: AcquireData failed (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  if (payload && size) {
    // The answer carries no terminator: the copy adds one.
    m_monitor->ProcessReply(PayloadText(payload, size));
  } else {
    TRACE_INFO("CAsyncNotifyCallback::ChannelClosed: an empty answer");
  }
  // Pairs with the successful AcquireData, and comes only after ProcessReply has finished with the
  // payload.
  pData->ReleaseData();
  return S_OK;
}

STDMETHODIMP CAsyncNotifyCallback::OnEventNotify(IPrintAsyncNotifyChannel* pChannel,
                                                 IPrintAsyncNotifyDataObject* pData) {
  // This is the result when no data came; the channel is closed in either case.
  HRESULT hr = E_FAIL;
  if (pData) {
    BYTE* payload = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    hr = pData->AcquireData(&payload, &size, &type);
    if (SUCCEEDED(hr)) pData->ReleaseData();
  }
  if (pChannel) {
    const BYTE closing[4] = {0, 0, 0, 0};
    // The object starts with one reference, which the Release below gives up after CloseChannel.
    auto* data = new CAsyncNotifyDataObject(closing, sizeof closing, &ChannelCloseNotificationType);
    pChannel->CloseChannel(data);
    data->Release();
    // The channel is only lent for the call: the broker releases its reference when it returns.
  }
  return hr;
}
