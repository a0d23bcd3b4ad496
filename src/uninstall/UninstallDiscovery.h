// What the uninstaller finds before it removes anything: which driver of the product is
// installed, its files, the print queues and ports that use it, and two facts about the system.
// Everything here only reads; a key, value or enumeration that fails gives false or empty sets,
// never an error raised or shown.
#pragma once

#include <set>
#include <string>

#include "win32/WinTypes.h"

namespace uninstall {

// The product's driver, and its data file by which an installed driver of another name is known.
inline constexpr char16_t kProductDriverName[] = u"Orvanta";
inline constexpr char16_t kProductDataFile[] = u"vlq07drv.gpd";
// The spooler's queue keys under HKEY_LOCAL_MACHINE (a queue's key is this + its name).
inline constexpr char16_t kPrintersKeyPath[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
// The limit of each driver file value read ("Dependent Files", "Data File"), in bytes.
inline constexpr DWORD kDriverFileListBytes = 7800;
// The longest name a driver or queue name buffer holds, without its terminator.
inline constexpr std::size_t kNameLength = 259;

// The product's queues (key names before their first comma) and every port they print to.
struct DriverQueues {
  std::set<std::u16string> queues;
  std::set<std::u16string> ports;
};

// Windows 6.0 or later (VerifyVersionInfoW: major, minor and service pack major at least 6, 0
// and 0). The form with a caller's name also traces the answer under it.
bool IsVistaOrLater();
bool IsVistaOrLater(const char* caller);
// A 64-bit system (GetSystemInfo reports AMD64 or IA64); asked once per process.
bool Is64BitWindows();
// HKLM "SYSTEM\CurrentControlSet\Control\Print\Environments\<Windows x64|Windows NT x86>\Drivers\Version-3".
std::u16string DriverEnvironmentKey();

// The name of the installed driver whose "Data File" is "vlq07drv.gpd" (without regard to case).
bool FindInstalledDriverName(std::u16string& name);
// The driver's "Data File" (REG_SZ or REG_EXPAND_SZ, at most 7800 bytes); a null name gives false.
bool ReadDriverDataFile(const WCHAR* driverName, std::u16string& dataFile);
// The driver's "Dependent Files" (its REG_MULTI_SZ units as stored, at most 7800 bytes) and
// "Data File"; true when at least one of the two was read.
bool ReadDriverFileLists(const WCHAR* driverName, std::u16string& dependentFiles, std::u16string& dataFile);
// The "Printer Driver" of a local queue or of a connection ("\\server\printer"), read with the
// 260-byte limit.
bool GetQueueDriverName(const std::u16string& queueName, std::u16string& driverName);
// Whether any printer's driver (of any name) has this data file, without regard to case.
bool IsDataFileInUse(const std::u16string& dataFile);
// The queues whose "Printer Driver" is exactly "Orvanta", and their ports.
DriverQueues FindDriverQueuesInRegistry();
// The text before the first "," of the name, or the whole name.
std::u16string QueueKeyName(const std::u16string& name);

// The text of a registry value read as the queue keys' "Printer Driver" is: REG_SZ or
// REG_EXPAND_SZ, more than one byte, an even size and a terminating zero; false otherwise.
bool ReadWellFormedText(HKEY key, const WCHAR* valueName, std::u16string& text);

}  // namespace uninstall
