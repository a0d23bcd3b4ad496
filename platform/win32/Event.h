// Events: manual-reset (stays signalled until reset, releases every waiter) and auto-reset
// (releases one waiter per SetEvent, then resets). Unnamed events are private to the process;
// named ones are shared by the processes of the machine root (see NamedObject.h for names).
#pragma once

#include "win32/WinTypes.h"

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x00000001;
inline constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x00000002;

// Creates the event, or opens it when the name exists already: then the last error is
// ERROR_ALREADY_EXISTS and the reset mode and initial state are those it was made with (the last
// error is ERROR_SUCCESS for a new event). A name held by another kind of object fails with
// ERROR_INVALID_HANDLE. The security attributes are not used.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags, DWORD dwDesiredAccess);

// Opens an existing named event; ERROR_FILE_NOT_FOUND when no process holds one of that name.
// The access rights are not checked.
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);

BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
