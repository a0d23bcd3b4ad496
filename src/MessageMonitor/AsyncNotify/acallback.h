// The callback of one notification channel: it holds the message's CMessageMonitor copy and turns
// the client's answer (the data of the channel's close) into a printer action.
#pragma once

#include <atomic>
#include <memory>

#include "messageMonitor.h"
#include "spooler/prnasnot.h"

class CAsyncNotifyCallback : public IPrintAsyncNotifyCallback {
 public:
  explicit CAsyncNotifyCallback(const CMessageMonitor& monitor);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // The peer sent a notification without closing: it is read, and the channel closed.
  STDMETHODIMP OnEventNotify(IPrintAsyncNotifyChannel* pChannel, IPrintAsyncNotifyDataObject* pData) override;
  // The client closed the channel, normally with its answer.
  STDMETHODIMP ChannelClosed(IPrintAsyncNotifyChannel* pChannel, IPrintAsyncNotifyDataObject* pData) override;

 private:
  virtual ~CAsyncNotifyCallback();

  std::unique_ptr<CMessageMonitor> m_monitor;
  std::atomic<LONG> m_cRef{1};
};
