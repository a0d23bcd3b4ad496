/*
 * Chooses the run the installer makes. ParseInstallMode records what is installed, compares the
 * installed driver versions with those on the medium, and only then looks at which mode word was
 * given. Paths come from a CFileDeployer, and the small helpers turn them into existence tests and
 * version reads. The request's mode and the read index change only when a mode is accepted, but
 * the two installed flags are set before the first check that can fail.
 */
#include "InstallMode.h"

#include <stdexcept>

#include "DataFolders.h"
#include "DriverRefresh.h"
#include "FileDeployer.h"
#include "common/files/PackageNames.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/WideText.h"

namespace {

bool FolderExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a missing path must
  // be ruled out before that bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string InstalledUsbLanDriver(const CFileDeployer& deployer) {
  return deployer.m_system32Folder + kDriversFolder + kUsbLanDriverFile;
}

std::u16string MediaUsbLanDriver(const CFileDeployer& deployer) {
  // The Windows 10 flag is asked first, and the Windows 7 folder serves when neither flag is set.
  const std::u16string& windows =
      deployer.m_isWindows10 ? kWindows10Folder : (deployer.m_isWindows8 ? kWindows8Folder : kWindows7Folder);
  return deployer.m_workingFolder + kMediumUsbFolder + windows + kProcessorAmd64Folder + kUsbLanDriverFile;
}

