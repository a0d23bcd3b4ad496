#include "spooler/SpoolerService.h"
#include "spooler/SpoolerKeys.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "spooler/AsyncNotifyBroker.h"
#include "spooler/ClientProcess.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerSocket.h"
#include "spooler/SpoolerStore.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

// Names compare without regard to ASCII case, as the store does.
std::u16string Key(std::u16string_view name) {
  std::u16string k(name);
  for (char16_t& c : k)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return k;
}

std::u16string FirstPort(const std::u16string& ports) {
  std::size_t start = 0;
  while (start < ports.size()) {
    std::size_t comma = ports.find(u',', start);
    std::u16string p = ports.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    if (!p.empty()) return p;
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return {};
}

std::mutex handlerLock;
XpsJobHandler& Handler() {
  static auto* handler = new XpsJobHandler;
  return *handler;
}

// Chunk sizes from 1 byte to 64 KiB, spread over every order of magnitude, so a record cut
// across calls is exercised.
class ChunkSizes {
 public:
  explicit ChunkSizes(std::uint32_t seed) : rng_(seed) {}
  DWORD Next() {
    int bits = std::uniform_int_distribution<int>(0, 16)(rng_);
    DWORD top = 1u << bits;
    return std::uniform_int_distribution<DWORD>(1, top)(rng_);
  }

 private:
  std::mt19937 rng_;
};

class Service;

// Runs one queue's jobs in order, one at a time, on a thread of its own.
class QueueRunner {
 public:
  QueueRunner(Service& service, std::u16string queue) : service_(service), queue_(std::move(queue)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~QueueRunner() { Join(); }
  void Wake() {
    std::lock_guard lock(lock_);
    woken_ = true;
    cv_.notify_all();
  }
  void Join() {
    Wake();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop();
  Service& service_;
  std::u16string queue_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool woken_ = true;
  std::thread thread_;
};

struct PortSlot {
  std::mutex openLock;
  std::shared_ptr<MonitorPort> port;
  std::u16string queue;
};

class Service : public SpoolerEndpoint {
 public:
  explicit Service(const SpoolerOptions& options) : options_(options) {}

  DWORD Start() {
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_) return GetLastError();
    ReapDeadClients();
    // Open the ports of the queues whose driver names a language monitor, so each monitor's
    // tracker runs; a port that fails is tried again at its next job or bidi request.
    std::vector<PrinterRecord> printers;
    SpoolerStore::ListPrinters(printers);
    for (const auto& p : printers) {
      if (IsConnection(p.name)) continue;
      DriverRecord driver;
      if (SpoolerStore::GetDriver(p.driver, kDefaultEnvironment, driver) == ERROR_SUCCESS && !driver.monitor.empty()) {
        std::shared_ptr<MonitorPort> port;
        PortForQueue(p.name, port);
      }
      if (QueueRunner* runner = Runner(p.name)) runner->Wake();  // jobs left queued run now
    }
    housekeeper_ = std::thread([this] { Housekeeping(); });
    return ERROR_SUCCESS;
  }

  void Stop() {
    stopping_ = true;
    if (stopEvent_) SetEvent(stopEvent_);
    std::map<std::u16string, std::unique_ptr<QueueRunner>> runners;
    {
      std::lock_guard lock(lock_);
      runners.swap(runners_);
    }
    for (auto& [name, runner] : runners) runner->Join();
    if (housekeeper_.joinable()) housekeeper_.join();
    std::map<std::u16string, std::shared_ptr<PortSlot>> ports;
    std::map<std::u16string, std::shared_ptr<LanguageMonitor>> monitors;
    {
      std::lock_guard lock(lock_);
      ports.swap(ports_);
      monitors.swap(monitors_);
    }
    for (auto& [name, slot] : ports) {
      std::lock_guard open(slot->openLock);
      if (slot->port) slot->port->Close(options_.closeRetryMs);
      slot->port.reset();
    }
    for (auto& [name, monitor] : monitors) monitor->Shutdown();
    if (stopEvent_) CloseHandle(stopEvent_);
    stopEvent_ = nullptr;
  }

  DWORD JobQueued(DWORD jobId) override {
    if (stopping_) return RPC_S_SERVER_UNAVAILABLE;
    JobRecord job;
    if (DWORD e = SpoolerStore::GetJob(jobId, job)) return e;
    QueueRunner* runner = Runner(job.printer);
    if (!runner) return RPC_S_SERVER_UNAVAILABLE;
    runner->Wake();
    return ERROR_SUCCESS;
  }

  DWORD SendRecvBidi(std::u16string_view printer, DWORD accessBit, std::u16string_view action,
                     const BIDI_REQUEST_CONTAINER* request, PBIDI_RESPONSE_CONTAINER* response) override {
    if (stopping_) return RPC_S_SERVER_UNAVAILABLE;
    std::u16string queue = LocalQueueName(printer);
    std::shared_ptr<MonitorPort> port;
    if (DWORD e = PortForQueue(queue, port)) return e;
    return port->SendRecvBidi(accessBit, action, request, response);
  }

  bool Stopping() const { return stopping_; }

  // The open port of the queue: its language monitor loaded and the port opened when needed.
  DWORD PortForQueue(const std::u16string& queue, std::shared_ptr<MonitorPort>& out) {
    PrinterRecord printer;
    if (DWORD e = SpoolerStore::GetPrinter(queue, printer)) return e;
    std::u16string portName = FirstPort(printer.ports);
    if (portName.empty()) return ERROR_UNKNOWN_PORT;
    std::shared_ptr<PortSlot> slot;
    {
      std::lock_guard lock(lock_);
      if (stopping_) return RPC_S_SERVER_UNAVAILABLE;
      auto& s = ports_[Key(portName)];
      if (!s) s = std::make_shared<PortSlot>();
      slot = s;
    }
    std::lock_guard open(slot->openLock);
    if (slot->port && !slot->port->IsClosed()) {
      out = slot->port;
      return ERROR_SUCCESS;
    }
    std::shared_ptr<LanguageMonitor> monitor;
    DriverRecord driver;
    if (DWORD e = SpoolerStore::GetDriver(printer.driver, kDefaultEnvironment, driver)) return e;
    if (!driver.monitor.empty())
      if (DWORD e = Monitor(driver.monitor, monitor)) return e;
    std::shared_ptr<MonitorPort> port;
    if (DWORD e = MonitorPort::Open(monitor, portName, printer.name, port)) return e;
    slot->port = port;
    slot->queue = printer.name;
    out = port;
    return ERROR_SUCCESS;
  }

  const SpoolerOptions& Options() const { return options_; }

 private:
  static bool IsConnection(std::u16string_view name) { return name.size() > 2 && name[0] == u'\\' && name[1] == u'\\'; }

  DWORD Monitor(const std::u16string& name, std::shared_ptr<LanguageMonitor>& out) {
    std::lock_guard lock(monitorLock_);
    {
      std::lock_guard maps(lock_);
      if (auto it = monitors_.find(Key(name)); it != monitors_.end()) {
        out = it->second;
        return ERROR_SUCCESS;
      }
    }
    if (DWORD e = LanguageMonitor::Load(name, out)) return e;  // tried again at the next job
    std::lock_guard maps(lock_);
    monitors_[Key(name)] = out;
    return ERROR_SUCCESS;
  }

  // The queue's runner, started on first use; null once the service stops.
  QueueRunner* Runner(const std::u16string& queue) {
    std::lock_guard lock(lock_);
    if (stopping_) return nullptr;
    auto& runner = runners_[Key(queue)];
    if (!runner) runner = std::make_unique<QueueRunner>(*this, queue);
    return runner.get();
  }

  // A client that died in the middle of a document: its job fails, and none of it prints.
  void ReapDeadClients() {
    std::vector<JobRecord> jobs;
    if (SpoolerStore::ListJobs(u"", jobs) != ERROR_SUCCESS) return;
    for (auto& job : jobs) {
      if (job.stage != JobStage::kSpooling || job.ownerPid == 0 || ProcessAlive(job.ownerPid, job.ownerStart)) continue;
      TRACE_ERROR("job %u: its client ended before the document did", job.id);
      job.stage = JobStage::kFailed;
      job.status = (job.status & ~JOB_STATUS_SPOOLING) | JOB_STATUS_ERROR;
      job.statusText = u"The client ended before the document was complete.";
      job.ownerPid = 0;
      SpoolerStore::UpdateJob(job);
    }
  }

  // A queue deleted while its port was open: the port is closed here, on the spooler's thread,
  // never on the thread that deleted the queue (it may be inside the monitor's OpenPortEx).
  void CloseOrphanPorts() {
    std::vector<std::pair<std::u16string, std::shared_ptr<PortSlot>>> slots;
    {
      std::lock_guard lock(lock_);
      for (auto& [name, slot] : ports_) slots.emplace_back(name, slot);
    }
    for (auto& [name, slot] : slots) {
      std::unique_lock open(slot->openLock, std::try_to_lock);
      if (!open.owns_lock() || !slot->port) continue;
      PrinterRecord printer;
      if (SpoolerStore::GetPrinter(slot->queue, printer) != ERROR_INVALID_PRINTER_NAME) continue;
      TRACE_INFO("queue %s was deleted: closing port %s", win32::Utf16ToUtf8(slot->queue).c_str(),
                 win32::Utf16ToUtf8(name).c_str());
      if (slot->port->Close(options_.closeRetryMs)) slot->port.reset();
    }
  }

  void Housekeeping() {
    while (WaitForSingleObject(stopEvent_, 200) == WAIT_TIMEOUT && !stopping_) {
      ReapDeadClients();
      CloseOrphanPorts();
    }
  }

  SpoolerOptions options_;
  std::mutex lock_;
  std::mutex monitorLock_;
  std::map<std::u16string, std::shared_ptr<LanguageMonitor>> monitors_;
  std::map<std::u16string, std::shared_ptr<PortSlot>> ports_;
  std::map<std::u16string, std::unique_ptr<QueueRunner>> runners_;
  std::atomic<bool> stopping_{false};
  HANDLE stopEvent_ = nullptr;
  std::thread housekeeper_;
};

// Ends a job that did not reach the port's end of document.
void FailJob(DWORD id, std::u16string_view text, JobStage stage = JobStage::kFailed) {
  JobRecord job;
  if (SpoolerStore::GetJob(id, job) != ERROR_SUCCESS) return;
  job.stage = stage;
  job.status = (job.status & ~(JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) | JOB_STATUS_ERROR;
  job.statusText = std::u16string(text);
  SpoolerStore::UpdateJob(job);
  TRACE_ERROR("job %u failed: %s", id, win32::Utf16ToUtf8(text).c_str());
}

// Writes all bytes to the port: a short count is followed by a write of the rest.
bool WriteAll(Service& service, MonitorPort& port, DWORD jobId, const BYTE* data, std::size_t size, ChunkSizes& chunks,
              std::uint64_t& calls) {
  std::size_t done = 0;
  int idle = 0;
  while (done < size) {
    if (service.Stopping()) return false;
    if ((++calls & 31) == 0) {
      JobRecord job;
      if (SpoolerStore::GetJob(jobId, job) != ERROR_SUCCESS || (job.status & JOB_STATUS_DELETING)) return false;
    }
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(chunks.Next(), size - done));
    DWORD written = 0;
    if (!port.Write(data + done, chunk, written)) {
      TRACE_ERROR("job %u: WritePort failed (%u)", jobId, GetLastError());
      return false;
    }
    done += std::min<DWORD>(written, chunk);
    // A port that takes nothing is asked again after a moment.
    if (written == 0 && ++idle > 0) Sleep(std::min(idle, 10) * 10);
    if (written) idle = 0;
  }
  return true;
}

void RunJob(Service& service, JobRecord job) {
  job.stage = JobStage::kPrinting;
  job.status = (job.status & ~JOB_STATUS_SPOOLING) | JOB_STATUS_PRINTING;
  if (SpoolerStore::UpdateJob(job) != ERROR_SUCCESS) return;
  std::shared_ptr<MonitorPort> port;
  if (DWORD e = service.PortForQueue(job.printer, port)) {
    FailJob(job.id, e == ERROR_INVALID_PRINT_MONITOR ? u"The queue's print monitor could not be loaded."
                                                     : u"The queue's port could not be opened.");
    return;
  }
  DOC_INFO_1W doc{job.document.data(), job.outputFile.empty() ? nullptr : job.outputFile.data(), job.datatype.data()};
  if (!port->StartDoc(job.printer, job.id, doc)) {
    TRACE_ERROR("job %u: StartDocPort failed (%u)", job.id, GetLastError());
    FailJob(job.id, u"The port did not start the document.");
    return;
  }
  ChunkSizes chunks(service.Options().chunkSeed ^ job.id);
  std::uint64_t calls = 0;
  bool written = true;
  std::u16string failure;
  std::string spoolFile = SpoolerStore::JobDataPath(job.id);
  if (job.datatype == kXpsDatatype) {
    XpsJobHandler handler;
    {
      std::lock_guard lock(handlerLock);
      handler = Handler();
    }
    if (!handler) {
      written = false;
      failure = u"XPS jobs need the filter pipeline, which is not installed.";
    } else {
      XpsJob xps{job.id, job.printer, job.document, job.datatype, spoolFile};
      PortWriter writer = [&](const BYTE* data, std::size_t size) {
        return WriteAll(service, *port, job.id, data, size, chunks, calls);
      };
      std::u16string text;
      if (DWORD e = handler(xps, writer, text)) {
        written = false;
        failure = text.empty() ? u"The filter pipeline failed." : text;
        TRACE_ERROR("job %u: filter pipeline failed (%u)", job.id, e);
      }
    }
  } else {
    std::ifstream in(spoolFile, std::ios::binary);
    std::vector<BYTE> buffer(256 * 1024);
    while (written && in) {
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      std::size_t n = static_cast<std::size_t>(in.gcount());
      if (n) written = WriteAll(service, *port, job.id, buffer.data(), n, chunks, calls);
    }
    if (!written) failure = u"The port did not take the job's data.";
  }
  BOOL ended = port->EndDoc();
  if (!ended) TRACE_ERROR("job %u: EndDocPort failed (%u)", job.id, GetLastError());
  JobRecord now;
  if (SpoolerStore::GetJob(job.id, now) != ERROR_SUCCESS) return;  // removed meanwhile
  now.stage = JobStage::kPrinted;                                  // past the port's end of document: never run again
  if (!written || !ended) {
    now.status = (now.status & ~JOB_STATUS_PRINTING) | JOB_STATUS_ERROR;
    now.statusText = !written ? failure : u"The port did not end the document.";
  } else if (now.status & JOB_STATUS_PRINTING) {
    // Unless the monitor has written the job's status meanwhile, it is printed.
    now.status = (now.status & ~JOB_STATUS_PRINTING) | JOB_STATUS_PRINTED;
  }
  SpoolerStore::UpdateJob(now);
  PrinterRecord printer;
  bool keep = SpoolerStore::GetPrinter(job.printer, printer) == ERROR_SUCCESS &&
              (printer.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  // A language monitor ends its own jobs; without one the spooler removes a printed job.
  if ((now.status & JOB_STATUS_DELETING) || (!port->Monitor() && !keep)) SpoolerStore::DeleteJob(job.id);
}

void QueueRunner::Loop() {
  for (;;) {
    {
      std::unique_lock lock(lock_);
      cv_.wait(lock, [&] { return woken_; });
      woken_ = false;
    }
    if (service_.Stopping()) return;
    // Every job that is ready, in the queue's order.
    for (;;) {
      if (service_.Stopping()) return;
      std::vector<JobRecord> jobs;
      if (SpoolerStore::ListJobs(queue_, jobs) != ERROR_SUCCESS) break;
      auto next = std::find_if(jobs.begin(), jobs.end(), [](const JobRecord& j) {
        return j.stage == JobStage::kQueued && !(j.status & (JOB_STATUS_PAUSED | JOB_STATUS_DELETING));
      });
      if (next == jobs.end()) break;
      RunJob(service_, *next);
    }
  }
}

std::mutex serviceLock;
std::shared_ptr<Service> running;

}  // namespace

DWORD SpoolerService::Start(const SpoolerOptions& options) {
  std::lock_guard lock(serviceLock);
  if (running) return ERROR_ALREADY_EXISTS;
  auto service = std::make_shared<Service>(options);
  // The notification broker and the socket serve before the ports open: a monitor's port may
  // start a notification client and wait until it has registered.
  NotifyBroker::StartService();
  if (options.serveSocket) {
    if (DWORD e = StartSpoolerSocket(service)) {
      NotifyBroker::StopService();
      return e;
    }
  }
  // The installers delete keys while the spooler runs and then restart it: what lost its key goes.
  ReconcileStoreWithKeys();
  if (DWORD e = service->Start()) {
    StopSpoolerSocket();
    service->Stop();
    NotifyBroker::StopService();
    return e;
  }
  SetEmbeddedSpooler(service);
  running = service;
  return ERROR_SUCCESS;
}

void SpoolerService::Stop() {
  std::shared_ptr<Service> service;
  {
    std::lock_guard lock(serviceLock);
    service.swap(running);
  }
  if (!service) return;
  // The conversations end first, while an answer being handled can still reach its port, and
  // before the monitors unload: the callbacks the broker holds are code of the modules they loaded.
  NotifyBroker::StopService();
  SetEmbeddedSpooler(nullptr);
  StopSpoolerSocket();
  service->Stop();
}

bool SpoolerService::IsRunning() {
  std::lock_guard lock(serviceLock);
  return running != nullptr;
}

void SpoolerService::SetXpsJobHandler(XpsJobHandler handler) {
  std::lock_guard lock(handlerLock);
  Handler() = std::move(handler);
}

bool SpoolerService::WaitForQueueIdle(std::u16string_view printer, DWORD timeoutMs) {
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    std::vector<JobRecord> jobs;
    if (SpoolerStore::ListJobs(printer, jobs) == ERROR_SUCCESS &&
        std::none_of(jobs.begin(), jobs.end(), [](const JobRecord& j) {
          return j.stage == JobStage::kSpooling || j.stage == JobStage::kQueued || j.stage == JobStage::kPrinting;
        }))
      return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
}

}  // namespace spooler
