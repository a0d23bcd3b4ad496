// Which run the network installer makes: the mode keyword against the installed and the medium's
// driver versions, the tests for what is installed, and the printer address test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "InstallCommandLine.h"

class CFileDeployer;
class DriverVersion;

// Reads the mode keyword at the read index and what is installed into the request; advances the
// read index past the tokens it consumed. 0 when a mode was chosen; 1 a version cannot be read,
// the address is not valid or "upgrade" finds no driver; 2 "network" or "usb" over an older
// driver; 3 the installed driver or USB-LAN driver is newer than the medium's, or "upgrade" over
// a driver that is not older.
std::int32_t ParseInstallMode(const std::vector<std::string>& tokens, InstallRequest& request, std::size_t& readIndex);

// The driver's language monitor file is in the printer-driver folder.
bool IsDriverInstalled(const CFileDeployer& deployer);
// The USB-LAN kernel driver is in System32\Drivers and the web proxy service program in the data
// folder's "Service".
bool IsUsbComponentInstalled(const CFileDeployer& deployer);
// 0 when the version was read, non-zero when the file has no readable version.
std::int32_t GetInstalledDriverVersion(const CFileDeployer& deployer, DriverVersion& version);
std::int32_t GetMediaUsbLanDriverVersion(const CFileDeployer& deployer, DriverVersion& version);
std::int32_t GetInstalledUsbLanDriverVersion(const CFileDeployer& deployer, DriverVersion& version);

// Four decimal parts of 0 to 255 separated by dots; each part is read as a standard
// string-to-integer conversion reads it (leading white space and a sign allowed, what follows
// the digits not looked at).
bool IsValidIpAddress(const std::string& text);

// The deployed web proxy service program: the data folder's "\Service\vlq07XPSWinService.exe".
std::u16string DeployedWebProxyServiceProgram(const CFileDeployer& deployer);
