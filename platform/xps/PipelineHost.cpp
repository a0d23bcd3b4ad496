/*
 * Runs one print job through a chain of filters, from the spooled XPS package to the port's sink.
 * The order is fixed: settle the filter list, check the package, fill the property bag, create the
 * filters, join them by queues, initialise them, then run them on threads of their own and collect
 * the result. The filters share one job state, whose cancellation wakes those waiting on a queue.
 * A failure while running, a filter's shutdown request and the host's cancel lead to the same
 * shutdown, and the first failure recorded is reported unless the host cancelled.
 */
#include "xps/PipelineHost.h"

#include <mutex>
#include <new>
#include <thread>

#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "imaging/XpsRasterizationClasses.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassTickets.h"
#include "printdriver/DriverDescription.h"
#include "spooler/UserPrintTicket.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Handle.h"
#include "win32/Token.h"
#include "win32/WideText.h"
#include "xps/ErrorInfo.h"
#include "xps/PackageProvider.h"
#include "xps/PartQueue.h"
#include "xps/PrintStreams.h"
#include "xps/PropertyBag.h"

namespace xps {

std::string FeaturelessPrintTicket() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "version=\"1\"></psf:PrintTicket>\n";
}

namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The last filter's byte output: WriteBytes and FlushData to the sink.
class SinkWriter final : public IPrintWriteStream, public IPrintWriteStreamFlush {
 public:
  SinkWriter(PipelineSink& sink, std::shared_ptr<JobState> job) : sink_(sink), job_(std::move(job)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The object has two IUnknown bases, so a request for IUnknown is answered through the same
    // one each time; COM compares those pointers to tell whether two interfaces belong to one
    // object.
    if (riid == IID_IUnknown || riid == IID_IPrintWriteStream) {
      *ppv = static_cast<IPrintWriteStream*>(this);
    } else if (riid == IID_IPrintWriteStreamFlush) {
      *ppv = static_cast<IPrintWriteStreamFlush*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHODIMP WriteBytes(const void* data, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!data && size) return E_POINTER;
    if (job_->IsCancelled()) return XPS_E_PRINT_CANCELLED;
    // Held across the sink call, so writes and flushes reach the sink one at a time and Close
    // waits for one in progress.
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_) return E_UNEXPECTED;
    if (size == 0) return S_OK;
    const HRESULT hr = sink_.Write(static_cast<const BYTE*>(data), size);
    if (SUCCEEDED(hr) && written) *written = size;
    return hr;
  }
  STDMETHODIMP_(void) Close() override {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
  }
  STDMETHODIMP FlushData() override {
    if (job_->IsCancelled()) return XPS_E_PRINT_CANCELLED;
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_) return E_UNEXPECTED;
    return sink_.Flush();
  }

 private:
  virtual ~SinkWriter() = default;
  PipelineSink& sink_;
  std::shared_ptr<JobState> job_;
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  bool closed_ = false;
};

// Gives a filter its two ends. Each successful request adds a reference that the filter must
// release, and an end that could not be created is answered with null and E_UNEXPECTED.
class Communicator final : public com::ComObject<IInterFilterCommunicator> {
 public:
  Communicator(IUnknown* reader, IUnknown* writer) : reader_(reader), writer_(writer) {}
  STDMETHODIMP RequestReader(void** reader) override {
    if (!reader) return E_POINTER;
    *reader = reader_.p;
    if (reader_) reader_->AddRef();
    return reader_ ? S_OK : E_UNEXPECTED;
  }
  STDMETHODIMP RequestWriter(void** writer) override {
    if (!writer) return E_POINTER;
    *writer = writer_.p;
    if (writer_) writer_->AddRef();
    return writer_ ? S_OK : E_UNEXPECTED;
  }

 private:
  CComPtr<IUnknown> reader_;
  CComPtr<IUnknown> writer_;
};

}  // namespace

// The state behind one run. Cancel and Failed may arrive from other threads than Run's, so lock_
// guards the flags, the result and the filter list. It is not recursive and is not held while a
// filter is initialised, started or shut down, as the filter may call back.
class PipelineHost::Impl {
 public:
  explicit Impl(PipelineJob job) : job_(std::move(job)), state_(std::make_shared<JobState>()) {}

  PipelineResult Run(PipelineSink& sink);
  void Cancel();
  void Failed(std::size_t index, HRESULT hr, const std::string& why);
  void ShutdownAll();

