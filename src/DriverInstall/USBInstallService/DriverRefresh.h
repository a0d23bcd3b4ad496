// Product versions of modules and the refresh of an older installed driver from the medium: the
// language monitor module ("vlq07mon.dll") stands for the driver; when the installed one is older
// than the medium's, both driver packages are installed again and the superseded published
// packages removed.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/Wbemidl.h"
#include "win32/WinTypes.h"

class CFileDeployer;
class CWmiSession;

// A product version's first three numbers (a fourth is not kept); 0.0.0 when it was not read.
// Versions compare number by number: major, then minor, then build.
class DriverVersion {
 public:
  DriverVersion() = default;
  DriverVersion(std::int32_t major, std::int32_t minor, std::int32_t build)
      : m_major(major), m_minor(minor), m_build(build) {}
  virtual ~DriverVersion() = default;
  DriverVersion(const DriverVersion&) = default;
  DriverVersion& operator=(const DriverVersion&) = default;
  auto operator<=>(const DriverVersion&) const = default;

  std::int32_t m_major = 0;
  std::int32_t m_minor = 0;
  std::int32_t m_build = 0;
};

// Brings the installed driver up to the medium's version: nothing when the installed monitor
// module is not older than the medium's; otherwise the printer driver is installed again
// (EnsureNetworkDriverInstalled) and the USB-LAN package added again (EnsureUsbDriverInstalled),
// and each superseded published package is removed once its replacement is in place. `session`
// is the install's WMI session, `services` its "root\cimv2" interface.
void RefreshDriverPackage(CWmiSession* session, IWbemServices* services, std::u16string driverName,
                          std::u16string driverInfPath);

// The module's product version: 0 when its version block was read and parsed, 1 when the file
// has no readable block or the block no "ProductVersion". The version is 0.0.0 first.
int ReadProductVersion(std::u16string filePath, DriverVersion& version);

// The parse ReadProductVersion makes of a version block's bytes: the bytes above 0x20 kept as a
// narrow text, the text after the first "ProductVersion" split at "."; with three pieces or more
// their leading numbers are the version. 0, or 1 when the text holds no "ProductVersion".
int ParseProductVersionBlock(const std::uint8_t* block, std::size_t size, DriverVersion& version);

// ReadProductVersion of the medium's monitor module (GetMediaModulePath).
int GetMediaProductVersion(const CFileDeployer& deployer, DriverVersion& version);

// The medium's monitor module: the working folder up to its first "AutoPlay" (the whole folder
// without one) + "\network" + "\AMD64" (or "\i386" for a 32-bit system) + "\vlq07mon.dll".
std::u16string GetMediaModulePath(const CFileDeployer& deployer);

// The pieces of the text before each occurrence of the separator (the text after the last one
// is not a piece; a text without the separator gives none). An empty separator gives none.
std::vector<std::string> SplitString(std::string text, std::string separator);
