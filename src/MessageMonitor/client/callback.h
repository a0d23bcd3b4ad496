// The notification client's callback for one printer's channels: each request that arrives is
// handled (a message box, or a dismissal) and answered on its channel.
#pragma once

#include <atomic>

#include "spooler/prnasnot.h"

class CPrintOEMAsyncNotifyCallback : public IPrintAsyncNotifyCallback {
 public:
  CPrintOEMAsyncNotifyCallback() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP OnEventNotify(IPrintAsyncNotifyChannel* pChannel, IPrintAsyncNotifyDataObject* pData) override;
  STDMETHODIMP ChannelClosed(IPrintAsyncNotifyChannel* pChannel, IPrintAsyncNotifyDataObject* pData) override;

 private:
  virtual ~CPrintOEMAsyncNotifyCallback();

  std::atomic<LONG> m_cRef{1};
};
