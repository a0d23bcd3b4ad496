// Registry and device clean-up of earlier installs: subkeys under HKEY_LOCAL_MACHINE deleted or
// given a DWORD value, subkey by subkey as a caller's predicate decides; the ports a print queue
// prints to; and a device node removed with the system's PnP utility. Failures are traced, never
// raised.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "win32/Registry.h"
#include "win32/WinError.h"

// The ports of the USB Monitor, one subkey a port (its "Device Id", "Device Path", "DisableProxy").
inline constexpr char16_t kUsbMonitorPortsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\";

// Decides for (root key, parent key path, subkey name) whether the subkey is acted on.
using SubkeyPredicate = std::function<bool(HKEY, const std::u16string&, const std::u16string&)>;

// Deletes each accepted subkey of the parent key with everything below it; the names of the
// subkeys really deleted, in the order deleted.
std::vector<std::u16string> DeleteMatchingSubkeys(std::u16string parentPath, SubkeyPredicate predicate);

// Writes the REG_DWORD value into each accepted subkey of the parent key.
void SetDwordOnMatchingSubkeys(std::u16string parentPath, std::u16string valueName, DWORD value,
                               SubkeyPredicate predicate);

// The ports of a print queue's "Port" value (REG_SZ or REG_EXPAND_SZ, names separated by commas,
// blanks trimmed), without empty names or repeats.
std::set<std::u16string> ReadPrinterPortList(HKEY printerKey);
// The same for the queue's key under the spooler's printers key; empty when it has none.
std::set<std::u16string> GetPrinterPorts(std::u16string printerName);

// Runs "pnputil /remove-device" for the device instance id and writes one line to the USB log
// for each word "successfully" of its output. An id holding '"' is not run.
void RemoveDeviceWithPnputil(std::string instanceId);
