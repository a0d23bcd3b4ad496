// Processes: starting programs (CreateProcessW, CreateProcessAsUserW), waiting for them, their
// exit codes, the Toolhelp snapshot of the machine's processes, the system folder.
//
// A command line is split by the Windows rules (CommandLineToArgvW: blanks separate arguments,
// double quotes group, backslashes escape a quote) and the program is started with posix_spawn,
// never through a shell. The program is the application name or, without one, the first
// argument. Its Windows path is mapped under the machine root; by the module naming rule the
// program "vlq07ClientNotify.exe" is the file "vlq07ClientNotify". The system folder
// (GetSystemDirectoryW, "C:\Windows\system32") holds the platform's own programs: a program named
// there, or a bare program name not found beside the calling program, is the platform's program
// of that name (pnputil, ...). The system folder's "cmd.exe /C <command line>" runs the command
// line's program directly, without a command processor, and its exit code is the program's.
//
// Ready for input (WaitForInputIdle): every started process receives a pipe (its descriptor in
// the environment variable VLQ07_READY_FD); the process calls ReportInputIdle() once it is ready.
// A process that ends first also ends the wait.
//
// Sessions: a process started with CreateProcessAsUserW runs in the token's session (the
// variable VLQ07_SESSION_ID carries it); any other process is in the session of its parent, and a
// process without a session is a service in session 0.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/Handle.h"
#include "win32/Thread.h"
#include "win32/WinTypes.h"

constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The environment block is a UTF-16 block ("NAME=value" strings, an empty one at the end) with
// CREATE_UNICODE_ENVIRONMENT, else narrow; null passes the caller's environment on. Handles are
// never inherited. Failures: ERROR_FILE_NOT_FOUND (no such program), ERROR_INVALID_PARAMETER (no
// command line, or a desktop other than "Winsta0\Default"), ERROR_INVALID_HANDLE (a bad token).
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// The same in the session of the user the (primary) token names, on the desktop the startup data
// names.
BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                          LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the process runs, then its exit code (128 + signal number when killed).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Waits until the process reported that it is ready for input, or ended: 0; WAIT_TIMEOUT;
// WAIT_FAILED for a bad handle. A process started without the ready pipe answers 0 at once.
DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);
// Ends a process started by this one.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetProcessId(HANDLE Process);
// Ends the calling process.
[[noreturn]] void ExitProcess(UINT uExitCode);

// "C:\Windows\system32" (made with its "drivers" folder when missing); the number of characters
// without the terminator, or the size needed (with it) when the buffer is too small.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// The session of a process (0 for a service). FALSE with ERROR_INVALID_PARAMETER for a process
// that does not exist.
BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);

// The Toolhelp snapshot of the machine's processes. Each entry's program name is the Windows
// name of its file (from /proc/<pid>/exe, else its command line): "vlq07ClientNotify" is
// "vlq07ClientNotify.exe".
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);

namespace sys {

// Called by a started program once it is ready for input (see above). Does nothing the second
// time or in a process started without the ready pipe.
void ReportInputIdle();

// The Windows split of a command line into arguments.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);
// The command line that splits back into `args` (quotes only where needed).
std::u16string JoinCommandLine(const std::vector<std::u16string>& args);

// The Windows name of a program file: "vlq07ClientNotify" gives "vlq07ClientNotify.exe",
// "libvlq07mon.so" gives "vlq07mon.dll"; names with another extension stay as they are.
std::u16string WindowsProgramName(std::string_view linuxFileName);

// The folder holding the platform's own programs (the folder of this library).
std::string PlatformProgramFolder();

// The file of a program as CreateProcessW finds it (for existence checks): the literal name, then
// the name without ".exe" (the module naming rule), letters compared without case, so that
// "...\3\vlq07USBPrinterStatus.EXE" answers the file "vlq07USBPrinterStatus". A bare name is looked
// for beside the calling program, then among the platform's programs. Empty when there is none.
std::string FindProgramFile(std::u16string_view name);

// Starts a program that is no child of this process (it outlives it) in a process session of its
// own, its standard streams on the null device, with this process's environment and the given
// variables; the descriptor `passFd` becomes `passAs` in it (-1: none). Its process id, or -1.
pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& variables, int passFd, int passAs);

}  // namespace sys

// The run-time library's command pipe: runs the command line's program (split as above, never
// through a command processor) with its standard output (mode "r") or input (mode "w") on the
// returned stream. Null with errno set when the program cannot be started. _pclose waits for the
// program and returns its exit code (-1 for a stream _popen did not give).
FILE* _popen(const char* command, const char* mode);
int _pclose(FILE* stream);

// The calling process's command line: the text its creator passed to CreateProcessW, else (a
// program started from a shell) its arguments joined by sys::JoinCommandLine. GetCommandLineA
// gives it in UTF-8.
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();
namespace sys {
// A narrow command line after the program name (in double quotes up to the closing one, else up
// to the first blank or control character) and the blanks and control characters after it, as
// the run-time's start-up code cuts it for WinMain. The line ends at its first NUL.
std::string_view CommandLineAfterProgramName(std::string_view commandLine);
}  // namespace sys
// The startup information of the calling process: its size, the desktop "Winsta0\Default", no
// flags.
void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo);

// Consoles: programs here share their parent's terminal, so a console is always there.
BOOL AllocConsole();
BOOL FreeConsole();
HWND GetConsoleWindow();
