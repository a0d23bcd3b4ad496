// The service side (winsvc.h): the dispatcher, the control handlers and the status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "system/MachineState.h"
#include "system/ServiceProcess.h"
#include "system/ServiceState.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace sys {

namespace {

// The service StartServiceW started this process for, and the descriptor on which the
// dispatcher says it connected; neither is passed on to the programs the service starts.
std::string g_startedService;
int g_connectedFd = -1;
// Runs during static initialisation, after the two variables above, which it fills. Removing the
// environment variables and setting FD_CLOEXEC is what keeps both from child programs.
[[maybe_unused]] const bool g_serviceTaken = [] {
  if (const char* name = std::getenv("VLQ07_SERVICE_NAME")) g_startedService = name;
  if (const char* fd = std::getenv("VLQ07_SERVICE_READY_FD")) {
    const int n = std::atoi(fd);
    // Descriptors 0 to 2 are refused, which also covers text that atoi reads as 0. A number that
    // isn't an open descriptor fails in fcntl and leaves -1.
    if (n > 2 && ::fcntl(n, F_SETFD, FD_CLOEXEC) == 0) g_connectedFd = n;
  }
  ::unsetenv("VLQ07_SERVICE_NAME");
  ::unsetenv("VLQ07_SERVICE_READY_FD");
  return true;
}();

// Guards g_current and LiveSlots. Register takes it while holding a dispatch's m_mutex, so code
// that holds this one must not go on to lock an m_mutex.
std::mutex g_currentMutex;
ServiceDispatch* g_current = nullptr;
// The slots whose handles are valid. A handle is looked up here by address before it is
// dereferenced, so a stale one is refused without touching its memory.
std::set<const ServiceSlot*>& LiveSlots() {
  static std::set<const ServiceSlot*> slots;
  return slots;
}

// A connection's frame must arrive within this time; a slow or silent client loses it.
constexpr int kFrameSeconds = 5;
constexpr DWORD kHandlerTimeoutMs = 30000;

}  // namespace

// One control on its way from Call to Run. Both hold it through a shared_ptr, so it outlives a
// caller that gave up while the handler was still running. The dispatch's m_mutex guards done and
// result.
struct ServiceDispatch::Job {
  ServiceSlot* slot;
  ControlRequest request;
  bool done = false;
  DWORD result = 0;
};

const char* ServiceStateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// With `records` false, Report writes the journal and the slot's own history but leaves the
// service's stored state and its socket alone.
ServiceDispatch::ServiceDispatch(std::vector<std::u16string> names, bool records)
    : m_names(std::move(names)), m_records(records) {}

ServiceDispatch::~ServiceDispatch() {
  Uninstall();
  {
    // No new caller finds a slot of this dispatch from here on...
    std::lock_guard<std::mutex> lock(g_currentMutex);
    for (const auto& slot : m_slots) LiveSlots().erase(slot.get());
  }
  // ... and the ones inside Call leave it before the dispatch goes.
  std::unique_lock<std::mutex> lock(m_mutex);
  m_ended = true;
  m_changed.notify_all();
  // Call returns once m_ended is set, so this wait is short. Without it a caller could still use
  // the mutex and condition variable after they are destroyed.
  m_changed.wait(lock, [&] { return m_callers.load() == 0; });
}

// Only one dispatch can be current in a process. Installing the current one again succeeds; a
// second one is refused until the first is uninstalled.
bool ServiceDispatch::Install() {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  if (g_current && g_current != this) return false;
  g_current = this;
  return true;
}

void ServiceDispatch::Uninstall() {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  if (g_current == this) g_current = nullptr;
}

ServiceDispatch* ServiceDispatch::Current() {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  return g_current;
}

// Names match without regard to case, and the slot keeps the table's spelling: with "CardQueue" in
// the table, registering "CARDQUEUE" gives a slot named "CardQueue". Registering a name again
// returns the same slot, so its handle doesn't change. A name outside the table gives null.
ServiceSlot* ServiceDispatch::Register(std::u16string_view name) {
  const auto known = std::find_if(m_names.begin(), m_names.end(),
                                  [&](const std::u16string& n) { return win32::EqualIgnoreCaseOrdinal(n, name); });
  if (known == m_names.end()) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& slot : m_slots)
    if (win32::EqualIgnoreCaseOrdinal(slot->name, name)) return slot.get();
  auto slot = std::make_unique<ServiceSlot>();
  slot->dispatch = this;
  slot->name = *known;
  m_slots.push_back(std::move(slot));
  {
    std::lock_guard<std::mutex> live(g_currentMutex);
    LiveSlots().insert(m_slots.back().get());
  }
  m_changed.notify_all();
  return m_slots.back().get();
}

