// The runs the network installer makes for its mode: the install of a network or USB printer,
// the upgrade of an installed package, the uninstall through the medium's uninstaller, and the
// sample card printed on a named queue at the end of a run.
#pragma once

#include <cstdint>
#include <string>

// Modes 1 (network) and 2 (USB): true when the run succeeded.
bool RunNetworkInstall(std::int32_t mode, bool skipPropertiesDialog, std::string printerAddress, bool driverInstalled,
                       bool printSampleCard, bool displayDashboard);
// Modes 4 (network installation) and 5 (USB installation, the flag set).
bool PrepareReinstall(bool usb);
// Mode 3: the medium's "network\AMD64\vlq07uninst.exe" run with " -q". 0 or 100 as it ended, 1 for
// any other exit code or a program that cannot be started, 4 when the program is not there.
std::int32_t RunMediaUninstaller();
// The data part of an upgrade; always true (each step is traced).
bool RefreshDataFiles();
// Deletes the driver folder's "vlq07drv.bud", else marks it for deletion at the next start; false
// only when both fail.
bool DeleteInstalledBudFile();

// 0 when the queue is one of the driver "Orvanta", 1 when it is another driver's or cannot be read,
// 5 when it cannot be opened.
std::int32_t CheckQueueUsesDriver(const std::u16string& queueName);
// Prints a sample card on the queue through the user-interface plug-in: 0 started, 1 not started
// or not a queue of the driver, 5 the queue cannot be opened.
std::int32_t PrintSampleCardOnQueue(const std::u16string& queueName);

// The program: the Start-menu folder, the old shortcuts, the parse and the dispatch; the exit code.
int NetworkInstallerMain(const char* commandLine);
