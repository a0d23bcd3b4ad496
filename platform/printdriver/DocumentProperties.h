// The printer driver's device-mode service (DocumentPropertiesW) and the printer's property sheet
// (PrinterProperties).
//
// For a queue whose driver names a description (the class driver): fMode 0 gives the size of the
// devmode (public part, core part, plug-in part); DM_OUT_BUFFER writes the printer's devmode
// (the description's default, then the plug-in's DEFAULT, with the printer's stored devmode
// merged over it); with DM_IN_BUFFER the input is checked (dmSize 220, else a negative result
// and ERROR_INVALID_PARAMETER, nothing written) and merged (public fields by dmFields, the core
// part, the plug-in's MERGE or CONVERT); DM_IN_PROMPT shows the document sheet and gives IDOK or
// IDCANCEL. A missing or malformed description gives a negative result with ERROR_BAD_FORMAT.
//
// Other queues: fMode 0 the size of the device mode; DM_OUT_BUFFER writes the printer's default
// device mode (the driver's own default when the queue has none), with DM_IN_BUFFER after merging
// pDevModeInput (which may be the same buffer) into it; IDOK. A negative result with the last
// error for a bad printer handle or a missing output buffer.
#pragma once

#include "spooler/DevMode.h"
#include "ui/WinUser.h"
#include "win32/WinTypes.h"

constexpr DWORD DM_UPDATE = 1;
constexpr DWORD DM_COPY = 2;
constexpr DWORD DM_PROMPT = 4;
constexpr DWORD DM_MODIFY = 8;
constexpr DWORD DM_OUT_BUFFER = DM_COPY;
constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
constexpr DWORD DM_IN_BUFFER = DM_MODIFY;

LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);

// The device sheet of a class driver's queue over the printer's devmode; OK stores it (level 8),
// Cancel nothing. FALSE with the last error when the queue has no description or it is broken.
BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter);
// The document sheet over the user's printing preferences (level 9, else the printer's); OK
// stores them as the user's (level 9), Cancel nothing.
BOOL PrintingPreferences(HWND hWnd, HANDLE hPrinter);
