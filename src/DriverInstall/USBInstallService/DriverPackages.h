// The driver packages of the installation medium: the printer driver ("vlq07drv.inf" in the
// medium's "network" folder, also looked for at the root of every optical drive) and the driver
// of the printers' USB-LAN function ("vlq07usbdrv.inf" in "usb\Windows10"). Finding them on the
// medium and among the packages Windows published ("oem<N>.inf" in the inf folder), adding and
// removing them with pnputil, installing the printer driver, and checking an installed driver's
// files. Results only; every step and failure goes to the trace.
#pragma once

#include <cstddef>
#include <string>

#include "system/Wbemidl.h"
#include "win32/WinTypes.h"

class CFileDeployer;

inline constexpr char16_t kPrinterDriverInf[] = u"vlq07drv.inf";
inline constexpr char16_t kUsbLanDriverInf[] = u"vlq07usbdrv.inf";
// The marker texts that one line of a published INF holds: the printer driver package's, and the
// USB-LAN driver package's.
inline constexpr char16_t kPrinterInfMarker[] = u"Orvanta";
inline constexpr char16_t kPrinterInfSection[] = u"INSTALL_VLQ_WIN10";
inline constexpr char16_t kUsbLanInfMarker[] = u"Orvanta.DeviceDesc";
inline constexpr char16_t kUsbLanInfDescription[] = u"Orvanta High Speed USB Connection";

// Runs "rundll32 printui.dll,PrintUIEntry /ia /m "<driver>" /f "<inf>""; true when it ended with 0.
bool InstallPrinterDriverWithPrintUI(std::u16string driverName, std::u16string infPath);

// Adds the package with "pnputil.exe -a <short path>"; true when the command could be started
// (pnputil's own outcome is not known here).
bool AddDriverPackage(std::u16string infPath);

// True for "oem" + decimal digits + ".inf" (letters compared without case).
bool IsOemInfName(std::u16string fileName);

// Removes a published package with "pnputil.exe -d <name>"; a name that is not a published INF
// name is refused (false). True when the command could be started.
bool DeleteDriverPackage(std::u16string publishedInfName);

// True when the installed printer driver of that name exists and every file it lists is there
// (an empty entry counts as there).
bool GetPrinterDriverFiles(std::u16string driverName);

// True when the printer driver is in place: a queue on "VLQ07 Network Port" already uses it
// (not asked when `force`d), or it was installed through WMI, or else through the print UI.
bool EnsureNetworkDriverInstalled(IWbemServices* services, std::u16string driverName, std::u16string infPath,
                                  bool force = false);

// Unless a queue on "VLQ07 USB Port" uses the package already (then true; not asked when
// `force`d): adds the USB-LAN
// package from the medium, copies the landing page files, adds the printer driver package and
// installs the USB install service. False when the medium has no USB-LAN package, else whether
// adding it could be started.
bool EnsureUsbDriverInstalled(CFileDeployer& deployer, bool force = false);

// True when a published INF holds both texts in one piece of at most 99 characters (a line, or
// a part of a longer one); its file name (without folder) into `fileName`.
bool FindPublishedInf(std::u16string first, std::u16string second, std::u16string& fileName);

// Whether one piece of an INF's text, as FindPublishedInf reads it (fgetws, 100 characters), holds
// both texts: the matching over a file's bytes, on its own.
bool PublishedInfTextMatches(const std::uint8_t* data, std::size_t size, const std::u16string& first,
                             const std::u16string& second);

// 0 when the path exists, else 2 (with "Problem getting information" and the C run-time's text on
// the standard error stream).
int CheckFileExists(std::u16string path);

// The medium's folders: 0 found (the folder into `folder`, with a trailing backslash), else 2.
int FindNetworkFolderOnCdrom(std::u16string& folder);
int FindNetworkFolder(std::u16string& folder);
int FindUsbDriverFolder(std::u16string& folder);

// The printer driver's INF: on the medium (working folder, then optical drives), else the
// published one in the Windows inf folder; both out texts keep what they had when neither is
// found. Always 0.
int FindNetworkDriverInf(std::u16string& folder, std::u16string& fileName);
// The USB-LAN driver's INF on the medium (working folder, then optical drives): 0, else 3.
int FindUsbDriverInf(std::u16string& folder, std::u16string& fileName);
