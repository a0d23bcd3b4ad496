// Where the text logs and the debug files go. Both folders are switched on by creating them;
// nothing in the package creates them.
#pragma once

#include <string>

// Folder of the debug files and of the debug copies of the status documents (no trailing
// backslash), narrow and wide.
inline const std::string kDebugFolder = "c:\\XPSDriverLog";
inline const std::u16string kDebugFolderW = u"c:\\XPSDriverLog";
// The USB log file, and its folder with a trailing backslash (command transcripts go there too).
inline const std::string kUsbLogFile = "c:\\XPSPrinterDriverUSBLog\\log.txt";
inline const std::string kUsbLogFolder = "c:\\XPSPrinterDriverUSBLog\\";
