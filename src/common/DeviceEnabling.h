// Enabling the printers' USB devices with the system's PnP utility, whose output is read back
// through a pipe and judged by its words. Every command and its output go to a transcript in the
// USB log folder.
#pragma once

#include <string>
#include <vector>

// Runs the command line (its program started directly, never through a command processor) and
// returns the words of its output; an empty list when it cannot be started or prints nothing.
std::vector<std::string> RunCommandCaptureOutput(std::string command);

// Enables one device: 1 enabled, 2 not connected, 3 already enabled, 0 anything else (also for
// an identifier with characters other than letters, digits and "\&_#.-", which is not run).
int EnableDevice(std::string instanceId);

// Enables every disconnected or problem device whose identifier belongs to a printer.
void EnableAllAdapterUsingPnpUtil();

// The full path of the system's PnP utility.
std::string PnpUtilPath();
