// Test support: runs a service's main function in a test as the dispatcher does (its own thread,
// the controls on the harness's dispatcher thread) with a real status handle, so device
// notifications registered with that handle reach the service's handler. Status reports are
// journalled as a dispatcher's are; no service record is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "system/winsvc.h"

namespace sys {

class ServiceDispatch;

class ServiceHarness {
 public:
  ServiceHarness(std::u16string name, LPSERVICE_MAIN_FUNCTIONW main, std::vector<std::u16string> args = {});
  // Ends the dispatcher thread and waits for the main function to return.
  ~ServiceHarness();
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  // The status handle the main function registered (waiting at most 30 s); null when none came.
  SERVICE_STATUS_HANDLE StatusHandle();
  // Sends a control (STOP, SHUTDOWN, PAUSE, CONTINUE, INTERROGATE, 128 to 255, DEVICEEVENT with
  // its record) and returns the handler's result; ERROR_SERVICE_REQUEST_TIMEOUT when no handler
  // answered within 30 s.
  DWORD Control(DWORD control, DWORD eventType = 0, std::vector<std::uint8_t> data = {});
  // Every status the service reported, in order, and the last one.
  std::vector<SERVICE_STATUS> Reports();
  SERVICE_STATUS LastStatus();

 private:
  std::u16string m_name;
  std::unique_ptr<ServiceDispatch> m_dispatch;
  std::vector<std::u16string> m_args;
  std::thread m_dispatcher;
  std::thread m_main;
};

}  // namespace sys
