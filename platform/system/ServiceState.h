// The running state of the machine's services, beside their registry records (winsvc.h): one
// file per service under <machine root>/services, changed under one machine-wide lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "system/winsvc.h"

namespace sys {

struct ServiceRunState {
  std::int64_t pid = 0;                           // the service's process while it runs (0: none)
  std::uint64_t startTime = 0;                    // its start time (clock ticks after boot), against pid reuse
  SERVICE_STATUS status{};                        // the last status reported (state 0 before any)
  std::vector<std::string> arguments;             // StartServiceW's arguments, for ServiceMain
  std::map<std::int64_t, std::uint32_t> holders;  // process id -> open service handles
};

// "SYSTEM\CurrentControlSet\Services\<name>".
std::u16string ServiceKeyPath(std::u16string_view name);
// The control socket of a running service.
std::string ServiceSocketPath(std::u16string_view name);

ServiceRunState ReadServiceState(std::u16string_view name);
// Changes the state under the lock; false when it cannot be written.
bool UpdateServiceState(std::u16string_view name, const std::function<void(ServiceRunState&)>& change);
void RemoveServiceState(std::u16string_view name);
// The names of the services that have a running state.
std::vector<std::u16string> ServicesWithState();

// A start trigger as the service's record keeps it (winsvc.h).
struct StoredTriggerItem {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};
struct StoredTrigger {
  DWORD type = 0;
  DWORD action = 0;
  GUID subtype{};
  std::vector<StoredTriggerItem> items;
};

// The service's triggers; replacing them (the subkey "TriggerInfo" written anew). Writing gives
// ERROR_SUCCESS or the registry's error.
std::vector<StoredTrigger> ReadServiceTriggers(std::u16string_view name);
DWORD WriteServiceTriggers(std::u16string_view name, const std::vector<StoredTrigger>& triggers);

struct DeviceRecord;
// Starts the stopped services whose interface-arrival triggers match an interface of the device
// that arrived (winsvc.h).
void StartServicesTriggeredBy(const DeviceRecord& device);

// Whether the process still runs (and is the one started at startTime; a zombie does not run).
bool ProcessRuns(std::int64_t pid, std::uint64_t startTime);
std::uint64_t ProcessStartTime(pid_t pid);

// The state a caller sees: a process that ended without reporting SERVICE_STOPPED is stopped.
bool ServiceRuns(const ServiceRunState& state);

}  // namespace sys
