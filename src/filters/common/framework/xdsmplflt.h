// The filter base of the framework filters: the pipeline filter object the host drives
// (InitializeFilter, StartOperation, ShutdownOperation), what the host gives it, its print-ticket
// store and the signals it sends back to the pipeline.
#pragma once

#include <atomic>
#include <string>

#include "PrintTicketManager.h"
#include "com/ComPtr.h"
#include "inc/UnknownBase.h"
#include "xps/filterpipeline.h"

class PipelineFilterBase : public UnknownBase<IPrintPipelineFilter> {
 public:
  PipelineFilterBase();
  ~PipelineFilterBase() override;

  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* pINegotiation, IPrintPipelinePropertyBag* pIPropertyBag,
                                IPrintPipelineManagerControl* pIPipelineControl) override;
  // Signals FilterFinished (once per object), which ends the part loop before its next part.
  STDMETHODIMP ShutdownOperation() override;

 protected:
  // FilterFinished to the pipeline, at most once per object and only while a manager control is
  // held (without one the object stays unfinished, so that a later call still signals).
  void SignalFilterFinished();
  // RequestShutdown(hr) to the pipeline while a manager control is held.
  void RequestPipelineShutdown(HRESULT hr);
  // Reads "PerUserPrintTicket", "PrinterName" and "UserSecurityToken" and starts the print-ticket
  // store for the job.
  HRESULT ReadPipelineProperties();

  CComPtr<IInterFilterCommunicator> communicator;
  CComPtr<IPrintPipelineManagerControl> managerControl;
  CComPtr<IPrintPipelinePropertyBag> propertyBag;
  PrintTicketManager ticketManager;
  std::atomic<bool> filterFinished{false};
  std::u16string printerName;
};
