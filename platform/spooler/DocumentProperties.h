// The printer driver's device-mode service (DocumentPropertiesW): the size of the driver's
// device mode, the printer's default device mode, and the merge of a changed device mode into
// it (the fields that dmFields names are taken from the input).
#pragma once

#include "spooler/DevMode.h"
#include "win32/WinTypes.h"

constexpr DWORD DM_UPDATE = 1;
constexpr DWORD DM_COPY = 2;
constexpr DWORD DM_PROMPT = 4;
constexpr DWORD DM_MODIFY = 8;
constexpr DWORD DM_OUT_BUFFER = DM_COPY;
constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
constexpr DWORD DM_IN_BUFFER = DM_MODIFY;

constexpr LONG IDOK = 1;

// fMode 0: the size in bytes of the device mode. DM_OUT_BUFFER: writes the printer's default
// device mode (the driver's own default when the queue has none) into pDevModeOutput, with
// DM_IN_BUFFER after merging pDevModeInput (which may be the same buffer) into it; IDOK. A
// negative result with the last error for a bad printer handle or a missing output buffer.
LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);
