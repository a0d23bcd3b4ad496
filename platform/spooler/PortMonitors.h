// The underlying port monitors of the spooler: "USB Monitor" (a byte stream to the port's device:
// a Unix socket such as the printer emulator's USB front end, or a USB printer node),
// "Standard TCP/IP Port" (raw bytes to the address in the port's key) and "Local Port" (a file,
// or "nul:"). Each offers the MONITOR2 table a language monitor is handed in OpenPortEx; every
// table sets pfnOpenPort, pfnStartDocPort, pfnWritePort, pfnReadPort and pfnClosePort.
#pragma once

#include <string>
#include <string_view>

#include "spooler/winsplp.h"
#include "system/MachineState.h"

namespace spooler {

inline constexpr char16_t kUsbMonitor[] = u"USB Monitor";
inline constexpr char16_t kTcpMonitor[] = u"Standard TCP/IP Port";
inline constexpr char16_t kLocalMonitor[] = u"Local Port";

struct PortMonitor {
  LPMONITOR2 table = nullptr;
  HANDLE handle = nullptr;  // the monitor handle its port functions take
};

// The port monitor of that name; false for a name the spooler has no monitor of.
bool FindPortMonitor(std::u16string_view name, PortMonitor& out);

// Adding ports with their registry keys, as the port monitors' own installers would.
// A USB port: the device to connect to, and the "Device Id" and "Device Path" seeded under
// "SYSTEM\CurrentControlSet\Control\Print\Monitors\USB Monitor\Ports\<port>".
DWORD AddUsbPort(std::u16string_view name, std::u16string_view device, std::u16string_view deviceId);
// A USB port for a device of the machine's device tree: "Device Id" is its instance id, "Device
// Path" its USB printing interface path, and the monitor opens its stream.
// ERROR_INVALID_PARAMETER for a device without a USB printing interface or a stream.
DWORD AddUsbPort(std::u16string_view name, const sys::DeviceRecord& device);
// A Standard TCP/IP port: "HostName", "IPAddress", "PortNumber", "PrinterInstanceName" and
// "ZadoraroIPAddress" under "...\Monitors\Standard TCP/IP Port\Ports\<port>".
DWORD AddTcpPort(std::u16string_view name, std::u16string_view address, DWORD portNumber,
                 std::u16string_view instanceName);
// A Standard TCP/IP port as WMI's Win32_TCPIPPrinterPort makes one: "HostName" is the host
// address, "IPAddress" the same when it is a dotted IPv4 address (else empty), with
// "PortNumber" and "Protocol" (1 raw, 2 LPR).
DWORD AddTcpPortByHost(std::u16string_view name, std::u16string_view hostAddress, DWORD portNumber, DWORD protocol);
// A local port: a file name (a Windows path, mapped under the machine root) or "nul:".
DWORD AddLocalPort(std::u16string_view name);

// A USB printing-class printer as Windows shows it (its node's `printClassId` set): the USB Monitor
// makes its port before the arrival is told, "USBnnn" (the port that already names the node in
// its "Device Id", else the lowest free number from USB001) with "Device Id", "Device Path" and
// the node's stream; then the node is plugged in (system/MachineState.h). The port's name goes
// to `port`; 0 or the Win32 error.
DWORD PlugUsbPrinter(const sys::DeviceRecord& device, std::u16string& port);

// The queues the spooler makes by itself once a driver is on a printing-class node (system/
// SetupAPI.h DiInstallDevice): each one whose delay has passed on the clock is added, named by
// its model ("Orvanta", else "Orvanta (Copy n)" with the first free n), with that driver, on its
// port. The spooler's own listing and opening of queues run this first.
void AddDueUsbQueues();
// Enters such a queue for the model on the port, due once the machine's delay has passed.
bool AddUsbQueueLater(const std::u16string& model, const std::u16string& port);
// The USB port whose "Device Id" names the node (letters compared without case); empty: none.
std::u16string UsbPortOfDevice(const std::string& deviceId);

// The registry key of a port under its monitor:
// "SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor>\Ports\<port>".
std::u16string PortKeyPath(std::u16string_view monitor, std::u16string_view port);

}  // namespace spooler
