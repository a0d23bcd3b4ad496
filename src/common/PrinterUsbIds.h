// The USB identifiers of the maker's printers ("VID_2B4C&PID_0300" ...): five of the printers'
// USB-LAN (network over USB) function, then four of their printing-class function. One table
// serves the device enabling, the port kinds and the monitor's instance texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
