// The shell's "open" verb for addresses: the machine's opener program (MachineState: opener,
// "/usr/bin/xdg-open" unless set) is started with the address as one more argument, from an
// argument vector, never through a shell. The journal records "shell open" and the arguments.
#pragma once

#include <string>
#include <vector>

#include "win32/ShowCommands.h"
#include "win32/WinTypes.h"

// A value above 32 on success; SE_ERR_NOASSOC (31) for a verb other than "open", ERROR_FILE_NOT_FOUND
// (2) when the opener cannot be started.
constexpr INT_PTR SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);

// The command line split into arguments by the Windows rules (sys::SplitCommandLine): an array
// of *pNumArgs strings, and the strings, in one local memory block that the caller frees with
// LocalFree. A line of blanks only gives no arguments. Null with ERROR_INVALID_PARAMETER for a
// null argument count.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

namespace sys {
// The argument vector that opens `address`: the opener's arguments, then the address.
std::vector<std::u16string> OpenerArguments(const std::u16string& address);
}  // namespace sys