  PipelineJob job_;
  std::shared_ptr<JobState> state_;
  std::mutex lock_;
  bool cancelledByHost_ = false;
  bool failed_ = false;
  PipelineResult result_;
  std::vector<CComPtr<IPrintPipelineFilter>> filters_;
  // Marks the filters whose InitializeFilter succeeded; only these are told to shut down.
  std::vector<bool> initialized_;
  // The manager controls' record; shared with them, as a filter may call its control while it is
  // destroyed.
  struct ControlRecord {
    std::mutex lock;
    std::vector<int> finished;
    std::vector<std::vector<HRESULT>> shutdowns;
  };
  std::shared_ptr<ControlRecord> controlRecord_ = std::make_shared<ControlRecord>();
};

namespace {

class ManagerControl final : public com::ComObject<IPrintPipelineManagerControl> {
 public:
  ManagerControl(PipelineHost::Impl* host, std::size_t index, std::shared_ptr<PipelineHost::Impl::ControlRecord> record)
      : host_(host), index_(index), record_(std::move(record)) {}
  STDMETHODIMP RequestShutdown(HRESULT reason, IImgErrorInfo* info) override {
    {
      std::lock_guard<std::mutex> lock(record_->lock);
      // Recorded even when the job has already failed or been cancelled, as Failed then drops the
      // reason.
      record_->shutdowns[index_].push_back(reason);
    }
    std::string why = "the filter asked for the job's shutdown";
    if (const std::string words = xps::DescriptionOf(info); !words.empty()) why += ": " + words;
    // A success code as reason would make the stopped job look successful, so it becomes E_ABORT;
    // the record above keeps the code as given. The shutdown runs on this thread, so the asking
    // filter can receive ShutdownOperation before its request returns.
    host_->Failed(index_, FAILED(reason) ? reason : E_ABORT, why);
    return S_OK;
  }
  STDMETHODIMP FilterFinished() override {
    std::lock_guard<std::mutex> lock(record_->lock);
    ++record_->finished[index_];
    return S_OK;
  }

 private:
  PipelineHost::Impl* host_;
  std::size_t index_;
  std::shared_ptr<PipelineHost::Impl::ControlRecord> record_;
};

}  // namespace

// Stops the job state and then the initialised filters. The list is copied under the lock and
// called without it, because a filter may answer by asking for a shutdown itself, which takes
// lock_ again; the copied pointers also keep the filters alive meanwhile.
void PipelineHost::Impl::ShutdownAll() {
  std::vector<CComPtr<IPrintPipelineFilter>> filters;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (std::size_t i = 0; i < filters_.size(); ++i)
      if (initialized_[i]) filters.push_back(filters_[i]);
  }
  // Comes first, so that filters blocked in a queue are released before they are asked to stop.
  state_->Cancel();
  for (auto& filter : filters) filter->ShutdownOperation();
}

void PipelineHost::Impl::Cancel() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (cancelledByHost_ || failed_) {
      // A cancel after a failure repeats no shutdown, but the mark makes Run report a cancelled
      // job instead of the failure.
      cancelledByHost_ = true;
      return;
    }
    cancelledByHost_ = true;
  }
  TRACE_INFO("pipeline job %u: cancelled", job_.jobId);
  ShutdownAll();
}

// Reports come from a filter's control or from its worker. Once one filter fails, the others can
// get the cancellation code from their queue calls, return it and land here too; they are dropped,
// so the result names the cause and not its consequences.
void PipelineHost::Impl::Failed(std::size_t index, HRESULT hr, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (cancelledByHost_ || failed_) return;  // the first reason stands
    failed_ = true;
    result_.hr = hr;
    result_.failedFilter = static_cast<int>(index);
    result_.failedFilterName = index < job_.filters.size() ? job_.filters[index].name : u"";
    result_.message =
        "the filter " + win32::Utf16ToUtf8(result_.failedFilterName) + " failed (" + Hex(hr) + "): " + why;
  }
  TRACE_ERROR("pipeline job %u: %s", job_.jobId, result_.message.c_str());
  ShutdownAll();
}

