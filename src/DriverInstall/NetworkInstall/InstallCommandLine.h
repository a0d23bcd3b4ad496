// The network installer's command line: the request record that carries what it asks for, the
// splitting into tokens, the keyword comparison and the option keywords after the mode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "win32/WinTypes.h"

// What the command line asks for; created with these defaults and filled by the parsers.
struct InstallRequest {
  // 0 no mode keyword, 1 network install, 2 USB install, 3 uninstall, 4 upgrade of a network
  // installation, 5 upgrade of a USB installation.
  std::int32_t mode = 0;
  bool printSampleCard = false;
  bool driverInstalled = false;         // the driver's language monitor is in the driver folder
  bool usbComponentsInstalled = false;  // the USB-LAN kernel driver and the deployed web proxy program
  bool skipPropertiesDialog = true;     // cleared by "network" without an address
  bool displayDashboard = false;
  std::u16string printerName;
  std::string printerAddress = "0.0.0.0";
};

// The tokens of the command line: a token is a word up to the next blank, or the text between two
// double (or single) quotes, after whose closing quote one character is skipped as the separator.
// Only the blank separates; every blank beyond the first between two words gives an empty token.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Whether the whole token is the keyword, letters compared without regard to case.
bool EqualsKeyword(const std::string& token, const std::string& keyword);

// Reads the option keywords from the read index on. True when a token was not an option keyword
// (or "PrinterName" had no name after it); the other tokens still take effect.
bool ParseInstallOptions(const std::vector<std::string>& tokens, InstallRequest& request, std::size_t& readIndex);

// Splits and parses the whole command line: 0 when the request is complete, else the exit code
// to end with (1, 2 or 3).
std::int32_t ParseInstallerCommandLine(std::string_view commandLine, InstallRequest& request);