// A slot counts only once it has a handler, so one between Register and SetHandler isn't found
// yet. With 0 milliseconds this checks once without waiting. The end of the dispatch also stops
// the wait, but a slot that is already there is still returned.
ServiceSlot* ServiceDispatch::WaitRegistered(std::u16string_view name, DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  ServiceSlot* found = nullptr;
  m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
    for (const auto& slot : m_slots)
      if (win32::EqualIgnoreCaseOrdinal(slot->name, name) && (slot->handler || slot->handlerEx)) found = slot.get();
    return found != nullptr || m_ended;
  });
  return found;
}

void ServiceDispatch::SetHandler(ServiceSlot* slot, LPHANDLER_FUNCTION_EX handlerEx, LPHANDLER_FUNCTION handler,
                                 void* context) {
  std::lock_guard<std::mutex> lock(m_mutex);
  slot->handlerEx = handlerEx;
  slot->handler = handler;
  slot->context = context;
  m_changed.notify_all();
}

// Must come before Run can see a stopped service, because AllStopped stays false while no main
// function has been counted.
void ServiceDispatch::MainStarted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_started;
}

// Queues the control for the thread in Run and waits for its result. Nothing comes back when the
// dispatch has ended or time runs out, but a timed-out job stays queued, so its handler may still
// run later. A handler that called this for its own dispatch would wait for itself until the
// time-out.
std::optional<DWORD> ServiceDispatch::Call(ServiceSlot* slot, const ControlRequest& request, DWORD milliseconds) {
  auto job = std::make_shared<Job>();
  job->slot = slot;
  job->request = request;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_ended) return std::nullopt;
  m_jobs.push_back(job);
  m_changed.notify_all();
  // A job that finished just as the dispatch ended still gives its result, as done is tested after
  // the wait.
  if (!m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return job->done || m_ended; }) ||
      !job->done)
    return std::nullopt;
  return job->result;
}

// The caller must hold m_mutex. With one main function started, a single slot whose last report is
// STOPPED is enough, and Run then ends even if that main function hasn't returned.
bool ServiceDispatch::AllStopped() const {
  if (m_started == 0) return false;
  int stopped = 0;
  for (const auto& slot : m_slots)
    if (slot->last.dwCurrentState == SERVICE_STOPPED) ++stopped;
  return stopped >= m_started;
}

// Calls the handlers on the calling thread, one at a time and in queue order. It returns when the
// queue is empty and either End was called or the started services have stopped, so controls
// already queued are still handled.
void ServiceDispatch::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_jobs.empty() || m_ended || AllStopped(); });
    if (m_jobs.empty()) break;
    std::shared_ptr<Job> job = m_jobs.front();
    m_jobs.pop_front();
    ServiceSlot* slot = job->slot;
    // Copied while the lock is held, since SetHandler may replace them during the call.
    const LPHANDLER_FUNCTION_EX handlerEx = slot->handlerEx;
    const LPHANDLER_FUNCTION handler = slot->handler;
    void* const context = slot->context;
    // The handler runs without the lock because it usually calls SetServiceStatus, which takes the
    // same mutex in Report and would deadlock.
    lock.unlock();
    DWORD result = ERROR_CALL_NOT_IMPLEMENTED;
    // A control without event data passes null. Otherwise the pointer leads into the job, so a
    // handler must copy what it wants to keep.
    void* data = job->request.data.empty() ? nullptr : job->request.data.data();
    if (handlerEx) {
      result = handlerEx(job->request.control, job->request.eventType, data, context);
    } else if (handler) {
      // This form takes only the control code and returns nothing, so a completed call counts as
      // NO_ERROR.
      handler(job->request.control);
      result = NO_ERROR;
    }
    lock.lock();
    job->done = true;
    job->result = result;
    m_changed.notify_all();
  }
  // Releases callers whose control came too late and makes later calls to Call fail at once.
  m_ended = true;
  m_changed.notify_all();
}

void ServiceDispatch::End() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ended = true;
  m_changed.notify_all();
}