PipelineResult PipelineHost::Impl::Run(PipelineSink& sink) {
  PipelineResult early;
  const HRESULT comHr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE, for a thread already initialised, also needs its CoUninitialize; a failure such as
  // RPC_E_CHANGED_MODE must not have one.
  const bool uninitialize = SUCCEEDED(comHr);
  // Declared ahead of the COM pointers below, so that it is destroyed after them.
  struct ComScope {
    bool active;
    ~ComScope() {
      if (active) CoUninitialize();
    }
  } comScope{uninitialize};
  auto fail = [&](HRESULT hr, std::string message, int filter = -1) {
    early.hr = hr;
    early.message = std::move(message);
    early.failedFilter = filter;
    if (filter >= 0) early.failedFilterName = job_.filters[static_cast<std::size_t>(filter)].name;
    TRACE_ERROR("pipeline job %u: %s (%s)", job_.jobId, early.message.c_str(), Hex(hr).c_str());
    return early;
  };

  // The configuration.
  if (job_.filters.empty()) {
    std::string message;
    const HRESULT hr = ReadPipelineConfig(job_.configPath, job_.filters, message);
    if (FAILED(hr)) return fail(hr, message);
  }
  const std::size_t count = job_.filters.size();
  // S_FALSE stands for a filter that was not started: in sequential mode, when the second of three
  // fails, the third keeps it.
  early.startResults.assign(count, S_FALSE);
  {
    std::lock_guard<std::mutex> lock(controlRecord_->lock);
    // Sized before any control exists, because the controls index these lists without a check.
    controlRecord_->finished.assign(count, 0);
    controlRecord_->shutdowns.assign(count, {});
  }

  // The spool document, checked whole before any filter exists.
  std::shared_ptr<const XpsPackage> package;
  {
    std::string message;
    const HRESULT hr = OpenXpsPackage(job_.spoolData, job_.limits, package, message);
    if (FAILED(hr)) return fail(hr, message);
  }

  // The names the document uses are taken: a filter's new part needs a name of its own.
  {
    const XpsStructure& s = package->Structure();
    // The answer is ignored, as a name may well come twice: a resource used by two pages is
    // claimed at the first and refused at the second.
    auto claim = [&](const std::string& name) {
      if (!name.empty()) state_->ClaimPartName(win32::Utf8ToUtf16(name));
    };
    claim(s.sequence);
    claim(s.sequenceTicket);
    claim(s.packageTicket);
    for (const auto& d : s.documents) {
      claim(d.name);
      claim(d.ticket);
      for (const auto& p : d.pages) {
        claim(p.name);
        claim(p.ticket);
        for (const auto& r : p.related) claim(r.name);
      }
    }
  }

  // The bag.
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(CreatePropertyBag());
  if (!bag) return fail(E_OUTOFMEMORY, "no property bag");
  HANDLE printer = nullptr;
  HANDLE token = nullptr;
  // Holds references to the variables, so handles opened further down are closed too when Run
  // returns, early or not. The bag is given the raw values, and Run keeps the ownership.
  struct Handles {
    HANDLE& printer;
    HANDLE& token;
    ~Handles() {
      if (printer) ClosePrinter(printer);
      if (token) CloseHandle(token);
    }
  } handles{printer, token};
  {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = job_.jobId;
    bag->AddProperty(u"PrintJobId", &v);
    if (!job_.printerName.empty()) {
      if (!OpenPrinterW(job_.printerName.c_str(), &printer, nullptr))
        return fail(HRESULT_FROM_WIN32(GetLastError()),
                    "the queue " + win32::Utf16ToUtf8(job_.printerName) + " cannot be opened");
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(job_.printerName.c_str());
      bag->AddProperty(u"PrinterName", &v);
      VariantClear(&v);
      v.vt = VT_BYREF;
      v.byref = printer;
      bag->AddProperty(u"PrinterHandle", &v);
    }
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token)) {
      VariantInit(&v);
      v.vt = VT_BYREF;
      v.byref = token;
      bag->AddProperty(u"UserSecurityToken", &v);
    }
    std::string ticket;
    std::shared_ptr<const printdriver::DriverDescription> description;
    if (!job_.perUserTicket && !job_.printerName.empty()) {
      std::string error;
      if (DWORD e = printdriver::QueueDescription(job_.printerName, description, error))
        return fail(HRESULT_FROM_WIN32(e), "the queue's driver description cannot be used: " + error);
    }
    // The ticket comes from the first source that applies: the one given with the job, the devmode
    // of a queue that has a driver description, the user's default ticket for the queue, and last
    // a ticket without features. A job with neither ticket nor printer name goes straight to the
    // last.
    if (job_.perUserTicket) {
      ticket = *job_.perUserTicket;
    } else if (description) {
      // The class driver's queue: the user's devmode (else the printer's, else the driver's
      // default) converted at job scope.
      printdriver::PluginHost plugin(job_.printerName, description.get());
      const std::vector<BYTE> devmode =
          printdriver::ValidDevMode(*description, plugin, printdriver::StoredDevMode(job_.printerName, true));
      std::string error;
      const HRESULT hr = printdriver::DevModeToTicket(*description, plugin, devmode.data(), devmode.size(),
                                                      printdriver::TicketScope::kJob, ticket, error);
      if (FAILED(hr)) return fail(hr, "the queue's print ticket for the user cannot be made: " + error);
    } else if (job_.printerName.empty() || spooler::GetUserDefaultPrintTicket(
                                               job_.printerName, spooler::CurrentUserName(), ticket) != ERROR_SUCCESS) {
      ticket = FeaturelessPrintTicket();
    }
    CComPtr<IPrintReadStreamFactory> factory;
    if (FAILED(CreateReadStreamFactory(std::make_shared<const std::string>(std::move(ticket)), &factory)))
      return fail(E_OUTOFMEMORY, "no ticket factory");
    // From here v only borrows interface pointers: factory and rasterization release them, so v is
    // reset with VariantInit and not cleared, which would release them once more.
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = factory.p;
    bag->AddProperty(u"PerUserPrintTicket", &v);
    // The rasterization service, when the process offers its classes
    // (imaging::RegisterXpsRasterizationClasses).
    const std::pair<const WCHAR*, CLSID> factories[] = {
        {u"MS_IXpsRasterizationFactory", CLSID_XpsRasterizationFactory},
        {u"MS_IXpsRasterizationFactory2", CLSID_XpsRasterizationFactory2}};
    for (const auto& [name, clsid] : factories) {
      CComPtr<IUnknown> rasterization;
      if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&rasterization))))
        continue;
      VariantInit(&v);
      v.vt = VT_UNKNOWN;
      v.punkVal = rasterization.p;
      bag->AddProperty(name, &v);
    }
  }
  if (job_.prepareBag) job_.prepareBag(bag);

  // The filters.
  {
    std::lock_guard<std::mutex> lock(lock_);
    filters_.resize(count);
    initialized_.assign(count, false);
  }
  for (std::size_t i = 0; i < count; ++i) {
    CComPtr<IPrintPipelineFilter> filter;
    const HRESULT hr = CoCreateInstance(job_.filters[i].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPrintPipelineFilter,
                                        reinterpret_cast<void**>(&filter));
    if (FAILED(hr) || !filter)
      return fail(FAILED(hr) ? hr : E_NOINTERFACE,
                  "the filter " + win32::Utf16ToUtf8(job_.filters[i].name) + " cannot be created", static_cast<int>(i));
    std::lock_guard<std::mutex> lock(lock_);
    filters_[i] = filter;
  }

  // The joints: the package, a queue between each pair, the sink.
  std::vector<std::shared_ptr<PartQueue>> queues;
  // Three filters have two queues, queues[0] between the first and second, queues[1] between the
  // second and third. In sequential mode a bound of 2 would block the third Push for good, as the
  // receiver that would make room has not started.
  for (std::size_t i = 0; i + 1 < count; ++i)
    queues.push_back(std::make_shared<PartQueue>(state_, job_.sequential ? 0 : job_.queueCapacity));
  std::vector<CComPtr<IUnknown>> writers(count);
  std::vector<CComPtr<IUnknown>> readers(count);
  readers[0].Attach(CreatePackageProvider(package, state_, job_.jobTicket));
  for (std::size_t i = 0; i + 1 < count; ++i) {
    writers[i].Attach(CreateQueueConsumer(queues[i], state_));
    readers[i + 1].Attach(CreateQueueProvider(queues[i], state_));
  }
  if (job_.filters.back().output == IID_IPrintWriteStream) {
    // The cast chooses one of the two IUnknown bases; without it the conversion for Attach is
    // ambiguous.
    writers[count - 1].Attach(static_cast<IPrintWriteStream*>(new (std::nothrow) SinkWriter(sink, state_)));
  } else {
    writers[count - 1].Attach(CreatePackageWriter(state_, [&sink](std::string&& bytes) {
      HRESULT hr = sink.Write(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
      if (SUCCEEDED(hr)) hr = sink.Flush();
      return hr;
    }));
  }
  for (std::size_t i = 0; i < count; ++i) {
    CComPtr<IInterFilterCommunicator> communicator;
    communicator.Attach(new (std::nothrow) Communicator(readers[i], writers[i]));
    CComPtr<IPrintPipelineManagerControl> control;
    control.Attach(new (std::nothrow) ManagerControl(this, i, controlRecord_));
    if (!communicator || !control) return fail(E_OUTOFMEMORY, "out of memory");
    const HRESULT hr = filters_[i]->InitializeFilter(communicator, bag, control);
    if (FAILED(hr)) {
      // Reaches only the filters before this one: if the third fails, the first two are shut down
      // and the third is not.
      ShutdownAll();
      return fail(hr, "the filter " + win32::Utf16ToUtf8(job_.filters[i].name) + " failed to initialise",
                  static_cast<int>(i));
    }
    std::lock_guard<std::mutex> lock(lock_);
    initialized_[i] = true;
  }

  {
    std::lock_guard<std::mutex> lock(lock_);
    result_.startResults = early.startResults;
  }
  bool cancelledBeforeStart;
  {
    std::lock_guard<std::mutex> lock(lock_);
    cancelledBeforeStart = cancelledByHost_;
  }
  const HRESULT begun = cancelledBeforeStart ? XPS_E_PRINT_CANCELLED : sink.Begin();
  if (FAILED(begun)) {
    // A cancel during initialisation reached just the filters ready by then, so the shutdown runs
    // over the full list; some may be told twice. The sink's End is not called on this path, as
    // the document was not begun.
    ShutdownAll();
    if (cancelledBeforeStart) {
      early.hr = XPS_E_PRINT_CANCELLED;
      early.cancelled = true;
      early.message = "the job was cancelled";
      return early;
    }
    return fail(begun, "the port did not accept the document");
  }

  auto runFilter = [&](std::size_t i) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    xps::SetThreadErrorText("");
    const HRESULT hr = filters_[i]->StartOperation();
    // A filter that failed for a reason it could name left its words on this thread.
    const std::string words = xps::TakeThreadErrorText();
    {
      std::lock_guard<std::mutex> lock(lock_);
      result_.startResults[i] = hr;
    }
    // Anything but S_OK counts as failure, even a success code: S_FALSE is reported as E_FAIL.
    if (hr != S_OK) {
      Failed(i, FAILED(hr) ? hr : E_FAIL, "StartOperation returned " + Hex(hr) + (words.empty() ? "" : ": " + words));
    } else if (!state_->IsCancelled()) {
      // The filter's output ends with it, whether or not it closed it itself.
      CComPtr<IXpsDocumentConsumer> consumer;
      CComPtr<IPrintWriteStream> stream;
      if (SUCCEEDED(writers[i]->QueryInterface(IID_PPV_ARGS(&consumer)))) {
        // For a queue this lets the next filter's GetXpsPart give null once the parts are used up,
        // where it would otherwise go on waiting; for the package writer it completes the archive,
        // so a failure here fails the job.
        const HRESULT closed = consumer->CloseSender();
        if (FAILED(closed)) Failed(i, closed, "its output could not be completed");
      } else if (SUCCEEDED(writers[i]->QueryInterface(IID_PPV_ARGS(&stream)))) {
        stream->Close();
      }
    }
    CoUninitialize();
  };
  if (job_.sequential) {
    for (std::size_t i = 0; i < count; ++i) {
      if (state_->IsCancelled()) break;
      std::thread worker(runFilter, i);
      worker.join();
    }
  } else {
    std::vector<std::thread> workers;
    // All threads start before the first join, since a filter can block until its neighbour sends
    // or takes a part.
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(runFilter, i);
    for (auto& worker : workers) worker.join();
  }

  PipelineResult result;
  {
    std::lock_guard<std::mutex> lock(lock_);
    result = result_;
    if (cancelledByHost_) {
      result.hr = XPS_E_PRINT_CANCELLED;
      result.cancelled = true;
      result.failedFilter = -1;
      result.failedFilterName.clear();
      result.message = "the job was cancelled";
    }
  }
  // Reached whenever Begin succeeded, so the sink hears of a failed or cancelled job too. Its own
  // failure counts only when the filters succeeded, to keep the earlier cause.
  const HRESULT ended = sink.End(SUCCEEDED(result.hr));
  if (SUCCEEDED(result.hr) && FAILED(ended)) {
    result.hr = ended;
    result.message = "the port did not complete the document";
  }
  // The filters go before their queues and the bag.
  {
    std::lock_guard<std::mutex> lock(lock_);
    filters_.clear();
  }
  // Read after the filters are released, so that calls a filter makes on its control while it is
  // destroyed are counted.
  std::lock_guard<std::mutex> lock(controlRecord_->lock);
  result.filterFinished = controlRecord_->finished;
  result.shutdownRequests = controlRecord_->shutdowns;
  return result;
}

PipelineHost::PipelineHost(PipelineJob job) : impl_(std::make_unique<Impl>(std::move(job))) {}
PipelineHost::~PipelineHost() = default;
PipelineResult PipelineHost::Run(PipelineSink& sink) { return impl_->Run(sink); }
void PipelineHost::Cancel() { impl_->Cancel(); }

// Runs a copy of the job to its end before returning; the host is local, so a caller that needs
// Cancel must make its own PipelineHost.
PipelineResult RunPipelineJob(const PipelineJob& job, const PortRoad& port) {
  PipelineHost host(job);
  PortSink sink(port);
  return host.Run(sink);
}

}  // namespace xps
