// Test helper: the machine's folder of the driver's files, where the installer puts its modules.
#pragma once

#include <string>

#include "win32/MachineRoot.h"

inline std::string DriverFileFolder() { return win32::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3"); }