// Updates the slot first, then the journal and the stored state, with m_mutex released during the
// file work. It notifies last, so a Run woken by that finds the STOPPED state already recorded.
void ServiceDispatch::Report(ServiceSlot* slot, const SERVICE_STATUS& status) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    slot->last = status;
    slot->reports.push_back(status);
  }
  const std::string name = win32::Utf16ToUtf8(slot->name);
  AppendJournal("service " + name + " " + ServiceStateName(status.dwCurrentState) + " accepted=" +
                std::to_string(status.dwControlsAccepted) + " checkpoint=" + std::to_string(status.dwCheckPoint) +
                " wait=" + std::to_string(status.dwWaitHint) + " exit=" + std::to_string(status.dwWin32ExitCode));
  if (m_records) {
    UpdateServiceState(slot->name, [&](ServiceRunState& s) { s.status = status; });
    // A stopped service takes no more controls, so its socket path goes; a deletion that was
    // waiting for the stop can then be completed.
    if (status.dwCurrentState == SERVICE_STOPPED) {
      ::unlink(ServiceSocketPath(slot->name).c_str());
      FinishServiceDeletion(slot->name);
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_changed.notify_all();
}

SERVICE_STATUS ServiceDispatch::LastStatus(ServiceSlot* slot) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return slot->last;
}

std::vector<SERVICE_STATUS> ServiceDispatch::Reports(ServiceSlot* slot) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return slot->reports;
}

// Delivers a control to the handler behind a status handle from within this process, without the
// socket. A null or unknown handle gives nothing, as do a time-out and an ended dispatch.
std::optional<DWORD> CallServiceHandler(SERVICE_STATUS_HANDLE handle, const ControlRequest& request,
                                        DWORD milliseconds) {
  ServiceSlot* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    auto* known = static_cast<const ServiceSlot*>(handle);
    if (!handle || !LiveSlots().count(known)) return std::nullopt;
    slot = const_cast<ServiceSlot*>(known);
    // Counted under the mutex with which the destructor removes the slots: either the handle is
    // already gone here, or the destructor sees this caller and waits for it.
    ++slot->dispatch->m_callers;
  }
  ServiceDispatch* dispatch = slot->dispatch;
  const std::optional<DWORD> result = dispatch->Call(slot, request, milliseconds);
  // The count drops under the mutex the destructor waits with, so it can't miss this notification.
  std::lock_guard<std::mutex> lock(dispatch->m_mutex);
  --dispatch->m_callers;
  dispatch->m_changed.notify_all();
  return result;
}

