// What an installer run left in a machine root, as `./run install` lists it: the printer driver
// and its files, the published driver packages, the services and their states, the ports, the
// queues with their attributes, the package's folders, shortcuts and settings.
#pragma once

#include <ostream>
#include <string>

namespace installtool {

// The meaning of a network installer exit code.
std::string ExitCodeMeaning(int exitCode);

// Writes the listing of the current machine root (VLQ07_ROOT).
void WriteMachineReport(std::ostream& out);

}  // namespace installtool
