// The ANSI entry point of a window program. The program defines WinMain; platform_winmain_ansi's
// `main` calls it with the program's module as the instance, no previous instance, the ANSI
// command line (GetCommandLineA: the text the program's creator passed, UTF-8 here) without the
// program name and the blanks that follow it, and SW_SHOWDEFAULT.
#pragma once

#include <string_view>

#include "win32/ShowCommands.h"
#include "win32/WinTypes.h"

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

namespace win32 {
// The part of a command line after the program name (quoted or not) and the blanks and tabs
// after it.
std::string_view CommandLineAfterProgramName(std::string_view commandLine);
}  // namespace win32
