// Installing the USB install service "OrvantaUSBInstall": its program copied from the medium
// into the system's driver folder, the service created (automatic start, LocalSystem) with start
// triggers on the arrival of the maker's USB devices, and started.
#pragma once

#include <string>
#include <vector>

inline constexpr char16_t kUsbInstallServiceName[] = u"OrvantaUSBInstall";
inline constexpr char16_t kUsbInstallServiceDisplayName[] = u"Orvanta USB Install Service";
inline constexpr char16_t kUsbInstallServiceProgram[] = u"vlq07USBInstallSvc.exe";

// Does nothing when the service exists already (whatever its state or program). Otherwise copies
// the program (an existing one in the driver folder stays), creates the service, sets its
// triggers and starts it. Every outcome is traced only.
void InstallUsbInstallService();

// The hardware ids the triggers name: the USB-LAN function's five ("USB\VID_vvvv&PID_0300" to
// "...PID_0304") and the printing-class printers' four ("USB\VID_vvvv&PID_0310", "...0401",
// "...0402", "...0403": the USB device that exposes the printing interface).
std::vector<std::u16string> GetUsbHardwareIds();
std::vector<std::u16string> GetUsbPrintHardwareIds();
