// The entry point of a window program. The program defines wWinMain; platform_winmain's `main`
// calls it with the program's module as the instance, no previous instance, the command line
// after the program name and the blanks that follow it, and SW_SHOWDEFAULT.
//
// The command line is the program's arguments joined by single blanks; an argument that is
// empty or holds a blank, a tab or a double quote is put in double quotes, with each double
// quote in it (and the backslashes before one) escaped by a backslash, as CommandLineToArgvW
// reads them back.
#pragma once

#include <string>
#include <vector>

#include "win32/ShowCommands.h"
#include "win32/WinTypes.h"

int wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

namespace win32 {
// The command line wWinMain receives for these arguments (UTF-8, without the program name).
std::u16string WinMainCommandLine(const std::vector<std::string>& arguments);
}  // namespace win32
