// The ANSI entry point of a window program. The program defines WinMain; platform_winmain_ansi's
// `main` calls it with the program's module as the instance, no previous instance, the ANSI
// command line (GetCommandLineA: the text the program's creator passed, UTF-8 here) without the
// program name and the blanks that follow it (sys::CommandLineAfterProgramName), and
// SW_SHOWDEFAULT.
#pragma once

#include "win32/ShowCommands.h"
#include "win32/WinTypes.h"

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