// -1, 0 or 1 as the first version is older than, as new as or newer than the second.
int CompareVersions(const DriverVersion& first, const DriverVersion& second) {
  const auto order = first <=> second;
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::u16string DeployedWebProxyServiceProgram(const CFileDeployer& deployer) {
  return DataFolderOf(deployer) + u"\\Service" + kWebProxyServiceFile;
}

bool IsDriverInstalled(const CFileDeployer& deployer) {
  return FolderExists(deployer.m_driverDirectory) && FileExists(deployer.m_driverDirectory + kMonitorFile);
}

bool IsUsbComponentInstalled(const CFileDeployer& deployer) {
  if (!FileExists(InstalledUsbLanDriver(deployer))) return false;
  WCHAR shortPath[MAX_PATH] = {};
  // Used as an existence test: the call returns 0 for a path that does not exist, and the short
  // path itself is not used.
  return GetShortPathNameW(DeployedWebProxyServiceProgram(deployer).c_str(), shortPath, MAX_PATH) != 0;
}

std::int32_t GetInstalledDriverVersion(const CFileDeployer& deployer, DriverVersion& version) {
  return ReadProductVersion(deployer.m_driverDirectory + kMonitorFile, version);
}

std::int32_t GetInstalledUsbLanDriverVersion(const CFileDeployer& deployer, DriverVersion& version) {
  return ReadProductVersion(InstalledUsbLanDriver(deployer), version);
}

std::int32_t GetMediaUsbLanDriverVersion(const CFileDeployer& deployer, DriverVersion& version) {
  return ReadProductVersion(MediaUsbLanDriver(deployer), version);
}

bool IsValidIpAddress(const std::string& text) {
  try {
    std::vector<std::string> parts = SplitString(text, ".");
    // The text after the last dot is the last part when it is not empty.
    const std::size_t lastDot = text.rfind('.');
    const std::string rest = lastDot == std::string::npos ? text : text.substr(lastDot + 1);
    if (!rest.empty()) parts.push_back(rest);
    if (parts.size() != 4) return false;
    for (const std::string& part : parts) {
      const int value = std::stoi(part);  // throws for no digits or a value beyond 32 bits
      if (value < 0 || value > 255) return false;
    }
    return true;
  } catch (const std::exception& e) {
    TRACE_WARNING("IsValidIpAddress: \"%s\" is no address (%s)", text.c_str(), e.what());
    return false;
  }
}

// Works in two stages: version checks that depend on the installed state, then one branch for each
// mode word. The checks come first, so an unreadable version ends with 1 whatever the word is.
std::int32_t ParseInstallMode(const std::vector<std::string>& tokens, InstallRequest& request, std::size_t& readIndex) {
  CFileDeployer deployer;
  request.driverInstalled = IsDriverInstalled(deployer);
  request.usbComponentsInstalled = IsUsbComponentInstalled(deployer);

  const std::string first = readIndex < tokens.size() ? tokens[readIndex] : std::string();
  // "uninstall" is left out on purpose of the checks below: a driver newer than the medium's
  // refuses the three other modes but can still be removed.
  const bool modeKeyword = EqualsKeyword(first, kInstallModeUsb) || EqualsKeyword(first, kInstallModeNetwork) ||
                           EqualsKeyword(first, kInstallModeUpgrade);

  // With no driver installed nothing is read into these, and two default versions compare as
  // equal. That gives order 0 further down and lets a first "network" or "usb" install through.
  DriverVersion installed, media, installedUsbLan, mediaUsbLan;
  if (request.driverInstalled) {
    if (GetInstalledDriverVersion(deployer, installed) != 0) {
      TRACE_ERROR("ParseInstallMode: the installed driver's version cannot be read");
      return 1;
    }
    if (GetMediaProductVersion(deployer, media) != 0) {
      TRACE_ERROR("ParseInstallMode: the medium's driver version cannot be read");
      return 1;
    }
    if (CompareVersions(installed, media) > 0 && modeKeyword) {
      TRACE_ERROR("ParseInstallMode: the installed driver is newer than the medium's");
      return 3;
    }
    // The USB-LAN versions are compared only when the main driver is installed too; USB components
    // alone do not reach this check.
    if (request.usbComponentsInstalled) {
      if (GetInstalledUsbLanDriverVersion(deployer, installedUsbLan) != 0 ||
          GetMediaUsbLanDriverVersion(deployer, mediaUsbLan) != 0) {
        TRACE_ERROR("ParseInstallMode: a USB-LAN driver version cannot be read");
        return 1;
      }
      if (CompareVersions(installedUsbLan, mediaUsbLan) > 0 && modeKeyword) {
        TRACE_ERROR("ParseInstallMode: the installed USB-LAN driver is newer than the medium's");
        return 3;
      }
    }
  }
  // Negative when the installed driver is older: 5.1.2 against 5.1.3 gives -1, which "upgrade"
  // needs and which "network" and "usb" refuse with 2.
  const int order = CompareVersions(installed, media);

  if (EqualsKeyword(first, kInstallModeUpgrade)) {
    if (!request.driverInstalled) {
      TRACE_ERROR("ParseInstallMode: upgrade with no driver installed");
      return 1;
    }
    // An equal version is refused as well: 5.1.3 over 5.1.3 gives order 0 and the code 3.
    if (order >= 0) {
      TRACE_ERROR("ParseInstallMode: upgrade to a version that is not newer");
      return 3;
    }
    // An installation with the USB components is upgraded as a USB installation.
    request.mode = request.usbComponentsInstalled ? 5 : 4;
    readIndex += 1;
    return 0;
  }
  if (EqualsKeyword(first, kInstallModeNetwork)) {
    if (order > 0) return 3;
    if (order < 0) {
      TRACE_ERROR("ParseInstallMode: an older driver is installed, an upgrade is needed");
      return 2;
    }
    // The subtraction cannot wrap: the first word matched a keyword, so the read index lies inside
    // the tokens and the difference is at least 1.
    if (tokens.size() - readIndex < 2) {
      request.printerAddress = "0.0.0.0";
      request.skipPropertiesDialog = false;
      request.displayDashboard = true;
      request.mode = 1;
      readIndex += 1;
      return 0;
    }
    // Whatever follows "network" is taken as the address, so options can come only after one:
    // "network PrintSampleCard" ends with 1.
    const std::string& address = tokens[readIndex + 1];
    if (!IsValidIpAddress(address)) {
      TRACE_ERROR("ParseInstallMode: \"%s\" is not a valid address", address.c_str());
      return 1;
    }
    request.printerAddress = address;
    request.mode = 1;
    readIndex += 2;
    return 0;
  }
  if (EqualsKeyword(first, kInstallModeUsb)) {
    if (order > 0) return 3;
    if (order < 0) {
      TRACE_ERROR("ParseInstallMode: an older driver is installed, an upgrade is needed");
      return 2;
    }
    request.mode = 2;
    readIndex += 1;
    return 0;
  }
  if (EqualsKeyword(first, kInstallModeUninstall)) {
    request.mode = 3;
    readIndex += 1;
    return 0;
  }
  // The read index stays where it is, so ParseInstallOptions reads this first word as an option; a
  // line such as "PrinterName Q" works without a mode word.
  request.mode = 0;
  return 0;
}
