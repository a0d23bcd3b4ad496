/*
 * Runs a service's main function and its control handler on two threads inside the test process,
 * around a dispatch that keeps no service records. The constructor starts both threads; Control
 * waits for a registered handler and queues to the dispatcher thread, while the report getters
 * read what the service has set so far.
 */
#include "system/ServiceHarness.h"

#include <stdexcept>

#include "system/ServiceProcess.h"

namespace sys {

namespace {
constexpr DWORD kWaitMs = 30000;
}

ServiceHarness::ServiceHarness(std::u16string name, LPSERVICE_MAIN_FUNCTIONW main, std::vector<std::u16string> args)
    : m_name(std::move(name)),
      m_dispatch(std::make_unique<ServiceDispatch>(std::vector<std::u16string>{m_name}, false)) {
  // Thrown before either thread starts, as destroying a joinable std::thread would end the
  // process.
  if (!m_dispatch->Install()) throw std::logic_error("another service dispatch runs in this process");
  m_args.push_back(m_name);
  for (std::u16string& a : args) m_args.push_back(std::move(a));
  m_dispatch->MainStarted();
  m_dispatcher = std::thread([this] { m_dispatch->Run(); });
  m_main = std::thread([this, main] {
    std::vector<LPWSTR> argv;
    for (std::u16string& a : m_args) argv.push_back(a.data());
    main(static_cast<DWORD>(argv.size()), argv.data());
  });
}

// The main function is joined first, while controls can still be handled. One that waits for a
// stop must have been sent it already, or this blocks forever. Only then is the dispatcher ended,
// joined and uninstalled.
ServiceHarness::~ServiceHarness() {
  m_main.join();
  m_dispatch->End();
  m_dispatcher.join();
  m_dispatch->Uninstall();
}

SERVICE_STATUS_HANDLE ServiceHarness::StatusHandle() { return m_dispatch->WaitRegistered(m_name, kWaitMs); }

DWORD ServiceHarness::Control(DWORD control, DWORD eventType, std::vector<std::uint8_t> data) {
  ServiceSlot* slot = m_dispatch->WaitRegistered(m_name, kWaitMs);
  if (!slot) return ERROR_SERVICE_REQUEST_TIMEOUT;
  ControlRequest request{control, eventType, std::move(data)};
  const std::optional<DWORD> result = m_dispatch->Call(slot, request, kWaitMs);
  return result ? *result : ERROR_SERVICE_REQUEST_TIMEOUT;
}

std::vector<SERVICE_STATUS> ServiceHarness::Reports() {
  // Doesn't wait, so before a handler is registered the list is simply empty.
  ServiceSlot* slot = m_dispatch->WaitRegistered(m_name, 0);
  return slot ? m_dispatch->Reports(slot) : std::vector<SERVICE_STATUS>{};
}

SERVICE_STATUS ServiceHarness::LastStatus() {
  ServiceSlot* slot = m_dispatch->WaitRegistered(m_name, 0);
  return slot ? m_dispatch->LastStatus(slot) : SERVICE_STATUS{};
}

}  // namespace sys
