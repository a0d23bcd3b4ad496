// Programs in the interactive user's session, the command processor, and the two events that
// drive the notification client ("Global\VLQ07PrinterChange", "Global\VLQ07PrinterDisplayExit").
#pragma once

#include <string>

#include "win32/WinTypes.h"

// The console user's primary token (the caller closes it); false when nobody is logged on at
// the console or the token cannot be had.
bool GetActiveConsoleUserToken(HANDLE* token);

// Starts the command line as the console user on "Winsta0\Default" with that user's
// environment; with `waitForInputIdle`, returns once the program is ready for input, and with
// `waitForExit` only once it has ended (without a time limit). The program is the command line's
// first argument: quote a path that holds blanks. False (traced) when nobody is logged on or the
// program cannot be started.
bool StartProcessInUserSession(const std::u16string& commandLine, bool waitForInputIdle, bool waitForExit = false);

// Runs "<system folder>\cmd.exe " + arguments without a window and waits for it. True when the
// command was started (whatever its exit code, which is traced); false when it could not be.
bool RunCmdCommand(const std::u16string& arguments);

// True when a process of that program file name ("vlq07ClientNotify.exe") runs in any session;
// the name is compared exactly, letter case counting.
bool IsProcessRunning(const std::u16string& programFileName);

// Starts the notification client from the driver folder in the console session unless it runs.
void StartClientNotify();
// Tells every running notification client to end and waits (at most 10 seconds) until none runs.
void StopClientNotify();
// Tells a running notification client that the printers changed; logs what it did.
void PrinterChangeEvent();
