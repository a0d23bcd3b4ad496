/*
 * A USB port is added to the print system, opened through the function table of its monitor and
 * wrapped in a channel, over which the returned executor works. The steps depend on each other in
 * that order, and the first to fail sets `error` and returns null.
 */
#include "MonitorUsbPort.h"

#include "PortChannel.h"
#include "spooler/PortMonitors.h"
#include "win32/WideText.h"

namespace bench {

std::shared_ptr<CUsbTransactionExecutor> OpenMonitorUsbPort(const std::u16string& portName, const std::string& socket,
                                                            const std::u16string& deviceId, std::string& error) {
  if (DWORD e = spooler::AddUsbPort(portName, win32::Utf8ToUtf16(socket), deviceId)) {
    error = "the USB port cannot be added (" + std::to_string(e) + ")";
    return nullptr;
  }
  spooler::PortMonitor monitor;
  if (!spooler::FindPortMonitor(spooler::kUsbMonitor, monitor)) {
    error = "no USB port monitor";
    return nullptr;
  }
  auto state = std::make_shared<UsbPortState>();
  state->table = monitor.table;
  state->monitor = monitor.handle;
  state->portName = portName;
  // pfnOpenPort takes a pointer to writable characters, so it gets a copy rather than the caller's
  // const string.
  std::u16string name = portName;
  if (!monitor.table->pfnOpenPort(monitor.handle, name.data(), &state->port)) {
    error = "the USB port does not open";
    return nullptr;
  }
  auto channel = std::make_shared<CPortChannel>(state);
  channel->SetTimeouts(1000, 30000);
  return std::make_shared<CUsbTransactionExecutor>(channel, portName);
}

}  // namespace bench
