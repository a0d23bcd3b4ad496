// The uninstaller's entry: its switches, the message texts of the driver's language resource
// library, the order of the removal steps, the restart question and the exit code.
#pragma once

#include <string>
#include <string_view>

#include "win32/WinTypes.h"

namespace uninstall {

// The uninstaller's exit codes besides the job count of "-s".
inline constexpr int kUninstallDone = 0;
inline constexpr int kUninstallRestartNeeded = 100;
inline constexpr int kUninstallNoDriverDirectory = -1;

// Message string identifiers of the language resource library.
inline constexpr UINT kCaptionString = 52;
inline constexpr UINT kNoPrinterString = 53;
inline constexpr UINT kRemovedString = 54;
inline constexpr UINT kUsbPortString = 55;
inline constexpr UINT kRestartString = 58;
inline constexpr UINT kNoDriverDirectoryString = 59;

struct UninstallSwitches {
  bool quiet = false;      // "-q": no message box at all
  bool automatic = false;  // "-a": no boxes but 55
  bool jobCount = false;   // "-s": only the job count of the driver's queue
};

// The switches of a whole command line (as GetCommandLineW gives it): the text is cut to 259
// characters, the program's path is split off by the Windows rules (up to the closing double
// quote when it begins with one, else up to the first blank or tab), and each switch counts
// where its two characters occur in what follows, letter case counting.
UninstallSwitches ReadUninstallSwitches(std::u16string_view commandLine);

// Loads the driver's language resource library ("vlq07enu.DLL", "vlq07" + code + ".DLL", or with
// `uiVariant` "vlq07UI.DLL", "vlq07UI" + code + ".DLL"; "zmt04enu.DLL" / "zmt04UI.DLL" when that
// is not in the driver folder) as an image resource and data file. Null when none loads.
HMODULE LoadUiResourceDll(bool uiVariant);

// The whole run over a command line: the exit code (the job count with "-s").
int RunUninstaller(std::u16string_view commandLine);

}  // namespace uninstall
