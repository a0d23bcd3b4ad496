// The filter pipeline host: runs one job through the driver's filters.
//
// A job: the host reads the pipeline configuration, opens and checks the spool document, creates
// each filter by its class identifier through the COM class registry, fills the job's property
// bag ("PrintJobId" VT_UI4, "PrinterName" VT_BSTR, "PrinterHandle" and "UserSecurityToken" as
// VT_BYREF handles, "PerUserPrintTicket" an IPrintReadStreamFactory), calls InitializeFilter on
// every filter, and then StartOperation on a thread per filter (or one filter after another in
// the sequential mode). Neighbouring filters are joined by bounded part queues; the first reads
// the spool document, the last writes bytes (WriteBytes, FlushData) or XPS parts written out as a
// package, to the job's sink.
//
// The job succeeds only when every StartOperation returned S_OK. A filter that fails (or asks for
// the shutdown) ends the job: every filter gets ShutdownOperation, the queues let go (GetXpsPart
// and the Send calls give HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED)), and the result names that
// filter. A job cancelled through Cancel() is reported as cancelled, whatever the filters return
// after their ShutdownOperation. Either way Run returns only after every StartOperation returned
// (in the sequential mode, the filters after the one that ended the job are not started).
// Nothing reaches the sink when the input, the configuration or a filter's creation or
// initialisation fails; the sink's Begin comes just before the first StartOperation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xps/PipelineConfig.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage.h"
#include "xps/filterpipeline.h"

namespace xps {

struct PipelineJob {
  // The configuration: the filters, or a file to read them from (used when `filters` is empty).
  std::vector<FilterConfig> filters;
  std::u16string configPath;
  // The spool document (an XPS package).
  std::shared_ptr<const std::string> spoolData;
  DWORD jobId = 1;
  // The queue; empty for a job without one (no "PrinterName" and "PrinterHandle" in the bag).
  std::u16string printerName;
  // A ticket given with the job: the sequence's ticket in place of the document's own.
  std::optional<std::string> jobTicket;
  // The user's ticket; when not given, the queue's default ticket for the submitting user from
  // the spooler store, else a ticket without features.
  std::optional<std::string> perUserTicket;
  bool sequential = false;
  std::size_t queueCapacity = 8;
  XpsPackageLimits limits;
  // Called with the bag before the filters are initialised (a test writes records here).
  std::function<void(IPrintPipelinePropertyBag*)> prepareBag;
};

struct PipelineResult {
  HRESULT hr = S_OK;
  bool cancelled = false;  // the host's own shutdown (Cancel)
  int failedFilter = -1;   // index of the filter the job failed by, -1 for none
  std::u16string failedFilterName;
  std::string message;                // what failed, naming the part or the filter
  std::vector<HRESULT> startResults;  // per filter; S_FALSE for a filter that was never started
  // What each filter told its manager control, up to the filter's destruction: the number of its
  // FilterFinished calls and the reasons of its RequestShutdown calls, in order.
  std::vector<int> filterFinished;
  std::vector<std::vector<HRESULT>> shutdownRequests;
};

class PipelineHost {
 public:
  explicit PipelineHost(PipelineJob job);
  ~PipelineHost();
  PipelineHost(const PipelineHost&) = delete;
  PipelineHost& operator=(const PipelineHost&) = delete;

  // Runs the job to its end on the calling thread (which it initialises for COM when needed).
  PipelineResult Run(PipelineSink& sink);
  // The user's cancel; any thread, any time (also before Run).
  void Cancel();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One job over the port road (RunPipelineJob): the print system's job runner calls it for an
// XPS job of a queue whose driver ships the pipeline configuration.
PipelineResult RunPipelineJob(const PipelineJob& job, const PortRoad& port);

// The job's ticket without features, for a queue that has no default ticket.
std::string FeaturelessPrintTicket();

}  // namespace xps
