// The uninstaller's removal of the product's print queues, the Plug and Play devices behind them,
// their port registrations and the language monitor's registration. Every step traces what fails
// and goes on with the next item; none raises.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "system/cfgmgr32.h"
#include "win32/Registry.h"

namespace uninstall {

// The registry keys the port removal works on (under HKEY_LOCAL_MACHINE).
inline constexpr char16_t kTcpIpPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
inline constexpr char16_t kUsbMonitorPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";
inline constexpr char16_t kUsbPortListKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\UsbPortList";
inline constexpr char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
inline constexpr char16_t kLanguageMonitorName[] = u"VLQ Language Monitor";
inline constexpr char16_t kNetworkPortPrefix[] = u"VLQ07 Network Port";
inline constexpr char16_t kUsbPortPrefix[] = u"VLQ07 USB Port";

// Whether a port of the local machine has a name that begins with the text (letter case
// counting); false when none has or the ports cannot be listed.
bool AnyPortStartsWith(const std::u16string& text);

// Deletes every printer (local queue or connection) whose driver is exactly "Orvanta".
void DeleteProductPrinters();

// A software print-queue device of the product: its manufacturer begins with "Corvexa" and its
// friendly name is one of the queues.
bool IsProductQueueDevice(DEVINST devnode, const std::set<std::u16string>& queues);
// A USB printing device of the maker: one of its string properties, upper-cased, holds a maker's
// USB id.
bool IsProductUsbPrintDevice(DEVINST devnode);

// The text upper-cased character by character in the "en_US.UTF-8" locale, or in "C.UTF-8"
// where the system lacks that one (both upper-case the maker's identifiers alike).
std::u16string ToUpperText(const std::u16string& text);

// Uninstalls the queues' software devices ("SWD\PRINTENUM\...") and the maker's USB printing
// devices ("USBPRINT"), present and phantom.
void RemoveQueueDevices(const std::set<std::u16string>& queues);

// Removes every device that "pnputil.exe /enum-devices" lists with a maker's USB id, noting each
// in the USB log.
void RemoveEnumeratedUsbDevices();

// Deletes the Standard TCP/IP and USB Monitor port keys whose names begin with the prefix.
void DeletePortKeysWithPrefix(const std::u16string& prefix);

// A USB Monitor port whose "Device Path", upper-cased, holds a maker's USB id.
bool IsProductUsbPort(HKEY root, const std::u16string& keyPath, const std::u16string& portName);

// The port and monitor removal, in its order: the product's port prefixes, the USB Monitor ports
// of the maker's devices, the Standard TCP/IP ports of those and of the queues' ports, their
// UsbPortList values and the language monitor's key.
void RemovePortsAndMonitor(const std::set<std::u16string>& ports);

}  // namespace uninstall
