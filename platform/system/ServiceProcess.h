// The service side of a process: the table of the services it runs, their status handles, and
// the queue that runs every control on the dispatcher's thread. StartServiceCtrlDispatcherW runs
// one for the service StartServiceW started; ServiceHarness.h runs one in a test; device
// notifications (Dbt.h) deliver SERVICE_CONTROL_DEVICEEVENT through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "system/ServiceControlFrames.h"
#include "system/winsvc.h"

namespace sys {

class ServiceDispatch;

// What a status handle names: one service of the table with its control handler.
struct ServiceSlot {
  ServiceDispatch* dispatch = nullptr;
  std::u16string name;
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  void* context = nullptr;
  SERVICE_STATUS last{};
  std::vector<SERVICE_STATUS> reports;  // every status reported, in order
};

class ServiceDispatch {
 public:
  // `records`: whether status reports go to the services' running state (a dispatcher that
  // StartServiceW started) or only to the journal (a test's harness).
  ServiceDispatch(std::vector<std::u16string> names, bool records);
  ~ServiceDispatch();
  ServiceDispatch(const ServiceDispatch&) = delete;
  ServiceDispatch& operator=(const ServiceDispatch&) = delete;

  // Makes this the process's dispatch, which RegisterServiceCtrlHandlerExW looks in; false when
  // another one is installed.
  bool Install();
  void Uninstall();
  static ServiceDispatch* Current();

  // The slot of a name of the table (created on first use); null for another name.
  ServiceSlot* Register(std::u16string_view name);
  // The registered slot of a name, waiting at most `milliseconds` for its registration.
  ServiceSlot* WaitRegistered(std::u16string_view name, DWORD milliseconds);
  void SetHandler(ServiceSlot* slot, LPHANDLER_FUNCTION_EX handlerEx, LPHANDLER_FUNCTION handler, void* context);
  void MainStarted();

  // From any thread: runs a control with the handler of `slot` on the dispatcher thread and
  // waits at most `milliseconds` for its result. Nothing when no answer came (or the dispatch
  // ended).
  std::optional<DWORD> Call(ServiceSlot* slot, const ControlRequest& request, DWORD milliseconds);
  // On the dispatcher thread: runs the queued controls until every service whose main was
  // started reported SERVICE_STOPPED, or End() was called.
  void Run();
  void End();

  // A status report (SetServiceStatus).
  void Report(ServiceSlot* slot, const SERVICE_STATUS& status);
  SERVICE_STATUS LastStatus(ServiceSlot* slot);
  std::vector<SERVICE_STATUS> Reports(ServiceSlot* slot);

 private:
  struct Job;
  bool AllStopped() const;  // with m_mutex held

  const std::vector<std::u16string> m_names;
  const bool m_records;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<ServiceSlot>> m_slots;
  std::deque<std::shared_ptr<Job>> m_jobs;
  int m_started = 0;
  bool m_ended = false;
  // Threads inside Call that came through CallServiceHandler: the dispatch is not destroyed under
  // them.
  std::atomic<int> m_callers{0};
  friend std::optional<DWORD> CallServiceHandler(SERVICE_STATUS_HANDLE, const ControlRequest&, DWORD);
};

// The slot a status handle names, or null (ERROR_INVALID_HANDLE) for any other value.
ServiceSlot* SlotOf(SERVICE_STATUS_HANDLE handle);
// Runs a control with the handler of a status handle from any thread (device notifications): as
// ServiceDispatch::Call, and safe against the dispatch ending meanwhile. Nothing for a handle that
// is no (longer a) status handle, or when no answer came.
std::optional<DWORD> CallServiceHandler(SERVICE_STATUS_HANDLE handle, const ControlRequest& request,
                                        DWORD milliseconds);

// Removes a deleted service once its process reported STOPPED.
void FinishServiceDeletion(std::u16string_view name);

// The journal's name of a state ("RUNNING", "STOP_PENDING", ...).
const char* ServiceStateName(DWORD state);

}  // namespace sys
