/*
 * Compares the product version of the installed monitor module with the medium's and, when the
 * installed one is older, runs both driver installs and deletes the published packages found
 * beforehand. RefreshDriverPackage leads: each module path goes through ReadProductVersion to
 * ParseProductVersionBlock, which cuts the text with SplitString. A version that cannot be read
 * stays 0.0.0, so an unreadable medium stops the refresh, while an unreadable installed module
 * counts as older than any medium above 0.0.0. Each old package must be looked up before its
 * install, since old and new carry the same marker texts.
 */
#include "DriverRefresh.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include "DriverPackages.h"
#include "FileDeployer.h"
#include "resources/Version.h"
#include "trace/Trace.h"

namespace {

constexpr char kVersionKey[] = "ProductVersion";
constexpr char kModule[] = "\\vlq07mon.dll";

// The leading decimal number of a piece as atol reads it (0 without digits), held to 32 bits.
std::int32_t LeadingNumber(const std::string& piece) {
  errno = 0;
  const long value = std::strtol(piece.c_str(), nullptr, 10);
  // strtol stops at its own limits on overflow, so these two bounds cover every input:
  // "99999999999" gives 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

int ParseProductVersionBlock(const std::uint8_t* block, std::size_t size, DriverVersion& version) {
  version = DriverVersion();
  try {
    // The block's UTF-16 texts become plain letters: blanks, control and zero bytes go.
    std::string text;
    text.reserve(size);
    // Other bytes above 0x20 stay too, such as the length word of the next string. After "5.10" a
    // length of 56 adds an '8', and the minor number reads 108.
    for (std::size_t i = 0; i < size; ++i)
      if (block[i] > 0x20) text.push_back(static_cast<char>(block[i]));
    const std::size_t key = text.find(kVersionKey);
    if (key == std::string::npos) {
      TRACE_ERROR("ReadProductVersion: the version block has no ProductVersion");
      return 1;
    }
    const std::vector<std::string> pieces = SplitString(text.substr(key + sizeof kVersionKey - 1), ".");
    if (pieces.size() >= 3) {
      version.m_major = LeadingNumber(pieces[0]);
      version.m_minor = LeadingNumber(pieces[1]);
      version.m_build = LeadingNumber(pieces[2]);
    }
    TRACE_INFO("ReadProductVersion: %d.%d.%d", version.m_major, version.m_minor, version.m_build);
    return 0;
  } catch (const std::exception& e) {
    TRACE_ERROR("ReadProductVersion: parsing failed: %s", e.what());
    version = DriverVersion();
    return 1;
  }
}

int ReadProductVersion(std::u16string filePath, DriverVersion& version) {
  version = DriverVersion();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(filePath.c_str(), &handle);
  if (size == 0) {
    TRACE_ERROR(u"ReadProductVersion: no version block in %s (error %u)", filePath.c_str(), GetLastError());
    return 1;
  }
  try {
    std::vector<std::uint8_t> block(size, 0);
    if (!GetFileVersionInfoW(filePath.c_str(), handle, size, block.data())) {
      TRACE_ERROR(u"ReadProductVersion: cannot read the version block of %s (error %u)", filePath.c_str(),
                  GetLastError());
      return 1;
    }
    return ParseProductVersionBlock(block.data(), block.size(), version);
  } catch (const std::exception& e) {
    TRACE_ERROR("ReadProductVersion: %s", e.what());
    return 1;
  }
}

std::u16string GetMediaModulePath(const CFileDeployer& deployer) {
  std::u16string root = deployer.m_workingFolder;
  // The backslash before "AutoPlay" stays, so "E:\AutoPlay" leads to a path with a doubled one,
  // "E:\\network".
  if (const std::size_t autoPlay = root.find(u"AutoPlay"); autoPlay != std::u16string::npos) root.resize(autoPlay);
  std::u16string path = root + u"\\network" + (deployer.m_is64Bit ? u"\\AMD64" : u"\\i386");
  for (const char* c = kModule; *c; ++c) path.push_back(static_cast<char16_t>(*c));
  return path;
}

int GetMediaProductVersion(const CFileDeployer& deployer, DriverVersion& version) {
  return ReadProductVersion(GetMediaModulePath(deployer), version);
}

std::vector<std::string> SplitString(std::string text, std::string separator) {
  std::vector<std::string> pieces;
  // An empty separator would be found at 0 each time and erase nothing, so the loop would never
  // end.
  if (separator.empty()) return pieces;
  for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator)) {
    pieces.push_back(text.substr(0, at));
    text.erase(0, at + separator.size());
  }
  return pieces;
}

void RefreshDriverPackage(CWmiSession* session, IWbemServices* services, std::u16string driverName,
                          std::u16string driverInfPath) {
  (void)session;  // the session's "root\cimv2" services are what the installs use
  CFileDeployer deployer;
  DriverVersion installed, media;
  std::u16string installedModule = deployer.m_driverDirectory;
  for (const char* c = kModule; *c; ++c) installedModule.push_back(static_cast<char16_t>(*c));
  ReadProductVersion(installedModule, installed);
  GetMediaProductVersion(deployer, media);
  if (!(installed < media)) {
    TRACE_INFO("RefreshDriverPackage: installed %d.%d.%d is not older than the medium's %d.%d.%d", installed.m_major,
               installed.m_minor, installed.m_build, media.m_major, media.m_minor, media.m_build);
    return;
  }
  TRACE_INFO("RefreshDriverPackage: installed %d.%d.%d is older than the medium's %d.%d.%d", installed.m_major,
             installed.m_minor, installed.m_build, media.m_major, media.m_minor, media.m_build);

  // The published packages are looked for before the installs, so they are the superseded ones.
  std::u16string printerInf;
  if (!FindPublishedInf(kPrinterInfMarker, kPrinterInfSection, printerInf)) printerInf.clear();
  // The result is not used, because the print UI can count as done without a driver in place. The
  // check of the driver's files decides instead.
  EnsureNetworkDriverInstalled(services, driverName, driverInfPath);
  if (!GetPrinterDriverFiles(driverName)) {
    TRACE_ERROR(u"RefreshDriverPackage: the driver %s is incomplete, its old package stays", driverName.c_str());
  } else if (!printerInf.empty()) {
    DeleteDriverPackage(printerInf);
  }
  std::u16string usbLanInf;
  if (!FindPublishedInf(kUsbLanInfMarker, kUsbLanInfDescription, usbLanInf)) usbLanInf.clear();
  // The install stands first in the condition so that it runs even when no old package was found.
  if (EnsureUsbDriverInstalled(deployer) && !usbLanInf.empty()) DeleteDriverPackage(usbLanInf);
}
