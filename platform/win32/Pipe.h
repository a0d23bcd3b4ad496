// Anonymous pipes: a byte queue between a read end and a write end, each a handle that ReadFile,
// WriteFile, PeekNamedPipe and CloseHandle take.
//
// The queue lives in memory and has no fixed capacity: a write always completes at once, however
// much the reader has yet to take, so a writer can put a whole document into the pipe before its
// reader starts (the size hint of CreatePipe is accepted and not enforced). A read waits until at
// least one byte is there and takes up to the count asked; with the write end closed and nothing
// left it fails with ERROR_BROKEN_PIPE. A write after the read end is closed fails with
// ERROR_NO_DATA.
#pragma once

#include "win32/IoObject.h"
#include "win32/WinTypes.h"

// Makes a pipe; both handles are the caller's to close. lpPipeAttributes is not used.
BOOL CreatePipe(HANDLE* hReadPipe, HANDLE* hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);

// Looks at the read end without taking anything: copies up to nBufferSize waiting bytes into
// lpBuffer (when given) and reports the bytes copied and the bytes waiting in all. Never waits.
// The message count of a byte pipe is always 0.
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
