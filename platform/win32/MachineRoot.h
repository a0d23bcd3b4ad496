// The machine root: the folder that holds everything Windows keeps in the system (registry,
// spooler state, drive paths, named objects, services). It is $VLQ07_ROOT, or by default
// $XDG_STATE_HOME/vlq07 (~/.local/state/vlq07).
#pragma once

#include <string>
#include <string_view>

#include "win32/WinTypes.h"

namespace win32 {

// The machine root folder (absolute, without a trailing slash). Read on every call, so a test
// that sets VLQ07_ROOT sees its own root.
std::string MachineRoot();

// A subfolder of the machine root ("registry", "objects", ...), created on demand.
std::string MachineFolder(std::string_view name);

// Maps a Windows path to its place under the machine root: "c:\XPSDriverLog\log.txt" becomes
// "<root>/c/XPSDriverLog/log.txt" (the drive letter in lower case, '\' to '/'). A path that is
// already a Linux path (begins with '/') or is relative is returned with '\' turned to '/'.
// Windows names ignore letter case: a path that does not exist as given is resolved component by
// component, each component the exact name when there is one, else an entry that differs only in
// case ("System32\Drivers" finds "system32/drivers"); components found neither way keep their
// case. The reserved device name NUL as the last element of a Windows path ("nul", "nul:", "NUL.txt",
// "c:\x\nul") maps to the null device, /dev/null, as Windows opens it in any folder.
std::string MapPath(std::u16string_view windowsPath);
std::string MapPath(std::string_view windowsPath);

// Creates a folder and its parents (like mkdir -p). Returns false when it cannot.
bool CreateFolders(const std::string& path);

}  // namespace win32
