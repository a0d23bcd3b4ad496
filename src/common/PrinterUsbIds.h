// The USB identifiers of the maker's printers ("VID_2B4C&PID_0300" ...): five of the printers'
// USB-LAN (network over USB) function, then four of their printing-class function. One table
// serves the device enabling, the port kinds, the monitor's instance texts and the installers'
// USB device identity: the class of a device path or instance id and the printer's serial number.
//
// A device interface path is "\\?\" + enumerator, VID/PID part, serial number and interface class,
// separated by '#'; a USB device instance id is "USB\<VID/PID part>\<serial number>".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/cfgmgr32.h"
#include "win32/WinTypes.h"

// The maker's USB vendor id, the "VID_2B4C" of every identifier below.
inline constexpr std::uint16_t kMakerVendorId = 0x2B4C;

inline constexpr std::size_t kUsbLanIdCount = 5;
inline constexpr std::size_t kPrintClassIdCount = 4;
extern const std::array<const char*, kUsbLanIdCount + kPrintClassIdCount> kPrinterUsbIds;
extern const std::array<const char16_t*, kUsbLanIdCount> kUsbLanIdsW;
extern const std::array<const char16_t*, kPrintClassIdCount> kPrintClassIdsW;

// True when the text contains one of the nine identifiers (letter case counting).
bool MatchesPrinterUsbId(const char* text, std::size_t length);

// 1 when the identifier contains a USB-LAN function identifier, else 0 when it contains a
// printing-class identifier, else 2.
int ClassifyDeviceId(const WCHAR* deviceId, std::size_t length);

// The text after the identifier's first backslash when it contains one of the nine identifiers;
// nothing when it contains none, has no backslash or ends with it.
std::optional<std::u16string> UsbInstanceFromDeviceId(const WCHAR* deviceId, std::size_t length);

// The device class of a path, a VID/PID part or an instance id: 1 USB-LAN function, 0 USB
// printing class, 2 not a printer of the driver (patterns found case-sensitively, USB-LAN first).
int ClassifyDeviceId(const std::u16string& text);

// True when the text contains one of the nine identifiers.
bool IsMakerDeviceId(const std::u16string& text);

// The characters between the path's first and second '#' (its VID/PID part), and between its
// second and third '#' (its serial number); nothing when a separator is missing or the part is
// empty. Nothing is trimmed or case-converted.
std::optional<std::u16string> GetDeviceIdSegment(const std::u16string& path);
std::optional<std::u16string> GetSerialSegment(const std::u16string& path);

// The characters after the last backslash of an instance id of the driver's printers; nothing for
// another device, an id without a backslash or one ending with it.
std::optional<std::u16string> GetSerialFromDeviceId(const std::u16string& id);

// The instance id of the nearest ancestor of the device node that is the printing-class device of
// the printer with that serial number (letters compared without case); nothing when no ancestor up
// to the root is.
std::optional<std::u16string> FindPrintingClassAncestor(DEVINST devnode, const std::u16string& serial);