ServiceSlot* SlotOf(SERVICE_STATUS_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  auto* slot = static_cast<const ServiceSlot*>(handle);
  if (!handle || !LiveSlots().count(slot)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<ServiceSlot*>(slot);
}

namespace {

// Listens on the service's control socket and runs each connection's one control.
class ControlListener {
 public:
  // `name`: the service's name in the manager; `slotName`: its name in the process's table.
  ControlListener(ServiceDispatch& dispatch, std::u16string name, std::u16string slotName)
      : m_dispatch(dispatch), m_name(std::move(name)), m_slotName(std::move(slotName)) {}
  ~ControlListener() { Stop(); }

  bool Start() {
    const std::string path = ServiceSocketPath(m_name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with the 108 bytes of sun_path on Linux, 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The pipe lets Stop wake a thread that is blocked in poll. Descriptors opened before a
    // failure here are closed by Stop.
    if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) return false;
    ::unlink(path.c_str());
    // The mask keeps the socket closed to other users from the moment bind creates it, before
    // chmod runs. It applies to the whole process, so it is restored at once.
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(m_fd, 8) != 0) return false;
    m_thread = std::thread([this] { Loop(); });
    return true;
  }

  // Waits for a connection being served to finish before it closes the descriptors the thread
  // uses. Setting them to -1 makes the destructor's second call harmless.
  void Stop() {
    if (m_thread.joinable()) {
      [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
      m_thread.join();
    }
    for (int* fd : {&m_fd, &m_stop[0], &m_stop[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  // Serves one connection at a time, so a slow client delays the next ones. A failed accept
  // doesn't end the loop; a byte in the stop pipe does.
  void Loop() {
    for (;;) {
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Serve(client);
      ::close(client);
    }
  }

  void Serve(int client) {
    timeval timeout{kFrameSeconds, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const std::optional<std::vector<std::uint8_t>> body = ReadControlFrame(client);
    if (!body) return;  // a bad frame closes this connection only
    const std::optional<ControlRequest> request = DecodeControlRequest(body->data(), body->size());
    if (!request) return;
    // Doesn't wait for a handler: before the service registers one, the client gets
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL with a zeroed status.
    ServiceSlot* slot = m_dispatch.WaitRegistered(m_slotName, 0);
    ControlAnswer answer;
    if (!slot) {
      answer.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else {
      const std::optional<DWORD> result = m_dispatch.Call(slot, *request, kHandlerTimeoutMs);
      if (!result) return;  // no answer: the caller times out
      answer.result = *result;
      // Read after the handler returned, so the answer includes a status the handler has just
      // reported.
      answer.status = m_dispatch.LastStatus(slot);
    }
    WriteAll(client, EncodeControlAnswer(answer));
  }

  ServiceDispatch& m_dispatch;
  const std::u16string m_name;
  const std::u16string m_slotName;
  int m_fd = -1;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace

}  // namespace sys

// Runs the service this process was started for and blocks until it has stopped. The calling
// thread becomes the one that runs the handlers, while the service's main function gets its own
// thread. A process not started as a service fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (sys::g_startedService.empty() || sys::g_connectedFd < 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  const std::u16string started = win32::Utf8ToUtf16(sys::g_startedService);
  std::vector<std::u16string> names;
  const SERVICE_TABLE_ENTRYW* entry = nullptr;
  for (const SERVICE_TABLE_ENTRYW* e = lpServiceStartTable; e->lpServiceName; ++e) {
    names.emplace_back(e->lpServiceName);
    if (win32::EqualIgnoreCaseOrdinal(e->lpServiceName, started)) entry = e;
  }
  // A program of its own process runs its one service whatever the table calls it.
  if (!entry && names.size() == 1) entry = lpServiceStartTable;
  if (!entry || !entry->lpServiceProc) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  const std::u16string slotName = entry->lpServiceName;
  // Not reset when the service ends, so a later call in this process fails with
  // ERROR_SERVICE_ALREADY_RUNNING.
  static sys::ServiceDispatch* dispatch = nullptr;
  if (dispatch) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  dispatch = new sys::ServiceDispatch(names, true);  // lives as long as the process: handles stay valid
  if (!dispatch->Install()) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // The socket path uses the name the service was started under and the handler lookup uses the
  // table's name; the two differ when a single entry is taken under another name.
  sys::ControlListener listener(*dispatch, started, slotName);
  if (!listener.Start()) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // Sent only once the socket is listening, so whoever waits for this line can connect straight
  // away.
  [[maybe_unused]] const ssize_t n = ::write(sys::g_connectedFd, "connected\n", 10);
  ::close(sys::g_connectedFd);
  sys::g_connectedFd = -1;

  const sys::ServiceRunState state = sys::ReadServiceState(started);
  // The detached thread shares these strings, because the service's main function may still use
  // its arguments after this function has returned.
  auto argStore = std::make_shared<std::vector<std::u16string>>();
  argStore->push_back(started);
  for (const std::string& a : state.arguments) argStore->push_back(win32::Utf8ToUtf16(a));
  LPSERVICE_MAIN_FUNCTIONW main = entry->lpServiceProc;
  dispatch->MainStarted();
  std::thread([main, argStore] {
    std::vector<LPWSTR> argv;
    for (std::u16string& a : *argStore) argv.push_back(a.data());
    main(static_cast<DWORD>(argv.size()), argv.data());
  }).detach();
  dispatch->Run();
  // Joins the listener's thread before the socket path is removed, so a last answer can still go
  // out.
  listener.Stop();
  ::unlink(sys::ServiceSocketPath(started).c_str());
  return TRUE;
}

namespace sys {
namespace {

// Gives a name of the dispatcher's table its handler (one of the two forms).
SERVICE_STATUS_HANDLE RegisterHandler(LPCWSTR name, LPHANDLER_FUNCTION_EX handlerEx, LPHANDLER_FUNCTION handler,
                                      void* context) {
  // Null when no dispatch is installed, which then fails like an unknown name, with
  // ERROR_SERVICE_DOES_NOT_EXIST. The returned handle is the slot's address, which SlotOf later
  // checks against LiveSlots.
  ServiceDispatch* dispatch = ServiceDispatch::Current();
  if (!handlerEx && !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ServiceSlot* slot = dispatch && name ? dispatch->Register(name) : nullptr;
  if (!slot) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  dispatch->SetHandler(slot, handlerEx, handler, context);
  return slot;
}

}  // namespace
}  // namespace sys

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  return sys::RegisterHandler(lpServiceName, lpHandlerProc, nullptr, lpContext);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
  return sys::RegisterHandler(lpServiceName, nullptr, lpHandlerProc, nullptr);
}

// The handle is checked before the status, so with both wrong the error is ERROR_INVALID_HANDLE.
// States run from SERVICE_STOPPED (1) to SERVICE_PAUSED (7), so 0 and 8 are refused and nothing is
// reported.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  sys::ServiceSlot* slot = sys::SlotOf(hServiceStatus);
  if (!slot) return FALSE;
  if (!lpServiceStatus || lpServiceStatus->dwCurrentState < SERVICE_STOPPED ||
      lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  slot->dispatch->Report(slot, *lpServiceStatus);
  return TRUE;
}
