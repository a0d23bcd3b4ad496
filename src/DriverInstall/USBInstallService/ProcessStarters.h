// Running the system's tools and the medium's programs as child processes: waiting for their exit
// codes, or starting them on the desktop of the user at the console when running in a service;
// and the blank test for paths that go onto a command line.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// Starts the command line (no application name, the caller's environment and current folder),
// waits until it is ready for input and until it ends, and gives its exit code (0 when that
// cannot be read). A program that cannot be started is tried once in the console user's session:
// 0 when it started there (its exit code is not read), -1 when it could not be started at all.
DWORD RunProcessAndWait(std::u16string commandLine);

// Starts the command line as the console user on "Winsta0\Default" with that user's environment;
// waits for input idle and for the end as asked (without a time limit). `reserved` is not read.
// True when it started.
bool RunProcessInUserSession(std::u16string commandLine, DWORD reserved, bool waitForInputIdle, bool waitForExit);

// True when the path holds no blank (an empty path holds none).
bool IsPathWithoutSpaces(std::u16string path);
